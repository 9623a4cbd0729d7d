/*
 * Answers tile requests from a memory cache and fills that cache by loading and preparing bytes. A
 * miss in obtain joins or starts a load, which fetches bytes through the loader, has the executor
 * prepare them and stores the result. When the bytes were stale, the tile is served anyway and a
 * detached revalidate fetches it again, replaces the cached tile and calls onChanged. The
 * coroutines hold a shared pointer to the store and check m_disposed after their waits, so nothing
 * is cached once dispose has run.
 */
#include "pipeline/tile_store.h"

#include "pipeline/detached_revalidation.h"

#include "core/tile_zoom.h"
#include "pipeline/executor/platform_executor.h"
#include "provider/vector_tile_provider.h"
#include "style/logger.h"

#include <QHash>

#include <algorithm>

namespace vme {

namespace {

// Created on first use and kept for the life of the process. The map shares ownership of its
// caches, so tiles survive the stores that loaded them. There is no lock; callers have to stay on
// the UI thread.
QHash<QString, std::shared_ptr<TileStore::MemoryCache>> &memoryCaches()
{
    static QHash<QString, std::shared_ptr<TileStore::MemoryCache>> caches;
    return caches;
}

} // namespace

TileStore::TileStore(ByteCacheFuture diskCache, QPointer<PlatformExecutor> executor, TileFilterPlan filterPlan,
    UsedFields usedFields, PromoteIds promoteIds, std::shared_ptr<VectorTileProvider> provider,
    std::int64_t memoryBudget, std::shared_ptr<Logger> logger, Clock *clock)
    : m_provider(provider),
      m_executor(std::move(executor)),
      m_logger(std::move(logger)),
      m_loader(provider, std::move(diskCache), clock),
      m_usedFields(std::move(usedFields)),
      m_promoteIds(std::move(promoteIds)),
      m_filterPlan(std::move(filterPlan)),
      m_revalidationToken(std::make_shared<CancellationToken>())
{
    // Reads the members, since the parameters of the same name have already been moved from.
    m_memory = memoryCacheFor(memorySignature(m_provider->cacheKey(), m_usedFields, m_promoteIds), memoryBudget);
    // The cache may have been created earlier with another budget. The newest store's budget then
    // applies to all stores that share it.
    m_memory->setMaxCost(memoryBudget);
}

TileStore::~TileStore() = default;

// Layers and fields are sorted because sets and hashes have no fixed order, and equal settings
// must give equal text. With cache key "K", layer road, fields name and class and promoted
// property ref, the result is "K|road:class,name#id=ref".
QString TileStore::memorySignature(
    const QString &providerCacheKey, const UsedFields &usedFields, const PromoteIds &promoteIds)
{
    QString out = providerCacheKey;
    QStringList names = usedFields.keys();
    std::sort(names.begin(), names.end());
    for (const QString &name : names) {
        out += QLatin1Char('|') + name + QLatin1Char(':');
        const auto &fields = usedFields.value(name);
        if (!fields) {
            out += QLatin1Char('*');
        } else {
            QStringList sorted = fields->values();
            std::sort(sorted.begin(), sorted.end());
            out += sorted.join(QLatin1Char(','));
        }
        if (const auto it = promoteIds.constFind(name); it != promoteIds.cend())
            out += QStringLiteral("#id=") + it.value();
    }
    return out;
}

std::shared_ptr<TileStore::MemoryCache> TileStore::memoryCacheFor(const QString &signature, std::int64_t budget)
{
    auto &caches = memoryCaches();
    auto it = caches.find(signature);
    if (it == caches.end()) {
        auto cache = std::make_shared<MemoryCache>(
            memoryEntries, budget, [](const PreparedTilePtr &tile) { return tile ? tile->cost : 0; });
        it = caches.insert(signature, std::move(cache));
    }
    return it.value();
}

void TileStore::forgetMemoryCaches()
{
    memoryCaches().clear();
}

PreparedTilePtr TileStore::emptyTile(const TileKey &key)
{
    auto tile = std::make_shared<PreparedTile>();
    tile->key = key;
    tile->cost = emptyTileCost;
    return tile;
}

QCoro::Task<PreparedTilePtr> TileStore::obtain(TileKey key, CancellationTokenPtr cancel, int priority)
{
    // Memory comes before the throttle, so a cached tile is served even while new loads of its key
    // are held back.
    if (auto hit = m_memory->get(key))
        co_return PreparedTilePtr(*hit);
    if (m_loader.throttled(key))
        co_return PreparedTilePtr();
    // The lambda's copy keeps the store alive while the load runs. Concurrent calls for one key
    // share that load, which runs with the priority of the call that started it.
    std::shared_ptr<TileStore> self = shared_from_this();
    const SharedResult<PreparedTilePtr> flight = m_flights.run(
        key,
        [self, key, priority](
            std::shared_ptr<JoinedCancellationToken> token) { return load(self, key, priority, std::move(token)); },
        std::move(cancel));
    PreparedTilePtr tile;
    try {
        tile = co_await flight;
    } catch (...) {
        tile = nullptr;
    }
    co_return tile;
}

QCoro::Task<PreparedTilePtr> TileStore::prepareBytes(
    TileKey key, QByteArray bytes, CancellationTokenPtr token, int priority)
{
    // The executor is not owned and may have been destroyed; without it no tile can be prepared.
    if (!m_executor)
        co_return PreparedTilePtr();
    PrepareInput input;
    input.z = key.z;
    input.x = key.x;
    input.y = key.y;
    input.bytes = bytes;
    input.usedFields = m_usedFields;
    input.promoteIds = m_promoteIds;
    input.filterIds = m_filterPlan.idsAt(int(key.z));
    const PrepareResult result = m_executor->prepare(std::move(input), std::move(token), priority);
    PreparedTilePtr tile = co_await result;
    co_return tile;
}

// Static with `self` taken by value, so the coroutine's own frame keeps the store alive across the
// waits. An absent tile is cached as an empty one, while unavailable bytes give null and leave the
// cache as it is.
QCoro::Task<PreparedTilePtr> TileStore::load(
    std::shared_ptr<TileStore> self, TileKey key, int priority, CancellationTokenPtr token)
{
    if (self->m_disposed)
        co_return PreparedTilePtr();
    const TileBytesResult bytes = co_await self->m_loader.load(key, token, disposedCheck(self));
    if (const auto *absent = std::get_if<TileBytesAbsent>(&bytes)) {
        PreparedTilePtr empty = emptyTile(key);
        self->m_memory->put(key, empty);
        // The empty byte array tells revalidate that the old state was "no tile", not old data.
        if (absent->stale)
            self->startRevalidation(key, QByteArray(), priority);
        co_return empty;
    }
    const auto *loaded = std::get_if<TileBytesLoaded>(&bytes);
    if (!loaded)
        co_return PreparedTilePtr();
    PreparedTilePtr tile = co_await self->prepareBytes(key, loaded->bytes, token, priority);
    if (self->m_disposed)
        co_return PreparedTilePtr();
    if (tile) {
        self->m_memory->put(key, tile);
        // Success is noted only once the tile is prepared, so bytes that arrive but cannot be
        // decoded count as a failure.
        self->m_loader.noteSuccess(key);
        if (loaded->stale)
            self->startRevalidation(key, loaded->bytes, priority);
        co_return tile;
    }
    // A cancelled preparation also gives null. It must not be noted as a failure, or the key would
    // be throttled for the next caller.
    if (token->isCancelled())
        co_return PreparedTilePtr();
    self->m_loader.noteFailure(key);
    // Stale bytes that cannot be prepared are still refetched, since the source may have good ones
    // by now.
    if (loaded->stale)
        self->startRevalidation(key, loaded->bytes, priority);
    co_return PreparedTilePtr();
}

void TileStore::startRevalidation(const TileKey &key, const QByteArray &oldBytes, int priority)
{
    detach(revalidate(shared_from_this(), key, oldBytes, priority), key);
}

// Runs under the store's own token, so a caller that cancels its obtain does not stop the refresh;
// dispose does. Returning early skips onChanged, which is called only when the cached tile was
// replaced.
QCoro::Task<> TileStore::revalidate(std::shared_ptr<TileStore> self, TileKey key, QByteArray oldBytes, int priority)
{
    const std::optional<TileBytesResult> refreshed
        = co_await self->m_loader.refresh(key, oldBytes, self->m_revalidationToken, disposedCheck(self));
    if (!refreshed || self->m_disposed)
        co_return;
    if (std::holds_alternative<TileBytesUnavailable>(*refreshed)) {
        // A remembered absence that could not be confirmed is dropped, so the next obtain asks
        // again. Old tile data stays in use instead.
        if (oldBytes.isEmpty())
            self->m_memory->remove(key);
        co_return;
    }
    if (std::holds_alternative<TileBytesAbsent>(*refreshed)) {
        self->m_memory->put(key, emptyTile(key));
    } else {
        const QByteArray bytes = std::get<TileBytesLoaded>(*refreshed).bytes;
        PreparedTilePtr tile = co_await self->prepareBytes(key, bytes, self->m_revalidationToken, priority);
        if (self->m_disposed)
            co_return;
        // The old tile stays cached when the new bytes cannot be prepared.
        if (!tile) {
            if (!self->m_revalidationToken->isCancelled())
                self->m_loader.noteFailure(key);
            co_return;
        }
        self->m_memory->put(key, tile);
        self->m_loader.noteSuccess(key);
    }
    // The cache already holds the new tile here, so the listener can read it with peek.
    if (self->onChanged)
        self->onChanged(key);
}

void TileStore::detach(QCoro::Task<> future, const TileKey &key)
{
    runDetachedRevalidation(std::move(future), key.toString(), shared_from_this(), m_logger);
}

PreparedTilePtr TileStore::peek(const TileKey &key)
{
    if (auto hit = m_memory->get(key))
        return *hit;
    return nullptr;
}

PreparedTilePtr TileStore::peekWithAncestors(const TileKey &key)
{
    const std::function<std::optional<PreparedTilePtr>(const TileKey &)> lookup
        = [this](const TileKey &k) -> std::optional<PreparedTilePtr> {
        if (auto hit = m_memory->get(k))
            return *hit;
        // A miss has to be nullopt, not a null tile, for the search to go on to the next ancestor.
        return std::nullopt;
    };
    return tile_zoom::findWithAncestors<PreparedTilePtr>(key, m_provider->minZoom(), lookup).value_or(nullptr);
}

std::optional<TileKey> TileStore::dataKeyFor(const TileKey &displayKey) const
{
    // A display key for which the zoom computation throws has no data tile, and callers get
    // nullopt.
    try {
        return tile_zoom::dataKeyForDisplay(displayKey, -1, m_provider->maxZoom(), m_provider->minZoom());
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

void TileStore::revalidateIfStale(const TileKey &displayKey)
{
    revalidateStaleTile(
        shared_from_this(), displayKey, [](std::shared_ptr<TileStore> self, TileKey key, QByteArray oldBytes) {
            return revalidate(std::move(self), key, std::move(oldBytes), 0);
        });
}

void TileStore::dispose()
{
    // Set before anything is cancelled, so a coroutine resumed by the steps below already sees a
    // disposed store and returns without writing to the shared cache.
    m_disposed = true;
    m_revalidationToken->cancel();
    m_flights.clear();
    m_loader.dispose();
}

} // namespace vme
