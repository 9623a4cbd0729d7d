#pragma once

#include "pipeline/prepared_tile.h"

#include <QHash>
#include <QString>

#include <optional>
#include <vector>

namespace vme {

class ThemeLayer;

// Which filter ids the preparation workers evaluate ahead for a data tile of one vector source, per data zoom.
// Built on the UI thread when the map layer builds its tile stores; used there only.
class TileFilterPlan
{
public:
    struct Entry
    {
        int id = 0;
        double maxzoom = 24;
        double minzoom = 0;
        QString sourceLayer;
    };

    TileFilterPlan() = default;
    // From the style layers of one source (those with both a filter id and a source layer give entries, in
    // order) and the source's zoom range.
    TileFilterPlan(const std::vector<const ThemeLayer *> &layers, int maxzoom, int minzoom);
    TileFilterPlan(std::vector<Entry> entries, int maxzoom, int minzoom);

    // Source-layer name to the filter ids to evaluate ahead for a data tile at zoom z; nullopt when there is none.
    // A tile at the source's minimum zoom also serves shallower zooms, one at its maximum zoom every deeper zoom.
    // Computed once per zoom.
    std::optional<LayerFilterIds> idsAt(int z);

    const std::vector<Entry> &entries() const { return m_entries; }

private:
    int m_maxzoom = 0;
    int m_minzoom = 0;
    std::vector<Entry> m_entries;
    QHash<int, std::optional<LayerFilterIds>> m_cache;
};

} // namespace vme
