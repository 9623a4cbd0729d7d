#pragma once

#include "platform/map_view/map_camera.h"
#include "platform/map_view/map_event.h"

#include <QObject>
#include <QPointer>

namespace quorvane {

class MapView;

// Moves the camera of one map view and relays its camera changes (the event stream). A page may create it before
// the view exists; commands given before a view is attached are applied when it is.
class MapController : public QObject
{
    Q_OBJECT
public:
    explicit MapController(QObject *parent = nullptr);
    ~MapController() override;

    // Called by MapView::setController; nullptr detaches.
    void attach(MapView *view);
    MapView *view() const { return m_view; }

    // The view's camera, or the camera that will be applied when a view attaches.
    MapCamera camera() const;
    void move(LatLng center, double zoom, bool animated = false);
    void rotate(double degrees);
    void fitCamera(const CameraFit &fit, bool animated = false);

signals:
    // The event stream: every camera change of the attached view with its source.
    void mapEventStream(const quorvane::MapEvent &event);

private:
    void fitWhenReady();

    QPointer<MapView> m_view;
    QMetaObject::Connection m_connection;
    std::optional<MapCamera> m_pending;
    std::optional<CameraFit> m_pendingFit;
};

} // namespace quorvane
