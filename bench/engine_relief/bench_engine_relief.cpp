// Relief shading and heatmap passes beside bare loops that do the plain version of the same work in the same run.
//
// Hillshade: slope and shade of a 512² DEM tile on one thread, against a loop that decodes the same DEM, takes a
// plain 3 × 3 gradient and shades one light per pixel. Goal: at most 2 times.
// Heatmap: 20,000 points over a 1200 × 900 view at pixel ratio 2, radius 30, rendered by the heatmap worker, against
// a plain separable Gaussian blur of the same grid (splat, two passes, colouring). Goal: at most 1.5 times.

#include "render/heatmap_worker.h"
#include "render/hillshade_renderer.h"
#include "style/source_descriptors.h"
#include "support/task_runner.h"

#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

using namespace vme;
using Stopwatch = std::chrono::steady_clock;

namespace {

// Times two rendering passes against hand-written loops doing a plain form of the same work, and
// prints each pair with its ratio. The inputs are synthetic and built once, the DEM image by
// demTile and the point set by heatmapJob, and both sides of a pair read the same one. medianMs
// runs each side nine times. The timed closures add something from their results to this volatile,
// so the compiler cannot drop the work as unused.
volatile double sink = 0;

// The median of `runs` timings of `work`, in milliseconds.
double medianMs(int runs, const std::function<void()> &work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Stopwatch::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Stopwatch::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // Nine runs give index 4, the fifth smallest, so one slow run barely moves the figure. An even
    // count takes the upper of the two middle values, and runs must be at least 1 because an empty
    // vector has nothing to read here.
    return times[times.size() / 2];
}

// The ground comes from a fixed formula, waves plus a steady rise to the east, so every run shades
// the same varied slopes.
QImage demTile(int w)
{
    QImage image(w, w, QImage::Format_RGBA8888);
    for (int y = 0; y < w; ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const double h = 800 + 300 * std::sin(x / 31.0) * std::cos(y / 23.0) + 0.5 * x;
            // Heights are stored as tenths above -10000, split over red, green and blue. At x = 0,
            // y = 0 the height is 800, so v is 108000 and the bytes are 1, 165 and 224; bareShade
            // turns them back into 6553.6 + 4224 + 22.4 - 10000 = 800.
            const int v = int(std::lround((h + 10000) * 10));
            line[4 * x] = uchar(v >> 16);
            line[4 * x + 1] = uchar(v >> 8);
            line[4 * x + 2] = uchar(v);
            line[4 * x + 3] = 255;
        }
    }
    return image;
}

// Decode, 3 × 3 gradient, one light, one premultiplied pixel out.
QImage bareShade(const QImage &dem, double pixelMetres)
{
    // The width also serves as the row count, so dem must be square, and the reads below expect
    // four bytes per pixel with red first.
    const int w = dem.width();
    std::vector<double> h(std::size_t(w) * w);
    for (int y = 0; y < w; ++y) {
        const uchar *line = dem.constScanLine(y);
        for (int x = 0; x < w; ++x)
            h[std::size_t(y) * w + x] = line[4 * x] * 6553.6 + line[4 * x + 1] * 25.6 + line[4 * x + 2] * 0.1 - 10000;
    }
    QImage out(w, w, QImage::Format_ARGB32_Premultiplied);
    const double az = 315 * std::numbers::pi / 180, alt = 45 * std::numbers::pi / 180;
    // Unit vector towards the light, x to the east and y to the north: about (-0.5, 0.5, 0.707).
    const double lx = std::sin(az) * std::cos(alt), ly = std::cos(az) * std::cos(alt), lz = std::sin(alt);
    for (int y = 0; y < w; ++y) {
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        // Clamping keeps the neighbour reads of the outermost rows inside the grid; x0 and x1 do
        // the same for columns.
        const int y0 = std::max(0, y - 1), y1 = std::min(w - 1, y + 1);
        for (int x = 0; x < w; ++x) {
            const int x0 = std::max(0, x - 1), x1 = std::min(w - 1, x + 1);
            const double p = (h[std::size_t(y) * w + x1] - h[std::size_t(y) * w + x0]) / (2 * pixelMetres);
            // Row numbers grow southwards, so the row above minus the row below makes a rise to
            // the north positive, in line with ly.
            const double q = (h[std::size_t(y0) * w + x] - h[std::size_t(y1) * w + x]) / (2 * pixelMetres);
            const double cosine = (lz - p * lx - q * ly) / std::sqrt(1 + p * p + q * q);
            // Flat ground has a cosine of lz and stays transparent. A rise of 1 to the east gives
            // (0.707 + 0.5) / 1.414 = 0.854, which is 0.146 away from lz, so alpha becomes 37.
            const int a = std::clamp(int(std::fabs(cosine - lz) * 255), 0, 255);
            line[x] = qRgba(0, 0, 0, a);
        }
    }
    return out;
}

HeatmapJob heatmapJob()
{
    HeatmapJob job;
    job.width = 1200;
    job.height = 900;
    job.pixelRatio = 2;
    job.intensityFactor = 0.3989422804014327;
    job.ramp = QList<std::uint32_t>(256);
    for (int i = 0; i < 256; ++i)
        job.ramp[i] = HeatmapGrid::packRgba(1, i / 255.0, 0, i / 255.0);
    // The fixed seed gives both sides, and repeated runs of the same build, the same points.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> across(0, 1200), down(0, 900);
    HeatmapTileInput tile;
    for (int i = 0; i < 20000; ++i) {
        tile.coordinates.append(across(random));
        tile.coordinates.append(down(random));
    }
    tile.weight = 1;
    tile.radius = 30;
    job.tiles.append(tile);
    return job;
}

