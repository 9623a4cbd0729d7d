/*
 * Turns the JSON lists of a trip's route into checked, typed values. Positions go through one
 * gate, routePosition, which also applies the range test, so samples, road lines and stops reject
 * the same bad coordinates. An entry that fails is dropped without an error, except that among the
 * road points it also cuts the line being built. The functions share no state.
 */
#include "quorvane/trips/route_records.h"

#include "quorvane/core/json_values.h"

#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace quorvane {

bool validRoutePosition(double lat, double lng)
{
    return std::isfinite(lat) && std::isfinite(lng) && std::abs(lat) <= 85.0511 && std::abs(lng) <= 180.0;
}

std::optional<LatLng> routePosition(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue lat = object.value(QStringLiteral("lat"));
    const QJsonValue lng = object.value(QStringLiteral("lng"));
    if (!lat.isDouble() || !lng.isDouble() || !validRoutePosition(lat.toDouble(), lng.toDouble()))
        return std::nullopt;
    return LatLng { lat.toDouble(), lng.toDouble() };
}

QList<RouteSample> routeSamples(const QJsonArray &points)
{
    QList<RouteSample> samples;
    samples.reserve(points.size());
    for (const QJsonValue &value : points) {
        if (!value.isObject())
            continue;
        const QJsonObject object = value.toObject();
        if (!object.value(QStringLiteral("lat")).isDouble() || !object.value(QStringLiteral("lng")).isDouble())
            continue;
        const std::optional<QDateTime> at = parseIsoDateTime(jsonText(object.value(QStringLiteral("at"))));
        if (!at)
            continue;
        const std::optional<LatLng> position = routePosition(value);
        if (!position)
            continue;
        samples.append({ *position, *at });
    }
    // Samples with equal times keep the order of the input, because the sort is stable.
    std::stable_sort(samples.begin(), samples.end(),
        [](const RouteSample &a, const RouteSample &b) { return a.at < b.at; });
    return samples;
}

// Each point's flags colour the step that leads to it. With A, B, C, D and only C verified as
// congested, the result is A–B normal, B–C congested and C–D normal.
QList<RoadLine> matchedRoadSegments(const QJsonArray &roadPoints)
{
    QList<RoadLine> lines;
    QList<LatLng> current;
    std::optional<QRgb> colour;
    std::optional<LatLng> previous;
    // Resets the colour too, so the next line takes that of its own first step. With no step
    // collected it adds nothing.
    const auto endLine = [&]() {
        if (current.size() >= 2) {
            RoadLine line;
            line.points = current;
            line.color = QColor::fromRgba(colour.value_or(roadColors::normal));
            lines.append(std::move(line));
        }
        current.clear();
        colour.reset();
    };
    const auto flag = [](const QJsonObject &object, const char *key) {
        const QJsonValue value = object.value(QLatin1String(key));
        return value.isBool() && value.toBool();
    };
    for (const QJsonValue &value : roadPoints) {
        const std::optional<LatLng> position = routePosition(value);
        if (!position) {
            endLine();
            // Without this reset the next valid point would be joined to the last one before the
            // gap.
            previous.reset();
            continue;
        }
        const QJsonObject object = value.toObject();
        if (flag(object, "break_before")) {
            endLine();
        } else if (previous) {
            const bool verified = flag(object, "traffic_verified");
            // Congested wins over slowed when both are set, and neither counts unless the traffic
            // is verified.
            const QRgb step = verified && flag(object, "congested") ? roadColors::congested
                : verified && flag(object, "slowed")                ? roadColors::slowed
                                                                    : roadColors::normal;
            if (colour && *colour != step) {
                endLine();
            }
            colour = step;
            if (current.isEmpty())
                current.append(*previous);
            current.append(*position);
        }
        // Set after a break as well, so the point behind the break can start the next line.
        previous = position;
    }
    endLine();
    return lines;
}

QList<RouteStopMark> routeStopMarks(const QJsonArray &blackStops)
{
    QList<RouteStopMark> marks;
    for (const QJsonValue &value : blackStops) {
        if (!value.isObject() || !value.toObject().value(QStringLiteral("minutes")).isDouble())
            continue;
        const std::optional<LatLng> position = routePosition(value);
        if (!position)
            continue;
        marks.append({ *position, value.toObject().value(QStringLiteral("minutes")).toDouble() });
    }
    return marks;
}

} // namespace quorvane
