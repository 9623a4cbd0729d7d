/*
 * Converts between geographic points, world pixels and screen points for an immutable-style
 * camera: the with... methods, zoomedAround and fitted return changed copies. Points go through
 * normalised Mercator, are scaled by the world size at the zoom, then are taken relative to the
 * centre, rotated and shifted to the middle of the view; the way back undoes these steps in
 * reverse. World x may run past one world's width while computing, and longitudes are wrapped when
 * a result becomes geographic again.
 */
#include "platform/map_view/map_camera.h"

#include <QTransform>

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {
constexpr double pi = 3.14159265358979323846;

double normalizedX(double lon)
{
    return (lon + 180.0) / 360.0;
}

double normalizedY(double lat)
{
    // Without the clamp, a pole would make s equal to 1 or -1 and the logarithm below infinite.
    // Latitude 0 gives s = 0 and so 0.5, the middle of the world.
    const double s = std::sin(MapCamera::clampLatitude(lat) * pi / 180.0);
    return 0.5 - std::log((1.0 + s) / (1.0 - s)) / (4.0 * pi);
}

// Since y grows downwards, a positive angle turns clockwise on screen: (1, 0) at 90 degrees
// becomes (0, 1). Passing the negated angle undoes the turn.
QPointF rotated(QPointF v, double degrees)
{
    if (degrees == 0.0)
        return v;
    const double r = degrees * pi / 180.0;
    const double c = std::cos(r);
    const double s = std::sin(r);
    return { v.x() * c - v.y() * s, v.x() * s + v.y() * c };
}
} // namespace

// Zoom and rotation are stored as given here; withZoom applies the zoom limits and withRotation
// the reduction to one turn.
MapCamera::MapCamera(LatLng center, double zoom, double rotation, QSizeF nonRotatedSize)
    : m_center { clampLatitude(center.lat), wrapLongitude(center.lon) },
      m_zoom(zoom),
      m_rotation(rotation),
      m_size(nonRotatedSize)
{ }

QSizeF MapCamera::size() const
{
    if (m_rotation == 0.0)
        return m_size;
    // The absolute values make the box the same for either direction of turn: an 800 by 600 view
    // at 90 degrees gives about 600 by 800.
    const double r = m_rotation * pi / 180.0;
    const double c = std::abs(std::cos(r));
    const double s = std::abs(std::sin(r));
    return { m_size.width() * c + m_size.height() * s, m_size.width() * s + m_size.height() * c };
}

MapCamera MapCamera::withCenter(LatLng center) const
{
    MapCamera c = *this;
    c.m_center = { clampLatitude(center.lat), wrapLongitude(center.lon) };
    return c;
}

MapCamera MapCamera::withZoom(double zoom) const
{
    MapCamera c = *this;
    c.m_zoom = std::clamp(zoom, m_minZoom, m_maxZoom);
    return c;
}

MapCamera MapCamera::withRotation(double rotation) const
{
    MapCamera c = *this;
    // fmod keeps the sign of its argument, so -90 stays -90 and needs the full turn added to
    // become 270.
    c.m_rotation = std::fmod(rotation, 360.0);
    if (c.m_rotation < 0)
        c.m_rotation += 360.0;
    return c;
}

MapCamera MapCamera::withSize(QSizeF size) const
{
    MapCamera c = *this;
    c.m_size = size;
    return c;
}

MapCamera MapCamera::withZoomLimits(double minZoom, double maxZoom) const
{
    MapCamera c = *this;
    c.m_minZoom = minZoom;
    // std::clamp requires its lower limit not to exceed the upper one, so a maximum below the
    // minimum is raised to it.
    c.m_maxZoom = std::max(minZoom, maxZoom);
    c.m_zoom = std::clamp(m_zoom, c.m_minZoom, c.m_maxZoom);
    return c;
}

