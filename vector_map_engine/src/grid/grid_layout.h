#pragma once

#include "core/tile_key.h"

#include <QHashFunctions>

#include <cstdint>
#include <vector>

namespace vme {

// What the tile grid needs of a map camera: its fractional zoom, its centre and the size of the viewport's
// bounding box in screen pixels (which accounts for rotation).
struct GridCamera
{
    double zoom = 0;
    double longitude = 0;
    double latitude = 0;
    double width = 0;
    double height = 0;
};

// The display tiles a camera needs: one zoom level, an unwrapped column range and a clamped row range, with the
// order and priority in which they are loaded and rendered. Immutable.
class GridLayout
{
public:
    constexpr GridLayout() = default;
    constexpr GridLayout(int z, std::int64_t minX, std::int64_t maxX, std::int64_t minY, std::int64_t maxY)
        : z(z), minX(minX), maxX(maxX), minY(minY), maxY(maxY)
    { }

    static GridLayout forCamera(const GridCamera &camera);

    // Every key of the range, nearest the centre of the range first.
    std::vector<TileKey> keysByDistance() const;
    // round(4 * squared distance from the centre of the range); 0 for the centre tile.
    std::int64_t priorityOf(const TileKey &key) const;

    friend constexpr bool operator==(const GridLayout &a, const GridLayout &b) = default;

    int z = 0;
    std::int64_t minX = 0;
    std::int64_t maxX = 0;
    std::int64_t minY = 0;
    std::int64_t maxY = 0;
};

inline size_t qHash(const GridLayout &layout, size_t seed = 0) noexcept
{
    return qHashMulti(seed, layout.z, layout.minX, layout.maxX, layout.minY, layout.maxY);
}

// A display tile's square in world pixels at the fractional map zoom `zoom`; columns are not wrapped.
struct WorldRect
{
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    friend bool operator==(const WorldRect &, const WorldRect &) = default;
};
WorldRect displayTileRect(const TileKey &key, double zoom);

} // namespace vme
