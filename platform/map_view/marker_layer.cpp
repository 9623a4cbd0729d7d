/*
 * Draws a list of markers over the map, pixmaps by painter and widgets as children of the view,
 * and finds which pixmap marker a tap hits. New lists pass through adoptMarkers, which rebuilds
 * the world points and the widget list, so entry i of m_world belongs to entry i of m_markers.
 * Painting reads those points, while widgets are moved on camera, list, alignment and view
 * changes. Hit testing sorts the boxes into screen cells on first use and drops that grid whenever
 * boxes may have moved.
 */
#include "platform/map_view/marker_layer.h"

#include "platform/map_view/map_view.h"

#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {
constexpr int cellSize = 64;

// MapCamera::latLngToScreen for many points of one camera, the camera's own terms computed once and the points
// projected beforehand (at zoom 0; the scale to the camera's zoom is the same power of two it applies).
class ScreenProjection
{
public:
    // Keeps a reference to the camera, so the projection must not outlive it.
    explicit ScreenProjection(const MapCamera &camera)
        : m_camera(camera), m_worldSize(camera.worldSize()), m_centre(camera.centerWorld()),
          m_half(camera.nonRotatedSize().width() / 2, camera.nonRotatedSize().height() / 2),
          m_scale(m_worldSize / MapCamera::tileSize)
    {
    }

    QPointF operator()(LatLng point, QPointF zoomZero) const
    {
        // The shortcut below leaves out rotation, so a turned camera takes the full path and
        // ignores zoomZero.
        if (m_camera.rotation() != 0.0)
            return m_camera.latLngToScreen(point);
        QPointF world = zoomZero * m_scale;
        double dx = world.x() - m_centre.x();
        // Picks the world copy nearest the centre: with a world 1000 wide, a dx of 900 becomes
        // -100, so a marker just across the date line shows beside the centre.
        dx -= std::round(dx / m_worldSize) * m_worldSize;
        world.setX(m_centre.x() + dx);
        return world - m_centre + m_half;
    }

private:
    const MapCamera &m_camera;
    double m_worldSize;
    QPointF m_centre;
    QPointF m_half;
    double m_scale;
};

} // namespace

MarkerLayer::MarkerLayer(QObject *parent) : MapLayer(parent) { }

MarkerLayer::~MarkerLayer()
{
    // Widgets are hidden, not deleted; the QPointer is null for those already destroyed.
    for (const QPointer<QWidget> &w : std::as_const(m_widgets)) {
        if (w)
            w->hide();
    }
}

void MarkerLayer::setMarkers(const QList<MapMarker> &markers)
{
    m_markers = markers;
    adoptMarkers();
}

void MarkerLayer::setMarkers(QList<MapMarker> &&markers)
{
    m_markers = std::move(markers);
    adoptMarkers();
}

// m_widgets stays as it is, so that the next adoptMarkers can still hide widgets the new list no
// longer has.
QList<MapMarker> MarkerLayer::takeMarkers()
{
    QList<MapMarker> taken = std::move(m_markers);
    m_world.clear();
    m_gridCamera.reset();
    return taken;
}

void MarkerLayer::adoptMarkers()
{
    QList<QPointer<QWidget>> widgets;
    for (const MapMarker &m : std::as_const(m_markers)) {
        if (m.widget)
            widgets.append(m.widget);
    }
    // Must run before m_widgets is replaced, since the old list is the only record of widgets that
    // have left the markers.
    for (const QPointer<QWidget> &old : std::as_const(m_widgets)) {
        if (old && !widgets.contains(old))
            old->hide();
    }
    m_world.clear();
    m_world.reserve(size_t(m_markers.size()));
    for (const MapMarker &m : std::as_const(m_markers))
        m_world.push_back(MapCamera::project(m.point, 0.0));
    m_widgets = widgets;
    m_gridCamera.reset();
    if (view()) {
        for (const QPointer<QWidget> &w : std::as_const(m_widgets)) {
            // setParent hides a widget even when it was showing; placeWidgets afterwards makes it
            // visible again where it belongs.
            if (w->parentWidget() != view())
                w->setParent(view());
        }
        placeWidgets(view()->camera());
    }
    requestRepaint();
}

void MarkerLayer::setDefaultAlignment(Qt::Alignment alignment)
{
    m_defaultAlignment = alignment;
    // Boxes move with the default alignment although the camera stays the same, so hitTest would
    // not notice that the grid is stale.
    m_gridCamera.reset();
    if (view())
        placeWidgets(view()->camera());
    requestRepaint();
}

QRectF MarkerLayer::markerRect(const MapMarker &marker, const MapCamera &camera) const
{
    return markerRect(marker, camera.latLngToScreen(marker.point));
}

// The alignment names the side of the point the box lies on: a 30 by 30 box at (100, 100) with
// Qt::AlignTop starts at (85, 70) and ends on y 100. An axis without a side flag stays centred.
QRectF MarkerLayer::markerRect(const MapMarker &marker, QPointF p) const
{
    const Qt::Alignment a = marker.alignment.value_or(m_defaultAlignment);
    const double w = marker.size.width();
    const double h = marker.size.height();
    double x = p.x() - w / 2;
    double y = p.y() - h / 2;
    if (a & Qt::AlignLeft)
        x = p.x() - w;
    else if (a & Qt::AlignRight)
        x = p.x();
    if (a & Qt::AlignTop)
        y = p.y() - h;
    else if (a & Qt::AlignBottom)
        y = p.y();
    return { x, y, w, h };
}

