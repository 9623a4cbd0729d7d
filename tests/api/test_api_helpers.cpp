// The client's small helpers: path segments from data, the single-flight helper, token claims and account scopes.

#include "quorvane/api/access_token_claims_record.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/server_clock.h"
#include "quorvane/api/session_context_record.h"
#include "quorvane/api/shared_task.h"
#include "platform/clock.h"
#include "support/task_runner.h"

#include <QCoro/QCoroTimer>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QTest>
#include <QTimer>

#include <stdexcept>

using namespace quorvane;

namespace {

// Builds a three-part token whose payload is the given claims as compact JSON. The signature is
// the fixed text s, so these tokens suit only code that reads claims without checking the
// signature. Equal claims give equal tokens, which the scope tests rely on when they build an
// expected text from a second call.
QString token(const QJsonObject &claims)
{
    const auto part = [](const QByteArray &bytes) {
        return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    return part("{\"alg\":\"HS256\"}") + '.' + part(QJsonDocument(claims).toJson(QJsonDocument::Compact)) + ".s";
}

QString sha256(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The task runs up to its first co_await as soon as it is called, so runs already counts the start
// when the call returns. Parameters are taken by value because the coroutine outlives the calling
// statement; the shared counter stays alive in its frame.
QCoro::Task<int> later(int value, int ms, std::shared_ptr<int> runs)
{
    ++*runs;
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
    co_return value;
}

QCoro::Task<int> failingLater(int ms)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
    throw std::runtime_error("boom");
}

// Turns a shared task into a plain one that the test runner can wait for. The by-value parameter
// keeps the shared state alive while this coroutine is suspended.
QCoro::Task<int> awaitShared(SharedTask<int> shared)
{
    co_return co_await shared;
}

} // namespace

class TestApiHelpers : public QObject
{
    Q_OBJECT

private slots:
    void pathSegment_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("segment");
        QTest::newRow("plain id") << "123"
                                  << "123";
        QTest::newRow("slash") << "a/b"
                               << "a%2Fb";
        QTest::newRow("query and fragment") << "x?y#z"
                                            << "x%3Fy%23z";
        QTest::newRow("percent") << "100%"
                                 << "100%25";
        // Escapes work on UTF-8 bytes, so Ñ becomes the two escapes C3 and 91, and a space becomes
        // %20 rather than +.
        QTest::newRow("space and accents") << "Ñu ó"
                                           << "%C3%91u%20%C3%B3";
        // A segment made only of dots would be taken as a folder step when the URL is resolved, so
        // its dots are escaped, while the dot inside 0.9 below stays.
        QTest::newRow("parent folder") << ".."
                                       << "%2E%2E";
        QTest::newRow("current folder") << "."
                                        << "%2E";
        QTest::newRow("unreserved kept") << "A-z_0.9~"
                                         << "A-z_0.9~";
    }
    void pathSegment()
    {
        QFETCH(QString, value);
        QFETCH(QString, segment);
        QCOMPARE(ApiPath::segment(value), segment);
    }

    // Besides & and =, the plus must be escaped, since form decoding reads a bare + as a space.
    void queryValue() { QCOMPARE(ApiPath::query("es&x=1+2"), QStringLiteral("es%26x%3D1%2B2")); }

