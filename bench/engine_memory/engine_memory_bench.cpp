// Resident memory of the base map over a scripted flight: a 1280x800 map view with the application's style over
// the demo region's tiles (served on loopback) flies over Spain, zooming from 5 to 15 and back while it pans, every
// other leg rotated by 30 degrees, one frame every 16 ms of flight; the view is painted as the window paints it,
// once a frame. Every run starts from an empty disk cache of its own, so that runs compare.
// Every report interval it prints the resident memory beside the caches' use and the sum of their caps (tiles in
// memory, rendered results, label texts' glyph atlas); at the end the growth over the second half of the run.
// Goal: the memory levels off within the caps (growth over the last half under 5 MB) and stays under 150 MB.
//
// With "fleet", the view is the application's fleet map page (its base map, places and truck layers) instead of a
// bare map view with the base map alone.
//
//   engine_memory_bench [SECONDS [REPORT_SECONDS [fleet]]]    (defaults 120 and 20; the full run is 600 and 60)

#include "cache/disk_cache.h"
#include "grid/tile_result_cache.h"
#include "layer/vector_tile_layer.h"
#include "pipeline/tile_store.h"
#include "platform/map_view/map_view.h"
#include "quorvane/company_maps/fleet_map_page.h"
#include "quorvane/company_maps/fleet_map_state.h"
#include "quorvane/maps/pale_map_layer.h"
#include "support/fake_backend.h"
#include "bench/demo_tiles.h"
#include "text/glyph_atlas.h"
#include "text/label_painter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QDir>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <cstdio>
#include <unistd.h>

using namespace quorvane;
using namespace quorvane::test;

namespace {

double residentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1 << 20) : 0;
}

// The camera `t` seconds into the flight: legs of 20 s between places of Spain, zooming 5 → 15 → 5 along each,
// every other leg rotated.
MapCamera flight(double t, QSizeF size)
{
    static const LatLng places[] = { { 40.4168, -3.7038 }, { 41.3874, 2.1686 }, { 39.4699, -0.3763 },
        { 37.3891, -5.9845 }, { 43.2630, -2.9350 }, { 42.8782, -8.5448 }, { 36.7213, -4.4214 } };
    constexpr int count = int(std::size(places));
    constexpr double leg = 20;
    const int index = int(t / leg);
    const double f = (t - index * leg) / leg;
    const LatLng from = places[index % count], to = places[(index + 1) % count];
    const LatLng centre { from.lat + (to.lat - from.lat) * f, from.lon + (to.lon - from.lon) * f };
    const double zoom = 5 + 10 * (1 - std::abs(2 * f - 1));
    return MapCamera(centre, zoom, index % 2 ? 30 : 0, size);
}

