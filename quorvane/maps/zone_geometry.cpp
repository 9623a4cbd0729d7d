/*
 * Converts zone outlines to and from their stored arrays, tests points against them and thins
 * freehand strokes. The functions share no state. zoneInteriorPoint() checks its candidates with
 * zoneContains(), so both agree on what is inside.
 */
#include "quorvane/maps/zone_geometry.h"

#include <cmath>
#include <stdexcept>

namespace quorvane {

ZonePoints readZonePolygon(const QJsonValue &zone)
{
    ZonePoints points;
    for (const QJsonValue &item : zone.toArray()) {
        const QJsonArray pair = item.toArray();
        // A pair cut short or holding anything but two finite numbers cannot be placed: it is left out.
        if (pair.size() < 2 || !pair.at(0).isDouble() || !pair.at(1).isDouble())
            continue;
        const double lat = pair.at(0).toDouble();
        const double lng = pair.at(1).toDouble();
        if (!std::isfinite(lat) || !std::isfinite(lng))
            continue;
        points.append(LatLng { lat, lng });
    }
    return points;
}

QJsonArray zonePolygonJson(const ZonePoints &points)
{
    QJsonArray zone;
    for (const LatLng &point : points)
        zone.append(QJsonArray { point.lat, point.lon });
    return zone;
}

bool zoneContains(const LatLng &point, const ZonePoints &polygon)
{
    bool inside = false;
    const qsizetype n = polygon.size();
    // j trails i and starts at the last corner, so the closing edge is tested too.
    for (qsizetype i = 0, j = n - 1; i < n; j = i++) {
        const LatLng &a = polygon[i];
        const LatLng &b = polygon[j];
        // Level edges fail this test, which keeps the division below from zero. For a square from
        // 0 to 10 and the point 5, 5, edges cross at longitudes 0 and 10; only 5 < 10 flips,
        // giving inside.
        if ((a.lat > point.lat) != (b.lat > point.lat)) {
            const double x = a.lon + (b.lon - a.lon) * (point.lat - a.lat) / (b.lat - a.lat);
            if (point.lon < x)
                inside = !inside;
        }
    }
    return inside;
}

LatLng zoneInteriorPoint(const ZonePoints &polygon)
{
    if (!polygon.isEmpty()) {
        LatLng mean;
        for (const LatLng &v : polygon) {
            mean.lat += v.lat;
            mean.lon += v.lon;
        }
        mean.lat /= double(polygon.size());
        mean.lon /= double(polygon.size());
        if (zoneContains(mean, polygon))
            return mean;
        for (const LatLng &v : polygon) {
            // Step 100 would be the mean, which has already failed. From latitude 40 towards 41
            // the first try is 40.01.
            for (int i = 1; i <= 99; ++i) {
                const LatLng q { v.lat + (mean.lat - v.lat) * i / 100.0, v.lon + (mean.lon - v.lon) * i / 100.0 };
                if (zoneContains(q, polygon))
                    return q;
            }
        }
    }
    throw std::logic_error("Invalid polygon");
}

ZonePoints thinFreehandOutline(const ZonePoints &points)
{
    if (points.size() < zoneFreehandHalving)
        return points;
    ZonePoints thinned;
    thinned.reserve(points.size() / 2 + 1);
    for (qsizetype i = 0; i < points.size(); i += 2)
        thinned.append(points[i]);
    // With 257 corners the last index, 256, is already taken; with 300 the loop ends at 298, so
    // 299 is added, making 151.
    if ((points.size() - 1) % 2 == 1)
        thinned.append(points.last());
    return thinned;
}

} // namespace quorvane
