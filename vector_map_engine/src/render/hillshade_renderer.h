#pragma once

#include "core/tile_key.h"
#include "pipeline/raster_tile_store.h"
#include "render/hillshade_programs.h"
#include "style/color.h"
#include "style/source_descriptors.h"

#include <QImage>
#include <QRectF>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QPainter;

namespace vme {

class EvalContext;
class HillshadeThemeLayer;
struct DisplayTileData;

// A hillshade layer's properties evaluated for one tile.
struct ShadeParameters
{
    int methodCode = 0;
    double exaggeration = 0;
    bool nearest = false;
    int lightCount = 1;
    std::vector<double> directions;
    std::vector<double> altitudes;
    Color accentColor;
    std::vector<Color> shadowColors;
    std::vector<Color> highlightColors;

    // Evaluates the layer with `context`; `exaggeration` is the caller's clamped value.
    static ShadeParameters of(const HillshadeThemeLayer &layer, const EvalContext &context, double exaggeration);
};

// The elevation inputs of one display tile for one raster-dem source.
struct HillshadeTileData
{
    TileKey displayKey;
    // Present only for raster-dem sources.
    std::optional<DemEncoding> encoding;
    // The DEM tile of the display tile's zoom or an ancestor.
    std::optional<RasterTile> tile;
    // Used when there is no such tile.
    std::vector<RasterTile> descendants;
    // The loaded neighbours of the DEM tiles.
    std::vector<RasterTile> neighbours;

    // The elevation inputs that a display tile's data holds for `sourceId`.
    static HillshadeTileData of(const DisplayTileData &data, const QString &sourceId);
};

// Shades relief into display tiles from elevation tiles: bordered DEM, slope image and shading.
class HillshadeRenderer
{
public:
    using NeighbourLookup = std::function<const QImage *(int dx, int dy)>;

    // Draws one hillshade layer into the tile canvas (256 units across, already clipped and scaled); true when at
    // least one DEM tile was shaded.
    static bool paint(
        QPainter &canvas, const HillshadeThemeLayer &layer, const HillshadeTileData &data, const EvalContext &context);

    // Row y + dy at the same zoom (none beyond the poles), column x + dx modulo 2^z.
    static std::optional<TileKey> neighbourKey(const TileKey &key, int dx, int dy);
    // The (dx, dy) neighbours of the DEM tile needed to shade the display tile, dy outer, dx inner.
    static std::vector<std::pair<int, int>> neighboursNeeded(const TileKey &displayKey, const TileKey &demKey);

    // The DEM image with a 2-pixel border from its neighbours (or its own replicated edges).
    static QImage bordered(const QImage &dem, const NeighbourLookup &neighbour);
    // The floats of the prepare program for a DEM tile of width w at zoom z.
    static HillshadePrograms::PrepareFloats prepareFloats(const DemEncoding &encoding, int w, std::int64_t z);
    // The slope image of a DEM tile, or a null one when the image is not square or narrower than 2 pixels.
    static SlopeImage slopes(const HillshadePrograms &programs, const QImage &dem, std::int64_t z,
        const DemEncoding &encoding, const NeighbourLookup &neighbour, bool parallel = true);

    // Where a DEM tile lands in a display tile: destination rectangle in tile units, source position and scale.
    struct Placement
    {
        QRectF destination;
        double sourceX = 0;
        double sourceY = 0;
        double scale = 1;
    };
    static Placement placement(const TileKey &demKey, const TileKey &displayKey);
    // The 57 floats of the shade program.
    static HillshadePrograms::ShadeFloats shadeFloats(
        const Placement &placement, const TileKey &demKey, int slopeWidth, const ShadeParameters &parameters);
    // Shades one slope image into the canvas.
    static void shade(QPainter &canvas, const HillshadePrograms &programs, const TileKey &demKey,
        const SlopeImage &slope, const TileKey &displayKey, const ShadeParameters &parameters);
};

} // namespace vme
