// The fleet state and page against the fake backend with a settable clock: the live read's back-off, freshness by
// the backend's clock, the road and parked selection, the search's debounce and stale answers, and a tap on a truck
// marker opening its card.
#include "fleet_fixture.h"
#include "platform/clock.h"
#include "platform/completion.h"
#include "platform/map_view/map_view.h"
#include "platform/map_view/marker_layer.h"
#include "platform/overlay.h"
#include "quorvane/api/server_clock.h"
#include "quorvane/fleet/dispatcher_map_start.h"
#include "quorvane/fleet/fleet_display_controls.h"
#include "quorvane/maps/viewport_pins.h"
#include "quorvane/company_maps/fleet_map_page.h"
#include "quorvane/company_maps/fleet_map_state.h"
#include "quorvane/fleet/fleet_search.h"
#include "quorvane/fleet/live_truck_marker.h"
#include "quorvane/fleet/smooth_truck_layer.h"
#include "quorvane/i18n/ui_strings.h"

#include <QJsonArray>
#include <QLocale>
#include <QMutex>
#include <QTest>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// Milliseconds are kept, so a row's time survives the round trip through JSON exactly.
QString iso(const QDateTime &at)
{
    return at.toString(Qt::ISODateWithMs);
}

QByteArray httpDate(const QDateTime &at)
{
    // The C locale gives English day and month names on a machine with another locale, which an
    // HTTP date requires. The letters GMT are literal text, so the time has to be turned into UTC
    // first. Milliseconds are lost here.
    return QLocale::c().toString(at.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1();
}

// Builds one truck row in the shape that both the vehicles and the live positions answers use.
// Longitude -3.70, member 7 and 54 km/h are the same in every row, so tests tell trucks apart by
// shift, plate and latitude.
QJsonObject roadRow(const QString &shift, const QString &plate, double lat, const QDateTime &at)
{
    return QJsonObject { { "shift_id", shift }, { "member_id", 7 }, { "plate", plate }, { "driver_name", "Ana" },
        { "motion",
            QJsonObject { { "road_position", QJsonObject { { "lat", lat }, { "lng", -3.70 }, { "at", iso(at) } } },
                { "speed_kmh", 54 } } } };
}

using FixReply = Completion<std::optional<DevicePositionFix>>;

// Copies of a reply share one outcome: a test completes its own copy and the coroutine waiting
// here on another copy wakes up. The parameter is taken by value so that the coroutine frame owns
// its handle while suspended.
QCoro::Task<std::optional<DevicePositionFix>> awaitFix(FixReply reply)
{
    co_return co_await reply;
}

// A position source the test answers by hand; counts the reads.
DevicePositionSource handSource(bool permitted, FixReply reply, int *reads)
{
    DevicePositionSource source;
    source.permitted = [permitted]() { return permitted; };
    // The read is counted when it is asked for, not when it is answered, so a request still
    // waiting already shows. This lambda is no coroutine itself: it hands the reply to awaitFix as
    // an argument, so nothing suspended depends on the lambda's captures staying alive. The
    // counter must outlive the source.
    source.current = [reply, reads]() {
        ++*reads;
        return awaitFix(reply);
    };
    return source;
}

// A position inside all the limits that devicePositionLimits checks: 30 m accuracy, and no age
// while the clock stands at backendTime. When it is not delivered, the reason is therefore never
// the position itself.
DevicePositionFix goodFix()
{
    return DevicePositionFix { 41.65, -0.88, 30, backendTime };
}

} // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data supplies the rows
// for the slot named before it. Tests of the fleet state build a fixture of their own, but the
// clock, the satellite switch and the interface language are process-wide, so a value changed
// there can reach the next test.
class FleetPageTest : public QObject
{
    Q_OBJECT
private slots:
    void noLiveReadWithoutRows()
    {
        FleetFixture fx;
        fx.f.backend.on(
            "GET", "/fleet/live-positions", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        // The state has taken no rows yet, so there is no truck that a live position could update
        // and the call must return without a request.
        run(fx.state->updateLiveFleet());
        QCOMPARE(fx.f.count("GET", "/fleet/live-positions"), 0);
    }

    // A missing endpoint is left alone far longer than a failing one: 60 s after a 404, 3 s after
    // a 500.
    void liveBackOff_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("pauseSeconds");
        QTest::newRow("404 pauses 60 s") << 404 << 60;
        QTest::newRow("500 pauses 3 s") << 500 << 3;
    }
    void liveBackOff()
    {
        QFETCH(int, status);
        QFETCH(int, pauseSeconds);
        FleetFixture fx;
        fx.f.backend.on("GET", "/fleet/live-positions", [status](const FakeRequest &) {
            return FakeResponse::json(status, QJsonObject { { "detail", "no" } });
        });
        fx.f.backend.on(
            "GET", "/fleet/catalog", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        // One truck is needed here, because without rows updateLiveFleet sends nothing and the
        // back-off would never start.
        fx.state->takeRows(QJsonArray { roadRow("s1", "1234BCD", 40.4, backendTime) });
        run(fx.state->updateLiveFleet());
        QCOMPARE(fx.f.count("GET", "/fleet/live-positions"), 1);
        // The comparison is exact because the clock moves only when a test moves it, and the
        // failed read happened at backendTime.
        QCOMPARE(*fx.state->liveFleetPausedUntil(), backendTime.addSecs(pauseSeconds));
        // One millisecond before the pause ends, for example 2999 ms after a 500, a read must
        // still be held back. The further millisecond below lands exactly on the end, where
        // reading is allowed again, so the end itself is not part of the pause.
        Clock::advanceForTesting(pauseSeconds * 1000 - 1);
        run(fx.state->updateLiveFleet());
        QCOMPARE(fx.f.count("GET", "/fleet/live-positions"), 1);
        Clock::advanceForTesting(1);
        run(fx.state->updateLiveFleet());
        QCOMPARE(fx.f.count("GET", "/fleet/live-positions"), 2);
    }

    // The workstation's clock runs 40 s ahead of the backend. With the offset the backend's Date header shows, the
    // live positions stay inside their window and the truck moves; without a Date header the same answers are
    // thrown out as stale.
    void freshnessByBackendClock_data()
    {
        QTest::addColumn<bool>("dateHeader");
        QTest::addColumn<bool>("moved");
        QTest::newRow("offset from the Date header") << true << true;
        QTest::newRow("workstation clock only") << false << false;
    }
    void freshnessByBackendClock()
    {
        QFETCH(bool, dateHeader);
        QFETCH(bool, moved);
        FleetFixture fx;
        // By this clock the live position below, stamped 1 s before backendTime, is 41 s old.
        // Corrected by the 40 s offset it is 1 s old.
        Clock::setNowForTesting(backendTime.addSecs(40));
        // Returns the answer with the backend's time in its Date header, or untouched. It is
        // captured by value in both routes, so the two answers of a row agree on whether the
        // offset can be known.
        const auto stamp
            = [dateHeader](FakeResponse r) { return dateHeader ? r.withHeader("Date", httpDate(backendTime)) : r; };
        fx.f.backend.on("GET", "/fleet/vehicles", [stamp](const FakeRequest &) {
            return stamp(
                FakeResponse::json(200, QJsonArray { roadRow("s1", "1234BCD", 40.40, backendTime.addSecs(-3)) }));
        });
        fx.f.backend.on(
            "GET", "/fleet/catalog", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        fx.f.backend.on("GET", "/fleet/live-positions", [stamp](const FakeRequest &) {
            QJsonObject live = roadRow("s1", "1234BCD", 40.41, backendTime.addSecs(-1));
            // Without a plate in the live row, the truck has to be found by the other fields that
            // both rows share, such as the shift.
            live.remove("plate");
            return stamp(FakeResponse::json(200, QJsonArray { live }));
        });
        // The vehicles read has to come first: it puts the truck at 40.40, and the live read then
        // either moves it to 40.41 or leaves it.
        run(fx.state->updateFleet());
        QCOMPARE(fx.state->vehicles().size(), 1);
        run(fx.state->updateLiveFleet());
        const double lat = fx.state->vehicles()[0]["motion"]["road_position"]["lat"].toDouble();
        // Comparing with the expected flag tests both directions: the row without a Date header
        // fails if the old position is accepted after all.
        QCOMPARE(lat == 40.41, moved);
    }

    // A selected truck whose shift leaves the fleet but whose plate is in the catalog shows parked; when its plate
    // is on the road again (a new shift) it is selected on the road and its shift detail is read.
    void roadAndParkedSelection()
    {
        FleetFixture fx;
        // Guards the rows, which the route reads while answering and the test replaces between two
        // fleet reads.
        QMutex mutex;
        QJsonArray rows { roadRow("s1", "1234BCD", 40.4, backendTime) };
        fx.f.backend.on("GET", "/fleet/vehicles", [&](const FakeRequest &) {
            QMutexLocker lock(&mutex);
            return FakeResponse::json(200, rows);
        });
        // The catalog writes the plate as 1234-bcd and the road row as 1234BCD. The test passes
        // only if plates are compared without regard to case and hyphen.
        fx.f.backend.on("GET", "/fleet/catalog", [](const FakeRequest &) {
            return FakeResponse::json(200,
                QJsonArray { QJsonObject { { "plate", "1234-bcd" }, { "active", false },
                    { "last_position",
                        QJsonObject { { "lat", 40.3 }, { "lng", -3.6 }, { "recorded_at", iso(backendTime) } } } } });
        });
        fx.f.backend.on("GET", "/fleet/shifts/{id}", [](const FakeRequest &r) {
            return FakeResponse::json(200,
                QJsonObject { { "black_stops",
                    QJsonArray { QJsonObject {
                        { "lat", 40.1 }, { "lng", -3.1 }, { "minutes", 20 }, { "shift", r.pathParam("id") } } } } });
        });
        run(fx.state->updateFleet());
        // The catalog may still be on its way when updateFleet has finished, so it is waited for.
        // Without it the truck could not turn into a parked one later.
        QTRY_COMPARE(fx.state->catalog().size(), 1);
        // Selecting a truck also starts the read of its shift, whose one black stop is awaited
        // next.
        fx.state->selectTruck(fx.state->vehicles()[0].toObject());
        QTRY_COMPARE(fx.state->shiftStops().size(), 1);
        QCOMPARE(fx.f.count("GET", "/fleet/shifts/s1"), 1);

        {
            // The block ends the lock before the next fleet read. If it were still held, the route
            // would wait for the lock while the test waits for the route.
            QMutexLocker lock(&mutex);
            rows = QJsonArray {};
        }
        run(fx.state->updateFleet());
        // The selection moves over rather than being lost: the road selection is empty and the
        // parked one is set, never both at once.
        QVERIFY(!fx.state->selectedTruck());
        QVERIFY(fx.state->selectedParkedTruck());
        QCOMPARE(fx.state->parkedTrucks().size(), 1);

        {
            QMutexLocker lock(&mutex);
            // The same plate comes back under another shift, so the selection can follow only the
            // plate, not the old shift id.
            rows = QJsonArray { roadRow("s2", "1234BCD", 40.5, backendTime) };
        }
        run(fx.state->updateFleet());
        QVERIFY(!fx.state->selectedParkedTruck());
        QVERIFY(fx.state->selectedTruck());
        QCOMPARE(fx.state->selectedTruck()->value("shift_id").toString(), QStringLiteral("s2"));
        QCOMPARE(fx.state->parkedTrucks().size(), 0); // on the road, not parked
        // The detail of the new shift is read as a consequence of the fleet read and need not be
        // finished with it, hence the wait.
        QTRY_COMPARE(fx.f.count("GET", "/fleet/shifts/s2"), 1);
    }

    void searchDebounceAndStaleAnswers()
    {
        FleetFixture fx;
        fx.f.backend.on("GET", "/pins", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        // The answer echoes the text asked for as its address, so a result shows which request it
        // came from. The second candidate has its latitude as a string and must not reach the
        // results.
        fx.f.backend.on("GET", "/addresses/search", [](const FakeRequest &r) {
            const QString q = r.query.value("q");
            const QJsonArray list { QJsonObject { { "address", q }, { "lat", 40.0 }, { "lng", -3.0 } },
                QJsonObject { { "address", "sin coordenadas" }, { "lat", "40" }, { "lng", -3.0 } } };
            // The first text's answer arrives after the second's.
            return FakeResponse::json(200, list).withDelay(q == QLatin1String("Calle Uno") ? 400 : 0);
        });
        FleetSearch search(fx.f.api.get());
        // The search asks for the trucks through this callback, so local matches need no request.
        search.vehicles = []() {
            return QJsonArray { QJsonObject { { "plate", "1234BCD" }, { "driver_name", "Ana Ruiz" },
                { "last_position", QJsonObject { { "lat", 40.2 }, { "lng", -3.2 } } } } };
        };
        QList<QPair<LatLng, double>> moves;
        search.moveCamera = [&](LatLng at, double zoom) { moves.append({ at, zoom }); };

        search.search(QStringLiteral("zz"));
        QVERIFY(!search.timer()->isActive()); // two characters that match nothing send nothing
        // The lower case text finds the driver Ana Ruiz. A match moves the camera at once to zoom
        // 16, while an address has to be chosen first and goes to zoom 18.
        search.search(QStringLiteral("ana"));
        QCOMPARE(moves.size(), 1); // a truck by its driver: no address search
        QCOMPARE(moves.first().second, 16.0);
        QVERIFY(!search.timer()->isActive());

        search.search(QStringLiteral("Calle"));
        // No truck matches this text and it is long enough, so the address search is put on the
        // timer instead of being sent with every key.
        QVERIFY(search.timer()->isActive());
        search.search(QStringLiteral("Calle Uno"));
        // The timer is stopped and addressSearch called by hand, so that exactly one request
        // leaves for this text and the order of the two answers is under the test's control.
        search.timer()->stop();
        // The number has to be taken before the next text is entered: it marks the answer as
        // belonging to this text, and the later search uses a newer one.
        const int first = search.generation();
        // A QCoro task starts running when it is called, so the request leaves now although
        // nothing awaits it yet. The task is kept to be awaited at the end.
        QCoro::Task<> slow = search.addressSearch(first, QStringLiteral("Calle Uno")); // its answer is slow
        QTRY_COMPARE(fx.f.count("GET", "/addresses/search"), 1);
        search.search(QStringLiteral("Calle Dos"));
        search.timer()->stop();
        // This answer has no delay and is complete while the first one is still held back for 400
        // ms.
        run(search.addressSearch(search.generation(), QStringLiteral("Calle Dos")));
        QCOMPARE(search.results().size(), 1); // the candidate without numeric coordinates is dropped
        QCOMPARE(search.results()[0]["address"].toString(), QStringLiteral("Calle Dos"));
        // The late answer of the first text arrives and changes nothing.
        run(std::move(slow));
        QCOMPARE(search.results()[0]["address"].toString(), QStringLiteral("Calle Dos"));
        // The outdated answer must not leave the search looking busy either.
        QVERIFY(!search.searching());
        // Choosing a result moves the camera, keeps the chosen point and empties the list, so that
        // the suggestions do not stay open over the map.
        search.choose(search.results()[0].toObject());
        QCOMPARE(moves.last().second, 18.0);
        QVERIFY(search.point());
        QVERIFY(search.results().isEmpty());
    }

    // A click on a truck's bubble selects it and opens its card; a click on the empty map clears the selection.
    void tapOpensCard()
    {
        FleetFixture fx;
        fx.f.backend.on(
            "GET", "/fleet/catalog", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        fx.f.backend.on("GET", "/fleet/shifts/{id}", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "black_stops", QJsonArray {} } });
        });
        FleetPageCallbacks callbacks;
        // With animations refused, the marker's size can be compared with its final value as soon
        // as the truck is selected.
        callbacks.animationsAllowed = []() { return false; };
        FleetMapPage page(fx.state.get(), nullptr, callbacks);
        page.resize(900, 700);
        page.show();
        // The page must be on screen with its layout done, since the click and the keep-out boxes
        // below work with real widget positions.
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QJsonObject row = roadRow("s1", "1234BCD", 40.4168, backendTime);
        // The second truck is about 13 km south of the first, too far to be under the click.
        QJsonObject other = roadRow("s9", "9999ZZZ", 40.30, backendTime);
        fx.state->takeRows(QJsonArray { row, other });
        // Centres the map on the first truck, so its marker lies well inside the widget and can be
        // clicked.
        page.map()->moveTo(LatLng { 40.4168, -3.70 }, 12);
        QCOMPARE(page.trucks()->samples().size(), 2);
        const TruckMarkerSample &sample = page.trucks()->samples().first();
        // The marker's rectangle is in map widget coordinates, while the hit box is relative to
        // the marker's own corner. The two are added to get a point on the bubble itself, because
        // the middle of the whole rectangle need not be part of it.
        const QRectF box = page.trucks()->markerRect(sample, page.map()->camera());
        const QPoint bubble = (box.topLeft() + sample.hitBox.center()).toPoint();
        QTest::mouseClick(page.map(), Qt::LeftButton, {}, bubble);
        QTRY_VERIFY(fx.state->selectedTruck());
        QCOMPARE(fx.state->selectedTruck()->value("shift_id").toString(), QStringLiteral("s1"));
        QTRY_VERIFY(page.card());
        QVERIFY(page.card()->isVisible());
        QCOMPARE(page.trucks()->samples().first().size, LiveTruckMarker::boxSize(true));
        // The plates are labels of their own, kept off the map credits and the bars over the map; the selected
        // truck's plate is shown.
        const QList<QRectF> keepOut = page.trucks()->labelKeepOut();
        // The credits come first in the list. The area is only required to contain them, which
        // leaves room for a margin, whereas the search dock has to be listed with its exact
        // geometry.
        QVERIFY(keepOut.first().contains(QRectF(page.credits()->geometry())));
        const auto *dock = page.findChild<QWidget *>(QStringLiteral("fleet-search-dock"));
        QVERIFY(dock && keepOut.contains(QRectF(dock->geometry())));
        // A repaint is asked for and the label boxes are then waited for. There is one box for
        // each truck, and an empty one means a plate not shown, which is accepted here for the
        // truck that is not selected.
        page.map()->update();
        QTRY_VERIFY(page.trucks()->labelBoxes().size() == 2 && !page.trucks()->labelBoxes().first().isEmpty());
        // The signal is sent directly, so this checks what the page does with a tap on no marker,
        // not how the map tells markers and ground apart.
        emit page.map()->tapped(LatLng { 40.0, -3.0 }, QPointF(20, 650)); // a tap on the empty map
        QTRY_VERIFY(!fx.state->selectedTruck());
        QTRY_VERIFY(!page.card());
    }

