/*
 * Exercises keeping a document's PDF pages for offline use, against a fake backend and a media
 * folder. PdfFixture answers the document and page routes and signs in as "12"; each test then
 * runs a save, delete, page-count or acknowledge call to its end and checks both the logged
 * requests and the files stored under the account's scope. Retry waits go through noteDelay, which
 * records them and advances the process-wide test clock, so init and cleanup have to reset the
 * list, the hook and the clock around each test.
 */
#include "api/api_test_support.h"
#include "media_test_support.h"
#include "quorvane/media/offline_pdf_documents.h"

#include <QJsonDocument>
#include <QMutex>
#include <QTest>

using namespace quorvane;
using namespace quorvane::test;

namespace {

const QString document = QStringLiteral("/trips/7/deca/3");
const QString info = QStringLiteral("/trips/7/deca/3/preview-info");

// Pages count from 1: pageOf(2) is /trips/7/deca/3/preview/2.png. The save and delete calls take
// this function by address and use the result both as request path and as storage key.
QString pageOf(int n)
{
    return document + QStringLiteral("/preview/") + QString::number(n) + QStringLiteral(".png");
}

// noteDelay is a plain function without captures, so it shares this list with the tests through a
// static.
QList<int> &recordedDelays()
{
    static QList<int> delays;
    return delays;
}

// Instead of waiting: note the wait and move the clock on, so that the client's cooldown has passed.
QCoro::Task<> noteDelay(int seconds)
{
    recordedDelays().append(seconds);
    // The clock takes milliseconds; widening before the multiplication keeps the product out of
    // int range trouble.
    Clock::advanceForTesting(qint64(seconds) * 1000);
    co_return;
}

struct PdfFixture : ApiFixture
{
    PdfFixture()
    {
        backend.on("GET", "/trips/7/deca/3",
            [](const FakeRequest &) { return FakeResponse::bytes(200, "application/octet-stream", "document"); });
        // The body repeats the last path segment, so page 2 answers "png 2.png" and a page stored
        // under the wrong address is noticed.
        backend.on("GET", "/trips/7/deca/3/preview/{page}", [](const FakeRequest &r) {
            return FakeResponse::bytes(200, "image/png", "png " + r.pathParam("page").toUtf8());
        });
        signIn(tokenExpiringIn(3600, QStringLiteral("12")));
        // The scope depends on the account, so it is read after signing in. It keeps the first
        // account's value when a test signs in as someone else.
        scope = api->localMediaScope();
    }
    int pageRequests() const
    {
        int n = 0;
        for (const FakeRequest &r : backend.requests())
            n += r.path.contains("/preview/");
        return n;
    }

    MediaFolder media;
    QString scope;
};

} // namespace

