/*
 * Shows a stack of layers through one camera and turns mouse, wheel and pinch input, controller
 * commands and timed animations into camera changes. After construction the camera changes only in
 * setCamera() and resizeEvent(); both tell the layers first and then emit mapEvent, so listeners
 * find the layers already updated. Animations share one ticker id: whatever starts one must stop
 * the one before, and each frame goes through setCamera(). Painting runs from paintEvent() through
 * renderLayers() to paintLayer(), into a frame image that is then copied to the widget. Animated
 * moves need the view active and with a non-empty size; otherwise the camera jumps.
 */
#include "platform/map_view/map_view.h"

#include "platform/map_view/frame_ticker.h"
#include "platform/map_view/huge_page_image.h"
#include "platform/map_view/map_controller.h"
#include "platform/map_view/map_layer.h"

#include <QApplication>
#include <QGestureEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPinchGesture>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {
constexpr int longPressMs = 500;
constexpr int moveAnimationMs = 300;
constexpr int doubleClickAnimationMs = 200;
constexpr double wheelZoomPerNotch = 0.5;
constexpr double flingMinSpeed = 100.0; // px/s at release
// The glide starts at most this fast (it then covers at most flingMaxSpeed / flingDecay px). Pointer samples a
// millisecond or two apart (a quick flick, events delivered in a burst) would otherwise give speeds of hundreds of
// thousands of px/s and throw the view far off the area the user was looking at.
constexpr double flingMaxSpeed = 8000.0;
// An exponential decay never reaches zero, so the glide is ended below this speed. It must stay
// under flingMinSpeed, or a glide could end on its first frame.
constexpr double flingStopSpeed = 20.0;
constexpr double flingDecay = 4.0; // 1/s
constexpr int settleMs = 120; // no zoom or rotation change for this long: layers are kept as images again

// Fast at first, slow at the end: t = 0.5 already gives 1 - 0.5^3 = 0.875 of the way. Expects t
// within 0 to 1.
double easeOutCubic(double t)
{
    return 1.0 - std::pow(1.0 - t, 3.0);
}

// With y pointing down, positive degrees turn clockwise on screen, as QPainter::rotate() does: (1,
// 0) by 90 becomes (0, 1).
QPointF rotatedBy(QPointF v, double degrees)
{
    const double r = degrees * 3.14159265358979323846 / 180.0;
    return { v.x() * std::cos(r) - v.y() * std::sin(r), v.x() * std::sin(r) + v.y() * std::cos(r) };
}

// The signed turn between two angles, within -180 to 180. From 350 to 10, fmod gives -340 and
// adding 360 gives 20, so the map turns 20 degrees forward instead of 340 back.
double shortestAngle(double from, double to)
{
    double d = std::fmod(to - from, 360.0);
    if (d > 180.0)
        d -= 360.0;
    if (d < -180.0)
        d += 360.0;
    return d;
}
} // namespace

