#pragma once

#include "platform/map_view/lat_lng.h"

#include <QList>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>

class QTransform;

namespace quorvane {

// A list of geographic points kept in normalised Mercator coordinates (0..1 across the world), unwrapped so that a
// path crossing the antimeridian stays continuous, with its bounding box: projecting it per frame is one transform.
class GeoPath
{
public:
    GeoPath() = default;
    explicit GeoPath(const QList<LatLng> &points);

    const QList<QPointF> &normalized() const { return m_points; }
    QRectF normalizedBounds() const { return m_bounds; }
    bool isEmpty() const { return m_points.isEmpty(); }

    // The world copies (offsets of whole worlds in normalised x) on which the path's box, grown by `margin` screen
    // pixels, meets the screen rectangle `view`.
    QList<int> visibleCopies(const QTransform &toScreen, const QRectF &view, double margin) const;
    // The path on screen for one world copy, dropping points closer than `tolerance` pixels to the last kept one
    // (the last point is always kept).
    QPolygonF toScreen(const QTransform &toScreen, int copy, double tolerance) const;
    // The path in normalised coordinates simplified (Douglas-Peucker) so that no dropped point lies farther than
    // `tolerance` (normalised units) from the kept line; both ends are always kept.
    QList<QPointF> simplified(double tolerance) const;

private:
    QList<QPointF> m_points;
    QRectF m_bounds;
};

} // namespace quorvane
