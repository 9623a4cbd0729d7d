/*
 * Tests the fake backend from the client's side. A test registers handlers with on(), sends real
 * HTTP requests over the loopback interface, and compares both what the client got back and what
 * the backend logged. Most requests go through the blocking sendRequest(); tests that need several
 * requests in flight drive QNetworkAccessManager or raw sockets themselves. Each test builds its
 * own backend, so routes and log start empty, and a handler must be registered before the request
 * it should answer is sent.
 */
#include "support/fake_backend.h"
#include "test_client.h"

#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

using namespace quorvane::test;

// Lets a FakeResponse travel through QVariant, which the "response" column of
// responsesArriveAsGiven_data() relies on. The macro belongs at global scope, hence the fully
// qualified name.
Q_DECLARE_METATYPE(quorvane::test::FakeResponse)

namespace {

// A body that is not a JSON object, such as a list or broken text, comes back as an empty object.
// A test expecting {} therefore can't tell these cases apart and should check the status as well.
QJsonValue bodyJson(const ClientReply &reply)
{
    return QJsonDocument::fromJson(reply.body).object();
}

} // namespace

// Qt Test runs the private slots in the order declared here. A slot ending in _data is not a test
// of its own: it fills the table for the slot with the same name, which then runs once per row.
class FakeBackendTest : public QObject
{
    Q_OBJECT

private slots:
    void routeMatching_data();
    void routeMatching();
    void laterRouteWins();
    void requestIsParsed();
    void nonJsonBodyHasNoJson();
    void multipartIsParsed();
    void responsesArriveAsGiven_data();
    void responsesArriveAsGiven();
    void requestLog();
    void delayOutlastsClientDeadline();
    void closeConnectionIsAConnectionError();
    void truncatedBodyIsAConnectionError();
    void stalledRequestEndsWhenBackendStops();
    void idleConnectionsStayOpenUntilTheBackendStops();
    void redirectToAnotherOrigin();
    void unknownRouteAnswers404();
    void tlsTrust_data();
    void tlsTrust();
    void plainHttp();
};

// Patterns are written without the base path while request paths spell out "/api" themselves. That
// is what lets the "outside the base path" row ask for "/trips/42" and expect 404.
void FakeBackendTest::routeMatching_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("requestPath"); // appended to the origin
    QTest::addColumn<int>("status");
    QTest::addColumn<QJsonObject>("params");

    QTest::newRow("literal") << "/health"
                             << "/api/health" << 200 << QJsonObject {};
    QTest::newRow("one parameter") << "/trips/{id}"
                                   << "/api/trips/42" << 200 << QJsonObject { { "id", "42" } };
    QTest::newRow("two parameters") << "/trips/{trip}/stops/{stop}"
                                    << "/api/trips/7/stops/3" << 200
                                    << QJsonObject { { "trip", "7" }, { "stop", "3" } };
    // The path has to be split at slashes before it is percent-decoded. "a%2Fb%20c" is then one
    // segment that decodes to "a/b c"; decoding first would give two segments and no match.
    QTest::newRow("encoded slash stays in the segment")
        << "/trips/{id}"
        << "/api/trips/a%2Fb%20c" << 200 << QJsonObject { { "id", "a/b c" } };
    QTest::newRow("query is not part of the path") << "/trips/{id}"
                                                   << "/api/trips/5?x=1" << 200 << QJsonObject { { "id", "5" } };
    QTest::newRow("extra segment") << "/trips/{id}"
                                   << "/api/trips/42/extra" << 404 << QJsonObject {};
    QTest::newRow("empty parameter") << "/trips/{id}"
                                     << "/api/trips/" << 404 << QJsonObject {};
    QTest::newRow("outside the base path") << "/trips/{id}"
                                           << "/trips/42" << 404 << QJsonObject {};
    // The "POST " prefix is a marker for routeMatching(), which strips it and sends the rest with
    // that verb. The route is registered for GET only, so a matching path still gives 404.
    QTest::newRow("other method") << "/trips/{id}"
                                  << "POST /api/trips/42" << 404 << QJsonObject {};
}

