/*
 * Checks how the outcome of an HTTP tile request becomes data, absence, cancellation or an error,
 * and when a request is repeated or shared. Most tests set a route on a local FakeBackend, build a
 * provider with make and run loadTile to its end, then compare the response with the requests the
 * backend counted. One test talks to HttpClient directly, over a bare TCP server that stops in the
 * middle of an answer. The clock and the logger are shared by the tests and emptied before each
 * one.
 */
#include "engine_sources_tests.h"

#include "support/task_runner.h"

#include "core/clock.h"
#include "provider/http_client.h"
#include "provider/network_vector_tile_provider.h"
#include "style/logger.h"
#include "support/fake_backend.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace vme;
using namespace quorvane::test;
using namespace std::chrono_literals;

namespace {

// Takes its arguments by value, so the provider and the token stay alive in the coroutine while it
// is suspended. Several tests start a load here and run it only later.
QCoro::Task<TileResponse> loadTile(
    std::shared_ptr<NetworkVectorTileProvider> provider, TileKey key, CancellationTokenPtr token)
{
    co_return co_await provider->load(key, token);
}

int kindOf(const TileResponse &r)
{
    return int(r.index());
}

// The numbers must follow the order of the alternatives in TileResponse, because kindOf returns
// the variant's index.
enum Kind { Data = 0, NotFound = 1, Cancelled = 2, Error = 3 };

class NetworkProviderTest : public QObject
{
    Q_OBJECT

    std::shared_ptr<NetworkVectorTileProvider> make(
        FakeBackend &backend, const QString &pathTemplate, HttpOptions options = {})
    {
        return std::make_shared<NetworkVectorTileProvider>(backend.url(pathTemplate).toString(),
            HttpHeaders { { "User-Agent", "engine-test" } }, 14, 0, logger, &clock, options);
    }

    // Records the waits a provider asks for, which is how the tests read its retry delays.
    ManualClock clock;
    CollectingLogger logger;

private slots:
    // Qt Test calls this before each test function and each data row. Without it,
    // recoversAfterOneFailure would also find the waits of the 500 row in the clock.
    void init()
    {
        clock.clearSleeps();
        logger.clear();
    }

    void fillsTemplate()
    {
        // A placeholder is filled wherever it occurs, here twice for z, and a negative x is
        // written as it is. The cache key is the unfilled template, so it does not depend on the
        // tile.
        NetworkVectorTileProvider provider("https://h/{z}/{x}/{y}.pbf?z={z}", {}, 14, 0, logger);
        QCOMPARE(provider.url(TileKey(3, -1, 2)), QStringLiteral("https://h/3/-1/2.pbf?z=3"));
        QCOMPARE(provider.cacheKey(), QStringLiteral("https://h/{z}/{x}/{y}.pbf?z={z}"));
    }

