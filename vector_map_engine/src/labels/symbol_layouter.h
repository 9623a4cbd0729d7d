#pragma once

#include "text/symbol_instance.h"

#include <QRectF>

#include <functional>
#include <span>
#include <vector>

namespace vme {

class SymbolThemeLayer;
class Theme;
struct DisplayTileData;

// Turns the prepared vector data of one display tile into label candidates: one SymbolInstance per anchor of every
// feature of every symbol layer that covers the tile's style zoom, in display-tile pixels.
class SymbolLayouter
{
public:
    // Candidates in walking order: layers in theme order, features in the walked list's order, parts in order and
    // along a part the anchors by increasing distance.
    static SymbolList layout(const DisplayTileData &data, bool tileLabels, const Theme &theme, double styleZoom);
    static bool anySymbolLayerCovers(const Theme &theme, bool tileLabels, double styleZoom);
    // With tile labels minzoom ≤ z < maxzoom; otherwise minzoom < z + 1 and z < maxzoom.
    static bool covers(const SymbolThemeLayer &layer, bool tileLabels, double styleZoom);

    // A data coordinate (u, v) maps to the display pixel (u × k + ox, v × k + oy).
    struct Transform
    {
        double k = 1;
        double ox = 0;
        double oy = 0;
        QPointF apply(double u, double v) const { return QPointF(u * k + ox, v * k + oy); }
    };
    // One anchor along a line part.
    struct LineAnchor
    {
        QPointF point;
        double angle = 0;
        double distance = 0;
    };
    // The anchors of one line part spaced by d (infinite for one anchor in the middle), with the part's path; no
    // anchor for parts shorter than 1 pixel or outside the tile.
    static std::vector<LineAnchor> placeAlongLine(
        std::span<const float> part, const Transform &transform, double spacing, SymbolPathPtr &path);
    // In extent units.
    static QPointF midpoint(std::span<const float> part);
    static QPointF midpoint(const std::vector<float> &part) { return midpoint(std::span<const float>(part)); }
    static QPointF centroid(std::span<const float> ring);
};

} // namespace vme
