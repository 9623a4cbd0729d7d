// The route map, the route image card and the schedule report against the in-process fake backend. The base map is
// replaced by a plain layer whose readiness the test reports, and the pollers' ticks are run by the test.

#include "api/api_test_support.h"
#include "platform/app_lifecycle.h"
#include "platform/clock.h"
#include "platform/file_dialogs.h"
#include "platform/map_view/map_layer.h"
#include "platform/navigator.h"
#include "quorvane/core/foreground_poller.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/trips/historical_road_map.h"
#include "quorvane/trips/journey_schedule_page.h"
#include "quorvane/trips/recorded_route_map.h"
#include "quorvane/trips/route_snapshot_card.h"
#include "support/images.h"

#include <QLabel>
#include <QMutex>
#include <QPainter>
#include <QPushButton>
#include <QtTest>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// The base map of the tests: a plain fill; `ready` reports it fully drawn.
class PlainBase : public MapLayer
{
public:
    // The rectangle is fixed and ignores the camera. It covers far more than the 1000 by 340 map
    // used here, so no part of a captured image stays unpainted.
    void paint(QPainter &painter, const MapCamera &) override { painter.fillRect(QRect(0, 0, 4000, 4000), Qt::gray); }
};
// The ready callback of the base layer created last. Calling it plays the moment the base map is
// drawn; before any map exists it is empty, and calling an empty std::function throws.
std::function<void()> g_lastReady;

QJsonArray samples()
{
    return QJsonArray { QJsonObject { { "lat", 40.41 }, { "lng", -3.70 }, { "at", "2026-03-07T08:00:00Z" } },
        QJsonObject { { "lat", 40.45 }, { "lng", -3.65 }, { "at", "2026-03-07T09:00:00Z" } } };
}

// The middle point carries verified congestion, which colours the stretch that arrives at it. The
// trace therefore gives two lines, one red and one blue.
QJsonArray roadPoints()
{
    return QJsonArray { QJsonObject { { "lat", 40.41 }, { "lng", -3.70 } },
        QJsonObject { { "lat", 40.43 }, { "lng", -3.68 }, { "traffic_verified", true }, { "congested", true } },
        QJsonObject { { "lat", 40.45 }, { "lng", -3.65 } } };
}

QByteArray pngBytes()
{
    return quorvane::test::plainPng(8, 8, Qt::blue, QImage::Format_ARGB32);
}

// The road trace and route image routes with answers the test switches.
struct RecordsBackend
{
    // The handlers read the fields at each request and not when they are registered, so a test can
    // change an answer between two requests.
    explicit RecordsBackend(ApiFixture &f) : backend(f.backend)
    {
        backend.on("GET", "/trips/{id}/road-trace", [this](const FakeRequest &) {
            QMutexLocker lock(&mutex);
            return FakeResponse::json(200, roadTrace);
        });
        backend.on("GET", "/trips/{id}/route-snapshot", [this](const FakeRequest &) {
            QMutexLocker lock(&mutex);
            return FakeResponse::json(200, check);
        });
        // The content type says image/png whatever `stored` holds, so a card that is sent other
        // bytes can notice it only by looking at the bytes.
        backend.on("GET", "/trips/{id}/route-snapshot/image", [this](const FakeRequest &) {
            QMutexLocker lock(&mutex);
            return FakeResponse::bytes(200, "image/png", stored);
        });
        // The upload has a switch of its own: it can fail while the trace and the check keep
        // answering, which is what the retry test needs.
        backend.on("POST", "/trips/{id}/route-snapshot", [this](const FakeRequest &) {
            QMutexLocker lock(&mutex);
            if (uploadFails)
                return FakeResponse::json(500, QJsonObject { { "detail", "fallo" } });
            return FakeResponse::json(200, QJsonObject { { "available", true } });
        });
    }
    void setRoadTrace(const QJsonObject &answer)
    {
        QMutexLocker lock(&mutex);
        roadTrace = answer;
    }
    FakeBackend &backend;
    // Held by every handler while it copies its answer, and by `setRoadTrace` while it replaces
    // one during a test.
    QMutex mutex;
    // By default the trace is still pending and, in the next field, nothing is stored. A test that
    // sets neither gets a map without a route and a card that has to make its own image.
    QJsonObject roadTrace { { "status", "pending" }, { "points", QJsonArray {} } };
    QJsonObject check { { "available", false } };
    QByteArray stored;
    bool uploadFails = false;
};

