// Decoding and preparation of a dense real-size vector tile made by the fixture writer. Prints, after the table:
// the decoding speed relative to merely walking the same bytes with protozero, the preparation time, and the
// prepared tile's memory estimate next to the bytes it really holds.

#include "mvt/mvt_decoder.h"
#include "pipeline/compiled_filters.h"
#include "pipeline/tile_preparation.h"
#include "style/filter_ids.h"
#include "support/mvt_writer.h"

#include <benchmark/benchmark.h>
#include <protozero/pbf_reader.hpp>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>

using namespace vme;

namespace {

// The tile is built on the first call and kept for the life of the program, so every benchmark and
// the figures in main read the same bytes, and callers may hold the reference.
const QByteArray &denseTile()
{
    static const QByteArray tile = quorvane::test::MvtWriter::denseTile(100000, 42);
    return tile;
}

// Visits every field of the tile, its layers, features and values, and every packed geometry and tag integer,
// building nothing.
std::uint64_t walk(const QByteArray &bytes)
{
    // Summing what is read and returning it gives the caller a result to consume, so the reads
    // can't be optimized away.
    std::uint64_t sum = 0;
    protozero::pbf_reader tile(bytes.constData(), std::size_t(bytes.size()));
    while (tile.next()) {
        // In the vector tile format field 3 of a tile is a layer. Anything else has to be skipped
        // explicitly, because protozero expects each field to be read or skipped before next() is
        // called again.
        if (tile.tag() != 3) {
            tile.skip();
            continue;
        }
        protozero::pbf_reader layer = tile.get_message();
        while (layer.next()) {
            switch (layer.tag()) {
            case 2: {
                protozero::pbf_reader feature = layer.get_message();
                while (feature.next()) {
                    // Fields 2 and 4 of a feature are its tags and its geometry, both packed
                    // uint32 lists, so each integer is decoded one by one. The varints left over,
                    // such as the id and the geometry type, are read in the next branch.
                    if (feature.tag() == 2 || feature.tag() == 4) {
                        for (auto v : feature.get_packed_uint32())
                            sum += v;
                    } else if (feature.wire_type() == protozero::pbf_wire_type::varint) {
                        sum += feature.get_uint64();
                    } else {
                        feature.skip();
                    }
                }
                break;
            }
            // Field 4 of a layer is one entry of its value table. The message is entered so that
            // each of its fields is stepped over, but no value is decoded.
            case 4: {
                protozero::pbf_reader value = layer.get_message();
                while (value.next())
                    value.skip();
                break;
            }
            default:
                layer.skip();
            }
        }
    }
    return sum;
}

// Filter ids are left empty here; callers fill them from filters().ids. At zoom 14 the tile
// columns and rows run from 0 to 16383, so 8000 and 6000 are valid.
PrepareInput denseInput()
{
    PrepareInput input;
    input.z = 14;
    input.x = 8000;
    input.y = 6000;
    input.bytes = denseTile();
    input.usedFields = { { QStringLiteral("building"), QSet<QString> { QStringLiteral("render_height") } },
        { QStringLiteral("transportation"), std::nullopt }, { QStringLiteral("water"), std::nullopt },
        { QStringLiteral("poi"), QSet<QString> { QStringLiteral("name"), QStringLiteral("rank") } } };
    return input;
}

struct Filters
{
    CompiledFilters compiled;
    LayerFilterIds ids;
};

// Built once on first use. The compiled filters and the ids per layer come from the same pass and
// must stay together, since the ids are what link a layer to its compiled filters.
Filters &filters()
{
    static Filters f = [] {
        Filters out;
        FilterSources sources;
        auto add = [&](const char *layer, const char *text) {
            const auto json = nlohmann::ordered_json::parse(text);
            // The id joins both sides: it keys the filter's text in sources and is listed under
            // its layer, so transportation ends up with two ids. The result is dereferenced
            // unchecked, so a filter added here must be one that intern gives an id for.
            const int id = *FilterIds::intern(json);
            sources.emplace(id, json.dump());
            out.ids[QString::fromLatin1(layer)].push_back(id);
        };
        add("transportation", R"(["==", ["get", "class"], "primary"])");
        add("transportation", R"(["match", ["get", "class"], ["service", "track"], true, false])");
        add("building", R"([">", ["get", "render_height"], 20])");
        add("poi", R"(["<=", ["get", "rank"], 10])");
        out.compiled.addAll(sources);
        return out;
    }();
    return f;
}

void BM_WalkWithProtozero(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(walk(denseTile()));
    // Bytes processed are iterations times the tile's size, as in the two decoding benchmarks,
    // which makes their throughput figures directly comparable.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * denseTile().size());
}
BENCHMARK(BM_WalkWithProtozero)->Unit(benchmark::kMillisecond);

// As the tile preparation decodes: every field read and checked, rings left to the layers that are wanted.
void BM_DecodeMvt(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeMvt(denseTile(), false));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * denseTile().size());
}
BENCHMARK(BM_DecodeMvt)->Unit(benchmark::kMillisecond);

