#pragma once

#include "platform/map_view/geo_path.h"
#include "platform/map_view/map_layer.h"

#include <QColor>
#include <QList>

namespace quorvane {

struct MapPolyline
{
    QList<LatLng> points;
    double strokeWidth = 3.0;
    QColor color = QColor(0x19, 0x76, 0xD2);
    double borderWidth = 0.0; // on each side of the line
    QColor borderColor = Qt::white;
};

// Lines over the map, drawn in list order, each with an optional border. Points closer together on screen than
// the simplification tolerance are dropped while drawing.
class PolylineLayer : public MapLayer
{
    Q_OBJECT
public:
    explicit PolylineLayer(QObject *parent = nullptr);

    void setPolylines(const QList<MapPolyline> &polylines);
    const QList<MapPolyline> &polylines() const { return m_lines; }
    void setSimplificationTolerance(double pixels);

    void paint(QPainter &painter, const MapCamera &camera) override;

private:
    QList<MapPolyline> m_lines;
    QList<GeoPath> m_paths;
    double m_tolerance = 0.5;
};

} // namespace quorvane
