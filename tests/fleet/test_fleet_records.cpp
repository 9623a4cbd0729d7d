// The records behind the fleet map: the live window and merge, colour slots, trail polylines and their cache,
// verified traffic waits, and the place helpers (zone outline, share and directions links, paths).
#include "platform/map_view/map_camera.h"
#include "quorvane/core/build_config.h"
#include "quorvane/fleet/aerial_imagery.h"
#include "quorvane/fleet/live_fleet.h"
#include "quorvane/maps/pin_helpers.h"

#include <QJsonArray>
#include <QScopeGuard>
#include <QTest>
#include <QUrlQuery>

using namespace quorvane;

namespace {

// A fixed UTC instant stands in for the clock, so ages in the tests are exact to the millisecond
// and do not depend on when or in which time zone the tests run.
const QDateTime now = QDateTime(QDate(2026, 5, 4), QTime(10, 0), Qt::UTC);

// The milliseconds have to survive the trip through text. With whole seconds only, a position
// 5.001 s ahead would be written as 10:00:05 and count as exactly 5 s ahead, so the row that
// expects it to be dropped would fail.
QString iso(const QDateTime &at)
{
    return at.toString(Qt::ISODateWithMs);
}

QJsonObject motionAt(double lat, double lng, const QDateTime &at)
{
    return QJsonObject { { "road_position", QJsonObject { { "lat", lat }, { "lng", lng }, { "at", iso(at) } } } };
}

// Keys in extra are inserted after the coordinates, and insert replaces an existing key, so an
// extra "lat" or "lng" would win over the argument.
QJsonObject point(double lat, double lng, const QJsonObject &extra = {})
{
    QJsonObject p { { "lat", lat }, { "lng", lng } };
    for (auto it = extra.begin(); it != extra.end(); ++it)
        p.insert(it.key(), it.value());
    return p;
}

// The shift id is derived from the plate, so two rows built with the same plate describe the same
// shift with a different trail. The cache test relies on this to change a trail without changing
// whose it is.
QJsonObject trailRow(const QString &plate, const QJsonArray &trail)
{
    return QJsonObject { { "shift_id", "s-" + plate }, { "plate", plate },
        { "motion", QJsonObject { { "road_trail", trail } } } };
}

} // namespace

// QTest runs each private slot as a test, once for each row of the function with the same name
// plus _data where there is one. The tests build their own objects; the imagery backend is the one
// process-wide setting changed here, and the test that changes it puts it back.
class FleetRecordsTest : public QObject
{
    Q_OBJECT
private slots:
    void liveWindow_data()
    {
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<QString>("member");
        QTest::addColumn<qint64>("ownAgeMs"); // age of the row's own road position; -1: none
        QTest::addColumn<bool>("applied");
        // Both ends of the window are inclusive, and the rows sit one millisecond either side of
        // each: 8000 ms old passes and 8001 does not, 5000 ms ahead passes and 5001 does not.
        QTest::newRow("8 s old is applied") << qint64(8000) << "7" << qint64(-1) << true;
        QTest::newRow("8.001 s old is dropped") << qint64(8001) << "7" << qint64(-1) << false;
        QTest::newRow("5 s ahead is applied") << qint64(-5000) << "7" << qint64(-1) << true;
        QTest::newRow("5.001 s ahead is dropped") << qint64(-5001) << "7" << qint64(-1) << false;
        // The shift id matches but the member does not, so a fresh position is still refused: a
        // live position needs both ids to agree with the row.
        QTest::newRow("another member") << qint64(1000) << "8" << qint64(-1) << false;
        // Here the live position is 3 s old and well inside the window, but the row's own is 1 s
        // old, so the row keeps its own. The next row swaps the ages and the live one wins.
        QTest::newRow("row newer than live") << qint64(3000) << "7" << qint64(1000) << false;
        QTest::newRow("row older than live") << qint64(1000) << "7" << qint64(3000) << true;
    }
    // Three latitudes tell the outcomes apart: 40.5 comes only from the live position, 40.1 from
    // the row's own, and a row without a position reads as 0.
    void liveWindow()
    {
        QFETCH(qint64, ageMs);
        QFETCH(QString, member);
        QFETCH(qint64, ownAgeMs);
        QFETCH(bool, applied);
        LiveFleetPositions live;
        live.update(QJsonArray { QJsonObject { { "shift_id", "s1" }, { "member_id", member },
            { "motion", motionAt(40.5, -3.5, now.addMSecs(-ageMs)) } } });
        QJsonObject row { { "shift_id", "s1" }, { "member_id", "7" }, { "plate", "1234BCD" } };
        if (ownAgeMs >= 0)
            row.insert("motion", motionAt(40.1, -3.1, now.addMSecs(-ownAgeMs)));
        const QJsonArray merged = live.apply(QJsonArray { row, 5 }, now);
        QCOMPARE(merged.size(), 2);
        QCOMPARE(merged[1].toInt(), 5); // a row that is not an object passes through
        const double lat = merged[0]["motion"]["road_position"]["lat"].toDouble();
        QCOMPARE(lat == 40.5, applied);
    }

