#pragma once

#include "core/tile_key.h"
#include "pipeline/prepared_tile.h"
#include "style/eval_context.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vme {

class ThemeLayer;

// The features of a prepared source layer that pass a style layer's filter, cached on the source layer per style
// layer (by the layer's serial, never reused). UI thread only.
class MatchedFeatures
{
public:
    // Ascending indices into PreparedSourceLayer::features; null means every feature.
    using List = std::shared_ptr<const std::vector<std::uint32_t>>;

    // None when the filter reads the zoom (the caller evaluates it per feature); otherwise the matching features,
    // from the precomputed filter results when the tile holds them, else matched at zoom 0 and cached.
    static std::optional<List> of(const ThemeLayer &layer, const PreparedSourceLayer &sourceLayer, const TileKey &key);
};

// The geometry view that geographic expressions read for one feature of a data tile.
FeatureGeometry featureGeometry(
    const TileKey &key, const PreparedSourceLayer &sourceLayer, const PreparedFeature &feature);

namespace detail {

// What the UI thread derives per style layer from one prepared source layer.
struct LayerDerived
{
    bool matchedKnown = false;
    MatchedFeatures::List matched;
    // The walk order by sort key, and the zoom it was sorted at.
    std::optional<std::vector<std::uint32_t>> sorted;
    double sortedZoom = 0;
};

// The derived entry of a style layer (by serial) on a source layer, created on first use.
LayerDerived &derivedFor(const PreparedSourceLayer &sourceLayer, std::uint64_t layerSerial);

} // namespace detail

} // namespace vme