MapCamera MapCamera::zoomedAround(double zoom, QPointF anchor) const
{
    const QPointF anchorWorld = screenToWorld(anchor);
    MapCamera c = withZoom(zoom);
    // Keep the anchor's world position (unwrapped) under the anchor at the new zoom.
    const double scale = worldSizeAt(c.m_zoom) / worldSizeAt(m_zoom);
    // World pixels grow with the world size: one zoom level up doubles the anchor's coordinates.
    const QPointF newAnchorWorld = anchorWorld * scale;
    // The anchor's distance from the view's middle, turned back into world axes. Subtracting it
    // from the anchor's world position yields the centre, whose latitude is clamped, so near the
    // poles the anchor can slip.
    const QPointF offset = rotated(anchor - QPointF(m_size.width() / 2, m_size.height() / 2), -m_rotation);
    c.m_center = unproject(newAnchorWorld - offset, c.m_zoom);
    return c;
}

MapCamera MapCamera::fitted(const CameraFit &fit) const
{
    if (!fit.bounds.isValid())
        return *this;
    // Unwrapping keeps the width positive: west 170 and east -170 become 170 and 190, a box 20
    // degrees wide.
    const double east = fit.bounds.crossesAntimeridian() ? fit.bounds.east + 360.0 : fit.bounds.east;
    // The box at zoom 0, in world pixels.
    const QPointF nw = project({ fit.bounds.north, fit.bounds.west }, 0.0);
    const QPointF se = { normalizedX(east) * tileSize, normalizedY(fit.bounds.south) * tileSize };
    // Its extent on screen after rotation.
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (QPointF corner : { nw, QPointF(se.x(), nw.y()), se, QPointF(nw.x(), se.y()) }) {
        const QPointF r = rotated(corner, m_rotation);
        minX = std::min(minX, r.x());
        maxX = std::max(maxX, r.x());
        minY = std::min(minY, r.y());
        maxY = std::max(maxY, r.y());
    }
    // Padding as large as the view would leave zero or negative space, for which log2 below has no
    // finite result.
    const double availW = std::max(1.0, m_size.width() - fit.padding.left() - fit.padding.right());
    const double availH = std::max(1.0, m_size.height() - fit.padding.top() - fit.padding.bottom());
    const double w = maxX - minX;
    const double h = maxY - minY;
    // A box with no extent, such as a single point, gives no scale to work from and takes the
    // largest zoom.
    double zoom = m_maxZoom;
    if (w > 0 || h > 0) {
        const double scale = std::min(w > 0 ? availW / w : 1e300, h > 0 ? availH / h : 1e300);
        // The box was measured at zoom 0, so a scale of 4 means zoom 2. The tighter of the two
        // directions decides.
        zoom = std::log2(scale);
    }
    if (fit.maxZoom)
        zoom = std::min(zoom, *fit.maxZoom);
    // The limits are applied here, so the box can overflow the padded area when the minimum zoom
    // is above the fitting one.
    MapCamera c = withZoom(zoom);
    // Put the box's centre in the middle of the padded area.
    const double ws = worldSizeAt(c.m_zoom) / tileSize;
    const QPointF boxCenter = (nw + se) / 2.0 * ws;
    const QPointF paddingShift(
        (fit.padding.left() - fit.padding.right()) / 2.0, (fit.padding.top() - fit.padding.bottom()) / 2.0);
    // With 100 pixels of padding on the left and none on the right, the box belongs 50 pixels
    // right of the view's middle, so the camera centre moves 50 pixels left of the box's, along
    // screen axes.
    c.m_center = unproject(boxCenter - rotated(paddingShift, -m_rotation), c.m_zoom);
    return c;
}

double MapCamera::worldSizeAt(double zoom)
{
    return tileSize * std::exp2(zoom);
}

QPointF MapCamera::project(LatLng point, double zoom)
{
    const double ws = worldSizeAt(zoom);
    return { normalizedX(point.lon) * ws, normalizedY(point.lat) * ws };
}

