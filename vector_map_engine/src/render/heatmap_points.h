#pragma once

#include "core/tile_key.h"
#include "pipeline/prepared_tile.h"

#include <QList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vme {

class HeatmapThemeLayer;
struct DoubleProp;

// The evaluation context of one heatmap point's feature.
FeatureEvalContext contextOf(const PreparedFeature &feature, const FeatureGeometry *geometry, double zoom);

// The heatmap points of one heatmap layer in one display tile, with the weights and radii that could be evaluated
// at layout. Immutable apart from the per-pass cache, which only the painter's thread touches.
class HeatmapPoints
{
public:
    const HeatmapThemeLayer *layer = nullptr;
    // x, y pairs in the display tile's units (0..256).
    QList<float> coordinates;
    std::optional<QList<float>> weights;
    std::optional<QList<float>> radii;
    // The feature (and geometry) of each point, kept only when a value must be evaluated per pass; the source layer
    // keeps the features alive.
    PreparedSourceLayerPtr sourceLayer;
    std::optional<std::vector<const PreparedFeature *>> features;
    std::optional<std::vector<FeatureGeometry>> geometries;

    int pointCount() const { return int(coordinates.size() / 2); }

    // The property is feature-dependent (neither constant nor zoom-only).
    static bool perPass(const DoubleProp &property);
    // Weights and radii evaluated at `zoom` where they are feature- and zoom-dependent; cached per zoom.
    std::pair<std::optional<QList<float>>, std::optional<QList<float>>> perPassAt(double zoom) const;
    // Byte cost in the rendered-result cache; the per-pass cache is not counted.
    std::int64_t byteSize() const;

private:
    mutable std::optional<double> m_passZoom;
    mutable std::optional<QList<float>> m_passWeights;
    mutable std::optional<QList<float>> m_passRadii;
};
using HeatmapPointsList = std::vector<std::shared_ptr<const HeatmapPoints>>;

} // namespace vme