MapView::MapView(const MapOptions &options, QWidget *parent)
    : QWidget(parent),
      m_options(options),
      m_camera(MapCamera(options.initialCenter, options.initialZoom)
                   .withZoomLimits(options.minZoom, options.maxZoom)
                   .withRotation(options.initialRotation)),
      m_ticker(new FrameTicker(this))
{
    // Qt then does not clear the widget before paintEvent(), which lays a full frame over the
    // region itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setFocusPolicy(Qt::WheelFocus);
    grabGesture(Qt::PinchGesture);
    m_longPressTimer.setSingleShot(true);
    m_longPressTimer.setInterval(longPressMs);
    connect(&m_longPressTimer, &QTimer::timeout, this, &MapView::onLongPressTimeout);
    m_settleTimer.setSingleShot(true);
    m_settleTimer.setInterval(settleMs);
    // Repaints once the zoom or rotation has rested, since no other event may come that would let
    // the layers be kept as images again.
    connect(&m_settleTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    m_pointerClock.start();
    // Created last because attaching may apply commands to the view, which needs the camera and
    // the ticker in place. It serves whenever no outside controller is set.
    m_ownController = new MapController(this);
    m_ownController->attach(this);
    m_controller = m_ownController;
}

MapView::~MapView()
{
    // Layers parented elsewhere must not keep a dangling view.
    for (MapLayer *layer : std::as_const(m_layers)) {
        // Child layers are destroyed later by the QWidget base; without this their destroyed
        // signal would still be connected to a view whose own members are gone.
        disconnect(layer, nullptr, this, nullptr);
        layer->attachTo(nullptr);
    }
}

void MapView::setInteractions(MapInteractions interactions)
{
    m_options.interactions = interactions;
    if (!interactions.testFlag(MapInteraction::Drag) && m_dragging)
        m_dragging = false;
}

void MapView::setBackgroundColor(const QColor &color)
{
    m_options.backgroundColor = color;
    update();
}

void MapView::setZoomLimits(double minZoom, double maxZoom)
{
    m_options.minZoom = minZoom;
    m_options.maxZoom = maxZoom;
    // Applies the new limits to the current zoom at once. When that changes nothing in the camera,
    // setCamera() emits nothing.
    setCamera(m_camera.withZoomLimits(minZoom, maxZoom), MapEventSource::Controller);
}

void MapView::addLayer(MapLayer *layer)
{
    insertLayer(m_layers.size(), layer);
}

// A null layer or one already in the view is ignored, so a layer is never listed twice. An index
// out of range is moved to the nearest end.
void MapView::insertLayer(qsizetype index, MapLayer *layer)
{
    if (!layer || m_layers.contains(layer))
        return;
    m_layers.insert(std::clamp<qsizetype>(index, 0, m_layers.size()), layer);
    attachLayer(layer);
    update();
}

// The caller must have put the layer into m_layers already. The layer learns its view first, then
// whether it is active, then the camera, so its cameraChanged() can already use view().
void MapView::attachLayer(MapLayer *layer)
{
    // Only a layer without a parent is adopted. removeLayer() relies on this: it deletes layers
    // parented to the view and leaves the others to their owners.
    if (!layer->parent())
        layer->setParent(this);
    connect(layer, &MapLayer::repaintRequested, this, qOverload<>(&QWidget::update), Qt::UniqueConnection);
    // By the time destroyed is emitted the MapLayer part no longer exists, so the pointer may
    // serve only as a key for removal and must not be dereferenced.
    connect(layer, &QObject::destroyed, this, [this](QObject *o) { forgetLayer(static_cast<MapLayer *>(o)); });
    layer->attachTo(this);
    layer->setActive(m_active);
    layer->cameraChanged(m_camera);
}

void MapView::forgetLayer(MapLayer *layer)
{
    m_layers.removeAll(layer);
    m_imageCaches.remove(layer);
}

void MapView::removeLayer(MapLayer *layer)
{
    m_imageCaches.remove(layer);
    if (!m_layers.removeAll(layer))
        return;
    // Also drops the destroyed connection, so the later deletion of the layer does not call
    // forgetLayer().
    disconnect(layer, nullptr, this, nullptr);
    layer->attachTo(nullptr);
    if (layer->parent() == this)
        layer->deleteLater();
    update();
}

void MapView::setLayers(const QList<MapLayer *> &layers)
{
    // Walks a copy, because removeLayer() changes m_layers during the loop.
    for (MapLayer *old : QList<MapLayer *>(m_layers)) {
        if (!layers.contains(old))
            removeLayer(old);
    }
    QList<MapLayer *> ordered;
    for (MapLayer *layer : layers) {
        if (!layer || ordered.contains(layer))
            continue;
        ordered.append(layer);
        // Layers that stay are not attached again and keep their image caches; only their place in
        // the order changes. Nulls and repeats are skipped, so the first occurrence decides the
        // position.
        if (!m_layers.contains(layer)) {
            m_layers.append(layer);
            attachLayer(layer);
        }
    }
    m_layers = ordered;
    update();
}

void MapView::setCamera(const MapCamera &camera, MapEventSource source)
{
    // The size is taken from the current camera, not from the argument. An animation target
    // computed before a resize therefore cannot bring the old size back.
    const MapCamera next
        = camera.withSize(m_camera.nonRotatedSize()).withZoomLimits(m_options.minZoom, m_options.maxZoom);
    // Stops repeated commands from causing repaints and events, for instance zooming further at
    // the zoom limit.
    if (next == m_camera)
        return;
    const MapCamera old = m_camera;
    m_camera = next;
    for (MapLayer *layer : std::as_const(m_layers))
        layer->cameraChanged(m_camera);
    update();
    emit mapEvent(MapEvent { source, m_camera, old });
}

// Keeps the current rotation. Before the view is ready, or while it is paused, an animated request
// becomes a jump, so the command still takes effect.
void MapView::moveTo(LatLng center, double zoom, bool animated, MapEventSource source)
{
    const MapCamera target = m_camera.withCenter(center).withZoom(zoom);
    if (animated && m_active && m_ready) {
        animateTo(target, moveAnimationMs, source);
    } else {
        stopAnimations();
        setCamera(target, source);
    }
}

void MapView::rotateTo(double degrees, MapEventSource source)
{
    setCamera(m_camera.withRotation(degrees), source);
}

void MapView::fitCamera(const CameraFit &fit, bool animated)
{
    // Only the centre and zoom of the fitted camera are used. The limits are set before fitting so
    // that the fit is computed within them.
    const MapCamera target = m_camera.withZoomLimits(m_options.minZoom, m_options.maxZoom).fitted(fit);
    moveTo(target.center(), target.zoom(), animated, MapEventSource::Controller);
}

void MapView::stopAnimations()
{
    if (m_cameraAnimation)
        m_ticker->stop(m_cameraAnimation);
    m_cameraAnimation = 0;
    // Must be cleared together with the id: wheelEvent() would otherwise only update the target of
    // an animation that no longer runs, and the wheel would seem dead.
    m_wheelAnimating = false;
}

bool MapView::isAnimating() const
{
    return m_cameraAnimation && m_ticker->isRunning(m_cameraAnimation);
}

// Falls back to the view's own controller when an outside one has been destroyed, so callers
// always get a controller.
MapController *MapView::controller() const
{
    return m_controller ? m_controller.data() : m_ownController;
}

void MapView::setController(MapController *controller)
{
    if (controller == m_controller)
        return;
    // Only an outside controller is detached. The view's own one stays attached for the whole life
    // of the view, ready to take over again.
    if (m_controller && m_controller != m_ownController)
        m_controller->attach(nullptr);
    m_controller = controller ? controller : m_ownController;
    m_controller->attach(this);
}

void MapView::setDrawingSurface(bool enabled)
{
    m_drawingSurface = enabled;
    // Drops a press begun in the other mode, so its release is not reported as a tap or a surface
    // event in the new one.
    m_pressed = m_dragging = false;
    m_longPressTimer.stop();
    // Without tracking, Qt sends move events only while a button is held, and surfaceHovered would
    // not be emitted.
    setMouseTracking(enabled);
    if (enabled) {
        stopAnimations();
        setCursor(Qt::CrossCursor);
    } else {
        unsetCursor();
    }
}

void MapView::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    if (!active) {
        stopAnimations();
        m_longPressTimer.stop();
    }
    m_ticker->setActive(active);
    for (MapLayer *layer : std::as_const(m_layers))
        layer->setActive(active);
    if (active)
        update();
}

