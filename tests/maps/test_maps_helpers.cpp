// Company places: the pure place and zone helpers, the viewport feed of places and the photo cache.
#include "api/api_test_support.h"
#include "platform/completion.h"
#include "platform/map_view/map_camera.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/maps/map_pin_photo_cache.h"
#include "quorvane/maps/pin_helpers.h"
#include "quorvane/maps/viewport_pins.h"
#include "quorvane/maps/zone_geometry.h"

#include <QJsonArray>
#include <QMutex>
#include <QTest>

#include <cmath>
#include <stdexcept>

using namespace quorvane;
using namespace quorvane::test;

// Checks the rules for company places without opening a page: how a place is sized, named,
// addressed and keyed, how its zone is read and measured, and which box of the map is asked for.
// The feed tests run against a fake backend and watch request counts and callbacks to see which
// reads are merged, ignored or dropped. The photo cache tests use loaders whose answers the test
// controls, so slots, failures and trimming can be followed step by step. Tests that wait for
// asynchronous work poll with QTRY macros.
class MapsHelpersTest : public QObject
{
    Q_OBJECT
private slots:
    void familiarityAndSize_data()
    {
        QTest::addColumn<QJsonObject>("pin");
        QTest::addColumn<int>("size");
        // Only a warehouse that says visited is false gets the small size. A parking keeps 49 even
        // when unvisited, and a warehouse without the key counts as visited.
        QTest::newRow("unvisited parking") << QJsonObject { { "kind", "parking" }, { "visited", false } } << 49;
        QTest::newRow("warehouse without visited") << QJsonObject { { "kind", "warehouse" } } << 49;
        QTest::newRow("unvisited warehouse") << QJsonObject { { "kind", "warehouse" }, { "visited", false } } << 30;
    }
    void familiarityAndSize()
    {
        QFETCH(QJsonObject, pin);
        QFETCH(int, size);
        QCOMPARE(businessPinSize(pin), size);
        // The expected familiarity is derived from the size, which ties the two helpers together:
        // 49 must mean familiar and 30 unfamiliar.
        QCOMPARE(familiarMapPin(pin), size == 49);
    }

    // In the first case the lines clean up to "Nave 2", an empty line, "Nave 2" and "nave 2". The
    // second "Nave 2" is a repeat and goes, while "nave 2" stays because upper and lower case are
    // told apart.
    void aliasNames()
    {
        // Lines split by CR LF and LF; blanks trimmed and collapsed; empty lines and exact repeats dropped.
        QCOMPARE(parsePinAliasNames(QStringLiteral("  Nave  2 \r\n\r\nNave 2\nnave 2")),
            (QStringList { QStringLiteral("Nave 2"), QStringLiteral("nave 2") }));
        QCOMPARE(parsePinAliasNames(QString()), QStringList());
        QCOMPARE(parsePinAliasNames(QStringLiteral(" \r\n  \n\n ")), QStringList());
        // Null, an object or a number in place of the list gives no names rather than an error.
        QCOMPARE(pinAliasNames(QJsonObject { { "alternate_names", QJsonValue() } }), QStringList());
        QCOMPARE(pinAliasNames(QJsonObject { { "alternate_names", QJsonObject { { "a", "b" } } } }), QStringList());
        QCOMPARE(pinAliasNames(QJsonObject { { "alternate_names", 3 } }), QStringList());
        // An entry that is not text is left out; it is not turned into the name "3".
        QCOMPARE(pinAliasNames(QJsonObject { { "alternate_names", QJsonArray { "A", 3, "B" } } }),
            (QStringList { QStringLiteral("A"), QStringLiteral("B") }));
    }

    void aliasLabelLanguages()
    {
        // The language is one value shared by the whole program, so it is kept here and put back
        // at the end for the tests that follow.
        const QString saved = UiStrings::currentLanguage;
        UiStrings::currentLanguage = QStringLiteral("pl");
        QCOMPARE(pinAliasLabel(4), QStringLiteral("Sprawdź nazwy: od 2 do 180 znaków każda, maksymalnie 20."));
        // A language without texts of its own falls back to Spanish.
        UiStrings::currentLanguage = QStringLiteral("xx");
        QCOMPARE(pinAliasLabel(3), QStringLiteral("También conocido como"));
        UiStrings::currentLanguage = saved;
    }

