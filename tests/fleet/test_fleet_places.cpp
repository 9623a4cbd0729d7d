// Company places on the fleet map: who may do what with a place, the sheet's actions, the photo thumbnails' cache,
// the place markers and their taps, the distribution to drivers, and the selected truck's card kept below the bars
// over the map's top edge.
#include "fleet_fixture.h"
#include "platform/clock.h"
#include "platform/completion.h"
#include "platform/map_view/map_view.h"
#include "platform/map_view/marker_layer.h"
#include "platform/overlay.h"
#include "quorvane/api/server_clock.h"
#include "quorvane/fleet/fleet_display_controls.h"
#include "quorvane/company_maps/fleet_map_page.h"
#include "quorvane/company_maps/fleet_map_state.h"
#include "quorvane/fleet/fleet_search.h"
#include "quorvane/fleet/live_truck_marker.h"
#include "quorvane/fleet/smooth_truck_layer.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/maps/map_pin_photo_cache.h"
#include "quorvane/maps/place_markers.h"
#include "quorvane/maps/place_sheet.h"
#include "quorvane/maps/viewport_pins.h"
#include "quorvane/ui/gradient_button.h"
#include "support/images.h"

#include <QApplication>
#include <QHelpEvent>
#include <QJsonArray>
#include <QMutex>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// A small solid image in PNG form. It serves both as the body of the fake photo answer and as the
// exact bytes the cache must give back.
QByteArray png()
{
    return quorvane::test::plainPng(8, 8, Qt::red);
}

// A photo read the test answers by hand.
struct HandRead
{
    // The loader carries a copy of this while the test completes the original, so the two must
    // share one result. Completing with bytes ends the read normally; completing with nullopt
    // makes it throw.
    Completion<std::optional<QByteArray>> reply;
    // The counter belongs to the test and must outlive the loader. Two reads may point at the same
    // counter, which is how a second attempt for one place is added to its first.
    int *calls;
    MapPinPhotoCache::Loader loader()
    {
        // The count goes up when the cache calls the loader, not when the loader is made. A place
        // still waiting for a free read therefore shows a count of 0.
        return [reply = reply, calls = calls]() -> QCoro::Task<QByteArray> {
            ++*calls;
            // The reply goes in as a parameter and not as a capture: parameters live in the
            // coroutine's own frame, while captures stay in the lambda object, which may be gone
            // by the time the coroutine resumes.
            return [](Completion<std::optional<QByteArray>> reply) -> QCoro::Task<QByteArray> {
                const std::optional<QByteArray> bytes = co_await reply;
                if (!bytes)
                    throw std::runtime_error("read failed");
                co_return *bytes;
            }(reply);
        };
    }
};