// The handler echoes the parameters it was given as a JSON object, so a single reply shows both
// whether the route matched and what was taken from the path.
void FakeBackendTest::routeMatching()
{
    QFETCH(QString, pattern);
    QFETCH(QString, requestPath);
    QFETCH(int, status);
    QFETCH(QJsonObject, params);

    FakeBackend backend;
    backend.on("GET", pattern, [](const FakeRequest &r) {
        QJsonObject found;
        for (auto it = r.pathParams.cbegin(); it != r.pathParams.cend(); ++it)
            found.insert(it.key(), it.value());
        return FakeResponse::json(200, found);
    });
    QByteArray verb = "GET";
    if (requestPath.startsWith("POST ")) {
        verb = "POST";
        requestPath = requestPath.mid(5);
    }
    QNetworkAccessManager manager;
    // Built from origin() rather than url(), so that a row can leave the base path. StrictMode
    // takes the escapes as written instead of trying to repair them.
    const ClientReply reply
        = sendRequest(manager, verb, QUrl(backend.origin().toString() + requestPath, QUrl::StrictMode));
    QCOMPARE(reply.status, status);
    // A 404 doesn't come from the echo handler, so there are no parameters to compare.
    if (status == 200) {
        QCOMPARE(bodyJson(reply).toObject(), params);
        QCOMPARE(backend.requests().constFirst().pathParams.size(), params.size());
    }
}

// Registering the same method and path again takes over from the earlier route. The second call
// uses "get" in lower case, so the expected 2 also proves that the method's case is ignored when
// matching.
void FakeBackendTest::laterRouteWins()
{
    FakeBackend backend;
    backend.on("GET", "/me", [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject { { "v", 1 } }); });
    backend.on("get", "/me", [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject { { "v", 2 } }); });
    QNetworkAccessManager manager;
    QCOMPARE(bodyJson(sendRequest(manager, "GET", backend.url("/me"))).toObject().value("v").toInt(), 2);
    // The same backend goes on serving with no routes left, and the path that just answered now
    // gives 404.
    backend.clearRoutes();
    QCOMPARE(sendRequest(manager, "GET", backend.url("/me")).status, 404);
}

// Sends one request with a bit of everything and checks how it is split up in the log. For
// "/api/trips/9?language=es&...", target keeps the whole text, while path drops both the "/api"
// base and the query.
void FakeBackendTest::requestIsParsed()
{
    FakeBackend backend;
    backend.on("PATCH", "/trips/{id}", [](const FakeRequest &) { return FakeResponse::empty(204); });
    QNetworkAccessManager manager;
    ClientOptions options;
    options.headers
        = { { "Authorization", "Bearer abc" }, { "Content-Type", "application/json" }, { "X-Mixed", "Yes" } };
    const QByteArray body = R"({"name":"Ñandú","stops":[1,2]})";
    // The key q is sent twice, as "a%20b" and "second". The lookup below expects "a b", so the
    // first value wins and is decoded.
    const ClientReply reply = sendRequest(
        manager, "PATCH", QUrl(backend.url("/trips/9").toString() + "?language=es&q=a%20b&q=second"), body, options);
    QCOMPARE(reply.status, 204);

    QCOMPARE(backend.requestCount(), 1);
    const FakeRequest r = backend.requests().constFirst();
    QCOMPARE(r.method, "PATCH");
    QCOMPARE(r.path, "/trips/9");
    QCOMPARE(r.rawPath, "/trips/9");
    QCOMPARE(r.target, "/api/trips/9?language=es&q=a%20b&q=second");
    QCOMPARE(r.query.value("language"), "es");
    QCOMPARE(r.query.value("q"), "a b");
    QCOMPARE(r.pathParam("id"), "9");
    // Sent as "Authorization" and looked up in lower case: header names are matched without regard
    // to case, and hasHeader() below follows the same rule.
    QCOMPARE(r.header("authorization"), "Bearer abc");
    QCOMPARE(r.header("x-mixed"), "Yes");
    QVERIFY(r.hasHeader("CONTENT-TYPE"));
    QVERIFY(!r.hasHeader("X-Absent"));
    QCOMPARE(r.body, body);
    QCOMPARE(r.jsonObject().value("name").toString(), QString::fromUtf8("Ñandú"));
    QCOMPARE(r.jsonObject().value("stops").toArray().size(), 2);
}

