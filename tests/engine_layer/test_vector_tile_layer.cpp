#include "layer_fixtures.h"
#include "support/mvt_writer.h"

#include "core/clock.h"
#include "grid/tile_result_cache.h"
#include "layer/vector_tile_layer.h"
#include "pipeline/executor/platform_executor.h"
#include "render/tile_rasterizer.h"
#include "style/feature_states.h"
#include "pipeline/raster_tile_store.h"
#include "style/logger.h"
#include "style/theme.h"
#include "style/theme_reader.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QTest>

using namespace quorvane::test;
using quorvane::LatLng;
using quorvane::MapCamera;
using vme::VectorTileLayer;

namespace {

int uniqueNumber = 0;

struct Fixture
{
    std::shared_ptr<FixtureProvider> provider;
    std::shared_ptr<vme::TileProviders> providers = std::make_shared<vme::TileProviders>();
    vme::ManualClock clock;
    ManualTicker *ticker = nullptr;
    std::int64_t fakeMicros = 0;
    std::int64_t microsStep = 0;
    double ratio = 1.0;
    std::unique_ptr<VectorTileLayer> layer;

    // `style`, when given, replaces the fixture style (its source "src" serves the fixture tiles).
    explicit Fixture(int maxZoom = 14, double poiRadius = 0, bool foreground = true,
        std::optional<nlohmann::ordered_json> style = std::nullopt)
    {
        const QString key = QStringLiteral("fixture-%1").arg(++uniqueNumber);
        provider = std::make_shared<FixtureProvider>(key, 0, maxZoom);
        providers->insert(QStringLiteral("src"), provider);
        vme::VectorTileLayerOptions options;
        options.theme = style ? vme::ThemeReader(vme::Logger::discard()).read(*style, key) : fixtureTheme(key, poiRadius);
        options.providers = providers;
        options.diskCacheBytes = 0;
        options.clock = &clock;
        options.foreground = foreground;
        options.makeTicker = manualTickers(ticker);
        // Without a step the stopwatch stands still, so every job runs to its end in one frame.
        options.monotonicMicros = [this] { return fakeMicros += microsStep; };
        options.pixelRatio = [this] { return ratio; };
        layer = std::make_unique<VectorTileLayer>(std::move(options));
    }

    static MapCamera camera(double zoom, QSizeF size = QSizeF(512, 512), LatLng centre = LatLng { 0, 0 })
    {
        return MapCamera(centre, zoom, 0, size);
    }

    // Frames until every current tile has loaded and nothing is queued.
    bool settle(int timeoutMs = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            ticker->tick();
            if (layer->currentLevelReady() && layer->renderQueueEmpty() && !layer->currentTiles().empty())
                return true;
            QTest::qWait(5);
        }
        return false;
    }