void MarkerLayer::paint(QPainter &painter, const MapCamera &camera)
{
    const QRectF view(QPointF(0, 0), camera.nonRotatedSize());
    // On a 2x device an x of 10.3 is 20.6 device pixels, rounded to 21 and drawn at 10.5.
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const ScreenProjection screen(camera);
    for (qsizetype i = 0; i < m_markers.size(); ++i) {
        const MapMarker &marker = m_markers[i];
        if (marker.widget || marker.pixmap.isNull())
            continue;
        QRectF box = markerRect(marker, screen(marker.point, m_world[size_t(i)]));
        if (!box.intersects(view))
            continue;
        // Whole device pixels keep the cached pixmap sharp; a pixmap of the box's size is drawn as it is.
        box.moveTopLeft(QPointF(std::round(box.x() * dpr) / dpr, std::round(box.y() * dpr) / dpr));
        if (box.size() == marker.pixmap.deviceIndependentSize())
            painter.drawPixmap(box.topLeft(), marker.pixmap);
        else
            painter.drawPixmap(box, marker.pixmap, QRectF(marker.pixmap.rect()));
    }
}

void MarkerLayer::cameraChanged(const MapCamera &camera)
{
    m_gridCamera.reset();
    placeWidgets(camera);
}

void MarkerLayer::attachTo(MapView *view)
{
    // The base class goes first because placeWidgets returns early while view() is null.
    MapLayer::attachTo(view);
    for (const QPointer<QWidget> &w : std::as_const(m_widgets)) {
        if (!w)
            continue;
        if (view) {
            if (w->parentWidget() != view)
                w->setParent(view);
        } else {
            w->hide();
        }
    }
    if (view)
        placeWidgets(view->camera());
}

void MarkerLayer::placeWidgets(const MapCamera &camera)
{
    if (!view())
        return;
    const QRectF viewRect(QPointF(0, 0), camera.nonRotatedSize());
    for (const MapMarker &marker : std::as_const(m_markers)) {
        if (!marker.widget)
            continue;
        const QRectF box = markerRect(marker, camera);
        marker.widget->setGeometry(box.toRect());
        marker.widget->setVisible(isVisible() && box.intersects(viewRect));
        // Raising in list order stacks later widgets over earlier ones, as with pixmaps.
        marker.widget->raise();
    }
}

// Lists a marker in every cell its box touches: a box from x 50 to 80 goes into columns 0 and 1.
// Indices are added in ascending order, which hitTest relies on to find the topmost marker. Widget
// markers are left out.
void MarkerLayer::buildGrid(const MapCamera &camera)
{
    m_columns = std::max(1, int(std::ceil(camera.nonRotatedSize().width() / cellSize)));
    m_rows = std::max(1, int(std::ceil(camera.nonRotatedSize().height() / cellSize)));
    m_cells.assign(size_t(m_columns) * m_rows, {});
    for (int i = 0; i < m_markers.size(); ++i) {
        const MapMarker &marker = m_markers[i];
        if (marker.widget || marker.pixmap.isNull())
            continue;
        const QRectF box = markerRect(marker, camera);
        // Clamping one end only leaves an empty range for boxes off screen: with 13 columns, a
        // left edge at 900 gives c0 14 and c1 12, and a right edge at -10 gives c1 -1.
        const int c0 = std::max(0, int(std::floor(box.left() / cellSize)));
        const int c1 = std::min(m_columns - 1, int(std::floor(box.right() / cellSize)));
        const int r0 = std::max(0, int(std::floor(box.top() / cellSize)));
        const int r1 = std::min(m_rows - 1, int(std::floor(box.bottom() / cellSize)));
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c)
                m_cells[size_t(r) * m_columns + c].push_back(i);
    }
    m_gridCamera = camera;
}

int MarkerLayer::hitTest(QPointF screen, const MapCamera &camera)
{
    if (!m_gridCamera || !(*m_gridCamera == camera))
        buildGrid(camera);
    // Rounds down rather than towards zero, so that x -5 gives column -1 and is rejected instead
    // of landing in column 0.
    const int c = int(std::floor(screen.x() / cellSize));
    const int r = int(std::floor(screen.y() / cellSize));
    if (c < 0 || r < 0 || c >= m_columns || r >= m_rows)
        return -1;
    const std::vector<int> &cell = m_cells[size_t(r) * m_columns + c];
    // Later markers are drawn on top: look at them first.
    for (auto it = cell.rbegin(); it != cell.rend(); ++it) {
        // A cell lists boxes that merely touch it, so the exact box still decides.
        if (markerRect(m_markers[*it], camera).contains(screen))
            return *it;
    }
    return -1;
}

bool MarkerLayer::handleTap(QPointF screen, const MapCamera &camera)
{
    const int index = hitTest(screen, camera);
    if (index < 0)
        return false;
    emit markerTapped(index, m_markers[index].key);
    return true;
}

} // namespace quorvane
