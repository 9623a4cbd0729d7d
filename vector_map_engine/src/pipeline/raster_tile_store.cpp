/*
 * Turns tile bytes from the byte loader into decoded images and hands them out by key. A request
 * tries the shared memory cache, then the known-absent set and the failure throttle, and only then
 * joins or starts a load that fetches, decodes and stores the image. Bytes from an expired disk
 * entry are used at once, while a detached refresh asks the provider again and reports a
 * difference through the change callback. Running loads and refreshes own a reference to the
 * store, so disposal is a flag they check, not the object's destruction.
 */
#include "pipeline/raster_tile_store.h"

#include "pipeline/detached_revalidation.h"

#include "core/gzip.h"
#include "core/tile_zoom.h"
#include "provider/vector_tile_provider.h"
#include "style/logger.h"

#include <QHash>

#include <algorithm>

namespace vme {

namespace {

QHash<QString, std::shared_ptr<RasterTileStore::MemoryCache>> &memoryCaches()
{
    static QHash<QString, std::shared_ptr<RasterTileStore::MemoryCache>> caches;
    return caches;
}

// Raster tiles larger than this once unpacked are refused like undecodable ones.
constexpr std::int64_t maxUnpackedRasterBytes = 16 * 1024 * 1024;

} // namespace

// The loader is built from m_source, not from the moved-from parameter, so m_source must stay
// declared before m_loader. The cache may already exist with another store's budget; the newest
// store's budget then applies to every store sharing it.
RasterTileStore::RasterTileStore(
    ByteCacheFuture diskCache, RasterTileSource source, std::int64_t memoryBudget, std::shared_ptr<Logger> logger, Clock *clock)
    : m_source(std::move(source)),
      m_logger(std::move(logger)),
      m_loader(m_source.provider, std::move(diskCache), clock),
      m_revalidationToken(std::make_shared<CancellationToken>())
{
    m_memory = memoryCacheFor(m_source.provider->cacheKey(), memoryBudget);
    m_memory->setMaxCost(memoryBudget);
}

RasterTileStore::~RasterTileStore() = default;

// The budget matters only when the cache is created here; an existing one is returned unchanged.
// Cost is four bytes per pixel, so a 256 by 256 image weighs 262,144.
std::shared_ptr<RasterTileStore::MemoryCache> RasterTileStore::memoryCacheFor(
    const QString &providerCacheKey, std::int64_t budget)
{
    auto &caches = memoryCaches();
    auto it = caches.find(providerCacheKey);
    if (it == caches.end()) {
        // An evicted image is released with the cache's handle; holders of copies keep theirs.
        auto cache = std::make_shared<MemoryCache>(memoryEntries, budget,
            [](const QImage &image) { return std::int64_t(image.width()) * image.height() * 4; });
        it = caches.insert(providerCacheKey, std::move(cache));
    }
    return it.value();
}

void RasterTileStore::clearMemoryCaches()
{
    for (const auto &cache : memoryCaches())
        cache->clear();
}

std::optional<RasterTile> RasterTileStore::peek(const TileKey &key)
{
    if (auto hit = m_memory->get(key))
        return RasterTile { key, *hit };
    return std::nullopt;
}

std::optional<RasterTile> RasterTileStore::peekWithAncestors(const TileKey &key)
{
    const std::function<std::optional<RasterTile>(const TileKey &)> lookup
        = [this](const TileKey &k) { return peek(k); };
    return tile_zoom::findWithAncestors<RasterTile>(key, m_source.provider->minZoom(), lookup);
}

std::optional<TileKey> RasterTileStore::dataKeyFor(const TileKey &displayKey) const
{
    try {
        // An offset of -1 applies above 256 pixels: a 512-pixel source shown at zoom 10 is read at
        // zoom 9, subject to the provider's zoom limits. A key that cannot be mapped throws and
        // becomes no key.
        return tile_zoom::dataKeyForDisplay(displayKey, m_source.tileSize > 256 ? -1 : 0, m_source.provider->maxZoom(),
            m_source.provider->minZoom(), true);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QCoro::Task<std::optional<RasterTile>> RasterTileStore::obtain(TileKey key, CancellationTokenPtr cancel)
{
    if (auto hit = peek(key))
        co_return std::optional<RasterTile>(*hit);
    // Checked before joining a flight, so a key known absent or throttled costs neither a disk
    // read nor a request.
    if (m_absentKeys.contains(key) || m_loader.throttled(key))
        co_return std::nullopt;
    std::shared_ptr<RasterTileStore> self = shared_from_this();
    const SharedResult<QImage> flight = m_flights.run(
        key, [self, key](std::shared_ptr<JoinedCancellationToken> token) { return load(self, key, std::move(token)); },
        std::move(cancel));
    QImage image;
    try {
        image = co_await flight;
    } catch (...) {
        // A failed or cancelled flight looks like an undecodable tile to the caller: no image.
        image = QImage();
    }
    if (image.isNull())
        co_return std::nullopt;
    co_return std::optional<RasterTile>(RasterTile { key, image });
}

QCoro::Task<std::optional<RasterTile>> RasterTileStore::obtainOrAncestor(TileKey key, CancellationTokenPtr cancel)
{
    std::shared_ptr<RasterTileStore> self = shared_from_this();
    const std::int64_t minZoom = std::max<std::int64_t>(0, self->m_source.provider->minZoom());
    for (TileKey at = key;;) {
        std::optional<RasterTile> tile = co_await self->obtain(at, cancel);
        // Only a known-absent tile leads to its parent; a throttled or failed one ends the walk,
        // so a temporary error is not covered by an ancestor. If zooms 14 and 13 are absent and 12
        // exists, the result carries the zoom 12 key.
        if (tile || self->m_disposed || !self->m_absentKeys.contains(at) || at.z <= minZoom
            || (cancel && cancel->isCancelled()))
            co_return tile;
        at = at.ancestorAt(at.z - 1);
    }
}

QImage RasterTileStore::decode(const TileKey &key, const QByteArray &bytes)
{
    ++m_decodeCount;
    try {
        const QByteArray plain = bytes.size() > 1 && isGzip(bytes) ? gunzip(bytes, maxUnpackedRasterBytes) : bytes;
        QImage image = QImage::fromData(plain);
        if (!image.isNull())
            return image;
    } catch (const std::exception &) { }
    // Both a null image and an exception from unpacking end here, so broken bytes are throttled
    // like a failed request.
    m_loader.noteFailure(key);
    return {};
}

QCoro::Task<QImage> RasterTileStore::load(
    std::shared_ptr<RasterTileStore> self, TileKey key, CancellationTokenPtr token)
{
    if (self->m_disposed)
        co_return QImage();
    const TileBytesResult bytes = co_await self->m_loader.load(key, token, disposedCheck(self));
    if (const auto *absent = std::get_if<TileBytesAbsent>(&bytes)) {
        self->m_absentKeys.insert(key);
        // Empty old bytes tell the refresh that the tile was absent, so a repeated "not found"
        // counts as no change.
        if (absent->stale)
            self->startRevalidation(key, QByteArray());
        co_return QImage();
    }
    const auto *loaded = std::get_if<TileBytesLoaded>(&bytes);
    if (!loaded)
        co_return QImage();
    QImage image = self->decode(key, loaded->bytes);
    if (!image.isNull()) {
        self->m_memory->put(key, image);
        self->m_loader.noteSuccess(key);
    }
    // Runs even when decoding failed, since the provider may by now have bytes that do decode.
    if (loaded->stale)
        self->startRevalidation(key, loaded->bytes);
    co_return QImage(image);
}

void RasterTileStore::startRevalidation(const TileKey &key, const QByteArray &oldBytes)
{
    detach(revalidate(shared_from_this(), key, oldBytes), key);
}

QCoro::Task<> RasterTileStore::revalidate(std::shared_ptr<RasterTileStore> self, TileKey key, QByteArray oldBytes)
{
    const std::optional<TileBytesResult> refreshed
        = co_await self->m_loader.refresh(key, oldBytes, self->m_revalidationToken, disposedCheck(self));
    // No result means unchanged or skipped, so the image in memory stays and nobody is notified.
    if (!refreshed || self->m_disposed)
        co_return;
    if (std::holds_alternative<TileBytesUnavailable>(*refreshed)) {
        // The absence rested on an expired entry that could not be confirmed, so the key is
        // released and a later request may try again. A tile with an old image keeps it.
        if (oldBytes.isEmpty())
            self->m_absentKeys.remove(key);
        co_return;
    }
    if (std::holds_alternative<TileBytesAbsent>(*refreshed)) {
        self->m_absentKeys.insert(key);
        self->m_memory->remove(key);
    } else {
        const QImage image = self->decode(key, std::get<TileBytesLoaded>(*refreshed).bytes);
        // New bytes that do not decode leave the old image in memory and raise no change.
        if (image.isNull() || self->m_disposed)
            co_return;
        self->m_absentKeys.remove(key);
        self->m_memory->put(key, image);
        self->m_loader.noteSuccess(key);
    }
    if (self->onChanged)
        self->onChanged(key);
}

void RasterTileStore::revalidateIfStale(const TileKey &displayKey)
{
    revalidateStaleTile(
        shared_from_this(), displayKey, [](std::shared_ptr<RasterTileStore> self, TileKey key, QByteArray oldBytes) {
            return revalidate(std::move(self), key, std::move(oldBytes));
        });
}

void RasterTileStore::detach(QCoro::Task<> future, const TileKey &key)
{
    runDetachedRevalidation(std::move(future), key.toString(), shared_from_this(), m_logger);
}

void RasterTileStore::dispose()
{
    // The flag is set before the cancel so that whatever the cancel wakes already sees it. The
    // memory cache is left alone because other stores may share it.
    m_disposed = true;
    m_revalidationToken->cancel();
    m_flights.clear();
    m_loader.dispose();
}

} // namespace vme
