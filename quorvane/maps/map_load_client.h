#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>

#include <memory>

namespace vme {
class HttpClient;
}

namespace quorvane {

// The HTTP client the base map hands to the map engine: counts the requests in flight, remembers the addresses
// whose last attempt failed and the time of the last network activity, and applies 15 s time-outs. A tile the
// source answers 404 for is an empty tile, not a failure. Trusts the development CA as the REST client does.
class MapLoadClient
{
public:
    static constexpr int timeoutMs = 15000;

    // `extraCaPem`: CA certificates trusted besides the system's (empty in a release build).
    explicit MapLoadClient(const QByteArray &extraCaPem);
    ~MapLoadClient();
    MapLoadClient(const MapLoadClient &) = delete;
    MapLoadClient &operator=(const MapLoadClient &) = delete;

    const std::shared_ptr<vme::HttpClient> &client() const { return m_client; }
    int inFlight() const { return m_state->inFlight; }
    const QSet<QString> &failedUrls() const { return m_state->failedUrls; }
    QDateTime lastActivity() const { return m_state->lastActivity; }
    void close();

private:
    struct State
    {
        int inFlight = 0;
        QSet<QString> failedUrls;
        QDateTime lastActivity;
    };
    std::shared_ptr<State> m_state;
    std::shared_ptr<vme::HttpClient> m_client;
};

} // namespace quorvane
