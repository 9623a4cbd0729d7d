// A full repaint of a 1280x800 map view (tile layer, 20 polylines of 1,000 points, 500 markers) into a QImage,
// and a camera move with nothing newly loaded, each beside a bare QPainter drawing of the same primitives.
// The bare repaint draws the lines simplified as the view simplifies them; the view is timed with its thread pool
// and on the calling thread alone. The bare pan lays the same kind of kept image of the lines that the view keeps,
// and draws the tiles and markers as the view does on a move. The ratios printed at the end are the figures to
// watch; the goals are 8 ms (repaint) and 4 ms (move).

#include "bench/bench_support.h"
#include "platform/map_view/geo_path.h"
#include "platform/map_view/layer_image_cache.h"
#include "platform/map_view/map_view.h"
#include "platform/map_view/marker_layer.h"
#include "platform/map_view/polyline_layer.h"
#include "platform/map_view/tile_layer.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QThread>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

using namespace quorvane;

namespace {

const QSize viewSize(1280, 800);
std::map<std::string, double> meanMs;

struct Scene
{
    MapView *view = nullptr;
    TileLayer *tiles = nullptr;
    PolylineLayer *lineLayer = nullptr;
    MarkerLayer *markerLayer = nullptr;
    QList<MapPolyline> lines;
    QList<MapPolyline> otherLines; // the same lines moved by about a metre: other points to project and simplify
    QList<MapMarker> markers;
    QPixmap tilePixmap;
};
Scene *scene = nullptr;

QString tileDataUrl(QPixmap *out)
{
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(QColor(0xF4, 0xF1, 0xEA));
    QPainter p(&image);
    p.setPen(QColor(0xC0, 0xB8, 0xA8));
    for (int i = 0; i < 256; i += 32) {
        p.drawLine(i, 0, i, 255);
        p.drawLine(0, i, 255, i);
    }
    p.end();
    *out = QPixmap::fromImage(image);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

void buildScene()
{
    scene = new Scene;
    const LatLng center { 40.4168, -3.7038 };
    scene->view = new MapView({ center, 12.3 });
    scene->view->resize(viewSize);
    TileLayerOptions options;
    options.urlTemplate = tileDataUrl(&scene->tilePixmap);
    scene->tiles = new TileLayer(options);
    scene->view->addLayer(scene->tiles);

    // A fixed seed: every run draws the same scene, so that figures of different runs compare.
    QRandomGenerator generator(20240917);
    auto *rng = &generator;
    auto *lines = new PolylineLayer;
    for (int l = 0; l < 20; ++l) {
        MapPolyline line;
        line.strokeWidth = 5;
        line.borderWidth = 1.5;
        line.borderColor = QColor(255, 255, 255, 204);
        line.color = QColor::fromHsv(l * 18, 200, 220);
        double lat = center.lat + (rng->generateDouble() - 0.5) * 0.1;
        double lon = center.lon + (rng->generateDouble() - 0.5) * 0.15;
        // A trail-like path: steps of about 30 m with a slowly turning heading.
        double heading = rng->generateDouble() * 6.283;
        for (int i = 0; i < 1000; ++i) {
            heading += (rng->generateDouble() - 0.5) * 0.3;
            lat += std::sin(heading) * 0.0003;
            lon += std::cos(heading) * 0.0004;
            line.points.append({ lat, lon });
        }
        scene->lines.append(line);
    }
    scene->otherLines = scene->lines;
    for (MapPolyline &line : scene->otherLines) {
        for (LatLng &p : line.points)
            p = { p.lat + 1e-5, p.lon + 1e-5 };
    }
    lines->setPolylines(scene->lines);
    scene->lineLayer = lines;
    scene->view->addLayer(lines);

    QPixmap pin(22, 22);
    pin.fill(Qt::transparent);
    {
        QPainter p(&pin);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::white, 2));
        p.setBrush(QColor(0x20, 0x2C, 0x3C));
        p.drawEllipse(QRectF(2, 2, 18, 18));
    }
    auto *markers = new MarkerLayer;
    for (int i = 0; i < 500; ++i) {
        const LatLng p { center.lat + (rng->generateDouble() - 0.5) * 0.12,
            center.lon + (rng->generateDouble() - 0.5) * 0.2 };
        scene->markers.append(MapMarker { p, { 22, 22 }, {}, pin, {}, QString::number(i) });
    }
    markers->setMarkers(scene->markers);
    scene->markerLayer = markers;
    scene->view->addLayer(markers);

