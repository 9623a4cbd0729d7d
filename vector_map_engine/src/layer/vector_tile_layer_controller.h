#pragma once

#include "layer/hit_area.h"
#include "layer/rendered_feature.h"

#include <QPointer>
#include <QRectF>

#include <memory>
#include <vector>

namespace vme {

class FeatureStates;

// What a feature query needs of the layer it asks.
class FeatureQueryHost
{
public:
    virtual ~FeatureQueryHost() = default;
    // Features drawn under an area in screen pixels of the map view: labels first, then the topmost layers.
    virtual std::vector<RenderedFeature> queryRenderedFeatures(const HitArea &area) = 0;
};

// The application's handle on its map layer: the feature states the layer draws with and the entry point of
// feature queries. Detached (answering nothing) until a layer attaches itself.
class VectorTileLayerController
{
public:
    explicit VectorTileLayerController(std::shared_ptr<FeatureStates> featureStates);

    const std::shared_ptr<FeatureStates> &featureStates() const { return m_featureStates; }
    FeatureQueryHost *host() const { return m_host; }

    void attach(FeatureQueryHost *host) { m_host = host; }
    // Clears the host only when it is `host`.
    void detach(FeatureQueryHost *host)
    {
        if (m_host == host)
            m_host = nullptr;
    }

    // The features drawn under a screen rectangle; empty while detached.
    std::vector<RenderedFeature> queryRenderedFeaturesInRect(const QRectF &rect) const;

private:
    std::shared_ptr<FeatureStates> m_featureStates;
    FeatureQueryHost *m_host = nullptr;
};

} // namespace vme
