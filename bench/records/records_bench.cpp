// The route image of a long trip: 20,000 road-matched points (JSON, as the backend sends them, with traffic
// stretches and a few breaks) turned into lines by matchedRoadSegments and drawn by a fresh polyline layer into
// the 1800 x 612 capture of a 1000 x 340 map, as one capture does. Beside it, bare QPainter polylines of the same
// lines (border stroke, then colour stroke) at the same screen places, projected before the timing. The goal is at
// most 1.5 times the bare drawing; both figures and the ratio are printed at the end.

#include "bench/bench_support.h"
#include "platform/map_view/map_camera.h"
#include "platform/map_view/polyline_layer.h"
#include "quorvane/trips/route_records.h"

#include <QApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>

using namespace quorvane;
using namespace quorvane::timing;

namespace {

const QSize mapSize(1000, 340);
constexpr double ratio = 1.8;

struct Scene
{
    QJsonArray points;
    MapCamera camera;
    QList<QPolygonF> bareLines;
    QList<QColor> bareColours;
};
Scene *scene = nullptr;

void buildScene()
{
    scene = new Scene;
    // A winding drive of about 600 km across Spain, one point every 30 m.
    QList<LatLng> positions;
    for (int i = 0; i < 20000; ++i) {
        const double t = i / 20000.0;
        const LatLng p { 41.38 - 1.0 * t + 0.08 * std::sin(t * 40), 2.17 - 5.9 * t + 0.05 * std::cos(t * 55) };
        positions.append(p);
        QJsonObject point { { "lat", p.lat }, { "lng", p.lon } };
        const int stretch = (i / 400) % 10;
        if (stretch == 3) {
            point.insert("traffic_verified", true);
            point.insert("congested", true);
        } else if (stretch == 6) {
            point.insert("traffic_verified", true);
            point.insert("slowed", true);
        }
        if (i % 5000 == 4999)
            point.insert("break_before", true);
        scene->points.append(point);
    }
    CameraFit fit;
    fit.bounds = LatLngBounds::fromPoints(positions);
    fit.padding = QMarginsF(60, 60, 60, 38);
    fit.maxZoom = 18;
    scene->camera = MapCamera(positions.first(), 17, 0, QSizeF(mapSize)).fitted(fit);
    for (const RoadLine &line : matchedRoadSegments(scene->points)) {
        QPolygonF screen;
        for (const LatLng &p : line.points)
            screen.append(scene->camera.latLngToScreen(p));
        scene->bareLines.append(screen);
        scene->bareColours.append(line.color);
    }
}

QImage captureImage()
{
    QImage image(mapSize * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    return image;
}

void BM_RouteLines(benchmark::State &state)
{
    timed(state, "route lines", [&] {
        QImage image = captureImage();
        PolylineLayer layer;
        QList<MapPolyline> lines;
        for (const RoadLine &line : matchedRoadSegments(scene->points)) {
            MapPolyline polyline;
            polyline.points = line.points;
            polyline.color = line.color;
            polyline.strokeWidth = line.width;
            polyline.borderWidth = line.borderWidth;
            polyline.borderColor = line.borderColor;
            lines.append(polyline);
        }
        layer.setPolylines(lines);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        layer.paint(painter, scene->camera);
        benchmark::DoNotOptimize(image.constBits());
    });
}

void BM_BarePolylines(benchmark::State &state)
{
    timed(state, "bare polylines", [&] {
        QImage image = captureImage();
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        for (qsizetype i = 0; i < scene->bareLines.size(); ++i) {
            painter.setPen(QPen(Qt::white, 5 + 2 * 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPolyline(scene->bareLines[i]);
            painter.setPen(QPen(scene->bareColours[i], 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPolyline(scene->bareLines[i]);
        }
        benchmark::DoNotOptimize(image.constBits());
    });
}

} // namespace

BENCHMARK(BM_RouteLines)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BarePolylines)->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv, buildScene, [] {
        if (meanMs().count("route lines") && meanMs().count("bare polylines"))
            std::printf("\n20,000-point trace into a 1800 x 612 image: %.2f ms, bare QPainter polylines %.2f ms, "
                        "ratio %.2f (goal <= 1.5)\n",
                meanMs()["route lines"], meanMs()["bare polylines"],
                meanMs()["route lines"] / meanMs()["bare polylines"]);
        delete scene;
    });
}
