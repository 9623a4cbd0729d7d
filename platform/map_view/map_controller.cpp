/*
 * Forwards camera commands to an attached view, or keeps them until one is attached. Moves and
 * rotations collect in a pending camera, while a fit is held separately because it must also wait
 * for the view to be ready. Attaching replays the pending camera first and then the fit.
 */
#include "platform/map_view/map_controller.h"

#include "platform/map_view/map_view.h"

namespace quorvane {

MapController::MapController(QObject *parent) : QObject(parent) { }

MapController::~MapController()
{
    // Another controller may have taken over the view, and its link must stay.
    if (m_view && m_view->controller() == this)
        m_view->setController(nullptr);
}

void MapController::attach(MapView *view)
{
    if (view == m_view)
        return;
    QObject::disconnect(m_connection);
    m_view = view;
    if (!view)
        return;
    m_connection = connect(view, &MapView::mapEvent, this, &MapController::mapEventStream);
    // m_view is already set, so a nested attach() with the same view returns at once.
    if (view->controller() != this)
        view->setController(this);
    if (m_pending) {
        view->moveTo(m_pending->center(), m_pending->zoom());
        view->rotateTo(m_pending->rotation());
        m_pending.reset();
    }
    if (m_pendingFit)
        fitWhenReady();
}

void MapController::fitWhenReady()
{
    if (m_view->isReady()) {
        m_view->fitCamera(*m_pendingFit);
        m_pendingFit.reset();
        return;
    }
    // The fit is read when the signal arrives, so a newer one stored meanwhile is used.
    connect(
        m_view, &MapView::ready, this,
        [this] {
            if (m_view && m_pendingFit) {
                m_view->fitCamera(*m_pendingFit);
                m_pendingFit.reset();
            }
        },
        Qt::SingleShotConnection);
}

MapCamera MapController::camera() const
{
    if (m_view)
        return m_view->camera();
    return m_pending.value_or(MapCamera());
}

void MapController::move(LatLng center, double zoom, bool animated)
{
    if (m_view) {
        m_view->moveTo(center, zoom, animated);
        return;
    }
    // camera() returns the earlier pending state, so a rotation requested before this move is
    // kept.
    m_pending = camera().withCenter(center).withZoom(zoom);
}

void MapController::rotate(double degrees)
{
    if (m_view) {
        m_view->rotateTo(degrees);
        return;
    }
    m_pending = camera().withRotation(degrees);
}

void MapController::fitCamera(const CameraFit &fit, bool animated)
{
    if (m_view && m_view->isReady()) {
        m_view->fitCamera(fit, animated);
        return;
    }
    // A fit already waiting on a view has its ready connection, so replacing the stored value is
    // enough.
    const bool waiting = m_pendingFit.has_value();
    m_pendingFit = fit;
    if (m_view && !waiting)
        fitWhenReady();
}

} // namespace quorvane
