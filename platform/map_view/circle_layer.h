#pragma once

#include "platform/map_view/lat_lng.h"
#include "platform/map_view/map_layer.h"

#include <QColor>
#include <QList>

namespace quorvane {

struct MapCircle
{
    LatLng center;
    double radius = 5.0; // screen pixels
    QColor fillColor = QColor(0x19, 0x76, 0xD2);
    double borderWidth = 0.0;
    QColor borderColor = Qt::transparent;
};

// Dots of a fixed screen size at geographic points, drawn in list order.
class CircleLayer : public MapLayer
{
    Q_OBJECT
public:
    explicit CircleLayer(QObject *parent = nullptr);

    void setCircles(const QList<MapCircle> &circles);
    const QList<MapCircle> &circles() const { return m_circles; }

    void paint(QPainter &painter, const MapCamera &camera) override;
    bool cachesImage(const MapCamera &) const override { return true; }

private:
    QList<MapCircle> m_circles;
};

} // namespace quorvane
