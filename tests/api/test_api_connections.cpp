// The client's connections over a long day: a server that closes its connections makes the client open new ones,
// and what each new TLS connection leaves in Qt's shared TLS context is let go after a bounded number of them,
// never by cutting an exchange in flight.

#include "quorvane/api/api_http_client.h"

#include "support/fake_backend.h"
#include "support/held_answer.h"
#include "support/task_runner.h"

#include <QJsonObject>
#include <QTest>

using namespace quorvane;
using namespace quorvane::test;

namespace {

FakeResponse answer(bool closing)
{
    const FakeResponse ok = FakeResponse::json(200, QJsonObject { { "pending", 3 } });
    return closing ? ok.withHeader("Connection", "close") : ok;
}

HttpCall get(const FakeBackend &backend, const QString &path)
{
    HttpCall call;
    call.url = backend.url(path);
    call.headers = { { "Accept", "application/json" } };
    return call;
}

} // namespace

class TestApiConnections : public QObject
{
    Q_OBJECT

private slots:
    // Polls against a server that closes every connection open one TLS connection each; the connections held are
    // released after a bounded number of them. A server that keeps its connection costs one, never released.
    void newConnectionsAreReleasedInBatches_data()
    {
        QTest::addColumn<bool>("closing");
        QTest::newRow("closing after each answer") << true;
        QTest::newRow("keeping its connection") << false;
    }
    void newConnectionsAreReleasedInBatches()
    {
        QFETCH(bool, closing);
        constexpr int batch = ApiHttpClient::handshakesBeforeRelease;
        FakeBackend backend;
        backend.on("GET", "/activity-counts", [closing](const FakeRequest &) { return answer(closing); });
        ApiHttpClient client(FakeBackend::caCertificatePem());

        const int polls = 3 * batch + 5;
        for (int i = 0; i < polls; ++i) {
            QCOMPARE(run(client.exchange(get(backend, QStringLiteral("/activity-counts")))).status, 200);
            QVERIFY2(client.handshakesHeld() <= batch, qPrintable(QString::number(client.handshakesHeld())));
        }
        QCOMPARE(backend.requestCount(), polls);
        QCOMPARE(client.exchangesInFlight(), 0);
        if (closing) {
            // Every closed connection was counted, and they went in whole batches.
            QCOMPARE(client.connectionReleases(), 3);
            QCOMPARE(client.connectionReleases() * batch + client.handshakesHeld(), polls);
        } else {
            // Qt may open a second connection while the first is still finishing an answer; none is let go.
            QCOMPARE(client.connectionReleases(), 0);
            QVERIFY(client.handshakesHeld() >= 1 && client.handshakesHeld() <= 6);
        }
    }

    // While one exchange waits for its answer the connections stay, however many were opened meanwhile; its answer
    // arrives whole, and they go before the next exchange that starts alone.
    void noConnectionIsReleasedUnderAnExchange()
    {
        FakeBackend backend;
        backend.on("GET", "/activity-counts", [](const FakeRequest &) { return answer(true); });
        HeldAnswer slow(backend, QStringLiteral("GET"), QStringLiteral("/trips"),
            FakeResponse::json(200, QJsonObject { { "items", 7 } }));
        ApiHttpClient client(FakeBackend::caCertificatePem());

        QCoro::Task<HttpAnswer> waiting = client.exchange(get(backend, QStringLiteral("/trips")));
        QVERIFY(slow.waitUntilHeld());
        const int polls = ApiHttpClient::handshakesBeforeRelease + 8;
        for (int i = 0; i < polls; ++i)
            QCOMPARE(run(client.exchange(get(backend, QStringLiteral("/activity-counts")))).status, 200);
        QCOMPARE(client.connectionReleases(), 0);
        QVERIFY(client.handshakesHeld() > ApiHttpClient::handshakesBeforeRelease);
        QCOMPARE(client.exchangesInFlight(), 1);

        slow.release(client.network());
        const HttpAnswer late = run(std::move(waiting));
        QCOMPARE(late.status, 200);
        QVERIFY(late.body.contains("\"items\":7"));
        QCOMPARE(client.connectionReleases(), 0);

        // The next exchange, the only one in flight, goes out on a new connection of a fresh TLS context.
        QCOMPARE(run(client.exchange(get(backend, QStringLiteral("/activity-counts")))).status, 200);
        QCOMPARE(client.connectionReleases(), 1);
        QCOMPARE(client.handshakesHeld(), 1);
    }
};

QTEST_MAIN(TestApiConnections)
#include "test_api_connections.moc"