    QImage frame(const MapCamera &camera)
    {
        QImage image(camera.nonRotatedSize().toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter painter(&image);
        layer->paint(painter, camera);
        return image;
    }

    // Replaces the layer by one with another layer's options, so of the same signature, ticked by this fixture.
    void takeOptionsOf(const VectorTileLayer &other)
    {
        vme::VectorTileLayerOptions options = other.options();
        options.makeTicker = manualTickers(ticker);
        layer = std::make_unique<VectorTileLayer>(options);
    }
};

// Raster or elevation tiles of one colour: answers "absent" for the keys in `absent` and an error for those in
// `failing`, and records every key asked.
class SolidRasterProvider : public vme::VectorTileProvider
{
public:
    SolidRasterProvider(QString key, QColor colour, int maxZoom) : m_key(std::move(key)), m_maxZoom(maxZoom)
    {
        QImage image(256, 256, QImage::Format_RGB32);
        image.fill(colour);
        QBuffer buffer(&m_png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    QString cacheKey() const override { return m_key; }
    int minZoom() const override { return 0; }
    int maxZoom() const override { return m_maxZoom; }
    QCoro::Task<vme::TileResponse> load(vme::TileKey key, vme::CancellationTokenPtr) override
    {
        requests.append(key);
        if (absent.contains(key))
            co_return vme::TileResponseNotFound {};
        if (failing.contains(key))
            co_return vme::TileResponseError {};
        co_return vme::TileResponseData { m_png };
    }
    void dispose() override { }

    QSet<vme::TileKey> absent;
    QSet<vme::TileKey> failing;
    QList<vme::TileKey> requests;

private:
    QString m_key;
    int m_maxZoom;
    QByteArray m_png;
};

// A layer over raster and elevation sources only: a white background, then the given layers.
struct RasterFixture
{
    std::shared_ptr<SolidRasterProvider> photo;
    std::shared_ptr<SolidRasterProvider> dem;
    std::shared_ptr<SolidRasterProvider> unused;
    vme::ManualClock clock;
    ManualTicker *ticker = nullptr;
    std::unique_ptr<VectorTileLayer> layer;

    explicit RasterFixture(nlohmann::ordered_json layers)
    {
        const QString key = QStringLiteral("raster-%1").arg(++uniqueNumber);
        photo = std::make_shared<SolidRasterProvider>(key + QStringLiteral("-photo"), QColor(0x22, 0xaa, 0x44), 6);
        // Flat ground at 0 m in the elevation encoding of the tiles (terrain RGB: 0 m is (1, 134, 160)).
        dem = std::make_shared<SolidRasterProvider>(key + QStringLiteral("-dem"), QColor(1, 134, 160), 6);
        nlohmann::ordered_json style = nlohmann::ordered_json::object();
        style["version"] = 8;
        style["sources"] = nlohmann::ordered_json::object();
        nlohmann::ordered_json all = nlohmann::ordered_json::array(
            { { { "id", "background" }, { "type", "background" }, { "paint", { { "background-color", "#ffffff" } } } } });
        for (const auto &layer : layers)
            all.push_back(layer);
        style["layers"] = all;
        vme::VectorTileLayerOptions options;
        options.theme = vme::ThemeReader(vme::Logger::discard()).read(style, key);
        options.providers = std::make_shared<vme::TileProviders>();
        options.rasterSources[QStringLiteral("photo")] = vme::RasterTileSource { photo, 256, std::nullopt };
        options.rasterSources[QStringLiteral("dem")]
            = vme::RasterTileSource { dem, 256, vme::DemEncoding::terrainRgb() };
        // A source that no layer draws: no store, but part of the signature.
        unused = std::make_shared<SolidRasterProvider>(key + QStringLiteral("-unused"), Qt::black, 6);
        options.rasterSources[QStringLiteral("unused")] = vme::RasterTileSource { unused, 256, std::nullopt };
        options.diskCacheBytes = 0;
        options.clock = &clock;
        options.makeTicker = manualTickers(ticker);
        options.monotonicMicros = [] { return std::int64_t(0); };
        options.pixelRatio = [] { return 1.0; };
        layer = std::make_unique<VectorTileLayer>(std::move(options));
    }

    // Frames until every tile has loaded, nothing is queued and no load is still running.
    bool settle()
    {
        return QTest::qWaitFor(
            [this] {
                ticker->tick();
                if (!layer->currentLevelReady() || !layer->renderQueueEmpty() || layer->currentTiles().empty())
                    return false;
                return std::all_of(layer->currentTiles().begin(), layer->currentTiles().end(),
                    [](const auto &entry) { return entry.second->sourceSet.has_value(); });
            },
            10000);
    }
};

} // namespace

class VectorTileLayerTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { vme::TileResultCache::clearAll(); }

