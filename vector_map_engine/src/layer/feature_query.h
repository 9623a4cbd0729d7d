#pragma once

#include "layer/hit_area.h"
#include "pipeline/prepared_tile.h"

#include <vector>

namespace vme {

struct DisplayTileData;
class Theme;
class ThemeLayer;

// The hit test of one display tile's prepared vector data against an area, with the style's widths, radii,
// offsets and translations.
class FeatureQuery
{
public:
    struct Hit
    {
        const PreparedFeature *feature = nullptr;
        const ThemeLayer *layer = nullptr;
        int layerIndex = 0;
        // Keeps the feature alive.
        PreparedTilePtr tile;
    };
    // `area` in the display tile's 0..256 space. Hits in layer order, within a layer in feature order.
    static std::vector<Hit> hitTile(const HitArea &area, const DisplayTileData &data, const Theme &theme, double zoom);
};

} // namespace vme
