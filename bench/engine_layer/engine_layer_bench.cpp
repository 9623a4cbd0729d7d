// The vector map layer panning a 1920x1080 view at pixel ratio 1 with every tile already in the rendered-result
// cache: paint plus render pump per frame, beside a bare QPainter drawing the same tile images at the same places.
// Goal: within a 16.7 ms frame and at most 1.5 times the bare drawing. Then the base map from its style asset to
// ready over loopback fixture tiles; goal: within 2 s. The figures are printed at the end.

#include "layer_fixtures.h"

#include "core/clock.h"
#include "grid/grid_layout.h"
#include "grid/tile_result_cache.h"
#include "layer/vector_tile_layer.h"
#include "platform/map_view/map_view.h"
#include "quorvane/maps/pale_map_layer.h"
#include "support/fake_backend.h"
#include "support/mvt_writer.h"
#include "support/pmtiles_writer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QStandardPaths>
#include <QTest>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <string>

using namespace quorvane;
using namespace quorvane::test;

namespace {

const QSizeF viewSize(1920, 1080);
constexpr int frames = 240;
std::map<std::string, double> meanMs;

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

void BM_LayerPanFrame(benchmark::State &state)
{
    int frame = 0;
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QPainter painter(&pan->target);
        pan->layer->paint(painter, panCamera(frame++));
        painter.end();
        pan->ticker->tick();
        total += timer.nsecsElapsed() / 1e6;
    }
    record(state, "layer", total);
}

void BM_BarePanFrame(benchmark::State &state)
{
    // The same images at the same places, collected once per camera before timing.
    struct Draw
    {
        QRectF target;
        QImage image;
    };
    std::vector<std::vector<Draw>> draws;
    QColor background;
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
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QPainter painter(&pan->target);
        painter.fillRect(QRectF(QPointF(0, 0), viewSize), Qt::white);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        for (const Draw &d : draws[std::size_t(frame++ % frames)])
            painter.drawImage(d.target, d.image, QRectF(0, 0, d.image.width(), d.image.height()));
        painter.end();
        total += timer.nsecsElapsed() / 1e6;
    }
    record(state, "bare", total);
}

QByteArray fixtureArchive()
{
    PmTilesWriter writer;
    writer.setTileCompression(PmTilesWriter::Gzip);
    writer.setZoomRange(0, 6);
    for (int z = 0; z <= 6; ++z) {
        for (int x = 0; x < (1 << z); ++x) {
            for (int y = 0; y < (1 << z); ++y)
                writer.addTile(z, x, y, PmTilesWriter::gzip(fixtureTile()));
        }
    }
    return writer.write();
}

void BM_StyleToReady(benchmark::State &state)
{
    FakeBackend backend;
    const QByteArray archive = fixtureArchive();
    QFile file(QStringLiteral(QUORVANE_SOURCE_DIR "/assets/maps/quorvane_light.json"));
    file.open(QIODevice::ReadOnly);
    const QByteArray text = file.readAll();
    auto json = nlohmann::ordered_json::parse(text.constData(), text.constData() + text.size());
    // The fixture tiles use the fixture's layer names: show them with the style's water and road colours.
    json["sources"]["openmaptiles"]["url"]
        = ("pmtiles://" + backend.url(QStringLiteral("/tiles.pmtiles")).toString()).toStdString();
    const QByteArray style = QByteArray::fromStdString(json.dump());
    backend.on(QStringLiteral("GET"), QStringLiteral("/style.json"),
        [style](const FakeRequest &) { return FakeResponse::bytes(200, "application/json", style); });
    backend.on(QStringLiteral("GET"), QStringLiteral("/tiles.pmtiles"), [archive](const FakeRequest &request) {
        const QByteArray range = request.header("Range");
        if (!range.startsWith("bytes="))
            return FakeResponse::bytes(200, "application/octet-stream", archive);
        const QList<QByteArray> bounds = range.mid(6).split('-');
        const qint64 from = bounds.value(0).toLongLong();
        const qint64 to = std::min<qint64>(bounds.value(1).toLongLong(), archive.size() - 1);
        return FakeResponse::bytes(206, "application/octet-stream", archive.mid(from, to - from + 1))
            .withHeader(
                "Content-Range", QStringLiteral("bytes %1-%2/%3").arg(from).arg(to).arg(archive.size()).toUtf8());
    });
    double total = 0;
    for (auto _ : state) {
        vme::TileResultCache::clearAll();
        MapView view;
        view.resize(1280, 800);
        view.moveTo(LatLng { 20, 20 }, 5.5);
        bool ready = false;
        PaleMapLayer::Options options;
        options.styleUri = backend.url(QStringLiteral("/style.json")).toString();
        options.extraCaPem = FakeBackend::caCertificatePem();
        options.onReady = [&ready] { ready = true; };
        options.tuneLayer = [](vme::VectorTileLayerOptions &layer) { layer.diskCacheBytes = 0; };
        QElapsedTimer timer;
        timer.start();
        view.addLayer(new PaleMapLayer(options));
        view.show();
        while (!ready && timer.elapsed() < 30000)
            QTest::qWait(5);
        total += double(timer.elapsed());
    }
    record(state, "ready", total);
}

} // namespace

BENCHMARK(BM_LayerPanFrame)->Unit(benchmark::kMillisecond)->Iterations(frames);
BENCHMARK(BM_BarePanFrame)->Unit(benchmark::kMillisecond)->Iterations(frames);
BENCHMARK(BM_StyleToReady)->Unit(benchmark::kMillisecond)->Iterations(3);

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
    std::printf("style asset to ready over loopback fixture tiles: %.0f ms (goal < 2000 ms)\n", meanMs["ready"]);
    pan = nullptr;
    return 0;
}
