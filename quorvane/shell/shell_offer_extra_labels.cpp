/*
 * Turns an extra-work offer's JSON into display texts. The route, cargo and delivery labels start
 * from routeData, and the first two use placeName to learn whether a place is a map. Optional
 * results tell the caller that a label has no data to show.
 */
#include "quorvane/shell/shell_offer_extra_labels.h"

#include "quorvane/i18n/ui_strings.h"
#include "quorvane/json_values.h"

#include <QJsonValue>

#include <cmath>

namespace quorvane {

namespace {

QJsonObject routeData(const QJsonObject &offer)
{
    // A missing or non-object route_data gives an empty object, so lookups on it need no check.
    return offer.value(QStringLiteral("route_data")).toObject();
}

// The `name` of a place of the route, when the place is a map.
std::optional<QString> placeName(const QJsonObject &route, const QString &key)
{
    const QJsonValue place = route.value(key);
    // Only a non-map place gives none; a map without a name still counts as found and stops the
    // callers' fallbacks.
    if (!place.isObject())
        return std::nullopt;
    return jsonText(place.toObject().value(QStringLiteral("name")));
}

} // namespace

QString extraRouteLabel(const QJsonObject &offer)
{
    const QJsonObject route = routeData(offer);
    const QString from
        = placeName(route, QStringLiteral("origin")).value_or(jsonText(offer.value(QStringLiteral("origin"))));
    // Parking wins: with parking "Lugo" and destination "Vigo" the label ends in "Lugo", and
    // extraCargoLabel names "Vigo".
    std::optional<QString> to = placeName(route, QStringLiteral("parking"));
    if (!to)
        to = placeName(route, QStringLiteral("destination"));
    return from + QStringLiteral(" → ") + to.value_or(jsonText(offer.value(QStringLiteral("destination"))));
}

std::optional<QString> extraCargoLabel(const QJsonObject &offer)
{
    const QJsonObject route = routeData(offer);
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
    if (!day)
        return std::nullopt;
    // Local time decides the day: 23:30 UTC on the 4th reads as the 5th at UTC+2.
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
        // Stays 1 for anything but a finite number, even the string "3"; fractions are cut, so 2.9
        // gives 2.
        qint64 runs = 1;
        if (count.isDouble() && std::isfinite(count.toDouble()))
            runs = qint64(std::trunc(count.toDouble()));
        return quorvane::tr("{0} viajes", runs);
    }
    if (workType == QLatin1String("jornada"))
        return quorvane::tr("Jornada extra");
    return quorvane::tr("Viaje extra");
}

} // namespace quorvane
