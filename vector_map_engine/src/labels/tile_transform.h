#pragma once

#include <QPointF>
#include <QRectF>

#include <algorithm>
#include <cmath>
#include <optional>

namespace vme {

// The tile-to-screen mapping of one display tile in one frame: a tile spans 256 units.
struct TileTransform
{
    TileTransform() = default;
    TileTransform(QPointF origin, double scale, double rotation)
        : origin(origin), scale(scale), rotation(rotation), cos(std::cos(rotation)), sin(std::sin(rotation))
    { }

    QPointF origin; // screen pixels of the tile's corner (0, 0)
    double scale = 1; // screen pixels per tile unit
    double rotation = 0; // radians
    double cos = 1;
    double sin = 0;

    QPointF apply(QPointF p) const
    {
        return QPointF(
            origin.x() + (p.x() * cos - p.y() * sin) * scale, origin.y() + (p.x() * sin + p.y() * cos) * scale);
    }
    // The upright rectangle around the tile's four mapped corners; computed once.
    const QRectF &tileBounds() const
    {
        if (!m_tileBounds) {
            const QPointF a = apply({ 0, 0 }), b = apply({ 256, 0 }), c = apply({ 0, 256 }), d = apply({ 256, 256 });
            const double l = std::min({ a.x(), b.x(), c.x(), d.x() }), r = std::max({ a.x(), b.x(), c.x(), d.x() });
            const double t = std::min({ a.y(), b.y(), c.y(), d.y() }), u = std::max({ a.y(), b.y(), c.y(), d.y() });
            m_tileBounds = QRectF(QPointF(l, t), QPointF(r, u));
        }
        return *m_tileBounds;
    }

private:
    mutable std::optional<QRectF> m_tileBounds;
};

} // namespace vme
