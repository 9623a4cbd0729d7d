#pragma once

#include "layer/hit_area.h"
#include "pipeline/prepared_tile.h"
#include "style/feature_states.h"

#include <map>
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

    // Feature-state reach: how far, in pixels, the theme's layers that read feature state over a source layer
    // move their features at a style zoom (the largest translation of those visible there; 0 when none).
    static double stateSlackPx(const Theme &theme, const QString &source, const QString &sourceLayer, double zoom);
    // The features of a source layer by normalised id, in tile order, features without id left out; built on first
    // use and kept with the source layer.
    using FeaturesById = std::map<FeatureLayerStates::Key, std::vector<const PreparedFeature *>>;
    static const FeaturesById &byId(const PreparedSourceLayer &layer);
    // Whether a feature of one of the (normalised) ids has a bounding box that reaches the display tile widened by
    // `slack` plus 64 pixels: only then can a state of those features change the tile's pixels.
    static bool drawsAny(const TileKey &display, const PreparedTile &tile, const QString &sourceLayer,
        const QList<Value> &ids, double slack);
};

} // namespace vme
