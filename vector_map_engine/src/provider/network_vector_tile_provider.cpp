/*
 * Fetches vector tiles over HTTP from a URL template and sorts the answers into data, not found,
 * error and cancelled. load fills in the template and joins requests for the same URL into one
 * flight; fetchTile runs that flight with retries through the HTTP client. Disposal and
 * cancellation are checked before each attempt and after its wait, and they win over any answer
 * that has arrived. Logged URLs and error texts are redacted first.
 */
#include "provider/network_vector_tile_provider.h"

#include "core/clock.h"
#include "core/redact_keys.h"
#include "style/logger.h"

namespace vme {

NetworkVectorTileProvider::NetworkVectorTileProvider(QString urlTemplate, HttpHeaders headers, int maxZoom, int minZoom,
    Logger &logger, Clock *clock, HttpOptions clientOptions)
    : urlTemplate(std::move(urlTemplate)),
      headers(std::move(headers)),
      m_maxZoom(maxZoom),
      m_minZoom(minZoom),
      m_logger(logger),
      m_clock(clock ? *clock : Clock::system()),
      m_client(std::make_unique<HttpClient>(std::move(clientOptions)))
{ }

NetworkVectorTileProvider::~NetworkVectorTileProvider() = default;

// Replaces each occurrence of the three placeholders. The template "t/{z}/{x}/{y}" with z 3, x 4
// and y 2 gives "t/3/4/2".
QString NetworkVectorTileProvider::url(const TileKey &key) const
{
    QString out = urlTemplate;
    out.replace(QLatin1String("{z}"), QString::number(key.z));
    out.replace(QLatin1String("{x}"), QString::number(key.x));
    out.replace(QLatin1String("{y}"), QString::number(key.y));
    return out;
}

QCoro::Task<TileResponse> NetworkVectorTileProvider::load(TileKey key, CancellationTokenPtr cancel)
{
    if (m_disposed)
        co_return TileResponseCancelled {};
    const QString tileUrl = url(key);
    // A weak pointer, so a function held by m_flights cannot keep alive the provider that owns
    // m_flights.
    std::weak_ptr<NetworkVectorTileProvider> weak = weak_from_this();
    auto flight = m_flights.run(
        tileUrl,
        [weak, tileUrl](std::shared_ptr<JoinedCancellationToken> token) -> QCoro::Task<TileResponse> {
            auto self = weak.lock();
            if (!self)
                return [](void) -> QCoro::Task<TileResponse> { co_return TileResponseCancelled {}; }();
            // The lambda only starts the coroutine and is not one itself, because a coroutine
            // lambda's captures die with the lambda object. fetchTile takes its arguments by
            // value, so its frame owns them and keeps the provider alive.
            return fetchTile(std::move(self), tileUrl, std::move(token));
        },
        std::move(cancel));
    co_return co_await flight;
}

void NetworkVectorTileProvider::dispose()
{
    if (m_disposed)
        return;
    // Set before the client closes: the aborted requests throw into fetchTile, which then sees the
    // flag and answers cancelled instead of logging or retrying.
    m_disposed = true;
    m_flights.clear();
    m_client->close();
}

// Makes at most retryCount + 1 attempts. Exceptions and statuses not handled below, such as 500,
// are retried; data, not found, an unusable body and a refused authorization end the loop at once.
QCoro::Task<TileResponse> NetworkVectorTileProvider::fetchTile(
    std::shared_ptr<NetworkVectorTileProvider> self, QString url, std::shared_ptr<JoinedCancellationToken> token)
{
    const QString shownUrl = redactKeys(url);
    for (int attempt = 0;; ++attempt) {
        if (self->m_disposed || token->isCancelled())
            co_return TileResponseCancelled {};
        QString error;
        try {
            // The token is not passed on, so cancelling does not abort a running request; it is
            // noticed when the request ends.
            const HttpResponse response
                = co_await self->m_client->get(QUrl(url), self->headers, maxTileBytes, nullptr, RequestKind::tile);
            if (self->m_disposed || token->isCancelled())
                co_return TileResponseCancelled {};
            const int status = response.status;
            if (status == 200) {
                if (response.body.isEmpty()) {
                    // An empty answer is not a statement that the tile does not exist: do not let it be
                    // remembered as absent.
                    self->m_logger.log(QStringLiteral("tile request returned an empty body: ") + shownUrl);
                    co_return TileResponseError {};
                }
                // A page sent with status 200 is not tile data. Comparing only the start also
                // matches a type followed by a charset.
                if (response.contentType.trimmed().toLower().startsWith("text/html")) {
                    self->m_logger.log(QStringLiteral("tile request returned an HTML page: ") + shownUrl);
                    co_return TileResponseError {};
                }
                co_return TileResponseData { response.body };
            }
            if (status == 204 || status == 404 || status == 410)
                co_return TileResponseNotFound {};
            // The same headers would be sent again, so a retry is not attempted.
            if (status == 401 || status == 403) {
                self->m_logger.log(QStringLiteral("tile request unauthorized (%1): %2").arg(status).arg(shownUrl));
                co_return TileResponseError {};
            }
            error = QStringLiteral("HTTP %1").arg(status);
        } catch (const std::exception &e) {
            error = redactKeys(QString::fromUtf8(e.what()));
        }
        if (self->m_disposed || token->isCancelled())
            co_return TileResponseCancelled {};
        if (attempt >= retryCount) {
            self->m_logger.log(QStringLiteral("tile request failed: %1 (%2)").arg(shownUrl, error));
            co_return TileResponseError {};
        }
        // The wait doubles with each attempt: 250 ms after the first, 500 after the second, 1000
        // after the third, as far as retryCount allows.
        co_await self->m_clock.sleep(std::chrono::milliseconds(250 << attempt));
    }
}

} // namespace vme