    void shareId()
    {
        const QString a = newPinShareId();
        // The id is the prefix and exactly 32 lower-case hexadecimal digits, with nothing before
        // or after.
        QVERIFY(QRegularExpression(QStringLiteral("^pin_[0-9a-f]{32}$")).match(a).hasMatch());
        QVERIFY(a != newPinShareId());
    }

    void placePaths()
    {
        // Ids from data are one encoded path segment, also in the zone-event paths built from them.
        QCOMPARE(pinPath(QJsonValue("a/b c")), QStringLiteral("/pins/a%2Fb%20c"));
        // JSON numbers are doubles, but the id must come out as "12", without decimals.
        QCOMPARE(pinPath(QJsonValue(12)), QStringLiteral("/pins/12"));
        // The dots may stay as they are. Encoding the slash is what keeps "../x" a single segment
        // that cannot climb to another path.
        QCOMPARE(pinThumbnailPath(QJsonValue("../x")), QStringLiteral("/pins/..%2Fx/photo?thumbnail=true"));
    }

    void markerKey()
    {
        // The width of the world doubles with each zoom level, so this logarithm gives the zoom at
        // which the whole world is 900 pixels wide.
        const double zoom900 = std::log2(900.0 / MapCamera::worldSizeAt(0));
        const MapCamera narrow(LatLng { 40, -3 }, zoom900, 0, QSizeF(1000, 700));
        // A 900 pixel world is narrower than the 1000 pixel view, and then there is no stable key.
        QVERIFY(stablePinMarkerKey(QStringLiteral("7"), &narrow, 54).isEmpty());
        // One level more makes the world 1800 pixels wide, which is more than the view even with
        // the 54 added.
        const MapCamera wide(LatLng { 40, -3 }, zoom900 + 1, 0, QSizeF(1000, 700));
        QCOMPARE(stablePinMarkerKey(QStringLiteral("7"), &wide, 54), QStringLiteral("warehouse-pin:7"));
        // Without a camera there is no width to check, so the key is always given.
        QCOMPARE(stablePinMarkerKey(QStringLiteral("7")), QStringLiteral("warehouse-pin:7"));
    }

    void boxQueries_data()
    {
        QTest::addColumn<LatLngBounds>("view");
        QTest::addColumn<QString>("query");
        // The box grows by 12 % of its span on each side: 0.5 degrees of latitude add 0.06, so
        // 40.2 becomes 40.140, and 0.6 degrees of longitude add 0.072.
        QTest::newRow("madrid") << LatLngBounds { 40.2, -4.0, 40.7, -3.4 }
                                << "min_lat=40.140&max_lat=40.760&min_lng=-4.072&max_lng=-3.328";
        // Nine degrees add 1.08, so the north edge would be 90.08; it is cut to 85.
        QTest::newRow("pole") << LatLngBounds { 80, 10, 89, 20 }
                              << "min_lat=78.920&max_lat=85.000&min_lng=8.800&max_lng=21.200";
        QTest::newRow("wider than the world")
            << LatLngBounds { 10, -200, 20, 200 } << "min_lat=8.800&max_lat=21.200&min_lng=-180.000&max_lng=180.000";
        // The west edge, 170, is greater than the east edge, -170, so the view crosses the 180th
        // meridian. One min and max pair cannot express that, and the whole range of longitudes is
        // asked for.
        QTest::newRow("antimeridian") << LatLngBounds { -20, 170, -10, -170 }
                                      << "min_lat=-21.200&max_lat=-8.800&min_lng=-180.000&max_lng=180.000";
    }
    void boxQueries()
    {
        QFETCH(LatLngBounds, view);
        QFETCH(QString, query);
        QCOMPARE(ViewportPins::boxQuery(*ViewportPins::paddedBox(view)), query);
    }

