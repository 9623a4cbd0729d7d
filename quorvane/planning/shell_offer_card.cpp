/*
 * Turns the JSON of an offer into a card of text lines and actions, with one builder for open
 * offers and one for accepted ones. The role decides which lines and actions appear. Nothing is
 * kept between calls: the builders read the offer, format price, distance and times through the
 * helpers here, and put the offer itself into the card. A missing date or distance leads to an
 * omitted line or a fallback text, not to an error.
 */
#include "quorvane/planning/shell_offer_card.h"

#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace quorvane {

// A price that is missing or not a JSON number counts as 0, so the card still shows a price line.
qint64 offerPriceCents(const QJsonObject &offer)
{
    const QJsonValue value = offer.value(QStringLiteral("price_cents"));
    if (!value.isDouble())
        return 0;
    bool whole = false;
    const qint64 exact = value.toVariant().toLongLong(&whole);
    const double d = value.toDouble();
    // A whole number is returned as it is, without passing through double, which is exact only up
    // to 2^53. For 1250.5 the converted integer differs from d, so the code goes on and rounds it
    // to 1251.
    if (whole && double(exact) == d)
        return exact;
    if (!std::isfinite(d))
        return 0;
    // The limit is about 2^62, well inside qint64, so the cast below cannot overflow: 1e30 ends up
    // at the limit.
    constexpr double limit = double(std::numeric_limits<qint64>::max() / 2);
    return qint64(std::round(std::clamp(d, -limit, limit)));
}

// Shortest form: 12.0 gives "12" and 12.5 gives "12.5". An empty result makes the card show
// "Pendiente".
QString offerDistanceText(const QJsonValue &distanceKm)
{
    if (!distanceKm.isDouble())
        return jsonText(distanceKm);
    const double km = distanceKm.toDouble();
    if (!std::isfinite(km))
        return {};
    return QString::number(km, 'f', QLocale::FloatingPointShortest);
}

// 12500 cents over 50 km are 125 € / 50, shown as "2.50". A distance given as text has no rate,
// and zero is refused before the division.
std::optional<QString> eurosPerKm(qint64 cents, const QJsonValue &distanceKm)
{
    if (!distanceKm.isDouble())
        return std::nullopt;
    const double km = distanceKm.toDouble();
    if (!std::isfinite(km) || km <= 0)
        return std::nullopt;
    return QString::number(double(cents) / 100.0 / km, 'f', 2);
}

namespace {

std::optional<QString> scheduledText(const QJsonObject &offer)
{
    const std::optional<QDateTime> at = parseIsoDateTime(jsonText(offer.value(QStringLiteral("scheduled_at"))));
    if (!at)
        return std::nullopt;
    // Date and time both come from the converted value: 22:30 UTC is 00:30 of the next day at
    // UTC+2.
    const QDateTime local = at->toLocalTime();
    return UiStrings::fullDate(local.date()) + QStringLiteral(" · ") + local.time().toString(QStringLiteral("HH:mm"));
}

void addExtraRouteLines(QList<OfferLine> &lines, const QJsonObject &offer)
{
    lines.append({ QStringLiteral("route"), extraRouteLabel(offer), true });
    if (const auto cargo = extraCargoLabel(offer))
        lines.append({ QStringLiteral("cargo"), *cargo });
    if (const auto delivery = extraDeliveryLabel(offer))
        lines.append({ QStringLiteral("delivery"), *delivery });
}

// A missing or null flag is not false, so can_accept and can_return forbid something only when the
// offer says so outright.
bool isFalse(const QJsonValue &value)
{
    return value.isBool() && !value.toBool();
}

} // namespace

