#pragma once

#include "platform/map_view/lat_lng.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QList>

namespace quorvane {

// A place's zone in memory: its corners in drawing order, closed implicitly (the last corner joins the first).
using ZonePoints = QList<LatLng>;

// The most corners an outline may hold, and the freehand count at which the outline is halved.
inline constexpr int zoneMaxPoints = 512;
inline constexpr int zoneFreehandHalving = 256;

// Reads a stored zone ([latitude, longitude] pairs). Items that are not lists of at least two finite numbers are
// skipped; anything but a list reads as no corners.
ZonePoints readZonePolygon(const QJsonValue &zone);
// The stored form: one [latitude, longitude] pair per corner.
QJsonArray zonePolygonJson(const ZonePoints &points);
// Whether the point lies inside the polygon (even-odd rule on latitude and longitude as plane coordinates). An empty
// polygon contains nothing.
bool zoneContains(const LatLng &point, const ZonePoints &polygon);
// A point inside the polygon: the mean of its corners when inside, else the first inside point on the straight paths
// from each corner towards that mean. Throws std::logic_error("Invalid polygon") when none is found.
LatLng zoneInteriorPoint(const ZonePoints &polygon);
// Halves a freehand outline that reached 256 corners: the corners at even indices, plus the last when its index is
// odd (256 become 129). Shorter outlines come back unchanged.
ZonePoints thinFreehandOutline(const ZonePoints &points);

} // namespace quorvane