    // The zone is looked up first, then the region, then the default. The default shares its
    // latitude with the Madrid row, so it is the zoom, 11.5 against 6, and the country-wide flag
    // that tell the two apart.
    void startView_data()
    {
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<double>("lat");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<bool>("countryWide");
        // Taken by its region this row would start at latitude 45.9432, as the unlisted zone row
        // does.
        QTest::newRow("Canary zone beats the region") << "ro" << "Atlantic/Canary" << 28.2916 << 7.0 << true;
        QTest::newRow("zone decides over the region") << "PL" << "Europe/Madrid" << 40.4168 << 6.0 << true;
        QTest::newRow("region in lower case") << "bg" << "America/Lima" << 42.7 << 7.0 << true;
        // CET stops the lookup: the region is not used although it is a known one. An unlisted
        // zone such as Etc/UTC in the next row does let the region decide.
        QTest::newRow("ro with CET: default") << "ro" << "CET" << 40.4168 << 11.5 << false;
        QTest::newRow("ro with an unlisted zone") << "ro" << "Etc/UTC" << 45.9432 << 6.5 << true;
        QTest::newRow("neither table: default") << "US" << "America/New_York" << 40.4168 << 11.5 << false;
        QTest::newRow("no region, no zone") << "" << "" << 40.4168 << 11.5 << false;
    }
    void startView()
    {
        QFETCH(QString, region);
        QFETCH(QString, zone);
        QFETCH(double, lat);
        QFETCH(double, zoom);
        QFETCH(bool, countryWide);
        const DispatcherMapView view = dispatcherMapView(region, zone);
        // QCOMPARE compares doubles with a small relative tolerance, so these decimals need not
        // match bit for bit.
        QCOMPARE(view.center.lat, lat);
        QCOMPARE(view.zoom, zoom);
        QCOMPARE(view.countryWide, countryWide);
    }