// With the rings of every layer built as well.
void BM_DecodeMvtWithGeometry(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeMvt(denseTile()));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * denseTile().size());
}
BENCHMARK(BM_DecodeMvtWithGeometry)->Unit(benchmark::kMillisecond);

void BM_PrepareTile(benchmark::State &state)
{
    const PrepareInput input = denseInput();
    PrepareInput withIds = input;
    // Calling filters() ahead of the loop also compiles them there, so the iterations time
    // preparation alone.
    withIds.filterIds = filters().ids;
    for (auto _ : state)
        benchmark::DoNotOptimize(prepareTileSync(withIds, &filters().compiled));
}
BENCHMARK(BM_PrepareTile)->Unit(benchmark::kMillisecond);

// Keeps the fastest round, since interruptions by other work only add time. The huge starting
// value is replaced by the first round; with no rounds it would be returned as it is.
template<typename F> double bestMs(F &&f, int rounds)
{
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, ms);
    }
    return best;
}

// The best times of `f`, `g` and `h`, run in turn round after round so that all three meet the same load.
template<typename F, typename G, typename H> std::array<double, 3> bestInTurnMs(F &&f, G &&g, H &&h, int rounds)
{
    std::array<double, 3> best { 1e300, 1e300, 1e300 };
    for (int i = 0; i < rounds; ++i) {
        // With a single round bestMs simply returns that run's time; the minimum across rounds is
        // kept here.
        best[0] = std::min(best[0], bestMs(f, 1));
        best[1] = std::min(best[1], bestMs(g, 1));
        best[2] = std::min(best[2], bestMs(h, 1));
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    const QByteArray &tile = denseTile();
    std::size_t vertices = 0;
    // Rings hold x and y as consecutive numbers, so a ring of 10 entries has 5 vertices. The
    // decode must build the rings, hence no false argument as in the timed decode below.
    for (const auto &layer : decodeMvt(tile).layers)
        for (const auto &feature : layer.features)
            for (const auto &ring : *feature.rings)
                vertices += ring.size() / 2;
    // Collects something from each timed call and feeds the exit status at the end, so the
    // compiler has to keep the work.
    std::uint64_t sink = 0;
    const auto [walkMs, decodeMs, geometryMs] = bestInTurnMs([&] { sink += walk(tile); },
        [&] { sink += decodeMvt(tile, false).layers.size(); }, [&] { sink += decodeMvt(tile).layers.size(); }, 60);
    PrepareInput input = denseInput();
    input.filterIds = filters().ids;
    const double prepareMs
        = bestMs([&] { sink += std::uint64_t(prepareTileSync(input, &filters().compiled)->cost); }, 20);

    const QByteArray bytes = tile; // shared, not counted
    // The heap bytes in use (allocator overhead included) before and after building one prepared tile; the decoder's
    // temporaries are gone by then.
    const long long before = (long long)mallinfo2().uordblks;
    PreparedTilePtr prepared = prepareTileSync(input, &filters().compiled);
    // The input and the filters existed before the first reading, so they don't count. The
    // prepared tile must still be alive here, or its memory would already be back in the heap's
    // free space.
    const long long held = (long long)mallinfo2().uordblks - before;

    std::size_t features = 0, rings = 0, properties = 0;
    for (const auto &[name, layer] : prepared->sourceLayers) {
        features += layer->features.size();
        for (const auto &feature : layer->features) {
            rings += feature.rings->size();
            properties += std::size_t(feature.properties.size());
        }
    }
    std::printf("\ndense tile: %lld bytes, %zu vertices\n", (long long)tile.size(), vertices);
    std::printf("prepared: %zu features, %zu rings, %zu properties\n", features, rings, properties);
    // Walk time over decode time, so higher is better: a 4 ms walk and a 5 ms decode give 0.80,
    // just meeting the goal.
    std::printf("decode speed relative to a protozero walk: %.2f (walk %.2f ms, decode %.2f ms; goal >= 0.80)\n",
        walkMs / decodeMs, walkMs, decodeMs);
    std::printf("decode with every layer's rings relative to the walk: %.2f (walk %.2f ms, decode %.2f ms; goal >= "
                "0.80)\n",
        walkMs / geometryMs, walkMs, geometryMs);
    std::printf("preparation: %.2f ms (goal < 10 ms)\n", prepareMs);
    // Below 1 the estimate is too low: 7 MB estimated for 10 MB held gives 0.70, the lower edge of
    // the goal.
    std::printf("prepared tile memory: estimate %lld bytes, really held %lld bytes, estimate/held %.2f (goal 0.70 to "
                "1.30)\n",
        (long long)prepared->cost, held, double(prepared->cost) / double(held));
    return sink == 42 ? 1 : 0;
}
