#pragma once

// The recorded route of a trip as data: the valid GPS samples in time order and the road-matched lines coloured by
// traffic. No widgets here, so that tests and benchmarks run them without a window.

#include "platform/map_view/lat_lng.h"

#include <QColor>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonValue>
#include <QList>

#include <optional>

namespace quorvane {

// One valid recorded sample.
struct RouteSample
{
    LatLng position;
    QDateTime at;
};

// One line of the road-matched route.
struct RoadLine
{
    QList<LatLng> points;
    QColor color;
    double width = 5.0;
    double borderWidth = 2.5;
    QColor borderColor = Qt::white;
};

namespace roadColors {
inline constexpr QRgb congested = 0xFFE53935;
inline constexpr QRgb slowed = 0xFFFFB300;
inline constexpr QRgb normal = 0xFF2479FF;
} // namespace roadColors

// Finite latitude and longitude, |latitude| ≤ 85.0511 and |longitude| ≤ 180 (both bounds inclusive).
bool validRoutePosition(double lat, double lng);
// The position of an object whose `lat` and `lng` are numbers and valid; none otherwise.
std::optional<LatLng> routePosition(const QJsonValue &value);

// The valid samples of a list of GPS points (`lat`, `lng`, `at`), oldest first.
QList<RouteSample> routeSamples(const QJsonArray &points);
// The lines to draw for a list of road-matched points: a break or an invalid point leaves a gap, a colour change
// starts a new line that shares the joining point.
QList<RoadLine> matchedRoadSegments(const QJsonArray &roadPoints);

// A black stop to mark: its position and minutes.
struct RouteStopMark
{
    LatLng position;
    double minutes = 0;
};
// The black stops whose `lat`, `lng` and `minutes` are numbers and whose position is valid (a position outside the
// map's projection cannot be drawn).
QList<RouteStopMark> routeStopMarks(const QJsonArray &blackStops);

} // namespace quorvane
