/*
 * Gives label candidates of a map tile the ids of labels already known, and new ids to the rest.
 * Each label entry lists the tiles holding it: assign pairs candidates with entries of the same
 * key, adds the new holdings, then releases the old ones, and an entry goes with its last holding.
 * m_entries owns the entries while the key lists and grids only point at them, so an entry must be
 * unlinked there before it is erased.
 */
#include "labels/label_identity_index.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vme {

const LabelIds LabelIdentityIndex::none;

namespace {

// The clamp keeps the exponent within int and the result finite and above zero. At zoom 0 a pixel
// is 1/256 of the world, at zoom 3 it is 1/2048.
double pixelSize(std::int64_t zoom)
{
    return 1.0 / (256.0 * std::ldexp(1.0, int(std::clamp<std::int64_t>(zoom, -1000, 1000))));
}

} // namespace

double LabelIdentityIndex::cellSize(std::int64_t zoom)
{
    return 32 * pixelSize(zoom);
}

// Packs both bins into one integer, so that assign reaches a neighbouring cell by adding dx * 2^26
// + dy. At zoom 0 a cell is 1/8 wide: (0.3, 0.6) has bins 2 and 4. Cells that share a number only
// add entries to look at, since pair tests the real distance.
std::int64_t LabelIdentityIndex::cellNumber(double x, double y, double cell)
{
    auto bin = [cell](double v) {
        const double b = std::floor(v / cell);
        return std::int64_t(std::clamp(std::isnan(b) ? 0.0 : b, -1e15, 1e15));
    };
    return bin(x) * (std::int64_t(1) << 26) + bin(y);
}

const LabelIdentityIndex::LabelEntry *LabelIdentityIndex::entry(qint32 id) const
{
    auto it = m_entries.find(id);
    return it == m_entries.end() ? nullptr : it->second.get();
}

bool LabelIdentityIndex::hasGrid(const ContinuityKey &key) const
{
    auto it = m_keys.find(key);
    return it != m_keys.end() && it->second.grid;
}

// Skips ids still in use and wraps to 1, not 0, because assign reads 0 as "no id yet".
qint32 LabelIdentityIndex::freshId()
{
    for (;;) {
        const qint32 id = m_nextId;
        m_nextId = id == std::numeric_limits<qint32>::max() ? 1 : id + 1;
        if (!m_entries.count(id))
            return id;
    }
}

// The key must have a grid. An entry is filed once per holding, so it can stand several times in
// one cell.
void LabelIdentityIndex::file(KeyLabels &labels, LabelEntry *entry, const Holding &holding)
{
    auto &cells = (*labels.grid)[holding.tile.z];
    cells[cellNumber(holding.x, holding.y, cellSize(holding.tile.z))].push_back(entry);
}

// Removes one occurrence, found through the holding's own coordinates, which must be those it was
// filed with. Empty cells and zooms are erased, so that assign loops only over zooms that have
// holdings.
void LabelIdentityIndex::unfile(KeyLabels &labels, LabelEntry *entry, const Holding &holding)
{
    auto zoom = labels.grid->find(holding.tile.z);
    if (zoom == labels.grid->end())
        return;
    const std::int64_t number = cellNumber(holding.x, holding.y, cellSize(holding.tile.z));
    auto cell = zoom->second.find(number);
    if (cell == zoom->second.end())
        return;
    auto &list = cell.value();
    auto it = std::find(list.begin(), list.end(), entry);
    if (it != list.end())
        list.erase(it);
    if (list.empty()) {
        zoom->second.erase(cell);
        if (zoom->second.isEmpty())
            labels.grid->erase(zoom);
    }
}

bool LabelIdentityIndex::pair(const LabelEntry &entry, const TileKey &tile, double x, double y, double p, Pair &out)
{
    double best = std::numeric_limits<double>::infinity();
    bool same = false;
    for (const Holding &h : entry.holdings) {
        const double dx = h.x - x, dy = h.y - y;
        const double d2 = dx * dx + dy * dy;
        // Another tile of this zoom that holds the label a pixel or more away shows a different
        // label, so the pair is refused outright. The tile's own holding is exempt, since a new
        // layout may move the anchor.
        if (h.tile == tile) {
            same = true;
        } else if (h.tile.z == tile.z && !(d2 < p * p)) {
            return false;
        }
        // The reach is 32 pixels of the finer zoom: for a tile at zoom 3 and a holding at zoom 5
        // it is 32/8192 = 1/256.
        const double r = 32 * std::min(p, pixelSize(h.tile.z));
        if (d2 < r * r && d2 < best)
            best = d2;
    }
    if (std::isinf(best))
        return false;
    out.sameTile = same;
    out.distanceSq = best;
    return true;
}