// The bare place has no rights, photo, visit or zone keys, so a test that leaves one out checks
// the default, and a test that adds one checks that key alone.
QJsonObject place(int id, const QString &kind = QStringLiteral("warehouse"))
{
    return QJsonObject { { "id", id }, { "kind", kind }, { "title", "Naves Coslada" }, { "lat", 40.42 },
        { "lng", -3.56 } };
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data is not a test itself: it fills
// the table, and its namesake then runs once per row.
class FleetPlacesTest : public QObject
{
    Q_OBJECT
private slots:
    void rights_data()
    {
        QTest::addColumn<QJsonObject>("profile");
        QTest::addColumn<bool>("traffic");
        QTest::addColumn<bool>("create");
        // With no flag in the profile the traffic role decides: this row gives true, and the same
        // empty profile without traffic gives false in the "driver" row.
        QTest::newRow("traffic, nothing said") << QJsonObject {} << true << true;
        // An explicit false wins over the traffic role.
        QTest::newRow("traffic, refused") << QJsonObject { { "can_create_pins", false } } << true << false;
        // The right to edit places also opens creating them, without can_create_pins being set.
        QTest::newRow("driver, may edit") << QJsonObject { { "can_edit_pins", true } } << false << true;
        QTest::newRow("driver") << QJsonObject {} << false << false;
        QTest::newRow("driver, granted") << QJsonObject { { "can_create_pins", true } } << false << true;
        // A value that is not a JSON boolean counts as not said, so the text "no" does not refuse
        // and the traffic default of true applies.
        QTest::newRow("not a boolean") << QJsonObject { { "can_create_pins", "no" } } << true << true;
    }
    void rights()
    {
        QFETCH(QJsonObject, profile);
        QFETCH(bool, traffic);
        QFETCH(bool, create);
        QCOMPARE(canCreatePins(profile, traffic), create);
    }

    // The sheet offers what the member's rights and the place allow, in the sheet's order.
    void offeredActions_data()
    {
        QTest::addColumn<QJsonObject>("pin");
        QTest::addColumn<bool>("traffic");
        QTest::addColumn<bool>("editPins");
        QTest::addColumn<QStringList>("offered");
        // The two links close the expected list in each row, because they depend neither on the
        // member's rights nor on the place's flags.
        const QStringList links { "placeDirections", "placeWhatsApp" };
        QJsonObject editable = place(1);
        editable["can_edit"] = true;
        // Deposits and sharing come with traffic, areas with the right to edit places, and editing
        // and removal with can_edit on the place. No can_automate is set, so zone events are
        // absent.
        QTest::newRow("traffic, editor, editable") << editable << true << true
                                                   << QStringList { "placeFacilityAreas", "placeDeposits", "placeEdit",
                                                          "placeEditDetails", "placeRemove", "placeShare" }
                + links;
        QJsonObject details = place(1);
        details["can_edit_details"] = true;
        // can_edit_details opens the details alone: neither placeEdit nor placeRemove appears, and
        // without the member's right to edit places the areas are gone too.
        QTest::newRow("details only, without the right to edit places")
            << details << true << false
            << QStringList { "placeDeposits", "placeEditDetails", "placeShare" } + links;
        QJsonObject notFalse = place(1);
        // The place has no can_edit key at all. Areas are withheld only by an explicit false, so
        // they show; removal needs an explicit true, so it does not.
        QTest::newRow("areas unless can_edit is false, removal only when true")
            << notFalse << false << true << QStringList { "placeFacilityAreas" } + links;
        QJsonObject parking = place(1, "parking");
        parking["can_edit"] = true;
        parking["can_automate"] = true;
        // Zone events are expected here with both can_automate and a non-empty zone on the place.
        // A single point is enough for the sheet to offer them.
        parking["zone"] = QJsonArray { QJsonArray { 40.42, -3.56 } };
        QTest::newRow("parking: no areas, zone events")
            << parking << false << true
            << QStringList { "placeZoneEvents", "placeEdit", "placeEditDetails", "placeRemove" } + links;
        QJsonObject area = place(2);
        // A place that points to a facility is itself one of its areas, so it is not offered areas
        // of its own, even to a member who may edit places.
        area["facility_pin_id"] = 1;
        QTest::newRow("area pin") << area << false << true << links;
        QJsonObject automated = place(1);
        automated["can_edit"] = true;
        automated["can_automate"] = true;
        // The flags on the place are not enough by themselves: can_edit and can_automate are both
        // true, but a member with neither traffic nor the right to edit gets the links alone.
        QTest::newRow("driver, automated place") << automated << false << false << links;
        QTest::newRow("nobody") << place(1) << false << false << links;
    }
    void offeredActions()
    {
        QFETCH(QJsonObject, pin);
        QFETCH(bool, traffic);
        QFETCH(bool, editPins);
        QFETCH(QStringList, offered);
        // Both are ordered lists, so this checks the order of the actions as well as the choice of
        // them.
        QCOMPARE(PlaceSheet::offeredActions(pin, PlaceRights { traffic, editPins }), offered);
        // The sheet shows exactly those buttons.
        PlaceSheet sheet(pin, PlaceRights { traffic, editPins }, PlaceSheetActions {});
        // The names returned by offeredActions double as the object names of the buttons, which is
        // why one list can check both.
        for (const QString &name : offered)
            QVERIFY2(sheet.findChild<QWidget *>(name), qPrintable(name));
        // The loop above finds missing buttons; this total finds extra ones. The two classes are
        // added up, which holds as long as a GradientButton is not itself a QPushButton and so
        // counted twice.
        QCOMPARE(sheet.findChildren<QPushButton *>().size() + sheet.findChildren<GradientButton *>().size(),
            qsizetype(offered.size()));
    }

    void mayEditTable()
    {
        // can_edit_details is enough with false as the second argument. can_edit alone is not: it
        // needs either true there or can_automate beside it, as the next cases show.
        QVERIFY(mayEditPin(QJsonObject { { "can_edit_details", true } }, false));
        QVERIFY(mayEditPin(QJsonObject { { "can_edit", true } }, true));
        QVERIFY(mayEditPin(QJsonObject { { "can_edit", true }, { "can_automate", true } }, false));
        QVERIFY(!mayEditPin(QJsonObject { { "can_edit", true } }, false));
        // The flag must be a JSON boolean; the text "true" does not grant anything.
        QVERIFY(!mayEditPin(QJsonObject { { "can_edit", "true" } }, true));
    }

    // A sheet action closes the sheet and then runs with the place; the links stay in the sheet.
    void sheetActionClosesFirst()
    {
        QWidget window;
        window.resize(800, 700);
        window.show();
        QJsonObject pin = place(3);
        pin["can_edit"] = true;
        QJsonObject handed;
        // Starts as true so that the test fails both when the action runs with the sheet still
        // open and when it never runs.
        bool openAtRun = true;
        PlaceSheetActions actions;
        actions.editDetails = [&](QJsonObject p) {
            handed = p;
            // The overlay is looked up inside the action because the order is what matters: after
            // the click the sheet would be closed in either order.
            openAtRun = Overlay::anyOpenIn(&window);
        };
        showPlaceSheet(&window, pin, PlaceRights { true, true }, actions);
        QTRY_VERIFY(window.findChild<PlaceSheet *>());
        window.findChild<QPushButton *>(QStringLiteral("placeEditDetails"))->click();
        // Checked without waiting, so the action must have run by the time click() returns.
        QCOMPARE(handed.value("id").toInt(), 3);
        QVERIFY(!openAtRun);
    }

    // At most two reads at once, one read per place however many ask, a failure forgets the place and is retried by
    // the next ask.
    void photoCacheReads()
    {
        MapPinPhotoCache cache;
        int calls[3] = { 0, 0, 0 };
        HandRead reads[3] = { { {}, &calls[0] }, { {}, &calls[1] }, { {}, &calls[2] } };
        // Two levels of optional: the outer one is set once get() has answered, the inner one is
        // empty when that answer was a failed read. An unanswered ask and a failed one can thus be
        // told apart.
        std::optional<std::optional<QByteArray>> got[4];
        int failures = 0;
        // Starts an ask and lets it go on by itself: a QCoro task runs at once up to its first
        // suspension and continues after its Task object is dropped. The pointers it holds lead to
        // locals of this test.
        const auto ask = [&](int slot, int read) {
            [](MapPinPhotoCache *cache, QString id, MapPinPhotoCache::Loader loader, int *failures,
                std::optional<std::optional<QByteArray>> *out) -> QCoro::Task<> {
                QCoro::Task<std::optional<QByteArray>> bytes = cache->get(id, loader, [failures]() { ++*failures; });
                *out = co_await std::move(bytes);
            }(&cache, QString::number(read), reads[read].loader(), &failures, &got[slot]);
        };
        ask(0, 0);
        ask(1, 0); // the same place: shares the read
        ask(2, 1);
        ask(3, 2); // a third place waits for a free read
        // Two asks for place 0 made one read. Place 2 has not called its loader yet, because
        // places 0 and 1 hold both reads.
        QCOMPARE(calls[0], 1);
        QCOMPARE(calls[1], 1);
        QCOMPARE(calls[2], 0);
        // Counts the reads under way, without the place that waits.
        QCOMPARE(cache.running(), 2);
        reads[0].reply.complete(png());
        // Looks at the outer optionals only, that is, whether both askers were answered; the
        // contents are compared next.
        QTRY_VERIFY(got[0] && got[1]);
        QCOMPARE(**got[0], png());
        QCOMPARE(**got[1], png());
        // The end of read 0 frees a place, and the waiting read starts without a new ask.
        QTRY_COMPARE(calls[2], 1);
        QCOMPARE(*cache.bytes(QStringLiteral("0")), png());
        // Makes the loader of place 1 throw. The asker does not see the exception: it gets an
        // empty answer, and its failure callback is called once.
        reads[1].reply.complete(std::nullopt);
        QTRY_VERIFY(got[2]);
        QVERIFY(!*got[2]);
        QCOMPARE(failures, 1);
        QVERIFY(!cache.bytes(QStringLiteral("1")) && !cache.loading(QStringLiteral("1")));
        // Asked again, the failed place is read again.
        HandRead again { {}, &calls[1] };
        [](MapPinPhotoCache *cache, MapPinPhotoCache::Loader loader) -> QCoro::Task<> {
            QCoro::Task<std::optional<QByteArray>> bytes = cache->get(QStringLiteral("1"), loader, {});
            co_await std::move(bytes);
        }(&cache, again.loader());
        // The count goes from 1 to 2 while place 2 is still being read, so the new attempt takes
        // the second of the two reads.
        QTRY_COMPARE(calls[1], 2);
        again.reply.complete(png());
        reads[2].reply.complete(png());
        // All three places end up stored, including the one that failed at first.
        QTRY_COMPARE(cache.size(), 3);
    }

    // A changed photo version or a place without photo drops the photo; beyond 128 photos the unlisted go first.
    void photoCacheAccept()
    {
        MapPinPhotoCache cache;
        // Loads one photo to its end before returning, so the loads happen in a known order. The
        // bytes are not an image, which shows that the cache stores them without decoding.
        const auto load = [&cache](const QString &id) {
            run([](MapPinPhotoCache *cache, QString id) -> QCoro::Task<> {
                QCoro::Task<std::optional<QByteArray>> bytes
                    = cache->get(id, []() -> QCoro::Task<QByteArray> { co_return QByteArray("x"); }, {});
                co_await std::move(bytes);
            }(&cache, id));
        };
        const auto pin = [](int id, QJsonValue version, bool photo = true) {
            return QJsonObject { { "id", id }, { "has_photo", photo }, { "photo_version", version } };
        };
        cache.accept(QJsonArray { pin(1, "a"), pin(2, "a"), pin(3, "a") });
        load("1");
        load("2");
        load("3");
        // Place 1 is unchanged, place 2 has a new version, and place 3 keeps its version but no
        // longer has a photo. Only the first may keep its bytes.
        cache.accept(QJsonArray { pin(1, "a"), pin(2, "b"), pin(3, "a", false) });
        QVERIFY(cache.bytes("1"));
        QVERIFY(!cache.bytes("2"));
        QVERIFY(!cache.bytes("3"));
        for (int i = 100; i < 100 + MapPinPhotoCache::maxEntries; ++i)
            load(QString::number(i));
        // Loading does not trim: with a limit of 128, photo 1 and the 128 new ones make 129. The
        // next accept() does the trimming.
        QCOMPARE(cache.size(), MapPinPhotoCache::maxEntries + 1);
        cache.accept(QJsonArray { pin(1, "a") });
        // Being unlisted is not a reason to go by itself: from 129 photos just one is dropped to
        // get back to 128, and 127 unlisted ones stay.
        QCOMPARE(cache.size(), MapPinPhotoCache::maxEntries);
        // Photo 1 was loaded before all the others, so by age alone it would have gone first;
        // being listed protects it.
        QVERIFY(cache.bytes("1")); // listed: kept
        QVERIFY(!cache.bytes("100")); // the oldest unlisted went first
        cache.clear();
        QCOMPARE(cache.size(), 0);
    }

    void markers_data()
    {
        QTest::addColumn<QJsonObject>("pin");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<int>("alignment");
        QJsonObject parking = place(1, "parking");
        QTest::newRow("parking") << parking << QSizeF(48, 56) << int(Qt::AlignTop | Qt::AlignHCenter);
        QJsonObject familiar = place(2);
        // The place has no visited key, and this counts as visited: the smaller size needs an
        // explicit false.
        QTest::newRow("visited place") << familiar << QSizeF(54, 54) << int(Qt::AlignCenter);
        QJsonObject unvisited = place(3);
        unvisited["visited"] = false;
        QTest::newRow("unvisited place") << unvisited << QSizeF(44, 44) << int(Qt::AlignCenter);
        unvisited["has_photo"] = true;
        // has_photo without bytes in hand changes neither size nor alignment, so a marker does not
        // shift while its photo is being read.
        QTest::newRow("unvisited with photo") << unvisited << QSizeF(44, 44) << int(Qt::AlignCenter);
    }
    void markers()
    {
        QFETCH(QJsonObject, pin);
        QFETCH(QSizeF, size);
        QFETCH(int, alignment);
        const std::optional<MapMarker> marker = warehousePinMarker(pin, std::nullopt, 1);
        QVERIFY(marker);
        QCOMPARE(marker->size, size);
        QCOMPARE(int(*marker->alignment), alignment);
        // With 1 as the last argument the picture has exactly as many pixels as the marker's size.
        QCOMPARE(marker->pixmap.size(), size.toSize());
        // The key is built from the place's id alone, so it stays the same when the title,
        // position or photo changes.
        QCOMPARE(marker->key, QStringLiteral("warehouse-pin:") + QString::number(pin.value("id").toInt()));
        // With the photo's bytes the marker is drawn again, and bytes that do not decode keep the fallback.
        QVERIFY(warehousePinMarker(pin, QByteArray("not an image"), 2));
        QJsonObject area = pin;
        area["facility_pin_id"] = 9;
        // Areas of a facility get no marker on the map, whatever their kind.
        QVERIFY(!warehousePinMarker(area, std::nullopt, 1));
        QJsonObject textual = pin;
        textual["lat"] = "40.42";
        // Coordinates must be JSON numbers. Text is not converted, even when it reads as a valid
        // number, and the place gets no marker.
        QVERIFY(!warehousePinMarker(textual, std::nullopt, 1));
    }

    // A tap on a place's marker hands the place to the sheet; the photo of a place is read once and, when the read
    // fails, read again after the next feed answer even when that answer is unchanged.
    void placeTapAndPhotoRetry()
    {
        FleetFixture fx;
        // Guards failPhoto, which the backend's handler reads while the test changes it.
        QMutex mutex;
        bool failPhoto = true;
        QJsonObject photoPlace = place(5);
        photoPlace["has_photo"] = true;
        photoPlace["photo_version"] = "v1";
        // Gives the same list every time, so the later refresh brings nothing new and only the
        // owed photo can cause another read.
        fx.f.backend.on("GET", "/pins", [photoPlace](const FakeRequest &) {
            return FakeResponse::json(200, QJsonArray { photoPlace });
        });
        fx.f.backend.on("GET", "/pins/{id}/photo", [&](const FakeRequest &) {
            QMutexLocker lock(&mutex);
            if (failPhoto)
                return FakeResponse::json(500, QJsonObject { { "detail", "no" } });
            FakeResponse answer;
            answer.body = png();
            answer.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("image/png")));
            return answer;
        });
        QList<QJsonObject> shown;
        FleetPageCallbacks callbacks;
        callbacks.showPlace = [&shown](QJsonObject pin) { shown.append(pin); };
        FleetMapPage page(fx.state.get(), nullptr, callbacks);
        page.resize(900, 700);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // Puts the place in the middle of the view: it lies within the area being read, and its
        // marker can be clicked later.
        page.map()->moveTo(LatLng { 40.42, -3.56 }, 14);
        fx.state->mapReady = true;
        page.displayControls()->pinsButton()->click();
        // The camera's own read of the area (after its short settling pause) has run before the test reads.
        QTRY_VERIFY(!fx.state->pinFeed()->settling() && !fx.state->pinFeed()->loading());
        run(fx.state->pinFeed()->refresh());
        QCOMPARE(page.placesLayer()->markers().size(), 1);
        // Both conditions are needed: the failure must be noted and the read finished, or the
        // count taken next could still grow.
        QTRY_VERIFY(fx.state->photoRetryPending() && !fx.state->pinPhotos()->loading(QStringLiteral("5")));
        // Taken as a baseline and not as a fixed number, since the camera's read and the explicit
        // refresh may each have led to a failed attempt.
        const int failedReads = fx.f.count("GET", "/pins/5/photo");
        QVERIFY(failedReads >= 1);
        {
            // The lock ends with this block, before the refresh, because the photo handler takes
            // the same mutex and could not answer while the test held it.
            QMutexLocker lock(&mutex);
            failPhoto = false;
        }
        run(fx.state->pinFeed()->refresh()); // the same answer: rebuilt because a photo is owed
        QTRY_VERIFY(fx.state->pinPhotos()->bytes(QStringLiteral("5")));
        QVERIFY(!fx.state->photoRetryPending());
        QCOMPARE(fx.f.count("GET", "/pins/5/photo"), failedReads + 1); // one more read, the one that succeeded
        // The click point is computed from the camera, so it does not depend on the window's size
        // or on the layout around the map.
        const QPointF at = page.map()->camera().latLngToScreen(LatLng { 40.42, -3.56 });
        QTest::mouseClick(page.map(), Qt::LeftButton, {}, at.toPoint());
        QTRY_COMPARE(shown.size(), 1);
        QCOMPARE(shown.first().value("id").toInt(), 5);
    }

    // Typing part of a loaded place's title or address moves the map to it at zoom 17, without asking the backend.
    void searchFindsLoadedPlaces_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("title") << "coslad";
        // The two rows also check that case is ignored: lower case finds "Naves Coslada", and
        // capitals find "Av. del Henares 7".
        QTest::newRow("address") << "HENARES 7";
    }
    void searchFindsLoadedPlaces()
    {
        QFETCH(QString, typed);
        FleetFixture fx;
        FleetMapPage page(fx.state.get(), nullptr, FleetPageCallbacks {});
        page.resize(900, 700);
        QJsonObject far = place(9);
        far["title"] = "Muelle Norte";
        far["lat"] = 41.65;
        far["lng"] = -0.88;
        QJsonObject coslada = place(5);
        coslada["address"] = "Av. del Henares 7";
        // The places go straight into the state, so the search has something to find without a
        // feed read. The one that does not match comes first, so taking the first place would
        // fail.
        fx.state->acceptPins(QJsonArray { far, coslada });
        // Starts at another centre and at zoom 11, so that the values checked below can only come
        // from the search.
        page.map()->moveTo(LatLng { 40.0, -4.0 }, 11);
        QTest::keyClicks(page.searchField(), typed);
        QTRY_COMPARE(page.map()->camera().zoom(), 17.0);
        QVERIFY(std::abs(page.map()->camera().center().lat - 40.42) < 1e-6);
        QVERIFY(std::abs(page.map()->camera().center().lon + 3.56) < 1e-6);
        QVERIFY(!page.search()->timer()->isActive()); // no address search follows
        // Adds up both counts: the match used neither a new read of the places nor the address
        // search.
        QCOMPARE(fx.f.count("GET", "/pins") + fx.f.count("GET", "/addresses/search"), 0);
    }

    // A change of the map draws again only the markers whose look changed: places keep their pictures through new
    // titles and positions, a new photo version or an arrived photo redraws that place alone, and parked trucks keep
    // theirs. Photos that arrive together make one change.
    void markersKeepTheirPictures()
    {
        FleetFixture fx;
        // The page's own photo reads fail: the test hands the photos over itself.
        fx.f.backend.on("GET", "/pins/{id}/photo", [](const FakeRequest &) {
            return FakeResponse::json(500, QJsonObject { { "detail", "no" } });
        });
        FleetMapPage page(fx.state.get(), nullptr, FleetPageCallbacks {});
        page.resize(900, 700);
        // Set directly in the state, where the test of the tap goes through the pins button.
        fx.state->showCompanyPins = true;
        QJsonObject photoPlace = place(5);
        photoPlace["has_photo"] = true;
        photoPlace["photo_version"] = 1;
        // A second place with a photo is needed so that two photos can arrive together.
        QJsonObject second = photoPlace;
        second["id"] = 8;
        const QJsonObject plain = place(6);
        const QJsonObject parking = place(7, QStringLiteral("parking"));
        fx.state->acceptPins(QJsonArray { photoPlace, second, plain, parking });
        fx.state->takeCatalog(QJsonArray { QJsonObject { { "id", 40 }, { "plate", "4040KLM" },
            { "last_position",
                QJsonObject { { "lat", 40.41 }, { "lng", -3.57 }, { "recorded_at", "2026-05-04T09:00:00Z" } } } } });
        // Maps each marker's key to its pixmap's cacheKey(). Copies of a pixmap share that number
        // and a newly drawn one gets another, so equal numbers mean the picture was reused.
        const auto pictures = [&page]() {
            QHash<QString, qint64> keys;
            for (const MarkerLayer *layer : { page.placesLayer(), page.parkedLayer() }) {
                for (const MapMarker &marker : layer->markers())
                    keys.insert(marker.key, marker.pixmap.cacheKey());
            }
            return keys;
        };
        page.applyState();
        const QHash<QString, qint64> first = pictures();
        // Four places and one parked truck.
        QCOMPARE(first.size(), 5);
        page.applyState();
        QCOMPARE(pictures(), first);

        QJsonObject moved = plain;
        moved["title"] = "Nave nueva";
        moved["lat"] = 40.43;
        QJsonObject newPhoto = photoPlace;
        newPhoto["photo_version"] = 2;
        fx.state->acceptPins(QJsonArray { newPhoto, second, moved, parking });
        page.applyState();
        // Everything but place 5 must keep its picture, including place 6, whose title and
        // latitude have just changed.
        QHash<QString, qint64> expected = first;
        expected.remove(QStringLiteral("warehouse-pin:5"));
        QHash<QString, qint64> now = pictures();
        QVERIFY(now.value(QStringLiteral("warehouse-pin:5")) != first.value(QStringLiteral("warehouse-pin:5")));
        now.remove(QStringLiteral("warehouse-pin:5"));
        QCOMPARE(now, expected);

        // The page's own reads must have failed by now. Since asks for one place share a read, a
        // get() made earlier could join the failing read and never use the loader given here.
        QTRY_VERIFY(!fx.state->pinPhotos()->loading(QStringLiteral("5"))
            && !fx.state->pinPhotos()->loading(QStringLiteral("8")));
        // Created only after those reads have ended, so that their effects are not counted among
        // the changes.
        QSignalSpy changes(fx.state.get(), &FleetMapState::changed);
        const QByteArray bytes = png();
        // Both photos are asked for without returning to the event loop in between, which is what
        // lets their arrival be reported as one change.
        for (const QString &id : { QStringLiteral("5"), QStringLiteral("8") })
            fx.state->pinPhotos()->get(
                id, [bytes]() { return [](QByteArray b) -> QCoro::Task<QByteArray> { co_return b; }(bytes); }, {});
        // Waits for at least one change, so that a second one is caught by the exact count below.
        QTRY_VERIFY(changes.count() >= 1);
        QVERIFY(fx.state->pinPhotos()->hasBytes(QStringLiteral("5"))
            && fx.state->pinPhotos()->hasBytes(QStringLiteral("8")));
        QCOMPARE(changes.count(), 1);
        // applyState() is not called here: the page has redrawn by itself in response to the
        // change.
        now = pictures();
        QVERIFY(now.value(QStringLiteral("warehouse-pin:8")) != first.value(QStringLiteral("warehouse-pin:8")));
        QCOMPARE(now.value(QStringLiteral("warehouse-pin:6")), first.value(QStringLiteral("warehouse-pin:6")));
        QCOMPARE(now.value(QStringLiteral("parked:4040KLM")), first.value(QStringLiteral("parked:4040KLM")));
    }

    // A truck's marker is named "Camión" and its plate: the tooltip over it says so, in the interface language, and
    // the selected truck's card carries the same name.
    void truckMarkerNamed()
    {
        FleetFixture fx;
        // Restores the language in its destructor, because a failed check returns from the test
        // early and would otherwise leave the later tests in English. It is declared before the
        // page, so the page is built in English and destroyed before the language goes back.
        struct English
        {
            English() { UiStrings::currentLanguage = QStringLiteral("en"); }
            ~English()
            {
                // The tooltip is shared by the whole application, so its text would outlast this
                // test.
                QToolTip::hideText();
                UiStrings::currentLanguage = QStringLiteral("es");
            }
        } english;
        FleetMapPage page(fx.state.get(), nullptr, FleetPageCallbacks {});
        page.resize(900, 700);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.map()->moveTo(LatLng { 40.42, -3.56 }, 14);
        const QJsonObject row { { "shift_id", 31 }, { "plate", "1234 ABC" }, { "driver_name", "Luis" },
            { "motion",
                QJsonObject { { "road_position",
                    QJsonObject { { "lat", 40.42 }, { "lng", -3.56 }, { "at", "2026-05-04T09:59:58Z" } } } } } };
        fx.state->takeRows(QJsonArray { row });
        QTRY_COMPARE(page.trucks()->samples().size(), 1);
        const TruckMarkerSample &sample = page.trucks()->samples().first();
        const QRectF box = page.trucks()->markerRect(sample, page.map()->camera());
        // The hit box is relative to the marker's rectangle, so the rectangle's corner is added to
        // get a point on the map.
        const QPointF bubble = box.topLeft() + sample.hitBox.center();
        QCOMPARE(page.trucks()->accessibleNameAt(bubble, page.map()->camera()), QStringLiteral("Truck 1234 ABC"));
        // A point 40 pixels up and left of the marker's rectangle hits no truck and gives an empty
        // name.
        QVERIFY(page.trucks()->accessibleNameAt(box.topLeft() - QPointF(40, 40), page.map()->camera()).isEmpty());
        // Sent by hand with both the local and the global position, so the test does not depend on
        // a real pointer resting over the map.
        QHelpEvent help(QEvent::ToolTip, bubble.toPoint(), page.map()->mapToGlobal(bubble.toPoint()));
        QApplication::sendEvent(page.map(), &help);
        QTRY_COMPARE(QToolTip::text(), QStringLiteral("Truck 1234 ABC"));
        fx.state->selectTruck(row);
        QTRY_VERIFY(page.card());
        QCOMPARE(page.card()->accessibleName(), QStringLiteral("Truck 1234 ABC"));
    }

    // A saved place shows at once, first, replacing its older copy.
    void savedPlaceFirst()
    {
        FleetFixture fx;
        fx.state->acceptPins(QJsonArray { place(1), place(2), place(3) });
        QJsonObject edited = place(2);
        edited["title"] = "Nave 2";
        // Saves a place from the middle of the list: the order 1, 2, 3 becomes 2, 1, 3, and the
        // count stays at 3 because the old copy is removed.
        fx.state->savedPin(edited);
        const QJsonArray pins = fx.state->fleetPins();
        QCOMPARE(pins.size(), 3);
        QCOMPARE(pins[0].toObject(), edited);
        QCOMPARE(pins[1].toObject().value("id").toInt(), 1);
        QCOMPARE(pins[2].toObject().value("id").toInt(), 3);
    }

    // Two quick taps on one driver send once; a retry after a failure sends the same client id; an empty member list
    // says there is nobody to send to.
    void distribution()
    {
        FleetFixture fx;
        QMutex mutex;
        QList<QJsonObject> bodies;
        bool fail = true;
        fx.f.backend.on("POST", "/pins/{id}/distribute", [&](const FakeRequest &r) {
            QMutexLocker lock(&mutex);
            bodies.append(r.json.toObject());
            return fail ? FakeResponse::json(500, QJsonObject { { "detail", "Fallo" } })
                        : FakeResponse::json(200, QJsonObject {});
        });
        // One member for each case: 11 is an active driver, 12 is active but a dispatcher, and 13
        // is a driver who is only invited. Only the first may get a button.
        const QJsonArray members { QJsonObject { { "id", 11 }, { "full_name", "Ana" }, { "role", "driver" },
                                      { "state", "active" } },
            QJsonObject { { "id", 12 }, { "full_name", "Luis" }, { "role", "dispatcher" }, { "state", "active" } },
            QJsonObject { { "id", 13 }, { "full_name", "Eva" }, { "role", "driver" }, { "state", "invited" } } };
        QStringList messages;
        PlaceDistributionSheet sheet(fx.f.api.get(), place(4), members, [&messages](QString m) { messages << m; });
        QVERIFY(sheet.findChild<QPushButton *>(QStringLiteral("distributeTo-11")));
        QVERIFY(!sheet.findChild<QPushButton *>(QStringLiteral("distributeTo-12")));
        QVERIFY(!sheet.findChild<QPushButton *>(QStringLiteral("distributeTo-13")));
        QPushButton *ana = sheet.findChild<QPushButton *>(QStringLiteral("distributeTo-11"));
        ana->click();
        // The second click comes before the event loop has run, so the first send is still under
        // way and this one must be ignored.
        ana->click();
        QTRY_COMPARE(messages.size(), 1);
        // The message may come before the driver is released. Without this wait the retry below
        // could be ignored like the second click.
        QTRY_VERIFY(!sheet.inFlight(QStringLiteral("11")));
        {
            QMutexLocker lock(&mutex);
            // Two clicks, one request. The block also gives the mutex back before the retry, whose
            // handler needs it.
            QCOMPARE(bodies.size(), 1);
            fail = false;
        }
        ana->click();
        QTRY_COMPARE(messages.size(), 2);
        QCOMPARE(messages.last(), QStringLiteral("Dirección distribuida al conductor."));
        QMutexLocker lock(&mutex);
        QCOMPARE(bodies.size(), 2);
        // The id must outlive the failed attempt: both requests carry the same one, so they can be
        // recognised as a single distribution.
        QCOMPARE(bodies[0].value("client_id"), bodies[1].value("client_id"));
        // The text "pin_" followed by exactly 32 lowercase hexadecimal digits.
        QVERIFY(QRegularExpression(QStringLiteral("^pin_[0-9a-f]{32}$"))
                    .match(bodies[0].value("client_id").toString())
                    .hasMatch());
        QCOMPARE(bodies[0].value("recipient_id").toInt(), 11);
        lock.unlock();

        QStringList nobody;
        QWidget window;
        run(sharePlace(&window, fx.f.api.get(), place(4), QJsonArray {}, [&nobody](QString m) { nobody << m; }));
        QCOMPARE(nobody, QStringList { QStringLiteral("No hay conductores disponibles.") });
        // With no members the message takes the place of the sheet; an empty sheet must not open.
        QVERIFY(!Overlay::anyOpenIn(&window));
    }

    // The selected truck's card never reaches under the header and the action bar, on the road or parked.
    void cardBelowTheBars()
    {
        FleetFixture fx;
        auto *header = new QWidget;
        header->setMinimumHeight(80);
        FleetMapPage page(fx.state.get(), header, FleetPageCallbacks {});
        page.resize(1000, 800);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // The limit is asked from the truck layer, so the card is compared with the value the page
        // really uses and not with a copied number.
        const int limit = page.trucks()->followerTop();
        QVERIFY(limit >= 8 + header->sizeHint().height());
        page.map()->moveTo(LatLng { 40.0, -3.7 }, 12);
        // A parked truck right at the top edge of the map.
        const LatLng top = page.map()->camera().screenToLatLng(QPointF(500, 30));
        const QJsonObject parked { { "plate", "1234ABC" }, { "driver_name", "Ana" },
            { "last_position", QJsonObject { { "lat", top.lat }, { "lng", top.lon }, { "recorded_at", "2026-05-04T09:00:00Z" } } } };
        fx.state->selectParked(parked);
        QTRY_VERIFY(page.card());
        QVERIFY2(page.card()->y() >= limit, qPrintable(QStringLiteral("%1 < %2").arg(page.card()->y()).arg(limit)));
        // Moving the map keeps it there; far below the bars it sits above its truck again.
        page.resize(1000, 1400);
        // Centring on the truck in a taller page moves it far from the top edge. The card must
        // then lie strictly below the limit, which shows that it follows its truck and is not
        // fixed at the limit.
        page.map()->moveTo(top, 12);
        QTRY_VERIFY(page.card()->y() > limit);
    }
};

// Supplies main() with the application object that the widgets need. The moc file is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(FleetPlacesTest)
#include "test_fleet_places.moc"