// Rotation is applied around the view centre by moving the origin there, turning and moving back.
// save() and restore() keep this, and whatever the layer sets on the painter, from reaching the
// next layer.
void MapView::paintLayer(QPainter &painter, MapLayer *layer, const MapCamera &camera) const
{
    painter.save();
    if (layer->rotatesPainter() && camera.rotation() != 0.0) {
        const QPointF c(camera.nonRotatedSize().width() / 2, camera.nonRotatedSize().height() / 2);
        painter.translate(c);
        painter.rotate(camera.rotation());
        painter.translate(-c);
    }
    layer->paint(painter, camera);
    painter.restore();
}

void MapView::render(QPainter &painter, const MapCamera &camera) const
{
    renderLayers(painter, camera, true);
}

void MapView::renderLayers(QPainter &painter, const MapCamera &camera, bool useCaches) const
{
    // What lies under the topmost layer that covers the whole view is not drawn.
    qsizetype first = m_layers.size() - 1;
    // Searches from the top. With four layers of which index 2 covers the view, first becomes 2
    // and only layers 2 and 3 are drawn. With none covering, or no layers at all, it ends at -1
    // and the background is filled.
    while (first >= 0 && !(m_layers[first]->isVisible() && m_layers[first]->coversView(camera)))
        --first;
    if (first < 0) {
        painter.fillRect(QRectF(QPointF(0, 0), camera.nonRotatedSize()), m_options.backgroundColor);
        first = 0;
    }
    for (MapLayer *layer : m_layers.mid(first)) {
        if (!layer->isVisible())
            continue;
        if (!useCaches || !layer->cachesImage(camera)) {
            paintLayer(painter, layer, camera);
            continue;
        }
        // The content version tells the cache when its image is out of date. For a layer whose
        // painter is rotated no bounds are passed on, because its box describes the unrotated
        // drawing.
        const bool unsettled = m_imageCaches[layer].paint(
            painter, camera, layer->contentVersion(),
            [this, layer](QPainter &p, const MapCamera &c) { paintLayer(p, layer, c); },
            [layer](const MapCamera &c) { return layer->rotatesPainter() ? std::nullopt : layer->paintedBounds(c); });
        // Each unsettled frame restarts the timer, so the extra repaint comes only after settleMs
        // without another such frame.
        if (unsettled)
            m_settleTimer.start();
    }
}

