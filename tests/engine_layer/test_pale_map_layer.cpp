/*
 * Tests the pale base map from its pure parts up to a drawn frame. One half builds a small world
 * in memory (a vector tile, an archive holding it for zooms 0 to 4, and the application's style
 * pointed at that archive) and serves it from a fake backend on the loopback address. The other
 * half is a Qt Test class that checks the readiness timing, the load client and the source address
 * rewriting by direct calls, then runs whole layers, mostly inside a map view. In the full runs
 * the style leads the layer to the archive, the tiles are drawn, and the ready callback ends the
 * wait. Tile coordinates, view framing and golden image depend on one another, so a change to one
 * usually means changing the others.
 */
#include "layer_fixtures.h"

#include "layer/vector_tile_layer.h"
#include "platform/app_lifecycle.h"
#include "platform/map_view/map_view.h"
#include "provider/http_client.h"
#include "quorvane/maps/map_frame_readiness.h"
#include "quorvane/maps/map_load_client.h"
#include "quorvane/maps/pale_map_layer.h"
#include "support/fake_backend.h"
#include "support/mvt_writer.h"
#include "support/pmtiles_writer.h"
#include "support/source_paths.h"
#include "support/task_runner.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QStandardPaths>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

using namespace quorvane;
using namespace quorvane::test;

