#pragma once

// An in-process HTTPS (or plain HTTP) backend for tests: a route table answered from a server thread on
// 127.0.0.1, with a log of every request received. Clients trust its certificate explicitly through
// fakeBackendSslConfiguration(); TLS errors are never ignored.
//
//     FakeBackend backend;
//     backend.on("GET", "/trips/{id}", [](const FakeRequest &r) {
//         return FakeResponse::json(200, QJsonObject{{"id", r.pathParam("id")}});
//     });
//     // client GETs backend.baseUrl() + "/trips/7"
//
// Kept-alive connections stay open, however long idle, until the client closes them or the backend stops.

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace quorvane::test {

using FakeHeaders = QList<QPair<QByteArray, QByteArray>>;

struct FakeMultipartPart
{
    QString name;
    QString fileName; // empty for a plain text field
    QString contentType; // as the part declared it; empty when it declared none
    QByteArray data;
};

struct FakeRequest
{
    QString method; // "GET", "POST", ... ("HEAD" is answered by the GET routes)
    QString path; // below the base path and percent-decoded: "/trips/a b"
    QString rawPath; // below the base path as sent: "/trips/a%20b"
    QByteArray target; // the whole request target as sent, base path and query included
    QMap<QString, QString> query; // decoded query items; the first value of a repeated key
    QHash<QString, QString> pathParams; // the {name} segments of the matched route, decoded
    FakeHeaders headers; // as received (names in the sender's spelling)
    QByteArray body; // the raw body; empty for a multipart form (see parts)
    QJsonValue json; // the body parsed as JSON, Undefined when it is not JSON
    QList<FakeMultipartPart> parts; // the parts of a multipart/form-data body

    bool hasHeader(QByteArrayView name) const;
    QByteArray header(QByteArrayView name) const; // case-insensitive; empty when absent
    QString pathParam(const QString &name) const { return pathParams.value(name); }
    QJsonObject jsonObject() const { return json.toObject(); }
    const FakeMultipartPart *part(const QString &name) const; // nullptr when absent
};

struct FakeResponse
{
    enum class Action {
        Answer, // send status, headers and body
        CloseConnection, // close the connection without answering (a connection error for the client; Qt
                         // may first send the request again on a new connection, so one client attempt can
                         // reach the handler several times: switch behaviour by a flag, not by a call count)
        Stall, // never answer; the connection is closed when the backend stops
    };

    int status = 200;
    FakeHeaders headers;
    QByteArray body;
    int delayMs = 0; // wait this long before acting (cut short when the backend stops)
    qsizetype truncateAt = -1; // >= 0: announce the whole body but send only this many bytes, then close
    Action action = Action::Answer;

    static FakeResponse json(int status, const QJsonValue &value);
    static FakeResponse empty(int status);
    static FakeResponse bytes(int status, const QByteArray &contentType, const QByteArray &data);
    // `data` as a server honouring byte ranges answers `request`: 206 with the asked "bytes=a-b" or "bytes=a-"
    // (the end clamped to the last byte), 416 from beyond the end, 200 with everything without a range.
    static FakeResponse byteRange(const FakeRequest &request, const QByteArray &data);
    static FakeResponse redirect(const QUrl &location, int status = 302);
    static FakeResponse closeConnection();
    static FakeResponse stall();

    FakeResponse withHeader(const QByteArray &name, const QByteArray &value) const;
    FakeResponse withDelay(int ms) const;
    // A connection lost in the middle of the body: exactly one request reaches the handler per client attempt.
    FakeResponse withTruncatedBody(qsizetype sentBytes) const;
};

class FakeBackend
{
public:
    enum Mode { Tls, Plain };
    using Handler = std::function<FakeResponse(const FakeRequest &)>;

    explicit FakeBackend(Mode mode = Tls, const QString &basePath = QStringLiteral("/api"));
    ~FakeBackend();
    FakeBackend(const FakeBackend &) = delete;
    FakeBackend &operator=(const FakeBackend &) = delete;

    int port() const;
    QUrl origin() const; // "https://127.0.0.1:PORT"
    QUrl baseUrl() const; // origin + base path: "https://127.0.0.1:PORT/api"
    QUrl url(const QString &path) const; // baseUrl + path ("/trips/7"); the path may carry a query

    // Routes match the path below the base path. A pattern's "{name}" segment matches one non-empty segment.
    // The route added last wins when several match. Requests without a route get 404 {"detail": "Not Found"}.
    // Handlers run on the backend's threads, several at a time: guard what they share with the test.
    void on(const QString &method, const QString &pathPattern, Handler handler);
    void clearRoutes();

    // Every request received, in arrival order, logged before its handler runs.
    QList<FakeRequest> requests() const;
    int requestCount() const;
    void clearLog();
    // Processes the test thread's events until at least n requests were logged or the time is up.
    bool waitForRequests(int n, int timeoutMs = 5000) const;

    // The CA that signs every TLS fake of this process (made once per process).
    static QByteArray caCertificatePem();
    static QSslCertificate caCertificate();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// The system's CA store plus the fakes' CA, for QNetworkRequest::setSslConfiguration.
QSslConfiguration fakeBackendSslConfiguration();

} // namespace quorvane::test