    // Both limits are inclusive: 5000 m and 120 s are used, 5001 m and 121 s are not. The age
    // limit holds in both directions, so a device clock running ahead gets the same allowance.
    void devicePositionLimits_data()
    {
        QTest::addColumn<double>("lat");
        QTest::addColumn<double>("accuracy");
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<bool>("used");
        QTest::newRow("accurate and recent") << 41.65 << 5000.0 << 120 << true;
        QTest::newRow("ahead of the clock by 120 s") << 41.65 << 10.0 << -120 << true;
        QTest::newRow("accuracy 5001 m") << 41.65 << 5001.0 << 0 << false;
        QTest::newRow("121 s old") << 41.65 << 10.0 << 121 << false;
        QTest::newRow("121 s ahead") << 41.65 << 10.0 << -121 << false;
        QTest::newRow("accuracy unknown") << 41.65 << qQNaN() << 0 << false;
        QTest::newRow("latitude out of range") << 90.5 << 10.0 << 0 << false;
        // Every ordering comparison with a NaN is false, so a test for values below -90 or above
        // 90 alone would let this one through.
        QTest::newRow("latitude not a number") << qQNaN() << 10.0 << 0 << false;
    }
    void devicePositionLimits()
    {
        QFETCH(double, lat);
        QFETCH(double, accuracy);
        QFETCH(int, ageSeconds);
        QFETCH(bool, used);
        // The age is subtracted, so a negative age puts the position ahead of the clock: -120
        // gives backendTime plus 120 s.
        const DevicePositionFix fix { lat, -0.88, accuracy, backendTime.addSecs(-ageSeconds) };
        QCOMPARE(bool(usableDispatcherFix(fix, backendTime)), used);
    }

