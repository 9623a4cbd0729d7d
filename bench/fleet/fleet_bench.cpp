// One animation frame of 500 moving trucks at 1920x1080: the smooth truck layer's tick (positions along each
// truck's path) and its painting of the cached marker pixmaps, beside a bare QPainter drawing of the same 500
// pixmaps at the same screen places (positions computed before the timing). The goal is 4 ms per frame and at
// most 1.5 times the bare drawing; both figures and the ratio are printed at the end.

#include "bench/bench_support.h"
#include "platform/map_view/map_camera.h"
#include "quorvane/fleet/live_truck_marker.h"
#include "quorvane/fleet/smooth_truck_layer.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace quorvane;
using namespace quorvane::timing;

namespace {

const QSize viewSize(1920, 1080);
const QDateTime t0 = QDateTime(QDate(2026, 5, 4), QTime(10, 0), Qt::UTC);

struct Scene
{
    SmoothTruckLayer layer;
    MapCamera camera { LatLng { 40.4168, -3.7038 }, 11.5, 0, QSizeF(viewSize) };
    QList<QPointF> barePlaces;
    QList<QPixmap> barePixmaps;
};
Scene *scene = nullptr;

TruckMapFix fix(int i, LatLng at, const QDateTime &when)
{
    TruckMapFix f;
    f.key = QStringLiteral("s%1:%2").arg(i).arg(1000 + i);
    f.position = at;
    f.recordedAt = when;
    f.live = true;
    return f;
}

QList<TruckMarkerSample> samples(const QList<LatLng> &points, const QDateTime &when)
{
    QList<TruckMarkerSample> list;
    for (int i = 0; i < points.size(); ++i) {
        TruckMarkerSample s;
        s.fix = fix(i, points[i], when);
        s.size = LiveTruckMarker::boxSize(false);
        s.centreOffset = QPointF(0, -LiveTruckMarker::pointBelowCentre);
        s.pixmap = LiveTruckMarker::pixmap(QStringLiteral("%1BCD").arg(1000 + i), s.size, 1.0);
        list.append(s);
    }
    return list;
}

void buildScene()
{
    scene = new Scene;
    QRandomGenerator rng(7);
    QList<LatLng> start, next;
    const LatLngBounds box = scene->camera.visibleBounds();
    for (int i = 0; i < 500; ++i) {
        const LatLng at { box.south + rng.generateDouble() * (box.north - box.south),
            box.west + rng.generateDouble() * (box.east - box.west) };
        start.append(at);
        next.append(LatLng { at.lat + 0.0003, at.lon + 0.0002 }); // about 40 m in 2 s
    }
    scene->layer.setNowSource([]() { return t0.addSecs(2); });
    scene->layer.setSamples(samples(start, t0));
    scene->layer.setSamples(samples(next, t0.addSecs(2)));
    // The bare drawing: the same pixmaps at the places of the middle of the glide.
    scene->layer.tick(1200);
    for (const TruckMarkerSample &s : scene->layer.samples()) {
        scene->barePlaces.append(scene->layer.markerRect(s, scene->camera).topLeft());
        scene->barePixmaps.append(s.pixmap);
    }
}

void BM_TruckLayerFrame(benchmark::State &state)
{
    QImage image(viewSize, QImage::Format_ARGB32_Premultiplied);
    qint64 clock = 0;
    timed(state, "layer frame", [&] {
        clock = (clock + 16) % 2400; // stay inside the glide
        scene->layer.tick(clock);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        scene->layer.paint(painter, scene->camera);
    });
}

void BM_BareFrame(benchmark::State &state)
{
    QImage image(viewSize, QImage::Format_ARGB32_Premultiplied);
    timed(state, "bare frame", [&] {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        for (qsizetype i = 0; i < scene->barePlaces.size(); ++i)
            painter.drawPixmap(scene->barePlaces[i], scene->barePixmaps[i]);
    });
}

} // namespace

BENCHMARK(BM_TruckLayerFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BareFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv, buildScene, [] {
        if (meanMs().count("layer frame") && meanMs().count("bare frame"))
            std::printf(
                "\n500 trucks, one frame: %.2f ms (goal < 4 ms), bare drawing %.2f ms, ratio %.2f (goal <= 1.5)\n",
                meanMs()["layer frame"], meanMs()["bare frame"], meanMs()["layer frame"] / meanMs()["bare frame"]);
        delete scene;
    });
}
