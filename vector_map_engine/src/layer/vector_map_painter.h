#pragma once

#include "platform/map_view/map_camera.h"

#include <QSizeF>

class QPainter;

namespace vme {

class DisplayTile;
class VectorTileLayer;

// Draws one frame of the vector map layer: the style's background, the tile images of the previous level kept
// until the new one is ready (coarser first), the current tile images, then the labels placed over them in screen
// space. Reads the layer's tiles in place.
class VectorMapPainter
{
public:
    VectorMapPainter(VectorTileLayer &layer, quorvane::MapCamera camera, double devicePixelRatio)
        : m_layer(layer), m_camera(std::move(camera)), m_devicePixelRatio(devicePixelRatio)
    { }

    void paint(QPainter &painter, QSizeF size) const;
    bool shouldRepaint(const VectorMapPainter &old) const;

private:
    void drawTileImage(QPainter &painter, const DisplayTile &tile, QPointF worldOrigin, double opacity) const;
    void paintLabels(QPainter &painter, QSizeF size, QPointF centre, QPointF worldOrigin, double styleZoom) const;

    VectorTileLayer &m_layer;
    quorvane::MapCamera m_camera;
    double m_devicePixelRatio;
};

} // namespace vme