    // Load every tile of the view and of its neighbourhood once.
    QImage image(viewSize, QImage::Format_ARGB32_Premultiplied);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000) {
        {
            QPainter painter(&image);
            // Wide enough for the long drag below.
            scene->view->render(painter, scene->view->camera().withSize(viewSize + QSize(1500, 200)));
        }
        QCoreApplication::processEvents();
        if (scene->tiles->loadsInFlight() == 0 && timer.elapsed() > 200)
            break;
    }
}

std::map<std::string, double> worstMs;

// While alive, the view's helpers find no room in the global thread pool, so it draws on the calling thread only.
class SingleThreaded
{
public:
    SingleThreaded()
    {
        m_max = QThreadPool::globalInstance()->maxThreadCount();
        // An idle thread is kept, so that the pool never starts a first thread past its limit.
        QThreadPool::globalInstance()->setExpiryTimeout(-1);
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        QThreadPool::globalInstance()->reserveThread();
    }
    ~SingleThreaded()
    {
        QThreadPool::globalInstance()->releaseThread();
        QThreadPool::globalInstance()->setMaxThreadCount(m_max);
    }

private:
    int m_max = 0;
};

// The view's lines as the line layer draws them for `camera`: simplified for the zoom level with the layer's
// default tolerance, on screen.
QList<QPolygonF> simplifiedScreenLines(const MapCamera &camera)
{
    const int level = std::max(0, int(std::ceil(camera.zoom() - 1e-9)));
    const double tolerance = 0.5 / MapCamera::worldSizeAt(level);
    const QTransform t = camera.normalizedToScreenTransform();
    QList<QPolygonF> out;
    for (const MapPolyline &line : std::as_const(scene->lines)) {
        QPolygonF poly;
        for (const QPointF &p : GeoPath(line.points).simplified(tolerance))
            poly.append(t.map(p));
        out.append(poly);
    }
    return out;
}

