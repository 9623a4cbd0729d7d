/*
 * Wraps an HTTP client whose request hook keeps a running account of the map's network activity.
 * The hook writes into a shared state and the getters read it, so a caller can tell whether
 * loading is under way, has failed or has gone quiet.
 */
#include "quorvane/maps/map_load_client.h"

#include "platform/clock.h"
#include "provider/http_client.h"

#include <QSslCertificate>
#include <QSslConfiguration>

namespace quorvane {

MapLoadClient::MapLoadClient(const QByteArray &extraCaPem) : m_state(std::make_shared<State>())
{
    m_state->lastActivity = Clock::now();
    vme::HttpOptions options;
    options.idleTimeout = std::chrono::milliseconds(timeoutMs);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    if (!extraCaPem.trimmed().isEmpty())
        ssl.addCaCertificates(QSslCertificate::fromData(extraCaPem, QSsl::Pem));
    options.sslConfiguration = ssl;
    m_client = std::make_shared<vme::HttpClient>(options);
    // The hook holds the state weakly, so a request that ends after this object is gone changes
    // nothing.
    std::weak_ptr<State> weak = m_state;
    vme::RequestHook hook;
    hook.started = [weak](const QUrl &, vme::RequestKind) {
        if (auto state = weak.lock()) {
            ++state->inFlight;
            state->lastActivity = Clock::now();
        }
    };
    hook.finished = [weak](const QUrl &url, vme::RequestKind kind, int status) {
        auto state = weak.lock();
        if (!state)
            return;
        state->inFlight = std::max(0, state->inFlight - 1);
        state->lastActivity = Clock::now();
        const QString text = url.toString();
        // A tile template answering 404 says the source has no tile there: the map shows empty ground.
        const bool absentTile = kind == vme::RequestKind::tile && status == 404;
        // A status of zero or less counts as failed. A later success removes the address again.
        if (status > 0 && (status < 400 || absentTile))
            state->failedUrls.remove(text);
        else
            state->failedUrls.insert(text);
    };
    m_client->setRequestHook(std::move(hook));
}

MapLoadClient::~MapLoadClient()
{
    close();
}

void MapLoadClient::close()
{
    m_client->close();
}

} // namespace quorvane