    void zoneReading()
    {
        // Short and non-numeric pairs are skipped, not read as zero.
        const QJsonArray zone { QJsonArray { 40.1, -3.1 }, QJsonArray { 40.2 }, QJsonArray { "a", "b" }, 7,
            QJsonArray { 40.3, -3.3, 9 } };
        // Two of the five entries survive. In the last one the third number is ignored and the
        // first two are used.
        const ZonePoints points = readZonePolygon(zone);
        QCOMPARE(points, (ZonePoints { { 40.1, -3.1 }, { 40.3, -3.3 } }));
        // Writing the points as JSON and reading them back must give the same outline.
        QCOMPARE(readZonePolygon(zonePolygonJson(points)), points);
        QVERIFY(readZonePolygon(QJsonValue()).isEmpty());
    }

    void zoneGeometry()
    {
        const ZonePoints square { { 0, 0 }, { 0, 10 }, { 10, 10 }, { 10, 0 } };
        QVERIFY(zoneContains({ 5, 5 }, square));
        QVERIFY(!zoneContains({ 5, 11 }, square)); // east of every corner
        // An empty outline contains nothing, so callers need no check of their own before asking.
        QVERIFY(!zoneContains({ 5, 5 }, {}));
        // The mean of the corners, (5, 5), is inside the square and is returned as it is.
        QCOMPARE(zoneInteriorPoint(square), (LatLng { 5, 5 }));
        // A C shape whose corner mean lies in the notch: the first inside point on the way from the first corner.
        const ZonePoints c { { 0, 0 }, { 0, 10 }, { 2, 10 }, { 2, 2 }, { 8, 2 }, { 8, 10 }, { 10, 10 }, { 10, 0 } };
        // The eight latitudes add up to 40 and the longitudes to 44, which gives the mean (5,
        // 5.5). The notch covers latitudes 2 to 8 east of longitude 2, so the mean falls outside
        // the shape.
        const LatLng mean { 5, 5.5 };
        QVERIFY(!zoneContains(mean, c));
        const LatLng inside = zoneInteriorPoint(c);
        QVERIFY(zoneContains(inside, c));
        // The search walks from the first corner to the mean in hundredths. The first step, (0.05,
        // 0.055), is already in the lower arm of the C, hence 0.05.
        QCOMPARE(inside.lat, 0 + (5 - 0) * 1 / 100.0);
        const ZonePoints line { { 1, 0 }, { 1, 1 }, { 1, 2 } };
        try {
            zoneInteriorPoint(line);
            // Reached only if nothing was thrown.
            QFAIL("a collinear outline has no inside");
        } catch (const std::logic_error &e) {
            QCOMPARE(QString::fromLatin1(e.what()), QStringLiteral("Invalid polygon"));
        }
    }

    void freehandThinning()
    {
        ZonePoints points;
        for (int i = 0; i < 256; ++i)
            points.append(LatLng { double(i), 0 });
        // Every second point is kept, 0 to 254, which makes 128. The last point, 255, is added so
        // that the outline still ends where the finger did: 129 in all.
        const ZonePoints thinned = thinFreehandOutline(points);
        QCOMPARE(thinned.size(), 129);
        QCOMPARE(thinned.last().lat, 255.0);
        QCOMPARE(thinned[127].lat, 254.0);
        points.removeLast();
        // With 255 points the outline is still below the limit and comes back whole.
        QCOMPARE(thinFreehandOutline(points).size(), 255);
    }

