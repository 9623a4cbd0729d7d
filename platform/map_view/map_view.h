#pragma once

#include "platform/map_view/layer_image_cache.h"
#include "platform/map_view/map_camera.h"
#include "platform/map_view/map_event.h"
#include "platform/map_view/map_options.h"

#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QGestureEvent;
class QNativeGestureEvent;

namespace quorvane {

class FrameTicker;
class MapController;
class MapLayer;

// The interactive slippy-map view: a camera over a stack of layers (background colour first, then the layers bottom
// to top), mouse, wheel, touchpad and touch gestures that move the camera, and an event stream of camera changes.
class MapView : public QWidget
{
    Q_OBJECT
public:
    explicit MapView(const MapOptions &options = {}, QWidget *parent = nullptr);
    ~MapView() override;

    const MapCamera &camera() const { return m_camera; }
    const MapOptions &options() const { return m_options; }

    MapInteractions interactions() const { return m_options.interactions; }
    void setInteractions(MapInteractions interactions);
    void setBackgroundColor(const QColor &color);
    void setZoomLimits(double minZoom, double maxZoom);

    // Layers, bottom to top. The view takes ownership of layers without a parent.
    void addLayer(MapLayer *layer);
    void insertLayer(qsizetype index, MapLayer *layer);
    void removeLayer(MapLayer *layer);
    void setLayers(const QList<MapLayer *> &layers);
    const QList<MapLayer *> &layers() const { return m_layers; }

    // Camera commands (the controller's commands end here).
    void setCamera(const MapCamera &camera, MapEventSource source = MapEventSource::Controller);
    void moveTo(LatLng center, double zoom, bool animated = false, MapEventSource source = MapEventSource::Controller);
    void rotateTo(double degrees, MapEventSource source = MapEventSource::Controller);
    void fitCamera(const CameraFit &fit, bool animated = false);
    void stopAnimations();
    bool isAnimating() const;

    // The controller of this view: the one given, else one the view made itself.
    MapController *controller() const;
    void setController(MapController *controller);

    // A drawing surface over the whole map: no map gestures, a cross-hair cursor, and the surface signals below.
    void setDrawingSurface(bool enabled);
    bool isDrawingSurface() const { return m_drawingSurface; }

    FrameTicker *ticker() const { return m_ticker; }
    // Paused views neither tick nor load tiles. The application wires this to its lifecycle and page stack.
    void setActive(bool active);
    bool isActive() const { return m_active; }
    // True once the view has been laid out with a non-empty size.
    bool isReady() const { return m_ready; }

    // Paints the background and every visible layer for a camera (used by paintEvent; also for offscreen use).
    // Layers that allow it are drawn through images kept from earlier calls (see LayerImageCache).
    void render(QPainter &painter, const MapCamera &camera) const;
    // The kept image of a layer, or null when the view keeps none for it.
    const LayerImageCache *imageCache(MapLayer *layer) const;
    // One layer (or, with no layer, the whole map) drawn at the current centre, zoom and rotation into an image of
    // `size` logical pixels at `pixelRatio`.
    QImage snapshot(MapLayer *layer, QSize size, qreal pixelRatio) const;
    // Keeps every frame painted on screen while kept by anyone (calls are counted), so that lastFrame()
    // reads what was shown without painting again.
    void setKeepLastFrame(bool keep);
    // The last frame painted on screen, scaled to `pixelRatio` times the view's logical size; null when none.
    QImage lastFrame(qreal pixelRatio) const;

signals:
    void mapEvent(const quorvane::MapEvent &event);
    void ready();
    void tapped(quorvane::LatLng point, QPointF screen);
    void longPressed(quorvane::LatLng point, QPointF screen);
    // Drawing surface (screen points in the view).
    void surfacePressed(QPointF screen);
    void surfaceTapped(QPointF screen);
    void surfaceDragStarted(QPointF screen);
    void surfaceDragged(QPointF screen);
    void surfaceDragEnded(QPointF screen);
    void surfaceHovered(QPointF screen);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void paintLayer(QPainter &painter, MapLayer *layer, const MapCamera &camera) const;
    void renderLayers(QPainter &painter, const MapCamera &camera, bool useCaches) const;
    void forgetLayer(MapLayer *layer);
    void attachLayer(MapLayer *layer);
    void animateTo(const MapCamera &target, int durationMs, MapEventSource source);
    void startFling(QPointF velocity);
    void panBy(QPointF screenDelta, MapEventSource source);
    void zoomAround(double zoom, QPointF anchor, MapEventSource source);
    void rotateAround(double degrees, QPointF anchor, MapEventSource source);
    void onLongPressTimeout();
    void nativeGesture(QNativeGestureEvent *event);
    void gesture(QGestureEvent *event);
    QPointF flingVelocity() const;

    MapOptions m_options;
    MapCamera m_camera;
    QList<MapLayer *> m_layers;
    // Images kept of layers that allow it, and the repaint that keeps them once a zoom or rotation settles.
    mutable QHash<const MapLayer *, LayerImageCache> m_imageCaches;
    mutable QTimer m_settleTimer;
    FrameTicker *m_ticker = nullptr;
    MapController *m_ownController = nullptr;
    QPointer<MapController> m_controller;
    bool m_active = true;
    bool m_ready = false;
    bool m_drawingSurface = false;
    int m_keepLastFrame = 0;
    // The view's pixels as last painted: the layers draw into this image, which is then laid onto the widget in one
    // copy. Kept from frame to frame (made again only when the view's size or pixel ratio changes), released while
    // the view is hidden and nobody keeps its last frame.
    QImage m_frame;
    bool m_frameComplete = false; // every pixel of m_frame was painted since it was made
    bool m_frameKept = false; // m_frame holds a frame painted while kept

    // Pointer state.
    bool m_pressed = false;
    bool m_dragging = false;
    bool m_longPressFired = false;
    bool m_suppressTap = false;
    QPointF m_pressPos;
    QPointF m_lastPos;
    QTimer m_longPressTimer;
    QElapsedTimer m_pointerClock;
    struct Sample
    {
        qint64 t;
        QPointF pos;
    };
    QList<Sample> m_samples;

    // Animations: one camera animation at a time (move, zoom, fling).
    int m_cameraAnimation = 0;
    double m_wheelTargetZoom = 0.0;
    bool m_wheelAnimating = false;
    qreal m_pinchScale = 1.0;
    qreal m_pinchRotation = 0.0;
};

} // namespace quorvane
