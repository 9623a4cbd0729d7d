/*
 * Paints dots whose size on screen doesn't change with the zoom, skipping those that cannot touch
 * the view.
 */
#include "platform/map_view/circle_layer.h"

#include "platform/map_view/map_camera.h"

#include <QPainter>

namespace quorvane {

CircleLayer::CircleLayer(QObject *parent) : MapLayer(parent) { }

void CircleLayer::setCircles(const QList<MapCircle> &circles)
{
    m_circles = circles;
    requestRepaint();
}

void CircleLayer::paint(QPainter &painter, const MapCamera &camera)
{
    const QRectF view(QPointF(0, 0), camera.nonRotatedSize());
    for (const MapCircle &circle : std::as_const(m_circles)) {
        const QPointF c = camera.latLngToScreen(circle.center);
        // The outline is centred on the circle's edge, so half of it lies outside: radius 5 with
        // border 2 reaches 6 pixels from the centre.
        const double r = circle.radius + circle.borderWidth / 2;
        if (!view.adjusted(-r, -r, r, r).contains(c))
            continue;
        // A QPen of width 0 would still draw a one-pixel line, hence NoPen.
        const bool border = circle.borderWidth > 0 && circle.borderColor.alpha() > 0;
        painter.setPen(border ? QPen(circle.borderColor, circle.borderWidth) : QPen(Qt::NoPen));
        painter.setBrush(circle.fillColor.alpha() > 0 ? QBrush(circle.fillColor) : QBrush(Qt::NoBrush));
        painter.drawEllipse(c, circle.radius, circle.radius);
    }
}

} // namespace quorvane