    // Without permission already granted, no position is read (so no prompt) and none is delivered; with it, the
    // fix moves the camera to zoom 13 once, and the trucks are no longer framed.
    void startCameraDelivery()
    {
        // Each pass builds its own fixture and reply, so the refused start cannot influence the
        // permitted one.
        for (const bool permitted : { false, true }) {
            FleetFixture fx;
            FixReply reply;
            int reads = 0;
            // The source has to be in place before startCamera, which asks it for permission and
            // for the position.
            fx.state->mapStart()->setSource(handSource(permitted, reply, &reads));
            fx.state->mapReady = true;
            QList<QPair<LatLng, double>> moves;
            fx.state->moveCamera = [&moves](LatLng point, double zoom) { moves.append({ point, zoom }); };
            fx.state->startCamera();
            fx.state->startCamera(); // never a second request
            // The reply is completed in the refused pass too. If something were waiting for it
            // against the rule, the move would show up below.
            reply.complete(goodFix());
            if (!permitted) {
                // Gives a wrongly started delivery the chance to run before its absence is
                // checked.
                QCoreApplication::processEvents();
                QCOMPARE(reads, 0);
                QVERIFY(moves.isEmpty());
                QVERIFY(!fx.state->mapStart()->resolved());
                continue;
            }
            QTRY_VERIFY(fx.state->mapStart()->resolved());
            QCOMPARE(reads, 1);
            QCOMPARE(moves.size(), 1);
            QCOMPARE(moves.first().first.lat, 41.65);
            QCOMPARE(moves.first().second, 13.0);
            // Counting as framed is what keeps rows that arrive later from pulling the camera away
            // from the delivered position.
            QVERIFY(fx.state->framed());
        }
    }

