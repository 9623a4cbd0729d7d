// The fleet map at a large company's size.
//
// One animation frame of 500 moving trucks at 1920x1080: the smooth truck layer's tick (positions along each
// truck's path), the placing of the plate labels and the painting of the markers, beside a bare QPainter drawing of
// the same 500 bubbles and 500 plate labels at their usual screen places (positions computed before the timing),
// both sides timed in turn. Once while the camera rests (trucks gliding at a city's zoom move by a device pixel now
// and then) and once while the map pans by a pixel each frame (every marker moves). The goal is 4 ms per frame and
// at most 1.5 times the bare drawing.
//
// One change of the fleet map page with 1,200 company places (400 with photos already received, one in ten a
// parking), 500 trucks on the road and 200 parked: new fleet rows taken by the state and the page brought up to date
// (trucks, places, parked trucks, overlays), beside a bare hand-over of the same finished marker lists to layers of
// their own (the floor of any change), both sides timed in turn. The goal is 16 ms per change.
//
// All figures and the ratios are printed at the end.

#include "bench/bench_support.h"
#include "platform/map_view/map_camera.h"
#include "platform/map_view/map_view.h"
#include "platform/map_view/marker_layer.h"
#include "quorvane/company_maps/fleet_map_page.h"
#include "quorvane/company_maps/fleet_map_state.h"
#include "quorvane/fleet/live_truck_marker.h"
#include "quorvane/fleet/smooth_truck_layer.h"
#include "quorvane/maps/map_pin_photo_cache.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <algorithm>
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
    // The bare drawing: every truck's bubble and its plate label at its usual place.
    QList<QPointF> barePlaces;
    QList<QPixmap> barePixmaps;
    int panned = 0;
};
Scene *scene = nullptr;

// The fleet map page of a large company.
struct PageScene
{
    FleetMapState *state = nullptr;
    FleetMapPage *page = nullptr;
    QJsonArray rows[2]; // the fleet rows of two ticks: every truck a little further on
    int next = 0;
    MarkerLayer bareLayers[3];
    QList<MapMarker> bareMarkers[3];
};
PageScene *pageScene = nullptr;

using quorvane::benchkit::photo;

QString isoTime(const QDateTime &at)
{
    return at.toUTC().toString(Qt::ISODateWithMs);
}

void buildPageScene()
{
    pageScene = new PageScene;
    PageScene &p = *pageScene;
    p.state = new FleetMapState(nullptr, FleetHost {});
    p.state->showCompanyPins = true;
    p.page = new FleetMapPage(p.state, nullptr, FleetPageCallbacks {});
    p.page->resize(viewSize);
    p.page->show();
    QApplication::processEvents();
    const LatLngBounds box = p.page->map()->camera().visibleBounds();
    QRandomGenerator rng(5);
    const auto anywhere = [&]() {
        return LatLng { box.south + rng.generateDouble() * (box.north - box.south),
            box.west + rng.generateDouble() * (box.east - box.west) };
    };
    QJsonArray pins;
    for (int i = 0; i < 1200; ++i) {
        const bool withPhoto = i % 3 == 0;
        const LatLng at = anywhere();
        pins.append(QJsonObject { { "id", i + 1 }, { "kind", i % 10 == 0 ? "parking" : "warehouse" },
            { "title", QStringLiteral("Lugar %1").arg(i) }, { "address", QStringLiteral("Calle %1").arg(i) },
            { "lat", at.lat }, { "lng", at.lon }, { "has_photo", withPhoto },
            { "photo_version", withPhoto ? QJsonValue("1") : QJsonValue() }, { "visited", i % 7 != 0 } });
        if (withPhoto) {
            const QByteArray bytes = photo(i);
            p.state->pinPhotos()->get(QString::number(i + 1),
                [bytes]() { return [](QByteArray b) -> QCoro::Task<QByteArray> { co_return b; }(bytes); }, {});
        }
    }
    p.state->acceptPins(pins);
    QJsonArray catalog;
    for (int i = 0; i < 200; ++i) {
        const LatLng at = anywhere();
        catalog.append(QJsonObject { { "id", 5000 + i }, { "plate", QStringLiteral("%1PRK").arg(5000 + i) },
            { "driver_name", "Ana" },
            { "last_position",
                QJsonObject { { "lat", at.lat }, { "lng", at.lon }, { "recorded_at", isoTime(t0) } } } });
    }
    const QDateTime now = p.state->serverNow();
    for (int i = 0; i < 500; ++i) {
        const LatLng at = anywhere();
        for (int tick = 0; tick < 2; ++tick) {
            const QJsonObject road { { "lat", at.lat + 0.0002 * tick }, { "lng", at.lon + 0.0001 * tick },
                { "at", isoTime(now.addSecs(-2 + tick)) } };
            p.rows[tick].append(QJsonObject { { "shift_id", 1000 + i }, { "member_id", 2000 + i },
                { "plate", QStringLiteral("%1BCD").arg(1000 + i) }, { "driver_name", "Luis" }, { "active", true },
                { "motion", QJsonObject { { "road_position", road }, { "speed_kmh", 80 } } },
                { "last_position",
                    QJsonObject { { "lat", at.lat }, { "lng", at.lon }, { "recorded_at", isoTime(now) } } } });
        }
    }
    p.state->takeCatalog(catalog);
    p.state->takeRows(p.rows[0]);
    // Every photo in the cache, the markers drawn once.
    for (int i = 0; i < 100 && p.state->pinPhotos()->size() < 400; ++i)
        QApplication::processEvents();
    p.page->applyState();
    p.bareMarkers[0] = p.page->placesLayer()->markers();
    p.bareMarkers[1] = p.page->parkedLayer()->markers();
    std::printf("fleet map page: %lld place markers, %lld parked, %lld trucks\n", qint64(p.bareMarkers[0].size()),
        qint64(p.bareMarkers[1].size()), qint64(p.page->trucks()->samples().size()));
}

