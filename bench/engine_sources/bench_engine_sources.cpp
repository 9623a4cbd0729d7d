// Memory-cache hits, request sharing of concurrent tile loads and the cost of a PMTiles tile once the archive's
// directories are cached. Prints the figures after the benchmark table.

#include "cache/lru_cache.h"
#include "core/tile_key.h"
#include "provider/network_vector_tile_provider.h"
#include "provider/pmtiles/pmtiles_vector_tile_provider.h"
#include "style/logger.h"
#include "support/fake_backend.h"
#include "support/pmtiles_writer.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace vme;
using namespace quorvane::test;

namespace {

// Measures memory-cache lookups, the sharing of simultaneous loads of one tile, and range requests
// per PMTiles tile. The two network cases talk to a FakeBackend in the same process and count what
// it receives. Their results go to Google Benchmark counters and to these globals, which main
// prints after the table. A figure of -1 there means that its benchmark did not run, for instance
// because a filter left it out.
int g_sharedRequests = -1;
double g_rangeRequestsPerTile = -1;

// The provider is taken by value, so the coroutine frame keeps it alive while the load is
// suspended.
QCoro::Task<TileResponse> loadFrom(std::shared_ptr<VectorTileProvider> provider, TileKey key)
{
    co_return co_await provider->load(key, nullptr);
}

QCoro::Task<bool> loadMany(std::shared_ptr<VectorTileProvider> provider, int count)
{
    // QCoro tasks start running when created, so the whole batch is under way before the first one
    // is awaited.
    std::vector<QCoro::Task<TileResponse>> loads;
    for (int i = 0; i < count; ++i)
        loads.push_back(loadFrom(provider, TileKey(10, 5, 5)));
    bool allData = true;
    // The await stands to the left of &&, so the remaining loads are still awaited after one has
    // failed.
    for (auto &load : loads)
        allData = std::holds_alternative<TileResponseData>(co_await std::move(load)) && allData;
    co_return allData;
}

// Both arguments are copies held in the coroutine frame, so they last until opening has finished.
QCoro::Task<std::shared_ptr<PmTilesVectorTileProvider>> openArchive(QString url, std::shared_ptr<HttpClient> client)
{
    auto opening = PmTilesVectorTileProvider::open(url, client, {}, std::nullopt, std::nullopt, Logger::discard());
    co_return co_await std::move(opening);
}

void BM_MemoryCacheHit(benchmark::State &state)
{
    LruCache<TileKey, std::shared_ptr<int>> cache(256);
    for (int i = 0; i < 256; ++i)
        cache.put(TileKey(14, i, i), std::make_shared<int>(i));
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.get(TileKey(14, i, i)));
        // Cycles through the 256 stored keys, 255 being followed by 0; the mask works because 256
        // is a power of two.
        i = (i + 1) & 255;
    }
}
BENCHMARK(BM_MemoryCacheHit);

void BM_HundredConcurrentLoadsOfOneTile(benchmark::State &state)
{
    FakeBackend backend(FakeBackend::Plain);
    backend.on("GET", "/t/{z}/{x}/{y}", [](const FakeRequest &) {
        // The delay holds the answer back, so the other loads of the batch arrive while the first
        // request is still pending.
        return FakeResponse::bytes(200, "application/x-protobuf", QByteArray(2048, 't')).withDelay(5);
    });
    {
        auto provider = std::make_shared<NetworkVectorTileProvider>(
            backend.url("/t/{z}/{x}/{y}").toString(), HttpHeaders {}, 14, 0, Logger::discard());
        for (auto _ : state) {
            // Clearing the log per iteration makes the count below that of a single batch; the
            // global keeps the last one.
            backend.clearLog();
            if (!QCoro::waitFor(loadMany(provider, 100)))
                state.SkipWithError("a load failed");
            g_sharedRequests = backend.requestCount();
        }
        provider->dispose();
    }
    state.counters["network_requests"] = g_sharedRequests;
}
BENCHMARK(BM_HundredConcurrentLoadsOfOneTile)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_PmTilesTileWithCachedDirectories(benchmark::State &state)
{
    PmTilesWriter writer;
    // With every third row this makes 1891 tiles, far more than the 64 root entries set below, so
    // the archive needs leaf directories. The payloads all differ, as in 601709 for tile 6/17/9.
    for (int z = 0; z <= 6; ++z)
        for (int x = 0; x < (1 << z); ++x)
            for (int y = 0; y < (1 << z); y += 3)
                writer.addTile(z, x, y, QByteArray::number(z * 100000 + x * 100 + y));
    writer.setMaxRootEntries(64);
    writer.setInternalCompression(PmTilesWriter::Gzip);
    const QByteArray archive = writer.write();
    FakeBackend backend(FakeBackend::Plain);
    backend.on("GET", "/a.pmtiles", [archive](const FakeRequest &request) {
        const QByteArray range = request.header("range");
        // Skips the six characters of "bytes=". The end of a range is inclusive, hence the + 1 in
        // the length, and it is clamped to the archive: 0-16383 on a 10000-byte archive returns
        // 10000 bytes.
        const QList<QByteArray> parts = range.mid(6).split('-');
        const qint64 from = parts.value(0).toLongLong(), to = parts.value(1).toLongLong();
        return FakeResponse::bytes(
            206, "application/octet-stream", archive.mid(from, std::min<qint64>(to, archive.size() - 1) - from + 1));
    });
    {
        auto client = std::make_shared<HttpClient>();
        auto provider = QCoro::waitFor(openArchive(backend.url("/a.pmtiles").toString(), client));
        // Must be a tile that was written: row 9 is a multiple of 3.
        const TileKey key(6, 17, 9);
        QCoro::waitFor(loadFrom(provider, key)); // caches the leaf directory
        int loads = 0;
        // Leaves the requests for opening and for the warm-up load out of the figure.
        backend.clearLog();
        for (auto _ : state) {
            benchmark::DoNotOptimize(QCoro::waitFor(loadFrom(provider, key)));
            ++loads;
        }
        g_rangeRequestsPerTile = double(backend.requestCount()) / std::max(loads, 1);
        provider->dispose();
    }
    state.counters["range_requests_per_tile"] = g_rangeRequestsPerTile;
}
BENCHMARK(BM_PmTilesTileWithCachedDirectories)->Unit(benchmark::kMicrosecond)->Iterations(200);

} // namespace

int main(int argc, char **argv)
{
    // QCoro::waitFor runs a Qt event loop, so the application object has to exist before the
    // benchmarks start.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n100 concurrent loads of one tile: %d network request(s) (goal: 1)\n", g_sharedRequests);
    std::printf(
        "PMTiles tile with cached directories: %.2f range request(s) per tile (goal: 1)\n", g_rangeRequestsPerTile);
    std::printf("memory-cache hit: see BM_MemoryCacheHit (goal: under 2 us)\n");
    return 0;
}