namespace {

QByteArray demoTile()
{
    // Laid out for the fixture's view (400 x 300 at 20° N 20° E, zoom 5.5), which shows about x 2500..4096 and
    // 0..700 of the tile (the next tile east) and y 3600..4096 (the tile above) and 0..1250 of it.
    using P = QList<MvtWriter::Pt>;
    // The corners run clockwise with y pointing down, the winding the vector tile format takes for
    // an outer ring. The first corner is not repeated at the end.
    const auto box = [](int left, int top, int right, int bottom) {
        return MvtWriter::polygon({ { { left, top }, { right, top }, { right, bottom }, { left, bottom } } });
    };
    MvtWriter writer;
    // One counter runs through all layers, so ids are unique in the whole tile: 1 and 2 for
    // landuse, 3 for the wood, 4 for the lake, up to 11 for the second place. Each layer or
    // feature reference below is done with before the next one is added, so none has to outlive a
    // growing writer.
    std::uint64_t id = 0;
    auto &landuse = writer.addLayer(QStringLiteral("landuse"));
    // std::pair deduces both names as const char pointers. The braced list needs entries of one
    // type, which string literals of different lengths would not have as arrays.
    for (const auto &[area, kind] : { std::pair(box(2600, 100, 3300, 1100), "residential"),
             std::pair(box(0, 150, 650, 1000), "industrial") }) {
        auto &l = landuse.addFeature(MvtWriter::Polygon, area);
        l.id = ++id;
        l.properties.append({ QStringLiteral("class"), MvtWriter::string(QString::fromLatin1(kind)) });
    }
    auto &landcover = writer.addLayer(QStringLiteral("landcover"));
    auto &wood = landcover.addFeature(MvtWriter::Polygon, box(2550, 3650, 3500, 4096));
    wood.id = ++id;
    wood.properties.append({ QStringLiteral("class"), MvtWriter::string(QStringLiteral("wood")) });
    auto &water = writer.addLayer(QStringLiteral("water"));
    auto &w = water.addFeature(MvtWriter::Polygon, box(3450, 450, 4000, 1150));
    w.id = ++id;
    w.properties.append({ QStringLiteral("class"), MvtWriter::string(QStringLiteral("lake")) });
    auto &waterName = writer.addLayer(QStringLiteral("water_name"));
    // The label point lies inside the lake: x 3725 is the middle of 3450..4000, and y 1000 is
    // between 450 and 1150.
    auto &wn = waterName.addFeature(MvtWriter::Point, MvtWriter::points({ { 3725, 1000 } }));
    wn.id = ++id;
    wn.properties.append({ QStringLiteral("name"), MvtWriter::string(QStringLiteral("Embalse")) });
    auto &roads = writer.addLayer(QStringLiteral("transportation"));
    // The lines meet at tile edges because neighbouring tiles have the same content. The first
    // leaves on the right at y 650, where the second enters at x 0; the third leaves at the bottom
    // at x 3350, where the fourth enters at y 0. Moving one end breaks the road at the edge.
    for (const P &line : { P { { 2400, 250 }, { 4096, 650 } }, P { { 0, 650 }, { 800, 850 } },
             P { { 3350, 3600 }, { 3350, 4096 } }, P { { 3350, 0 }, { 3250, 1300 } } }) {
        auto &r = roads.addFeature(MvtWriter::LineString, MvtWriter::line(line));
        r.id = ++id;
        r.properties.append({ QStringLiteral("class"), MvtWriter::string(QStringLiteral("motorway")) });
    }
    auto &places = writer.addLayer(QStringLiteral("place"));
    // Each name sits inside one of the landuse areas above: 2900, 800 in the residential box and
    // 350, 450 in the industrial one.
    for (const auto &[at, name] : { std::pair(MvtWriter::Pt { 2900, 800 }, "Valdemoro"),
             std::pair(MvtWriter::Pt { 350, 450 }, "Pinto") }) {
        auto &place = places.addFeature(MvtWriter::Point, MvtWriter::points({ at }));
        place.id = ++id;
        place.properties.append({ QStringLiteral("class"), MvtWriter::string(QStringLiteral("city")) });
        place.properties.append({ QStringLiteral("name"), MvtWriter::string(QString::fromLatin1(name)) });
    }
    return writer.write();
}

// The fixture region: tiles of zooms 0 to 4 everywhere, in one archive.
QByteArray fixtureArchive()
{
    PmTilesWriter writer;
    writer.setTileCompression(PmTilesWriter::Gzip);
    writer.setZoomRange(0, 4);
    for (int z = 0; z <= 4; ++z) {
        // The tile is handed over already gzipped, which has to agree with the compression set on
        // the writer. The five zooms come to 1 + 4 + 16 + 64 + 256 = 341 tiles of equal content.
        const QByteArray tile = PmTilesWriter::gzip(demoTile());
        for (int x = 0; x < (1 << z); ++x) {
            for (int y = 0; y < (1 << z); ++y)
                writer.addTile(z, x, y, tile);
        }
    }
    return writer.write();
}

// The application's style with its vector source on the fake backend.
QByteArray styleFor(const FakeBackend &backend)
{
    QFile file(sourcePath(QStringLiteral("assets/maps/quorvane_light.json")));
    // An unreadable asset gives an empty style, which callers can test for; text that is not JSON
    // makes the parser throw instead.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.readAll();
    // The ordered variant keeps the keys in the order of the asset when the style is written out
    // again.
    auto style = nlohmann::ordered_json::parse(text.constData(), text.constData() + text.size());
    style["sources"]["openmaptiles"]["url"]
        = ("pmtiles://" + backend.url(QStringLiteral("/maps/demo.pmtiles")).toString()).toStdString();
    return QByteArray::fromStdString(style.dump());
}

// The application's style (its vector source pointed at the fixture's archive) and the archive, served by `backend`
// at "/style.json" and "/maps/demo.pmtiles"; the style served, empty when the asset cannot be read.
QByteArray serveFixture(FakeBackend &backend)
{
    const QByteArray archive = fixtureArchive();
    const QByteArray style = styleFor(backend);
    // Both handlers hold their bytes by value, since they answer requests long after this function
    // has returned.
    backend.on(QStringLiteral("GET"), QStringLiteral("/style.json"),
        [style](const FakeRequest &) { return FakeResponse::bytes(200, "application/json", style); });
    // The archive is answered by byte range because a PMTiles reader fetches the header,
    // directories and single tiles as separate pieces.
    backend.on(QStringLiteral("GET"), QStringLiteral("/maps/demo.pmtiles"),
        [archive](const FakeRequest &request) { return FakeResponse::byteRange(request, archive); });
    return style;
}

// A base map reading the style `serveFixture` serves.
PaleMapLayer::Options fixtureOptions(const FakeBackend &backend)
{
    PaleMapLayer::Options options;
    options.styleUri = backend.url(QStringLiteral("/style.json")).toString();
    // The layer has to be given the fake backend's CA, as the system's certificate store does not
    // know it.
    options.extraCaPem = FakeBackend::caCertificatePem();
    return options;
}

// The view over the fixture's tiles.
void frameFixture(MapView &view)
{
    // The coordinates in demoTile are laid out for this size, centre and zoom, and the golden
    // image is compared at this size.
    view.resize(400, 300);
    view.moveTo(LatLng { 20, 20 }, 5.5);
}

// Gives the share of differing pixels, from 0 to 1; images of different sizes count as wholly
// different. The images must not be empty, as the share is divided by the pixel count. Alpha is
// not compared.
double pixelDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return 1;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    qint64 off = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            // A channel may be off by 8; from 9 on the pixel counts, and it counts once however
            // many channels differ.
            if (qAbs(qRed(p) - qRed(q)) > 8 || qAbs(qGreen(p) - qGreen(q)) > 8 || qAbs(qBlue(p) - qBlue(q)) > 8)
                ++off;
        }
    }
    return double(off) / (x.width() * x.height());
}

} // namespace

