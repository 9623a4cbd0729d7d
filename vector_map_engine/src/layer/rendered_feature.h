#pragma once

#include "style/value.h"

#include <QString>

#include <memory>

namespace vme {

// One result of a feature query: a feature as one style layer drew it. Immutable.
struct RenderedFeature
{
    QString layerId;
    QString source;
    QString sourceLayer;
    // As stored in the tile (not normalised); null when the feature has none.
    Value id;
    // A read-only view of the feature's own property map, kept alive by `owner`.
    const ValueMap *properties = nullptr;
    std::shared_ptr<const void> owner;
    QString geometryType;
    // A copy of the feature's state at query time.
    ValueMap state;

    QString toString() const;
};

} // namespace vme