    void autoRasterCacheBytes_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("800x600 at 2") << QSizeF(800, 600) << 2.0 << qint64(110100480);
        QTest::newRow("1280x800 at 2") << QSizeF(1280, 800) << 2.0 << qint64(146800640);
        QTest::newRow("256x256 at 1: the minimum") << QSizeF(256, 256) << 1.0 << qint64(67108864);
        QTest::newRow("2560x1600 at 2: the maximum") << QSizeF(2560, 1600) << 2.0 << qint64(268435456);
    }
    void autoRasterCacheBytes()
    {
        QFETCH(QSizeF, size);
        QFETCH(double, ratio);
        QFETCH(qint64, bytes);
        QCOMPARE(VectorTileLayer::autoRasterCacheBytesFor(size, ratio), bytes);
    }

    void executorWorkersCappedAtThree()
    {
        QCOMPARE(vme::PlatformExecutor(7).maxWorkers(), 3);
        QCOMPARE(vme::PlatformExecutor(2).maxWorkers(), 2);
    }

    void signatureFields()
    {
        Fixture f;
        const QString signature = f.layer->signatureOf(2.0);
        const QStringList fields = signature.split(QLatin1Char('|'));
        QCOMPARE(fields.size(), 8);
        QCOMPARE(fields[1], QStringLiteral("-1"));
        QCOMPARE(fields[2], QStringLiteral("2.0"));
        QCOMPARE(fields[3], QStringLiteral("true"));
        QCOMPARE(fields[4], QStringLiteral("screen"));
        QCOMPARE(fields[6], QStringLiteral("null")); // no glyph source
        QCOMPARE(fields[7], QStringLiteral("src=") + f.provider->cacheKey());
        QCOMPARE(f.layer->signatureOf(1.5).split(QLatin1Char('|'))[2], QStringLiteral("1.5"));
    }

    // The background recovery: once per background period, also for a layer made during one.
    void backgroundDiscardsOnce()
    {
        Fixture f;
        const int epoch = VectorTileLayer::backgroundEpoch;
        QCOMPARE(f.layer->discardCount(), 0);
        f.layer->setActive(false); // hidden
        f.layer->setActive(false); // paused
        QCOMPARE(VectorTileLayer::backgroundEpoch, epoch + 1);
        QCOMPARE(f.layer->discardCount(), 0);
        f.layer->setActive(true);
        QCOMPARE(f.layer->discardCount(), 1);
        f.layer->setActive(true);
        QCOMPARE(f.layer->discardCount(), 1);
        QCOMPARE(VectorTileLayer::backgroundEpoch, epoch + 1);

        f.layer->setActive(false);
        Fixture late(14, 0, false); // made while in the background
        QCOMPARE(late.layer->discardCount(), 0);
        late.layer->setActive(true);
        QCOMPARE(late.layer->discardCount(), 1);
        QVERIFY(!VectorTileLayer::inBackground);
    }

    void drawsTilesCentreFirstAndCachesThem()
    {
        Fixture f;
        const MapCamera camera = Fixture::camera(3.5);
        f.layer->build(camera);
        const auto order = f.layer->currentOrder();
        QVERIFY(!order.empty());
        // The first tile created is one nearest the middle of the grid.
        std::int64_t least = f.layer->grid()->priorityOf(order.front());
        for (const auto &key : order)
            QVERIFY(f.layer->grid()->priorityOf(key) >= least);
        QVERIFY(f.settle());
        for (const auto &[key, tile] : f.layer->currentTiles()) {
            QCOMPARE(tile->state, vme::TileState::ready);
            QCOMPARE(tile->image.width(), 256);
        }
        const QImage image = f.frame(camera);
        // Water everywhere except the roads.
        QCOMPARE(QColor(image.pixel(300, 420)), QColor(QStringLiteral("#3366cc")));
        QCOMPARE(f.layer->resultCache()->size(), int(order.size()));

        // A second layer of the same signature finds every tile in the result cache: no raster job runs.
        Fixture again;
        again.providers = f.providers;
        again.takeOptionsOf(*f.layer);
        again.layer->build(camera);
        QVERIFY(again.layer->currentLevelReady());
        QVERIFY(again.layer->renderQueueEmpty());
        QCOMPARE(again.layer->jobsRun(), 0);
    }

