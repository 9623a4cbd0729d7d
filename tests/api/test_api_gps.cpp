// The paged GPS queue, its upload in batches, shift end records, the live send, the inert capture holders and the
// erasure of a deleted account's local data, against the fake backend and an in-memory secure storage.

#include "api_test_support.h"

#include "quorvane/api/access_token_claims_record.h"
#include "quorvane/api/background_shift_recovery.h"
#include "quorvane/api/gps_page_queue.h"
#include "quorvane/api/local_media_library.h"

#include <QFile>
#include <QJsonArray>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// Equal numbers give equal points and different numbers different ones, so whole lists can be
// compared. Point 7 ends in 10:00:007Z and has latitude 40.007.
QJsonObject point(int i)
{
    return QJsonObject { { "recorded_at", QStringLiteral("2024-05-01T10:00:%1Z").arg(i, 3, 10, QLatin1Char('0')) },
        { "lat", 40.0 + i / 1000.0 }, { "lng", -3.7 } };
}

// The range is half-open: points(95, 195) holds 100 points, from 95 to 194. This matches how head
// and tail are counted in a queue.
QJsonArray points(int from, int to)
{
    QJsonArray list;
    for (int i = from; i < to; ++i)
        list.append(point(i));
    return list;
}

// For lists and objects only: any other value would come out as an empty object. The compact form
// matters, since some tests compare this text directly with what the queue has stored.
QString json(const QJsonValue &value)
{
    return value.isArray() ? QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact))
                           : QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

// Writes a paged queue as it would be stored: the points [head, tail) in their pages.
void storePaged(SecureStorage &storage, const QString &key, int head, int tail)
{
    // Pages hold 100 points and are numbered from the start of the queue. With head 95 and tail
    // 250 this writes page 0 with 0-99, page 1 with 100-199 and page 2 with 200-249. Page 0 is
    // written whole although only its last five points are still waiting.
    for (int page = head / 100; page * 100 < tail; ++page)
        run(storage.write(
            key + ":v2:page:" + QString::number(page), json(points(page * 100, std::min(tail, page * 100 + 100)))));
    // `head` is the index of the first point not yet acknowledged, and `tail` is one past the last
    // point. Both count from the start of the queue, not within a page.
    run(storage.write(key + ":v2", json(QJsonObject { { "head", head }, { "tail", tail } })));
}

// Reads the storage itself instead of asking the queue, so the tests see what would survive a
// restart. A missing manifest gives an empty object.
QJsonObject manifestOf(SecureStorage &storage, const QString &key)
{
    return QJsonDocument::fromJson(run(storage.read(key + ":v2")).value_or(QString()).toUtf8()).object();
}

// The task has started before it gets here, but its exception stays inside until run() waits for
// it, so the catch still applies. Exceptions of another type pass through and fail the test.
QString stateError(QCoro::Task<> task)
{
    try {
        run(std::move(task));
    } catch (const GpsQueueStateError &e) {
        return QString::fromUtf8(e.what());
    }
    // A visible marker, so a comparison that expected an error shows plainly that none was thrown.
    return QStringLiteral("<no error>");
}

// Needed beside stateError() because read() yields a list, and its task is of a different type.
QString stateErrorOfRead(GpsPageQueue &queue)
{
    try {
        run(queue.read());
    } catch (const GpsQueueStateError &e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<no error>");
}

// The path under which the document is kept and looked up again. Both sides must use the same
// text, since the file name is derived from it.
const QString offlineDocument = QStringLiteral("/documents/1/download");

// Keeps one exported document in the offline library of each account scope, as its download would.
void keepOfflineDocument(const QStringList &scopes)
{
    // Takes the place of the network request, so no backend handler is needed for the document.
    const auto fetch = []() -> QCoro::Task<QByteArray> { co_return QByteArray("%PDF"); };
    for (const QString &scope : scopes) {
        // The file comes first and then its entry in the library, for each scope in turn.
        run(downloadLocalMedia(scope, offlineDocument, fetch));
        run(updateLocalLibrary(scope, offlineDocument, QJsonObject { { "kind", "export" } }));
    }
}

// The file of that document in an account scope's offline library.
QString offlineDocumentFile(const QString &scope)
{
    // The name depends on the scope as well as on the path, so two accounts that keep the same
    // document have two separate files.
    return LocalMediaStorage::folder() + QLatin1Char('/') + mediaKey(scope, offlineDocument);
}

// Accepts GPS batches and remembers, per shift, the sizes of the batches received.
struct BatchLog
{
    // Guards `batches`, which the handlers fill on the backend's threads.
    QMutex mutex;
    QList<QPair<QString, int>> batches;

    // `answer` replaces the default acceptance. Its `n` is the running number of the batch over
    // all shifts, starting at 1, so a test can make one particular batch fail.
    void install(FakeBackend &backend, std::function<FakeResponse(const FakeRequest &, int n)> answer = {})
    {
        backend.on("POST", "/shifts/{id}/positions/batch", [this, answer](const FakeRequest &r) {
            int n = 0;
            {
                QMutexLocker lock(&mutex);
                // Noted before the answer is chosen, so refused and dropped batches appear in the
                // log too.
                batches.append({ r.pathParam("id"), int(r.jsonObject().value("points").toArray().size()) });
                n = int(batches.size());
            }
            // Runs after the lock is released, so a custom answer does not hold up other handlers.
            return answer ? answer(r, n) : FakeResponse::json(200, QJsonObject { { "accepted", true } });
        });
    }
    // One entry per batch, in the order of arrival. A shift that sent three batches appears three
    // times.
    QStringList shifts()
    {
        QMutexLocker lock(&mutex);
        QStringList out;
        for (const auto &b : batches)
            out.append(b.first);
        return out;
    }
};

} // namespace

