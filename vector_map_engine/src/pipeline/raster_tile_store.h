#pragma once

#include "cache/lru_cache.h"
#include "cache/single_flight.h"
#include "pipeline/tile_byte_loader.h"
#include "style/source_descriptors.h"

#include <QImage>
#include <QSet>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace vme {

class Logger;

// A decoded raster or DEM tile. The image is the holder's own handle (an implicitly shared copy): releasing it
// (dispose) never affects the store's copy or any other holder's.
struct RasterTile
{
    TileKey key;
    QImage image;

    void dispose() { image = QImage(); }
};

// Serves decoded images of one raster or raster-dem source: a memory cache of images shared per provider, one
// load per key, the 15 s failure throttle, a set of keys known to be absent and background revalidation of tiles
// served from expired disk entries, reporting changes through `onChanged`. UI thread only. Create it with
// std::make_shared: running loads keep it alive.
class RasterTileStore : public std::enable_shared_from_this<RasterTileStore>
{
public:
    using MemoryCache = LruCache<TileKey, QImage>;
    static constexpr int memoryEntries = 128;

    RasterTileStore(ByteCacheFuture diskCache, RasterTileSource source, std::int64_t memoryBudget, std::shared_ptr<Logger> logger,
        Clock *clock = nullptr);
    ~RasterTileStore();
    RasterTileStore(const RasterTileStore &) = delete;
    RasterTileStore &operator=(const RasterTileStore &) = delete;

    // The tile with its own image handle, or none when known absent, throttled, undecodable, cancelled or failed.
    QCoro::Task<std::optional<RasterTile>> obtain(TileKey key, CancellationTokenPtr cancel);
    // The tile, or, when the source has none for it (known absent), its nearest ancestor that it has: the part of
    // the ancestor over the key is drawn magnified in its place. None when the tile failed otherwise.
    QCoro::Task<std::optional<RasterTile>> obtainOrAncestor(TileKey key, CancellationTokenPtr cancel);
    // Memory lookup (counts as a use).
    std::optional<RasterTile> peek(const TileKey &key);
    std::optional<RasterTile> peekWithAncestors(const TileKey &key);
    bool knownAbsent(const TileKey &key) const { return m_absentKeys.contains(key); }
    // The data key of a display key: one level up for tiles larger than 256 pixels, never deeper than the
    // display zoom, within the provider's zoom range.
    std::optional<TileKey> dataKeyFor(const TileKey &displayKey) const;
    void revalidateIfStale(const TileKey &displayKey);
    // Lets a background operation run on; an error only gives the diagnostic "revalidation of <key> failed: ...".
    void detach(QCoro::Task<> future, const TileKey &key);

    std::function<void(const TileKey &)> onChanged;

    void dispose();
    bool isDisposed() const { return m_disposed; }

    // Empties every raster memory cache of the process; images already handed out stay valid.
    static void clearMemoryCaches();
    static std::shared_ptr<MemoryCache> memoryCacheFor(const QString &providerCacheKey, std::int64_t budget);

    MemoryCache &memory() { return *m_memory; }
    TileByteLoader &loader() { return m_loader; }
    const RasterTileSource &source() const { return m_source; }

    // Decoded images so far (each load decodes at most once).
    int decodeCount() const { return m_decodeCount; }

private:
    static QCoro::Task<QImage> load(std::shared_ptr<RasterTileStore> self, TileKey key, CancellationTokenPtr token);
    static QCoro::Task<> revalidate(std::shared_ptr<RasterTileStore> self, TileKey key, QByteArray oldBytes);
    QImage decode(const TileKey &key, const QByteArray &bytes);
    void startRevalidation(const TileKey &key, const QByteArray &oldBytes);

    RasterTileSource m_source;
    std::shared_ptr<Logger> m_logger; // shared: a detached revalidation may outlive the layer that made the store
    TileByteLoader m_loader;
    std::shared_ptr<MemoryCache> m_memory;
    SingleFlight<TileKey, QImage> m_flights;
    QSet<TileKey> m_absentKeys;
    CancellationTokenPtr m_revalidationToken;
    bool m_disposed = false;
    int m_decodeCount = 0;
};

} // namespace vme
