#pragma once

#include "cache/lru_cache.h"
#include "cache/single_flight.h"
#include "pipeline/prepared_tile.h"
#include "pipeline/tile_byte_loader.h"
#include "pipeline/tile_filter_plan.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace vme {

class Logger;
class PlatformExecutor;

// Serves the prepared vector tiles of one vector source to the map layer: from a memory cache shared by every
// store that prepares tiles the same way (same provider, used fields and promoted ids), else by loading the bytes
// and preparing them on the executor's workers. Collapses concurrent requests of one tile, throttles failed tiles
// for 15 s, remembers absent tiles as empty prepared tiles and revalidates tiles served from expired disk entries
// in the background, reporting replaced tiles through `onChanged`.
//
// UI thread only. Create it with std::make_shared: running loads keep it alive.
class TileStore : public std::enable_shared_from_this<TileStore>
{
public:
    using MemoryCache = LruCache<TileKey, PreparedTilePtr>;

    static constexpr int memoryEntries = 256;
    static constexpr std::int64_t emptyTileCost = 64;
    // The memory budget the application gives its stores.
    static constexpr std::int64_t defaultMemoryBudget = 25165824;

    TileStore(ByteCacheFuture diskCache, QPointer<PlatformExecutor> executor, TileFilterPlan filterPlan,
        UsedFields usedFields, PromoteIds promoteIds, std::shared_ptr<VectorTileProvider> provider,
        std::int64_t memoryBudget, std::shared_ptr<Logger> logger, Clock *clock = nullptr);
    ~TileStore();
    TileStore(const TileStore &) = delete;
    TileStore &operator=(const TileStore &) = delete;

    // The prepared tile of a data key, or null when absent from memory and throttled, cancelled, failed or
    // disposed. A tile the source does not have gives an empty prepared tile. `priority` orders the preparation
    // queue (lower first).
    QCoro::Task<PreparedTilePtr> obtain(TileKey key, CancellationTokenPtr cancel, int priority);
    // Memory lookup (counts as a use); no loading.
    PreparedTilePtr peek(const TileKey &key);
    // The key's tile or that of its nearest cached ancestor (at most six keys, not below the provider's minimum
    // zoom).
    PreparedTilePtr peekWithAncestors(const TileKey &key);
    // The data tile that feeds a display tile: one zoom level up, clamped to the provider's zoom range.
    std::optional<TileKey> dataKeyFor(const TileKey &displayKey) const;
    // When the data tile of the display key is not in memory and its disk entry has expired, refetches it in the
    // background.
    void revalidateIfStale(const TileKey &displayKey);
    // Lets a background operation of this store run on; an error only gives the diagnostic
    // "revalidation of <key> failed: <error>".
    void detach(QCoro::Task<> future, const TileKey &key);

    // Called with a data key when a revalidation replaced its tile.
    std::function<void(const TileKey &)> onChanged;

    // Marks the store disposed, cancels its revalidations, forgets its running loads and disposes the loader. The
    // shared memory cache keeps its tiles.
    void dispose();
    bool isDisposed() const { return m_disposed; }

    MemoryCache &memory() { return *m_memory; }
    TileByteLoader &loader() { return m_loader; }
    const std::shared_ptr<VectorTileProvider> &provider() const { return m_provider; }

    // The key of the memory cache shared by stores that prepare tiles alike: the provider's cache key, then per
    // used source layer in ascending order "|", name, ":", the sorted wanted fields joined by "," (or "*"), and
    // "#id=" with the promoted property when there is one.
    static QString memorySignature(
        const QString &providerCacheKey, const UsedFields &usedFields, const PromoteIds &promoteIds);
    // The process-wide memory cache of a signature (created with 256 entries and `budget` on first use).
    static std::shared_ptr<MemoryCache> memoryCacheFor(const QString &signature, std::int64_t budget);
    // Forgets the process-wide memory caches: stores made afterwards start empty (a cold start in benchmarks).
    static void forgetMemoryCaches();

    // The tile standing for a key the source has no tile at: no source layers, cost 64.
    static PreparedTilePtr emptyTile(const TileKey &key);

private:
    static QCoro::Task<PreparedTilePtr> load(
        std::shared_ptr<TileStore> self, TileKey key, int priority, CancellationTokenPtr token);
    static QCoro::Task<> revalidate(std::shared_ptr<TileStore> self, TileKey key, QByteArray oldBytes, int priority);
    QCoro::Task<PreparedTilePtr> prepareBytes(TileKey key, QByteArray bytes, CancellationTokenPtr token, int priority);
    void startRevalidation(const TileKey &key, const QByteArray &oldBytes, int priority);

    std::shared_ptr<VectorTileProvider> m_provider;
    QPointer<PlatformExecutor> m_executor;
    std::shared_ptr<Logger> m_logger; // shared: a detached revalidation may outlive the layer that made the store
    TileByteLoader m_loader;
    UsedFields m_usedFields;
    PromoteIds m_promoteIds;
    TileFilterPlan m_filterPlan;
    std::shared_ptr<MemoryCache> m_memory;
    SingleFlight<TileKey, PreparedTilePtr> m_flights;
    CancellationTokenPtr m_revalidationToken;
    bool m_disposed = false;
};

} // namespace vme