// The queue tests work on a MemorySecureStorage alone. The others go through ApiFixture: they
// place queues and records in its storage as an earlier run would have left them, call the api,
// and check both the requests received and what is left in storage. The two have to agree, since a
// point may leave the storage only after the backend has taken it.
class TestApiGps : public QObject
{
    Q_OBJECT

private slots:
    void init() { Clock::resetForTesting(); }
    // Runs after a failed test as well, so a time set by the shift end test does not reach the
    // next one.
    void cleanup() { Clock::resetForTesting(); }

    // ---- GpsPageQueue -----------------------------------------------------------------------------------------

    void emptyQueueGetsAManifest()
    {
        MemorySecureStorage storage;
        GpsPageQueue queue(&storage, "q");
        // Reading is enough to create the manifest, even if there is nothing to read.
        QCOMPARE(run(queue.read()), QJsonArray());
        QCOMPARE(manifestOf(storage, "q"), QJsonObject({ { "head", 0 }, { "tail", 0 } }));
    }

    void legacyListBecomesPages()
    {
        MemorySecureStorage storage;
        // The older format is one list under the bare key, without pages or manifest.
        run(storage.write("q", json(points(0, 250))));
        GpsPageQueue queue(&storage, "q");
        // A read returns at most 100 points, although 250 are waiting.
        QCOMPARE(run(queue.read()), points(0, 100));
        QCOMPARE(manifestOf(storage, "q"), QJsonObject({ { "head", 0 }, { "tail", 250 } }));
        QCOMPARE(run(storage.read("q:v2:page:0")), json(points(0, 100)));
        QCOMPARE(run(storage.read("q:v2:page:1")), json(points(100, 200)));
        QCOMPARE(run(storage.read("q:v2:page:2")), json(points(200, 250)));
        // The old list is gone once its points are in pages, so they exist only once.
        QVERIFY(!run(storage.read("q")));
    }

    void readAcrossPagesAndAcknowledge()
    {
        MemorySecureStorage storage;
        // The head lies inside page 0, so the next batch has to be put together from two pages.
        storePaged(storage, "q", 95, 250);
        GpsPageQueue queue(&storage, "q");
        const QJsonArray batch = run(queue.read());
        QCOMPARE(batch, points(95, 195)); // 5 from page 0, 95 from page 1
        // Moves the head on by the size of the batch: 95 + 100 = 195.
        run(queue.acknowledge(batch));
        QCOMPARE(manifestOf(storage, "q"), QJsonObject({ { "head", 195 }, { "tail", 250 } }));
        // All of page 0 now lies before the head, so it is removed. Page 1 stays because its
        // points 195-199 are still waiting.
        QVERIFY(!run(storage.read("q:v2:page:0")));
        QVERIFY(run(storage.read("q:v2:page:1")));
        QCOMPARE(run(queue.read()), points(195, 250));
    }

    void acknowledgementMustMatchTheHead()
    {
        MemorySecureStorage storage;
        storePaged(storage, "q", 0, 10);
        GpsPageQueue queue(&storage, "q");
        // These points are in the queue but begin one after the head. Accepting them would
        // silently skip point 0.
        QCOMPARE(stateError(queue.acknowledge(points(1, 3))),
            QStringLiteral("GPS acknowledgement does not match queue head"));
        // The first ten points match, but there is no eleventh. The whole acknowledgement is
        // refused instead of being applied in part.
        QCOMPARE(stateError(queue.acknowledge(points(0, 11))),
            QStringLiteral("GPS acknowledgement does not match queue head"));
        QCOMPARE(manifestOf(storage, "q"), QJsonObject({ { "head", 0 }, { "tail", 10 } }));
    }