// No route is registered, so each request is answered with 404 and still logged. The json field
// stays undefined for broken or empty text, but a bare scalar counts: "true" becomes the JSON
// value true.
void FakeBackendTest::nonJsonBodyHasNoJson()
{
    FakeBackend backend;
    QNetworkAccessManager manager;
    sendRequest(manager, "POST", backend.url("/x"), "not json {");
    sendRequest(manager, "POST", backend.url("/x"), "");
    sendRequest(manager, "POST", backend.url("/x"), "true");
    const QList<FakeRequest> log = backend.requests();
    QCOMPARE(log.size(), 3);
    QVERIFY(log.at(0).json.isUndefined());
    // The raw bytes are kept even when they can't be parsed as JSON.
    QCOMPARE(log.at(0).body, "not json {");
    QVERIFY(log.at(1).json.isUndefined());
    QCOMPARE(log.at(2).json, QJsonValue(true));
}

void FakeBackendTest::multipartIsParsed()
{
    FakeBackend backend;
    backend.on("POST", "/chat/attachments", [](const FakeRequest &r) {
        return FakeResponse::json(200, QJsonObject { { "parts", r.parts.size() } });
    });

    // Created without a parent because sendRequest() makes it a child of the reply and so deletes
    // it with the reply. It must not be used after that call.
    auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart field;
    field.setHeader(QNetworkRequest::ContentDispositionHeader, R"(form-data; name="conversation_id")");
    field.setBody("77");
    multipart->append(field);
    // Bytes that a parser working on lines or C strings would damage: line breaks, a line that
    // starts like a boundary, three NULs and two bytes that are not valid UTF-8. The explicit 28
    // is the length of the literal, so the whole part is 28 + 3 + 2 = 33 bytes.
    const QByteArray fileBytes = QByteArray("%PDF-1.4\r\n--not-a-boundary\r\n", 28) + QByteArray(3, '\0') + "\xff\xfe";
    QHttpPart file;
    file.setHeader(QNetworkRequest::ContentDispositionHeader, R"(form-data; name="file"; filename="albarán.pdf")");
    file.setHeader(QNetworkRequest::ContentTypeHeader, "application/pdf");
    file.setBody(fileBytes);
    multipart->append(file);

    QNetworkAccessManager manager;
    const ClientReply reply = sendRequest(manager, "POST", backend.url("/chat/attachments"), {}, {}, multipart);
    QCOMPARE(reply.status, 200);
    QCOMPARE(bodyJson(reply).toObject().value("parts").toInt(), 2);

    const FakeRequest r = backend.requests().constFirst();
    const FakeMultipartPart *text = r.part("conversation_id");
    QVERIFY(text);
    QCOMPARE(text->data, "77");
    // An empty file name is what tells a plain form field from an uploaded file.
    QVERIFY(text->fileName.isEmpty());
    const FakeMultipartPart *pdf = r.part("file");
    QVERIFY(pdf);
    QCOMPARE(pdf->fileName, QString::fromUtf8("albarán.pdf"));
    QCOMPARE(pdf->contentType, "application/pdf");
    QCOMPARE(pdf->data, fileBytes);
    // part() gives a null pointer for an unknown name, so callers check it before use, as above.
    QVERIFY(!r.part("missing"));
}