    // Absence and failure are kept apart: 204, 404 and 410 give NotFound, while an empty 200 or an
    // HTML page gives Error. Of these rows only the 500 is asked again; the other errors cost a
    // single request.
    void mapsStatuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("requests");
        QTest::newRow("200 data") << 200 << QByteArray("application/x-protobuf") << QByteArray("tile") << int(Data)
                                  << 1;
        QTest::newRow("200 empty is not absence")
            << 200 << QByteArray("application/x-protobuf") << QByteArray() << int(Error) << 1;
        QTest::newRow("200 html page") << 200 << QByteArray("text/html; charset=utf-8") << QByteArray("<html>")
                                       << int(Error) << 1;
        QTest::newRow("204") << 204 << QByteArray() << QByteArray() << int(NotFound) << 1;
        QTest::newRow("404") << 404 << QByteArray("text/plain") << QByteArray("no") << int(NotFound) << 1;
        QTest::newRow("410") << 410 << QByteArray("text/plain") << QByteArray("gone") << int(NotFound) << 1;
        QTest::newRow("403 not retried") << 403 << QByteArray("text/plain") << QByteArray("no") << int(Error) << 1;
        QTest::newRow("500 tried three times") << 500 << QByteArray("text/plain") << QByteArray("x") << int(Error) << 3;
    }
    void mapsStatuses()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        QFETCH(int, requests);
        FakeBackend backend(FakeBackend::Plain);
        backend.on("GET", "/t/{z}/{x}/{y}", [=](const FakeRequest &) {
            // Rows without a content type are answered with the bare status.
            if (contentType.isEmpty())
                return FakeResponse::empty(status);
            return FakeResponse::bytes(status, contentType, body);
        });
        auto provider = make(backend, "/t/{z}/{x}/{y}");
        const TileResponse response = quorvane::test::run(loadTile(provider, TileKey(1, 0, 1), nullptr));
        QCOMPARE(kindOf(response), kind);
        if (kind == Data)
            QCOMPARE(std::get<TileResponseData>(response).bytes, body);
        QCOMPARE(backend.requestCount(), requests);
        QCOMPARE(backend.requests().first().header("User-Agent"), QByteArray("engine-test"));
        // Three attempts have two waits between them, the second twice the first, and there is
        // none after the last attempt.
        if (requests == 3)
            QCOMPARE(clock.sleeps(), (QList<std::chrono::milliseconds> { 250ms, 500ms }));
        else
            QVERIFY(clock.sleeps().isEmpty());
        provider->dispose();
    }

    void recoversAfterOneFailure()
    {
        FakeBackend backend(FakeBackend::Plain);
        // The first request brings the counter to 1 and gets a 503. The retry finds it at 2 and
        // gets the tile, so exactly one wait of 250 ms is recorded.
        auto calls = std::make_shared<std::atomic<int>>(0);
        backend.on("GET", "/t", [calls](const FakeRequest &) {
            return ++*calls == 1 ? FakeResponse::bytes(503, "text/plain", "busy")
                                 : FakeResponse::bytes(200, "application/octet-stream", "ok");
        });
        auto provider = make(backend, "/t");
        QCOMPARE(kindOf(quorvane::test::run(loadTile(provider, TileKey(0, 0, 0), nullptr))), int(Data));
        QCOMPARE(clock.sleeps(), QList<std::chrono::milliseconds> { 250ms });
    }

    void concurrentLoadsShareOneRequest()
    {
        FakeBackend backend(FakeBackend::Plain);
        backend.on("GET", "/same", [](const FakeRequest &) {
            return FakeResponse::bytes(200, "application/octet-stream", "shared").withDelay(100);
        });
        // No placeholders: every key maps to the same URL and the same flight.
        auto provider = make(backend, "/same");
        // Each task starts when it is created, so all 20 loads have begun before the first is run
        // to its end. The delayed answer keeps the flight open for them to join.
        std::vector<QCoro::Task<TileResponse>> loads;
        for (int i = 0; i < 20; ++i)
            loads.push_back(loadTile(provider, TileKey(5, i, i), nullptr));
        for (auto &load : loads)
            QCOMPARE(std::get<TileResponseData>(quorvane::test::run(std::move(load))).bytes,
                QByteArray("shared"));
        QCOMPARE(backend.requestCount(), 1);
    }

    void cancellationNeedsEveryCaller()
    {
        FakeBackend backend(FakeBackend::Plain);
        backend.on("GET", "/c", [](const FakeRequest &) {
            return FakeResponse::bytes(200, "application/octet-stream", "late").withDelay(150);
        });
        auto provider = make(backend, "/c");
        auto a = std::make_shared<CancellationToken>();
        auto b = std::make_shared<CancellationToken>();
        auto first = loadTile(provider, TileKey(0, 0, 0), a);
        auto second = loadTile(provider, TileKey(0, 0, 0), b);
        // Cancelling one of two callers does not stop the shared request, and even the caller that
        // cancelled gets the data.
        a->cancel();
        QCOMPARE(kindOf(quorvane::test::run(std::move(first))), int(Data)); // b still waits
        QCOMPARE(kindOf(quorvane::test::run(std::move(second))), int(Data));

        // The first flight is over, so these loads start a new one. They need new tokens because a
        // is already cancelled.
        auto c = std::make_shared<CancellationToken>();
        auto d = std::make_shared<CancellationToken>();
        auto third = loadTile(provider, TileKey(0, 0, 0), c);
        auto fourth = loadTile(provider, TileKey(0, 0, 0), d);
        c->cancel();
        d->cancel();
        // With both callers gone the outcome is Cancelled, not Error.
        QCOMPARE(kindOf(quorvane::test::run(std::move(third))), int(Cancelled));
        QCOMPARE(kindOf(quorvane::test::run(std::move(fourth))), int(Cancelled));
    }

    void disposeDropsRunningRequest()
    {
        FakeBackend backend(FakeBackend::Plain);
        backend.on("GET", "/d", [](const FakeRequest &) { return FakeResponse::stall(); });
        auto provider = make(backend, "/d");
        auto load = loadTile(provider, TileKey(0, 0, 0), nullptr);
        // Waits until the request has reached the server, so that dispose meets a running request
        // and not one still to be sent.
        QVERIFY(backend.waitForRequests(1));
        provider->dispose();
        provider->dispose();
        QCOMPARE(kindOf(quorvane::test::run(std::move(load))), int(Cancelled));
        // After dispose a load ends as Cancelled without touching the network, which the unchanged
        // request count below confirms.
        QCOMPARE(kindOf(quorvane::test::run(loadTile(provider, TileKey(0, 0, 0), nullptr))), int(Cancelled));
        QCOMPARE(backend.requestCount(), 1);
    }

    void stalledServerTimesOut()
    {
        FakeBackend backend(FakeBackend::Plain);
        backend.on("GET", "/stall", [](const FakeRequest &) { return FakeResponse::stall(); });
        // These limits run in real time, so they are kept short: the server never answers, and
        // each of the three attempts has to time out by itself.
        HttpOptions options;
        options.timeout = 200ms;
        options.idleTimeout = 200ms;
        auto provider = make(backend, "/stall?access_token=SECRET", options);
        QCOMPARE(kindOf(quorvane::test::run(loadTile(provider, TileKey(0, 0, 0), nullptr))), int(Error));
        QCOMPARE(backend.requestCount(), 3);
        // The log names the failed request, so the key in its query must already be masked there.
        const QString last = logger.messages().last();
        QVERIFY2(last.startsWith("tile request failed: "), qPrintable(last));
        QVERIFY2(last.contains("access_token=***") && !last.contains("SECRET"), qPrintable(last));
    }

    // An answer whose body stops coming is cut by the idle timeout after its status line arrived: Qt ends the reply
    // cancelled and closed, with the status still there. That is a failure, never an empty answer with its status.
    void answerCutByIdleTimeoutIsAnError()
    {
        QTcpServer server; // sends the head and a few bytes of an announced 100-byte body, then nothing
        QVERIFY(server.listen(QHostAddress::LocalHost));
        connect(&server, &QTcpServer::newConnection, &server, [&server] {
            QTcpSocket *socket = server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                // Announces 100 bytes but sends 4, so the client has a valid status and keeps
                // waiting for the rest.
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/x-protobuf\r\n"
                              "Content-Length: 100\r\n\r\nhalf");
            });
        });
        HttpOptions options;
        // Only the idle limit is shortened. The overall timeout keeps its default.
        options.idleTimeout = 200ms;
        HttpClient client(options);
        // Any warning logged during this test fails it, so reading from a reply that Qt has
        // already closed would be noticed too.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        try {
            const HttpResponse answer = quorvane::test::run(
                client.get(QUrl(QStringLiteral("http://127.0.0.1:%1/0/0/0.pbf").arg(server.serverPort())), {}));
            // Reached only if the cut answer was taken for a complete one. The message then shows
            // the status and size that got through.
            QFAIL(qPrintable(QStringLiteral("answered %1 with %2 bytes").arg(answer.status).arg(answer.body.size())));
        } catch (const HttpError &error) {
            QVERIFY2(QString::fromUtf8(error.what()).startsWith(QLatin1String("request timed out")), error.what());
        }
    }

    void oversizedBodyIsRefused()
    {
        FakeBackend backend(FakeBackend::Plain);
        backend.on("GET", "/big", [](const FakeRequest &) {
            // One byte over the limit, the smallest body that has to be refused.
            return FakeResponse::bytes(
                200, "application/octet-stream", QByteArray(NetworkVectorTileProvider::maxTileBytes + 1, 'x'));
        });
        auto provider = make(backend, "/big");
        QCOMPARE(kindOf(quorvane::test::run(loadTile(provider, TileKey(0, 0, 0), nullptr))), int(Error));
        // The response only says Error; the reason can be seen in the log alone.
        QVERIFY(logger.messages().last().contains("larger than"));
    }

    void untrustedCertificateIsAnError()
    {
        FakeBackend backend(FakeBackend::Tls);
        backend.on("GET", "/tls",
            [](const FakeRequest &) { return FakeResponse::bytes(200, "application/octet-stream", "secret tile"); });
        // No extra trust: the fake's certificate is unknown to the system store.
        auto provider = make(backend, "/tls");
        QCOMPARE(kindOf(quorvane::test::run(loadTile(provider, TileKey(0, 0, 0), nullptr))), int(Error));
        // The same server and route now succeed with the fake's own TLS configuration, which shows
        // that the Error above came from the certificate and not from the backend.
        HttpOptions trusting;
        trusting.sslConfiguration = fakeBackendSslConfiguration();
        auto trusted = make(backend, "/tls", trusting);
        QCOMPARE(kindOf(quorvane::test::run(loadTile(trusted, TileKey(0, 0, 0), nullptr))), int(Data));
    }
};

} // namespace

// The class sits in an unnamed namespace, so other source files can reach it only through this
// function.
QObject *createNetworkProviderTest()
{
    return new NetworkProviderTest;
}

#include "network_provider_test.moc"