LatLng MapCamera::unproject(QPointF world, double zoom)
{
    const double ws = worldSizeAt(zoom);
    const double lon = world.x() / ws * 360.0 - 180.0;
    // Inverse of normalizedY: y = 0 gives n = pi and the northern latitude limit, and half the
    // world size gives n = 0, the equator.
    const double n = pi - 2.0 * pi * world.y() / ws;
    const double lat = 180.0 / pi * std::atan(std::sinh(n));
    return { clampLatitude(lat), wrapLongitude(lon) };
}

double MapCamera::clampLatitude(double lat)
{
    return std::clamp(lat, -maxLatitude, maxLatitude);
}

double MapCamera::wrapLongitude(double lon)
{
    if (lon >= -180.0 && lon < 180.0)
        return lon;
    // 190 becomes 370, then 10, then -170. For -190 the remainder is -10, which is lifted to 350
    // and gives 170. Exactly 180 becomes -180.
    double w = std::fmod(lon + 180.0, 360.0);
    if (w < 0)
        w += 360.0;
    return w - 180.0;
}

QPointF MapCamera::centerWorld() const
{
    return project(m_center, m_zoom);
}

QPointF MapCamera::worldToScreen(QPointF world) const
{
    return rotated(world - centerWorld(), m_rotation) + QPointF(m_size.width() / 2, m_size.height() / 2);
}

QPointF MapCamera::screenToWorld(QPointF screen) const
{
    return centerWorld() + rotated(screen - QPointF(m_size.width() / 2, m_size.height() / 2), -m_rotation);
}

QPointF MapCamera::latLngToScreen(LatLng point) const
{
    const double ws = worldSize();
    QPointF world = project(point, m_zoom);
    const double cx = centerWorld().x();
    // Choose the copy of the world nearest to the centre.
    double dx = world.x() - cx;
    // With the centre at -179 and the point at 179, dx is 358/360 of a world; taking off one whole
    // world leaves -2/360, just left of the centre.
    dx -= std::round(dx / ws) * ws;
    world.setX(cx + dx);
    return worldToScreen(world);
}

LatLng MapCamera::screenToLatLng(QPointF screen) const
{
    return unproject(screenToWorld(screen), m_zoom);
}

QPointF MapCamera::normalizedToScreen(QPointF normalized) const
{
    return worldToScreen(normalized * worldSize());
}

QTransform MapCamera::normalizedToScreenTransform() const
{
    const double ws = worldSize();
    const QPointF cw = centerWorld();
    QTransform t;
    // QTransform applies the latest call first, so points are scaled to world pixels, moved
    // relative to the centre, rotated, then shifted to the view's middle, matching
    // normalizedToScreen.
    t.translate(m_size.width() / 2, m_size.height() / 2);
    t.rotate(m_rotation);
    t.translate(-cw.x(), -cw.y());
    t.scale(ws, ws);
    return t;
}

LatLngBounds MapCamera::visibleBounds() const
{
    const double w = m_size.width();
    const double h = m_size.height();
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (QPointF corner : { QPointF(0, 0), QPointF(w, 0), QPointF(w, h), QPointF(0, h) }) {
        const QPointF world = screenToWorld(corner);
        minX = std::min(minX, world.x());
        maxX = std::max(maxX, world.x());
        minY = std::min(minY, world.y());
        maxY = std::max(maxY, world.y());
    }
    const double ws = worldSize();
    // Vertically the view may reach beyond the world, so y is held within it. Longitudes wrap
    // instead, which leaves west above east when the view crosses the antimeridian.
    const LatLng nw = unproject({ minX, std::max(0.0, minY) }, m_zoom);
    const LatLng se = unproject({ maxX, std::min(ws, maxY) }, m_zoom);
    LatLngBounds b { se.lat, nw.lon, nw.lat, se.lon };
    // Once a whole world fits across, wrapped edges no longer describe the span, so the full range
    // is set directly.
    if (maxX - minX >= ws) {
        b.west = -180.0;
        b.east = 180.0;
    }
    return b;
}

} // namespace quorvane
