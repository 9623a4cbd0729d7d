/*
 * Converts typed prices to whole cents and back, and builds the text lines of an extra offer from
 * its JSON. The functions keep no state and can be called in any order. Prices stay in integers
 * throughout, so no binary fraction can shift a cent. The route texts share extraRoute() and
 * placeName(), and fall back from the route's places to the offer's plain fields where a place is
 * absent.
 */
#include "quorvane/planning/offer_texts.h"

#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"

#include <QJsonValue>

#include <cmath>

namespace quorvane {

namespace {

QJsonObject routeData(const QJsonObject &offer)
{
    return extraRoute(offer);
}

// The `name` of a place of the route, when the place is a map.
std::optional<QString> placeName(const QJsonObject &route, const QString &key)
{
    const QJsonValue place = route.value(key);
    // No value means that the place is absent and lets the caller try the next source; a map
    // without a usable name still counts as present.
    if (!place.isObject())
        return std::nullopt;
    return jsonText(place.toObject().value(QStringLiteral("name")));
}

} // namespace

// Accepts digits with one point or comma, which starts the decimals: "12,5" gives 1250, "1.234"
// gives 123 and "1.234,56" is refused. Signs, inner spaces and input without a digit are refused
// too.
std::optional<qint64> parseOfferPrice(const QString &input)
{
    const QString text = input.trimmed();
    // Checked after each digit, this bound stops a long number before it can overflow. It lies one
    // euro above the maximum's whole part; the exact limit is tested at the end.
    constexpr qint64 wholeLimit = maxOfferPriceCents / 100 + 1;
    qint64 whole = 0;
    qint64 cents = 0; // the first two decimals
    int decimals = 0;
    bool roundUp = false;
    bool digits = false;
    bool separator = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('.') || c == QLatin1Char(',')) {
            if (separator)
                return std::nullopt;
            separator = true;
            continue;
        }
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        digits = true;
        const int digit = c.unicode() - '0';
        if (!separator) {
            whole = whole * 10 + digit;
            if (whole > wholeLimit)
                return std::nullopt;
        } else {
            ++decimals;
            if (decimals <= 2)
                cents = cents * 10 + digit;
            else if (decimals == 3)
                roundUp = digit >= 5;
        }
    }
    if (!digits)
        return std::nullopt;
    if (decimals == 1)
        cents *= 10;
    // Adding the rounding cent to the total lets it carry: "0,999" becomes 99 + 1 = 100 cents. The
    // limit is tested after this, so a price rounded above it is refused.
    const qint64 total = whole * 100 + cents + (roundUp ? 1 : 0);
    if (total > maxOfferPriceCents)
        return std::nullopt;
    return total;
}

QString formatEuroCents(qint64 cents)
{
    const bool negative = cents < 0;
    // Unsigned negation also handles the lowest qint64, whose positive value does not fit the
    // signed type. Splitting the magnitude keeps the sign for small amounts: -5 gives "-0.05".
    const quint64 magnitude = negative ? quint64(0) - quint64(cents) : quint64(cents);
    return QStringLiteral("%1%2.%3")
        .arg(negative ? QStringLiteral("-") : QString())
        .arg(magnitude / 100)
        .arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}

QJsonObject extraRoute(const QJsonObject &offer)
{
    const QJsonValue route = offer.value(QStringLiteral("route_data"));
    return route.isObject() ? route.toObject() : QJsonObject();
}

QString extraHours(const QJsonObject &offer)
{
    const QString start = jsonText(offer.value(QStringLiteral("start_time")));
    if (start.isEmpty())
        return quorvane::tr("Horario por confirmar");
    return start + QStringLiteral(" – ") + jsonText(offer.value(QStringLiteral("end_time")));
}

// The end point is the parking if there is one, then the route's destination, then the offer's own
// field. A load parked in Burgos for Lyon ends in Burgos here, and extraCargoLabel() names Lyon.
QString extraRouteLabel(const QJsonObject &offer)
{
    const QJsonObject route = routeData(offer);
    const QString from
        = placeName(route, QStringLiteral("origin")).value_or(jsonText(offer.value(QStringLiteral("origin"))));
    std::optional<QString> to = placeName(route, QStringLiteral("parking"));
    if (!to)
        to = placeName(route, QStringLiteral("destination"));
    return from + QStringLiteral(" → ") + to.value_or(jsonText(offer.value(QStringLiteral("destination"))));
}

std::optional<QString> extraCargoLabel(const QJsonObject &offer)
{
    const QJsonObject route = routeData(offer);
    // Without a parking place the route line already ends at the destination, so no separate line
    // is needed.
    if (!route.value(QStringLiteral("parking")).isObject())
        return std::nullopt;
    const std::optional<QString> destination = placeName(route, QStringLiteral("destination"));
    if (!destination)
        return std::nullopt;
    return quorvane::tr("Cargada para {0}", *destination);
}

std::optional<QString> extraDeliveryLabel(const QJsonObject &offer)
{
    const QJsonObject route = routeData(offer);
    const std::optional<QDateTime> day = parseIsoDateTime(jsonText(route.value(QStringLiteral("delivery_date"))));
    // A time without a readable day is not shown at all.
    if (!day)
        return std::nullopt;
    QString text = quorvane::tr("Fecha de descarga: {0}", UiStrings::fullDate(day->toLocalTime().date()));
    const QString time = jsonText(route.value(QStringLiteral("delivery_time")));
    if (!time.isEmpty())
        text += QStringLiteral(" · ") + time;
    return text;
}

QString extraDescription(const QJsonObject &offer)
{
    const QString workType = jsonText(offer.value(QStringLiteral("work_type")));
    if (workType == QLatin1String("viajes")) {
        const QJsonValue count = offer.value(QStringLiteral("run_count"));
        qint64 runs = 1;
        // A missing or non-numeric count leaves 1, and a fraction is cut, so 2.9 gives 2. The
        // finite check comes first because converting infinity or NaN to an integer is undefined.
        if (count.isDouble() && std::isfinite(count.toDouble()))
            runs = qint64(std::trunc(count.toDouble()));
        return quorvane::tr("{0} viajes", runs);
    }
    if (workType == QLatin1String("jornada"))
        return quorvane::tr("Jornada extra");
    return quorvane::tr("Viaje extra");
}

} // namespace quorvane