// An empty contentType means the row makes no claim about that header, and the test then skips the
// comparison.
void FakeBackendTest::responsesArriveAsGiven_data()
{
    QTest::addColumn<FakeResponse>("response");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("json object") << FakeResponse::json(201, QJsonObject { { "id", 5 } }) << 201
                                 << QByteArray("application/json") << QByteArray(R"({"id":5})");
    QTest::newRow("json list") << FakeResponse::json(200, QJsonArray { 1, "a" }) << 200
                               << QByteArray("application/json") << QByteArray(R"([1,"a"])");
    QTest::newRow("json scalar") << FakeResponse::json(200, QJsonValue(3)) << 200 << QByteArray("application/json")
                                 << QByteArray("3");
    QTest::newRow("empty") << FakeResponse::empty(204) << 204 << QByteArray() << QByteArray();
    // The length 6 is needed because the literal holds a NUL: without it QByteArray would stop
    // after "%PDF" and the row would test four bytes.
    QTest::newRow("bytes") << FakeResponse::bytes(200, "application/pdf", QByteArray("%PDF\0\x01", 6)) << 200
                           << QByteArray("application/pdf") << QByteArray("%PDF\0\x01", 6);
    QTest::newRow("html error") << FakeResponse::bytes(500, "text/html", "<html>oops</html>") << 500
                                << QByteArray("text/html") << QByteArray("<html>oops</html>");
    // 200,000 spaces and "[]" make 200,002 bytes. They are valid JSON, yet must arrive with the
    // spaces intact, so the body can't be parsed and written out again on the way.
    QTest::newRow("json text large") << FakeResponse::bytes(200, "application/json", QByteArray(200000, ' ') + "[]")
                                     << 200 << QByteArray("application/json") << QByteArray(200000, ' ') + "[]";
}

void FakeBackendTest::responsesArriveAsGiven()
{
    QFETCH(FakeResponse, response);
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);

    FakeBackend backend;
    backend.on("GET", "/r", [response](const FakeRequest &) {
        return response.withHeader("ETag", "\"v1\"").withHeader("Retry-After", "30");
    });
    QNetworkAccessManager manager;
    ClientOptions options;
    // Asking for compression ourselves keeps Qt from unpacking it: the body must still come as given.
    options.headers = { { "Accept-Encoding", "gzip, deflate, br" } };
    const ClientReply reply = sendRequest(manager, "GET", backend.url("/r"), {}, options);
    // Covers only the statuses in the table, where the one failing row is 500. Qt maps other
    // failing statuses to other errors, so a 404 row, for example, would need this line extended.
    QCOMPARE(reply.error, status >= 400 ? QNetworkReply::InternalServerError : QNetworkReply::NoError);
    QCOMPARE(reply.status, status);
    if (!contentType.isEmpty())
        QCOMPARE(reply.header("Content-Type"), contentType);
    QCOMPARE(reply.body, body);
    QCOMPARE(reply.header("ETag"), "\"v1\"");
    QCOMPARE(reply.header("Retry-After"), "30");
    // The client offered gzip, deflate and br, and the backend must not take up the offer.
    QVERIFY(reply.header("Content-Encoding").isEmpty());
}

void FakeBackendTest::requestLog()
{
    FakeBackend backend;
    QNetworkAccessManager manager;
    // Nothing has been sent yet, so the short wait has to run out and return false.
    QVERIFY(!backend.waitForRequests(1, 20));

    // Requests sent without waiting: the log fills while the test thread processes events.
    QList<QNetworkReply *> replies;
    // sendRequest() would wait for each answer in turn, so the requests are started directly. They
    // then need the TLS configuration set here, which sendRequest() would otherwise add.
    for (int i = 0; i < 3; ++i) {
        QNetworkRequest request(backend.url(QString("/seq/%1").arg(i)));
        request.setSslConfiguration(fakeBackendSslConfiguration());
        replies.append(manager.get(request));
    }
    QVERIFY(backend.waitForRequests(3));
    QStringList paths;
    for (const FakeRequest &r : backend.requests())
        paths.append(r.path);
    // The requests may travel on parallel connections and be logged in any order, so the paths are
    // sorted before comparing.
    paths.sort();
    QCOMPARE(paths, QStringList({ "/seq/0", "/seq/1", "/seq/2" }));
    // A request is logged before its reply is complete, so the replies get their own wait before
    // they are deleted.
    QTRY_VERIFY(std::all_of(replies.cbegin(), replies.cend(), [](QNetworkReply *r) { return r->isFinished(); }));
    qDeleteAll(replies);

    backend.clearLog();
    QCOMPARE(backend.requestCount(), 0);
    // There is no route for this request; the log counts it all the same, starting again from
    // zero.
    sendRequest(manager, "DELETE", backend.url("/last"));
    QCOMPARE(backend.requestCount(), 1);
    QCOMPARE(backend.requests().constFirst().method, "DELETE");
}