QList<OfferLine> offerCardLines(const QJsonObject &offer, bool contractor)
{
    QList<OfferLine> lines;
    addExtraRouteLines(lines, offer);
    if (const auto scheduled = scheduledText(offer))
        lines.append({ QStringLiteral("scheduled"), *scheduled });
    if (!contractor) {
        lines.append({ QStringLiteral("kind"), extraDescription(offer), true });
        lines.append({ QStringLiteral("hours"), extraHours(offer) });
    }
    const QJsonValue description = offer.value(QStringLiteral("description"));
    if (description.isString() && !description.toString().trimmed().isEmpty())
        lines.append({ QStringLiteral("description"), description.toString() });
    const qint64 cents = offerPriceCents(offer);
    lines.append({ QStringLiteral("price"), quorvane::tr("Precio total: {0} €", formatEuroCents(cents)) });
    // Distance and rate belong only to offers without a work_type. The rate line is left out when
    // it cannot be computed, while the distance line stays.
    if (jsonText(offer.value(QStringLiteral("work_type"))).isEmpty()) {
        const QJsonValue distance = offer.value(QStringLiteral("distance_km"));
        const QString km = offerDistanceText(distance);
        lines.append({ QStringLiteral("distance"),
            quorvane::tr("Distancia: {0} km", km.isEmpty() ? quorvane::tr("Pendiente") : km) });
        if (const auto perKm = eurosPerKm(cents, distance))
            lines.append({ QStringLiteral("perKm"), quorvane::tr("€/km: {0}", *perKm) });
    }
    return lines;
}

// Traffic can edit the price whatever can_accept says. For the other roles a false can_accept
// replaces the button with a hint; busy changes only the label, and the action stays in the card.
OfferCard openOfferCard(const QJsonObject &offer, OffersBoardRole role, bool busy)
{
    OfferCard card;
    card.id = jsonText(offer.value(QStringLiteral("id")));
    card.offer = offer;
    card.lines = offerCardLines(offer, role == OffersBoardRole::Contractor);
    if (role == OffersBoardRole::Traffic) {
        card.actions.append({ OfferActionKind::EditPrice, QStringLiteral("Editar precio") });
    } else if (isFalse(offer.value(QStringLiteral("can_accept")))) {
        card.lines.append(
            { QStringLiteral("hint"), quorvane::tr("Contacta con tráfico para habilitar la aceptación de viajes.") });
    } else {
        const QString label = busy                ? QStringLiteral("Aceptando…")
            : role == OffersBoardRole::Contractor ? QStringLiteral("Aceptar viaje")
                                                  : QStringLiteral("Aceptar extra");
        card.actions.append({ OfferActionKind::Accept, label });
    }
    return card;
}

// Needs a readable return_before, and the limit itself is already too late because the comparison
// is strict.
bool offerReturnable(const QJsonObject &offer, const QDateTime &now)
{
    if (isFalse(offer.value(QStringLiteral("can_return"))))
        return false;
    const std::optional<QDateTime> before = parseIsoDateTime(jsonText(offer.value(QStringLiteral("return_before"))));
    return before && now < *before;
}

OfferCard acceptedOfferCard(const QJsonObject &offer, OffersBoardRole role, bool busy, const QDateTime &now)
{
    OfferCard card;
    card.id = jsonText(offer.value(QStringLiteral("id")));
    card.accepted = true;
    card.offer = offer;
    card.lines.append({ QStringLiteral("price"),
        quorvane::tr("Precio acordado: {0} €", formatEuroCents(offerPriceCents(offer))), true });
    if (role == OffersBoardRole::Contractor) {
        card.lines.append({ QStringLiteral("places"),
            jsonText(offer.value(QStringLiteral("origin"))) + QStringLiteral(" → ")
                + jsonText(offer.value(QStringLiteral("destination"))) });
        if (const auto scheduled = scheduledText(offer))
            card.lines.append({ QStringLiteral("scheduled"), *scheduled });
        card.lines.append({ QStringLiteral("reference"),
            quorvane::tr("Referencia · {0}", jsonText(offer.value(QStringLiteral("reference")))) });
        card.actions.append({ OfferActionKind::ViewProfile, QStringLiteral("Ver en mi perfil") });
    } else {
        addExtraRouteLines(card.lines, offer);
    }
    // Notice and button appear together. The real limit is return_before; the five minutes are
    // fixed text.
    if (offerReturnable(offer, now)) {
        card.lines.append(
            { QStringLiteral("returnNotice"), quorvane::tr("Puedes devolverlo durante los primeros 5 minutos.") });
        card.actions.append({ OfferActionKind::GiveBack,
            busy ? QStringLiteral("Devolviendo…") : QStringLiteral("Devolver viaje (5 min)") });
    }
    return card;
}

} // namespace quorvane
