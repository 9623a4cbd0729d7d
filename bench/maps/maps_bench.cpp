// The shared locations page at 1920x1080 with 500 places, 300 of them with photos already received: one feed answer
// applied (a list just decoded in which every place changed its title, so every place is read again and the markers
// are set anew) and the next frame of the place markers painted, beside a bare QPainter drawing of the same 500 round
// pixmaps at the same screen places (computed before the timing), both sides timed in turn into images of the same
// size. The goal is 8 ms per answer and frame and at most 1.5 times the bare drawing; both medians and the ratio are
// printed at the end.

#include "bench/bench_support.h"
#include "platform/map_view/map_view.h"
#include "platform/map_view/marker_layer.h"
#include "quorvane/maps/map_pin_photo_cache.h"
#include "quorvane/company_maps/shared_locations_page.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace quorvane;
using namespace quorvane::timing;

namespace {

const QSize viewSize(1920, 1080);

struct Scene
{
    SharedLocationsPage *page = nullptr;
    QJsonArray lists[2];
    QByteArray answers[2]; // the lists as the server sends them
    QList<QPointF> barePlaces;
    QList<QPixmap> barePixmaps;
};
Scene *scene = nullptr;

using quorvane::benchkit::photo;

void buildScene()
{
    scene = new Scene;
    // A member who may add places: the page shows its add button, as for a dispatcher.
    scene->page = new SharedLocationsPage(
        nullptr, [](QJsonObject) {}, [](LatLng) -> QCoro::Task<> { co_return; });
    scene->page->resize(viewSize.width(), viewSize.height() + 120);
    scene->page->show();
    QApplication::processEvents();
    MapView *map = scene->page->map();
    const LatLngBounds box = map->camera().visibleBounds();
    QRandomGenerator rng(11);
    for (int i = 0; i < 500; ++i) {
        const bool withPhoto = i < 300;
        QJsonObject pin { { "id", i + 1 }, { "kind", i % 10 == 0 ? "parking" : "warehouse" },
            { "title", QStringLiteral("Lugar %1").arg(i) }, { "address", QStringLiteral("Calle %1").arg(i) },
            { "lat", box.south + rng.generateDouble() * (box.north - box.south) },
            { "lng", box.west + rng.generateDouble() * (box.east - box.west) }, { "has_photo", withPhoto },
            { "photo_version", withPhoto ? QJsonValue("1") : QJsonValue() }, { "visited", i % 7 != 0 } };
        scene->lists[0].append(pin);
        pin["title"] = QStringLiteral("Lugar %1 ").arg(i);
        scene->lists[1].append(pin);
        if (withPhoto) {
            const QByteArray bytes = photo(i);
            scene->page->photoCache()->get(QString::number(i + 1),
                [bytes]() { return [](QByteArray b) -> QCoro::Task<QByteArray> { co_return b; }(bytes); }, {});
        }
    }
    for (int i = 0; i < 2; ++i)
        scene->answers[i] = QJsonDocument(scene->lists[i]).toJson(QJsonDocument::Compact);
    while (scene->page->photoCache()->size() < 300)
        QApplication::processEvents();
    scene->page->accept(scene->lists[0]);
    const MapCamera &camera = map->camera();
    for (const MapMarker &marker : scene->page->markers()->markers()) {
        scene->barePlaces.append(scene->page->markers()->markerRect(marker, camera).topLeft());
        scene->barePixmaps.append(marker.pixmap);
    }
}

// Both sides run in turn in the same loop, on the same thread, into images of the same size; the page gets each
// answer just decoded, as from the feed, and the decoding is not timed.
void BM_AnswerAndFrameBesideBare(benchmark::State &state)
{
    QImage real(viewSize, QImage::Format_ARGB32_Premultiplied);
    QImage bare(viewSize, QImage::Format_ARGB32_Premultiplied);
    MapView *map = scene->page->map();
    int turn = 0;
    QJsonArray answer;
    timedInTurn(
        state, "answer and frame",
        [&] {
            scene->page->accept(answer);
            real.fill(Qt::transparent);
            QPainter painter(&real);
            scene->page->markers()->paint(painter, map->camera());
        },
        "bare frame",
        [&] {
            bare.fill(Qt::transparent);
            QPainter painter(&bare);
            for (qsizetype i = 0; i < scene->barePlaces.size(); ++i)
                painter.drawPixmap(scene->barePlaces[i], scene->barePixmaps[i]);
        },
        [&] {
            turn = 1 - turn;
            answer = QJsonDocument::fromJson(scene->answers[turn]).array();
        });
}

} // namespace

BENCHMARK(BM_AnswerAndFrameBesideBare)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv, buildScene, [] {
        const double ours = medianMs()["answer and frame"];
        const double bare = medianMs()["bare frame"];
        if (bare > 0)
            std::printf("\n500 places (300 photos), medians: answer and frame %.2f ms (goal < 8 ms), bare drawing %.2f "
                        "ms, ratio %.2f (goal <= 1.5)\n",
                ours, bare, ours / bare);
        delete scene->page;
        delete scene;
    });
}
