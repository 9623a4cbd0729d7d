/*
 * Builds and compares latitude/longitude boxes, where an east below west means that the box runs
 * across the antimeridian. Validity depends on latitude alone, so longitude tests must handle both
 * orders of west and east.
 */
#include "platform/map_view/lat_lng.h"

#include <QList>

#include <algorithm>

namespace quorvane {

LatLngBounds LatLngBounds::fromPoints(const QList<LatLng> &points)
{
    // North -1 lies below south 0, so isValid() is false and contains() and intersects() reject
    // the box.
    if (points.isEmpty())
        return { 0.0, 0.0, -1.0, 0.0 };
    LatLngBounds b { points.first().lat, points.first().lon, points.first().lat, points.first().lon };
    for (const LatLng &p : points) {
        b.south = std::min(b.south, p.lat);
        b.north = std::max(b.north, p.lat);
        b.west = std::min(b.west, p.lon);
        b.east = std::max(b.east, p.lon);
    }
    return b;
}

static bool lonInRange(double lon, double west, double east)
{
    if (west <= east)
        return lon >= west && lon <= east;
    // With west 170 and east -170, longitude 175 passes the first test, -175 the second, and 0
    // neither.
    return lon >= west || lon <= east;
}

bool LatLngBounds::contains(const LatLng &point) const
{
    return isValid() && point.lat >= south && point.lat <= north && lonInRange(point.lon, west, east);
}

bool LatLngBounds::intersects(const LatLngBounds &other) const
{
    if (!isValid() || !other.isValid() || other.north < south || other.south > north)
        return false;
    // Split boxes that cross the antimeridian into plain intervals and compare those.
    auto intervals = [](const LatLngBounds &b) {
        QList<std::pair<double, double>> out;
        if (b.crossesAntimeridian())
            out = { { b.west, 180.0 }, { -180.0, b.east } };
        else
            out = { { b.west, b.east } };
        return out;
    };
    for (const auto &a : intervals(*this)) {
        for (const auto &c : intervals(other)) {
            // Closed intervals: boxes that merely share an edge count as intersecting.
            if (a.first <= c.second && c.first <= a.second)
                return true;
        }
    }
    return false;
}

LatLng LatLngBounds::center() const
{
    // West 170 and east -170 become 170 and 190, whose middle 180 is then returned as -180.
    double e = crossesAntimeridian() ? east + 360.0 : east;
    double lon = (west + e) / 2.0;
    if (lon >= 180.0)
        lon -= 360.0;
    return { (south + north) / 2.0, lon };
}

} // namespace quorvane