// A layer drawn differently in every frame, asking for the next one at once.
class MovingLayer : public MapLayer
{
public:
    void paint(QPainter &painter, const MapCamera &) override
    {
        // The square moves one pixel per paint and starts again after x 299, so two paints in a
        // row differ. Its right edge reaches 339 at most, inside the 400 pixel wide view.
        painter.fillRect(QRectF(m_frame++ % 300, 10, 40, 40), Qt::red);
        // The layer is the timer's context object, so a pending shot is dropped when the layer is
        // destroyed.
        QTimer::singleShot(16, this, [this] { requestRepaint(); });
    }

private:
    int m_frame = 0;
};

// Qt Test runs the private slots as tests, with initTestCase first and each "_data" slot supplying
// the rows of the test it is named after. Tests that use a view declare the backend before it, so
// the view is destroyed first and the backend outlasts it.
class PaleMapLayerTest : public QObject
{
    Q_OBJECT

private slots:
    // Test mode sends the standard writable locations to separate directories, so a run leaves the
    // user's own caches and settings alone.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void readinessNeedsOneStableSecond()
    {
        // A sample takes, in order, the failure flag, the feature count, the time of the last
        // activity, the time of the sample, the number of requests in flight and the bytes of the
        // picture. Time is an argument, so the test can step through a second without waiting.
        MapFrameReadiness readiness;
        const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
        const QDateTime quiet = t0.addMSecs(-600);
        const QByteArray bytes("pixels");
        QVERIFY(!readiness.sample(false, 3, quiet, t0, 0, bytes));
        QVERIFY(!readiness.sample(false, 3, quiet, t0.addMSecs(750), 0, bytes));
        // The limit is inclusive: 999 ms of sameness are too few, 1000 ms are enough.
        QVERIFY(!readiness.sample(false, 3, quiet, t0.addMSecs(999), 0, bytes));
        QVERIFY(readiness.sample(false, 3, quiet, t0.addMSecs(1000), 0, bytes));
        // Anything in flight, a failure, recent activity or no feature resets the window.
        struct Case
        {
            bool failure;
            int count;
            qint64 activityAgo;
            int inFlight;
        };
        for (const Case &c : { Case { true, 3, 600, 0 }, Case { false, 0, 600, 0 }, Case { false, 3, 499, 0 },
                 Case { false, 3, 600, 1 } }) {
            // Each case spoils one value of a sample taken at 1000 ms, just when the window would
            // be complete. For the third case the last activity is at 1000 - 499 = 501 ms, which
            // is too recent. After the spoiled sample there is no window at all, and the next good
            // sample at 1100 ms opens a new one.
            MapFrameReadiness r;
            QVERIFY(!r.sample(false, 3, quiet, t0, 0, bytes));
            QVERIFY(
                !r.sample(c.failure, c.count, t0.addMSecs(1000 - c.activityAgo), t0.addMSecs(1000), c.inFlight, bytes));
            QVERIFY(!r.stableSince());
            QVERIFY(!r.sample(false, 3, quiet, t0.addMSecs(1100), 0, bytes));
            QVERIFY(!r.sample(false, 3, quiet, t0.addMSecs(2000), 0, bytes)); // 900 ms since the new start
        }
        // Both the picture and the feature count have to hold still. New bytes at 1000 ms start
        // the window again; at 2000 ms those bytes are a second old, but the count has gone from 3
        // to 4.
        MapFrameReadiness changed;
        QVERIFY(!changed.sample(false, 3, quiet, t0, 0, bytes));
        QVERIFY(!changed.sample(false, 3, quiet, t0.addMSecs(1000), 0, QByteArray("other")));
        QVERIFY(!changed.sample(false, 4, quiet, t0.addMSecs(2000), 0, QByteArray("other")));
    }

