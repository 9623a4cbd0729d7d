#pragma once

#include "cache/lru_cache.h"
#include "core/tile_key.h"
#include "render/heatmap_points.h"

#include <QImage>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vme {

// One finished render of a display tile. The label candidates and label hit data belong to the label code; the
// cache only keeps them alive.
struct TileResult
{
    QImage image;
    std::shared_ptr<const void> symbols;
    std::shared_ptr<const HeatmapPointsList> heatmap;
    QSet<QString> sources;
    std::shared_ptr<const void> labelHits;

    // The same result: the same image and the same derived objects.
    friend bool operator==(const TileResult &a, const TileResult &b)
    {
        return a.image.cacheKey() == b.image.cacheKey() && a.symbols == b.symbols && a.heatmap == b.heatmap
            && a.sources == b.sources && a.labelHits == b.labelHits;
    }

    // 4 bytes per image pixel, 64 bytes of overhead and the heatmap points.
    std::int64_t cost() const;
};

// Finished renders of display tiles under one render signature, with a byte budget; a process-wide registry keeps
// the caches of recently used signatures across map layers and drops whole signatures, oldest first, when all of
// them together exceed the budget of the latest request. UI thread only.
class TileResultCache
{
public:
    static constexpr int maxEntries = 256;
    // From the first cache on, the process keeps blocks of this size and more in mappings of their own (glibc).
    static constexpr int mappedBlockBytes = 128 * 1024;

    // The cache of the signature (created when absent) with that budget, made the most recent signature; then
    // the oldest signatures are cleared and dropped while the total exceeds maxBytes and 3 or more exist.
    static std::shared_ptr<TileResultCache> forSignature(const QString &signature, std::int64_t maxBytes);
    // Empties the signature's cache, which stays registered; an unknown signature is ignored.
    static void releaseSignature(const QString &signature);
    // Empties every registered cache.
    static void clearAll();
    // Registered signatures, least recently requested first.
    static QStringList signatures();
    // Images released by all caches so far.
    static std::int64_t disposedImages();

    explicit TileResultCache(std::int64_t maxBytes);
    TileResultCache(const TileResultCache &) = delete;
    TileResultCache &operator=(const TileResultCache &) = delete;

    std::optional<TileResult> get(const TileKey &key);
    void put(const TileKey &key, std::shared_ptr<const HeatmapPointsList> heatmap, QImage image,
        std::shared_ptr<const void> labelHits, QSet<QString> sources, std::shared_ptr<const void> symbols);
    void removeWhere(const std::function<bool(const TileKey &)> &test);
    void clear();

    std::int64_t totalCost() const { return m_entries.totalCost(); }
    int size() const { return m_entries.size(); }

private:
    static void trim(std::int64_t maxBytes);

    LruCache<TileKey, TileResult> m_entries;
};

// A display tile of the current level as the retention rules see it.
struct TileStatus
{
    bool hasSymbols = false;
    bool isFadedIn = false;
    bool isLoading = false;
    TileKey key;
};

namespace tile_retention {

// Every current tile has loaded and faded in (true for none).
bool currentLevelReady(const std::vector<TileStatus> &statuses);
// Whether the labels of a retained tile must still be drawn: not without labels; yes as soon as a current tile
// over the same ground is loading without labels; yes when no current tile covers its ground; else no.
bool retainedSymbolsNeeded(const std::vector<TileStatus> &statuses, bool retainedHasSymbols, const TileKey &retained);

} // namespace tile_retention

} // namespace vme