    // A heatmap layer over the fixture's points (one in the middle of every tile) shows on the map: density
    // around each tile's middle, nothing between them; its points travel with the tile into the result cache, so a
    // layer that finds the tiles there draws the same heatmap; and the heatmap follows the camera.
    void heatmapShowsWherePointsAre_data()
    {
        QTest::addColumn<double>("rotation");
        QTest::newRow("north up") << 0.0;
        QTest::newRow("rotated") << 30.0;
    }
    void heatmapShowsWherePointsAre()
    {
        QFETCH(double, rotation);
        using J = nlohmann::ordered_json;
        J style = fixtureStyle();
        style["layers"] = J::array({
            { { "id", "background" }, { "type", "background" }, { "paint", { { "background-color", "#ffffff" } } } },
            { { "id", "heat" }, { "type", "heatmap" }, { "source", "src" }, { "source-layer", "pois" },
                { "paint",
                    { { "heatmap-radius", 20 }, { "heatmap-intensity", 20 },
                        { "heatmap-color",
                            J::array({ "interpolate", J::array({ "linear" }), J::array({ "heatmap-density" }), 0,
                                "rgba(0, 0, 0, 0)", 1, "#ff0000" }) } } } },
        });
        Fixture f(14, 0, true, style);
        // Zoom 3 shows data tiles of zoom 2, whose middles lie 512 pixels apart at world pixels (512 i + 256,
        // 512 j + 256); the camera looks at one of them.
        const auto cameraAt = [rotation](QPointF world) {
            return MapCamera(MapCamera::unproject(world, 3), 3, rotation, QSizeF(512, 512));
        };
        const QPointF poi(1280, 1280);
        MapCamera camera = cameraAt(poi);
        f.layer->build(camera);
        QVERIFY(f.settle());
        int points = 0;
        for (const auto &[key, tile] : f.layer->currentTiles()) {
            QVERIFY(tile->heatmap);
            QCOMPARE(int(tile->heatmap->size()), 1);
            points += tile->heatmap->front()->pointCount();
        }
        QVERIFY(points >= 4);
        // A world point on screen.
        const auto screenOf = [](const MapCamera &c, QPointF world) {
            const QPointF origin = MapCamera::project(c.center(), c.zoom());
            const double t = c.rotation() * M_PI / 180;
            const QPointF d = world - origin;
            return QPointF(256, 256)
                + QPointF(d.x() * std::cos(t) - d.y() * std::sin(t), d.x() * std::sin(t) + d.y() * std::cos(t));
        };
        const auto red = [](const QImage &image, QPointF at) {
            const QColor c = image.pixelColor(at.toPoint());
            return c.red() > 200 && c.green() < 60 && c.blue() < 60;
        };
        const auto white = [](const QImage &image, QPointF at) { return image.pixelColor(at.toPoint()) == Qt::white; };
        const QPointF point = screenOf(camera, poi);
        QImage image;
        QVERIFY(QTest::qWaitFor([&] {
            image = f.frame(camera);
            return red(image, point);
        }));
        QVERIFY(white(image, screenOf(camera, poi + QPointF(200, 0))));
        QVERIFY(white(image, screenOf(camera, poi + QPointF(-150, -150))));

        // A second layer of the same signature takes the tiles and their points from the result cache.
        Fixture again(14, 0, true, style);
        again.takeOptionsOf(*f.layer);
        again.layer->build(camera);
        QVERIFY(again.layer->renderQueueEmpty());
        QCOMPARE(again.layer->jobsRun(), 0);
        QVERIFY(QTest::qWaitFor([&] { return red(again.frame(camera), point); }));

        // Half a tile east: the heatmap moves with the map.
        camera = cameraAt(poi + QPointF(128, 0));
        f.layer->build(camera);
        QVERIFY(f.settle());
        const QPointF moved = screenOf(camera, poi);
        QVERIFY(QTest::qWaitFor([&] {
            image = f.frame(camera);
            return red(image, moved) && white(image, point);
        }));
        QVERIFY(white(image, screenOf(camera, poi + QPointF(200, 0))));
    }

