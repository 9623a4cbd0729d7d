#pragma once

#include "cache/single_flight.h"
#include "provider/http_client.h"
#include "provider/vector_tile_provider.h"

#include <memory>

namespace vme {

class Clock;
class Logger;

// Fills a URL template ("{z}", "{x}", "{y}") and fetches the tile over HTTP with its own client. One request per
// URL at a time; failed requests are tried three times in all, 250 ms and 500 ms apart. Create it with
// std::make_shared: running requests keep it alive.
class NetworkVectorTileProvider final : public VectorTileProvider,
                                        public std::enable_shared_from_this<NetworkVectorTileProvider>
{
public:
    static constexpr int retryCount = 2;
    static constexpr std::int64_t maxTileBytes = 16 * 1024 * 1024;

    NetworkVectorTileProvider(QString urlTemplate, HttpHeaders headers, int maxZoom, int minZoom, Logger &logger,
        Clock *clock = nullptr, HttpOptions clientOptions = {});
    ~NetworkVectorTileProvider() override;

    QString cacheKey() const override { return urlTemplate; }
    int minZoom() const override { return m_minZoom; }
    int maxZoom() const override { return m_maxZoom; }
    QCoro::Task<TileResponse> load(TileKey key, CancellationTokenPtr cancel) override;
    void dispose() override;

    QString url(const TileKey &key) const;
    bool isDisposed() const { return m_disposed; }

    const QString urlTemplate;
    const HttpHeaders headers;

private:
    static QCoro::Task<TileResponse> fetchTile(
        std::shared_ptr<NetworkVectorTileProvider> self, QString url, std::shared_ptr<JoinedCancellationToken> token);

    int m_maxZoom;
    int m_minZoom;
    Logger &m_logger;
    Clock &m_clock;
    std::unique_ptr<HttpClient> m_client;
    SingleFlight<QString, TileResponse> m_flights;
    bool m_disposed = false;
};

} // namespace vme