const LayerImageCache *MapView::imageCache(MapLayer *layer) const
{
    const auto it = m_imageCaches.constFind(layer);
    return it == m_imageCaches.constEnd() ? nullptr : &*it;
}

// Draws one layer, whether visible or not, on a transparent image, or the whole map when layer is
// null. The size is in logical pixels: 200 x 100 at ratio 2 gives a 400 x 200 image. An empty size
// or a ratio of zero or less gives a null image.
QImage MapView::snapshot(MapLayer *layer, QSize size, qreal pixelRatio) const
{
    if (size.isEmpty() || pixelRatio <= 0)
        return {};
    QImage image(size * pixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Qt::transparent);
    const MapCamera camera = m_camera.withSize(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (layer)
        paintLayer(painter, layer, camera);
    else
        renderLayers(painter, camera, false);
    return image;
}

bool MapView::event(QEvent *event)
{
    if (event->type() == QEvent::NativeGesture) {
        nativeGesture(static_cast<QNativeGestureEvent *>(event));
        return true;
    }
    if (event->type() == QEvent::Gesture) {
        gesture(static_cast<QGestureEvent *>(event));
        return true;
    }
    return QWidget::event(event);
}

void MapView::paintEvent(QPaintEvent *event)
{
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = size() * ratio;
    if (pixels.isEmpty())
        return;
    // The layers draw into an image rather than onto the widget: on an image the label sprites and the lines are
    // blended straight into its pixels, where a painter on the widget sends every sprite through a separate image
    // draw. The image is laid onto the widget in one copy, within the region to repaint. Its pixels lie on huge pages
    // where the system offers them: the many small sprites then touch a few pages rather than one page per row.
    if (m_frame.size() != pixels || m_frame.format() != QImage::Format_ARGB32_Premultiplied || !m_frame.isDetached()) {
        // A frame still shared with a copy handed out is replaced too: painting into it would
        // first copy all its pixels. The new image holds nothing usable yet, hence the cleared
        // flag.
        m_frame = hugePageImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_frameComplete = false;
    }
    m_frame.setDevicePixelRatio(ratio);
    // Only a repaint of part of the view is clipped: the label sprites' direct blending needs a painter without a
    // clip, and the view repaints whole in nearly every frame.
    const QRegion region = event->region();
    // An incomplete frame is drawn whole even when only a part was asked for, since later partial
    // repaints rely on the rest of it being valid.
    const bool whole = !m_frameComplete || (QRegion(rect()) - region).isEmpty();
    const bool opaque = m_options.backgroundColor.alpha() == 255;
    {
        QPainter framePainter(&m_frame);
        if (!whole)
            framePainter.setClipRegion(region);
        if (!opaque) {
            // Source mode overwrites the old pixels with transparency; blending a transparent
            // colour over them would leave the previous frame visible. A clip set above limits the
            // clearing to the region.
            framePainter.setCompositionMode(QPainter::CompositionMode_Source);
            framePainter.fillRect(rect(), Qt::transparent);
            framePainter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }
        framePainter.setRenderHint(QPainter::Antialiasing);
        render(framePainter, m_camera);
    }
    m_frameComplete = true;
    // Records whether this frame was painted while someone asked for frames to be kept;
    // lastFrame() returns nothing until such a paint has happened.
    m_frameKept = m_keepLastFrame > 0;
    QPainter painter(this);
    // Over an opaque background every pixel of the frame is opaque: it is copied rather than blended.
    if (opaque)
        painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPointF(0, 0), m_frame);
}

void MapView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A hidden view gives its frame memory back unless a caller still wants the last frame.
    if (m_keepLastFrame == 0) {
        m_frame = QImage();
        m_frameComplete = false;
    }
}