// The client gives up after 100 ms while the answer is held for 2000, so it sees a cancelled
// operation and status 0. The backend logged the request on arrival, which is why the count is
// already 1.
void FakeBackendTest::delayOutlastsClientDeadline()
{
    FakeBackend backend;
    backend.on(
        "GET", "/fleet", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}).withDelay(2000); });
    QNetworkAccessManager manager;
    ClientOptions options;
    options.transferTimeoutMs = 100;
    const ClientReply late = sendRequest(manager, "GET", backend.url("/fleet"), {}, options);
    QCOMPARE(late.error, QNetworkReply::OperationCanceledError);
    QCOMPARE(late.status, 0);
    QCOMPARE(backend.requestCount(), 1);

    // Takes over from the slow route, as laterRouteWins() shows. This time the client sets no
    // deadline, so the 50 ms delay only makes the answer late.
    backend.on(
        "GET", "/fleet", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}).withDelay(50); });
    const ClientReply inTime = sendRequest(manager, "GET", backend.url("/fleet"));
    QCOMPARE(inTime.status, 200);
    QCOMPARE(inTime.body, "[]");
}

void FakeBackendTest::closeConnectionIsAConnectionError()
{
    FakeBackend backend;
    backend.on("POST", "/boom", [](const FakeRequest &) { return FakeResponse::closeConnection(); });
    backend.on("GET", "/fine", [](const FakeRequest &) { return FakeResponse::empty(200); });
    QNetworkAccessManager manager;
    const ClientReply reply = sendRequest(manager, "POST", backend.url("/boom"), "{}");
    QVERIFY(reply.finished);
    QCOMPARE(reply.status, 0);
    QCOMPARE(reply.error, QNetworkReply::RemoteHostClosedError);
    // Qt may send the request again on a fresh connection before giving up: at least one arrived.
    QVERIFY(backend.requestCount() >= 1);
    // Dropping one connection must leave the backend able to serve the next request.
    QCOMPARE(sendRequest(manager, "GET", backend.url("/fine")).status, 200);
}

// The reply promises 4096 bytes and the connection ends after 1000, which the client has to report
// as an error rather than as a short but successful body.
void FakeBackendTest::truncatedBodyIsAConnectionError()
{
    FakeBackend backend;
    const QByteArray pdf(4096, 'p');
    backend.on("GET", "/doc", [pdf](const FakeRequest &) {
        return FakeResponse::bytes(200, "application/pdf", pdf).withTruncatedBody(1000);
    });
    QNetworkAccessManager manager;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const ClientReply reply = sendRequest(manager, "GET", backend.url("/doc"));
        QCOMPARE(reply.error, QNetworkReply::RemoteHostClosedError);
        // Only "less than 4096" is checked, since how much the client keeps from a broken transfer
        // is up to Qt.
        QVERIFY(reply.body.size() < pdf.size());
        QCOMPARE(backend.requestCount(), attempt); // never sent again behind the client's back
    }
}

