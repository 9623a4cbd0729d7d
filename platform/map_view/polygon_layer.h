/*
 * Declares a map layer that keeps polygons together with paths prepared from their points.
 */
#pragma once

#include "platform/map_view/geo_path.h"
#include "platform/map_view/map_layer.h"

#include <QColor>
#include <QList>

namespace quorvane {

// With the default colours and width nothing is drawn: both a visible border colour and a width
// above 0 are needed for an outline.
struct MapPolygon
{
    QList<LatLng> points; // closed implicitly
    QColor fillColor = Qt::transparent;
    double borderWidth = 0.0;
    QColor borderColor = Qt::transparent;
};

// Filled and outlined areas over the map, drawn in list order.
class PolygonLayer : public MapLayer
{
    Q_OBJECT
public:
    explicit PolygonLayer(QObject *parent = nullptr);

    void setPolygons(const QList<MapPolygon> &polygons);
    const QList<MapPolygon> &polygons() const { return m_polygons; }

    void paint(QPainter &painter, const MapCamera &camera) override;
    bool cachesImage(const MapCamera &) const override { return true; }

private:
    QList<MapPolygon> m_polygons;
    // One path for each polygon, at the same index.
    QList<GeoPath> m_paths;
};

} // namespace quorvane
