// Compiled expressions against hand-written C++ computing the same results on the same features.
// Prints both times and the ratio of each pair (goal: within 2x), and the time to compile a 100-layer style's
// expressions.

#include "style/compiled_props.h"
#include "style/expression_parser.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <map>

using namespace vme;

namespace {

// Stands in for a map feature and holds only the properties that the expressions and the
// hand-written loops look up.
struct Feature
{
    ValueMap properties;
};

// Builds the list on the first call and returns the same one afterwards, so both sides of each
// pair read identical data.
std::vector<Feature> &features()
{
    static std::vector<Feature> list = [] {
        const char *classes[] = { "motorway", "primary", "secondary", "tertiary", "residential", "service" };
        std::vector<Feature> out;
        // The two cycles fix the hit rates: i % 6 makes 167 of the 1000 features "motorway", and i
        // % 12 yields label0 to label11, of which label10 and label11 (166 features) match no
        // colour.
        for (int i = 0; i < 1000; ++i) {
            Feature f;
            f.properties.insert("class", Value(classes[i % 6]));
            f.properties.insert("name", Value(QStringLiteral("Road %1").arg(i)));
            f.properties.insert("kind", Value(QStringLiteral("label%1").arg(i % 12)));
            out.push_back(std::move(f));
        }
        return out;
    }();
    return list;
}

// Parsing happens before the loop, so only evaluation is timed. One iteration is a pass over all
// 1000 features, in the hand-written counterpart too.
void BM_FilterExpression(benchmark::State &state)
{
    ExpressionParser p;
    Evaluator filter = p.parseFilter(Json::parse(R"(["==", ["get", "class"], "motorway"])"));
    for (auto _ : state) {
        int n = 0;
        for (const auto &f : features())
            n += filter->eval(EvalContext(10, f.properties, QStringLiteral("LineString"))).toBool();
        // Without this use of the result the compiler could drop the whole counting loop.
        benchmark::DoNotOptimize(n);
    }
}

void BM_FilterHandWritten(benchmark::State &state)
{
    const QString key = QStringLiteral("class"), motorway = QStringLiteral("motorway");
    for (auto _ : state) {
        int n = 0;
        for (const auto &f : features()) {
            const Value *v = f.properties.find(key);
            // The order matters: a missing key gives a null pointer, and the string is read only
            // once the type is known. Either failure counts as 0.
            n += v && v->isString() && v->string() == motorway;
        }
        benchmark::DoNotOptimize(n);
    }
}

void BM_ZoomWidthProperty(benchmark::State &state)
{
    ExpressionParser p;
    auto compiled
        = p.parseForProperty(Json::parse(R"(["interpolate", ["exponential", 1.5], ["zoom"], 5, 0.5, 18, 30])"));
    DoubleProp width(compiled.eval, 1, compiled.zoomOnly);
    for (auto _ : state) {
        double sum = 0;
        for (const auto &f : features())
            sum += width.eval(EvalContext(12.5, f.properties, QStringLiteral("LineString")));
        benchmark::DoNotOptimize(sum);
    }
}

// The zoom is the same for the whole pass, so the curve is worked out once and only the final
// blend is repeated per feature.
void BM_ZoomWidthHandWritten(benchmark::State &state)
{
    for (auto _ : state) {
        double sum = 0;
        double zoom = 12.5;
        // Makes the compiler treat zoom as unknown; otherwise it could work out both powers at
        // compile time.
        benchmark::DoNotOptimize(zoom);
        // The 13 is the span between the stops, 18 - 5. At zoom 12.5 this is (1.5^7.5 - 1) /
        // (1.5^13 - 1), about 0.103, which gives a width of about 3.54.
        double t = (std::pow(1.5, zoom - 5) - 1) / (std::pow(1.5, 13) - 1);
        for (std::size_t i = 0; i < features().size(); ++i)
            sum += 0.5 + (30 - 0.5) * t;
        benchmark::DoNotOptimize(sum);
    }
}

const char *kColourMatch = R"(["match", ["get", "kind"], "label0", "#ff0000", "label1", "#00ff00", "label2", "#0000ff",
    "label3", "#ffff00", "label4", "#00ffff", "label5", "#ff00ff", "label6", "#800000", "label7", "#008000",
    "label8", "#000080", "label9", "#808000", "#000000"])";