    // In the first five rows the manifest itself is unusable, so no page is looked at. In the last
    // two it is valid, but the pages do not hold what it promises.
    void damagedQueues_data()
    {
        QTest::addColumn<QString>("manifest");
        QTest::addColumn<QString>("page0"); // empty: absent
        QTest::addColumn<QString>("error");
        QTest::newRow("head after tail") << R"({"head":3,"tail":2})"
                                         << ""
                                         << "Invalid GPS queue manifest";
        QTest::newRow("negative head") << R"({"head":-1,"tail":2})"
                                       << ""
                                       << "Invalid GPS queue manifest";
        QTest::newRow("missing tail") << R"({"head":0})"
                                      << ""
                                      << "Invalid GPS queue manifest";
        QTest::newRow("fractional") << R"({"head":0.5,"tail":2})"
                                    << ""
                                    << "Invalid GPS queue manifest";
        QTest::newRow("not an object") << R"([0,2])"
                                       << ""
                                       << "Invalid GPS queue manifest";
        // The manifest speaks of two points, but the page that should contain them does not exist.
        QTest::newRow("page missing") << R"({"head":0,"tail":2})"
                                      << ""
                                      << "GPS page unavailable";
        // One point is stored where the manifest counts two.
        QTest::newRow("page too short") << R"({"head":0,"tail":2})" << json(points(0, 1)) << "Incomplete GPS page";
    }
    void damagedQueues()
    {
        QFETCH(QString, manifest);
        QFETCH(QString, page0);
        QFETCH(QString, error);
        MemorySecureStorage storage;
        run(storage.write("q:v2", manifest));
        if (!page0.isEmpty())
            run(storage.write("q:v2:page:0", page0));
        GpsPageQueue queue(&storage, "q");
        QCOMPARE(stateErrorOfRead(queue), error);
        // An acknowledgement meets the same error as a read, so the damage cannot be passed over
        // by going straight to it.
        QCOMPARE(stateError(queue.acknowledge(points(0, 2))), error);
        // The damaged manifest stays exactly as it was. Starting again from 0 would hide points
        // that might still be in the pages.
        QCOMPARE(run(storage.read("q:v2")), std::optional<QString>(manifest));
    }

    // ---- Upload -----------------------------------------------------------------------------------------------

    void uploadInBatches()
    {
        ApiFixture f;
        f.signIn(QStringLiteral("token-1"));
        const QString key = QuorvaneApi::gpsQueueKey("12", "S1");
        storePaged(f.storage, key, 0, 250);
        run(f.storage.write(QuorvaneApi::pendingGpsShiftsKey("12"), R"(["S1",7,"S2"])"));
        BatchLog log;
        log.install(f.backend);

        // The result is the number of points the backend accepted, not the number of batches.
        QCOMPARE(run(f.api->syncBufferedGps("12", "S1")), 250);
        // 250 points go out in portions of 100, 100 and 50, the last one being what remains.
        QCOMPARE(log.batches, (QList<QPair<QString, int>> { { "S1", 100 }, { "S1", 100 }, { "S1", 50 } }));
        const FakeRequest first = f.backend.requests().first();
        QCOMPARE(first.jsonObject().value("points").toArray(), points(0, 100));
        QCOMPARE(first.header("Authorization"), QByteArray("Bearer token-1"));
        // Head equal to tail means an empty queue. The manifest stays, so later points continue
        // from 250.
        QCOMPARE(manifestOf(f.storage, key), QJsonObject({ { "head", 250 }, { "tail", 250 } }));
        // The empty queue took the shift off the pending list (non-text entries are skipped).
        QCOMPARE(run(f.api->pendingGpsShifts("12")), QStringList { "S2" });
    }

    // A failed batch keeps its points; the next upload resumes from the first one not acknowledged.
    void uploadResumesAfterAFailure()
    {
        ApiFixture f;
        f.signIn(QStringLiteral("token-1"));
        const QString key = QuorvaneApi::gpsQueueKey("12", "S1");
        storePaged(f.storage, key, 0, 250);
        run(f.storage.write(QuorvaneApi::pendingGpsShiftsKey("12"), R"(["S1"])"));
        std::atomic<bool> broken { true };
        BatchLog log;
        // The first batch is accepted and the second loses its connection. `n` keeps counting over
        // both uploads, so `broken` is what lets the later ones through.
        log.install(f.backend, [&broken](const FakeRequest &, int n) {
            if (n == 2 && broken)
                return FakeResponse::closeConnection();
            return FakeResponse::json(200, QJsonObject {});
        });

        const QuorvaneApiException e = failure(f.api->syncBufferedGps("12", "S1"));
        QCOMPARE(e.message, QStringLiteral("Sin conexión con Quorvane. Comprueba Internet o inténtalo después."));
        // The first batch was acknowledged before the second was sent, so the failure costs none
        // of its progress.
        QCOMPARE(manifestOf(f.storage, key), QJsonObject({ { "head", 100 }, { "tail", 250 } }));
        // The shift stays on the list as long as its queue has points left.
        QCOMPARE(run(f.api->pendingGpsShifts("12")), QStringList { "S1" });

        broken = false;
        QCOMPARE(run(f.api->syncBufferedGps("12", "S1")), 150);
        // Index 2 because the first batch and the dropped one came before it. The dropped batch
        // goes out again in full, as points 100 to 199.
        const FakeRequest resumed = f.backend.requests().at(2);
        QCOMPARE(resumed.jsonObject().value("points").toArray(), points(100, 200));
        QCOMPARE(manifestOf(f.storage, key), QJsonObject({ { "head", 250 }, { "tail", 250 } }));
        QCOMPARE(run(f.api->pendingGpsShifts("12")), QStringList());
    }