// The resident memory's parts from the kernel's status: anonymous (heap, stacks, images) and file-backed (the
// program's and Qt's libraries, fonts), in MB.
std::pair<double, double> residentParts()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return {};
    double anon = 0, file = 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2)
            continue;
        if (fields[0] == "RssAnon:")
            anon = fields[1].toDouble() / 1024;
        else if (fields[0] == "RssFile:")
            file = fields[1].toDouble() / 1024;
    }
    return { anon, file };
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::max(10.0, atof(argv[1])) : 120;
    const double every = argc > 2 ? std::max(1.0, atof(argv[2])) : 20;
    const bool fleet = argc > 3 && QByteArray(argv[3]) == "fleet";

    QFile file(QStringLiteral(QUORVANE_DEMO_TILES));
    if (!file.open(QIODevice::ReadOnly)) {
        std::printf("the demo tile archive is missing: build the demo_map_tiles target\n");
        return 1;
    }
    const QByteArray archive = file.readAll();
    FakeBackend backend;
    const auto restore = benchkit::serveDemoTiles(backend, archive);

    const QSize size(1280, 800);
    std::unique_ptr<MapView> bare;
    std::unique_ptr<FleetMapState> fleetState;
    std::unique_ptr<FleetMapPage> fleetPage;
    MapView *view = nullptr;
    PaleMapLayer *base = nullptr;
    bool ready = false;
    if (fleet) {
        // The page's base map keeps a disk cache: keep it out of the user's own.
        QStandardPaths::setTestModeEnabled(true);
        QDir(vme::DiskCacheRegistry::tileFolder()).removeRecursively();
        // The traffic office's home page as the application shows it, its base map made by the page.
        fleetState = std::make_unique<FleetMapState>(nullptr, FleetHost {});
        fleetState->showCompanyPins = true;
        fleetPage = std::make_unique<FleetMapPage>(fleetState.get(), nullptr, FleetPageCallbacks {});
        fleetPage->resize(size);
        view = fleetPage->map();
        view->moveTo(LatLng { 40.4168, -3.7038 }, 5);
        fleetPage->show();
        for (MapLayer *layer : view->layers())
            if (auto *pale = dynamic_cast<PaleMapLayer *>(layer))
                base = pale;
        if (!base) {
            std::printf("the fleet map page shows no base map\n");
            return 1;
        }
    } else {
        bare = std::make_unique<MapView>();
        view = bare.get();
        view->resize(size);
        view->moveTo(LatLng { 40.4168, -3.7038 }, 5);
        PaleMapLayer::Options options;
        options.onReady = [&ready] { ready = true; };
        options.tuneLayer = [](vme::VectorTileLayerOptions &layer) { layer.diskCacheBytes = 0; };
        base = new PaleMapLayer(options);
        view->addLayer(base);
        view->show();
    }
    if (!QTest::qWaitFor([&ready, base] { return ready || base->isReady(); }, 30000)) {
        std::printf("the base map never became ready\n");
        return 1;
    }
    std::printf("%s\n", fleet ? "the fleet map page" : "a bare map view with the base map");
    const auto [readyAnon, readyFile] = residentParts();
    std::printf("resident memory at ready: %.1f MB (anonymous %.1f, file-backed %.1f)\n", residentMb(), readyAnon,
        readyFile);
    // "tiles" are the prepared vector tiles in memory (their estimated bytes and how many), "results" the rendered
    // tile images and laid-out candidates.
    std::printf("%8s %10s %8s %8s %10s %8s %10s %10s %12s %10s\n", "time s", "RSS MB", "anon", "file", "tiles MB",
        "tiles", "results MB", "atlas MB", "caps sum MB", "frames");

    std::vector<std::pair<double, double>> samples;
    int frames = 0;
    double nextReport = 0;
    // The flight's clock advances 16 ms per frame; the frames are painted as fast as the machine allows, with the
    // event loop turned between them so that loads, preparation and render jobs go on.
    for (double t = 0; t <= seconds; t += 0.016) {
        const MapCamera camera = flight(t, QSizeF(size));
        view->setCamera(camera);
        // One paint of the window per frame, through its own frame image and layer caches.
        view->repaint();
        QCoreApplication::processEvents();
        ++frames;
        if (t >= nextReport) {
            nextReport += every;
            vme::VectorTileLayer *layer = base->vectorLayer();
            const double rss = residentMb();
            const auto [anon, file] = residentParts();
            double tiles = 0, tilesCap = 0, results = 0, resultsCap = 0, atlas = 0;
            int tileCount = 0;
            if (layer) {
                // Stores that prepare tiles alike share one memory cache: each cache counts once.
                std::vector<const vme::TileStore::MemoryCache *> counted;
                for (const auto &store : layer->tileStores()) {
                    const vme::TileStore::MemoryCache *cache = &store->memory();
                    if (std::find(counted.begin(), counted.end(), cache) != counted.end())
                        continue;
                    counted.push_back(cache);
                    tiles += double(cache->totalCost()) / (1 << 20);
                    tileCount += cache->size();
                }
                tilesCap = double(layer->options().memoryCacheBytes) / (1 << 20);
                if (auto cache = layer->resultCache())
                    results = double(cache->totalCost()) / (1 << 20);
                resultsCap = double(layer->rasterCacheBytesOf()) / (1 << 20);
                atlas = double(layer->labelPainter().atlas().byteSize()) / (1 << 20);
            }
            // The atlas's cap: its pages and one tinted copy of each per colour of the style's texts and halos in
            // use (counted as they are).
            const double atlasCap = double(vme::GlyphAtlas::maxPages) * vme::GlyphAtlas::pageSize
                * vme::GlyphAtlas::pageSize * 4 / (1 << 20);
            const double caps = tilesCap + resultsCap + std::max(atlasCap, atlas);
            std::printf("%8.0f %10.1f %8.1f %8.1f %10.2f %8d %10.1f %10.1f %12.1f %10d\n", t, rss, anon, file, tiles,
                tileCount, results, atlas, caps, frames);
            std::fflush(stdout);
            samples.emplace_back(t, rss);
        }
    }
    const double end = samples.back().second;
    double half = end;
    for (const auto &[t, rss] : samples)
        if (t >= seconds / 2) {
            half = rss;
            break;
        }
    double peak = 0;
    for (const auto &sample : samples)
        peak = std::max(peak, sample.second);
    std::printf("growth over the last half: %.1f MB (goal under 5 MB) %s\n", end - half,
        end - half < 5 ? "met" : "NOT MET");
    std::printf("peak resident memory: %.1f MB (goal under 150 MB) %s\n", peak, peak < 150 ? "met" : "NOT MET");
    return 0;
}