void MapView::setKeepLastFrame(bool keep)
{
    // Requests are counted: two calls with true need two with false before the frame is released.
    // A surplus false leaves the count at 0.
    m_keepLastFrame = std::max(0, m_keepLastFrame + (keep ? 1 : -1));
    if (m_keepLastFrame == 0)
        m_frameKept = false;
}

QImage MapView::lastFrame(qreal pixelRatio) const
{
    if (!m_frameKept || m_frame.isNull() || pixelRatio <= 0)
        return {};
    // Goes from device to logical pixels and then to the requested ratio: a 1000 x 500 frame at
    // ratio 2 is 500 x 250 logical, so pixelRatio 1 gives 500 x 250.
    const QSize target = (QSizeF(m_frame.size()) / m_frame.devicePixelRatio() * pixelRatio).toSize();
    if (target.isEmpty())
        return {};
    return m_frame.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void MapView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const MapCamera old = m_camera;
    // Set directly because setCamera() would put the old size back.
    m_camera = m_camera.withSize(size());
    for (MapLayer *layer : std::as_const(m_layers))
        layer->cameraChanged(m_camera);
    emit mapEvent(MapEvent { MapEventSource::SizeChanged, m_camera, old });
    // ready is emitted once, at the first non-empty size and after the layers and listeners have
    // received that size.
    if (!m_ready && !size().isEmpty()) {
        m_ready = true;
        emit ready();
    }
}

void MapView::mousePressEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    if (m_drawingSurface) {
        if (event->button() != Qt::LeftButton)
            return;
        m_pressed = true;
        m_dragging = false;
        m_pressPos = m_lastPos = pos;
        emit surfacePressed(pos);
        return;
    }
    if (event->button() == Qt::RightButton) {
        // The desktop form of a long press.
        emit longPressed(m_camera.screenToLatLng(pos), pos);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // A press catches the map: a running glide or zoom stops under the pointer.
    stopAnimations();
    m_pressed = true;
    m_dragging = false;
    m_longPressFired = false;
    m_pressPos = m_lastPos = pos;
    // Starts a new sample list, so the release speed is measured from this press only.
    m_samples = { { m_pointerClock.elapsed(), pos } };
    m_longPressTimer.start();
}

void MapView::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    if (!m_pressed) {
        if (m_drawingSurface && event->buttons() == Qt::NoButton)
            emit surfaceHovered(pos);
        return;
    }
    // Small jitter stays a tap. manhattanLength() adds both axes, so a move of (6, 4) counts as
    // 10.
    if (!m_dragging && (pos - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        m_dragging = true;
        m_longPressTimer.stop();
        if (m_drawingSurface)
            emit surfaceDragStarted(m_pressPos);
    }
    if (!m_dragging)
        return;
    if (m_drawingSurface) {
        emit surfaceDragged(pos);
        return;
    }
    // On the move that starts the drag, m_lastPos is still the press point, so the distance
    // covered before the threshold is panned too and the map does not lag behind the pointer.
    if (m_options.interactions.testFlag(MapInteraction::Drag))
        panBy(pos - m_lastPos, MapEventSource::Move);
    m_lastPos = pos;
    m_samples.append({ m_pointerClock.elapsed(), pos });
    // Keeps about the last 100 ms, so that the speed at release reflects the end of the drag and
    // not its average. Two samples stay in any case, as a speed needs both.
    while (m_samples.size() > 2 && m_samples.last().t - m_samples.first().t > 100)
        m_samples.removeFirst();
}

void MapView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    const QPointF pos = event->position();
    m_pressed = false;
    m_longPressTimer.stop();
    const bool wasDrag = m_dragging;
    m_dragging = false;
    if (m_drawingSurface) {
        if (wasDrag)
            emit surfaceDragEnded(pos);
        else
            emit surfaceTapped(pos);
        return;
    }
    // This release belongs to a double-click. The first click has already reported its tap, so a
    // second tap is held back, as is a glide.
    if (m_suppressTap) {
        m_suppressTap = false;
        return;
    }
    if (m_longPressFired)
        return;
    if (!wasDrag) {
        // Layers are asked from top to bottom, the reverse of the paint order, so the one seen on
        // top gets the tap first.
        for (auto it = m_layers.crbegin(); it != m_layers.crend(); ++it) {
            if ((*it)->isVisible() && (*it)->handleTap(pos, m_camera))
                return;
        }
        emit tapped(m_camera.screenToLatLng(pos), pos);
        return;
    }
    if (m_options.interactions.testFlag(MapInteraction::Drag)
        && m_options.interactions.testFlag(MapInteraction::Fling)) {
        // The release itself is a sample, so a pause before letting go lowers the speed: 50 px
        // followed by a rest, 1 s in all, is 50 px/s and starts no glide.
        m_samples.append({ m_pointerClock.elapsed(), pos });
        const QPointF v = flingVelocity();
        if (std::hypot(v.x(), v.y()) >= flingMinSpeed)
            startFling(v);
    }
}