    // The workstation clock 40 s ahead of the backend: with the backend's time the live rows stay fresh; with the
    // workstation's own clock every one would be thrown out.
    void skewedClockNeedsBackendTime()
    {
        LiveFleetPositions live;
        const QDateTime backend = now;
        // The live position is stamped 1 s before the backend's time. Measured from the
        // workstation's clock it is 41 s old, far beyond the 8 s limit.
        const QDateTime workstation = now.addSecs(40);
        live.update(QJsonArray { QJsonObject {
            { "shift_id", "s1" }, { "member_id", 1 }, { "motion", motionAt(40.5, -3.5, backend.addSecs(-1)) } } });
        // These rows carry no motion of their own, so finding a motion object after apply proves
        // that the live one was merged in.
        const QJsonArray rows { QJsonObject { { "shift_id", "s1" }, { "member_id", 1 } } };
        QVERIFY(live.apply(rows, backend).at(0).toObject().value("motion").isObject());
        QVERIFY(!live.apply(rows, workstation).at(0).toObject().value("motion").isObject());
    }

    // The rows follow the order of preference: plate, then truck id, then member id, then a shared
    // "unknown". A plate of only hyphens folds to nothing and so gives way to the truck id; a
    // numeric id is written as text and a textual one is trimmed.
    void colourKeys_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QString>("key");
        QTest::newRow("plate folded") << QJsonObject { { "plate", " 12-34 bcd " } } << "plate:1234BCD";
        QTest::newRow("truck id") << QJsonObject { { "plate", "--" }, { "truck_id", 9 } } << "truck_id:9";
        QTest::newRow("member id") << QJsonObject { { "member_id", " 7 " } } << "member_id:7";
        QTest::newRow("nothing") << QJsonObject {} << "unknown";
    }
    void colourKeys()
    {
        QFETCH(QJsonObject, row);
        QFETCH(QString, key);
        QCOMPARE(FleetTrailColours::colourKey(row), key);
    }

    // Walks one palette through its life: five keys fill the five slots, a sixth has to share, and
    // assigning the first five again moves nothing. The steps build on each other, so their order
    // matters.
    void colourSlots()
    {
        FleetTrailColours colours;
        QJsonArray five;
        for (const char *plate : { "1111AAA", "2222BBB", "3333CCC", "4444DDD", "5555FFF" })
            five.append(QJsonObject { { "plate", plate } });
        colours.assign(five);
        // A set drops repeats, so a size of five means that no two plates were given the same
        // slot.
        QSet<int> used;
        for (const QJsonValue &row : five)
            used.insert(colours.slot(FleetTrailColours::colourKey(row.toObject())));
        QCOMPARE(used.size(), 5);
        // Plates that differ only in case, blanks and hyphens share one key and so one colour.
        const QJsonObject same { { "plate", "1111-aaa" } };
        QCOMPARE(colours.colourOf(same), colours.colourOf(five[0].toObject()));
        // A sixth key takes a slot used once; every slot is then used once except that one.
        colours.assign(QJsonArray { QJsonObject { { "plate", "6666GGG" } } });
        const int sixth = colours.slot(QStringLiteral("plate:6666GGG"));
        QVERIFY(sixth >= 0 && sixth < 5);
        // The slot is stable for the life of the object.
        colours.assign(five);
        QCOMPARE(colours.slot(QStringLiteral("plate:6666GGG")), sixth);
    }

    // An empty list of sizes means that no polyline is expected. Otherwise sizes and colours hold
    // one entry for each expected line, in drawing order, and must be equally long because the
    // test reads both with one index.
    void trails_data()
    {
        QTest::addColumn<QJsonArray>("trail");
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<QStringList>("colours"); // "v" vehicle, "r" congested, "y" slowed
        // The break leaves two runs of one point each, and a single point makes no line.
        QTest::newRow("break before the second point")
            << QJsonArray { point(40, -3), point(40.01, -3, { { "break_before", true } }) } << QList<int> {}
            << QStringList {};
        // A flag colours the segment that arrives at its point. The segments are plain, congested,
        // congested, plain, which gives runs of points 1-2, 2-4 and 4-5: sizes 2, 3 and 2, seven
        // in total for five points because two are shared.
        QTest::newRow("congested middle") << QJsonArray { point(40, -3), point(40.01, -3),
            point(40.02, -3, { { "congested", true } }), point(40.03, -3, { { "congested", true } }), point(40.04, -3) }
                                          << QList<int> { 2, 3, 2 } << QStringList { "v", "r", "v" };
        // Latitude 95 is out of range. The point is left out and the line is not bridged across
        // it, so the points on each side form separate lines, the second one slowed.
        QTest::newRow("invalid point leaves a gap") << QJsonArray { point(40, -3), point(40.01, -3), point(95, -3),
            point(40.03, -3), point(40.04, -3, { { "slowed", true } }) }
                                                    << QList<int> { 2, 2 } << QStringList { "v", "y" };
    }
    void trails()
    {
        QFETCH(QJsonArray, trail);
        QFETCH(QList<int>, sizes);
        QFETCH(QStringList, colours);
        // The same palette goes to the builder and is asked for the expected colour afterwards, so
        // the vehicle colour compared below is the slot that this palette gave the plate.
        FleetTrailColours palette;
        const QJsonObject row = trailRow("1234BCD", trail);
        const QList<MapPolyline> lines = buildLiveRoadTrails(QJsonArray { row }, palette);
        // QCOMPARE leaves the function on a mismatch, so the loop below never indexes sizes or
        // colours past their end.
        QCOMPARE(lines.size(), sizes.size());
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QCOMPARE(lines[i].points.size(), sizes[i]);
            const QColor expected = colours[i] == "r" ? congestedColour
                : colours[i] == "y"                   ? slowedColour
                                                      : palette.colourOf(row);
            QCOMPARE(lines[i].color, expected);
            QCOMPARE(lines[i].strokeWidth, 5.0);
            // Only the congested trail has runs that touch. In the trail with the invalid point,
            // one line ends at 40.01 and the next starts at 40.03, so there is no common point to
            // compare.
            if (i > 0 && sizes == QList<int> { 2, 3, 2 }) // consecutive runs share their boundary point
                QCOMPARE(lines[i].points.first(), lines[i - 1].points.last());
        }
    }

    // Compares the addresses of the cached lists, not their contents: a list rebuilt with equal
    // points would still count as a failure for the unchanged row.
    void trailCacheKeepsUnchangedLines()
    {
        LiveRoadTrailCache cache;
        const QJsonObject a = trailRow("1111AAA", QJsonArray { point(40, -3), point(40.01, -3) });
        const QJsonObject b = trailRow("2222BBB", QJsonArray { point(41, -3), point(41.01, -3) });
        QCOMPARE(cache.build(QJsonArray { a, b }).size(), 2);
        // Keeping these handles across the next build keeps the old lists alive, so a new list
        // cannot be placed at an old address and make the pointer comparison misleading.
        const TrailLines firstA = cache.cachedFor(a);
        const TrailLines firstB = cache.cachedFor(b);
        // Same plate and shift as b with only the last latitude changed, from 41.01 to 41.02. That
        // alone must replace b's lines while a's stay.
        const QJsonObject movedB = trailRow("2222BBB", QJsonArray { point(41, -3), point(41.02, -3) });
        cache.build(QJsonArray { a, movedB });
        QCOMPARE(cache.cachedFor(a).get(), firstA.get()); // the same list object
        QVERIFY(cache.cachedFor(movedB).get() != firstB.get());
        cache.build(QJsonArray { movedB });
        // A row that the last build did not include is forgotten, yet asking for it still gives a
        // list that can be dereferenced, just an empty one.
        QVERIFY(cache.cachedFor(a)->isEmpty()); // pruned
    }

    // Each case copies one valid wait and changes a single field, so a missing circle can only
    // come from that field. The base lasts 1120 - 1000 = 120, which is the shortest length drawn;
    // 119 is not.
    void trafficWaits_data()
    {
        QTest::addColumn<QJsonObject>("wait");
        QTest::addColumn<int>("circles");
        const QJsonObject base { { "lat", 40.0 }, { "lng", -3.0 }, { "start", 1000 }, { "end", 1120 },
            { "traffic_verified", true }, { "congested", true } };
        QTest::newRow("120 drawn") << base << 1;
        QJsonObject short119 = base;
        short119["end"] = 1119;
        QTest::newRow("119 not drawn") << short119 << 0;
        QJsonObject unverified = base;
        unverified["traffic_verified"] = false;
        QTest::newRow("unverified") << unverified << 0;
        // Numbers written as text are not converted: "1000" is refused although it would give the
        // same length as the base.
        QJsonObject textStart = base;
        textStart["start"] = "1000";
        QTest::newRow("start as text") << textStart << 0;
    }
    void trafficWaits()
    {
        QFETCH(QJsonObject, wait);
        QFETCH(int, circles);
        const QJsonArray rows { QJsonObject {
            { "motion", QJsonObject { { "traffic_waits", QJsonArray { wait } } } } } };
        const QList<MapCircle> result = recordedTrafficWaits(rows);
        QCOMPARE(result.size(), circles);
        // first() on an empty list is not allowed, so the colour is checked only where a circle is
        // expected.
        if (circles)
            QCOMPARE(result.first().fillColor, congestedColour);
    }

    // A zone item that is short or not numeric is skipped, never read out of range.
    void zoneOutline()
    {
        // Of the seven items only the first and the sixth survive. The others have one number,
        // none, a text latitude, no array at all, or a null longitude. The third number of the
        // sixth item is ignored.
        const QJsonObject pin { { "zone",
            QJsonArray { QJsonArray { 40.1, -3.1 }, QJsonArray { 40.2 }, QJsonArray {}, QJsonArray { "40", -3 }, 7,
                QJsonArray { 40.3, -3.3, 9 }, QJsonArray { 40.4, QJsonValue() } } } };
        const QList<LatLng> outline = pinZoneOutline(pin);
        QCOMPARE(outline.size(), 2);
        // The extra parentheses are needed because the preprocessor would otherwise take the comma
        // inside the braces as separating macro arguments.
        QCOMPARE(outline[0], (LatLng { 40.1, -3.1 }));
        QCOMPARE(outline[1], (LatLng { 40.3, -3.3 }));
        QVERIFY(pinZoneOutline(QJsonObject { { "zone", "x" } }).isEmpty());
    }

    // A title written by other users goes into the share text query-encoded: it cannot add parameters or cut the
    // link short.
    void shareLinkEncodesTitle_data()
    {
        QTest::addColumn<QString>("title");
        QTest::newRow("ampersand and equals") << "Naves & Co=1&text=x";
        QTest::newRow("plus and hash") << "A+B #2";
        QTest::newRow("line break and percent") << "50% off\nline";
    }
    // Unpacks the link from the outside in: the outer address has one "text" parameter, that text
    // is the title, a line break and a search address, and the search address carries the
    // coordinates in its own query.
    void shareLinkEncodesTitle()
    {
        QFETCH(QString, title);
        const QJsonObject pin { { "title", title }, { "lat", 40.5 }, { "lng", -3.25 } };
        const std::optional<QUrl> url = pinShareLink(pin, QStringLiteral("Ubicación"));
        QVERIFY(url && url->isValid());
        QCOMPARE(url->scheme(), QStringLiteral("https"));
        const QUrlQuery query(*url);
        // An unencoded "Naves & Co=1&text=x" would split at each ampersand and give several items,
        // including a second "text".
        QCOMPARE(query.queryItems().size(), 1);
        const QString text = query.queryItemValue(QStringLiteral("text"), QUrl::FullyDecoded);
        QVERIFY2(text.startsWith(title + QLatin1Char('\n')), qPrintable(text));
        // The text is cut by the title's length plus one for the line break. Searching for the
        // first line break would fail for the title that contains one itself.
        const QUrl search(text.mid(title.size() + 1));
        QCOMPARE(QUrlQuery(search).queryItemValue(QStringLiteral("query"), QUrl::FullyDecoded),
            QStringLiteral("40.5,-3.25"));
        // A latitude given as text yields no link, even with a usable title and longitude.
        QVERIFY(!pinShareLink(QJsonObject { { "title", title }, { "lat", "40" }, { "lng", 1 } }, {}));
    }

    void nationalSource_data()
    {
        QTest::addColumn<double>("lat");
        QTest::addColumn<double>("lng");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QString>("source");
        QTest::newRow("Madrid at 12") << 40.42 << -3.70 << 12.0 << "es";
        // Zoom 8 is the first level at which a national source is used: 7.9 over the same point
        // gives none, and 8.0 gives "es".
        QTest::newRow("Madrid at 7.9: mosaic only") << 40.42 << -3.70 << 7.9 << "";
        QTest::newRow("Madrid at 8") << 40.42 << -3.70 << 8.0 << "es";
        // Rectangular bounds overlap between neighbours, so they cannot decide the source alone.
        // This row and the next show that the border rings do: one point belongs to another
        // country, the other to none.
        QTest::newRow("Lisbon: inside the Spanish bounds, Portuguese border") << 38.72 << -9.14 << 12.0 << "pt";
        QTest::newRow("Atlantic inside the Spanish bounds, outside every ring") << 40.0 << -12.0 << 12.0 << "";
        QTest::newRow("Liechtenstein: the Swiss source") << 47.14 << 9.52 << 12.0 << "ch";
        QTest::newRow("Zurich") << 47.37 << 8.54 << 12.0 << "ch";
        // Every ordered comparison with NaN is false, so a range test can let it through or reject
        // it depending on how it is written. Here it must end with no source.
        QTest::newRow("not a number") << qQNaN() << -3.70 << 12.0 << "";
        // Coastal towns, islands and enclaves, where a coarse border misses the country.
        QTest::newRow("Barcelona") << 41.3874 << 2.1686 << 12.0 << "es";
        QTest::newRow("Cádiz") << 36.5298 << -6.2927 << 12.0 << "es";
        QTest::newRow("Gijón") << 43.5357 << -5.6615 << 12.0 << "es";
        QTest::newRow("Santander") << 43.4700 << -3.8100 << 12.0 << "es";
        QTest::newRow("Ibiza") << 38.9089 << 1.4329 << 12.0 << "es";
        QTest::newRow("Menorca, Maó") << 39.8894 << 4.2625 << 12.0 << "es";
        QTest::newRow("Tenerife, Santa Cruz") << 28.4682 << -16.2546 << 12.0 << "es";
        QTest::newRow("Ceuta") << 35.8894 << -5.3198 << 12.0 << "es";
        QTest::newRow("Faro") << 37.0194 << -7.9304 << 12.0 << "pt";
        QTest::newRow("Ostrava") << 49.8347 << 18.2820 << 12.0 << "cz";
        QTest::newRow("Tangier, across the strait from Spain") << 35.7595 << -5.8340 << 12.0 << "";
    }
    void nationalSource()
    {
        QFETCH(double, lat);
        QFETCH(double, lng);
        QFETCH(double, zoom);
        QFETCH(QString, source);
        const std::optional<AerialSource> found = aerialSourceAt(LatLng { lat, lng }, zoom);
        QCOMPARE(found ? found->id : QString(), source);
    }

    // The Swiss source is clipped to both countries it covers: a point of each lies inside its clip.
    void swissClipCoversLiechtenstein()
    {
        const AerialSource swiss = *aerialSourceAt(LatLng { 47.14, 9.52 }, 12);
        QCOMPARE(swiss.countries, (QStringList { "CH", "LI" }));
        // The clip path is in the screen coordinates of this camera, so the points tested against
        // it must be projected with the same camera.
        const MapCamera camera(LatLng { 47.14, 9.52 }, 12, 0, QSizeF(800, 600));
        const QPainterPath clip = aerialClip(swiss, camera);
        QVERIFY(clip.contains(camera.latLngToScreen(LatLng { 47.14, 9.53 }))); // Vaduz
        QVERIFY(!clip.contains(camera.latLngToScreen(LatLng { 47.14, 9.70 }))); // Austria, east of the Rhine
        QVERIFY(insideCountry(LatLng { 47.14, 9.53 }, QStringLiteral("LI")));
    }

    // The sources dialog links each source's page: one scheme, whether the host is a name or a whole address.
    void sourcePagesHaveOneScheme()
    {
        for (const AerialSource &source : aerialSources()) {
            QCOMPARE(source.sourcePage, imageryBase(source.id) + QLatin1Char('/'));
            // Putting a scheme in front of a host that is already a whole address would give two
            // "://" in one page address, which the count catches.
            QCOMPARE(source.sourcePage.count(QStringLiteral("://")), 1);
            QVERIFY2(QUrl(source.sourcePage).isValid(), qPrintable(source.sourcePage));
        }
    }

    // A development build's imagery is asked of the backend the application runs against, like the base map's
    // tiles: a backend on another port than the build named must not leave the satellite view asking a port where
    // nothing listens.
    void imageryFollowsTheBackend()
    {
        // The test only has meaning when the build's imagery address equals its map tile backend;
        // any other build skips it.
        const QString built = QString::fromUtf8(buildConfig::devImageryUrl());
        if (built.isEmpty() || built != QString::fromUtf8(buildConfig::mapTilesBackend()))
            QSKIP("this build does not place the imagery on its backend");
        // The backend setting outlives this function, and a failing QCOMPARE returns early. The
        // guard resets it on every way out, so later tests do not inherit port 40001.
        const auto restore = qScopeGuard([] { setImageryBackend(QString()); });
        const QString running = QStringLiteral("https://127.0.0.1:40001/api");
        // The trailing slash is added on purpose: the expected addresses have a single slash
        // before "imagery", so it must be trimmed when the backend is set.
        setImageryBackend(running + QLatin1Char('/'));
        QCOMPARE(imageryBase(QStringLiteral("es")), running + QStringLiteral("/imagery/es"));
        QVERIFY2(mosaicTileOptions().urlTemplate.startsWith(running + QStringLiteral("/imagery/mosaic/")),
            qPrintable(mosaicTileOptions().urlTemplate));
        setImageryBackend(QString());
        QCOMPARE(imageryBase(QStringLiteral("es")), built + QStringLiteral("/imagery/es"));
    }

    void wmsAddressPerVersion_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("system");
        QTest::newRow("1.3.0 names crs") << "ch"
                                         << "crs";
        QTest::newRow("1.1.1 names srs") << "es"
                                         << "srs";
    }
    // WMS 1.3.0 renamed the SRS parameter to CRS, so the address must carry the name that fits the
    // source's version and not the other one as well.
    void wmsAddressPerVersion()
    {
        QFETCH(QString, id);
        QFETCH(QString, system);
        // If no source has the id, this stays default-constructed and the checks on the options
        // and address below have to catch it.
        AerialSource source;
        for (const AerialSource &s : aerialSources()) {
            if (s.id == id)
                source = s;
        }
        const TileLayerOptions options = aerialTileOptions(source);
        QVERIFY(options.wms);
        TileLayer layer(options);
        const QUrl url = layer.tileUrl(TileCoord { 12, 2005, 1544 });
        const QUrlQuery query(url);
        QCOMPARE(query.queryItemValue(system, QUrl::FullyDecoded), QStringLiteral("EPSG:3857"));
        QVERIFY(!query.hasQueryItem(system == "crs" ? "srs" : "crs"));
        QCOMPARE(query.queryItemValue("version"), source.wmsVersion);
        QCOMPARE(query.queryItemValue("layers", QUrl::FullyDecoded), source.wmsLayer);
        QCOMPARE(query.queryItemValue("request"), QStringLiteral("GetMap"));
        QCOMPARE(options.key, QStringLiteral("aerial-") + id);
        QCOMPARE(*options.bounds, source.tileBounds());
    }

    // A slash inside an id is written as %2F; left as it is, "a/b c" would become two path
    // segments. Numeric ids are accepted too and written as text.
    void pinPaths()
    {
        QCOMPARE(pinPath(QJsonValue("a/b c")), QStringLiteral("/pins/a%2Fb%20c"));
        QCOMPARE(pinThumbnailPath(QJsonValue(12)), QStringLiteral("/pins/12/photo?thumbnail=true"));
        const QUrl directions = *pinDirectionsLink(QJsonObject { { "lat", 40.5 }, { "lng", -3.25 } });
        QCOMPARE(QUrlQuery(directions).queryItemValue(QStringLiteral("destination"), QUrl::FullyDecoded),
            QStringLiteral("40.5,-3.25"));
        // The share id is the prefix followed by exactly 32 lower-case hex digits; the anchors
        // rule out anything before or after.
        QVERIFY(newPinShareId().contains(QRegularExpression(QStringLiteral("^pin_[0-9a-f]{32}$"))));
        // A pin with a kind is familiar even when it is not visited. The next line shows that an
        // unvisited pin without a kind is not.
        QVERIFY(familiarMapPin(QJsonObject { { "kind", "parking" }, { "visited", false } }));
        QVERIFY(!familiarMapPin(QJsonObject { { "visited", false } }));
        QCOMPARE(businessPinSize(QJsonObject {}), 49);
    }
};

// The class with Q_OBJECT is defined in this .cpp, so its generated meta-object code has to be
// included here, after the class, or the program will not link.
QTEST_MAIN(FleetRecordsTest)
#include "test_fleet_records.moc"