void FakeBackendTest::stalledRequestEndsWhenBackendStops()
{
    // Declared before the two replies so that it is destroyed after them. The manager is their
    // QObject parent, and if it went first it would delete replies that the unique_ptrs still own.
    QNetworkAccessManager manager;
    auto backend = std::make_unique<FakeBackend>();
    backend->on("GET", "/stall", [](const FakeRequest &) { return FakeResponse::stall(); });
    backend->on("GET", "/slow", [](const FakeRequest &) { return FakeResponse::empty(200).withDelay(600000); });
    backend->on("GET", "/other", [](const FakeRequest &) { return FakeResponse::empty(200); });

    QNetworkRequest request(backend->url("/stall"));
    request.setSslConfiguration(fakeBackendSslConfiguration());
    std::unique_ptr<QNetworkReply> stalled(manager.get(request));
    request.setUrl(backend->url("/slow"));
    std::unique_ptr<QNetworkReply> slow(manager.get(request));
    // Both requests must have reached the backend before it is stopped, or the test would only
    // show connections being refused.
    QVERIFY(backend->waitForRequests(2));

    // A stalled request holds no one else up.
    QCOMPARE(sendRequest(manager, "GET", backend->url("/other")).status, 200);
    QVERIFY(!stalled->isFinished());

    backend.reset(); // returns although both handlers would wait far longer
    QTRY_VERIFY(stalled->isFinished());
    QTRY_VERIFY(slow->isFinished());
    QVERIFY(stalled->error() != QNetworkReply::NoError);
    // Stopping ends the stalled request without an answer: the client never sees a status line.
    QCOMPARE(stalled->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 0);
}

void FakeBackendTest::idleConnectionsStayOpenUntilTheBackendStops()
{
    // Plain HTTP, so that the raw sockets below can write requests as text without a TLS
    // handshake.
    auto backend = std::make_unique<FakeBackend>(FakeBackend::Plain);
    backend->on("GET", "/ping", [](const FakeRequest &) { return FakeResponse::empty(204); });
    // HTTP/1.1 keeps a connection open unless told otherwise, so no Connection header is needed.
    // The blank line ends the request.
    const QByteArray ping = "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

    // More kept-alive connections than a small fixed pool of server threads would hold, all answered.
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < 24; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->connectToHost(QHostAddress::LocalHost, quint16(backend->port()));
        // Written before the connection is up: QTcpSocket buffers the bytes and sends them once
        // connected.
        sockets.back()->write(ping);
    }
    // peek() leaves the data in the socket's buffer, so the count adds up over the rounds: one
    // status line after the first ping, two after the second. Reading the data here would make the
    // second check fail.
    const auto answered = [&sockets](int times) {
        return std::all_of(sockets.begin(), sockets.end(), [times](const std::unique_ptr<QTcpSocket> &socket) {
            return socket->peek(1 << 16).count("HTTP/1.1 204") == times;
        });
    };
    QTRY_VERIFY(answered(1));
    // Each connection carries a next request.
    for (auto &socket : sockets)
        socket->write(ping);
    QTRY_VERIFY(answered(2));
    for (auto &socket : sockets)
        QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);

    backend.reset(); // returns at once, ending the idle connections
    for (auto &socket : sockets)
        QTRY_COMPARE(socket->state(), QAbstractSocket::UnconnectedState);
}

void FakeBackendTest::redirectToAnotherOrigin()
{
    // Both listen on the same machine, and the check below makes sure their origins differ;
    // otherwise this would be an ordinary redirect within one server.
    FakeBackend first;
    FakeBackend second;
    QVERIFY(first.origin() != second.origin());
    first.on(
        "GET", "/photo", [&second](const FakeRequest &) { return FakeResponse::redirect(second.url("/elsewhere")); });
    second.on("GET", "/elsewhere", [](const FakeRequest &) { return FakeResponse::bytes(200, "image/png", "PNG"); });

    QNetworkAccessManager manager;
    // With the manual policy the client gets the 302 itself, and the second backend must not hear
    // from it.
    ClientOptions manual;
    manual.redirectPolicy = QNetworkRequest::ManualRedirectPolicy;
    const ClientReply reply = sendRequest(manager, "GET", first.url("/photo"), {}, manual);
    QCOMPARE(reply.status, 302);
    QCOMPARE(QUrl(QString::fromUtf8(reply.header("Location"))), second.url("/elsewhere"));
    QCOMPARE(second.requestCount(), 0);

    // The default policy in ClientOptions follows redirects that don't go from https to http. Both
    // backends use TLS, so this one is followed, and the second count moves from 0 to 1.
    const ClientReply followed = sendRequest(manager, "GET", first.url("/photo"));
    QCOMPARE(followed.status, 200);
    QCOMPARE(followed.body, "PNG");
    QCOMPARE(second.requestCount(), 1);
}