void drawBareLines(QPainter &painter, const QList<QPolygonF> &lines)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const MapPolyline &line = scene->lines[i];
        painter.setPen(QPen(
            line.borderColor, line.strokeWidth + 2 * line.borderWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(lines[i]);
        painter.setPen(QPen(line.color, line.strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(lines[i]);
    }
}

// Times `body` only; `prepare` runs before each timed call, outside the timing.
template<typename P, typename F> void timed(benchmark::State &state, const std::string &name, P &&prepare, F &&body)
{
    double total = 0;
    double worst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        prepare();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        body();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        total += ms;
        worst = std::max(worst, ms);
    }
    meanMs[name] = total / double(state.iterations());
    worstMs[name] = worst;
}
template<typename F> void timed(benchmark::State &state, const std::string &name, F &&body)
{
    timed(
        state, name, [] {}, std::forward<F>(body));
}

// The first paint after the data changed: new lines and markers, and every layer (tiles included) asked to draw
// anew, so nothing the view kept of any layer can be reused.
void BM_MapViewRepaint(benchmark::State &state)
{
    QImage image(viewSize, QImage::Format_ARGB32_Premultiplied);
    const MapCamera camera = scene->view->camera().withSize(viewSize);
    const bool single = state.range(0) == 1;
    std::optional<SingleThreaded> oneThread;
    if (single)
        oneThread.emplace();
    timed(
        state, single ? "repaint, 1 thread" : "repaint",
        [] {
            scene->lineLayer->setPolylines(scene->lines);
            scene->markerLayer->setMarkers(scene->markers);
            scene->tiles->requestRepaint();
        },
        [&] {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            scene->view->render(painter, camera);
        });
}

// The same full repaint with only one layer shown (0: tiles, 1: lines, 2: markers), to see where the time goes. The
// background is drawn each time. 3 shows the lines too, but each time with lines of other points (the others set
// the same lines again, whose projection and simplification the line layer keeps).
void BM_MapViewRepaintOneLayer(benchmark::State &state)
{
    QImage image(viewSize, QImage::Format_ARGB32_Premultiplied);
    const MapCamera camera = scene->view->camera().withSize(viewSize);
    const int shown = int(state.range(0));
    MapLayer *layers[] = { scene->tiles, scene->lineLayer, scene->markerLayer };
    static const char *names[]
        = { "repaint: tiles only", "repaint: lines only", "repaint: markers only", "repaint: new lines only" };
    for (int i = 0; i < 3; ++i)
        layers[i]->setVisible(i == (shown == 3 ? 1 : shown));
    int round = 0;
    timed(
        state, names[shown],
        [&] {
            const bool other = shown == 3 && (round++ % 2) == 0;
            scene->lineLayer->setPolylines(other ? scene->otherLines : scene->lines);
            scene->markerLayer->setMarkers(scene->markers);
            scene->tiles->requestRepaint();
        },
        [&] {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            scene->view->render(painter, camera);
        });
    for (MapLayer *layer : layers)
        layer->setVisible(true);
    scene->lineLayer->setPolylines(scene->lines);
}

// Setting the data itself (projection of every point), which a repaint after a data change follows.
// Lines of other points each time: the same lines set again would keep their projection.
void BM_MapViewDataChange(benchmark::State &state)
{
    int round = 0;
    timed(state, "data change", [&] {
        scene->lineLayer->setPolylines((round++ % 2) ? scene->lines : scene->otherLines);
        scene->markerLayer->setMarkers(scene->markers);
    });
    scene->lineLayer->setPolylines(scene->lines);
}

// The same primitives with no map view: tiles at precomputed places, lines and pixmaps at precomputed points.
void BM_BareRepaint(benchmark::State &state)
{
    QImage image(viewSize, QImage::Format_ARGB32_Premultiplied);
    const MapCamera camera = scene->view->camera().withSize(viewSize);
    const QList<QPolygonF> lines = simplifiedScreenLines(camera);
    QList<QPointF> markers;
    for (const MapMarker &m : std::as_const(scene->markers))
        markers.append(camera.latLngToScreen(m.point) - QPointF(11, 11));
    const double scale = std::exp2(camera.zoom() - std::round(camera.zoom()));
    timed(state, "bare repaint", [&] {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(image.rect(), QColor(0xE0, 0xE0, 0xE0));
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const double span = 256 * scale;
        for (double y = -37; y < viewSize.height(); y += span)
            for (double x = -91; x < viewSize.width(); x += span)
                painter.drawPixmap(QRectF(x, y, span, span), scene->tilePixmap, QRectF(0, 0, 256, 256));
        drawBareLines(painter, lines);
        const QPixmap &pin = scene->markers.first().pixmap;
        for (const QPointF &p : std::as_const(markers))
            painter.drawPixmap(p, pin);
    });
}

// A small pan (nothing new to load) followed by the repaint, as a drag frame does.
void BM_MapViewCameraMove(benchmark::State &state)
{
    QImage image(viewSize, QImage::Format_ARGB32_Premultiplied);
    const MapCamera start = scene->view->camera();
    const bool single = state.range(0) == 1;
    std::optional<SingleThreaded> oneThread;
    if (single)
        oneThread.emplace();
    int step = 0;
    timed(state, single ? "camera move, 1 thread" : "camera move", [&] {
        const double dx = (step++ % 2) ? 15.0 : -15.0;
        const QPointF world = scene->view->camera().centerWorld() + QPointF(dx, dx / 2);
        scene->view->setCamera(start.withCenter(MapCamera::unproject(world, start.zoom())), MapEventSource::Move);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        scene->view->render(painter, scene->view->camera().withSize(viewSize));
    });
    scene->view->setCamera(start);
}

// The bare counterpart of a camera move: the lines drawn once into a kept image over the view grown by the view's
// margin, then each frame the background, the tiles from a pixmap already scaled to their size on screen, the kept
// image moved by the pan and the markers at their moved places.
void BM_BarePan(benchmark::State &state)
{
    QImage image(viewSize, QImage::Format_ARGB32_Premultiplied);
    const MapCamera camera = scene->view->camera().withSize(viewSize);
    const int margin = LayerImageCache::margin;
    QImage kept(viewSize + QSize(2 * margin, 2 * margin), QImage::Format_ARGB32_Premultiplied);
    kept.fill(Qt::transparent);
    {
        QPainter painter(&kept);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(margin, margin);
        drawBareLines(painter, simplifiedScreenLines(camera));
    }
    QList<QPointF> markers;
    for (const MapMarker &m : std::as_const(scene->markers))
        markers.append(camera.latLngToScreen(m.point) - QPointF(11, 11));
    const double scale = std::exp2(camera.zoom() - std::round(camera.zoom()));
    const int span = int(std::round(256 * scale));
    const QPixmap scaledTile = scene->tilePixmap.scaled(span, span, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QPixmap &pin = scene->markers.first().pixmap;
    int step = 0;
    timed(state, "bare pan", [&] {
        const double dx = (step++ % 2) ? 15.0 : -15.0;
        const QPointF shift(dx, dx / 2);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(image.rect(), QColor(0xE0, 0xE0, 0xE0));
        for (double y = -37 + shift.y(); y < viewSize.height(); y += span)
            for (double x = -91 + shift.x(); x < viewSize.width(); x += span)
                painter.drawPixmap(QPointF(std::round(x), std::round(y)), scaledTile);
        painter.drawImage(QPointF(-margin, -margin) + shift, kept);
        for (const QPointF &p : std::as_const(markers))
            painter.drawPixmap(p + shift, pin);
    });
}

// A long drag: 12 px per frame, 50 frames one way and 50 back. Kept images are drawn anew each time the view leaves
// their margin, so this mean includes those frames (the worst frame is printed too).
void BM_MapViewLongDrag(benchmark::State &state)
{
    QImage image(viewSize, QImage::Format_ARGB32_Premultiplied);
    const MapCamera start = scene->view->camera();
    int step = 0;
    timed(state, "long drag", [&] {
        const int frame = step++ % 100;
        const double dx = frame < 50 ? 12.0 : -12.0;
        const QPointF world = scene->view->camera().centerWorld() + QPointF(dx, 0);
        scene->view->setCamera(start.withCenter(MapCamera::unproject(world, start.zoom())), MapEventSource::Move);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        scene->view->render(painter, scene->view->camera().withSize(viewSize));
    });
    scene->view->setCamera(start);
}

} // namespace

// Argument 0: the view with its thread pool; 1: on the calling thread alone.
BENCHMARK(BM_MapViewRepaint)->Unit(benchmark::kMillisecond)->DenseRange(0, 1);
BENCHMARK(BM_MapViewRepaintOneLayer)->Unit(benchmark::kMillisecond)->DenseRange(0, 3);
BENCHMARK(BM_BareRepaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapViewCameraMove)->Unit(benchmark::kMillisecond)->DenseRange(0, 1);
BENCHMARK(BM_BarePan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapViewLongDrag)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_MapViewDataChange)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return timing::runBenchmarks(argc, argv, buildScene, [] {
        const auto compare = [](const char *what, const char *view, const char *bare, const char *goal) {
            if (meanMs.count(view) && meanMs.count(bare))
                std::printf("%-24s %6.2f ms (goal < %s), %-12s %6.2f ms, ratio %.2f\n", what, meanMs[view], goal, bare,
                    meanMs[bare], meanMs[view] / meanMs[bare]);
        };
        std::printf("\n");
        compare("full repaint:", "repaint", "bare repaint", "8 ms");
        compare("full repaint, 1 thread:", "repaint, 1 thread", "bare repaint", "8 ms");
        compare("camera move:", "camera move", "bare pan", "4 ms");
        compare("camera move, 1 thread:", "camera move, 1 thread", "bare pan", "4 ms");
        for (const char *name :
            { "repaint: tiles only", "repaint: lines only", "repaint: markers only", "repaint: new lines only" }) {
            if (meanMs.count(name))
                std::printf("%-24s %.2f ms\n", name, meanMs[name]);
        }
        if (meanMs.count("long drag"))
            std::printf("long drag:    %.2f ms mean, %.2f ms worst frame (a kept layer drawn anew)\n",
                meanMs["long drag"], worstMs["long drag"]);
        if (meanMs.count("data change"))
            std::printf("data change:  %.2f ms (setting 20 lines and 500 markers, before the repaint)\n",
                meanMs["data change"]);
    });
}