    // A position that arrives after the user moved the map does not move the camera; a country-wide start view is
    // never replaced by the framing of the trucks.
    void userMoveBeatsLatePosition()
    {
        FleetFixture fx;
        FixReply reply;
        int reads = 0;
        fx.state->mapStart()->setSource(handSource(true, reply, &reads));
        fx.state->mapReady = true;
        int moves = 0;
        fx.state->moveCamera = [&moves](LatLng, double) { ++moves; };
        fx.state->startCamera();
        QCOMPARE(reads, 1);
        // This has to happen while the position is still pending, as the test is about an answer
        // that was asked for before the user took over the map.
        fx.state->retainCamera(); // the user pans
        reply.complete(goodFix());
        bool finished = false;
        // A second waiter on the same reply shows when it has been delivered. The lambda captures
        // nothing and takes its values as parameters, because the temporary lambda is gone while
        // its coroutine may still be suspended.
        [](FixReply r, bool *flag) -> QCoro::Task<> {
            co_await r;
            *flag = true;
        }(reply, &finished);
        QTRY_VERIFY(finished);
        // The state's own waiter may come after this one, so the remaining events are handled
        // before the camera is checked.
        QCoreApplication::processEvents();
        QCOMPARE(moves, 0);
        QVERIFY(!fx.state->mapStart()->resolved());

        FleetMapState country(fx.f.api.get(), FleetHost {});
        // The region alone gives the country-wide view of Spain at zoom 6, the same zoom as the
        // Europe/Madrid zone.
        country.setStartView(dispatcherMapView(QStringLiteral("ES"), QString()));
        QCOMPARE(country.cameraZoom, 6.0);
        // Both states count into this one number: it stays at 0 after the country-wide state takes
        // its rows and reaches 1 through the other. The callbacks return true, which reports the
        // framing as done.
        int framings = 0;
        country.frameCamera = [&framings](const QList<LatLng> &) { return ++framings > 0; };
        fx.f.backend.on(
            "GET", "/fleet/catalog", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        country.takeRows(QJsonArray { roadRow("s1", "1234BCD", 40.4, backendTime) });
        QCOMPARE(framings, 0);
        // No start view is set here, so the first rows do frame the trucks. This shows that the 0
        // above comes from the country-wide view and not from the rows.
        FleetMapState street(fx.f.api.get(), FleetHost {});
        street.frameCamera = [&framings](const QList<LatLng> &) { return ++framings > 0; };
        street.takeRows(QJsonArray { roadRow("s1", "1234BCD", 40.4, backendTime) });
        QCOMPARE(framings, 1);
    }

    // No answer within the wait ends the start silently, and it is never asked again.
    void startTimesOut()
    {
        FleetFixture fx;
        FixReply never;
        int reads = 0;
        DispatcherMapStart start(dispatcherMapView(QString(), QString()));
        start.setSource(handSource(true, never, &reads));
        // The wait is cut to 10 ms so that the test runs into it quickly.
        start.setWaitMs(10);
        bool delivered = false;
        bool finished = false;
        // Runs the first resolve without blocking the test. The pointers are parameters and not
        // captures, since the coroutine outlives the temporary lambda.
        [](DispatcherMapStart *s, bool *got, bool *done) -> QCoro::Task<> {
            QCoro::Task<> resolving = s->resolve([got](LatLng) { *got = true; });
            co_await std::move(resolving);
            *done = true;
        }(&start, &delivered, &finished);
        QTRY_VERIFY(finished);
        // Asking again ends without a new read, which the count of 1 below confirms. The reply is
        // completed only afterwards, so it also shows that an answer after the wait is dropped.
        run(start.resolve([&delivered](LatLng) { delivered = true; }));
        never.complete(goodFix());
        QCoreApplication::processEvents();
        QCOMPARE(reads, 1);
        QVERIFY(!delivered);
        QVERIFY(!start.resolved());
    }

    // The places switch flips the page's flag and shows what a tap will do; the satellite switch follows the global
    // switch from the same column.
    void displayControls()
    {
        FleetFixture fx;
        FleetMapPage page(fx.state.get(), nullptr, FleetPageCallbacks {});
        page.resize(900, 700);
        FleetDisplayControls *controls = page.displayControls();
        QPushButton *pins = controls->pinsButton();
        QCOMPARE(pins->objectName(), QStringLiteral("company-pins-visibility-toggle"));
        QVERIFY(pins->minimumSize().width() >= 40 && pins->minimumSize().height() >= 40);
        QVERIFY(!fx.state->showCompanyPins);
        QCOMPARE(pins->toolTip(), QStringLiteral("Mostrar empresas"));
        // The button is checked while the places are hidden, the reverse of showCompanyPins. Code
        // that sets one from the other has to negate it.
        QVERIFY(pins->isChecked());
        pins->click();
        QVERIFY(fx.state->showCompanyPins);
        QCOMPARE(pins->toolTip(), QStringLiteral("Ocultar empresas"));
        QVERIFY(!pins->isChecked());
        pins->click();
        QVERIFY(!fx.state->showCompanyPins);
        QVERIFY(pins->isChecked());

        controls->satelliteButton()->click();
        // The click goes through the process-wide satellite switch, and the page adds its mosaic
        // layer in response.
        QVERIFY(SatelliteView::instance().enabled());
        QVERIFY(controls->satelliteButton()->isChecked());
        QVERIFY(page.mosaicLayer());
        QCOMPARE(page.credits()->text(), QString()); // over imagery the chip is the icon alone
        // Switching back checks that the layer is removed, and also leaves the shared switch off
        // for the tests that follow.
        controls->satelliteButton()->click();
        QVERIFY(!SatelliteView::instance().enabled());
        QVERIFY(!page.mosaicLayer());
        QCOMPARE(page.credits()->text(), QStringLiteral("© OpenStreetMap contributors"));
    }

    // The note about docks belongs to satellite view without a national source. With a national
    // source the mosaic is still credited but the note is gone, and the vector map shows neither.
    void sourcesDialog_data()
    {
        QTest::addColumn<bool>("satellite");
        QTest::addColumn<QString>("national");
        QTest::addColumn<bool>("mosaicShown");
        QTest::addColumn<bool>("dockNote");
        QTest::newRow("zoom 7.9: mosaic only") << true << QString() << true << true;
        QTest::newRow("national source") << true << "ch" << true << false;
        QTest::newRow("vector map") << false << QString() << false << false;
    }
    void sourcesDialog()
    {
        QFETCH(bool, satellite);
        QFETCH(QString, national);
        QFETCH(bool, mosaicShown);
        QFETCH(bool, dockNote);
        // Holds a copy of the listed source, so clearing its date changes only what this panel is
        // given and not the shared list.
        std::optional<AerialSource> source;
        for (const AerialSource &s : aerialSources()) {
            if (s.id == national)
                source = s;
        }
        if (source)
            source->captureDate.clear(); // without a date the heading is the attribution alone
        MapSourcesPanel dialog(satellite, source);
        QStringList texts;
        for (const QLabel *label : dialog.findChildren<QLabel *>())
            texts << label->text();
        QCOMPARE(texts.contains(mosaicCredit()), mosaicShown);
        QCOMPARE(texts.contains(QStringLiteral(
                     "Las imágenes de respaldo no tienen detalle suficiente para dibujar muelles.")),
            dockNote);
        // The vector map's credit is expected in every row, satellite or not.
        QVERIFY(texts.contains(vectorMapCredit()));
        if (source) {
            QVERIFY(texts.contains(source->attribution));
            QVERIFY(texts.contains(QStringLiteral("Detalle de la imagen · %1 m/píxel").arg(source->resolution)));
        }
    }

    // The credits chip opens the sources over the page, not as a window of its own that would keep the keyboard and
    // block the main window; Esc and "Cerrar" close it and the focus comes back.
    void sourcesDialogStaysInWindow()
    {
        FleetFixture fx;
        FleetMapPage page(fx.state.get(), nullptr, FleetPageCallbacks {});
        page.resize(900, 700);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // Counted before the first opening, so a dialog that became a window of its own would
        // raise the number.
        const QWidgetList windowsBefore = QApplication::topLevelWidgets();
        const auto openOverlay = [&page]() -> Overlay * {
            for (Overlay *overlay : page.findChildren<Overlay *>()) {
                // A closed overlay can still be a child of the page for a while, so only one that
                // is both open and visible counts.
                if (!overlay->isClosed() && overlay->isVisible())
                    return overlay;
            }
            return nullptr;
        };
        // Each way of closing gets a full round, and the second round also shows that the sources
        // can be opened again after Esc.
        for (const bool viaEsc : { true, false }) {
            page.credits()->click();
            QTRY_VERIFY(openOverlay());
            Overlay *overlay = openOverlay();
            QVERIFY(overlay->findChild<MapSourcesPanel *>());
            QCOMPARE(QApplication::topLevelWidgets().size(), windowsBefore.size());
            QVERIFY(!QApplication::activeModalWidget());
            QVERIFY(QApplication::focusWidget() && overlay->isAncestorOf(QApplication::focusWidget()));
            if (viaEsc) {
                // The key goes to whichever widget has the focus inside the overlay, as it would
                // from a real keyboard.
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            } else {
                QPushButton *close = nullptr;
                // The button is found by its visible text, so changing that label or the interface
                // language makes the check below fail.
                for (QPushButton *button : overlay->findChildren<QPushButton *>()) {
                    if (button->text() == QStringLiteral("Cerrar"))
                        close = button;
                }
                QVERIFY(close);
                close->click();
            }
            QTRY_VERIFY(!openOverlay());
        }
    }

    // The feed reads the start box at once, reads a padded box after the view moved, hands answers on only while
    // active, and stops for good when disposed.
    void viewportPins()
    {
        FleetFixture fx;
        QMutex mutex;
        QStringList queries;
        fx.f.backend.on("GET", "/pins", [&](const FakeRequest &r) {
            QMutexLocker lock(&mutex);
            // The lower latitude of each request is recorded, which is enough to tell which box
            // was read.
            queries << r.query.value("min_lat");
            return FakeResponse::json(200,
                QJsonArray { QJsonObject { { "id", 5 }, { "lat", 40.4 }, { "lng", -3.7 } },
                    QJsonObject { { "id", 6 }, { "lat", 40.41 }, { "lng", -3.7 }, { "facility_pin_id", 5 } } });
        });
        bool active = false;
        QList<QJsonArray> answers;
        ViewportPins feed(fx.f.api.get(), [&active]() { return active; }, [&answers](QJsonArray pins) {
            answers.append(pins);
        });
        feed.start();
        QCoreApplication::processEvents();
        QCOMPARE(fx.f.count("GET", "/pins"), 0); // inactive: no read
        active = true;
        run(feed.refresh());
        QCOMPARE(answers.size(), 1);
        QCOMPARE(queries.last(), QStringLiteral("40.1"));
        // The box is 0.2 degrees high and the request starts at 40.976, that is 0.024 below 41.0:
        // a margin of 12 % of the height. The read follows the move with a delay, so the answer is
        // waited for.
        feed.bounds(LatLngBounds { 41.0, -1.0, 41.2, -0.8 });
        QTRY_COMPARE(answers.size(), 2);
        QCOMPARE(queries.last(), QStringLiteral("40.976"));
        const QString box = feed.query();
        feed.bounds(LatLngBounds { 41.01, -0.99, 41.19, -0.81 }); // inside the box read, over a quarter of it: no read
        // The query describes the box last asked for. If it is unchanged, the small move was
        // judged to be covered by the pins already read.
        QCOMPARE(feed.query(), box);
        feed.dispose();
        // Even a direct refresh does nothing after disposal although the feed is still active, so
        // the count stays at the two earlier reads.
        run(feed.refresh());
        QCOMPARE(fx.f.count("GET", "/pins"), 2);
    }

    // Places are drawn only while the places switch is on, and a facility's area pins never.
    void placesFollowTheSwitch()
    {
        FleetFixture fx;
        // One pin of each kind: a place to draw, an area pin that belongs to facility 5, and one
        // whose latitude is a string.
        fx.f.backend.on("GET", "/pins", [](const FakeRequest &) {
            return FakeResponse::json(200,
                QJsonArray { QJsonObject { { "id", 5 }, { "lat", 40.4 }, { "lng", -3.7 }, { "kind", "parking" } },
                    QJsonObject { { "id", 6 }, { "lat", 40.41 }, { "lng", -3.7 }, { "facility_pin_id", 5 } },
                    QJsonObject { { "id", 7 }, { "lat", "40" }, { "lng", -3.7 } } });
        });
        FleetMapPage page(fx.state.get(), nullptr, FleetPageCallbacks {});
        page.resize(900, 700);
        fx.state->mapReady = true;
        run(fx.state->pinFeed()->refresh());
        // The state keeps all three pins as they came. Leaving some out is the business of the
        // page when it builds the markers.
        QCOMPARE(fx.state->fleetPins().size(), 3);
        QCOMPARE(page.placesLayer()->markers().size(), 0);
        page.displayControls()->pinsButton()->click();
        // Turning the switch on draws the pins already held, without another read, and only pin 5
        // passes the filter.
        QCOMPARE(page.placesLayer()->markers().size(), 1);
        QCOMPARE(page.placesLayer()->markers().first().key, QStringLiteral("warehouse-pin:5"));
    }

    void markerTexts()
    {
        const QJsonObject jam { { "motion", QJsonObject { { "in_traffic", true }, { "speed_kmh", 54 } } } };
        QCOMPARE(FleetMapPage::liveTruckLabel(jam), QStringLiteral("En atasco · ≈ 54 km/h"));
        // The colour is derived from the label's text, so rewording the label without adapting
        // statusColour would lose the colour.
        QCOMPARE(LiveTruckMarker::statusColour(FleetMapPage::liveTruckLabel(jam)), QColor(0xFF, 0xAB, 0xAB));
        const QJsonObject stale { { "motion", QJsonObject { { "stale", true }, { "speed_kmh", 54 } } } };
        // An outdated signal wins over the speed: the 54 km/h is not shown, because it would look
        // current.
        QCOMPARE(FleetMapPage::liveTruckLabel(stale), QStringLiteral("Señal sin actualizar"));
        QCOMPARE(FleetMapPage::liveTruckLabel(QJsonObject {}), QStringLiteral("Velocidad no disponible"));
        const QDateTime today(QDate(2026, 12, 17), QTime(14, 5));
        // The time is built as local time, sent as UTC and shown as local time again, so 14:05 is
        // expected in whatever zone the test runs.
        QCOMPARE(FleetMapPage::signalTime(today.toUTC().toString(Qt::ISODate), today), QStringLiteral("14:05"));
        // Another day: the date as the interface language writes it.
        const QString earlier = QDateTime(QDate(2026, 12, 3), QTime(14, 5)).toUTC().toString(Qt::ISODate);
        QCOMPARE(FleetMapPage::signalTime(earlier, today), QStringLiteral("3 dic 2026 14:05"));
        UiStrings::currentLanguage = QStringLiteral("de");
        QCOMPARE(FleetMapPage::signalTime(earlier, today), QStringLiteral("03.12.2026 14:05"));
        // The language is a global, so Spanish is put back for the Spanish texts that follow here
        // and in later tests.
        UiStrings::currentLanguage = QStringLiteral("es");
        QCOMPARE(FleetMapPage::signalTime(QJsonValue("ayer"), today), QStringLiteral("Sin señal"));
        QCOMPARE(*FleetMapPage::facilityLabel(QJsonObject { { "role", "dock" }, { "company_name", "Naves" } }),
            QStringLiteral("En muelle · Naves"));
        // With no facility there is no label at all, not an empty text.
        QVERIFY(!FleetMapPage::facilityLabel(QJsonValue()));
        QCOMPARE(LiveTruckMarker::cardHeight(96), 80.0);
        // With a blank label the area that takes clicks is at most 42 high although the box is 96,
        // so the empty part of the box leaves clicks to the map beneath.
        QVERIFY(LiveTruckMarker::hitBox(QStringLiteral(" "), QSizeF(142, 96)).height() <= 42);
    }
};

// Supplies the main function with the application object that the widgets need. The moc output is
// included after it because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(FleetPageTest)
#include "test_fleet_page.moc"