    // A feature state touches only the tiles its feature reaches: a second layer of the same signature takes every
    // other tile from the result cache and draws only the four display tiles around the feature anew, and those,
    // drawn with the state, are not cached.
    void featureStateKeepsUnrelatedTilesCached()
    {
        using J = nlohmann::ordered_json;
        J style = fixtureStyle();
        style["layers"] = J::array({
            { { "id", "background" }, { "type", "background" }, { "paint", { { "background-color", "#ffffff" } } } },
            { { "id", "poi" }, { "type", "circle" }, { "source", "src" }, { "source-layer", "pois" },
                { "paint",
                    { { "circle-radius", 10 },
                        { "circle-color",
                            J::array({ "case", J::array({ "boolean", J::array({ "feature-state", "hover" }), false }),
                                "#ff0000", "#00aa00" }) } } } },
        });
        Fixture f(14, 0, true, style);
        // One point in the middle of every data tile, its id made of the tile's column and row.
        f.provider->tiles = [](const vme::TileKey &key) {
            MvtWriter writer;
            auto &point = writer.addLayer(QStringLiteral("pois"))
                              .addFeature(MvtWriter::Point, MvtWriter::points({ { 2048, 2048 } }));
            point.id = std::uint64_t(1000 * key.x + key.y + 1);
            return writer.write();
        };
        const MapCamera camera(MapCamera::unproject(QPointF(1024, 1024), 3), 3, 0, QSizeF(1024, 1024));
        f.layer->build(camera);
        QVERIFY(f.settle());
        const int tiles = int(f.layer->currentTiles().size());
        QVERIFY(tiles >= 9);
        QCOMPARE(f.layer->resultCache()->size(), tiles);
        // The point of data tile 2/1/1 lies at the shared corner of display tiles 3/2..3/2..3.
        f.layer->options().controller->featureStates()->setState(QStringLiteral("src"), QStringLiteral("pois"),
            vme::Value(std::int64_t(1002)), vme::ValueMap { { QStringLiteral("hover"), vme::Value(true) } });
        Fixture again(14, 0, true, style);
        again.takeOptionsOf(*f.layer);
        again.layer->build(camera);
        QVERIFY(again.settle());
        QCOMPARE(again.layer->jobsRun(), 4);
        QCOMPARE(again.layer->resultCache()->size(), tiles);
        const QImage image = again.frame(camera);
        // The feature with the state (world pixel 768, 768) is drawn red; the next one (1280, 1280) stays green.
        QCOMPARE(QColor(image.pixel(256, 256)), QColor(Qt::red));
        QCOMPARE(QColor(image.pixel(768, 768)), QColor(0x00, 0xaa, 0x00));
    }

    // Fill sort keys order -0 before 0: of two polygons over the whole tile, the one keyed 0 draws last (on top)
    // though it comes first in the tile.
    void sortKeysOrderNegativeZeroFirst()
    {
        using J = nlohmann::ordered_json;
        J style = fixtureStyle();
        style["layers"] = J::array({
            { { "id", "area" }, { "type", "fill" }, { "source", "src" }, { "source-layer", "areas" },
                { "layout",
                    { { "fill-sort-key",
                        J::array({ "case", J::array({ "==", J::array({ "get", "colour" }), "#0000ff" }), -0.0, 0.0 }) } } },
                { "paint", { { "fill-color", J::array({ "get", "colour" }) } } } },
        });
        Fixture f(14, 0, true, style);
        f.provider->tiles = [](const vme::TileKey &) {
            MvtWriter writer;
            auto &layer = writer.addLayer(QStringLiteral("areas"));
            for (const char *colour : { "#ff0000", "#0000ff" }) {
                auto &area = layer.addFeature(
                    MvtWriter::Polygon, MvtWriter::polygon({ { { 0, 0 }, { 4096, 0 }, { 4096, 4096 }, { 0, 4096 } } }));
                area.properties.append({ QStringLiteral("colour"), MvtWriter::string(QString::fromLatin1(colour)) });
            }
            return writer.write();
        };
        const MapCamera camera = Fixture::camera(2);
        f.layer->build(camera);
        QVERIFY(f.settle());
        QCOMPARE(QColor(f.frame(camera).pixel(256, 256)), QColor(Qt::red));
    }

