/*
 * Projects a camera to Web Mercator pixels at a whole zoom, derives the range of tiles around the
 * viewport and orders those tiles from the centre outwards. The rest of the zoom becomes a scale,
 * which shrinks the viewport instead of enlarging the tiles.
 */
#include "grid/grid_layout.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vme {

namespace {

// At this latitude the projected world is a square; the clamp also keeps the logarithm finite at
// the poles.
constexpr double maxLatitude = 85.05112877980659;

} // namespace

GridLayout GridLayout::forCamera(const GridCamera &camera)
{
    const double zoom = std::isfinite(camera.zoom) ? camera.zoom : 0.0;
    const int z = int(std::clamp(std::floor(zoom), 0.0, 30.0));
    // Between 1 and 2 for zooms within the clamp; zoom 31 stays on level 30 with a scale of 2.
    const double s = std::exp2(zoom - z);
    const double world = 256.0 * std::exp2(z);
    const double lat = std::clamp(camera.latitude, -maxLatitude, maxLatitude) * std::numbers::pi / 180.0;
    const double cx = (camera.longitude + 180.0) / 360.0 * world;
    const double cy = (0.5 - std::log((1 + std::sin(lat)) / (1 - std::sin(lat))) / (4 * std::numbers::pi)) * world;
    const double halfW = camera.width / (2 * s);
    const double halfH = camera.height / (2 * s);
    const std::int64_t last = (std::int64_t(1) << z) - 1;
    // Leaves a spare column on each side: at zoom 1, longitude 0 and width 512, columns 0 and 1
    // are visible and the range is -1..2. Rows get the same margin, but are cut at the poles.
    const auto minX = std::int64_t(std::floor((cx - halfW) / 256.0)) - 1;
    const auto maxX = std::int64_t(std::ceil((cx + halfW) / 256.0));
    const auto minY = std::max<std::int64_t>(std::int64_t(std::floor((cy - halfH) / 256.0)) - 1, 0);
    const auto maxY = std::min<std::int64_t>(std::int64_t(std::ceil((cy + halfH) / 256.0)), last);
    return GridLayout(z, minX, maxX, minY, maxY);
}

std::vector<TileKey> GridLayout::keysByDistance() const
{
    std::vector<TileKey> keys;
    if (maxX >= minX && maxY >= minY)
        keys.reserve(std::size_t((maxX - minX + 1) * (maxY - minY + 1)));
    for (std::int64_t y = minY; y <= maxY; ++y) {
        for (std::int64_t x = minX; x <= maxX; ++x)
            keys.emplace_back(z, x, y);
    }
    // Stability keeps equally distant tiles in the row by row order of the loops above.
    std::stable_sort(
        keys.begin(), keys.end(), [this](const TileKey &a, const TileKey &b) { return priorityOf(a) < priorityOf(b); });
    return keys;
}

std::int64_t GridLayout::priorityOf(const TileKey &key) const
{
    // Twice the distance from the centre is whole, so the priority is exact in integers.
    const std::int64_t dx2 = 2 * key.x - (minX + maxX);
    // With rows 0..3 the sum is 3, so rows 1 and 2 give -1 and 1 and tie.
    const std::int64_t dy2 = 2 * key.y - (minY + maxY);
    return dx2 * dx2 + dy2 * dy2;
}

WorldRect displayTileRect(const TileKey &key, double zoom)
{
    const double size = 256.0 * std::exp2(zoom - double(key.z));
    const double left = double(key.x) * size;
    const double top = double(key.y) * size;
    return { left, top, left + size, top + size };
}

} // namespace vme