class OfflinePdfDocumentsTest : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        recordedDelays().clear();
        OfflinePdfDocuments::setDelayForTesting(&noteDelay);
    }
    // The hook and the clock are static, so a clock that noteDelay moved ahead would otherwise
    // reach the next test.
    void cleanup()
    {
        OfflinePdfDocuments::setDelayForTesting({});
        Clock::resetForTesting();
    }

    void saveStoresEveryPageInOrderOnce()
    {
        PdfFixture f;
        QList<QPair<int, int>> progress;
        run(savePdfOffline(
            f.api.get(),
            [&progress](int page, int pages) {
                progress.append({ page, pages });
            },
            document, &pageOf, 3));
        // Progress names the page just stored and the total. The document itself is fetched too
        // but gets no report.
        QCOMPARE(progress, (QList<QPair<int, int>> { { 1, 3 }, { 2, 3 }, { 3, 3 } }));
        for (int n = 1; n <= 3; ++n)
            QCOMPARE(f.media.readRaw(f.scope, pageOf(n)), "png " + QByteArray::number(n) + ".png");
        QCOMPARE(f.media.readRaw(f.scope, document), QByteArray("document"));

        // With the document and its three pages stored, a second save has nothing left to ask for.
        f.backend.clearLog();
        run(savePdfOffline(f.api.get(), {}, document, &pageOf, 3));
        QCOMPARE(f.backend.requestCount(), 0);
    }

    void pageCountOutOfRangeIsRefusedBeforeAnyRequest_data()
    {
        QTest::addColumn<int>("pages");
        QTest::newRow("0") << 0;
        QTest::newRow("101") << 101;
    }

    void pageCountOutOfRangeIsRefusedBeforeAnyRequest()
    {
        QFETCH(int, pages);
        PdfFixture f;
        QCOMPARE(failureText<LocalMediaFormatError>(savePdfOffline(f.api.get(), {}, document, &pageOf, pages)),
            QStringLiteral("Invalid PDF page count"));
        QCOMPARE(f.backend.requestCount(), 0);
    }

    void pageCountIsReadFromTheInformation_data()
    {
        QTest::addColumn<QJsonValue>("pages");
        QTest::addColumn<int>("expected"); // 0: refused
        QTest::newRow("3") << QJsonValue(3) << 3;
        QTest::newRow("3.0") << QJsonValue(3.0) << 3;
        QTest::newRow("100") << QJsonValue(100) << 100;
        // JSON numbers are doubles, so 3.0 equals 3, but 2.5 is refused rather than cut to 2.
        QTest::newRow("2.5") << QJsonValue(2.5) << 0;
        QTest::newRow("text") << QJsonValue("3") << 0;
        QTest::newRow("0") << QJsonValue(0) << 0;
        QTest::newRow("101") << QJsonValue(101) << 0;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << 0;
    }

    void pageCountIsReadFromTheInformation()
    {
        QFETCH(QJsonValue, pages);
        QFETCH(int, expected);
        PdfFixture f;
        // The "missing" row leaves the key out and sends an empty object, which is not the same as
        // sending null.
        QJsonObject body;
        if (!pages.isUndefined())
            body.insert("pages", pages);
        f.backend.on("GET", "/trips/7/deca/3/preview-info",
            [body](const FakeRequest &) { return FakeResponse::json(200, body); });
        if (expected == 0) {
            QCOMPARE(failureText<LocalMediaFormatError>(localPdfPageCount(f.api.get(), document, info)),
                QStringLiteral("Invalid PDF page count"));
        } else {
            QCOMPARE(run(localPdfPageCount(f.api.get(), document, info)), expected);
        }
        QVERIFY(f.media.hasFile(f.scope, document)); // the document item is made present either way
    }

    // The server's wait is held between 1 and 60 seconds: 0 becomes 1, 5 stays 5 and 300 becomes
    // 60. Without a given wait it is 2.
    void retryWaitIsBounded_data()
    {
        QTest::addColumn<std::optional<qint64>>("retryAfter");
        QTest::addColumn<int>("seconds");
        QTest::newRow("0") << std::optional<qint64>(0) << 1;
        QTest::newRow("5") << std::optional<qint64>(5) << 5;
        QTest::newRow("300") << std::optional<qint64>(300) << 60;
        QTest::newRow("none") << std::optional<qint64>() << 2;
    }

    void retryWaitIsBounded()
    {
        QFETCH(std::optional<qint64>, retryAfter);
        QFETCH(int, seconds);
        QCOMPARE(offlineRetryDelaySeconds(retryAfter), seconds);
    }

    void tooManyRequestsIsRetriedTwice_data()
    {
        QTest::addColumn<int>("refusals");
        QTest::addColumn<bool>("saved");
        // A page gets three attempts, the first and two retries: two refusals leave the last one
        // to succeed, three use them all up.
        QTest::newRow("two refusals") << 2 << true;
        QTest::newRow("three refusals") << 3 << false;
    }

    void tooManyRequestsIsRetriedTwice()
    {
        QFETCH(int, refusals);
        QFETCH(bool, saved);
        PdfFixture f;
        // Shared and atomic because the handler runs on a backend thread. fetch_sub returns the
        // value before subtracting: starting at 2 it gives 2, 1 and 0, so two refusals and then a
        // picture.
        auto left = std::make_shared<std::atomic<int>>(refusals);
        f.backend.on("GET", "/trips/7/deca/3/preview/{page}", [left](const FakeRequest &) {
            if (left->fetch_sub(1) > 0)
                return FakeResponse::json(429, QJsonObject { { "detail", "slow down" } })
                    .withHeader("Retry-After", "0");
            return FakeResponse::bytes(200, "image/png", "png");
        });
        const QString error = failureText<QuorvaneApiException>(savePdfOffline(f.api.get(), {}, document, &pageOf, 1));
        QCOMPARE(error == "<succeeded>", saved);
        // Retry-After 0 is raised to 1 second. Both rows wait twice, as no wait follows the final
        // refusal.
        QCOMPARE(recordedDelays(), (QList<int> { 1, 1 }));
        QCOMPARE(f.media.hasFile(f.scope, pageOf(1)), saved);
    }

    void accountChangeStopsTheSave()
    {
        PdfFixture f;
        const QString other = tokenExpiringIn(3600, QStringLiteral("99"));
        // The callback runs inside the save, after page 1 is stored and before page 2 is
        // requested, so the account changes at a known point.
        auto progress = [&f, other](int page, int) {
            if (page == 1) {
                // Another member signs in while the save runs (the memory storage answers at once).
                f.storage.write(QStringLiteral("quorvane_access_token"), other);
                f.api->restore();
            }
        };
        QCOMPARE(failureText<LocalMediaStateError>(savePdfOffline(f.api.get(), progress, document, &pageOf, 3)),
            QStringLiteral("Session changed"));
        const QString newScope = f.api->localMediaScope();
        QVERIFY(newScope != f.scope);
        QVERIFY(f.media.hasFile(f.scope, pageOf(1))); // stored before the change, under the old scope
        QCOMPARE(f.pageRequests(), 1);
        for (int n = 1; n <= 3; ++n)
            QVERIFY(!f.media.hasFile(newScope, pageOf(n)));
        QVERIFY(!f.media.hasFile(newScope, document));
    }

    void deletingTheDocumentStopsTheSave()
    {
        PdfFixture f;
        auto progress = [&f](int page, int) {
            if (page == 1)
                deleteLocalMedia(f.scope, document);
        };
        QCOMPARE(failureText<LocalMediaMissing>(savePdfOffline(f.api.get(), progress, document, &pageOf, 3)),
            QStringLiteral("LocalMediaMissing"));
        // The save looks for the document again before page 2, so it adds no further pages to one
        // that is gone.
        QCOMPARE(f.pageRequests(), 1);
    }

    void deletedDocumentCannotBeSavedAgain()
    {
        PdfFixture f;
        f.backend.on("GET", "/trips/7/deca/3/preview-info", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "pages", 2 } });
        });
        QCOMPARE(run(localPdfPageCount(f.api.get(), document, info)), 2);
        run(savePdfOffline(f.api.get(), {}, document, &pageOf, 2));
        run(deletePdfOffline(f.api.get(), document, &pageOf, 2, info));
        // Each deleted address loses its file and gains a marker. The save that follows is then
        // refused without a request.
        for (const QString &endpoint : { document, pageOf(1), pageOf(2), info }) {
            QVERIFY(!f.media.hasFile(f.scope, endpoint));
            QVERIFY(f.media.hasMarker(f.scope, endpoint));
        }

        f.backend.clearLog();
        QCOMPARE(failureText<LocalMediaMissing>(savePdfOffline(f.api.get(), {}, document, &pageOf, 2)),
            QStringLiteral("LocalMediaMissing"));
        QCOMPARE(f.backend.requestCount(), 0);
    }

    void acknowledgementOnlyForTheSameAccount()
    {
        PdfFixture f;
        f.backend.on("POST", "/chat/attachments/5/downloaded", [](const FakeRequest &) {
            return FakeResponse::json(500, QJsonObject { { "detail", "broken" } });
        });
        run(acknowledgeLocalMedia(f.api.get(), "/chat/attachments/5/downloaded", f.scope)); // errors swallowed
        QCOMPARE(f.count("POST", "/chat/attachments/5/downloaded"), 1);
        QCOMPARE(f.backend.requests().last().jsonObject(), QJsonObject());

        f.signIn(tokenExpiringIn(3600, QStringLiteral("99")));
        // f.scope still belongs to "12" while "99" is signed in, so nothing is posted and the
        // count stays at 1.
        run(acknowledgeLocalMedia(f.api.get(), "/chat/attachments/5/downloaded", f.scope));
        QCOMPARE(f.count("POST", "/chat/attachments/5/downloaded"), 1);
    }
};

// Nothing here needs widgets, so an application object without a display is enough.
QTEST_GUILESS_MAIN(OfflinePdfDocumentsTest)
#include "test_offline_pdf_documents.moc"