    // Raster sources that a raster layer draws get a store and are drawn into the tiles; a source that no layer
    // draws gets none but enters the signature; a tile an elevation-free raster source lacks is retried.
    void rasterLayersDrawTheirStores()
    {
        RasterFixture f(nlohmann::ordered_json::array({ { { "id", "photo" }, { "type", "raster" },
            { "source", "photo" }, { "paint", { { "raster-fade-duration", 0 } } } } }));
        QCOMPARE(f.layer->rasterStores().keys(), QList<QString> { QStringLiteral("photo") });
        QVERIFY(f.layer->demEncodings().isEmpty());
        const QString sources = f.layer->signatureOf(1.0).split(QLatin1Char('|'))[7];
        QCOMPARE(sources,
            QStringLiteral("raster:dem=%1,raster:photo=%2,raster:unused=%3")
                    .arg(f.dem->cacheKey(), f.photo->cacheKey(), f.unused->cacheKey()));

        const MapCamera camera = Fixture::camera(2.5);
        f.photo->failing.insert(vme::TileKey { 2, 1, 1 });
        f.layer->build(camera);
        QVERIFY(f.settle());
        QVERIFY(f.dem->requests.isEmpty());
        for (const auto &[key, tile] : f.layer->currentTiles()) {
            const bool failed = key == vme::TileKey { 2, 1, 1 };
            QCOMPARE(tile->retryPending, failed);
            QCOMPARE(*tile->sourceSet,
                failed ? QSet<QString>() : QSet<QString> { QStringLiteral("raster:photo") });
        }
        // The middle of the view is the corner of tiles 2/1/1 (up left, failed: the background) and 2/2/2.
        QImage image(512, 512, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        {
            QPainter painter(&image);
            f.layer->paint(painter, camera);
        }
        QCOMPARE(QColor(image.pixel(400, 400)), QColor(0x22, 0xaa, 0x44));
        QCOMPARE(QColor(image.pixel(150, 150)), QColor(Qt::white));
        // Drawn from complete data only: the failed tile is not cached.
        QCOMPARE(f.layer->resultCache()->size(), int(f.layer->currentTiles().size()) - 1);
    }

    // Elevation tiles load only where a hillshade layer draws, with their neighbours: none beyond the top or bottom
    // of the world, x wrapped across the antimeridian, and a neighbour known to be absent is not missing data.
    void elevationTilesLoadWithTheirNeighbours()
    {
        RasterFixture f(nlohmann::ordered_json::array(
            { { { "id", "relief" }, { "type", "hillshade" }, { "source", "dem" }, { "minzoom", 1 } } }));
        QCOMPARE(f.layer->rasterStores().keys(), QList<QString> { QStringLiteral("dem") });
        QVERIFY(f.layer->demEncodings().contains(QStringLiteral("dem")));
        QVERIFY(f.layer->demDrawsAt(QStringLiteral("dem"), 1));
        QVERIFY(!f.layer->demDrawsAt(QStringLiteral("dem"), 0));

        // Style zoom 0: the hillshade layer does not draw, nothing is asked.
        f.layer->build(Fixture::camera(1.5, QSizeF(256, 256)));
        QVERIFY(f.settle());
        QVERIFY(f.dem->requests.isEmpty());

        // Display zoom 2 over the whole world: rows 0 to 3, columns wrap.
        for (int x = 0; x < 4; ++x)
            f.dem->absent.insert(vme::TileKey { 2, x, 3 });
        f.layer->build(Fixture::camera(2.0, QSizeF(1024, 1024)));
        QVERIFY(f.settle());
        for (const vme::TileKey &key : f.dem->requests) {
            QCOMPARE(key.z, 2);
            QVERIFY(key.x >= 0 && key.x < 4 && key.y >= 0 && key.y < 4);
        }
        bool sawNeighbour = false;
        for (const auto &[key, tile] : f.layer->currentTiles()) {
            QVERIFY2(!tile->retryPending, qPrintable(key.toString()));
            for (const QString &entry : *tile->sourceSet)
                sawNeighbour = sawNeighbour || entry.startsWith(QLatin1String("raster:dem:"));
        }
        QVERIFY(sawNeighbour);

        // The neighbour keys themselves.
        const auto neighbours = VectorTileLayer::demNeighbourKeys(vme::TileKey { 2, 0, 0 }, vme::TileKey { 2, 0, 0 });
        for (const vme::TileKey &key : neighbours) {
            QVERIFY(key.y >= 0);
            QVERIFY(key.x >= 0 && key.x < 4);
        }
        QVERIFY(std::any_of(neighbours.begin(), neighbours.end(), [](const vme::TileKey &k) { return k.x == 3; }));
        QVERIFY(std::none_of(neighbours.begin(), neighbours.end(), [](const vme::TileKey &k) { return k.y == 3; }));
    }

    void updatesRebuildOnlyWhatChanged()
    {
        Fixture f;
        f.layer->build(Fixture::camera(2.5));
        QVERIFY(f.settle());
        const int stores = f.layer->storesGeneration();
        const auto generationOf = [&f] { return f.layer->currentTiles().begin()->second->generation; };
        const int generation = generationOf();

        // A new controller without feature states, replacing one without: nothing is drawn again.
        vme::VectorTileLayerOptions options = f.layer->options();
        options.controller = std::make_shared<vme::VectorTileLayerController>(std::make_shared<vme::FeatureStates>());
        f.layer->update(options);
        QCOMPARE(f.layer->storesGeneration(), stores);
        QCOMPARE(generationOf(), generation);
        QCOMPARE(options.controller->host(), static_cast<vme::FeatureQueryHost *>(f.layer.get()));

        // Turning the result cache off releases the results kept under the previous signature.
        const std::shared_ptr<vme::TileResultCache> kept = f.layer->resultCache();
        QVERIFY(kept->size() > 0);
        options.rasterCacheBytes = 0;
        f.layer->update(options);
        QCOMPARE(kept->size(), 0);
        QVERIFY(!f.layer->resultCache());
        options.rasterCacheBytes = -1;
        f.layer->update(options);

        // The same providers in a new object: the stores are built again and every tile with them.
        options.providers = std::make_shared<vme::TileProviders>(*f.providers);
        f.layer->update(options);
        QCOMPARE(f.layer->storesGeneration(), stores + 1);
        QVERIFY(f.layer->currentTiles().empty());
        f.layer->build(Fixture::camera(2.5));
        QVERIFY(f.settle());
    }

    void failedTileRetriesFourTimes16sApart()
    {
        Fixture f;
        f.provider->failAll = true;
        f.layer->build(Fixture::camera(1.5, QSizeF(256, 256)));
        const std::size_t tiles = f.layer->currentTiles().size();
        QVERIFY(tiles > 0);
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(f.layer->currentTiles().begin(), f.layer->currentTiles().end(),
                [](const auto &entry) { return entry.second->retries == 4 && !entry.second->retryPending; }),
            20000);
        QVERIFY(f.settle());
        QTest::qWait(50);
        QCOMPARE(std::size_t(f.clock.sleeps().size()), 4 * tiles);
        for (const auto &sleep : f.clock.sleeps())
            QCOMPARE(sleep, std::chrono::milliseconds(16000));
        for (const auto &[key, tile] : f.layer->currentTiles()) {
            QCOMPARE(tile->retries, 4);
            QVERIFY(!tile->image.isNull()); // the background, drawn from no data
        }
        // Drawn from incomplete data: never cached.
        QCOMPARE(f.layer->resultCache()->size(), 0);
    }

