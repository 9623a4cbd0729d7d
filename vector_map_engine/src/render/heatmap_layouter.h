#pragma once

#include "render/heatmap_points.h"

#include <functional>

namespace vme {

class Theme;

// Extracts the heatmap points of every heatmap layer of a display tile.
class HeatmapLayouter
{
public:
    // The prepared tile of a source id for the display tile, or null.
    using PreparedTileOf = std::function<PreparedTilePtr(const QString &source)>;
    // The features of a source layer that pass a layer's filter, or none when the filter must be evaluated per
    // feature here.
    using MatchedFeaturesOf = std::function<std::optional<std::vector<const PreparedFeature *>>(
        const HeatmapThemeLayer &layer, const PreparedSourceLayerPtr &sourceLayer, const TileKey &dataKey)>;

    static bool any(const Theme &theme);
    static bool hasSource(const Theme &theme, const PreparedTileOf &prepared);
    // One HeatmapPoints per heatmap layer laid out at this style zoom, in theme order.
    static HeatmapPointsList layout(const TileKey &displayKey, const PreparedTileOf &prepared, const Theme &theme,
        double styleZoom, const MatchedFeaturesOf &matched = {});
    static std::shared_ptr<HeatmapPoints> layoutLayer(const HeatmapThemeLayer &layer, const TileKey &displayKey,
        const PreparedTilePtr &tile, double styleZoom, const MatchedFeaturesOf &matched = {});
};

} // namespace vme