    // Ticks of the 250 ms check run late by however long the event loop was busy: their samples count the time
    // they were due, so four periods after the first identical snapshot are the one second, however late each ran.
    void lateTicksCountTheirDueTime()
    {
        const QDateTime origin = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
        // A tick counts for the last period already reached, so 494 gives 250 although 500 is
        // nearer. A tick that runs very slightly early counts for the period it is about to reach:
        // 248 gives 250 and 499 gives 500. A time before the origin comes back unchanged.
        const struct
        {
            qint64 ranAt;
            qint64 due;
        } cases[] = { { 0, 0 }, { 250, 250 }, { 253, 250 }, { 494, 250 }, { 248, 250 }, { 499, 500 }, { 1009, 1000 },
            { 1260, 1250 }, { -40, -40 } };
        for (const auto &c : cases)
            QCOMPARE(MapFrameReadiness::dueTime(origin, origin.addMSecs(c.ranAt), 250), origin.addMSecs(c.due));
        // A first sample run 9 ms late and one four periods later run 1 ms late are one second apart.
        MapFrameReadiness readiness;
        const QDateTime quiet = origin.addMSecs(-600);
        const QByteArray bytes("pixels");
        // The raw times 259 and 1251 are only 992 ms apart and would fall short. Their due times,
        // 250 and 1250, are exactly 1000 ms apart.
        QVERIFY(!readiness.sample(
            false, 3, quiet, MapFrameReadiness::dueTime(origin, origin.addMSecs(259), 250), 0, bytes));
        QVERIFY(readiness.sample(
            false, 3, quiet, MapFrameReadiness::dueTime(origin, origin.addMSecs(1251), 250), 0, bytes));
    }

    void tileAbsenceIsNoFailure()
    {
        FakeBackend backend;
        bool styleUp = false;
        backend.on(QStringLiteral("GET"), QStringLiteral("/tiles/1"),
            [](const FakeRequest &) { return FakeResponse::empty(404); });
        // The flag is held by reference, so setting it later turns the same address from a 404
        // into a 200.
        backend.on(QStringLiteral("GET"), QStringLiteral("/style"), [&styleUp](const FakeRequest &) {
            return styleUp ? FakeResponse::json(200, QJsonObject()) : FakeResponse::empty(404);
        });
        MapLoadClient client(FakeBackend::caCertificatePem());
        const auto get = [&client](const QUrl &url, vme::RequestKind kind) {
            return run(client.client()->get(url, {}, -1, nullptr, kind)).status;
        };
        // A 404 to a tile request means there is no tile at that place, so it is not recorded as a
        // failure. The same status for a request of another kind is.
        QCOMPARE(get(backend.url(QStringLiteral("/tiles/1")), vme::RequestKind::tile), 404);
        QVERIFY(client.failedUrls().isEmpty());
        QCOMPARE(client.inFlight(), 0);
        QCOMPARE(get(backend.url(QStringLiteral("/style")), vme::RequestKind::other), 404);
        QCOMPARE(client.failedUrls(), QSet<QString> { backend.url(QStringLiteral("/style")).toString() });
        styleUp = true;
        // A later success takes the address off the failed set again, so a failure that was
        // overcome does not linger.
        QCOMPARE(get(backend.url(QStringLiteral("/style")), vme::RequestKind::other), 200);
        QVERIFY(client.failedUrls().isEmpty());
        QCOMPARE(client.inFlight(), 0);
    }

