#pragma once

#include "cache/lru_cache.h"
#include "cache/single_flight.h"
#include "provider/http_client.h"
#include "provider/pmtiles/pmtiles_format.h"
#include "provider/vector_tile_provider.h"

#include <memory>
#include <optional>

namespace vme {

class Clock;
class Logger;

// Byte ranges of one archive URL. A range answer is checked: a 206 must carry exactly the bytes asked for (fewer
// only where short answers are tolerated). A server that ignores ranges and sends the whole archive (200) is read
// once: the body is kept, up to maxWholeArchiveBytes, and later ranges are cut from it.
class PmTilesRangeReader
{
public:
    static constexpr std::int64_t maxWholeArchiveBytes = 32 * 1024 * 1024;

    PmTilesRangeReader(std::shared_ptr<HttpClient> client, QString url, HttpHeaders headers);

    QCoro::Task<QByteArray> fetch(std::int64_t offset, std::int64_t length, bool tolerateShort = false);

    const std::shared_ptr<HttpClient> client;
    const QString url;
    const HttpHeaders headers;
    bool holdsWholeArchive() const { return m_whole.has_value(); }
    int requestCount() const { return m_requests; }

private:
    QByteArray sliceOfWhole(std::int64_t offset, std::int64_t length, bool tolerateShort) const;

    std::optional<QByteArray> m_whole;
    bool m_rangeRefused = false;
    int m_requests = 0;
};

// Serves the tiles of a PMTiles version 3 archive read by HTTP range requests. Create it with open(). The HTTP
// client is the caller's and is never closed here.
class PmTilesVectorTileProvider final : public VectorTileProvider,
                                        public std::enable_shared_from_this<PmTilesVectorTileProvider>
{
public:
    static constexpr int retryCount = 2;
    static constexpr std::int64_t maxTileBytes = 16 * 1024 * 1024;

    // Reads the header and the root directory (one request when the root lies in the first 16384 bytes). Zooms
    // left out come from the header. Throws PmTilesException, RangeNotSupported, GzipError or HttpError.
    static QCoro::Task<std::shared_ptr<PmTilesVectorTileProvider>> open(QString url, std::shared_ptr<HttpClient> client,
        HttpHeaders headers, std::optional<int> maxZoom, std::optional<int> minZoom, Logger &logger,
        Clock *clock = nullptr);

    PmTilesVectorTileProvider(std::shared_ptr<PmTilesRangeReader> reader, PmTilesHeader header, PmTilesDirectory root,
        int minZoom, int maxZoom, Logger &logger, Clock &clock);

    QString cacheKey() const override { return QStringLiteral("pmtiles:") + url(); }
    int minZoom() const override { return m_minZoom; }
    int maxZoom() const override { return m_maxZoom; }
    QCoro::Task<TileResponse> load(TileKey key, CancellationTokenPtr cancel) override;
    void dispose() override;

    QString url() const { return m_reader->url; }
    const PmTilesHeader &header() const { return m_header; }
    const PmTilesRangeReader &reader() const { return *m_reader; }
    const LruCache<std::int64_t, std::shared_ptr<const PmTilesDirectory>> &leafCache() const { return m_leaves; }

private:
    using DirectoryPtr = std::shared_ptr<const PmTilesDirectory>;

    static QCoro::Task<TileResponse> loadTile(std::shared_ptr<PmTilesVectorTileProvider> self, std::uint64_t tileId,
        std::shared_ptr<JoinedCancellationToken> token);
    static QCoro::Task<DirectoryPtr> leafDirectory(std::shared_ptr<PmTilesVectorTileProvider> self, PmTilesEntry entry);
    static QCoro::Task<DirectoryPtr> downloadLeaf(std::shared_ptr<PmTilesVectorTileProvider> self, PmTilesEntry entry);
    static QCoro::Task<std::optional<QByteArray>> fetchRetrying(std::shared_ptr<PmTilesVectorTileProvider> self,
        std::int64_t offset, std::int64_t length, CancellationTokenPtr token);

    std::shared_ptr<PmTilesRangeReader> m_reader;
    PmTilesHeader m_header;
    Logger &m_logger;
    Clock &m_clock;
    int m_minZoom;
    int m_maxZoom;
    DirectoryPtr m_root;
    LruCache<std::int64_t, DirectoryPtr> m_leaves;
    SingleFlight<std::int64_t, DirectoryPtr> m_leafFlights;
    SingleFlight<std::uint64_t, TileResponse> m_tileFlights;
    bool m_disposed = false;
};

} // namespace vme