    void singleFlightSharesValueAndError()
    {
        SingleFlight<int> flights;
        auto runs = std::make_shared<int>(0);
        SharedTask<int> a = flights.join("k", [&]() { return later(7, 50, runs); });
        // This factory would yield 8 and raise runs to 2; since the first flight is still open, it
        // is not called and both handles are the same task.
        SharedTask<int> b = flights.join("k", [&]() { return later(8, 50, runs); });
        QVERIFY(a == b);
        QCOMPARE(*runs, 1);
        QCOMPARE(quorvane::test::run(awaitShared(a)), 7);
        QCOMPARE(quorvane::test::run(awaitShared(b)), 7);
        QVERIFY(!flights.contains("k")); // forgotten once it ended

        // The failed task is awaited twice, so the stored exception must be rethrown to each
        // waiter and not used up by the first.
        SharedTask<int> failing = flights.join("f", []() { return failingLater(20); });
        for (int i = 0; i < 2; ++i)
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, quorvane::test::run(awaitShared(failing)));
        QCOMPARE(flights.size(), 0);
    }

    void forgottenKeyStartsAfreshAndKeepsTheNewer()
    {
        SingleFlight<int> flights;
        auto runs = std::make_shared<int>(0);
        // The delays of 30 and 200 ms make the first flight end while the second is still running,
        // which is the case where its clean-up could remove the wrong entry.
        SharedTask<int> first = flights.join("k", [&]() { return later(1, 30, runs); });
        // Only the entry goes; the running task is not stopped and still yields 1 to whoever holds
        // it.
        flights.forget("k");
        SharedTask<int> second = flights.join("k", [&]() { return later(2, 200, runs); });
        QCOMPARE(*runs, 2);
        QCOMPARE(quorvane::test::run(awaitShared(first)), 1);
        // The end of the first does not remove the second's entry.
        QVERIFY(flights.contains("k"));
        QCOMPARE(quorvane::test::run(awaitShared(second)), 2);
        QVERIFY(!flights.contains("k"));
    }

    void tokenExpiry_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<qint64>("expiry"); // -1: none
        QTest::newRow("integer exp") << token({ { "exp", 1700000000 } }) << qint64(1700000000);
        QTest::newRow("fractional exp truncated") << token({ { "exp", 1700000000.9 } }) << qint64(1700000000);
        QTest::newRow("exp as text") << token({ { "exp", "1700000000" } }) << qint64(-1);
        QTest::newRow("no exp") << token({ { "sub", "1" } }) << qint64(-1);
        QTest::newRow("two parts") << QStringLiteral("abc.def") << qint64(-1);
        QTest::newRow("payload not JSON") << QStringLiteral("a.bm90IGpzb24.c") << qint64(-1);
        QTest::newRow("payload not base64url") << QStringLiteral("a.@@@.c") << qint64(-1);
    }
    void tokenExpiry()
    {
        QFETCH(QString, token);
        QFETCH(qint64, expiry);
        QCOMPARE(AccessTokenClaimsRecord::expiry(token).value_or(-1), expiry);
    }

    // The backend's clock from the Date header: the middle of the second it names, in every form HTTP allows; a text
    // that is no date leaves the offset as it was.
    void serverClockFromDateHeader_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<qint64>("offsetMs");
        const qint64 unchanged = 1234;
        QTest::newRow("preferred form") << QByteArray("Sun, 06 Nov 1994 08:49:37 GMT") << qint64(37'500);
        QTest::newRow("surrounding spaces") << QByteArray("  Sun, 06 Nov 1994 08:49:37 GMT ") << qint64(37'500);
        // 480 days after the test's clock of 6 November 1994: 480 times 86,400,000 ms, plus 500 ms
        // for the middle of the second.
        QTest::newRow("leap day") << QByteArray("Thu, 29 Feb 1996 08:49:00 GMT") << qint64(41'472'000'500);
        QTest::newRow("numeric zone") << QByteArray("Sun, 06 Nov 1994 09:49:37 +0100") << qint64(37'500);
        QTest::newRow("no such day") << QByteArray("Sun, 31 Nov 1994 08:49:37 GMT") << unchanged;
        QTest::newRow("no such hour") << QByteArray("Sun, 06 Nov 1994 24:49:37 GMT") << unchanged;
        QTest::newRow("not a date") << QByteArray("yesterday") << unchanged;
    }
    void serverClockFromDateHeader()
    {
        QFETCH(QByteArray, header);
        QFETCH(qint64, offsetMs);
        // A known offset of 1234 ms first.
        Clock::setNowForTesting(QDateTime(QDate(1994, 11, 6), QTime(8, 48, 59, 266), Qt::UTC));
        // The header names 08:49:00, read as 08:49:00.500; the clock stands at 08:48:59.266, so
        // the offset is 1,234 ms. A rejected header must later leave exactly this value, which
        // tells it from an offset reset to zero.
        ServerClock::noteDate("Sun, 06 Nov 1994 08:49:00 GMT");
        QCOMPARE(ServerClock::offsetMs(), 1234);
        Clock::setNowForTesting(QDateTime(QDate(1994, 11, 6), QTime(8, 49), Qt::UTC));
        ServerClock::noteDate(header);
        QCOMPARE(ServerClock::offsetMs(), offsetMs);
        Clock::resetForTesting();
        ServerClock::resetForTesting();
    }

    void accountScope()
    {
        const QString base = QStringLiteral("https://api.example.test/api");
        const QJsonObject claims { { "iss", "quorvane" }, { "aud", "quorvane-api" }, { "sub", "7" }, { "mid", "12" } };
        const QString first = token(claims);
        QJsonObject renewed = claims;
        // A renewal changes the token text but not sub or mid, so the scope stays the same.
        renewed.insert("exp", 99);
        // The scope hashes the base URL, a bar and the compact JSON array of sub and mid.
        QCOMPARE(QuorvaneApi::mediaScopeForToken(base, first), sha256(base + "|[\"7\",\"12\"]"));
        QCOMPARE(QuorvaneApi::mediaScopeForToken(base, token(renewed)), QuorvaneApi::mediaScopeForToken(base, first));
        QCOMPARE(QuorvaneApi::mediaScopeForToken(base, first).size(), 64);

        QJsonObject otherIssuer = claims;
        otherIssuer.insert("iss", "someone-else");
        const QString foreign = token(otherIssuer);
        // With an unexpected issuer the ids are not used and the whole token text is hashed
        // instead, so such a scope changes with the token.
        QCOMPARE(QuorvaneApi::mediaScopeForToken(base, foreign), sha256(base + "|" + foreign));
        QJsonObject numericIds = claims;
        // A numeric mid is not accepted in place of the text 12: it too falls back to hashing the
        // whole token.
        numericIds.insert("mid", 12);
        QCOMPARE(QuorvaneApi::mediaScopeForToken(base, token(numericIds)), sha256(base + "|" + token(numericIds)));
        QCOMPARE(QuorvaneApi::mediaScopeForToken(base, std::nullopt), sha256(base + "|"));
        QVERIFY(QuorvaneApi::mediaScopeForToken(base + "2", first) != QuorvaneApi::mediaScopeForToken(base, first));
        QCOMPARE(accountScopeForMember(base, "7", "12"), QuorvaneApi::mediaScopeForToken(base, first));
    }

    void sessionContextRecord()
    {
        // make keeps a fixed choice of fields: full_name and code are dropped, and the missing
        // state is written as null instead of being left out.
        const QJsonObject record = SessionContextRecord::make(
            QJsonObject { { "id", 12 }, { "role", "driver" }, { "full_name", "Ana" }, { "documents_approved", true } },
            QJsonObject { { "id", "c1" }, { "name", "Acme" }, { "code", "ACME" } });
        QCOMPARE(record,
            QJsonObject({ { "membership",
                              QJsonObject { { "id", 12 }, { "role", "driver" }, { "state", QJsonValue::Null },
                                  { "documents_approved", true } } },
                { "company", QJsonObject { { "id", "c1" }, { "name", "Acme" } } } }));
    }
};

QTEST_GUILESS_MAIN(TestApiHelpers)
#include "test_api_helpers.moc"
