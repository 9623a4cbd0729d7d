#pragma once

#include "layer/display_tile.h"
#include "pipeline/raster_tile_store.h"
#include "render/tile_rasterizer.h"

#include <memory>
#include <optional>
#include <vector>

namespace vme {

// One queued or running piece of work for one display tile: a raster job records the tile's style layers slice by
// slice into the tile image; a symbols job lays out and commits the tile's label candidates. UI thread only.
struct RenderJob
{
    TileSources sources;
    QHash<QString, std::vector<PreparedTilePtr>> descendantSources;
    // Raster and elevation tiles, stand-ins from deeper levels and elevation neighbours: the job's own image
    // handles, released when it is disposed.
    QHash<QString, RasterTile> rasters;
    QHash<QString, std::vector<RasterTile>> descendantRasters;
    QHash<QString, std::vector<RasterTile>> neighbourRasters;
    bool placeholder = false;
    std::int64_t priority = 0;
    bool fadeIn = true;
    bool complete = false;
    int generation = 0;
    bool fromCache = false;
    std::optional<TileSymbols> symbols;
    // Set once the five-second wait for glyph ranges of a parked job has ended.
    bool glyphWaitOver = false;
    int prewarmIndex = 0;
    bool glyphsReady = false;
    int nextLayer = 0;
    std::vector<TilePicturePtr> slices;
    std::optional<double> pixelRatio;

    void resetRecording()
    {
        slices.clear();
        nextLayer = 0;
    }
    void dispose()
    {
        resetRecording();
        for (RasterTile &raster : rasters)
            raster.dispose();
        for (auto &list : descendantRasters) {
            for (RasterTile &raster : list)
                raster.dispose();
        }
        for (auto &list : neighbourRasters) {
            for (RasterTile &raster : list)
                raster.dispose();
        }
    }
};

using RenderJobPtr = std::shared_ptr<RenderJob>;

} // namespace vme
