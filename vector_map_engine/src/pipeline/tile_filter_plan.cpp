/*
 * Works out, for one data zoom at a time, which filters belong to layers visible at the display
 * zooms a tile serves, grouped by source layer. Answers are kept per zoom, including empty ones,
 * and the entries do not change after construction.
 */
#include "pipeline/tile_filter_plan.h"

#include "style/theme_layer.h"

#include <algorithm>
#include <limits>

namespace vme {

TileFilterPlan::TileFilterPlan(const std::vector<const ThemeLayer *> &layers, int maxzoom, int minzoom)
    : m_maxzoom(maxzoom), m_minzoom(minzoom)
{
    for (const ThemeLayer *layer : layers) {
        if (layer && layer->filterId && layer->sourceLayer)
            m_entries.push_back(Entry { *layer->filterId, layer->maxzoom, layer->minzoom, *layer->sourceLayer });
    }
}

TileFilterPlan::TileFilterPlan(std::vector<Entry> entries, int maxzoom, int minzoom)
    : m_maxzoom(maxzoom), m_minzoom(minzoom), m_entries(std::move(entries))
{ }

std::optional<LayerFilterIds> TileFilterPlan::idsAt(int z)
{
    if (auto it = m_cache.constFind(z); it != m_cache.cend())
        return it.value();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    // The tile serves display zooms from lo up to, but not including, hi. With a source range of 4
    // to 14, zoom 10 covers 10 to 11, so a layer starting at 11 is left out; zoom 14 has no upper
    // limit and takes it in.
    const double lo = z > m_minzoom ? double(z) : -infinity;
    const double hi = z < m_maxzoom ? double(z) + 1 : infinity;
    LayerFilterIds groups;
    for (const Entry &entry : m_entries) {
        if (!(entry.minzoom < hi && entry.maxzoom > lo))
            continue;
        std::vector<std::int32_t> &ids = groups[entry.sourceLayer];
        if (std::find(ids.begin(), ids.end(), entry.id) == ids.end())
            ids.push_back(entry.id);
    }
    std::optional<LayerFilterIds> result;
    if (!groups.isEmpty())
        result = std::move(groups);
    return m_cache.insert(z, std::move(result)).value();
}

} // namespace vme
