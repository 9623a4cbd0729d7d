#pragma once

#include "platform/map_view/geo_path.h"
#include "platform/map_view/map_layer.h"
#include "platform/map_view/polyline_rasterizer.h"

#include <QColor>
#include <QList>
#include <QPolygonF>

#include <vector>

namespace quorvane {

struct MapPolyline
{
    QList<LatLng> points;
    double strokeWidth = 3.0;
    QColor color = QColor(0x19, 0x76, 0xD2);
    double borderWidth = 0.0; // on each side of the line
    QColor borderColor = Qt::white;
};

// Lines over the map, drawn in list order, each with an optional border. Each line is simplified for the zoom level
// before drawing: points that lie within the simplification tolerance of the simplified line are dropped.
class PolylineLayer : public MapLayer
{
    Q_OBJECT
public:
    explicit PolylineLayer(QObject *parent = nullptr);

    void setPolylines(const QList<MapPolyline> &polylines);
    const QList<MapPolyline> &polylines() const { return m_lines; }
    void setSimplificationTolerance(double pixels);

    void paint(QPainter &painter, const MapCamera &camera) override;
    bool cachesImage(const MapCamera &) const override { return true; }
    std::optional<QRectF> paintedBounds(const MapCamera &camera) const override;

private:
    // The simplified lines for the zoom level of `zoom` (each kept until the zoom level or its points change).
    const QList<QList<QPointF>> &simplifiedFor(double zoom);
    void paintWithPainter(QPainter &painter, const MapCamera &camera, const QList<QList<QPointF>> &lines);
    // Draws the lines given to m_rasterizer into the target and forgets them.
    void rasterize(QImage *target);

    QList<MapPolyline> m_lines;
    QList<GeoPath> m_paths;
    double m_tolerance = 0.5;
    int m_simplifiedLevel = -1;
    QList<QList<QPointF>> m_simplified;
    std::vector<bool> m_simplifiedValid; // per line: m_simplified holds it for m_simplifiedLevel
    static constexpr int maxThreads = 4;
    PolylineRasterizer m_rasterizer;
};

} // namespace quorvane
