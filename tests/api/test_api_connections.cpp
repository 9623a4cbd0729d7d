// The client over a long day of polls: a server that closes its connections makes the client open new ones, and
// what each new TLS connection leaves in Qt's shared TLS context is let go after a bounded number of them, never by
// cutting an exchange in flight; the answers kept to spare decoding an unchanged one stay bounded and never stand in
// for a different answer.

#include "api_test_support.h"

#include "quorvane/api/api_http_client.h"
#include "quorvane/api/repeated_answers.h"

#include "support/held_answer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>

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

    // Kept answers: found only for the same key and the same bytes, the read used longest ago dropped first, and
    // never more entries or bytes than the bounds.
    void repeatedAnswersStayBounded()
    {
        RepeatedAnswers answers;
        const QJsonValue one(QJsonArray { 1 });
        answers.store(QStringLiteral("a"), "[1]", one);
        QCOMPARE(answers.find(QStringLiteral("a"), "[1]"), std::optional<QJsonValue>(one));
        QVERIFY(!answers.find(QStringLiteral("a"), "[2]"));
        QVERIFY(!answers.find(QStringLiteral("b"), "[1]"));
        answers.store(QStringLiteral("a"), "[ 1 ]", one); // a key holds one answer
        QCOMPARE(answers.size(), 1);
        QVERIFY(!answers.find(QStringLiteral("a"), "[1]"));

        for (int i = 0; i < RepeatedAnswers::maxEntries + 4; ++i) {
            answers.store(QString::number(i), QByteArray::number(i), QJsonValue(i));
            QVERIFY(answers.find(QStringLiteral("0"), "0")); // used at every turn: kept
        }
        QCOMPARE(answers.size(), RepeatedAnswers::maxEntries);
        QVERIFY(answers.find(QStringLiteral("0"), "0"));
        QVERIFY(!answers.find(QStringLiteral("1"), "1"));
        QVERIFY(answers.find(
            QString::number(RepeatedAnswers::maxEntries + 3), QByteArray::number(RepeatedAnswers::maxEntries + 3)));

        const QByteArray big(RepeatedAnswers::maxBytes / 2 + 1, ' ');
        answers.store(QStringLiteral("big1"), big, QJsonValue(1));
        answers.store(QStringLiteral("big2"), big, QJsonValue(2));
        QVERIFY(answers.bytes() <= RepeatedAnswers::maxBytes);
        QVERIFY(!answers.find(QStringLiteral("big1"), big));
        QVERIFY(answers.find(QStringLiteral("big2"), big));
        answers.store(QStringLiteral("huge"), QByteArray(RepeatedAnswers::maxBytes + 1, ' '), QJsonValue(3));
        QVERIFY(!answers.find(QStringLiteral("huge"), QByteArray(RepeatedAnswers::maxBytes + 1, ' ')));
        answers.clear();
        QCOMPARE(answers.size(), 0);
        QCOMPARE(answers.bytes(), 0);
    }

    // Reads of one path through the client: each returns what its own answer says, whether it repeats the last
    // answer, changes it, follows a write or comes for another session.
    void eachReadReturnsItsOwnAnswer()
    {
        ApiFixture f;
        f.signIn(tokenExpiringIn(3600));
        QMutex mutex;
        QJsonArray served { QJsonObject { { "id", 1 }, { "state", "stored" } } };
        f.backend.on("GET", "/deposits", [&](const FakeRequest &) {
            QMutexLocker lock(&mutex);
            return FakeResponse::json(200, served);
        });
        f.backend.on(
            "POST", "/deposits/1/assign", [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        const auto serve = [&](const QJsonArray &rows) {
            QMutexLocker lock(&mutex);
            served = rows;
        };
        const QJsonArray first = served;
        QCOMPARE(run(f.api->getList(QStringLiteral("/deposits"))), first);
        QCOMPARE(run(f.api->getList(QStringLiteral("/deposits"))), first);

        const QJsonArray changed { QJsonObject { { "id", 1 }, { "state", "in_transit" } } };
        serve(changed);
        QCOMPARE(run(f.api->getList(QStringLiteral("/deposits"))), changed);
        serve(first);
        QCOMPARE(run(f.api->getList(QStringLiteral("/deposits"))), first);

        run(f.api->post(QStringLiteral("/deposits/1/assign")));
        QCOMPARE(run(f.api->getList(QStringLiteral("/deposits"))), first);

        f.signIn(tokenExpiringIn(3600, QStringLiteral("13"), QStringLiteral("b")));
        serve(changed);
        QCOMPARE(run(f.api->getList(QStringLiteral("/deposits"))), changed);
        QCOMPARE(f.count("GET", "/deposits"), 6);
    }
};

QTEST_MAIN(TestApiConnections)
#include "test_api_connections.moc"