    void feedOneReadForABurst()
    {
        ApiFixture f;
        f.signIn(tokenExpiringIn(3600));
        f.backend.on("GET", "/pins", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        int answers = 0;
        // The callbacks say whether the page is active and take the delivered places; here the
        // page is always active.
        ViewportPins feed(f.api.get(), [] { return true; }, [&](QJsonArray) { ++answers; });
        feed.bounds({ 40.2, -4.0, 40.7, -3.4 });
        feed.bounds({ 40.3, -4.1, 40.8, -3.5 });
        feed.bounds({ 41.2, -4.0, 41.7, -3.4 });
        QTRY_COMPARE(answers, 1);
        QCOMPARE(f.backend.requestCount(), 1);
        // The read uses the last of the three boxes: 41.2 less 12 % of 0.5 is 41.140.
        QCOMPARE(f.backend.requests().first().query.value("min_lat"), QStringLiteral("41.140"));
        // A small move inside the box read is free.
        const int generation = feed.generation();
        // This view lies within the box already read, 41.14 to 41.76 by -4.072 to -3.328, so there
        // is no new generation and no read waiting.
        feed.bounds({ 41.3, -3.9, 41.6, -3.5 });
        QCOMPARE(feed.generation(), generation);
        QVERIFY(!feed.settling());
        // start twice: one periodic timer; disposed, nothing more is read.
        feed.start();
        feed.start();
        QVERIFY(feed.periodic());
        // The second answer comes from starting the feed. Together with the read of the burst it
        // makes the two requests counted at the end, so neither the second start nor the calls
        // after dispose may add one.
        QTRY_COMPARE(answers, 2);
        feed.dispose();
        feed.bounds({ 10, 10, 11, 11 });
        feed.refresh();
        QVERIFY(!feed.settling() && !feed.periodic());
        QCOMPARE(f.backend.requestCount(), 2);
    }

    void feedInvalidateMidRead()
    {
        ApiFixture f;
        f.signIn(tokenExpiringIn(3600));
        QMutex lock;
        int served = 0;
        f.backend.on("GET", "/pins", [&](const FakeRequest &) {
            QMutexLocker locked(&lock);
            ++served;
            // Each answer carries its serial number as the id, so the test can tell which one was
            // delivered. The first is held for 200 ms to leave time for invalidate.
            return FakeResponse::json(200, QJsonArray { QJsonObject { { "id", served } } }).withDelay(served == 1 ? 200 : 0);
        });
        QList<QJsonArray> delivered;
        ViewportPins feed(f.api.get(), [] { return true; }, [&](QJsonArray pins) { delivered.append(pins); });
        feed.start();
        QVERIFY(f.backend.waitForRequests(1));
        feed.refresh(); // same generation: ignored
        feed.invalidate();
        // One delivery from two requests: invalidate starts a new generation, and an answer of the
        // older one no longer counts.
        QTRY_COMPARE(delivered.size(), 1);
        QTRY_VERIFY(!feed.loading());
        QCOMPARE(f.backend.requestCount(), 2);
        QCOMPARE(delivered.first().first().toObject().value("id").toInt(), 2); // the first answer was dropped
    }

    void feedInactiveDropsAndErrors()
    {
        ApiFixture f;
        f.signIn(tokenExpiringIn(3600));
        f.backend.on("GET", "/pins",
            [](const FakeRequest &) { return FakeResponse::json(500, QJsonObject { { "detail", "x" } }); });
        bool active = true;
        int errors = 0;
        int answers = 0;
        ViewportPins feed(
            f.api.get(), [&] { return active; }, [&](QJsonArray) { ++answers; },
            [&](std::exception_ptr) { ++errors; });
        // A failed read goes to the error callback, and loading must end as well, or the next
        // refresh would be ignored.
        QCoro::Task<> first = feed.refresh();
        QTRY_COMPARE(errors, 1);
        QTRY_VERIFY(!feed.loading());
        f.backend.on("GET", "/pins", [&](const FakeRequest &) {
            // The delay leaves time to switch the page to inactive while the answer is on its way.
            return FakeResponse::json(200, QJsonArray {}).withDelay(100);
        });
        feed.refresh();
        active = false; // inactive when the answer arrives: dropped
        QTRY_VERIFY(!feed.loading());
        QCOMPARE(answers, 0);
    }

    void photoCache()
    {
        MapPinPhotoCache cache;
        int calls = 0;
        QList<Completion<std::optional<QByteArray>>> replies;
        // Each call of the loader leaves its completion in the list, so the test decides when and
        // how that read ends: bytes for success, nullopt for an exception.
        auto loader = [&]() -> QCoro::Task<QByteArray> {
            ++calls;
            Completion<std::optional<QByteArray>> reply;
            replies.append(reply);
            // The completion is passed as a parameter because a coroutine copies its parameters
            // into its own frame. A capture would live in the temporary lambda, which is gone
            // before the coroutine resumes.
            return [](Completion<std::optional<QByteArray>> r) -> QCoro::Task<QByteArray> {
                const std::optional<QByteArray> bytes = co_await r;
                if (!bytes)
                    throw std::runtime_error("failed");
                co_return *bytes;
            }(reply);
        };
        int failures = 0;
        std::optional<QByteArray> got[5];
        bool done[5] = {};
        // Five requests start without waiting for each other; each stores its result and then sets
        // its flag, so an empty result can be told from a pending one.
        for (int i = 0; i < 5; ++i) {
            [](MapPinPhotoCache *cache, QString id, MapPinPhotoCache::Loader loader, int *failures,
                std::optional<QByteArray> *out, bool *finished) -> QCoro::Task<> {
                *out = co_await cache->get(id, loader, [failures] { ++*failures; });
                *finished = true;
            }(&cache, QString::number(i), loader, &failures, &got[i], &done[i]);
        }
        // Two slots: two reads run, the rest wait; a forgotten waiting read never calls its loader.
        QCOMPARE(calls, 2);
        cache.forget(QStringLiteral("2"));
        QTRY_VERIFY(done[2]);
        // The caller of the forgotten read is still answered, with no bytes, rather than left
        // waiting.
        QVERIFY(!got[2]);
        replies[0].complete(QByteArray("zero"));
        // The freed slot goes to place 3, since place 2 was forgotten: the third call of a loader.
        QTRY_COMPARE(calls, 3);
        replies[1].complete(std::nullopt); // a failure: reported once, forgotten
        QTRY_COMPARE(failures, 1);
        QVERIFY(!cache.bytes(QStringLiteral("1")));
        QTRY_VERIFY(done[0]);
        QCOMPARE(*got[0], QByteArray("zero"));

        // Versions compare by their text: 3 and "3" are the same, "4" is a new photo.
        cache.accept(QJsonArray { QJsonObject { { "id", 0 }, { "has_photo", true }, { "photo_version", 3 } } });
        QVERIFY(cache.bytes(QStringLiteral("0")));
        cache.accept(QJsonArray { QJsonObject { { "id", "0" }, { "has_photo", true }, { "photo_version", "3" } } });
        // The id may also come as a number or as text without the photo being taken for another
        // one.
        QVERIFY(cache.bytes(QStringLiteral("0")));
        cache.accept(QJsonArray { QJsonObject { { "id", 0 }, { "has_photo", true }, { "photo_version", "4" } } });
        QVERIFY(!cache.bytes(QStringLiteral("0")));
    }

    void photoCacheTrimming()
    {
        MapPinPhotoCache cache;
        for (int i = 0; i < 200; ++i) {
            const QByteArray bytes = QByteArray::number(i);
            auto loader = [bytes]() { return [](QByteArray b) -> QCoro::Task<QByteArray> { co_return b; }(bytes); };
            cache.get(QString::number(i), loader, {});
        }
        // Loading alone does not trim: all 200 photos stay until a list is accepted.
        QTRY_COMPARE(cache.size(), 200);
        QJsonArray listed;
        for (int i = 0; i < 10; ++i)
            listed.append(QJsonObject { { "id", i * 20 }, { "has_photo", true } });
        // The list names 0, 20 and so on up to 180. To get from 200 to 128, 72 photos of places
        // not in it are dropped, starting with the oldest.
        cache.accept(listed);
        QCOMPARE(cache.size(), 128);
        // The oldest absent places went first; listed ones stay.
        QVERIFY(!cache.bytes(QStringLiteral("1")));
        // Photo 0 is the oldest of all and stays only because its place is listed.
        QVERIFY(cache.bytes(QStringLiteral("0")));
        QVERIFY(cache.bytes(QStringLiteral("199")));
        // The same list again is passed over only while nothing arrived: photos read since are trimmed again.
        const quint64 revision = cache.revision();
        cache.accept(listed);
        // An unchanged revision shows that accepting the same list did no work.
        QCOMPARE(cache.revision(), revision);
        for (int i = 300; i < 305; ++i)
            cache.get(QString::number(i), [] { return []() -> QCoro::Task<QByteArray> { co_return "x"; }(); }, {});
        // 128 kept and 5 new ones make 133; this time the same list must trim again.
        QTRY_COMPARE(cache.size(), 133);
        cache.accept(listed);
        QCOMPARE(cache.size(), 128);
        QVERIFY(cache.bytes(QStringLiteral("0")));
    }
};

QTEST_MAIN(MapsHelpersTest)
#include "test_maps_helpers.moc"
