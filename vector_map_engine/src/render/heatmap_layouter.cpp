/*
 * Collects the points that each heatmap layer of a theme draws in one display tile. layout picks
 * the layers active at the zoom and finds their source tile; layoutLayer selects the features,
 * cuts their points to the display tile and rescales them to 256 units. Weights and radii that do
 * not depend on zoom are evaluated here, while for zoom-dependent ones the features themselves are
 * kept in the result. The per-point lists run in parallel: entry i belongs to coordinates 2i and
 * 2i + 1.
 */
#include "render/heatmap_layouter.h"

#include "style/compiled_props.h"
#include "style/layer_kinds.h"
#include "style/theme.h"

namespace vme {

namespace {

FeatureGeometry geometryOf(const TileKey &key, const PreparedSourceLayer &layer, const PreparedFeature &feature)
{
    FeatureGeometry g;
    g.z = int(key.z);
    g.x = int(key.x);
    g.y = int(key.y);
    g.extent = int(layer.extent);
    g.type = geometryTypeName(feature.type);
    g.rings = feature.rings;
    return g;
}

} // namespace

bool HeatmapLayouter::any(const Theme &theme)
{
    for (const auto &layer : theme.layers)
        if (layer->type() == ThemeLayerType::Heatmap)
            return true;
    return false;
}

bool HeatmapLayouter::hasSource(const Theme &theme, const PreparedTileOf &prepared)
{
    for (const auto &layer : theme.layers)
        if (layer->type() == ThemeLayerType::Heatmap && layer->source && prepared && prepared(*layer->source))
            return true;
    return false;
}

// Returns one entry per active heatmap layer in theme order, with no points when its source tile
// or source layer is absent.
HeatmapPointsList HeatmapLayouter::layout(const TileKey &displayKey, const PreparedTileOf &prepared, const Theme &theme,
    double styleZoom, const MatchedFeaturesOf &matched)
{
    HeatmapPointsList out;
    for (const auto &layer : theme.layers) {
        if (layer->type() != ThemeLayerType::Heatmap)
            continue;
        // A layer is laid out up to one zoom level early: with minzoom 7 it is taken at 6.5 but
        // not at 6. At maxzoom itself it is left out.
        if (!(layer->minzoom < styleZoom + 1 && styleZoom < layer->maxzoom))
            continue;
        const auto &heatmap = static_cast<const HeatmapThemeLayer &>(*layer);
        const PreparedTilePtr tile = layer->source && prepared ? prepared(*layer->source) : nullptr;
        out.push_back(layoutLayer(heatmap, displayKey, tile, styleZoom, matched));
    }
    return out;
}

std::shared_ptr<HeatmapPoints> HeatmapLayouter::layoutLayer(const HeatmapThemeLayer &layer, const TileKey &displayKey,
    const PreparedTilePtr &tile, double z, const MatchedFeaturesOf &matched)
{
    auto points = std::make_shared<HeatmapPoints>();
    points->layer = &layer;
    PreparedSourceLayerPtr source = tile && layer.sourceLayer ? tile->sourceLayer(*layer.sourceLayer) : nullptr;
    if (!source)
        return points;
    // The display tile's square in the data tile's units. With extent 4096, xOffset 0.5 and size
    // 0.25, it runs from 2048 to 3072, and a point at x = 2560 is stored as 128.
    const TileKey::Fraction f = displayKey.fractionOf(tile->key);
    const double E = double(source->extent);
    const double left = f.xOffset * E, top = f.yOffset * E, size = f.size * E;
    const double right = left + size, bottom = top + size;

    std::optional<std::vector<const PreparedFeature *>> candidates;
    if (matched)
        candidates = matched(layer, source, tile->key);
    // Must be read before the list is filled below. Candidates from matched are taken as already
    // filtered; otherwise every feature is listed and tested against the layer's filter.
    const bool unfiltered = !candidates;
    if (unfiltered) {
        candidates.emplace();
        candidates->reserve(source->features.size());
        for (const PreparedFeature &feature : source->features)
            candidates->push_back(&feature);
    }
    const bool evaluateWeights = HeatmapPoints::perPass(layer.weight) && !layer.weightReadsZoom;
    const bool evaluateRadii = HeatmapPoints::perPass(layer.radius) && !layer.radiusReadsZoom;
    const bool keepFeatures = (HeatmapPoints::perPass(layer.weight) && layer.weightReadsZoom)
        || (HeatmapPoints::perPass(layer.radius) && layer.radiusReadsZoom);
    const bool collectGeometry = layer.usesGeometry;

    std::vector<float> coordinates;
    std::vector<const PreparedFeature *> pointFeatures;
    std::vector<FeatureGeometry> pointGeometries;
    for (const PreparedFeature *feature : *candidates) {
        if (feature->type != PreparedGeomType::point)
            continue;
        if (!(feature->maxX >= left && feature->minX < right && feature->maxY >= top && feature->minY < bottom))
            continue;
        std::optional<FeatureGeometry> geometry;
        if (collectGeometry)
            geometry = geometryOf(tile->key, *source, *feature);
        if (unfiltered && !layer.matches(contextOf(*feature, geometry ? &*geometry : nullptr, z)))
            continue;
        if (!feature->rings)
            continue;
        for (const std::span<const float> part : *feature->rings) {
            for (std::size_t i = 0; i + 1 < part.size(); i += 2) {
                const double x = part[i], y = part[i + 1];
                // The left and top edges belong to the tile, the right and bottom ones do not, so
                // a point on a shared edge is counted in one tile only.
                if (!(left <= x && x < right && top <= y && y < bottom))
                    continue;
                coordinates.push_back(float((x - left) * 256 / size));
                coordinates.push_back(float((y - top) * 256 / size));
                pointFeatures.push_back(feature);
                if (geometry)
                    pointGeometries.push_back(*geometry);
            }
        }
    }
    // A feature's points are stored one after another, so comparing with the previous feature is
    // enough to evaluate each multipoint once.
    auto evaluate = [&](const DoubleProp &property) {
        QList<float> values;
        values.reserve(qsizetype(pointFeatures.size()));
        const PreparedFeature *previous = nullptr;
        float value = 0;
        for (std::size_t i = 0; i < pointFeatures.size(); ++i) {
            if (pointFeatures[i] != previous) {
                previous = pointFeatures[i];
                const FeatureGeometry *g = collectGeometry ? &pointGeometries[i] : nullptr;
                value = float(property.eval(contextOf(*previous, g, z)));
            }
            values.append(value);
        }
        return values;
    };
    if (evaluateWeights)
        points->weights = evaluate(layer.weight);
    if (evaluateRadii)
        points->radii = evaluate(layer.radius);
    if (keepFeatures) {
        // This must follow the evaluation above, which reads the lists moved away here. Unfiltered
        // candidates point into the source layer's features, so the layer is stored beside them.
        points->sourceLayer = source;
        points->features = std::move(pointFeatures);
        if (collectGeometry)
            points->geometries = std::move(pointGeometries);
    }
    points->coordinates = QList<float>(coordinates.begin(), coordinates.end());
    return points;
}

} // namespace vme