struct Fixture
{
    Fixture() : records(f)
    {
        // Noon, local time, on the day of the samples. The fixed clock keeps results from
        // depending on the day the tests run.
        Clock::setNowForTesting(QDateTime(QDate(2026, 3, 7), QTime(12, 0)).toUTC());
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Resumed);
        // The token lasts seven days, 604800 seconds, so it does not run out in the middle of a
        // test.
        f.signIn(tokenExpiringIn(7 * 24 * 3600));
        // Must be in place before the first map is created, as the map gets its base layer from
        // this factory. The second callback, which takes a text, is ignored. Each new map replaces
        // `g_lastReady`, so a test with one map always reaches the right one.
        RecordedRouteMap::baseLayerFactory() = [](std::function<void()> onReady, std::function<void(const QString &)>) {
            g_lastReady = std::move(onReady);
            return new PlainBase;
        };
        host.resize(1000, 700);
        // A child widget counts as visible only when its parents are shown, so the `isVisible`
        // checks on the buttons depend on this.
        host.show();
    }
    ~Fixture()
    {
        // The factory, the lifecycle state, the clock and the dialog answers are shared by the
        // whole process. Without this reset they would carry over into the next test, and the
        // dialog answers would keep references to locals that are gone.
        RecordedRouteMap::baseLayerFactory() = nullptr;
        g_lastReady = nullptr;
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Unknown);
        Clock::resetForTesting();
        FileDialogs::clearTestAnswers();
    }
    int count(const QString &method, const QString &path) const { return f.count(method, path); }

    // The order of these members matters. `records` registers its routes on the backend inside
    // `f`, so `f` comes first. `host` is last and so destroyed first, taking its maps and cards
    // with it while the api they use still exists.
    ApiFixture f;
    RecordsBackend records;
    QWidget host;
};

// A navigator whose window goes with it (the pages' pollers must not outlive it).
struct ScopedNavigator
{
    // Locals are destroyed in reverse order. Declared after the fixture, the navigator takes its
    // pages down while the api they point to is still alive.
    ~ScopedNavigator() { delete navigator->host(); }
    Navigator *operator->() const { return navigator; }
    Navigator *navigator = new Navigator;
};

// Builds the map for trip 7 as a child of the host, which owns it. `staticView` selects the map
// that stops asking once ready; `onReady` is the report that the tests count.
HistoricalRoadMap *roadMap(Fixture &fx, bool staticView, std::function<void()> onReady = {})
{
    HistoricalRoadMapInputs inputs;
    inputs.api = fx.f.api.get();
    inputs.tripId = QStringLiteral("7");
    inputs.plate = QStringLiteral("1234ABC");
    inputs.points = samples();
    inputs.staticView = staticView;
    inputs.onReady = std::move(onReady);
    auto *map = new HistoricalRoadMap(std::move(inputs), &fx.host);
    map->setGeometry(0, 0, 1000, 340);
    map->show();
    return map;
}

} // namespace

