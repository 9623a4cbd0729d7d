/*
 * Picks a data zoom for a display tile, then shifts its column and row down to that zoom and wraps
 * the column.
 */
#include "core/tile_zoom.h"

#include <algorithm>
#include <stdexcept>

namespace vme::tile_zoom {

std::optional<TileKey> dataKeyForDisplay(
    const TileKey &display, int offset, int maxzoom, int minzoom, bool capAtDisplayZoom)
{
    if (minzoom > maxzoom)
        throw std::invalid_argument("minzoom above maxzoom");
    std::int64_t dz = display.z + offset;
    if (capAtDisplayZoom && dz > display.z)
        dz = display.z;
    const std::int64_t d = std::clamp<std::int64_t>(dz, minzoom, maxzoom);
    if (d > display.z)
        return std::nullopt;
    // Display zoom 5, offset -1, maxzoom 3: s is 2, so 16 display tiles share one key.
    const std::int64_t s = display.z - d;
    return TileKey::wrapped(d, display.x >> s, display.y >> s);
}

} // namespace vme::tile_zoom