void MapView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (m_drawingSurface) {
        // Qt delivers the second press of a quick pair as a double-click: treat it as a press.
        mousePressEvent(event);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // Set before the interaction check: even with double-click zoom switched off, the second click
    // reports no tap.
    m_suppressTap = true;
    m_pressed = true;
    m_dragging = false;
    m_pressPos = m_lastPos = event->position();
    if (!m_options.interactions.testFlag(MapInteraction::DoubleClickZoom))
        return;
    stopAnimations();
    const MapCamera start = m_camera.withZoomLimits(m_options.minZoom, m_options.maxZoom);
    // One level in, up to the limit: 21.6 with a maximum of 22 goes to 22.
    const double targetZoom = std::min(start.zoom() + 1.0, m_options.maxZoom);
    const QPointF anchor = event->position();
    if (!m_active || !m_ready) {
        setCamera(start.zoomedAround(targetZoom, anchor), MapEventSource::DoubleClick);
        return;
    }
    // Every frame zooms around the clicked point, so the point stays under the pointer throughout.
    const qint64 t0 = m_ticker->now();
    m_cameraAnimation = m_ticker->start(this, [=, this](qint64 now) {
        const double f = std::clamp(double(now - t0) / doubleClickAnimationMs, 0.0, 1.0);
        const double zoom = start.zoom() + (targetZoom - start.zoom()) * easeOutCubic(f);
        // Computed from the start camera each time, so rounding errors do not add up over the
        // frames.
        setCamera(start.zoomedAround(zoom, anchor), MapEventSource::DoubleClick);
        if (f >= 1.0)
            m_cameraAnimation = 0;
        return f < 1.0;
    });
}

void MapView::wheelEvent(QWheelEvent *event)
{
    // Accepted even when zooming is off, so that a scroll area around the map does not scroll
    // instead.
    event->accept();
    if (m_drawingSurface || !m_options.interactions.testFlag(MapInteraction::ScrollWheelZoom))
        return;
    // A usual wheel notch is 120 units. The pixel distance is used only when the angle gives
    // nothing vertical.
    double notches = event->angleDelta().y() / 120.0;
    if (notches == 0.0 && !event->pixelDelta().isNull())
        notches = event->pixelDelta().y() / 120.0;
    if (notches == 0.0)
        return;
    const QPointF anchor = event->position();
    // Quick notches add up on the target rather than on the zoom reached so far: from 10, two
    // notches aim at 11 even if the view has only got to 10.2.
    const double base = m_wheelAnimating ? m_wheelTargetZoom : m_camera.zoom();
    const double target = std::clamp(base + notches * wheelZoomPerNotch, m_options.minZoom, m_options.maxZoom);
    if (!m_active || !m_ready) {
        zoomAround(target, anchor, MapEventSource::ScrollWheel);
        return;
    }
    // Any other animation must end first, as both would set the camera. stopAnimations() clears
    // m_wheelAnimating, so it has to come before the flag is set below.
    if (m_cameraAnimation && !m_wheelAnimating)
        stopAnimations();
    m_wheelTargetZoom = target;
    if (m_wheelAnimating) {
        // The running animation reads the new target and anchor on its next frame.
        m_lastPos = anchor;
        return;
    }
    m_wheelAnimating = true;
    m_lastPos = anchor;
    qint64 last = m_ticker->now();
    m_cameraAnimation = m_ticker->start(this, [this, last](qint64 now) mutable {
        const double dt = std::max<qint64>(1, now - last);
        last = now;
        const double remaining = m_wheelTargetZoom - m_camera.zoom();
        // Covers a share of the remaining distance that depends on the elapsed time, so the pace
        // does not depend on the frame rate: 16 ms covers about 27 percent. The last 0.005 is
        // taken in one step, which ends the approach.
        const double step = std::abs(remaining) < 0.005 ? remaining : remaining * (1.0 - std::exp(-dt / 50.0));
        zoomAround(m_camera.zoom() + step, m_lastPos, MapEventSource::ScrollWheel);
        if (std::abs(m_wheelTargetZoom - m_camera.zoom()) < 1e-9) {
            m_wheelAnimating = false;
            m_cameraAnimation = 0;
            return false;
        }
        return true;
    });
}

