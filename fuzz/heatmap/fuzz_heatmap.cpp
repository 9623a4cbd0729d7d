// Any points, weights and radii in a heatmap job of a view-sized extent: rendering it must not crash, read out of
// bounds or allocate without bound (a radius of any size draws no wider than the view).

#include "render/heatmap_grid.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

struct Reader
{
    const std::uint8_t *data;
    std::size_t size;
    std::size_t at = 0;

    bool has(std::size_t n) const { return at + n <= size; }
    std::uint8_t byte() { return has(1) ? data[at++] : 0; }
    float number()
    {
        float value = 0;
        if (has(4)) {
            std::memcpy(&value, data + at, 4);
            at += 4;
        }
        return value;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Reader in { data, size };
    vme::HeatmapJob job;
    // The view: up to 2048 × 2048 logical pixels at a pixel ratio of 1 to 4, as the painter sends.
    job.left = (int(in.byte()) - 128) * 16.0;
    job.top = (int(in.byte()) - 128) * 16.0;
    job.width = 1 + in.byte() * 8.0;
    job.height = 1 + in.byte() * 8.0;
    job.pixelRatio = 1 + (in.byte() % 4);
    job.intensityFactor = in.byte() / 64.0;
    job.ramp = QList<std::uint32_t>(256);
    for (int i = 0; i < 256; ++i)
        job.ramp[i] = vme::HeatmapGrid::packRgba(1, 0.5, 0, i / 255.0);
    const int tiles = 1 + in.byte() % 4;
    for (int t = 0; t < tiles && in.has(1); ++t) {
        vme::HeatmapTileInput tile;
        const std::uint8_t flags = in.byte();
        tile.originX = in.number();
        tile.originY = in.number();
        tile.scale = in.number();
        tile.weight = in.number();
        tile.radius = in.number();
        if (flags & 1)
            tile.weights.emplace();
        if (flags & 2)
            tile.radii.emplace();
        if (flags & 4) {
            const int side = 1 + in.byte() % 8;
            QByteArray mask;
            for (int i = 0; i < side * side; ++i)
                mask.append(char(in.byte() & 1));
            tile.skipMask = mask;
        }
        const int points = in.byte() * 4;
        for (int p = 0; p < points && in.has(8); ++p) {
            tile.coordinates.append(in.number());
            tile.coordinates.append(in.number());
            if (tile.weights)
                tile.weights->append(in.number());
            if (tile.radii)
                tile.radii->append(in.number());
        }
        job.tiles.append(tile);
    }
    const auto result = vme::renderHeatmap(job);
    if (result && result->pixels.size() != qsizetype(result->width) * result->height * 4)
        __builtin_trap();
    return 0;
}
