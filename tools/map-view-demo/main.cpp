// A window with the map view over tiles from a loopback server, with lines, areas, dots, a few hundred markers
// and one interactive card. Wheel, drag, double-click and touchpad gestures move the map; a click prints the point.

#include "demo_tile_server.h"

#include "platform/map_view/circle_layer.h"
#include "platform/map_view/map_view.h"
#include "platform/map_view/marker_layer.h"
#include "platform/map_view/polygon_layer.h"
#include "platform/map_view/polyline_layer.h"
#include "platform/map_view/tile_layer.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

using namespace quorvane;

namespace {
// Draws a white-rimmed dot in 22 by 22 logical pixels; at a ratio of 2 the pixmap holds 44 by 44.
// The ratio is set before painting so that the coordinates below stay logical.
QPixmap markerPixmap(QColor color, qreal dpr)
{
    QPixmap pixmap(QSize(22, 22) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(color);
    // With half the two-pixel pen outside it, the circle spans 1 to 21 and leaves a one-pixel
    // margin for smooth edges.
    p.drawEllipse(QRectF(2, 2, 18, 18));
    return pixmap;
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Shares this thread with the window, so tile requests are answered only while the event loop
    // runs. It is declared before the view and therefore outlives it.
    DemoTileServer server;
    // Port 0 lets the system pick a free one, which urlTemplate reads back below; listening must
    // come first.
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "map-view-demo: cannot start the tile server\n");
        return 1;
    }

    const LatLng madrid { 40.4168, -3.7038 };
    MapView view({ madrid, 11.5, 0, 0, 20 });
    view.setWindowTitle(QStringLiteral("Map view demo"));
    view.resize(1280, 800);

    TileLayerOptions tiles;
    tiles.urlTemplate = server.urlTemplate();
    tiles.maxNativeZoom = 16;
    tiles.headers.insert("User-Agent", "map-view-demo");
    view.addLayer(new TileLayer(tiles));

    auto *areas = new PolygonLayer;
    areas->setPolygons({ MapPolygon { { { 40.43, -3.72 }, { 40.45, -3.70 }, { 40.44, -3.67 }, { 40.42, -3.68 } },
                             QColor(33, 150, 243, 40), 2, QColor(33, 150, 243) },
        MapPolygon { { { 40.39, -3.74 }, { 40.40, -3.72 }, { 40.38, -3.71 } }, QColor(76, 175, 80, 60), 2,
            QColor(76, 175, 80) } });
    view.addLayer(areas);

    auto *lines = new PolylineLayer;
    QList<LatLng> route;
    // 401 points run from longitude -3.80 to -3.62 while the latitude climbs 0.1 degrees with a
    // sine wave on top. Halfway, at i = 200, t is 0.5 and the point is about 40.4165, -3.71.
    for (int i = 0; i <= 400; ++i) {
        const double t = i / 400.0;
        route.append({ 40.36 + 0.1 * t + 0.01 * std::sin(t * 30), -3.80 + 0.18 * t });
    }
    lines->setPolylines({ MapPolyline { route, 5, QColor(0x1E, 0x88, 0xE5), 1.5, QColor(255, 255, 255, 204) } });
    view.addLayer(lines);

    auto *dots = new CircleLayer;
    QList<MapCircle> circles;
    for (int i = 0; i < 40; ++i)
        circles.append(MapCircle { route[i * 10], 4, QColor(0xE5, 0x39, 0x35), 1, Qt::white });
    dots->setCircles(circles);
    view.addLayer(dots);

    auto *markers = new MarkerLayer;
    QList<MapMarker> list;
    // The pins are painted for the ratio the view reports at this moment.
    const qreal dpr = view.devicePixelRatioF();
    const QPixmap pins[] = { markerPixmap(QColor(0x20, 0x2C, 0x3C), dpr), markerPixmap(QColor(0xFF, 0xB3, 0x00), dpr) };
    auto *rng = QRandomGenerator::global();
    for (int i = 0; i < 400; ++i) {
        // Random offsets reach 0.15 degrees of latitude and 0.2 of longitude either way, so the
        // markers differ on each run.
        const LatLng p { madrid.lat + (rng->generateDouble() - 0.5) * 0.3,
            madrid.lon + (rng->generateDouble() - 0.5) * 0.4 };
        list.append(MapMarker { p, { 22, 22 }, {}, pins[i % 2], {}, QStringLiteral("marker-%1").arg(i) });
    }
    auto *card = new QWidget;
    card->setAutoFillBackground(true);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->addWidget(new QLabel(QStringLiteral("Interactive card")));
    auto *button = new QPushButton(QStringLiteral("Centre here"));
    cardLayout->addWidget(button);
    // Naming the view as context ends the connection when the view is destroyed, so the captured
    // reference is not used afterwards.
    QObject::connect(button, &QPushButton::clicked, &view, [&view, madrid] { view.moveTo(madrid, 14, true); });
    // This marker carries a widget in place of a pixmap, which is what lets its button take
    // clicks.
    list.append(MapMarker { madrid, { 160, 80 }, Qt::AlignTop | Qt::AlignHCenter, {}, card, QStringLiteral("card") });
    markers->setMarkers(list);
    view.addLayer(markers);

    QObject::connect(markers, &MarkerLayer::markerTapped, [](int, const QString &key) {
        std::printf("marker %s\n", qPrintable(key));
        // Flushing makes the line appear at once even when the output goes to a pipe, where it
        // would otherwise stay buffered.
        std::fflush(stdout);
    });
    QObject::connect(&view, &MapView::tapped, [](LatLng p, QPointF) {
        std::printf("tap %.6f, %.6f\n", p.lat, p.lon);
        std::fflush(stdout);
    });
    view.show();
    return app.exec();
}