LabelIds LabelIdentityIndex::assign(const TileKey &tile, const SymbolList &symbols, const LabelIds &previousIds)
{
    if (symbols.isEmpty()) {
        release(tile, previousIds);
        return none;
    }
    const std::int64_t g = ++m_assignCounter;
    const int n = int(symbols.size());
    const double p = pixelSize(tile.z);
    const double world = 256.0 * std::ldexp(1.0, int(std::clamp<std::int64_t>(tile.z, -1000, 1000)));
    std::vector<double> xs(static_cast<std::size_t>(n)), ys(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const QPointF a = symbols[i]->anchor;
        // For a tile at zoom 1 with x = 1, an anchor at 128 gives (256 + 128) / 512 = 0.75.
        xs[std::size_t(i)] = (double(tile.x) * 256 + a.x()) / world;
        ys[std::size_t(i)] = (double(tile.y) * 256 + a.y()) / world;
    }
    LabelIds ids(n, 0);

    // Groups by continuity key in order of first appearance.
    QHash<ContinuityKey, int> groupOf;
    std::vector<std::vector<int>> groups;
    for (int i = 0; i < n; ++i) {
        const ContinuityKey &key = symbols[i]->continuityKey();
        auto it = groupOf.constFind(key);
        if (it == groupOf.cend()) {
            groupOf.insert(key, int(groups.size()));
            groups.push_back({ i });
        } else {
            groups[std::size_t(*it)].push_back(i);
        }
    }

    std::vector<Pair> pairs;
    for (const auto &group : groups) {
        const ContinuityKey &key = symbols[group.front()]->continuityKey();
        KeyLabels &labels = m_keys[key];
        if (!labels.entries.empty()) {
            pairs.clear();
            for (int i : group) {
                const double x = xs[std::size_t(i)], y = ys[std::size_t(i)];
                auto consider = [&](LabelEntry *entry) {
                    Pair found;
                    if (pair(*entry, tile, x, y, p, found)) {
                        found.index = i;
                        found.entry = entry;
                        pairs.push_back(found);
                    }
                };
                if (!labels.grid) {
                    for (LabelEntry *entry : labels.entries)
                        consider(entry);
                    continue;
                }
                const std::int64_t visit = ++m_visitCounter;
                for (const auto &[zoom, cells] : *labels.grid) {
                    const double c = cellSize(zoom);
                    const std::int64_t number = cellNumber(x, y, c);
                    // A cell is 32 pixels at its zoom and pair reaches no further than that, so
                    // the nine cells around the candidate hold every entry in reach.
                    for (std::int64_t dx = -1; dx <= 1; ++dx) {
                        for (std::int64_t dy = -1; dy <= 1; ++dy) {
                            auto cell = cells.constFind(number + dx * (std::int64_t(1) << 26) + dy);
                            if (cell == cells.cend())
                                continue;
                            for (LabelEntry *entry : *cell) {
                                if (entry->visitStamp == visit)
                                    continue;
                                entry->visitStamp = visit;
                                consider(entry);
                            }
                        }
                    }
                }
            }
            // Greedy matching: the best pairs claim first, and each candidate and entry is used
            // once. If candidates 0 and 1 lie 2 and 1 pixels from the same entry, 1 gets its id.
            // The id and index tie-breaks make the result independent of the order in which pairs
            // were found.
            std::sort(pairs.begin(), pairs.end(), [](const Pair &a, const Pair &b) {
                if (a.sameTile != b.sameTile)
                    return a.sameTile;
                if (a.distanceSq != b.distanceSq)
                    return a.distanceSq < b.distanceSq;
                if (a.entry->id != b.entry->id)
                    return a.entry->id < b.entry->id;
                return a.index < b.index;
            });
            for (const Pair &pr : pairs) {
                if (ids[pr.index] == 0 && pr.entry->claimed != g) {
                    ids[pr.index] = pr.entry->id;
                    pr.entry->claimed = g;
                }
            }
        }
        for (int i : group) {
            LabelEntry *entry;
            if (ids[i] == 0) {
                auto made = std::make_unique<LabelEntry>();
                made->id = freshId();
                made->key = key;
                made->claimed = g;
                made->position = int(labels.entries.size());
                entry = made.get();
                labels.entries.push_back(entry);
                m_entries.emplace(made->id, std::move(made));
                ids[i] = entry->id;
                // The 17th entry builds the grid from all holdings so far. The new entry has none
                // yet; its first is filed below, so it is not filed twice.
                if (!labels.grid && labels.entries.size() > 16) {
                    labels.grid = std::make_unique<std::map<std::int64_t, Cells>>();
                    for (LabelEntry *e : labels.entries) {
                        for (const Holding &h : e->holdings)
                            file(labels, e, h);
                    }
                }
            } else {
                entry = m_entries.at(ids[i]).get();
            }
            const Holding holding { tile, xs[std::size_t(i)], ys[std::size_t(i)] };
            entry->holdings.push_back(holding);
            if (labels.grid)
                file(labels, entry, holding);
        }
    }
    // Released last, so that labels held by this tile alone survive to be paired. An entry kept by
    // the tile now has two holdings for it, and release removes the first, which is the old one.
    // This needs previousIds to be what the tile really held.
    release(tile, previousIds);
    return ids;
}

void LabelIdentityIndex::release(const TileKey &tile, const LabelIds &ids)
{
    for (qint32 id : ids) {
        auto found = m_entries.find(id);
        if (found == m_entries.end())
            continue;
        LabelEntry *entry = found->second.get();
        auto holding = std::find_if(
            entry->holdings.begin(), entry->holdings.end(), [&](const Holding &h) { return h.tile == tile; });
        if (holding == entry->holdings.end())
            continue;
        auto keyIt = m_keys.find(entry->key);
        const Holding removed = *holding;
        entry->holdings.erase(holding);
        if (keyIt != m_keys.end() && keyIt->second.grid)
            unfile(keyIt->second, entry, removed);
        if (!entry->holdings.empty())
            continue;
        if (keyIt != m_keys.end()) {
            auto &list = keyIt->second.entries;
            const int at = entry->position;
            // Removes the entry by moving the last one into its place: from A, B, C without A
            // remain C, B, and C's position becomes 0. Positions must stay in step with the list
            // for this to work.
            if (at >= 0 && at < int(list.size()) && list[std::size_t(at)] == entry) {
                list[std::size_t(at)] = list.back();
                list[std::size_t(at)]->position = at;
                list.pop_back();
            }
            if (list.empty())
                m_keys.erase(keyIt);
        }
        // Comes last because it destroys the entry, whose key and position were needed above.
        m_entries.erase(found);
    }
}

void LabelIdentityIndex::clear()
{
    m_keys.clear();
    m_entries.clear();
}

} // namespace vme