void MapView::panBy(QPointF screenDelta, MapEventSource source)
{
    // The screen movement is turned back into world axes and subtracted, since dragging the map
    // right moves the centre left. At rotation 90, a drag of (10, 0) becomes (0, -10), and the
    // centre moves by +10 in y.
    const QPointF world = m_camera.centerWorld() - rotatedBy(screenDelta, -m_camera.rotation());
    setCamera(m_camera.withCenter(MapCamera::unproject(world, m_camera.zoom())), source);
}

void MapView::zoomAround(double zoom, QPointF anchor, MapEventSource source)
{
    setCamera(m_camera.withZoomLimits(m_options.minZoom, m_options.maxZoom).zoomedAround(zoom, anchor), source);
}

void MapView::rotateAround(double degrees, QPointF anchor, MapEventSource source)
{
    const QPointF anchorWorld = m_camera.screenToWorld(anchor);
    const MapCamera rotated = m_camera.withRotation(m_camera.rotation() + degrees);
    const QPointF half(m_camera.nonRotatedSize().width() / 2, m_camera.nonRotatedSize().height() / 2);
    // Solves for the centre that leaves the anchor's world point at the same screen position under
    // the new rotation. An anchor in the middle of the view has offset zero, so the centre stays.
    const QPointF centerWorld = anchorWorld - rotatedBy(anchor - half, -rotated.rotation());
    setCamera(rotated.withCenter(MapCamera::unproject(centerWorld, m_camera.zoom())), source);
}

void MapView::animateTo(const MapCamera &target, int durationMs, MapEventSource source)
{
    stopAnimations();
    if (!m_active || !m_ready) {
        setCamera(target, source);
        return;
    }
    const MapCamera start = m_camera;
    // Interpolate the centre in normalised Mercator coordinates along the shorter way round the world.
    const QPointF from = MapCamera::project(start.center(), 0.0) / MapCamera::tileSize;
    QPointF to = MapCamera::project(target.center(), 0.0) / MapCamera::tileSize;
    // The world is 1 wide here. From x = 0.95 to 0.05 the target becomes 1.05, so the view moves
    // 0.1 across the date line instead of 0.9 back.
    if (to.x() - from.x() > 0.5)
        to.rx() -= 1.0;
    else if (from.x() - to.x() > 0.5)
        to.rx() += 1.0;
    const double rotationDelta = shortestAngle(start.rotation(), target.rotation());
    const qint64 t0 = m_ticker->now();
    m_cameraAnimation = m_ticker->start(this, [=, this](qint64 now) {
        const double f = std::clamp(double(now - t0) / durationMs, 0.0, 1.0);
        if (f >= 1.0) {
            // Cleared before setCamera(), because a mapEvent listener may start another animation
            // there, whose id must not be overwritten. The final frame uses the target itself,
            // free of interpolation error.
            m_cameraAnimation = 0;
            setCamera(target, source);
            return false;
        }
        const double e = easeOutCubic(f);
        const QPointF p = from + (to - from) * e;
        const LatLng c = MapCamera::unproject(p * MapCamera::tileSize, 0.0);
        setCamera(start.withCenter(c)
                      .withZoom(start.zoom() + (target.zoom() - start.zoom()) * e)
                      .withRotation(start.rotation() + rotationDelta * e),
            source);
        return true;
    });
}

QPointF MapView::flingVelocity() const
{
    if (m_samples.size() < 2)
        return {};
    const Sample &a = m_samples.first();
    const Sample &b = m_samples.last();
    const double dt = (b.t - a.t) / 1000.0;
    // Samples within the same millisecond give no usable speed, and the division would fail; the
    // result is then no glide.
    if (dt <= 0.0)
        return {};
    const QPointF v = (b.pos - a.pos) / dt;
    const double speed = std::hypot(v.x(), v.y());
    // Shortens the vector but keeps its direction: 40 px in 2 ms would be 20000 px/s and is
    // reduced to 8000.
    return speed > flingMaxSpeed ? v * (flingMaxSpeed / speed) : v;
}

