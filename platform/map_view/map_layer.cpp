/*
 * Gives the layer hooks do-nothing defaults, so a subclass has to write only paint(), and turns a
 * real change of visibility into a repaint request.
 */
#include "platform/map_view/map_layer.h"

namespace quorvane {

MapLayer::MapLayer(QObject *parent) : QObject(parent) { }

MapLayer::~MapLayer() = default;

void MapLayer::cameraChanged(const MapCamera &) { }

bool MapLayer::handleTap(QPointF, const MapCamera &)
{
    return false;
}

void MapLayer::setActive(bool) { }

void MapLayer::attachTo(MapView *view)
{
    m_view = view;
}

void MapLayer::setVisible(bool visible)
{
    if (m_visible == visible)
        return;
    m_visible = visible;
    requestRepaint();
}

} // namespace quorvane
