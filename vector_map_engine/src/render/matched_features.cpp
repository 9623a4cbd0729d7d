/*
 * Finds which features of a source layer pass a style layer's filter and keeps the answer on that
 * source layer, under the style layer's serial. A lookup tries the cached entry, then the filter
 * results stored with the source layer, and last tests the features one by one. The same entry
 * also has room for a sort order, which the feature walk of the rasterizer fills in through
 * derivedFor.
 */
#include "render/matched_features.h"

#include "style/theme_layer.h"
#include "style/value.h"

#include <unordered_map>

namespace vme {

namespace detail {

namespace {

using DerivedMap = std::unordered_map<std::uint64_t, LayerDerived>;

} // namespace

LayerDerived &derivedFor(const PreparedSourceLayer &sourceLayer, std::uint64_t layerSerial)
{
    auto &slot = sourceLayer.derived.value;
    // The map is stored without its type, so the cast below relies on the slot never holding
    // anything else.
    if (!slot)
        slot = std::make_shared<DerivedMap>();
    // The reference survives later insertions, because unordered_map does not move its elements
    // when it rehashes.
    return (*static_cast<DerivedMap *>(slot.get()))[layerSerial];
}

} // namespace detail

FeatureGeometry featureGeometry(
    const TileKey &key, const PreparedSourceLayer &sourceLayer, const PreparedFeature &feature)
{
    FeatureGeometry geometry;
    geometry.z = int(key.z);
    geometry.x = int(key.x);
    geometry.y = int(key.y);
    geometry.extent = int(sourceLayer.extent);
    geometry.type = geometryTypeName(feature.type);
    geometry.rings = feature.rings;
    return geometry;
}

std::optional<MatchedFeatures::List> MatchedFeatures::of(
    const ThemeLayer &layer, const PreparedSourceLayer &sourceLayer, const TileKey &key)
{
    if (layer.filterReadsZoom)
        return std::nullopt;
    detail::LayerDerived &derived = detail::derivedFor(sourceLayer, layer.serial());
    if (derived.matchedKnown)
        return derived.matched;
    List list;
    bool resolved = false;
    if (layer.filterId) {
        if (const auto it = sourceLayer.filterMatches.find(*layer.filterId); it != sourceLayer.filterMatches.end()) {
            // A null stored result leaves `list` null, the form that stands for all features.
            if (it->second)
                list = std::make_shared<const std::vector<std::uint32_t>>(*it->second);
            resolved = true;
        }
    }
    if (!resolved) {
        auto indices = std::make_shared<std::vector<std::uint32_t>>();
        const auto &features = sourceLayer.features;
        for (std::size_t i = 0; i < features.size(); ++i) {
            const PreparedFeature &feature = features[i];
            const QString type = geometryTypeName(feature.type);
            std::optional<FeatureGeometry> geometry;
            if (layer.usesGeometry)
                geometry = featureGeometry(key, sourceLayer, feature);
            const FeatureEvalContext context(
                0, feature.properties, type, feature.id, geometry ? &*geometry : nullptr, nullptr);
            if (layer.matches(context))
                indices->push_back(std::uint32_t(i));
        }
        // With 5 of 5 features matching the list stays null; with 0 of 5 it is an empty list,
        // which must not be confused with null.
        if (indices->size() != features.size())
            list = std::move(indices);
    }
    derived.matchedKnown = true;
    derived.matched = list;
    return list;
}

} // namespace vme
