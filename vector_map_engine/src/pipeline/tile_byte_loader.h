#pragma once

#include "core/cancellation_token.h"
#include "core/shared_result.h"
#include "core/tile_key.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace vme {

class ByteCache;
class Clock;
class VectorTileProvider;

// The tile's bytes (never empty). `stale`: they came from an expired disk entry; the caller revalidates.
struct TileBytesLoaded
{
    QByteArray bytes;
    bool stale = false;
};
// The source has no tile at this key. `stale` as above.
struct TileBytesAbsent
{
    bool stale = false;
};
// Nothing can be shown now: cancelled, disposed, or failed with nothing on disk.
struct TileBytesUnavailable
{
};
using TileBytesResult = std::variant<TileBytesLoaded, TileBytesAbsent, TileBytesUnavailable>;

// The future of the shared tile byte cache; it may resolve to null (no disk cache).
using ByteCacheFuture = SharedResult<std::shared_ptr<ByteCache>>;

// Decides where the bytes of one tile come from: a fresh disk entry, else an expired one (served at once and
// revalidated by the caller), else the provider. Remembers absent tiles as zero-length entries, throttles keys
// whose load failed, and performs the refresh of expired entries. Holds no memory cache. UI thread only.
class TileByteLoader
{
public:
    static constexpr std::chrono::seconds errorRetryDelay { 15 };

    TileByteLoader(std::shared_ptr<VectorTileProvider> provider, ByteCacheFuture diskCache, Clock *clock = nullptr);

    // The provider's cache key, "/", z, "/", x, "/", y.
    QString cacheKeyOf(const TileKey &key) const;

    // A load of the key failed less than errorRetryDelay ago.
    bool throttled(const TileKey &key) const;
    void noteSuccess(const TileKey &key) { m_failures.remove(key); }
    void noteFailure(const TileKey &key);

    using IsDisposed = std::function<bool()>;

    // A future that has already resolved to `cache` (null: no disk cache).
    static ByteCacheFuture readyCache(std::shared_ptr<ByteCache> cache);

    // Never throws.
    QCoro::Task<TileBytesResult> load(TileKey key, CancellationTokenPtr cancel, IsDisposed isDisposed);
    // Revalidates an expired entry whose bytes were `oldBytes` (empty for a known-absent tile): nothing when
    // nothing changed or the refresh was skipped (another one running, or a failed one less than 15 s ago).
    QCoro::Task<std::optional<TileBytesResult>> refresh(
        TileKey key, QByteArray oldBytes, CancellationTokenPtr cancel, IsDisposed isDisposed);
    // The bytes of the key's disk entry when it exists but is no longer fresh.
    QCoro::Task<std::optional<QByteArray>> expiredBytes(TileKey key);

    // Forgets failures and running refreshes; neither the provider nor the disk cache is touched.
    void dispose();

    const std::shared_ptr<VectorTileProvider> &provider() const { return m_provider; }

private:
    bool recentlyFailed(const QHash<TileKey, QDateTime> &times, const TileKey &key) const;
    static QCoro::Task<> write(std::shared_ptr<ByteCache> cache, QString key, QByteArray bytes);

    std::shared_ptr<VectorTileProvider> m_provider;
    ByteCacheFuture m_diskCache;
    Clock &m_clock;
    QHash<TileKey, QDateTime> m_failures;
    QSet<TileKey> m_refreshing;
    QHash<TileKey, QDateTime> m_refreshFailures;
    // Increments on dispose: refreshes started before it no longer touch `m_refreshing`.
    quint64 m_generation = 0;
};

} // namespace vme
