/*
 * Evaluates feature-dependent weights and radii at the zoom of a pass and keeps the latest answer.
 * The painter asks perPass() whether a property varies by feature, then takes the lists from
 * perPassAt(), which pairs each point with the feature and geometry at the same index.
 */
#include "render/heatmap_points.h"

#include "style/compiled_props.h"
#include "style/layer_kinds.h"

namespace vme {

FeatureEvalContext contextOf(const PreparedFeature &feature, const FeatureGeometry *geometry, double zoom)
{
    return FeatureEvalContext(zoom, feature.properties, geometryTypeName(feature.type), feature.id, geometry);
}

bool HeatmapPoints::perPass(const DoubleProp &property)
{
    return !property.isConstant && !property.zoomOnly;
}

std::pair<std::optional<QList<float>>, std::optional<QList<float>>> HeatmapPoints::perPassAt(double zoom) const
{
    // Only one zoom is cached and compared exactly, so going back to an earlier zoom evaluates
    // again.
    if (m_passZoom && *m_passZoom == zoom)
        return { m_passWeights, m_passRadii };
    m_passZoom = zoom;
    m_passWeights.reset();
    m_passRadii.reset();
    if (!layer || !features)
        return { m_passWeights, m_passRadii };
    const bool needWeights = !weights && perPass(layer->weight);
    const bool needRadii = !radii && perPass(layer->radius);
    // Points beyond the last feature keep the 0 their lists are filled with.
    const int count = std::min(pointCount(), int(features->size()));
    if (needWeights)
        m_passWeights = QList<float>(pointCount(), 0.0f);
    if (needRadii)
        m_passRadii = QList<float>(pointCount(), 0.0f);
    for (int i = 0; i < count && (needWeights || needRadii); ++i) {
        const FeatureGeometry *g = geometries && i < int(geometries->size()) ? &(*geometries)[std::size_t(i)] : nullptr;
        const FeatureEvalContext context = contextOf(*(*features)[std::size_t(i)], g, zoom);
        if (needWeights)
            (*m_passWeights)[i] = float(layer->weight.eval(context));
        if (needRadii)
            (*m_passRadii)[i] = float(layer->radius.eval(context));
    }
    return { m_passWeights, m_passRadii };
}

std::int64_t HeatmapPoints::byteSize() const
{
    // Geometries count 8 bytes each, whatever their size. With 100 points and only weights the
    // cost is 800 + 400 + 64 = 1264.
    return 4 * std::int64_t(coordinates.size()) + 4 * (weights ? weights->size() : 0) + 4 * (radii ? radii->size() : 0)
        + 8 * std::int64_t(features ? features->size() : 0) + 8 * std::int64_t(geometries ? geometries->size() : 0)
        + 64;
}

} // namespace vme