    // The layer is never added to a view, so the awaited request shows that loading starts without
    // one.
    void disposeWhileLoadingCallsNothing()
    {
        FakeBackend backend;
        backend.on(QStringLiteral("GET"), QStringLiteral("/style.json"),
            [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject()).withDelay(800); });
        bool called = false;
        PaleMapLayer::Options options = fixtureOptions(backend);
        options.onReady = [&called] { called = true; };
        options.onError = [&called](const QString &) { called = true; };
        auto *layer = new PaleMapLayer(options);
        // Waiting for the request makes sure the layer is deleted in the middle of loading and not
        // before it began. The answer is due after 800 ms, and the 1200 ms wait that follows lets
        // that moment pass while events are still handled.
        QVERIFY(backend.waitForRequests(1));
        delete layer;
        QTest::qWait(1200);
        QVERIFY(!called);
    }

    // A style that cannot be read and one without vector sources fail alike: the connection text, a retry button.
    void failedStyleShowsRetry_data()
    {
        QTest::addColumn<QString>("path");
        // No handler is registered for this path.
        QTest::newRow("missing style") << "/missing.json";
        QTest::newRow("raster sources only") << "/raster.json";
    }

    void failedStyleShowsRetry()
    {
        QFETCH(QString, path);
        FakeBackend backend;
        // A well-formed style that loads with status 200 but offers no vector tiles, so the
        // failure has to come from its content.
        const QJsonObject raster { { QStringLiteral("type"), QStringLiteral("raster") },
            { QStringLiteral("tiles"), QJsonArray { backend.url(QStringLiteral("/r/{z}/{x}/{y}.png")).toString() } } };
        const QJsonObject rasterStyle { { QStringLiteral("version"), 8 },
            { QStringLiteral("sources"), QJsonObject { { QStringLiteral("photo"), raster } } },
            { QStringLiteral("layers"),
                QJsonArray { QJsonObject { { QStringLiteral("id"), QStringLiteral("photo") },
                    { QStringLiteral("type"), QStringLiteral("raster") },
                    { QStringLiteral("source"), QStringLiteral("photo") } } } } };
        backend.on(QStringLiteral("GET"), QStringLiteral("/raster.json"),
            [rasterStyle](const FakeRequest &) { return FakeResponse::json(200, rasterStyle); });
        QString error;
        bool ready = false;
        PaleMapLayer::Options options;
        options.styleUri = backend.url(path).toString();
        options.extraCaPem = FakeBackend::caCertificatePem();
        options.onError = [&error](const QString &text) { error = text; };
        options.onReady = [&ready] { ready = true; };
        MapView view;
        view.resize(300, 200);
        auto *layer = new PaleMapLayer(options);
        view.addLayer(layer);
        QTRY_COMPARE_WITH_TIMEOUT(error, PaleMapLayer::failureText(), 10000);
        auto *retry = view.findChild<QPushButton *>(QStringLiteral("paleMapRetry"));
        // The view is never shown, and isVisible would be false for a child of an unshown window.
        // isHidden tells only whether the button itself was hidden.
        QVERIFY(retry && !retry->isHidden());
        QVERIFY(!layer->hasStyle());
        // A ready callback is set here, yet no check runs, because there is no style to check.
        QVERIFY(!layer->poller());
        QVERIFY(!ready);
    }

    void sourceUrlFollowsTheApplicationsBackend_data()
    {
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("buildBackend");
        QTest::addColumn<QString>("apiBase");
        QTest::addColumn<QString>("expected");
        const QString archive = QStringLiteral("pmtiles://https://127.0.0.1:18443/api/maps/demo.pmtiles");
        const QString build = QStringLiteral("https://127.0.0.1:18443/api");
        QTest::newRow("archive on the build's backend") << archive << build << "https://127.0.0.1:20001/api"
                                                        << "pmtiles://https://127.0.0.1:20001/api/maps/demo.pmtiles";
        // Slashes at the end of either backend are dropped before joining, so ".../api//" and
        // "/maps/demo.pmtiles" meet with a single slash.
        QTest::newRow("trailing slashes") << archive << build + QLatin1Char('/') << "https://10.0.0.5/api//"
                                          << "pmtiles://https://10.0.0.5/api/maps/demo.pmtiles";
        QTest::newRow("tile service on the backend")
            << "https://127.0.0.1:18443/api/tiles.json" << build << "https://example.test/api"
            << "https://example.test/api/tiles.json";
        QTest::newRow("same backend") << archive << build << build << archive;
        QTest::newRow("not made from the backend (release)")
            << "https://tiles.example.org/planet" << QString() << "https://example.test/api"
            << "https://tiles.example.org/planet";
        QTest::newRow("no application backend") << archive << build << QString() << archive;
        // Only a whole path segment matches: ".../apix" is another address.
        QTest::newRow("prefix of a longer segment")
            << "pmtiles://https://127.0.0.1:18443/apix/maps/demo.pmtiles" << build << "https://example.test/api"
            << "pmtiles://https://127.0.0.1:18443/apix/maps/demo.pmtiles";
    }
    void sourceUrlFollowsTheApplicationsBackend()
    {
        QFETCH(QString, written);
        QFETCH(QString, buildBackend);
        QFETCH(QString, apiBase);
        QFETCH(QString, expected);
        QCOMPARE(PaleMapLayer::sourceUrlFor(written, buildBackend, apiBase), expected);
    }

    // The application's own style, whose tiles the build placed on its backend, asks the backend the application
    // was started with (here on another port) and trusts its CA. The tiles are placed as a development build places
    // them, so that a release build, whose style names the public tile service, needs no network either.
    void applicationStyleAsksTheApplicationsBackend()
    {
        FakeBackend backend;
        const QByteArray archive = fixtureArchive();
        backend.on(QStringLiteral("GET"), QStringLiteral("/maps/quorvane-demo.pmtiles"),
            [archive](const FakeRequest &request) { return FakeResponse::byteRange(request, archive); });
        const QString buildBackend = QStringLiteral("https://127.0.0.1:18443/api");
        // The build tiles are static and shared by all layers. The guard puts the old value back
        // even when a failing check returns early from the test.
        const PaleMapLayer::BuildTiles previous = PaleMapLayer::buildTiles();
        PaleMapLayer::setBuildTiles(PaleMapLayer::BuildTiles {
            QStringLiteral("pmtiles://") + buildBackend + QStringLiteral("/maps/quorvane-demo.pmtiles"), buildBackend });
        const auto restore = qScopeGuard([previous] { PaleMapLayer::setBuildTiles(previous); });
        // The backend is set before the layer is made, since the layer starts loading at once.
        PaleMapLayer::setApplicationBackend(backend.baseUrl().toString(), FakeBackend::caCertificatePem());
        MapView view;
        frameFixture(view);
        bool ready = false;
        // No style address is given, which is what selects the application's own style.
        PaleMapLayer::Options options;
        options.onReady = [&ready] { ready = true; };
        // With no room for a disk cache, tiles from an earlier run cannot stand in for the
        // requests counted below.
        options.tuneLayer = [](vme::VectorTileLayerOptions &layer) { layer.diskCacheBytes = 0; };
        auto *layer = new PaleMapLayer(options);
        view.addLayer(layer);
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(ready, 20000);
        // This setting is static too and would otherwise carry over into the tests that follow.
        PaleMapLayer::setApplicationBackend(QString(), std::nullopt);
        QVERIFY(layer->client().failedUrls().isEmpty());
        // The loop below would pass with no requests at all, so at least one is required first.
        // All of them go to the archive: the style itself is not asked of the backend.
        QVERIFY(backend.requestCount() > 0);
        for (const FakeRequest &request : backend.requests())
            QCOMPARE(request.path, QStringLiteral("/maps/quorvane-demo.pmtiles"));
    }

    // Without a ready callback the map runs no readiness check.
    void noReadyCallbackRunsNoCheck()
    {
        FakeBackend backend;
        serveFixture(backend);
        MapView view;
        frameFixture(view);
        PaleMapLayer::Options options = fixtureOptions(backend);
        auto *layer = new PaleMapLayer(options);
        view.addLayer(layer);
        view.show();
        // The style has to be there first. Before that a missing poller would prove nothing, as a
        // layer without a style has none either.
        QTRY_VERIFY_WITH_TIMEOUT(layer->hasStyle(), 10000);
        QVERIFY(!layer->poller());
    }

    void baseMapOverLoopbackTilesBecomesReady()
    {
        FakeBackend backend;
        const QByteArray style = serveFixture(backend);
        // An unreadable asset stops the test here instead of after the 20 second wait for
        // readiness.
        QVERIFY(!style.isEmpty());

        MapView view;
        frameFixture(view);
        bool ready = false;
        PaleMapLayer::Options options = fixtureOptions(backend);
        options.onReady = [&ready] { ready = true; };
        options.tuneLayer = [](vme::VectorTileLayerOptions &layer) { layer.diskCacheBytes = 0; };
        auto *layer = new PaleMapLayer(options);
        view.addLayer(layer);
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(ready, 20000);
        QVERIFY(layer->client().failedUrls().isEmpty());

        const QImage frame = view.snapshot(nullptr, view.size(), 1.0);
        const QString golden = testDataPath(QStringLiteral("engine_layer/base_map.png"));
        // With the variable set, the new frame is written as the golden image and then compared
        // with itself. The directory is made first because saving an image does not create it.
        if (qEnvironmentVariableIsSet("QUORVANE_UPDATE_GOLDENS")) {
            QDir().mkpath(QFileInfo(golden).absolutePath());
            QVERIFY(frame.save(golden));
        }
        const QImage expected(golden);
        // A missing or unreadable file gives a null image, which is reported as such before the
        // comparison.
        QVERIFY2(!expected.isNull(), "golden image missing");
        // Of the 400 x 300 = 120000 pixels, fewer than 600 may differ.
        QVERIFY2(pixelDifference(frame, expected) < 0.005, "the base map differs from its golden image");
    }

    // Layers above the base map that change every frame (moving trucks) do not keep the base map from being ready.
    void readyUnderAMovingLayer()
    {
        FakeBackend backend;
        serveFixture(backend);
        MapView view;
        frameFixture(view);
        bool ready = false;
        PaleMapLayer::Options options = fixtureOptions(backend);
        options.onReady = [&ready] { ready = true; };
        options.tuneLayer = [](vme::VectorTileLayerOptions &layer) { layer.diskCacheBytes = 0; };
        view.addLayer(new PaleMapLayer(options));
        // The square changes about every 16 ms, and changed bytes restart the one second window.
        // The map can therefore become ready only if its samples leave this layer out.
        view.addLayer(new MovingLayer);
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(ready, 20000);
    }
};

// Supplies main with the application object that widgets need. The test class is declared in a
// source file, so its moc output has to be included after it.
QTEST_MAIN(PaleMapLayerTest)

#include "test_pale_map_layer.moc"
