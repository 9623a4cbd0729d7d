/*
 * Fills and outlines polygons on the map. setPolygons turns each point list into a GeoPath once,
 * and paint maps those paths to the screen for the current camera, once for each visible copy of
 * the world.
 */
#include "platform/map_view/polygon_layer.h"

#include "platform/map_view/map_camera.h"

#include <QPainter>
#include <QTransform>

namespace quorvane {

PolygonLayer::PolygonLayer(QObject *parent) : MapLayer(parent) { }

void PolygonLayer::setPolygons(const QList<MapPolygon> &polygons)
{
    m_polygons = polygons;
    // Paths are rebuilt in list order, as paint looks up both lists with one index.
    m_paths.clear();
    m_paths.reserve(polygons.size());
    for (const MapPolygon &polygon : polygons)
        m_paths.append(GeoPath(polygon.points));
    requestRepaint();
}

void PolygonLayer::paint(QPainter &painter, const MapCamera &camera)
{
    const QTransform t = camera.normalizedToScreenTransform();
    const QRectF view(QPointF(0, 0), camera.nonRotatedSize());
    for (qsizetype i = 0; i < m_polygons.size(); ++i) {
        const MapPolygon &polygon = m_polygons[i];
        if (m_paths[i].normalized().size() < 2)
            continue;
        const bool border = polygon.borderWidth > 0 && polygon.borderColor.alpha() > 0;
        // Qt draws a pen of width 0 as a hairline, so a missing border needs Qt::NoPen.
        painter.setPen(border
                ? QPen(polygon.borderColor, polygon.borderWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin)
                : QPen(Qt::NoPen));
        painter.setBrush(polygon.fillColor.alpha() > 0 ? QBrush(polygon.fillColor) : QBrush(Qt::NoBrush));
        for (int copy : m_paths[i].visibleCopies(t, view, polygon.borderWidth)) {
            const QPolygonF screen = m_paths[i].toScreen(t, copy, 0.5);
            // Fewer than three points enclose no area; the outline alone is drawn, if there is
            // one.
            if (screen.size() >= 3)
                painter.drawPolygon(screen);
            else if (border)
                painter.drawPolyline(screen);
        }
    }
}

} // namespace quorvane
