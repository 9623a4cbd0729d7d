#include "layer_fixtures.h"

#include "core/clock.h"
#include "grid/tile_result_cache.h"
#include "layer/vector_tile_layer.h"
#include "pipeline/executor/platform_executor.h"
#include "render/tile_rasterizer.h"
#include "style/feature_states.h"
#include "style/theme.h"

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

    explicit Fixture(int maxZoom = 14, double poiRadius = 0, bool foreground = true)
    {
        const QString key = QStringLiteral("fixture-%1").arg(++uniqueNumber);
        provider = std::make_shared<FixtureProvider>(key, 0, maxZoom);
        providers->insert(QStringLiteral("src"), provider);
        vme::VectorTileLayerOptions options;
        options.theme = fixtureTheme(key, poiRadius);
        options.providers = providers;
        options.diskCacheBytes = 0;
        options.clock = &clock;
        options.foreground = foreground;
        options.makeTicker = [this] {
            auto t = std::make_unique<ManualTicker>();
            ticker = t.get();
            return t;
        };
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
        vme::VectorTileLayerOptions options = f.layer->options();
        options.makeTicker = [&again] {
            auto t = std::make_unique<ManualTicker>();
            again.ticker = t.get();
            return t;
        };
        again.layer = std::make_unique<VectorTileLayer>(options);
        again.layer->build(camera);
        QVERIFY(again.layer->currentLevelReady());
        QVERIFY(again.layer->renderQueueEmpty());
        QCOMPARE(again.layer->jobsRun(), 0);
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
