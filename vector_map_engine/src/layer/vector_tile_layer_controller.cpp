/*
 * Turns a screen rectangle into a four-cornered hit area and passes it to the attached host.
 */
#include "layer/vector_tile_layer_controller.h"

#include "style/feature_states.h"

namespace vme {

// A null argument is replaced by a new FeatureStates, so the controller starts with one.
VectorTileLayerController::VectorTileLayerController(std::shared_ptr<FeatureStates> featureStates)
    : m_featureStates(featureStates ? std::move(featureStates) : std::make_shared<FeatureStates>())
{ }

std::vector<RenderedFeature> VectorTileLayerController::queryRenderedFeaturesInRect(const QRectF &rect) const
{
    if (!m_host)
        return {};
    // Corners go round the rectangle in order, not crosswise.
    return m_host->queryRenderedFeatures(
        HitArea({ rect.topLeft(), rect.topRight(), rect.bottomRight(), rect.bottomLeft() }));
}

} // namespace vme