void BM_FleetMapChange(benchmark::State &state)
{
    PageScene &p = *pageScene;
    timedInTurn(
        state, "page change",
        [&] {
            p.next = 1 - p.next;
            p.state->takeRows(p.rows[p.next]);
        },
        "bare markers",
        [&] {
            for (int i = 0; i < 2; ++i)
                p.bareLayers[i].setMarkers(p.bareMarkers[i]);
        });
}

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
        // As the fleet map page makes them: one bubble for all, each plate a label of its own.
        const QString plate = QStringLiteral("%1BCD").arg(1000 + i);
        s.size = LiveTruckMarker::boxSize(false);
        s.centreOffset = QPointF(0, -LiveTruckMarker::pointBelowCentre);
        s.pixmap = LiveTruckMarker::pixmap(QString(), s.size, 1.0);
        s.hitBox = LiveTruckMarker::hitBox(QString(), s.size);
        s.label = LiveTruckMarker::labelPixmap(plate, s.size, 1.0);
        s.labelBox = LiveTruckMarker::labelRect(plate, s.size);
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
        const QPointF topLeft = scene->layer.markerRect(s, scene->camera).topLeft();
        scene->barePlaces.append(topLeft);
        scene->barePixmaps.append(s.pixmap);
        scene->barePlaces.append(topLeft + s.labelBox.topLeft());
        scene->barePixmaps.append(s.label);
    }
}

void bareFrame(QImage &image, QPointF shift)
{
    image.fill(Qt::transparent);
    QPainter painter(&image);
    for (qsizetype i = 0; i < scene->barePlaces.size(); ++i)
        painter.drawPixmap(scene->barePlaces[i] + shift, scene->barePixmaps[i]);
}

// Both sides in turn, so that they meet the same load of the machine.
void BM_TruckLayerFrame(benchmark::State &state)
{
    QImage image(viewSize, QImage::Format_ARGB32_Premultiplied);
    qint64 clock = 0;
    timedInTurn(
        state, "layer frame",
        [&] {
            clock = (clock + 16) % 2400; // stay inside the glide
            scene->layer.tick(clock);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            scene->layer.paint(painter, scene->camera);
        },
        "bare frame", [&] { bareFrame(image, {}); });
}

// The same while the map pans by a pixel each frame: every marker moves, so every one is drawn.
void BM_TruckLayerPanFrame(benchmark::State &state)
{
    QImage image(viewSize, QImage::Format_ARGB32_Premultiplied);
    qint64 clock = 0;
    const QPointF centre = scene->camera.centerWorld();
    timedInTurn(
        state, "panned frame",
        [&] {
            clock = (clock + 16) % 2400;
            scene->panned = (scene->panned + 1) % 64;
            scene->layer.tick(clock);
            const MapCamera camera = scene->camera.withCenter(
                MapCamera::unproject(centre + QPointF(scene->panned, 0), scene->camera.zoom()));
            image.fill(Qt::transparent);
            QPainter painter(&image);
            scene->layer.paint(painter, camera);
        },
        "bare panned frame", [&] { bareFrame(image, QPointF(-scene->panned, 0)); });
}

} // namespace

BENCHMARK(BM_TruckLayerFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TruckLayerPanFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FleetMapChange)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char **argv)
{
    return runBenchmarks(
        argc, argv,
        [] {
            buildScene();
            buildPageScene();
        },
        [] {
            if (medianMs().count("layer frame") && medianMs().count("bare frame"))
                std::printf(
                    "\n500 trucks, one frame: %.2f ms (goal < 4 ms), bare drawing %.2f ms, ratio %.2f (goal <= 1.5)\n",
                    medianMs()["layer frame"], medianMs()["bare frame"],
                    medianMs()["layer frame"] / medianMs()["bare frame"]);
            if (medianMs().count("panned frame") && medianMs().count("bare panned frame"))
                std::printf("500 trucks, one frame while the map pans: %.2f ms (goal < 4 ms), bare drawing %.2f ms, "
                            "ratio %.2f (goal <= 1.5)\n",
                    medianMs()["panned frame"], medianMs()["bare panned frame"],
                    medianMs()["panned frame"] / medianMs()["bare panned frame"]);
            if (medianMs().count("page change") && medianMs().count("bare markers"))
                std::printf(
                    "1,200 places, 500 trucks, 200 parked, one change of the fleet map: %.2f ms (goal < 16 ms), "
                    "bare hand-over of its markers %.2f ms, ratio %.1f\n",
                    medianMs()["page change"], medianMs()["bare markers"],
                    medianMs()["page change"] / std::max(medianMs()["bare markers"], 1e-6));
            delete pageScene->page;
            delete pageScene->state;
            delete pageScene;
            delete scene;
        });
}
