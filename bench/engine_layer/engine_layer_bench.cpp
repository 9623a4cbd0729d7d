// The vector map layer panning a 1920x1080 view at pixel ratio 1 with every tile already in the rendered-result
// cache: paint plus render pump per frame, beside a bare QPainter drawing the same tile images at the same places.
// Goal: within a 16.7 ms frame and at most 1.5 times the bare drawing. Then the base map from its style asset to
// ready over the demo region's tiles on a loopback backend; goal: within 2 s. The figures are printed at the end.

#include "layer_fixtures.h"

#include "cache/disk_cache.h"
#include "core/clock.h"
#include "grid/grid_layout.h"
#include "grid/tile_result_cache.h"
#include "layer/vector_tile_layer.h"
#include "pipeline/tile_store.h"
#include "platform/map_view/map_view.h"
#include "quorvane/maps/pale_map_layer.h"
#include "support/fake_backend.h"
#include "bench/demo_tiles.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QStandardPaths>
#include <QScopeGuard>
#include <QTest>

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>

using namespace quorvane;
using namespace quorvane::test;

namespace {

const QSizeF viewSize(1920, 1080);
constexpr int frames = 240;
std::map<std::string, double> meanMs;
std::vector<double> readyRuns;

MapCamera panCamera(int frame)
{
    // Back and forth across about two screens at 8 pixels a frame.
    const int step = frame % (2 * frames / 2);
    const int offset = step < frames / 2 ? step : frames - step;
    const double zoom = 12.4;
    const QPointF world = MapCamera::project(LatLng { 40.4168, -3.7038 }, zoom) + QPointF(offset * 8.0, offset * 3.0);
    return MapCamera(MapCamera::unproject(world, zoom), zoom, 0, viewSize);
}

struct PanScene
{
    std::shared_ptr<FixtureProvider> provider = std::make_shared<FixtureProvider>(QStringLiteral("bench-pan"), 0, 14);
    std::shared_ptr<vme::TileProviders> providers = std::make_shared<vme::TileProviders>();
    ManualTicker *ticker = nullptr;
    std::unique_ptr<vme::VectorTileLayer> layer;
    QImage target { viewSize.toSize(), QImage::Format_ARGB32_Premultiplied };

    PanScene()
    {
        providers->insert(QStringLiteral("src"), provider);
        vme::VectorTileLayerOptions options;
        options.theme = fixtureTheme(QStringLiteral("bench-pan"), 4);
        options.providers = providers;
        options.diskCacheBytes = 0;
        options.makeTicker = [this] {
            auto t = std::make_unique<ManualTicker>();
            ticker = t.get();
            return t;
        };
        options.pixelRatio = [] { return 1.0; };
        layer = std::make_unique<vme::VectorTileLayer>(std::move(options));
        // Every camera of the path once, until its tiles are drawn and cached.
        for (int frame = 0; frame < frames; frame += 4) {
            layer->build(panCamera(frame));
            QElapsedTimer timer;
            timer.start();
            while (!(layer->currentLevelReady() && layer->renderQueueEmpty()) && timer.elapsed() < 20000) {
                ticker->tick();
                QTest::qWait(1);
            }
        }
    }
};
PanScene *pan = nullptr;

void record(benchmark::State &state, const std::string &name, double totalMs)
{
    meanMs[name] = totalMs / double(state.iterations());
}

// The layer's frame and the bare drawing of the same camera alternate, so that both see the same load of the
// machine; each is timed on its own.
void BM_PanFrame(benchmark::State &state)
{
    // The images the layer draws for each camera, at the places it draws them, collected before timing.
    struct Draw
    {
        QRectF target;
        QImage image;
    };
    std::vector<std::vector<Draw>> draws;
    for (int frame = 0; frame < frames; ++frame) {
        const MapCamera camera = panCamera(frame);
        pan->layer->build(camera);
        const QPointF origin = MapCamera::project(camera.center(), camera.zoom());
        const QPointF centre(viewSize.width() / 2, viewSize.height() / 2);
        std::vector<Draw> list;
        for (const auto &key : pan->layer->currentOrder()) {
            const auto &tile = pan->layer->currentTiles().at(key);
            const vme::WorldRect r = vme::displayTileRect(key, camera.zoom());
            list.push_back(
                { QRectF(QPointF(r.left, r.top) - origin + centre, QPointF(r.right, r.bottom) - origin + centre),
                    tile->image });
        }
        draws.push_back(std::move(list));
    }
    int frame = 0;
    double layerTotal = 0, bareTotal = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        {
            QPainter painter(&pan->target);
            pan->layer->paint(painter, panCamera(frame));
        }
        pan->ticker->tick();
        layerTotal += timer.nsecsElapsed() / 1e6;

        timer.restart();
        {
            QPainter painter(&pan->target);
            painter.fillRect(QRectF(QPointF(0, 0), viewSize), Qt::white);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            for (const Draw &d : draws[std::size_t(frame % frames)])
                painter.drawImage(d.target, d.image, QRectF(0, 0, d.image.width(), d.image.height()));
        }
        bareTotal += timer.nsecsElapsed() / 1e6;
        ++frame;
    }
    record(state, "layer", layerTotal);
    record(state, "bare", bareTotal);
}

