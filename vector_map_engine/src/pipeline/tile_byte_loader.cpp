/*
 * Fetches the bytes of one tile from the disk cache or the provider and sorts the outcome into
 * loaded, absent or unavailable. A load reads the disk first and asks the provider only when no
 * entry exists, fresh or expired; a refresh goes straight to the provider and reports only what
 * differs from the bytes the caller already has. Loads and refreshes keep separate failure times,
 * so a failed refresh does not block loads of the same key. Since disposal or cancellation can
 * happen during any wait, the coroutines check for it before handing out results.
 */
#include "pipeline/tile_byte_loader.h"

#include "cache/byte_cache.h"
#include "core/clock.h"
#include "provider/vector_tile_provider.h"

namespace vme {

// The clock is held by reference, so one passed in must outlive the loader.
TileByteLoader::TileByteLoader(std::shared_ptr<VectorTileProvider> provider, ByteCacheFuture diskCache, Clock *clock)
    : m_provider(std::move(provider)), m_diskCache(std::move(diskCache)), m_clock(clock ? *clock : Clock::system())
{ }

namespace {
QCoro::Task<std::shared_ptr<ByteCache>> resolved(std::shared_ptr<ByteCache> cache)
{
    co_return std::shared_ptr<ByteCache>(cache);
}
} // namespace

ByteCacheFuture TileByteLoader::readyCache(std::shared_ptr<ByteCache> cache)
{
    return ByteCacheFuture::start(resolved(std::move(cache)));
}

QString TileByteLoader::cacheKeyOf(const TileKey &key) const
{
    return QStringLiteral("%1/%2/%3/%4").arg(m_provider->cacheKey()).arg(key.z).arg(key.x).arg(key.y);
}

// The limit is exclusive: 14,999 ms after a failure the key is still held back, at 15,000 ms it is
// free. Old times are not purged here; a newer failure overwrites them.
bool TileByteLoader::recentlyFailed(const QHash<TileKey, QDateTime> &times, const TileKey &key) const
{
    const auto it = times.constFind(key);
    if (it == times.cend())
        return false;
    return it.value().msecsTo(m_clock.now()) < std::chrono::milliseconds(errorRetryDelay).count();
}

bool TileByteLoader::throttled(const TileKey &key) const
{
    return recentlyFailed(m_failures, key);
}

void TileByteLoader::noteFailure(const TileKey &key)
{
    m_failures.insert(key, m_clock.now());
}

// Static and with parameters by value, so the running write owns all it needs and does not depend
// on the loader. Callers do not await it, which is why errors end here.
QCoro::Task<> TileByteLoader::write(std::shared_ptr<ByteCache> cache, QString key, QByteArray bytes)
{
    try {
        co_await cache->put(key, bytes);
    } catch (...) {
        // A failed write only loses the cache entry.
    }
}

QCoro::Task<TileBytesResult> TileByteLoader::load(TileKey key, CancellationTokenPtr cancel, IsDisposed isDisposed)
{
    if (!cancel)
        cancel = CancellationToken::none();
    auto stopped = [&] { return (isDisposed && isDisposed()) || cancel->isCancelled(); };
    const QString diskKey = cacheKeyOf(key);
    std::shared_ptr<ByteCache> cache;
    try {
        cache = co_await m_diskCache;
    } catch (...) {
        // A disk cache that failed to open is treated as no disk cache, and the load goes on with
        // the provider.
        cache = nullptr;
    }
    if (stopped())
        co_return TileBytesUnavailable {};
    if (cache) {
        const std::optional<QByteArray> fresh = co_await cache->get(diskKey);
        if (stopped())
            co_return TileBytesUnavailable {};
        if (fresh) {
            // A zero-length entry is the stored form of "no such tile", so it must not be passed
            // on as loaded bytes.
            if (fresh->isEmpty())
                co_return TileBytesAbsent { false };
            co_return TileBytesLoaded { QByteArray(*fresh), false };
        }
        const std::optional<QByteArray> old = co_await cache->getStale(diskKey);
        if (stopped())
            co_return TileBytesUnavailable {};
        if (old) {
            if (old->isEmpty())
                co_return TileBytesAbsent { true };
            co_return TileBytesLoaded { QByteArray(*old), true };
        }
    }

    const TileResponse response = co_await m_provider->load(key, cancel);
    if (std::holds_alternative<TileResponseError>(response)) {
        noteFailure(key);
        // The lookups before the request found nothing, so this catches an entry written while it
        // ran. It is reported as not stale, which keeps the caller from starting a refresh right
        // after a failure.
        std::optional<QByteArray> old;
        if (cache)
            old = co_await cache->getStale(diskKey);
        if ((isDisposed && isDisposed()) || !old)
            co_return TileBytesUnavailable {};
        if (old->isEmpty())
            co_return TileBytesAbsent { false };
        co_return TileBytesLoaded { QByteArray(*old), false };
    }
    // Cancelling is not a failure: no time is noted, so the key can be requested again at once.
    if (std::holds_alternative<TileResponseCancelled>(response))
        co_return TileBytesUnavailable {};
    if (std::holds_alternative<TileResponseNotFound>(response)) {
        if (cache)
            write(cache, diskKey, QByteArray());
        if (isDisposed && isDisposed())
            co_return TileBytesUnavailable {};
        co_return TileBytesAbsent { false };
    }
    const QByteArray bytes = std::get<TileResponseData>(response).bytes;
    // Stored before the disposal check, so a finished download still reaches the disk when its
    // caller has gone. From here a cancel no longer discards the answer; only disposal does.
    if (cache)
        write(cache, diskKey, bytes);
    if (isDisposed && isDisposed())
        co_return TileBytesUnavailable {};
    if (bytes.isEmpty())
        co_return TileBytesAbsent { false };
    co_return TileBytesLoaded { bytes, false };
}

QCoro::Task<std::optional<TileBytesResult>> TileByteLoader::refresh(
    TileKey key, QByteArray oldBytes, CancellationTokenPtr cancel, IsDisposed isDisposed)
{
    if (recentlyFailed(m_refreshFailures, key))
        co_return std::nullopt;
    if (m_refreshing.contains(key))
        co_return std::nullopt;
    m_refreshing.insert(key);
    // Remembered to tell, after the waits, whether dispose has emptied m_refreshing in the
    // meantime.
    const quint64 generation = m_generation;
    if (!cancel)
        cancel = CancellationToken::none();

    // Stays empty unless something changed or the request brought no answer.
    std::optional<TileBytesResult> result;
    std::exception_ptr error;
    try {
        const TileResponse response = co_await m_provider->load(key, cancel);
        std::shared_ptr<ByteCache> cache;
        try {
            cache = co_await m_diskCache;
        } catch (...) {
            cache = nullptr;
        }
        const QString diskKey = cacheKeyOf(key);
        if (std::holds_alternative<TileResponseError>(response)) {
            m_refreshFailures.insert(key, m_clock.now());
            result = TileBytesUnavailable {};
        } else if (std::holds_alternative<TileResponseCancelled>(response)) {
            result = TileBytesUnavailable {};
        } else if (std::holds_alternative<TileResponseNotFound>(response)) {
            if (cache)
                write(cache, diskKey, QByteArray());
            m_failures.remove(key);
            m_refreshFailures.remove(key);
            // With empty old bytes the tile was already absent, so there is nothing to report.
            if (!(isDisposed && isDisposed()) && !oldBytes.isEmpty())
                result = TileBytesAbsent { false };
        } else {
            const QByteArray bytes = std::get<TileResponseData>(response).bytes;
            if (cache)
                write(cache, diskKey, bytes);
            m_failures.remove(key);
            m_refreshFailures.remove(key);
            // The write above happens even for identical bytes; only the report depends on the
            // comparison.
            if (!(isDisposed && isDisposed()) && bytes != oldBytes)
                result = bytes.isEmpty() ? TileBytesResult(TileBytesAbsent { false })
                                         : TileBytesResult(TileBytesLoaded { bytes, false });
        }
    } catch (...) {
        // Held back so the running mark below is removed first; otherwise the key could not be
        // refreshed again before a dispose.
        error = std::current_exception();
    }
    // After a dispose, a mark for this key may belong to a newer refresh, which must keep it.
    if (generation == m_generation)
        m_refreshing.remove(key);
    if (error)
        std::rethrow_exception(error);
    co_return result;
}

QCoro::Task<std::optional<QByteArray>> TileByteLoader::expiredBytes(TileKey key)
{
    std::shared_ptr<ByteCache> cache;
    try {
        cache = co_await m_diskCache;
    } catch (...) {
        cache = nullptr;
    }
    if (!cache)
        co_return std::nullopt;
    const QString diskKey = cacheKeyOf(key);
    const std::optional<QByteArray> fresh = co_await cache->get(diskKey);
    if (fresh)
        co_return std::nullopt;
    const std::optional<QByteArray> old = co_await cache->getStale(diskKey);
    // An expired "absent" entry gives an empty array, which differs from no value: that means a
    // fresh entry, no entry or no disk cache.
    co_return old ? std::optional<QByteArray>(QByteArray(*old)) : std::nullopt;
}

void TileByteLoader::dispose()
{
    m_failures.clear();
    m_refreshing.clear();
    m_refreshFailures.clear();
    ++m_generation;
}

} // namespace vme