    void retainedTilesDroppedWhenLevelReady()
    {
        Fixture f;
        f.layer->build(Fixture::camera(2.5));
        QVERIFY(f.settle());
        QVERIFY(f.layer->retainedTiles().empty());
        f.provider->delayMs = 300;
        f.layer->build(Fixture::camera(3.5));
        QVERIFY(!f.layer->retainedTiles().empty());
        for (const auto &[key, tile] : f.layer->retainedTiles())
            QCOMPARE(key.z, 2);
        QVERIFY(f.settle());
        QVERIFY(f.layer->retainedTiles().empty());
    }

    void staleJobsPoppedWithoutCounting()
    {
        Fixture f(1);
        f.layer->build(Fixture::camera(2.5));
        QVERIFY(f.settle());
        // Every tile gets a new job (its result is no longer cached); then the level changes, so they wait as
        // retained tiles' jobs, and a refresh makes all of them stale.
        vme::TileResultCache::clearAll();
        f.layer->refreshTiles();
        f.provider->delayMs = 60000;
        f.layer->build(Fixture::camera(3.5, QSizeF(512, 512), LatLng { 10, 10 }));
        const std::size_t retained = f.layer->retainedTiles().size();
        QVERIFY(retained > 0);
        f.layer->refreshTiles();
        f.microsStep = 100000; // every reading is over the budget
        const std::int64_t stale = f.layer->staleJobsDropped();
        while (!f.layer->renderQueueEmpty()) {
            const std::int64_t before = f.layer->jobsRun();
            f.ticker->tick();
            // At least one job runs per frame, and the budget then stops the frame.
            QVERIFY(f.layer->jobsRun() - before <= 1);
        }
        QCOMPARE(std::size_t(f.layer->staleJobsDropped() - stale), retained);
    }

