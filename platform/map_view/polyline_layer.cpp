#include "platform/map_view/polyline_layer.h"

#include "platform/map_view/map_camera.h"

#include <QPainter>
#include <QTransform>

namespace quorvane {

PolylineLayer::PolylineLayer(QObject *parent) : MapLayer(parent) { }

void PolylineLayer::setPolylines(const QList<MapPolyline> &polylines)
{
    m_lines = polylines;
    m_paths.clear();
    m_paths.reserve(polylines.size());
    for (const MapPolyline &line : polylines)
        m_paths.append(GeoPath(line.points));
    requestRepaint();
}

void PolylineLayer::setSimplificationTolerance(double pixels)
{
    m_tolerance = std::max(0.0, pixels);
    requestRepaint();
}

void PolylineLayer::paint(QPainter &painter, const MapCamera &camera)
{
    const QTransform t = camera.normalizedToScreenTransform();
    const QRectF view(QPointF(0, 0), camera.nonRotatedSize());
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const MapPolyline &line = m_lines[i];
        const GeoPath &path = m_paths[i];
        if (path.normalized().size() < 2)
            continue;
        const double outer = line.strokeWidth + 2 * line.borderWidth;
        for (int copy : path.visibleCopies(t, view, outer)) {
            const QPolygonF screen = path.toScreen(t, copy, m_tolerance);
            if (line.borderWidth > 0 && line.borderColor.alpha() > 0) {
                painter.setPen(QPen(line.borderColor, outer, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                painter.drawPolyline(screen);
            }
            painter.setPen(QPen(line.color, line.strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPolyline(screen);
        }
    }
}

} // namespace quorvane