void MapView::startFling(QPointF velocity)
{
    stopAnimations();
    if (!m_active)
        return;
    qint64 last = m_ticker->now();
    m_cameraAnimation = m_ticker->start(this, [this, velocity, last](qint64 now) mutable {
        const double dt = std::max<qint64>(1, now - last) / 1000.0;
        last = now;
        // The exact distance of the decaying glide over dt, so that a late frame (a busy start, a slow machine)
        // does not carry the view further than the whole glide would: at most |velocity| / flingDecay in all.
        const double decay = std::exp(-flingDecay * dt);
        // At 800 px/s a 16 ms frame has a decay of about 0.938 and pans about 12.4 px; the whole
        // glide approaches 800 / 4 = 200 px.
        panBy(velocity * ((1.0 - decay) / flingDecay), MapEventSource::Fling);
        velocity *= decay;
        if (std::hypot(velocity.x(), velocity.y()) < flingStopSpeed) {
            m_cameraAnimation = 0;
            return false;
        }
        return true;
    });
}

void MapView::onLongPressTimeout()
{
    if (!m_pressed || m_dragging || m_drawingSurface)
        return;
    // Makes the release report no tap. The button is still down, so a drag can follow and pan, but
    // it ends without a glide.
    m_longPressFired = true;
    emit longPressed(m_camera.screenToLatLng(m_pressPos), m_pressPos);
}

void MapView::nativeGesture(QNativeGestureEvent *event)
{
    if (m_drawingSurface)
        return;
    const QPointF pos = event->position();
    switch (event->gestureType()) {
    case Qt::ZoomNativeGesture:
        if (m_options.interactions.testFlag(MapInteraction::PinchZoom)) {
            stopAnimations();
            // The event carries a change of scale, and each doubling is one zoom level: a value of
            // 0.25 adds log2(1.25), about 0.32.
            zoomAround(m_camera.zoom() + std::log2(1.0 + event->value()), pos, MapEventSource::Pinch);
        }
        break;
    case Qt::RotateNativeGesture:
        if (m_options.interactions.testFlag(MapInteraction::Rotate)) {
            stopAnimations();
            rotateAround(event->value(), pos, MapEventSource::Rotate);
        }
        break;
    default:
        break;
    }
}

void MapView::gesture(QGestureEvent *event)
{
    auto *pinch = static_cast<QPinchGesture *>(event->gesture(Qt::PinchGesture));
    if (!pinch || m_drawingSurface)
        return;
    event->accept(pinch);
    if (pinch->state() == Qt::GestureStarted) {
        stopAnimations();
        m_longPressTimer.stop();
        // Mouse events that come with the same touch are then ignored, so a pinch does not also
        // drag or tap.
        m_pressed = false;
        m_pinchScale = 1.0;
        m_pinchRotation = 0.0;
    }
    const QPointF center = mapFromGlobal(pinch->centerPoint());
    const QPointF lastCenter = mapFromGlobal(pinch->lastCenterPoint());
    // Panning comes first: it brings the map to the new centre of the fingers, and the zoom and
    // rotation below then hold that point in place.
    if (m_options.interactions.testFlag(MapInteraction::Drag) && pinch->state() != Qt::GestureStarted)
        panBy(center - lastCenter, MapEventSource::Pinch);
    if (m_options.interactions.testFlag(MapInteraction::PinchZoom) && pinch->totalScaleFactor() > 0) {
        // Qt reports the scale since the gesture began, so the previous total is divided out.
        // Totals of 2 and then 3 add log2(2) = 1 and log2(1.5) = 0.58, together log2(3).
        const double factor = pinch->totalScaleFactor() / m_pinchScale;
        m_pinchScale = pinch->totalScaleFactor();
        zoomAround(m_camera.zoom() + std::log2(factor), center, MapEventSource::Pinch);
    }
    if (m_options.interactions.testFlag(MapInteraction::Rotate)) {
        // The angle is a running total as well; only the difference from the last event is
        // applied.
        const double delta = pinch->totalRotationAngle() - m_pinchRotation;
        m_pinchRotation = pinch->totalRotationAngle();
        if (delta != 0.0)
            rotateAround(delta, center, MapEventSource::Rotate);
    }
}

} // namespace quorvane
