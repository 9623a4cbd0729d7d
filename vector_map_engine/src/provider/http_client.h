#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;
class QNetworkReply;

namespace vme {

using HttpHeaders = QMap<QString, QString>;

// A failure of the HTTP client itself: connection, time-out, a body over its cap, a closed client, an answer
// status a caller refuses. Its text never holds an unmasked credential.
class HttpError : public std::runtime_error
{
public:
    explicit HttpError(const QString &message, int status = 0)
        : std::runtime_error(message.toStdString()), status(status)
    { }
    QString message() const { return QString::fromUtf8(what()); }
    // The answer's status when one had arrived (a body refused for its size), else 0.
    int status = 0;
};

struct HttpResponse
{
    int status = 0;
    QByteArray body;
    QByteArray contentType;
};

struct HttpOptions
{
    // The whole request, from sending to the last body byte.
    std::chrono::milliseconds timeout { 30000 };
    // The longest wait for the next byte.
    std::chrono::milliseconds idleTimeout { 15000 };
    // Bodies above this many bytes are refused while they arrive.
    std::int64_t maxBodyBytes = 32 * 1024 * 1024;
    // Extra trust for development builds and tests; TLS errors are never ignored.
    std::optional<QSslConfiguration> sslConfiguration;
};

// What a request asks for: a tile of a tile template (whose 404 only says the source has no tile there), or
// anything else (style documents, glyph ranges, archives, TileJSON).
enum class RequestKind { other, tile };

// Told of every request of a client: once when it starts and once when it ends, with the answer's status or 0
// when no answer arrived (connection error, time-out, abort, refused body). Called on the client's thread.
struct RequestHook
{
    std::function<void(const QUrl &url, RequestKind kind)> started;
    std::function<void(const QUrl &url, RequestKind kind, int status)> finished;
};

// The engine's HTTP client: GET with request headers, a deadline and a body cap on every request. Wraps the
// caller's QNetworkAccessManager (borrowed) or one of its own.
class HttpClient
{
public:
    explicit HttpClient(HttpOptions options = {}, QNetworkAccessManager *borrowed = nullptr);
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // One GET. Answers any HTTP status; throws HttpError when no answer arrives, the deadline passes, the body
    // exceeds `maxBodyBytes` (the client's cap when negative), `guard` is destroyed meanwhile or the client is
    // closed.
    QCoro::Task<HttpResponse> get(QUrl url, HttpHeaders headers, std::int64_t maxBodyBytes = -1,
        QPointer<QObject> guard = nullptr, RequestKind kind = RequestKind::other);
    // Replaces the hook told of every later request.
    void setRequestHook(RequestHook hook) { m_hook = std::move(hook); }

    // Aborts running requests; later requests fail. Idempotent.
    void close();
    bool isClosed() const { return m_closed; }

    const HttpOptions &options() const { return m_options; }

private:
    HttpOptions m_options;
    std::unique_ptr<QNetworkAccessManager> m_owned;
    QPointer<QNetworkAccessManager> m_manager;
    std::unique_ptr<QObject> m_requests; // parent of a watcher per running request; deleted by close()
    bool m_closed = false;
    RequestHook m_hook;
};

} // namespace vme
