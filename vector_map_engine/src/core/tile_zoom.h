#pragma once

#include "core/tile_key.h"

#include <QList>

#include <functional>
#include <optional>

// Pure functions that map display tiles to the data tiles that serve them and look for cached substitutes among a
// key's ancestors and descendants.
namespace vme::tile_zoom {

// The data key that serves `display`, or none when the display zoom lies below the source's minimum zoom.
// The data zoom is display.z + offset (not above display.z when `capAtDisplayZoom`), clamped to [minzoom,
// maxzoom]. Throws std::invalid_argument when minzoom > maxzoom.
std::optional<TileKey> dataKeyForDisplay(
    const TileKey &display, int offset, int maxzoom, int minzoom, bool capAtDisplayZoom = false);

// The first non-empty lookup result for `key` and then its ancestors: at most six lookups, and none below
// `minzoom` or zoom 0.
template<typename T>
std::optional<T> findWithAncestors(
    const TileKey &key, int minzoom, const std::function<std::optional<T>(const TileKey &)> &lookup)
{
    TileKey current = key;
    for (int tries = 0; tries < 6; ++tries) {
        if (auto found = lookup(current))
            return found;
        if (current.z <= 0 || current.z <= minzoom)
            break;
        current = current.ancestorAt(current.z - 1);
    }
    return std::nullopt;
}

namespace detail {
template<typename T>
void collectDescendants(const TileKey &key, int depth, int maxzoom,
    const std::function<std::optional<T>(const TileKey &)> &lookup, QList<T> &out)
{
    if (depth == 0 || key.z >= maxzoom)
        return;
    static constexpr int order[4][2] = { { 0, 0 }, { 1, 0 }, { 0, 1 }, { 1, 1 } };
    for (const auto &[dx, dy] : order) {
        const TileKey child(key.z + 1, 2 * key.x + dx, 2 * key.y + dy);
        if (auto found = lookup(child))
            out.append(std::move(*found));
        else
            collectDescendants(child, depth - 1, maxzoom, lookup, out);
    }
}
} // namespace detail

// The cached descendants of `key` within two zoom levels, depth first, children row by row; a found child hides
// its own descendants. Nothing beyond `maxzoom` is looked up.
template<typename T>
QList<T> findDescendants(
    const TileKey &key, int maxzoom, const std::function<std::optional<T>(const TileKey &)> &lookup)
{
    QList<T> out;
    detail::collectDescendants(key, 2, maxzoom, lookup, out);
    return out;
}

} // namespace vme::tile_zoom