    void pixelRatioChangeRestartsRecording()
    {
        Fixture f(1);
        f.microsStep = 100000; // one style layer per frame
        f.layer->build(Fixture::camera(1.5, QSizeF(200, 200)));
        QTRY_VERIFY(!f.layer->renderQueueEmpty());
        f.ticker->tick();
        f.ratio = 2.0;
        QVERIFY(f.settle());
        for (const auto &[key, tile] : f.layer->currentTiles())
            QCOMPARE(tile->image.width(), vme::TileRasterizer::imageSizeFor(2.0));
    }

    void queryReportsEachFeatureOncePerLayerTopmostFirst()
    {
        Fixture f(1, 0); // one data tile feeds several display tiles; circles of radius 0
        const MapCamera camera = Fixture::camera(3.5);
        QVERIFY(f.layer->queryRenderedFeatures(vme::HitArea({ QPointF(1, 1) })).empty()); // no frame yet
        f.layer->build(camera);
        QVERIFY(f.settle());
        const auto features = f.layer->options().controller->queryRenderedFeaturesInRect(QRectF(0, 0, 512, 512));
        QStringList seen;
        for (const auto &feature : features)
            seen << feature.layerId + QLatin1Char(':') + vme::toStringValue(feature.id);
        QCOMPARE(seen, (QStringList { QStringLiteral("road:7"), QStringLiteral("water:5") }));
        QCOMPARE(features.front().toString(),
            QStringLiteral("RenderedFeature(road, src/roads, id: 7, LineString, {class: primary})"));

        // A point area on the road hits it; a detached controller answers nothing.
        const auto controller = f.layer->options().controller;
        controller->detach(f.layer.get());
        QVERIFY(controller->queryRenderedFeaturesInRect(QRectF(0, 0, 512, 512)).empty());
    }
};

QObject *createVectorTileLayerTest()
{
    return new VectorTileLayerTest;
}

#include "test_vector_tile_layer.moc"