// The plain version: nearest-cell splat, horizontal and vertical Gaussian passes, colouring at the same size.
QByteArray bareHeatmap(const HeatmapJob &job)
{
    // Worked out by hand for pixel ratio 2 and radius 30, so changing either in heatmapJob means
    // changing this and r too. The grid is then 240 × 180 cells, r is 6 and the kernel reaches 9
    // cells each way.
    const double cell = 5; // max(4 / 2, 30 / 6)
    const int columns = int(std::ceil(job.width / cell)), rows = int(std::ceil(job.height / cell));
    const double r = 30 / cell;
    const int a = int(std::ceil(1.5 * r));
    std::vector<float> grid(std::size_t(columns) * rows), tmp(grid.size());
    const QList<float> &c = job.tiles[0].coordinates;
    for (qsizetype i = 0; i + 1 < c.size(); i += 2) {
        const int x = std::clamp(int(c[i] / cell), 0, columns - 1), y = std::clamp(int(c[i + 1] / cell), 0, rows - 1);
        grid[std::size_t(y) * columns + x] += float(job.intensityFactor);
    }
    std::vector<float> k(std::size_t(2 * a + 1));
    // The weights are not normalised: 1 at the centre and about 0.011 at 6 cells, so a lone point
    // keeps its full 0.399 in its own cell.
    for (int i = -a; i <= a; ++i)
        k[std::size_t(i + a)] = float(std::exp(-4.5 * i * i / (r * r)));
    // The result goes to tmp because later cells still need the unblurred values. Two passes of 19
    // weights replace the 361 of a square kernel, and cells off the grid count as zero.
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            float s = 0;
            for (int i = -a; i <= a; ++i)
                if (x + i >= 0 && x + i < columns)
                    s += grid[std::size_t(y) * columns + x + i] * k[std::size_t(i + a)];
            tmp[std::size_t(y) * columns + x] = s;
        }
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            float s = 0;
            for (int i = -a; i <= a; ++i)
                if (y + i >= 0 && y + i < rows)
                    s += tmp[std::size_t(y + i) * columns + x] * k[std::size_t(i + a)];
            grid[std::size_t(y) * columns + x] = s;
        }
    const int u = 2;
    QByteArray out(qsizetype(columns) * u * rows * u * 4, '\0');
    auto *px = reinterpret_cast<std::uint32_t *>(out.data());
    for (int y = 0; y < rows * u; ++y)
        for (int x = 0; x < columns * u; ++x) {
            const float v = grid[std::size_t(y / u) * columns + x / u];
            // A lone point of 0.399 takes ramp entry 102; densities of 1 and above share the last
            // entry.
            px[std::size_t(y) * columns * u + x] = job.ramp[std::clamp(int(v * 255 + 0.5f), 0, 255)];
        }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const int w = 512;
    const QImage dem = demTile(w);
    const TileKey key(12, 2100, 1400);
    const HillshadePrograms &programs = *HillshadePrograms::loaded();
    ShadeParameters parameters;
    parameters.methodCode = 1;
    parameters.exaggeration = 0.5;
    // The bare loop's azimuth of 315 degrees plus a half turn, in radians.
    parameters.directions = { 315 * std::numbers::pi / 180 + std::numbers::pi };
    parameters.altitudes = { 45 * std::numbers::pi / 180 };
    parameters.shadowColors = { Color(0, 0, 0, 1) };
    parameters.highlightColors = { Color(1, 1, 1, 1) };
    const auto u = HillshadeRenderer::shadeFloats(HillshadeRenderer::placement(key, key), key, w + 2, parameters);
    const double ours = medianMs(9, [&] {
        // As the renderer does: the slope image is disposed and the shaded image dropped after use.
        SlopeImage slope = HillshadeRenderer::slopes(programs, dem, key.z, DemEncoding::terrainRgb(), {}, false);
        const QImage image = programs.shade(slope, u, QSizeF(256, 256), QSize(w, w), false);
        // The slope image is moved away here and must not be read afterwards.
        programs.dispose(std::move(slope));
        sink = sink + qAlpha(image.pixel(10, 10));
    });
    const double bare = medianMs(9, [&] {
        // About 19.1 metres per pixel; the 12 has to follow key.z.
        const QImage image = bareShade(dem, std::exp2(25.2562 - 12) / w);
        sink = sink + qAlpha(image.pixel(10, 10));
    });
    std::printf(
        "hillshade 512^2, one thread: %.2f ms, bare loop %.2f ms, ratio %.2f (goal <= 2)\n", ours, bare, ours / bare);

    const HeatmapJob job = heatmapJob();
    PlatformHeatmapWorker worker;
    (void)quorvane::test::run(worker.render(job)); // starts the thread
    const double heat = medianMs(9, [&] {
        // The time includes handing the job over and waiting for its result, not just the
        // rendering.
        const auto result = quorvane::test::run(worker.render(job));
        sink = sink + (result ? result->width : 0);
    });
    const double plain = medianMs(9, [&] { sink = sink + bareHeatmap(job).size(); });
    std::printf("heatmap 20000 points 1200x900 @2, radius 30, in the worker: %.2f ms, bare separable blur %.2f ms, "
                "ratio %.2f (goal <= 1.5)\n",
        heat, plain, heat / plain);
    worker.dispose();
    return 0;
}