// As the fleet map opens: the application's style asset, the demo region's archive on a loopback backend, a
// 1280x800 view at the fleet map's first camera; every run from cold caches (style, tiles and rendered results).
void BM_StyleToReady(benchmark::State &state)
{
    FakeBackend backend;
    QFile file(QStringLiteral(QUORVANE_DEMO_TILES));
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("the demo tile archive is missing: build the demo_map_tiles target");
        return;
    }
    const QByteArray archive = file.readAll();
    const auto restore = benchkit::serveDemoTiles(backend, archive);
    const auto openMap = [] {
        vme::TileResultCache::clearAll();
        vme::TileStore::forgetMemoryCaches();
        vme::DiskCacheRegistry::reset();
        QDir(vme::applicationSupportDirectory()).removeRecursively();
        auto view = std::make_unique<MapView>();
        view->resize(1280, 800);
        view->moveTo(LatLng { 40.4168, -3.7038 }, 11.5);
        return view;
    };
    {
        // Once untimed: the application has its TLS library loaded and fonts read before a map opens.
        auto view = openMap();
        bool ready = false;
        PaleMapLayer::Options options;
        options.onReady = [&ready] { ready = true; };
        view->addLayer(new PaleMapLayer(options));
        view->show();
        if (!QTest::qWaitFor([&ready] { return ready; }, 30000)) {
            state.SkipWithError("the base map never became ready");
            return;
        }
    }
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto view = openMap();
        state.ResumeTiming();
        bool ready = false;
        PaleMapLayer::Options options;
        options.onReady = [&ready] { ready = true; };
        QElapsedTimer timer;
        timer.start();
        view->addLayer(new PaleMapLayer(options));
        view->show();
        while (!ready && timer.elapsed() < 30000)
            QTest::qWait(5);
        const double ms = double(timer.elapsed());
        total += ms;
        readyRuns.push_back(ms);
    }
    record(state, "ready", total);
}

} // namespace

BENCHMARK(BM_PanFrame)->Unit(benchmark::kMillisecond)->Iterations(frames);
BENCHMARK(BM_StyleToReady)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char **argv)
{
    QStandardPaths::setTestModeEnabled(true);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    PanScene scene;
    pan = &scene;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double layer = meanMs["layer"], bare = meanMs["bare"];
    std::printf("\npan frame, 1920x1080 at ratio 1, every tile cached: layer paint + pump %.2f ms (goal < 16.7 ms), "
                "bare QPainter %.2f ms, ratio %.2f (goal <= 1.5)\n",
        layer, bare, bare > 0 ? layer / bare : 0.0);
    QStringList runs;
    for (double ms : readyRuns)
        runs << QString::number(ms, 'f', 0);
    std::printf("style asset to ready over loopback demo tiles: mean %.0f ms, runs %s (goal < 2000 ms)\n",
        meanMs["ready"], qPrintable(runs.join(QStringLiteral(", "))));
    pan = nullptr;
    return 0;
}