void BM_ColourMatch(benchmark::State &state)
{
    ExpressionParser p;
    auto compiled = p.parseForProperty(Json::parse(kColourMatch));
    ColorProp colour(compiled.eval, Color(), compiled.zoomOnly);
    for (auto _ : state) {
        double sum = 0;
        for (const auto &f : features())
            sum += colour.eval(EvalContext(12, f.properties, QStringLiteral("Polygon"))).r;
        benchmark::DoNotOptimize(sum);
    }
}

void BM_ColourMatchHandWritten(benchmark::State &state)
{
    // Built once, with the colours in the same order as the labels in kColourMatch; a change to
    // one must be made in the other. For example 0x808000 splits into 128, 128, 0 for label9.
    static const QHash<QString, Color> table = [] {
        QHash<QString, Color> t;
        const unsigned rgb[]
            = { 0xff0000, 0x00ff00, 0x0000ff, 0xffff00, 0x00ffff, 0xff00ff, 0x800000, 0x008000, 0x000080, 0x808000 };
        for (int i = 0; i < 10; ++i)
            t.insert(QStringLiteral("label%1").arg(i),
                Color::fromBytes(int(rgb[i] >> 16), int((rgb[i] >> 8) & 0xff), int(rgb[i] & 0xff)));
        return t;
    }();
    const QString key = QStringLiteral("kind");
    for (auto _ : state) {
        double sum = 0;
        for (const auto &f : features()) {
            const Value *v = f.properties.find(key);
            // Opaque black is the counterpart of the match's "#000000" fallback. It stays for a
            // missing or non-string kind, and value() returns it for label10 and label11.
            Color c(0, 0, 0, 1);
            if (v && v->isString())
                c = table.value(v->string(), c);
            sum += c.r;
        }
        benchmark::DoNotOptimize(sum);
    }
}

BENCHMARK(BM_FilterExpression);
BENCHMARK(BM_FilterHandWritten);
BENCHMARK(BM_ZoomWidthProperty);
BENCHMARK(BM_ZoomWidthHandWritten);
BENCHMARK(BM_ColourMatch);
BENCHMARK(BM_ColourMatchHandWritten);

// Collects per-benchmark CPU times so the ratios can be printed after the run.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // The base call keeps the usual console table. A name reported more than once keeps its last
    // time.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto &r : runs)
            times[r.benchmark_name()] = r.GetAdjustedCPUTime();
    }
    // Keyed by the registered function name. No benchmark here sets a unit, so the times are in
    // the library's default, nanoseconds.
    std::map<std::string, double> times;
};

void compileHundredLayers()
{
    // The JSON is parsed before the clock starts, so the figure covers expression compilation
    // alone. Index 0 must stay the filter, since the loop below treats 1 to 4 as properties.
    const Json values[] = {
        Json::parse(R"(["==", ["get", "class"], "motorway"])"),
        Json::parse(R"(["interpolate", ["exponential", 1.5], ["zoom"], 5, 0.5, 18, 30])"),
        Json::parse(kColourMatch),
        Json::parse(R"(["step", ["zoom"], ["get", "name"], 12, ["concat", ["get", "name"], " ", ["get", "ref"]]])"),
        Json::parse(R"({"base": 1.2, "stops": [[10, 1], [16, 6]]})"),
    };
    auto start = std::chrono::steady_clock::now();
    for (int layer = 0; layer < 100; ++layer) {
        // A new parser for each layer means its construction is part of the measured time.
        ExpressionParser p;
        p.parseFilter(values[0]);
        for (int prop = 1; prop < 5; ++prop)
            p.parseForProperty(values[prop]);
    }
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("compiling 100 layers (1 filter + 4 properties each): %lld us\n", static_cast<long long>(us));
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Prints nothing if either benchmark was left out, for instance by a command-line filter. The
    // count() checks come first because operator[] would insert a missing name, and the last test
    // prevents division by zero.
    auto ratio = [&](const char *a, const char *b) {
        if (reporter.times.count(a) && reporter.times.count(b) && reporter.times[b] > 0)
            std::printf("%s %.0f ns / %s %.0f ns = %.2fx (goal <= 2x)\n", a, reporter.times[a], b, reporter.times[b],
                reporter.times[a] / reporter.times[b]);
    };
    // These strings must match the names given to BENCHMARK, or the pair is silently skipped.
    ratio("BM_FilterExpression", "BM_FilterHandWritten");
    ratio("BM_ZoomWidthProperty", "BM_ZoomWidthHandWritten");
    ratio("BM_ColourMatch", "BM_ColourMatchHandWritten");
    compileHundredLayers();
    benchmark::Shutdown();
    return 0;
}