    // Two uploads of one queue at once are one upload: every batch goes once.
    void oneUploadPerQueue()
    {
        ApiFixture f;
        f.signIn(QStringLiteral("token-1"));
        storePaged(f.storage, QuorvaneApi::gpsQueueKey("12", "S1"), 0, 150);
        BatchLog log;
        log.install(f.backend);
        auto a = f.api->syncBufferedGps("12", "S1");
        auto b = f.api->syncAllPendingGps("12"); // not listed: nothing of its own
        // Joins the upload started by `a`, which is still running because the event loop has not
        // turned yet. Both callers are told 150.
        auto c = f.api->syncBufferedGps("12", "S1");
        QCOMPARE(run(std::move(a)), 150);
        run(std::move(b));
        QCOMPARE(run(std::move(c)), 150);
        // 150 points make one batch of 100 and one of 50. Separate uploads would have shown more.
        QCOMPARE(log.batches.size(), 2);
    }

    void activeShiftGoesFirst_data()
    {
        QTest::addColumn<QString>("active"); // empty: none
        QTest::addColumn<QStringList>("order");
        // The active shift moves to the front and is not sent a second time at its old place.
        QTest::newRow("listed") << "B" << QStringList { "B", "A" };
        // The active shift is included even if the pending list does not name it.
        QTest::newRow("not listed") << "C" << QStringList { "C", "A", "B" };
        // C has a stored point in this row too, but it is neither active nor pending, so it is
        // left alone.
        QTest::newRow("none") << "" << QStringList { "A", "B" };
    }
    void activeShiftGoesFirst()
    {
        QFETCH(QString, active);
        QFETCH(QStringList, order);
        ApiFixture f;
        f.signIn(QStringLiteral("token-1"));
        for (const char *shift : { "A", "B", "C" })
            storePaged(f.storage, QuorvaneApi::gpsQueueKey("12", shift), 0, 1);
        run(f.storage.write(QuorvaneApi::pendingGpsShiftsKey("12"), R"(["A","B"])"));
        if (!active.isEmpty())
            run(f.storage.write(QuorvaneApi::activeShiftKey("12"), json(QJsonObject { { "id", active } })));
        BatchLog log;
        log.install(f.backend);
        run(f.api->syncAllPendingGps("12"));
        QCOMPARE(log.shifts(), order);
    }

