#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <memory>

class QHttpMultiPart;
class QNetworkAccessManager;
class QNetworkReply;

namespace quorvane {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// Aborts one request from outside (the live reads). Firing before the request starts makes it fail at once.
class AbortTrigger
{
public:
    void fire();
    bool fired() const { return m_fired; }
    void attach(QNetworkReply *reply);

private:
    bool m_fired = false;
    QPointer<QNetworkReply> m_reply;
};

// What an answer holds, which decides how many bytes it may have.
enum class AnswerKind {
    Automatic, // JSON when the call accepts JSON, an image for a photo's path, else a document
    Json,
    Image,
    Document,
};

// The most bytes an answer of each kind may have (its body as received, after any decompression).
struct AnswerCaps
{
    static constexpr qint64 json = 16 * 1024 * 1024;
    static constexpr qint64 image = 32 * 1024 * 1024;
    static constexpr qint64 document = 128 * 1024 * 1024;
};

// One request as the client sends it.
struct HttpCall
{
    QByteArray method = "GET"; // GET, POST, PATCH, ...
    QUrl url;
    HttpHeaders headers; // exactly these (plus what the HTTP stack itself adds)
    QByteArray body;
    QHttpMultiPart *multipart = nullptr; // sent instead of body; the exchange takes ownership
    // Deadline of the whole exchange (send and read the answer); 0 for none. Passing it aborts the request and
    // fails with Kind::Timeout.
    int timeoutMs = 0;
    // Deadline for the answer's status line and headers, and then for the rest of the body; 0 for none. Both fail
    // with Kind::Timeout.
    int headTimeoutMs = 0;
    int bodyTimeoutMs = 0;
    std::shared_ptr<AbortTrigger> abort;
    // The answer's byte cap: that of the kind unless `maxAnswerBytes` is set. An answer whose Content-Length or
    // received bytes pass it is aborted at once and the exchange fails with the "too large" error.
    AnswerKind answerKind = AnswerKind::Automatic;
    qint64 maxAnswerBytes = 0;
    // A successful (2xx) answer's body is written to this file as it arrives (private to the user, replacing the
    // file only once complete) instead of being held in memory; HttpAnswer::bodyFile then names it.
    QString bodyFile;
};

// The answer of a request: any status, its headers and the whole body.
struct HttpAnswer
{
    int status = 0;
    HttpHeaders headers;
    QByteArray body;
    QString bodyFile; // set when the body went to HttpCall::bodyFile (`body` is then empty)

    // The value of a header (name compared without case), or none.
    std::optional<QByteArray> header(QByteArrayView name) const;
};

// The HTTP side of the client: one QNetworkAccessManager, the trusted certificates, redirects kept to the origin
// the request was sent to, deadlines that abort the request and are told apart from connection failures.
// TLS errors are never ignored.
class ApiHttpClient : public QObject
{
    Q_OBJECT
public:
    // `extraCaPem`: CA certificates (PEM) trusted in addition to the system's store, for loopback hosts only (the
    // development backend's CA never vouches for a real host).
    explicit ApiHttpClient(const QByteArray &extraCaPem, QObject *parent = nullptr);
    ~ApiHttpClient() override;

    // Sends the call and returns its answer, whatever its status. A request without an answer throws
    // QuorvaneTransportException.
    QCoro::Task<HttpAnswer> exchange(HttpCall call);

    // Releases the connections; every later exchange fails with Kind::Closed.
    void close();
    bool isClosed() const { return m_closed; }

    // The TLS configuration of a request to `url`: the system's store, plus the extra CA for a loopback host.
    const QSslConfiguration &sslConfiguration(const QUrl &url) const
    {
        return isLoopbackHost(url.host()) ? m_loopbackSsl : m_ssl;
    }
    // 127.0.0.1 (and the rest of 127.0.0.0/8), ::1 and localhost.
    static bool isLoopbackHost(const QString &host);
    QNetworkAccessManager *network() const { return m_network; }

    // The byte cap of a call's answer.
    static qint64 answerCap(const HttpCall &call);
    // The text of the failure of an answer past its cap.
    static QString tooLargeText();

    // Whether `target` has the scheme, host and port of `origin`.
    static bool sameOrigin(const QUrl &origin, const QUrl &target);

    // Qt's HTTP stack gives all connections to one host a single TLS context and files every session ticket a TLS
    // 1.3 server sends (two per connection, each with the server's certificates) in that context's cache, which it
    // never reads back and which only empties when the connections are released. A server that closes its
    // connections often (after a few requests, or after each) would make that cache grow by kilobytes per request
    // all day. So after this many new TLS connections the client releases its idle connections, with their context,
    // when an exchange starts with no other in flight.
    static constexpr int handshakesBeforeRelease = 64;
    // New TLS connections made since the connections were last released, and how many times they were.
    int handshakesHeld() const { return m_handshakes; }
    int connectionReleases() const { return m_releases; }
    // Exchanges started and not yet ended.
    int exchangesInFlight() const { return m_inFlight; }

private:
    void releaseIdleConnections();

    QNetworkAccessManager *m_network;
    QSslConfiguration m_ssl;
    QSslConfiguration m_loopbackSsl;
    bool m_closed = false;
    int m_inFlight = 0;
    int m_handshakes = 0;
    int m_releases = 0;
};

} // namespace quorvane