// The built-in answer is JSON with a "detail" text, and the unmatched request is still logged.
void FakeBackendTest::unknownRouteAnswers404()
{
    FakeBackend backend;
    QNetworkAccessManager manager;
    const ClientReply reply = sendRequest(manager, "GET", backend.url("/nothing/here"));
    QCOMPARE(reply.status, 404);
    QCOMPARE(reply.header("Content-Type"), "application/json");
    QCOMPARE(bodyJson(reply).toObject(), QJsonObject({ { "detail", "Not Found" } }));
    QCOMPARE(backend.requestCount(), 1);
}

// The two trusted rows need a server certificate valid for both the IP address and the name, since
// Qt checks the host used in the URL.
void FakeBackendTest::tlsTrust_data()
{
    QTest::addColumn<bool>("trust");
    QTest::addColumn<QString>("host");
    QTest::newRow("trusted by IP") << true << "127.0.0.1";
    QTest::newRow("trusted by name") << true << "localhost";
    QTest::newRow("untrusted") << false << "127.0.0.1";
}

void FakeBackendTest::tlsTrust()
{
    QFETCH(bool, trust);
    QFETCH(QString, host);

    FakeBackend backend;
    backend.on("GET", "/health", [](const FakeRequest &) {
        return FakeResponse::json(200, QJsonObject { { "status", "ok" } });
    });
    QUrl url = backend.url("/health");
    // Only the host changes; the port still leads to the same backend.
    url.setHost(host);
    QNetworkAccessManager manager;
    ClientOptions options;
    options.trustFake = trust;
    const ClientReply reply = sendRequest(manager, "GET", url, {}, options);
    if (trust) {
        QCOMPARE(reply.error, QNetworkReply::NoError);
        QVERIFY(reply.sslErrors.isEmpty());
        QCOMPARE(reply.status, 200);
        QCOMPARE(backend.requestCount(), 1);
    } else {
        // The handshake fails before any HTTP is sent, so there is no status and the backend logs
        // nothing.
        QCOMPARE(reply.error, QNetworkReply::SslHandshakeFailedError);
        QVERIFY(!reply.sslErrors.isEmpty());
        QCOMPARE(reply.status, 0);
        QCOMPARE(backend.requestCount(), 0);
    }
    QVERIFY(!FakeBackend::caCertificate().isNull());
    QVERIFY(FakeBackend::caCertificate().isSelfSigned());
}

// Runs a backend without TLS and without a base path, so routes start right at the origin. The
// handler joins z and y, so "/tiles/3/4/5" has to give "35"; swapped parameters would show in the
// body.
void FakeBackendTest::plainHttp()
{
    FakeBackend tiles(FakeBackend::Plain, QString());
    tiles.on("GET", "/tiles/{z}/{x}/{y}", [](const FakeRequest &r) {
        return FakeResponse::bytes(
            200, "application/x-protobuf", r.pathParam("z").toUtf8() + r.pathParam("y").toUtf8());
    });
    QCOMPARE(tiles.baseUrl().scheme(), "http");
    QCOMPARE(tiles.baseUrl().path(), "");
    QNetworkAccessManager manager;
    ClientOptions options;
    // No certificate setup is wanted here: the request must work without the fakes' CA.
    options.trustFake = false;
    const ClientReply reply = sendRequest(manager, "GET", tiles.url("/tiles/3/4/5"), {}, options);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, "35");
}

// The test class is visible only in this file, so this function is how the shared main() reaches
// it. It returns qExec's result, which is 0 when nothing failed.
int runFakeBackendTest(int argc, char **argv)
{
    FakeBackendTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "fake_backend_test.moc"