class TestRecordsWidgets : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test and row, and so also undoes the German that the export test sets.
    void init() { UiStrings::setCurrentLanguage(QStringLiteral("es")); }

    // ---- The road-matched trace ------------------------------------------------------------------------------------

    void pendingThenReadyPollsSlowerAndReportsOnce()
    {
        Fixture fx;
        int reports = 0;
        HistoricalRoadMap *map = roadMap(fx, false, [&reports]() { ++reports; });
        // The map asks once by itself after it is built; no test calls `load` or `tick` for the
        // first answer.
        QTRY_COMPARE(fx.count("GET", "/trips/7/road-trace"), 1);
        QTRY_VERIFY(!map->loading());
        QCOMPARE(map->status(), QStringLiteral("pending"));
        QCOMPARE(map->noteText(), QStringLiteral("Preparando la ruta sobre las carreteras…"));
        // The pending answer has no points, so nothing is drawn yet, not even a line between the
        // raw samples.
        QVERIFY(map->routeMap()->lines().isEmpty());

        fx.records.setRoadTrace(QJsonObject { { "status", "ready" }, { "points", roadPoints() } });
        map->tick(); // every tick loads while pending
        QTRY_COMPARE(map->status(), QStringLiteral("ready"));
        QCOMPARE(map->routeMap()->lines().size(), 2); // blue, then red
        QVERIFY(map->noteText().isEmpty());
        QCOMPARE(reports, 0); // the base map has not reported yet
        // `onReady` needs both halves, the ready trace and the drawn base map. The trace came
        // first here, so this call completes the pair.
        g_lastReady();
        QTRY_COMPARE(reports, 1);

        // Ready and interactive: only every tenth tick asks; an equal answer changes nothing.
        const int updates = map->updates();
        // The tick that fetched the ready answer was the first, and these eight make nine. The
        // count therefore stays at 2: the map's own first request and that tick.
        for (int i = 0; i < 8; ++i)
            map->tick();
        QCOMPARE(fx.count("GET", "/trips/7/road-trace"), 2);
        map->tick(); // the tenth
        QTRY_COMPARE(fx.count("GET", "/trips/7/road-trace"), 3);
        QTRY_VERIFY(!map->loading());
        // The third answer equals the second. `updates` stays as it was, so the map is not redrawn
        // for nothing.
        QCOMPARE(map->updates(), updates);
        // A second ready signal must not report again. `qWait(0)` lets queued events run first, so
        // a late report would still be counted.
        g_lastReady();
        QTest::qWait(0);
        QCOMPARE(reports, 1);
    }

    void aReadyStaticMapStopsAsking()
    {
        Fixture fx;
        fx.records.setRoadTrace(QJsonObject { { "status", "ready" }, { "points", roadPoints() } });
        HistoricalRoadMap *map = roadMap(fx, true);
        QTRY_COMPARE(map->status(), QStringLiteral("ready"));
        // An interactive map would ask three times in thirty ticks. A static one keeps to its
        // first request, since its image needs the route once.
        for (int i = 0; i < 30; ++i)
            map->tick();
        QTRY_VERIFY(!map->loading());
        QCOMPARE(fx.count("GET", "/trips/7/road-trace"), 1);
    }

    void failuresShowTheirNoteAndKeepTheRoute_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("status");
        // An answer without a status is taken as "unavailable". The next row, "disabled", shares
        // the note but keeps its own status.
        QTest::newRow("no status") << QJsonObject { { "points", QJsonArray {} } }
                                   << "No se pudo preparar la imagen de la ruta." << "unavailable";
        QTest::newRow("disabled") << QJsonObject { { "status", "disabled" } }
                                  << "No se pudo preparar la imagen de la ruta." << "disabled";
        // `points` is a text, so the answer is refused as a whole. The status "ready" is the one
        // of the earlier good answer and not the one sent here.
        QTest::newRow("malformed keeps the route") << QJsonObject { { "status", "ready" }, { "points", "x" } }
                                                   << UiStrings::serverError("Respuesta inesperada del servidor.")
                                                   << "ready";
        // Two unmatched pieces are a remark and not a failure: the note appears, but the map has
        // no error and so no retry button.
        QTest::newRow("unmatched pieces") << QJsonObject { { "status", "ready" }, { "unmatched_chunks", 2 } }
                                          << "Hay tramos sin correspondencia fiable: se muestran separados."
                                          << "ready";
    }
    void failuresShowTheirNoteAndKeepTheRoute()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, note);
        QFETCH(QString, status);
        Fixture fx;
        // Each row starts from a good trace, so that there is a route to lose when the second
        // answer arrives.
        fx.records.setRoadTrace(QJsonObject { { "status", "ready" }, { "points", roadPoints() } });
        HistoricalRoadMap *map = roadMap(fx, false);
        QTRY_COMPARE(map->status(), QStringLiteral("ready"));
        fx.records.setRoadTrace(answer);
        // Calls `load` directly, because a ready map would otherwise wait for its tenth tick.
        map->load();
        QTRY_COMPARE(map->noteText(), note);
        QCOMPARE(map->status(), status);
        // The button must be visible exactly when the map has an error. The expectation is read
        // from the map, so this checks that the two agree.
        const bool retry = map->error().has_value();
        QCOMPARE(map->findChild<QPushButton *>("roadMapRetry")->isVisible(), retry);
        // After the malformed answer both lines of the first trace must still be there.
        if (status == QLatin1String("ready") && retry)
            QCOMPARE(map->routeMap()->lines().size(), 2);
    }

    // ---- The route image -------------------------------------------------------------------------------------------

    void aDifferentStoredTraceIsCapturedAndUploaded()
    {
        Fixture fx;
        // The stored hash is "old" and the card gets "new". An image exists but belongs to another
        // trace, so it must be replaced and not shown.
        fx.records.check = QJsonObject { { "available", true }, { "trace_hash", "old" } };
        fx.records.setRoadTrace(QJsonObject { { "status", "ready" }, { "points", roadPoints() } });
        RouteSnapshotCardInputs inputs { fx.f.api.get(), "7", "new", "Ana", "1234ABC", samples(), {} };
        auto *card = new RouteSnapshotCard(inputs, &fx.host);
        card->setGeometry(0, 0, 1000, 600);
        card->show();
        // The card first finishes its check of what is stored; the static map is built only when
        // that gives nothing usable.
        QTRY_VERIFY(!card->restoring());
        QVERIFY(card->staticMap());
        QTRY_COMPARE(card->staticMap()->status(), QStringLiteral("ready"));
        // Trace and base map are now both ready, which starts the capture and then the upload
        // without a click.
        g_lastReady();
        QTRY_COMPARE(fx.count("POST", "/trips/7/route-snapshot"), 1);
        QTRY_VERIFY(card->saved());
        // The differing hash is known from the check alone, so the old image is not even fetched.
        QCOMPARE(fx.count("GET", "/trips/7/route-snapshot/image"), 0);
        FakeRequest upload;
        for (const FakeRequest &r : fx.f.backend.requests())
            if (r.method == "POST")
                upload = r;
        // The upload carries the style version as a form part, checked below, and not in the query
        // as the check request does.
        QCOMPARE(upload.query.value("style_version"), QString());
        const FakeMultipartPart *file = upload.part("file");
        // Stops the test here if the part is missing, because the next lines go through the
        // pointer.
        QVERIFY(file);
        QCOMPARE(file->fileName, QStringLiteral("ruta.png"));
        QCOMPARE(file->contentType, QStringLiteral("image/png"));
        QVERIFY(RouteSnapshotCard::isPngImage(file->data));
        // The map in the card is 1000 by 340. The ratio is 1800 / 1000 = 1.8, which gives 1800 by
        // 612 pixels.
        QCOMPARE(QImage::fromData(file->data).size(), QSize(1800, 612));
        QCOMPARE(upload.part("trace_hash")->data, QByteArray("new"));
        QCOMPARE(upload.part("style_version")->data, QByteArray(RouteSnapshotCard::styleVersion));
        QVERIFY(!card->staticMap()); // the image replaced the map
        QVERIFY(card->findChild<QPushButton *>("routeSnapshotDownload")->isVisible());
    }

    void aFailedUploadRetriesOnlyItself()
    {
        Fixture fx;
        // Set before the card exists, so the first upload already meets the 500 answer.
        fx.records.uploadFails = true;
        fx.records.setRoadTrace(QJsonObject { { "status", "ready" }, { "points", roadPoints() } });
        RouteSnapshotCardInputs inputs { fx.f.api.get(), "7", "h1", "Ana", "1234ABC", samples(), {} };
        auto *card = new RouteSnapshotCard(inputs, &fx.host);
        card->setGeometry(0, 0, 1000, 600);
        card->show();
        // The map exists only after the check has ended, so the condition tests the pointer before
        // it asks for the status.
        QTRY_VERIFY(card->staticMap() && card->staticMap()->status() == QLatin1String("ready"));
        g_lastReady();
        QTRY_VERIFY(card->error().has_value());
        // The captured image survives the failed upload. That is why it can be downloaded already,
        // and why the retry has something to send.
        QVERIFY(card->image().has_value());
        QVERIFY(!card->saved());
        QVERIFY(card->findChild<QPushButton *>("routeSnapshotDownload")->isVisible());
        // Taken before the click. An equal count afterwards shows that the retry sends the kept
        // image and does not prepare the route again.
        const int traces = fx.count("GET", "/trips/7/road-trace");
        fx.records.uploadFails = false;
        card->findChild<QPushButton *>("routeSnapshotRetry")->click();
        QTRY_VERIFY(card->saved());
        // Two in all: the upload that failed and the one from the retry button.
        QCOMPARE(fx.count("POST", "/trips/7/route-snapshot"), 2);
        QCOMPARE(fx.count("GET", "/trips/7/road-trace"), traces);
        QVERIFY(!card->staticMap());
    }

    void aCardLeftMidCaptureUploadsNothing()
    {
        Fixture fx;
        fx.records.setRoadTrace(QJsonObject { { "status", "ready" }, { "points", roadPoints() } });
        RouteSnapshotCardInputs inputs { fx.f.api.get(), "7", "h1", "Ana", "1234ABC", samples(), {} };
        // A QPointer does not own the card; it becomes null when the card is deleted below.
        QPointer<RouteSnapshotCard> card = new RouteSnapshotCard(inputs, &fx.host);
        card->setGeometry(0, 0, 1000, 600);
        card->show();
        QTRY_VERIFY(card->staticMap() && card->staticMap()->status() == QLatin1String("ready"));
        // The capture waits for the end of the frame; the card goes meanwhile.
        card->capture();
        QVERIFY(card->capturing());
        // The capture is still waiting at this point. Its remaining step must not run on the
        // deleted card or send anything for it.
        delete card;
        // Runs the event loop for 50 ms, so that a step left behind would have time to act before
        // the uploads are counted.
        QTest::qWait(50);
        QCOMPARE(fx.count("POST", "/trips/7/route-snapshot"), 0);
    }

    // Stored bytes that are no PNG count as nothing stored: the card captures anew.
    void aStoredImageThatIsNoPngIsCapturedAnew()
    {
        Fixture fx;
        // The hash matches this time, so the card does fetch the image, and the bytes themselves
        // have to reveal that it is unusable.
        fx.records.check = QJsonObject { { "available", true }, { "trace_hash", "h1" } };
        fx.records.stored = QByteArray("<html>gateway</html>");
        fx.records.setRoadTrace(QJsonObject { { "status", "ready" }, { "points", roadPoints() } });
        RouteSnapshotCardInputs inputs { fx.f.api.get(), "7", "h1", "Ana", "1234ABC", samples(), {} };
        auto *card = new RouteSnapshotCard(inputs, &fx.host);
        card->setGeometry(0, 0, 1000, 600);
        card->show();
        QTRY_VERIFY(!card->restoring());
        QCOMPARE(fx.count("GET", "/trips/7/route-snapshot/image"), 1);
        QVERIFY(!card->saved());
        // The map is back as the source of a new image. The test ends before the base map reports,
        // so no capture is made here.
        QVERIFY(card->staticMap());
    }

    void aStoredImageOfTheTraceIsRestored()
    {
        Fixture fx;
        fx.records.check = QJsonObject { { "available", true }, { "trace_hash", "h1" } };
        fx.records.stored = pngBytes();
        RouteSnapshotCardInputs inputs { fx.f.api.get(), "7", "h1", "Ana", "1234ABC", samples(), {} };
        auto *card = new RouteSnapshotCard(inputs, &fx.host);
        card->show();
        QTRY_VERIFY(card->saved());
        // The bytes are kept exactly as they came and are not encoded again.
        QCOMPARE(card->image().value(), fx.records.stored);
        QVERIFY(!card->staticMap());
        // A restored image needs no map, so the road trace is never requested.
        QCOMPARE(fx.count("GET", "/trips/7/road-trace"), 0);
        // The first request is the check. It names the style version in the query, so the server
        // can take the drawing style into account as well as the trace.
        const FakeRequest check = fx.f.backend.requests().first();
        QCOMPARE(check.query.value("style_version"), QString::fromLatin1(RouteSnapshotCard::styleVersion));
    }

    // ---- The schedule report ---------------------------------------------------------------------------------------

    void theReportLoadsWithTheIdEncodedAndRebuildsOnlyOnChange()
    {
        Fixture fx;
        QJsonObject report { { "reference", "TS-1" }, { "report_hash", "a" }, { "active", true },
            { "status", "in_progress" },
            { "route", QJsonObject { { "points", samples() }, { "pending", false } } } };
        // The handler holds references to `report` and this mutex. Changes to the report are made
        // under the lock, so a request never reads one that is half changed.
        QMutex mutex;
        fx.f.backend.on("GET", "/trips/{id}/horario", [&](const FakeRequest &) {
            QMutexLocker lock(&mutex);
            return FakeResponse::json(200, report);
        });
        ScopedNavigator navigator;
        navigator->host()->resize(900, 800);
        navigator->host()->show();
        // The id has a slash and a space. Unencoded, the slash would split it into two path
        // segments; as %2F and %20 it stays one.
        auto *page = new JourneySchedulePage(fx.f.api.get(), QStringLiteral("7/a b"));
        navigator->setRoot(page);
        QTRY_VERIFY(page->report().has_value());
        const FakeRequest first = fx.f.backend.requests().first();
        QCOMPARE(first.rawPath, QStringLiteral("/trips/7%2Fa%20b/horario"));
        QCOMPARE(first.query.value("include_route"), QStringLiteral("true"));
        QCOMPARE(page->findChild<QLabel *>("scheduleReference")->text(), QStringLiteral("TS-1"));
        QCOMPARE(page->findChild<QLabel *>("scheduleStatus")->text(), QStringLiteral("En curso"));
        QPointer<RecordedRouteMap> map = page->routeMap();
        QVERIFY(map);
        const int builds = page->builds();

        page->tick(); // active: the tick loads; the same answer builds nothing
        // `count` compares decoded paths, so the id appears here as it was given, unlike in
        // `rawPath` above.
        QTRY_COMPARE(fx.count("GET", "/trips/7/a b/horario"), 2);
        QTRY_VERIFY(!page->loading());
        QCOMPARE(page->builds(), builds);

        {
            QMutexLocker lock(&mutex);
            report.insert("status", "paused"); // the same key: the map stays
        }
        page->load();
        QTRY_COMPARE(page->builds(), builds + 1);
        // A changed status rebuilds the page but hands the existing map over, so the user keeps
        // the view. The map is replaced only when the report's hash changes, as below.
        QCOMPARE(page->routeMap(), map.data());
        {
            QMutexLocker lock(&mutex);
            report.insert("report_hash", "b");
            report.insert("active", false);
        }
        page->load();
        QTRY_COMPARE(page->builds(), builds + 2);
        // If the old map has been deleted, the QPointer is null, so the check holds only when the
        // page has a new map.
        QVERIFY(page->routeMap() != map.data());
        page->tick(); // neither active nor pending: no load
        QTest::qWait(0);
        // Four in all: the first load, the tick while active and the two direct loads. The last
        // tick added none.
        QCOMPARE(fx.count("GET", "/trips/7/a b/horario"), 4);
    }

    void noLoadWhileExportingAndATimeOutReadsAsNoConnection()
    {
        QuorvaneApiOptions options;
        // The export never gets an answer, so this short deadline is what ends it and keeps the
        // test quick.
        options.scheduleExportDeadlineMs = 300;
        // The shared fixture takes no options, so this test builds its own api and sets the
        // lifecycle state itself. It needs no base layer, as the report has no route.
        ApiFixture f(options);
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Resumed);
        f.signIn(tokenExpiringIn(7 * 24 * 3600));
        f.backend.on("GET", "/trips/{id}/horario", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "reference", "TS-1" }, { "report_hash", "h" } });
        });
        f.backend.on("POST", "/trips/{id}/horario/pdf", [](const FakeRequest &) { return FakeResponse::stall(); });
        ScopedNavigator navigator;
        navigator->host()->show();
        auto *page = new JourneySchedulePage(f.api.get(), QStringLiteral("7"));
        navigator->setRoot(page);
        QTRY_VERIFY(page->report().has_value());
        auto *pdf = page->findChild<QPushButton *>("schedulePdf");
        QVERIFY(pdf->isEnabled());
        pdf->click();
        QTRY_COMPARE(f.count("POST", "/trips/7/horario/pdf"), 1);
        QVERIFY(page->downloading());
        QCOMPARE(pdf->text(), QStringLiteral("Preparando PDF…"));
        QVERIFY(!pdf->isEnabled());
        const int gets = f.count("GET", "/trips/7/horario");
        page->load();
        // `load` returns without a request while the export runs, so a new report cannot replace
        // the one being exported.
        QCOMPARE(f.count("GET", "/trips/7/horario"), gets);
        QTRY_VERIFY(!page->downloading());
        // A deadline that passes reads like a lost connection. The page's error and its label must
        // show the same text.
        QCOMPARE(page->error().value(),
            QStringLiteral("Sin conexión con Quorvane. Comprueba Internet o inténtalo después."));
        QCOMPARE(page->findChild<QLabel *>("scheduleError")->text(),
            QStringLiteral("Sin conexión con Quorvane. Comprueba Internet o inténtalo después."));
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Unknown);
    }

    void theExportSavesThePdfUnderTheTripsName()
    {
        Fixture fx;
        fx.f.backend.on("GET", "/trips/{id}/horario", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "reference", "TS-1" }, { "report_hash", "h9" } });
        });
        fx.f.backend.on("POST", "/trips/{id}/horario/pdf",
            [](const FakeRequest &) { return FakeResponse::bytes(200, "application/pdf", "%PDF-1.4 x"); });
        QTemporaryDir dir;
        QString proposed;
        // Stands in for the save dialog: it notes the proposed name and returns a path in the
        // temporary folder. The first answer is left empty, as no other dialog opens here.
        FileDialogs::setTestAnswers({ {}, [&proposed, &dir](const QString &name) {
                                         proposed = name;
                                         return dir.filePath(name);
                                     } });
        // Differs from the Spanish set in `init`, so the form's language is shown to follow the
        // current one. The file name stays "horario-7.pdf" all the same.
        UiStrings::setCurrentLanguage(QStringLiteral("de"));
        ScopedNavigator navigator;
        navigator->host()->show();
        auto *page = new JourneySchedulePage(fx.f.api.get(), QStringLiteral("7"));
        navigator->setRoot(page);
        QTRY_VERIFY(page->report().has_value());
        page->download();
        QTRY_COMPARE(proposed, QStringLiteral("horario-7.pdf"));
        QTRY_VERIFY(!page->downloading());
        QVERIFY(!page->error());
        FakeRequest post;
        for (const FakeRequest &r : fx.f.backend.requests())
            if (r.method == "POST")
                post = r;
        // The hash is the one of the loaded report, so the export names the exact state that the
        // page shows.
        QCOMPARE(post.part("report_hash")->data, QByteArray("h9"));
        QCOMPARE(post.part("language")->data, QByteArray("de"));
        QCOMPARE(post.part("require_map")->data, QByteArray("false"));
    }
};

QTEST_MAIN(TestRecordsWidgets)
#include "test_records_widgets.moc"
