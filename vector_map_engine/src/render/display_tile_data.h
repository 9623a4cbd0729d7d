#pragma once

#include "core/tile_key.h"
#include "pipeline/prepared_tile.h"
#include "pipeline/raster_tile_store.h"
#include "style/source_descriptors.h"

#include <QHash>
#include <QString>

#include <vector>

namespace vme {

class FeatureStates;

// Everything that drawing or querying one display tile needs. Refers to its tiles and states; owns none of them.
struct DisplayTileData
{
    TileKey key;
    // Prepared vector data per source: the display tile's own data tile or an ancestor.
    QHash<QString, PreparedTilePtr> sources;
    // Raster and elevation tiles per source.
    QHash<QString, RasterTile> rasters;
    // Finer prepared tiles drawn in place of a missing source tile.
    QHash<QString, std::vector<PreparedTilePtr>> descendantSources;
    QHash<QString, std::vector<RasterTile>> descendantRasters;
    const FeatureStates *featureStates = nullptr;
    // The elevation neighbours of the tile, for hillshading.
    QHash<QString, std::vector<RasterTile>> neighbourRasters;
    QHash<QString, DemEncoding> demEncodings;
};

} // namespace vme
