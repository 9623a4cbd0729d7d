#pragma once

#include "core/tile_key.h"
#include "text/symbol_instance.h"

#include <QHash>
#include <QList>

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace vme {

using LabelIds = QList<qint32>;

// Gives every label candidate of a display tile a stable label id: the same label keeps its id in neighbouring
// tiles, when a tile is laid out again and across zoom levels. Candidates share an id only when their continuity
// keys are equal and their anchors lie close together in world space. UI thread only.
class LabelIdentityIndex
{
public:
    // One display tile showing a label, at a normalised world position.
    struct Holding
    {
        TileKey tile;
        double x = 0;
        double y = 0;
    };
    struct LabelEntry
    {
        qint32 id = 0;
        ContinuityKey key;
        std::int64_t claimed = 0;
        std::int64_t visitStamp = 0;
        int position = 0;
        std::vector<Holding> holdings;
    };

    LabelIdentityIndex() = default;

    // One id per symbol, index-aligned; previousIds are the ids the tile held before (empty when none).
    LabelIds assign(const TileKey &tile, const SymbolList &symbols, const LabelIds &previousIds);
    // Gives up the tile's hold on each id.
    void release(const TileKey &tile, const LabelIds &ids);
    // Forgets every key and entry; the next id and the counters stay.
    void clear();

    static const LabelIds none;
    // 32 display pixels at the zoom, in normalised world units.
    static double cellSize(std::int64_t zoom);

    // Introspection for tests and benchmarks.
    const LabelEntry *entry(qint32 id) const;
    int entryCount() const { return int(m_entries.size()); }
    int keyCount() const { return int(m_keys.size()); }
    qint32 nextId() const { return m_nextId; }
    void setNextId(qint32 id) { m_nextId = id; }
    bool hasGrid(const ContinuityKey &key) const;

private:
    using Cells = QHash<std::int64_t, std::vector<LabelEntry *>>;
    struct KeyLabels
    {
        std::vector<LabelEntry *> entries;
        std::unique_ptr<std::map<std::int64_t, Cells>> grid;
    };
    struct Pair
    {
        int index = 0;
        LabelEntry *entry = nullptr;
        bool sameTile = false;
        double distanceSq = 0;
    };

    qint32 freshId();
    static std::int64_t cellNumber(double x, double y, double cell);
    void file(KeyLabels &labels, LabelEntry *entry, const Holding &holding);
    void unfile(KeyLabels &labels, LabelEntry *entry, const Holding &holding);
    struct KeyHash
    {
        size_t operator()(const ContinuityKey &key) const { return key.hash; }
    };
    // The pair of a candidate at (x, y) in the tile and an entry; false when they cannot pair.
    static bool pair(const LabelEntry &entry, const TileKey &tile, double x, double y, double p, Pair &out);

    std::unordered_map<ContinuityKey, KeyLabels, KeyHash> m_keys;
    std::unordered_map<qint32, std::unique_ptr<LabelEntry>> m_entries;
    qint32 m_nextId = 1;
    std::int64_t m_assignCounter = 0;
    std::int64_t m_visitCounter = 0;
};

} // namespace vme
