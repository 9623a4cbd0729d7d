#pragma once

#include "platform/map_view/lat_lng.h"

#include <QMarginsF>
#include <QPointF>
#include <QSizeF>

#include <optional>

class QTransform;

namespace quorvane {

// How to frame a box: the box must fit inside the view minus the padding, at most at `maxZoom`.
struct CameraFit
{
    LatLngBounds bounds;
    QMarginsF padding;
    std::optional<double> maxZoom;
};

// The view's camera: centre, fractional zoom, rotation (degrees, clockwise) and view size, with the spherical
// Web Mercator projection at 256 * 2^zoom world pixels. Screen points are in logical pixels of the view.
class MapCamera
{
public:
    static constexpr double maxLatitude = 85.05112877980659;
    static constexpr double tileSize = 256.0;

    MapCamera() = default;
    MapCamera(LatLng center, double zoom, double rotation = 0.0, QSizeF nonRotatedSize = {});

    LatLng center() const { return m_center; }
    double zoom() const { return m_zoom; }
    double rotation() const { return m_rotation; }
    double minZoom() const { return m_minZoom; }
    double maxZoom() const { return m_maxZoom; }
    // The size of the view as laid out.
    QSizeF nonRotatedSize() const { return m_size; }
    // The bounding box of the view turned by the rotation: the area of the world the view can show.
    QSizeF size() const;
    double worldSize() const { return worldSizeAt(m_zoom); }

    MapCamera withCenter(LatLng center) const;
    MapCamera withZoom(double zoom) const;
    MapCamera withRotation(double rotation) const;
    MapCamera withSize(QSizeF size) const;
    MapCamera withZoomLimits(double minZoom, double maxZoom) const;
    // The same camera moved so that `point` stays under the screen position `anchor` at the new zoom.
    MapCamera zoomedAround(double zoom, QPointF anchor) const;
    // The camera that shows `fit.bounds` inside the padded view (rotation kept).
    MapCamera fitted(const CameraFit &fit) const;

    // Projection between geographic points and world pixels at a zoom (x from 0 at -180 deg, y from 0 in the north).
    static double worldSizeAt(double zoom);
    static QPointF project(LatLng point, double zoom);
    static LatLng unproject(QPointF world, double zoom);
    static double clampLatitude(double lat);
    static double wrapLongitude(double lon);

    // The world pixel of the camera centre at the camera zoom.
    QPointF centerWorld() const;
    // World pixel -> screen point (no wrapping) and back.
    QPointF worldToScreen(QPointF world) const;
    QPointF screenToWorld(QPointF screen) const;
    // Geographic point -> screen point on the copy of the world nearest to the centre, rotation included.
    QPointF latLngToScreen(LatLng point) const;
    // Screen point -> geographic point; the longitude wraps into [-180, 180).
    LatLng screenToLatLng(QPointF screen) const;
    // Normalised Mercator coordinates (0..1 across the world) -> screen, without wrapping.
    QPointF normalizedToScreen(QPointF normalized) const;
    // The transform from normalised Mercator coordinates to screen points.
    QTransform normalizedToScreenTransform() const;
    // The box of the world the view shows (the corners of the rotated view).
    LatLngBounds visibleBounds() const;

    friend bool operator==(const MapCamera &, const MapCamera &) = default;

private:
    LatLng m_center;
    double m_zoom = 0.0;
    double m_rotation = 0.0;
    QSizeF m_size;
    double m_minZoom = 0.0;
    double m_maxZoom = 22.0;
};

} // namespace quorvane