    void refusedSessionEndsTheMemberUpload_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("fails");
        // A server error may concern this one shift only, so the others still get their turn. A
        // 401 or 403 refuses the member, and the next shift would fare no better.
        QTest::newRow("500 skips to the next shift") << 500 << false;
        QTest::newRow("403 ends it") << 403 << true;
        QTest::newRow("401 ends it") << 401 << true;
    }
    void refusedSessionEndsTheMemberUpload()
    {
        QFETCH(int, status);
        QFETCH(bool, fails);
        ApiFixture f;
        f.signIn(QStringLiteral("token-1"));
        // Keeps the 401 row a 401: with a working renewal the batch could be sent again under a
        // new token.
        f.backend.on(
            "POST", "/auth/refresh", [](const FakeRequest &) { return FakeResponse::json(401, QJsonObject {}); });
        storePaged(f.storage, QuorvaneApi::gpsQueueKey("12", "A"), 0, 3);
        storePaged(f.storage, QuorvaneApi::gpsQueueKey("12", "B"), 0, 3);
        run(f.storage.write(QuorvaneApi::pendingGpsShiftsKey("12"), R"(["A","B"])"));
        BatchLog log;
        log.install(f.backend, [status](const FakeRequest &r, int) {
            // Only A is refused. B would be accepted, so its absence from the log shows that it
            // was never tried.
            if (r.pathParam("id") == "A")
                return FakeResponse::json(status, QJsonObject { { "detail", "no" } });
            return FakeResponse::json(200, QJsonObject {});
        });
        if (fails) {
            QCOMPARE(failure(f.api->syncAllPendingGps("12")).status, std::optional<int>(status));
            QCOMPARE(log.shifts(), QStringList { "A" });
        } else {
            run(f.api->syncAllPendingGps("12"));
            QCOMPARE(log.shifts(), (QStringList { "A", "B" }));
            // B was emptied and left the list. A still has its points and stays on it.
            QCOMPARE(run(f.api->pendingGpsShifts("12")), QStringList { "A" });
        }
        // Holds in all rows: a refused batch never moves the head.
        QCOMPARE(
            manifestOf(f.storage, QuorvaneApi::gpsQueueKey("12", "A")), QJsonObject({ { "head", 0 }, { "tail", 3 } }));
    }

    // ---- Shift end --------------------------------------------------------------------------------------------

    void shiftEndKeepsTheFirstTime()
    {
        ApiFixture f;
        f.signIn(QStringLiteral("token-1"));
        // Madrid is two hours ahead of UTC in May, so 20:15:30 there is stored as 18:15:30Z.
        Clock::setNowForTesting(QDateTime(QDate(2024, 5, 1), QTime(20, 15, 30), QTimeZone("Europe/Madrid")));
        run(f.api->savePendingShiftEnd("12", "S1"));
        Clock::advanceForTesting(60000);
        // Saving the same shift again a minute later must not replace the time. A record ending in
        // 18:16:30 would mean that it did.
        run(f.api->savePendingShiftEnd("12", "S1"));
        QCOMPARE(run(f.api->pendingShiftEndRecord("12")),
            std::optional<QJsonObject>(
                QJsonObject { { "shift_id", "S1" }, { "finished_at", "2024-05-01T18:15:30.000Z" } }));

        f.backend.on("POST", "/shifts/{id}/finish", [](const FakeRequest &) { return FakeResponse::empty(204); });
        QCOMPARE(run(f.api->finishPendingShift("12", "S1")), QJsonObject());
        // The stored time is sent, not the time of the request, so a shift finished offline keeps
        // its real end.
        QCOMPARE(
            f.backend.requests().last().jsonObject(), QJsonObject({ { "finished_at", "2024-05-01T18:15:30.000Z" } }));
        // Another shift's end saved meanwhile survives clearing the one the backend took.
        run(f.api->savePendingShiftEnd("12", "S2"));
        // Clears the record only if it belongs to this shift. At this point it belongs to S2, so
        // nothing is removed.
        run(f.api->clearPendingShiftEnd("12", QStringLiteral("S1")));
        QCOMPARE(run(f.api->pendingShiftEnd("12")), std::optional<QString>("S2"));
        run(f.api->clearPendingShiftEnd("12", QStringLiteral("S2")));
        QCOMPARE(run(f.api->pendingShiftEnd("12")), std::nullopt);
    }

    void storedShiftEnds_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shift"); // empty: none
        QTest::addColumn<QJsonObject>("body"); // sent by finishPendingShift("S1")
        // The time comes with an offset and is sent in UTC: 20:00 at +02:00 becomes 18:00Z.
        QTest::newRow("record") << R"({"shift_id":"S1","finished_at":"2024-05-01T20:00:00+02:00"})"
                                << "S1" << QJsonObject { { "finished_at", "2024-05-01T18:00:00.000Z" } };
        QTest::newRow("bare id (older format)") << "S1"
                                                << "S1" << QJsonObject {};
        // The shift id is still usable, so only the time is left out.
        QTest::newRow("unparsable time") << R"({"shift_id":"S1","finished_at":"ayer"})"
                                         << "S1" << QJsonObject {};
        // The record names S9, so its time must not be sent as the end of S1.
        QTest::newRow("other shift") << R"({"shift_id":"S9","finished_at":"2024-05-01T20:00:00Z"})"
                                     << "S9" << QJsonObject {};
        // A stored empty text counts as no record at all.
        QTest::newRow("empty") << ""
                               << "" << QJsonObject {};
    }
    void storedShiftEnds()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shift);
        QFETCH(QJsonObject, body);
        ApiFixture f;
        f.signIn(QStringLiteral("token-1"));
        run(f.storage.write(QuorvaneApi::pendingShiftKey("12"), stored));
        QCOMPARE(run(f.api->pendingShiftEnd("12")), shift.isEmpty() ? std::nullopt : std::optional<QString>(shift));
        f.backend.on("POST", "/shifts/{id}/finish", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "ok", true } });
        });
        // The request is made in every row, even when there is no matching record. The stored
        // record only decides whether a time goes with it.
        QCOMPARE(run(f.api->finishPendingShift("12", "S1")), QJsonObject({ { "ok", true } }));
        QCOMPARE(f.backend.requests().last().jsonObject(), body);
    }

    // ---- Live send --------------------------------------------------------------------------------------------

    void liveSend()
    {
        QuorvaneApiOptions options;
        options.liveGpsAbortMs = 300;
        ApiFixture f(options);
        f.signIn(QStringLiteral("token-1"));
        // Atomic because the test changes it while the handler reads it on a backend thread.
        std::atomic<bool> stall { false };
        f.backend.on("POST", "/shifts/{id}/positions/live", [&stall](const FakeRequest &) {
            return stall ? FakeResponse::stall() : FakeResponse::json(500, QJsonObject {});
        });
        // The 500 from the handler does not reach the caller.
        run(f.api->sendLiveGps("S1", points(0, 2))); // no status raises
        const FakeRequest r = f.backend.requests().first();
        QCOMPARE(r.jsonObject(), QJsonObject({ { "points", points(0, 2) } }));
        QCOMPARE(r.header("Accept"), QByteArray("application/json"));
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));

        // A hanging send is aborted after its deadline, or at once when live sending stops.
        stall = true;
        bool aborted = false;
        try {
            run(f.api->sendLiveGps("S1", points(0, 1)));
        } catch (const QuorvaneTransportException &t) {
            // Checks the kind as well, since a connection failure would arrive as the same
            // exception type.
            aborted = t.kind == QuorvaneTransportException::Kind::Aborted;
        }
        QVERIFY(aborted);

        auto pending = f.api->sendLiveGps("S1", points(0, 1));
        // The third request, after the 500 and the one that timed out. Waiting for it makes sure
        // that the stop meets a send that is really under way, not one that has yet to leave.
        QVERIFY(f.backend.waitForRequests(3));
        f.api->stopLiveGps();
        aborted = false;
        try {
            run(std::move(pending));
        } catch (const QuorvaneTransportException &t) {
            aborted = t.kind == QuorvaneTransportException::Kind::Aborted;
        }
        QVERIFY(aborted);
        // After a stop nothing of the earlier generation is sent.
        QCOMPARE(f.api->liveGps().waiting(), 0);
    }

    // ---- Inert capture holders --------------------------------------------------------------------------------

    void captureIsInertOnTheDesktop()
    {
        ApiFixture f;
        QCOMPARE(run(BackgroundWorkSession::configure(true, Clock::now())), false);
        // The counter is static and shared by the whole process, so the test compares with its
        // value at the start and not with a fixed number.
        const quint64 bubble = WorkBubble::generation();
        run(WorkBubble::sync(f.api.get(), true, QJsonObject { { "id", "S1" } }));
        WorkBubble::stop();
        QCOMPARE(WorkBubble::generation(), bubble + 1);
        BackgroundShiftRecovery recovery(f.api.get());
        QVERIFY(!BackgroundShiftRecovery::active());
        run(BackgroundShiftRecovery::handoffToUi());
        run(recovery.stop());
        QVERIFY(recovery.stopped());
        // This counter belongs to the object just created, so its value after one stop can be
        // checked directly.
        QCOMPARE(recovery.generation(), quint64(1));
        // None of the calls above, including the sync with an active shift, sent anything.
        QCOMPARE(f.backend.requestCount(), 0);
    }

    // ---- Erasure of a deleted account -------------------------------------------------------------------------

    void erasureOfTheAccountOnly()
    {
        ApiFixture f;
        // The token names member 12. The comparison of the scopes below shows that it stands for
        // user 7.
        const QString token = tokenExpiringIn(3600, "12");
        f.signIn(token);
        const QString base = f.api->baseUrl();
        // Taken while signed in, because the deletion below ends the session.
        const QString scope12 = f.api->localMediaScope();
        // A second membership of the same user, which is deleted together with the first.
        const QString scope13 = accountScopeForMember(base, "7", "13");
        const QString other = accountScopeForMember(base, "8", "99");
        QCOMPARE(scope12, accountScopeForMember(base, "7", "12"));

        // Covers both forms of the GPS queue and keys of both memberships, some named after the
        // member and some after the scope.
        const QStringList erased = { QuorvaneApi::gpsQueueKey("12", "S1") + ":v2",
            QuorvaneApi::gpsQueueKey("12", "S1") + ":v2:page:0", QuorvaneApi::gpsQueueKey("13", "S4"),
            QuorvaneApi::pendingGpsShiftsKey("12"), QuorvaneApi::activeShiftKey("13"),
            QuorvaneApi::pendingShiftKey("12"), "quorvane_session_context_" + scope13, "quorvane_biometric_" + scope12,
            "quorvane_push_token_" + scope13 };
        // The member ids 1 and 130 share digits with 12 and 13. A comparison by prefix alone would
        // erase their data as well.
        const QStringList kept = { QuorvaneApi::gpsQueueKey("130", "S1"), QuorvaneApi::gpsQueueKey("1", "S1"),
            QuorvaneApi::pendingShiftKey("1"), "quorvane_session_context_" + other, "quorvane_biometric_" + other,
            "quorvane_deletion_receipt" };
        for (const QString &key : erased + kept)
            run(f.storage.write(key, "x"));

        // Static so that the coroutine lambda below needs no capture, which would have to outlive
        // the coroutine. It keeps its content between calls and is therefore cleared first.
        static QStringList libraries;
        libraries.clear();
        f.api->eraseLocalLibrary = [](QString scope) -> QCoro::Task<> {
            libraries.append(scope);
            co_return;
        };
        int stopped = 0;
        // This outer lambda is no coroutine: it counts at once and returns the task of an inner
        // one without captures. No coroutine holds on to `stopped` that way.
        f.api->onLocalErasure = [&stopped]() -> QCoro::Task<> {
            ++stopped;
            return []() -> QCoro::Task<> { co_return; }();
        };

        QVERIFY(run(f.api->finishAccountDeletion({ "12", "13" })));
        // Once for the whole deletion, not once per membership.
        QCOMPARE(stopped, 1);
        QCOMPARE(libraries, (QStringList { scope12, scope13 }));
        for (const QString &key : erased)
            QVERIFY2(!f.stored(key), qPrintable(key));
        for (const QString &key : kept)
            QVERIFY2(f.stored(key), qPrintable(key));
        // The record of an unfinished erasure is gone, so the next start has nothing to repeat.
        QVERIFY(!f.stored("quorvane_pending_local_erasure"));
        QVERIFY(!f.api->signedIn());
        QVERIFY(!f.stored("quorvane_access_token"));
        QVERIFY(run(f.api->retryLocalAccountErasure())); // nothing left
    }

    // With the application's media library: the deleted account's offline files go, another account's stay.
    void erasureRemovesTheAccountsOfflineFiles()
    {
        QTemporaryDir dir;
        // The media library keeps its directory in static state, so it is pointed at a temporary
        // one before anything is stored.
        LocalMediaStorage::setBaseDirectoryForTesting(dir.path());
        LocalMediaStorage::resetForTesting();
        ApiFixture f;
        f.signIn(tokenExpiringIn(3600, "12"));
        const QString mine = f.api->localMediaScope();
        const QString other = accountScopeForMember(f.api->baseUrl(), "8", "99");
        keepOfflineDocument({ mine, other });
        // Makes sure the file was there to begin with. Otherwise the check after the deletion
        // would pass without proving anything.
        QVERIFY(QFile::exists(offlineDocumentFile(mine)));

        QVERIFY(run(f.api->finishAccountDeletion({ "12" })));
        QVERIFY(!QFile::exists(offlineDocumentFile(mine)));
        QVERIFY(QFile::exists(offlineDocumentFile(other)));
        // The other account keeps the entry in its library as well as the file.
        QCOMPARE(run(readLocalLibrary(other)).size(), 1);
        // Back to the default, since the temporary directory is deleted at the end of this test.
        LocalMediaStorage::setBaseDirectoryForTesting(QString());
        LocalMediaStorage::resetForTesting();
    }

    // An account that signed out earlier and is then deleted from the sign-in page: its offline files are found and
    // erased all the same, and nothing is left for the next start.
    void erasureAfterSignOutFindsTheAccountsFiles()
    {
        QTemporaryDir dir;
        LocalMediaStorage::setBaseDirectoryForTesting(dir.path());
        LocalMediaStorage::resetForTesting();
        ApiFixture f;
        f.backend.on("POST", "/auth/login", [](const FakeRequest &) {
            return FakeResponse::json(200,
                QJsonObject { { "access_token", tokenExpiringIn(3600, "12") }, { "refresh_token", "refresh-9" },
                    { "membership", QJsonObject { { "id", 12 }, { "role", "driver" } } },
                    { "company", QJsonObject { { "id", "c1" }, { "name", "Acme" } } } });
        });
        f.backend.on("POST", "/auth/logout", [](const FakeRequest &) { return FakeResponse::empty(204); });
        // Signs in through login() and not the fixture's shortcut, so that everything a real
        // sign-in stores about the account is in place.
        run(f.api->login("acme", "x", "ana"));
        // Noted before signing out, while the api still knows which account it is.
        const QString mine = f.api->localMediaScope();
        const QString other = accountScopeForMember(f.api->baseUrl(), "8", "99");
        keepOfflineDocument({ mine, other });
        run(f.api->logout());
        QVERIFY(!f.api->signedIn());

        // There is no session any more, so the membership id alone has to lead to the scope with
        // the files.
        QVERIFY(run(f.api->finishAccountDeletion({ "12" })));
        QVERIFY(!QFile::exists(offlineDocumentFile(mine)));
        QVERIFY(QFile::exists(offlineDocumentFile(other)));
        QVERIFY(!f.stored("quorvane_pending_local_erasure"));
        // The entry that ties the offline files to their account goes as well, once the files are
        // gone.
        QVERIFY(!f.stored(QStringLiteral("quorvane_local_data_owner_") + mine));
        QVERIFY(run(f.api->retryLocalAccountErasure()));
        LocalMediaStorage::setBaseDirectoryForTesting(QString());
        LocalMediaStorage::resetForTesting();
    }

    // The sign-in page shows while another account's stale token is still held: deleting an account from there
    // must not touch that other account's data.
    void staleTokenOfAnotherAccountIsSpared()
    {
        ApiFixture f;
        f.signIn(tokenExpiringIn(3600, "99"));
        const QString scope99 = f.api->localMediaScope();
        const QString scope13 = accountScopeForMember(f.api->baseUrl(), "5", "13");
        // The stored contexts name the membership each scope belongs to. That is how the deletion
        // of member 13 can find its scope while the token speaks of 99.
        run(f.storage.write("quorvane_session_context_" + scope99,
            json(QJsonObject { { "membership", QJsonObject { { "id", 99 } } } })));
        run(f.storage.write("quorvane_session_context_" + scope13,
            json(QJsonObject { { "membership", QJsonObject { { "id", 13 } } } })));
        run(f.storage.write(QuorvaneApi::gpsQueueKey("99", "S1"), "[]"));
        static QStringList libraries;
        libraries.clear();
        f.api->eraseLocalLibrary = [](QString scope) -> QCoro::Task<> {
            libraries.append(scope);
            co_return;
        };
        QVERIFY(run(f.api->finishAccountDeletion({ "13" })));
        // Only the scope of the deleted account is passed on, although the token of 99 would have
        // offered another.
        QCOMPARE(libraries, QStringList { scope13 });
        QVERIFY(f.stored(QuorvaneApi::gpsQueueKey("99", "S1")));
        QVERIFY(!f.stored("quorvane_session_context_" + scope13));
    }

    // Three ways for an erasure to fall short: no function to erase the library, one that throws,
    // and one that works but has no known scope to work on.
    void incompleteErasureIsReported_data()
    {
        QTest::addColumn<QString>("library"); // "none", "fails"
        QTest::addColumn<bool>("withToken");
        QTest::newRow("offline files cannot be erased") << "none" << true;
        QTest::newRow("offline files fail") << "fails" << true;
        // Without a token or stored context nothing tells which files belong to member 12. That
        // must be reported as incomplete, not as nothing to do.
        QTest::newRow("account's files not found") << "ok" << false;
    }
    void incompleteErasureIsReported()
    {
        QFETCH(QString, library);
        QFETCH(bool, withToken);
        ApiFixture f;
        if (withToken)
            f.signIn(tokenExpiringIn(3600, "12"));
        if (library == "none") {
            f.api->eraseLocalLibrary = nullptr;
        } else if (library == "fails") {
            f.api->eraseLocalLibrary = [](QString) -> QCoro::Task<> {
                // The co_return after it is never reached, but it makes the lambda a coroutine.
                // The exception is then kept in the task and appears when the task is awaited.
                throw std::runtime_error("disk");
                co_return;
            };
        } else if (library == "ok") {
            f.api->eraseLocalLibrary = [](QString) -> QCoro::Task<> { co_return; };
        }
        QVERIFY(!run(f.api->finishAccountDeletion({ "12" })));
        // Stays in storage so that the erasure can be tried again, now or at a later start.
        QVERIFY(f.stored("quorvane_pending_local_erasure"));
        QVERIFY(!run(f.api->retryLocalAccountErasure()));
        // The session ends even if the erasure does not succeed.
        QVERIFY(!f.api->signedIn());
    }

    // Closed during an erasure: the next start finishes it from the stored record.
    void erasureResumesAtTheNextStart()
    {
        // Built by hand instead of with ApiFixture, because two api objects have to use the same
        // storage one after the other.
        MemorySecureStorage storage;
        FakeBackend backend;
        QuorvaneApiOptions options;
        options.baseUrl = backend.baseUrl().toString();
        options.extraCaPem = FakeBackend::caCertificatePem();
        options.storage = &storage;
        // Stored directly, as an earlier run would have left it. restore() then picks up the
        // session from here.
        run(storage.write("quorvane_access_token", tokenExpiringIn(3600, "12")));
        run(storage.write(QuorvaneApi::gpsQueueKey("12", "S1"), json(points(0, 3))));
        QString scope;
        {
            // The inner block destroys this object before the next one is created, as closing the
            // application would.
            QuorvaneApi first(options);
            run(first.restore());
            scope = first.localMediaScope();
            first.eraseLocalLibrary = [](QString) -> QCoro::Task<> {
                throw std::runtime_error("interrupted");
                co_return;
            };
            QVERIFY(!run(first.finishAccountDeletion({ "12" })));
        }
        // Added after the failed attempt, so only the second object can be the one that removes
        // it.
        run(storage.write("quorvane_session_context_" + scope, "{}"));
        QVERIFY(run(storage.read("quorvane_pending_local_erasure")));

        // restore() is not called on this one. All it has to go by is the stored record.
        QuorvaneApi next(options);
        static QStringList libraries;
        libraries.clear();
        next.eraseLocalLibrary = [](QString s) -> QCoro::Task<> {
            libraries.append(s);
            co_return;
        };
        QVERIFY(run(next.retryLocalAccountErasure()));
        QCOMPARE(libraries, QStringList { scope });
        QVERIFY(!run(storage.read("quorvane_pending_local_erasure")));
        QVERIFY(!run(storage.read("quorvane_session_context_" + scope)));
        // Nothing at all remains: the token, the GPS queue, the context and the record itself are
        // gone.
        QCOMPARE(run(storage.keys()), QStringList());
        QVERIFY(run(next.retryLocalAccountErasure()));
    }
};

QTEST_GUILESS_MAIN(TestApiGps)
#include "test_api_gps.moc"
