/*
 * Checks the map widget, its camera, controller and layers with Qt Test by comparing camera
 * values, emitted signals and painted pixels with numbers worked out in advance. Projection tests
 * use a bare MapCamera, while gesture tests send synthetic events to a shown MapView and read back
 * its camera and signal spies. Tile tests paint once to start the loads, wait for the cache and
 * paint again, with tiles from a loopback server, a data: URL or a port that refuses connections.
 * The tests build their own views and layers, so they don't depend on each other; the message
 * counter at file scope is reset by the test that uses it.
 */
#include "loopback_tile_server.h"

#include "platform/map_view/circle_layer.h"
#include "platform/map_view/frame_ticker.h"
#include "platform/map_view/map_camera.h"
#include "platform/map_view/map_controller.h"
#include "platform/map_view/map_view.h"
#include "platform/map_view/marker_layer.h"
#include "platform/map_view/polygon_layer.h"
#include "platform/map_view/polyline_layer.h"
#include "platform/map_view/tile_layer.h"
#include "platform/map_view/wms_options.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QWheelEvent>

#include <cmath>

using namespace quorvane;

namespace {

// Gives the projection tests a common camera. With the default size the view's middle is at (400,
// 300), a number many tests below write out directly, so changing the default size breaks them.
// The zoom limits are wide enough for the zooms used here and keep limits from deciding a result
// unless a test asks for that.
MapCamera camera(double lat, double lon, double zoom, double rotation = 0.0, QSizeF size = { 800, 600 })
{
    return MapCamera({ lat, lon }, zoom, rotation, size).withZoomLimits(0, 22);
}

// sendEvent delivers synchronously, so the widget has handled the event when this returns and a
// test may check the result on the next line. `button` is the one that changed and `buttons` the
// state after the event: a press has the button in both, a move has NoButton as the first, and a
// release has it missing from the second.
void sendMouse(QWidget *w, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// Presses at `from`, sends `steps` evenly spaced moves and releases at `to`. The last move has the
// factor steps / steps = 1 and so lands on `to` itself, which lets tests compare the final camera
// exactly. From (300, 300) to (360, 270) in six steps, each move adds (10, -5). There is no wait
// between the events, so tests that depend on pointer speed send their own moves.
void drag(QWidget *w, QPointF from, QPointF to, int steps = 6)
{
    sendMouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= steps; ++i)
        sendMouse(w, QEvent::MouseMove, from + (to - from) * (double(i) / steps), Qt::NoButton, Qt::LeftButton);
    sendMouse(w, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

// `angle` is in Qt's unit of an eighth of a degree, where 120 is one notch of an ordinary wheel
// and a positive value turns away from the user. The pixel delta stays null, as with a plain
// mouse, so the widget has just the angle to work with.
void wheel(QWidget *w, QPointF pos, int angle)
{
    QWheelEvent event(
        pos, w->mapToGlobal(pos), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &event);
}

// Repeats the sequence Qt delivers for a real double click, in which the second press arrives as
// MouseButtonDblClick in place of a MouseButtonPress. The first press and release are sent too, so
// the widget has to cope with what looks like a single click before the double one.
void doubleClick(QWidget *w, QPointF pos)
{
    sendMouse(w, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton);
    sendMouse(w, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
    sendMouse(w, QEvent::MouseButtonDblClick, pos, Qt::LeftButton, Qt::LeftButton);
    sendMouse(w, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
}

// A QPixmap starts with undefined content, so the fill is what makes the colour dependable. It
// needs a running QApplication, which QTEST_MAIN provides at the end.
QPixmap solidPixmap(QSize size, QColor color)
{
    QPixmap p(size);
    p.fill(color);
    return p;
}

} // namespace

// Qt Test runs the private slots as test functions in the order of declaration. A slot ending in
// _data is not a test itself: it fills the table for the slot of the same name, which then runs
// once per row and reads the row with QFETCH. A new column therefore has to be added to both, with
// the same name and type.
class TestMapView : public QObject
{
    Q_OBJECT

private slots:
    void projectionRoundTrip_data();
    void projectionRoundTrip();
    void projectionLimitsAndWrap();
    void antimeridianNeighbours();
    void visibleBoundsCoverRotatedView();
    void fitBounds_data();
    void fitBounds();
    void zoomAroundKeepsAnchor();

    void dragMovesCentreByDraggedDistance();
    void dragOnRotatedMap();
    void flingContinuesAfterRelease();
    void burstDragGlidesABoundedWay();
    void wheelZoomKeepsPointUnderCursor();
    void doubleClickZoomsInByOneAroundPoint();
    void disabledGesturesDoNothing_data();
    void disabledGesturesDoNothing();
    void tapLongPressAndMarkerTap();
    void drawingSurfaceSignals();
    void controllerCommandsAndEventStream();
    void tickerRunsOnlyWhileAnimatingAndActive();

    void tileUrls_data();
    void tileUrls();
    void wmsGetMapUrls_data();
    void wmsGetMapUrls();
    void overZoomDrawsParentQuarterWithOneRequest();
    void redrawAtRestMatchesFirstDrawing_data();
    void redrawAtRestMatchesFirstDrawing();
    void pausedViewLoadsNothing();
    void closingWhileLoadsFailLeavesNoNetworkWarning();
    void tilesCoverTheBackgroundOnlyWhenOpaque_data();
    void tilesCoverTheBackgroundOnlyWhenOpaque();
    void clipPathEvenOdd();

    void markerHitTesting();
    void snapshotOfOneLayer();
    void polylineSimplificationKeepsEnds();
};

// Rows mix fractional zooms, turned maps, both hemispheres and points across the antimeridian. In
// "across antimeridian east" the centre is at 179.9 and the point at -179.95, just 0.15 degrees
// further east; at zoom 8 a degree is 65536 / 360 = 182 px, so the point belongs about 27 px right
// of the centre and not nearly a whole world to the left.
void TestMapView::projectionRoundTrip_data()
{
    QTest::addColumn<double>("centerLat");
    QTest::addColumn<double>("centerLon");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<double>("rotation");
    QTest::addColumn<double>("lat");
    QTest::addColumn<double>("lon");
    QTest::newRow("madrid") << 40.4168 << -3.7038 << 11.5 << 0.0 << 40.42 << -3.70;
    QTest::newRow("rotated 30") << 40.4168 << -3.7038 << 14.0 << 30.0 << 40.415 << -3.71;
    QTest::newRow("rotated 270") << 52.0 << 13.0 << 9.3 << 270.0 << 52.3 << 12.6;
    QTest::newRow("south west") << -33.9 << 18.4 << 6.0 << 45.0 << -34.5 << 17.9;
    QTest::newRow("across antimeridian east") << 0.0 << 179.9 << 8.0 << 0.0 << 0.1 << -179.95;
    QTest::newRow("across antimeridian west") << -10.0 << -179.8 << 8.0 << 90.0 << -10.2 << 179.7;
    QTest::newRow("high latitude") << 70.0 << 20.0 << 5.0 << 10.0 << 75.0 << 25.0;
}

// Checks that the two conversions are inverses of each other, starting once from a geographic
// point and once from a screen point. Tolerances are needed because both go through floating-point
// trigonometry; they are far below a pixel.
void TestMapView::projectionRoundTrip()
{
    QFETCH(double, centerLat);
    QFETCH(double, centerLon);
    QFETCH(double, zoom);
    QFETCH(double, rotation);
    QFETCH(double, lat);
    QFETCH(double, lon);
    const MapCamera c = camera(centerLat, centerLon, zoom, rotation);
    // The centre is in the middle of the view.
    const QPointF middle = c.latLngToScreen(c.center());
    QVERIFY(std::abs(middle.x() - 400) < 1e-6 && std::abs(middle.y() - 300) < 1e-6);
    // The point is on screen (near the centre) and comes back unchanged.
    const QPointF s = c.latLngToScreen({ lat, lon });
    // Both conversions could agree with each other and still use the wrong copy of the world, so
    // the position is checked too. The rectangle spans x from -800 to 1600 and y from -800 to
    // 1400. At the lowest zoom in the table, 5, the world is 256 * 32 = 8192 px wide, so a point
    // that is one world off falls outside.
    QVERIFY2(QRectF(-800, -800, 2400, 2200).contains(s), qPrintable(QString("%1,%2").arg(s.x()).arg(s.y())));
    const LatLng back = c.screenToLatLng(s);
    QVERIFY(std::abs(back.lat - lat) < 1e-9);
    QVERIFY(std::abs(back.lon - lon) < 1e-9);
    // Screen -> geo -> screen as well.
    const QPointF p(123.5, 456.25);
    const QPointF again = c.latLngToScreen(c.screenToLatLng(p));
    QVERIFY(std::abs(again.x() - p.x()) < 1e-6 && std::abs(again.y() - p.y()) < 1e-6);
}

// Pins down the conventions the rest of the map code builds on: world pixels start at the
// north-west corner, y grows southwards, and the world is 256 px wide at zoom 0 and doubles with
// each level.
void TestMapView::projectionLimitsAndWrap()
{
    // Latitudes beyond the Mercator limit project onto it.
    QCOMPARE(MapCamera::project({ 89.9, 0 }, 3), MapCamera::project({ MapCamera::maxLatitude, 0 }, 3));
    QCOMPARE(MapCamera::project({ MapCamera::maxLatitude, 0 }, 0).y(), 0.0);
    QVERIFY(std::abs(MapCamera::project({ -MapCamera::maxLatitude, 0 }, 0).y() - 256.0) < 1e-9);
    // At zoom 1 the world is 512 px wide, so latitude 0, longitude 0 lies at half of that on both
    // axes.
    QCOMPARE(MapCamera::project({ 0, 0 }, 1), QPointF(256, 256));
    QCOMPARE(MapCamera::worldSizeAt(3), 2048.0);
    // Longitudes wrap.
    QCOMPARE(MapCamera::wrapLongitude(190.0), -170.0);
    QCOMPARE(MapCamera::wrapLongitude(-540.0), -180.0);
    QCOMPARE(MapCamera::wrapLongitude(180.0), -180.0);
    // The constructor normalises its centre: longitude 370 wraps to 10, while latitude 95 is
    // clamped to the Mercator limit, since latitudes do not wrap.
    QCOMPARE(MapCamera({ 95, 370 }, 2).center().lon, 10.0);
    QCOMPARE(MapCamera({ 95, 370 }, 2).center().lat, MapCamera::maxLatitude);
    // A screen point beyond the world's east edge reads as a wrapped longitude.
    const MapCamera c = camera(0, 170, 2);
    // At zoom 2 the world is 1024 px, or 2.84 px per degree. The point is 390 px right of the
    // centre, which is 137 degrees; 170 + 137 = 307 wraps to about -53, hence the check for a
    // negative longitude.
    const LatLng far = c.screenToLatLng({ 790, 300 });
    QVERIFY(far.lon >= -180 && far.lon < 180);
    QVERIFY(far.lon < 0);
}

// Positions near the antimeridian have to be taken from the copy of the world closest to the
// centre, both for single points and for the successive points of a line.
void TestMapView::antimeridianNeighbours()
{
    // Centred just west of the antimeridian, a point just east of it is drawn a little to the right.
    const MapCamera c = camera(0, 179.9, 10);
    const QPointF east = c.latLngToScreen({ 0, -179.9 });
    const double pxPerDegree = c.worldSize() / 360.0;
    // The distance between 179.9 and -179.9 is 0.2 degrees the short way round. At 728.2 px per
    // degree the point belongs at x = 400 + 145.6 = 545.6.
    QVERIFY(std::abs(east.x() - (400 + 0.2 * pxPerDegree)) < 1e-6);
    // A line across it stays continuous on screen.
    PolylineLayer layer;
    // The line is 4 px wide and lies on the equator, which is y = 300 in this view, so row 300
    // falls inside the stroke and has its full colour.
    layer.setPolylines({ MapPolyline { { { 0, 179.95 }, { 0, -179.95 } }, 4, Qt::red } });
    QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    layer.paint(painter, c);
    painter.end();
    // From x = 436 to 509 (728 px per degree): across the antimeridian at 473, not across the whole screen.
    QCOMPARE(image.pixelColor(473, 300), QColor(Qt::red));
    QCOMPARE(image.pixelColor(440, 300), QColor(Qt::red));
    QCOMPARE(image.pixelColor(505, 300), QColor(Qt::red));
    // A line drawn the long way round would leave 436 to the left and cover both x = 10 and x =
    // 420. These two white pixels rule that out, while the red ones above show that the short
    // piece is there.
    QCOMPARE(image.pixelColor(10, 300), QColor(Qt::white));
    QCOMPARE(image.pixelColor(420, 300), QColor(Qt::white));
}

// For a map that is not turned, the bounds are given by two opposite corners. A turned view needs
// the enclosing box of its four corners, which the second part checks.
void TestMapView::visibleBoundsCoverRotatedView()
{
    const MapCamera plain = camera(40, -3, 10);
    const LatLngBounds b = plain.visibleBounds();
    QVERIFY(std::abs(b.west - plain.screenToLatLng({ 0, 0 }).lon) < 1e-9);
    QVERIFY(std::abs(b.north - plain.screenToLatLng({ 0, 0 }).lat) < 1e-9);
    QVERIFY(std::abs(b.east - plain.screenToLatLng({ 800, 600 }).lon) < 1e-9);
    QVERIFY(std::abs(b.south - plain.screenToLatLng({ 800, 600 }).lat) < 1e-9);
    const MapCamera turned = plain.withRotation(45);
    const LatLngBounds r = turned.visibleBounds();
    for (QPointF corner : { QPointF(0, 0), QPointF(800, 0), QPointF(800, 600), QPointF(0, 600) })
        QVERIFY(r.contains(turned.screenToLatLng(corner)));
    // On a turned camera, size() is larger than the 800 by 600 view. For comparison, the box
    // around such a view turned by 45 degrees measures (800 + 600) * 0.707 = 990 px on both sides.
    QVERIFY(turned.size().width() > 800 && turned.size().height() > 600);
    // Across the antimeridian, east is below west.
    const LatLngBounds across = camera(0, 180, 6).visibleBounds();
    // At zoom 6 a degree is 45.5 px, so 400 px on either side of the antimeridian are 8.8 degrees:
    // west is about 171.2 and east about -171.2. contains() has to accept longitudes on both sides
    // of the jump.
    QVERIFY(across.crossesAntimeridian());
    QVERIFY(across.contains({ 0, 179.5 }) && across.contains({ 0, -179.5 }));
    // The whole world.
    const LatLngBounds world = camera(0, 0, 0).visibleBounds();
    // The world is 256 px wide at zoom 0 and so narrower than the view. The bounds then stop at
    // the full range, and east stays 180 although wrapLongitude would turn it into -180, which
    // would make the box empty.
    QCOMPARE(world.west, -180.0);
    QCOMPARE(world.east, 180.0);
}

// LatLngBounds is filled in the order south, west, north, east, and QMarginsF in the order left,
// top, right, bottom. The uneven padding of 200, 10, 20, 120 leaves an area of 580 by 470 px with
// its middle at (490, 245), so a fit that ignores the padding when centring fails on that row.
void TestMapView::fitBounds_data()
{
    QTest::addColumn<LatLngBounds>("bounds");
    QTest::addColumn<QMarginsF>("padding");
    QTest::addColumn<double>("cap"); // -1: none
    QTest::addColumn<double>("rotation");
    QTest::addColumn<bool>("capped");
    const LatLngBounds zone { 40.40, -3.72, 40.43, -3.68 };
    QTest::newRow("no padding") << zone << QMarginsF() << -1.0 << 0.0 << false;
    QTest::newRow("even padding") << zone << QMarginsF(35, 35, 35, 35) << -1.0 << 0.0 << false;
    QTest::newRow("uneven padding") << zone << QMarginsF(200, 10, 20, 120) << -1.0 << 0.0 << false;
    QTest::newRow("rotated") << zone << QMarginsF(30, 30, 30, 30) << -1.0 << 30.0 << false;
    QTest::newRow("tall box") << LatLngBounds { 36.0, -6.0, 44.0, -5.0 } << QMarginsF(20, 20, 20, 20) << -1.0 << 0.0
                              << false;
    // This box is 0.0001 degrees wide, about 19 px at zoom 18, and would need a much higher zoom
    // to fill the view. The cap therefore decides, and the check that the box fills the area is
    // left out for this row.
    QTest::newRow("capped") << LatLngBounds { 40.4168, -3.7039, 40.4169, -3.7038 } << QMarginsF(35, 35, 35, 35) << 18.0
                            << 0.0 << true;
    QTest::newRow("across antimeridian") << LatLngBounds { -20, 170, -10, -170 } << QMarginsF(10, 10, 10, 10) << -1.0
                                         << 0.0 << false;
}

// Fits the box starting from an unrelated camera at (0, 0), zoom 3, then projects the corners back
// and measures them on screen. Just the rotation of the starting camera is meant to survive the
// fit.
void TestMapView::fitBounds()
{
    QFETCH(LatLngBounds, bounds);
    QFETCH(QMarginsF, padding);
    QFETCH(double, cap);
    QFETCH(double, rotation);
    QFETCH(bool, capped);
    // The table marks a missing cap with -1; here it becomes an empty optional, so a value below
    // zero does not reach the fit as a zoom.
    CameraFit fit { bounds, padding, cap >= 0 ? std::optional<double>(cap) : std::nullopt };
    const MapCamera c = camera(0, 0, 3, rotation).fitted(fit);
    if (capped)
        QCOMPARE(c.zoom(), cap);
    const QRectF inner = QRectF(0, 0, 800, 600).marginsRemoved(padding);
    // The start values lie far outside the screen, so the first corner replaces them. All four
    // corners are measured because on a turned map the extremes may come from a different corner
    // for each side.
    double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
    for (LatLng p : { LatLng { bounds.north, bounds.west }, LatLng { bounds.north, bounds.east },
             LatLng { bounds.south, bounds.east }, LatLng { bounds.south, bounds.west } }) {
        const QPointF s = c.latLngToScreen(p);
        minX = std::min(minX, s.x());
        maxX = std::max(maxX, s.x());
        minY = std::min(minY, s.y());
        maxY = std::max(maxY, s.y());
    }
    // The fitted box touches the padded area exactly on the axis that limits it, so rounding alone
    // could push it over the edge without this allowance.
    const double eps = 1e-6;
    QVERIFY2(minX >= inner.left() - eps && maxX <= inner.right() + eps && minY >= inner.top() - eps
            && maxY <= inner.bottom() + eps,
        qPrintable(QString("%1 %2 %3 %4").arg(minX).arg(minY).arg(maxX).arg(maxY)));
    // Centred in the padded area.
    QVERIFY(std::abs((minX + maxX) / 2 - inner.center().x()) < 1e-6);
    QVERIFY(std::abs((minY + maxY) / 2 - inner.center().y()) < 1e-6);
    // Without this check a fit that stays zoomed out too far would pass, as its box would be
    // inside the area and centred. One axis is enough, since the proportions of box and area
    // usually differ.
    if (!capped) // The box fills the padded area along one axis.
        QVERIFY(std::abs((maxX - minX) - inner.width()) < 1e-6 || std::abs((maxY - minY) - inner.height()) < 1e-6);
}

// The anchor lies (210, -225) px from the middle and the map is turned by 25 degrees, so the new
// centre has to take the rotation into account; zooming about the middle would push the point away
// by the factor 2^1.75, about 3.4.
void TestMapView::zoomAroundKeepsAnchor()
{
    const MapCamera c = camera(40.4, -3.7, 12.3, 25);
    const QPointF anchor(610, 75);
    const LatLng under = c.screenToLatLng(anchor);
    const MapCamera z = c.zoomedAround(14.05, anchor);
    QCOMPARE(z.zoom(), 14.05);
    const QPointF s = z.latLngToScreen(under);
    QVERIFY(std::abs(s.x() - anchor.x()) < 1e-6 && std::abs(s.y() - anchor.y()) < 1e-6);
}

// The map follows the pointer, so its centre moves the opposite way. The pointer goes 60 px right
// and 30 px up; the centre goes 60 px west and, with world y growing southwards, 30 px south.
void TestMapView::dragMovesCentreByDraggedDistance()
{
    MapView view({ { 40.4168, -3.7038 }, 11.5 });
    view.resize(800, 600);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // With fling left on, the release could start a glide that carries the centre past the dragged
    // distance, and the exact comparison below would fail.
    view.setInteractions(MapInteraction::All & ~MapInteractions(MapInteraction::Fling));
    QSignalSpy events(&view, &MapView::mapEvent);
    QSignalSpy taps(&view, &MapView::tapped);
    const QPointF before = view.camera().centerWorld();
    drag(&view, { 300, 300 }, { 360, 270 });
    // centerWorld() is in pixels at the camera's own zoom. The difference equals screen pixels
    // here because the drag leaves the zoom alone and the map is not turned.
    const QPointF moved = view.camera().centerWorld() - before;
    QVERIFY(std::abs(moved.x() + 60) < 1e-6 && std::abs(moved.y() - 30) < 1e-6);
    QVERIFY(!events.isEmpty());
    QCOMPARE(events.last().at(0).value<MapEvent>().source, MapEventSource::Move);
    QCOMPARE(taps.count(), 0);
    QVERIFY(!view.isAnimating());
}

// At a rotation of 90 degrees a horizontal pointer move shifts the centre along the map's
// north-south axis. Following the grabbed point checks this without repeating the rotation formula
// in the test.
void TestMapView::dragOnRotatedMap()
{
    MapView view({ { 10, 10 }, 8, 90 });
    view.resize(400, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Drag alone is enabled, so the release cannot start a glide and the point has to be exactly
    // where the pointer let go.
    view.setInteractions(MapInteraction::Drag);
    // The point under the pointer follows the pointer.
    const LatLng grabbed = view.camera().screenToLatLng({ 100, 100 });
    drag(&view, { 100, 100 }, { 180, 140 });
    const QPointF s = view.camera().latLngToScreen(grabbed);
    QVERIFY(std::abs(s.x() - 180) < 1e-6 && std::abs(s.y() - 140) < 1e-6);
}

// Covers the whole life of a fling: it starts with the release, moves the map further the same
// way, reports its own event source, and leaves the ticker idle at the end.
void TestMapView::flingContinuesAfterRelease()
{
    MapView view({ { 40.4168, -3.7038 }, 11.5 });
    view.resize(800, 600);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QSignalSpy events(&view, &MapView::mapEvent);
    const QPointF before = view.camera().centerWorld();
    // A quick drag: the pointer moves 20 px every 10 ms.
    sendMouse(&view, QEvent::MouseButtonPress, { 300, 300 }, Qt::LeftButton, Qt::LeftButton);
    // The waits spread the moves over real time, so a speed can be measured from them. 20 px in 10
    // ms is nominally 2000 px/s; a slow machine waits longer and gets a lower speed, which is why
    // the test asks for a direction and a minimum but not for an exact distance.
    for (int i = 1; i <= 5; ++i) {
        QTest::qWait(10);
        sendMouse(&view, QEvent::MouseMove, { 300.0 + 20 * i, 300 }, Qt::NoButton, Qt::LeftButton);
    }
    sendMouse(&view, QEvent::MouseButtonRelease, { 400, 300 }, Qt::LeftButton, Qt::NoButton);
    QVERIFY(view.isAnimating());
    QTRY_VERIFY(!view.isAnimating());
    // The glide carries on in the drag's direction (the centre moves further west).
    QVERIFY(view.camera().centerWorld().x() - before.x() < -100);
    QCOMPARE(events.last().at(0).value<MapEvent>().source, MapEventSource::Fling);
    // isAnimating() going false is not enough: a ticker left running would keep waking the program
    // with nothing to draw.
    QVERIFY(!view.ticker()->isTicking());
}

// A flick whose pointer events arrive a millisecond or two apart (a fast mouse, a busy event loop): the glide is
// bounded, so the view stays near where the drag left it instead of flying off to an empty part of the world. A press
// during a camera animation stops it, and the drag then moves the view from where it is.
void TestMapView::burstDragGlidesABoundedWay()
{
    MapView view({ { 40.4168, -3.7038 }, 6 });
    view.resize(800, 600);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTRY_VERIFY(view.isReady());

    // The third argument asks for an animated move. The target is far away and seven zoom levels
    // deeper, so the animation is still under way when the press arrives.
    view.moveTo({ 41.65, -0.88 }, 13, true);
    QVERIFY(view.isAnimating());
    QSignalSpy events(&view, &MapView::mapEvent);
    QTRY_VERIFY(!events.isEmpty()); // the animation has moved the view at least once
    sendMouse(&view, QEvent::MouseButtonPress, { 300, 300 }, Qt::LeftButton, Qt::LeftButton);
    QVERIFY(!view.isAnimating());
    // Position and zoom are read after the press has stopped the animation, so the later checks
    // are relative to where it was cut off, a place that varies from run to run.
    const QPointF pressed = view.camera().centerWorld();
    const double pressedZoom = view.camera().zoom();
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY(clock.elapsed() >= 2); // the burst's two samples are 2 ms or more apart
    sendMouse(&view, QEvent::MouseMove, { 700, 300 }, Qt::NoButton, Qt::LeftButton);
    // A single move of 400 px counts in full, with nothing held back for recognising the drag. The
    // comparison in world pixels works because the zoom is frozen from the press on.
    QCOMPARE(view.camera().centerWorld().x() - pressed.x(), -400.0);
    sendMouse(&view, QEvent::MouseButtonRelease, { 700, 300 }, Qt::LeftButton, Qt::NoButton);
    QVERIFY(view.isAnimating());
    QTRY_VERIFY(!view.isAnimating());
    // An animation that resumed after the release would carry the zoom on towards 13.
    QCOMPARE(view.camera().zoom(), pressedZoom);
    const double travelled = pressed.x() - view.camera().centerWorld().x();
    // 400 px come from the drag, so the glide has to add something, but less than 2500 px.
    // Measured naively, 400 px in 2 ms would be 200,000 px/s, and a glide at that speed would
    // leave the area far behind.
    QVERIFY2(travelled > 400 && travelled < 400 + 2500,
        qPrintable(QStringLiteral("%1 at zoom %2 from %3").arg(travelled).arg(view.camera().zoom()).arg(pressed.x())));
    QCOMPARE(events.last().at(0).value<MapEvent>().source, MapEventSource::Fling);
}

// One notch is worth half a zoom level. The two sent together go from 11.5 to 12.5, and the one in
// the other direction at the end goes back to 12.0.
void TestMapView::wheelZoomKeepsPointUnderCursor()
{
    MapView view({ { 40.4168, -3.7038 }, 11.5 });
    view.resize(800, 600);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QSignalSpy events(&view, &MapView::mapEvent);
    const QPointF cursor(620, 140);
    // Taken before the first notch, so the loop below compares all steps with the same place.
    // Taking it anew for each step would hide a drift that builds up over the frames.
    const LatLng under = view.camera().screenToLatLng(cursor);
    wheel(&view, cursor, 120);
    // Sent without waiting for the first notch to finish. The second has to add to the target of
    // the running zoom, 12.0 + 0.5, and not to the zoom reached so far, or the view would stop
    // short of 12.5.
    wheel(&view, cursor, 120);
    QTRY_COMPARE(view.camera().zoom(), 12.5);
    // Every step kept the point under the cursor.
    for (const QList<QVariant> &e : events) {
        const MapEvent event = e.at(0).value<MapEvent>();
        QCOMPARE(event.source, MapEventSource::ScrollWheel);
        const QPointF s = event.camera.latLngToScreen(under);
        QVERIFY(std::abs(s.x() - cursor.x()) < 1e-6 && std::abs(s.y() - cursor.y()) < 1e-6);
    }
    QVERIFY(events.count() > 1); // smooth: several frames, no jump
    wheel(&view, cursor, -120);
    QTRY_COMPARE(view.camera().zoom(), 12.0);
}

// The starting zoom is fractional on purpose: 11.25 has to become 12.25, so the step is one level
// added and not a jump to the next whole zoom.
void TestMapView::doubleClickZoomsInByOneAroundPoint()
{
    MapView view({ { 40.4168, -3.7038 }, 11.25 });
    view.resize(800, 600);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QSignalSpy events(&view, &MapView::mapEvent);
    const QPointF point(200, 450);
    const LatLng under = view.camera().screenToLatLng(point);
    doubleClick(&view, point);
    QTRY_COMPARE(view.camera().zoom(), 12.25);
    const QPointF s = view.camera().latLngToScreen(under);
    QVERIFY(std::abs(s.x() - point.x()) < 1e-6 && std::abs(s.y() - point.y()) < 1e-6);
    QCOMPARE(events.last().at(0).value<MapEvent>().source, MapEventSource::DoubleClick);
}

// The interaction flags travel as int and are turned back into MapInteractions by the test. "drag,
// all but drag" leaves fling enabled, which also shows that a fling does not start without a drag.
// The last row keeps all interactions on, so there it is the drawing surface alone that holds the
// gestures back.
void TestMapView::disabledGesturesDoNothing_data()
{
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<int>("interactions");
    const int all = int(MapInteraction::All);
    QTest::newRow("drag, none") << "drag" << 0;
    QTest::newRow("drag, all but drag") << "drag" << (all & ~int(MapInteraction::Drag));
    QTest::newRow("wheel, all but wheel") << "wheel" << (all & ~int(MapInteraction::ScrollWheelZoom));
    QTest::newRow("double-click, all but it") << "doubleclick" << (all & ~int(MapInteraction::DoubleClickZoom));
    QTest::newRow("drawing surface") << "all" << all;
}

void TestMapView::disabledGesturesDoNothing()
{
    QFETCH(QString, gesture);
    QFETCH(int, interactions);
    MapView view({ { 40.4168, -3.7038 }, 11.5 });
    view.resize(800, 600);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setInteractions(MapInteractions(interactions));
    if (gesture == "all")
        view.setDrawingSurface(true);
    // Camera and spy are set up after the window is exposed, so the event caused by the view
    // getting its size is not counted as a reaction to a gesture.
    const MapCamera before = view.camera();
    QSignalSpy events(&view, &MapView::mapEvent);
    if (gesture == "drag" || gesture == "all")
        drag(&view, { 300, 300 }, { 400, 350 });
    if (gesture == "wheel" || gesture == "all")
        wheel(&view, { 300, 300 }, 240);
    if (gesture == "doubleclick" || gesture == "all")
        doubleClick(&view, { 300, 300 });
    // A zoom or a glide might begin with the next frame, after the gesture functions have
    // returned. The wait gives such an animation time to show itself before the checks.
    QTest::qWait(50);
    QVERIFY(!view.isAnimating());
    QCOMPARE(events.count(), 0);
    QVERIFY(view.camera() == before);
}

// Follows a press to the one signal it should produce: map tap, marker tap or long press. The
// counters are not reset in between, so an unchanged `taps` count proves that the later presses
// did not reach the map as taps.
void TestMapView::tapLongPressAndMarkerTap()
{
    MapView view({ { 40.4168, -3.7038 }, 11.5 });
    view.resize(800, 600);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto *markers = new MarkerLayer;
    // Worked out from the live camera once the window is up, since the relation between screen and
    // map depends on the view's size. The 40 px marker is centred on (500, 200) and covers 480 to
    // 520 by 180 to 220, so the press at (510, 190) below hits it away from its middle.
    const LatLng markerPoint = view.camera().screenToLatLng({ 500, 200 });
    markers->setMarkers({ MapMarker { markerPoint, { 40, 40 }, {}, solidPixmap({ 40, 40 }, Qt::red), {}, "m1" } });
    view.addLayer(markers);
    QSignalSpy taps(&view, &MapView::tapped);
    QSignalSpy longPresses(&view, &MapView::longPressed);
    QSignalSpy markerTaps(markers, &MarkerLayer::markerTapped);

    sendMouse(&view, QEvent::MouseButtonPress, { 100, 120 }, Qt::LeftButton, Qt::LeftButton);
    sendMouse(&view, QEvent::MouseButtonRelease, { 100, 120 }, Qt::LeftButton, Qt::NoButton);
    QCOMPARE(taps.count(), 1);
    const LatLng tapped = taps.at(0).at(0).value<LatLng>();
    const LatLng expected = view.camera().screenToLatLng({ 100, 120 });
    QVERIFY(std::abs(tapped.lat - expected.lat) < 1e-12 && std::abs(tapped.lon - expected.lon) < 1e-12);

    // A tap on a marker goes to the marker, not to the map.
    sendMouse(&view, QEvent::MouseButtonPress, { 510, 190 }, Qt::LeftButton, Qt::LeftButton);
    sendMouse(&view, QEvent::MouseButtonRelease, { 510, 190 }, Qt::LeftButton, Qt::NoButton);
    QCOMPARE(markerTaps.count(), 1);
    QCOMPARE(markerTaps.at(0).at(1).toString(), QString("m1"));
    QCOMPARE(taps.count(), 1);

    // Holding the button still is a long press, and its release is no tap.
    sendMouse(&view, QEvent::MouseButtonPress, { 300, 300 }, Qt::LeftButton, Qt::LeftButton);
    // The long press comes from a delay while the button is held, so the test has to keep the
    // event loop running here; sending the release straight away would make it a tap.
    QTRY_COMPARE(longPresses.count(), 1);
    sendMouse(&view, QEvent::MouseButtonRelease, { 300, 300 }, Qt::LeftButton, Qt::NoButton);
    QCOMPARE(taps.count(), 1);
    // A right click is the desktop long press.
    sendMouse(&view, QEvent::MouseButtonPress, { 250, 260 }, Qt::RightButton, Qt::RightButton);
    // There is no wait here: the signal has to come with the right button's press itself, not
    // after a holding time or on release.
    QCOMPARE(longPresses.count(), 2);
    QCOMPARE(longPresses.at(1).at(1).toPointF(), QPointF(250, 260));
}

// In this mode the pointer belongs to whatever is being drawn: the view reports raw screen
// positions through the surface signals and emits no ordinary map tap.
void TestMapView::drawingSurfaceSignals()
{
    MapView view({ { 40.4168, -3.7038 }, 18 });
    view.resize(800, 600);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setDrawingSurface(true);
    QCOMPARE(view.cursor().shape(), Qt::CrossCursor);
    QSignalSpy pressed(&view, &MapView::surfacePressed);
    QSignalSpy tapped(&view, &MapView::surfaceTapped);
    QSignalSpy started(&view, &MapView::surfaceDragStarted);
    QSignalSpy dragged(&view, &MapView::surfaceDragged);
    QSignalSpy ended(&view, &MapView::surfaceDragEnded);
    QSignalSpy hovered(&view, &MapView::surfaceHovered);
    QSignalSpy mapTaps(&view, &MapView::tapped);

    // No button is held, which is what tells hovering apart from dragging.
    sendMouse(&view, QEvent::MouseMove, { 50, 60 }, Qt::NoButton, Qt::NoButton);
    QCOMPARE(hovered.count(), 1);
    QCOMPARE(hovered.at(0).at(0).toPointF(), QPointF(50, 60));
    sendMouse(&view, QEvent::MouseButtonPress, { 100, 100 }, Qt::LeftButton, Qt::LeftButton);
    sendMouse(&view, QEvent::MouseButtonRelease, { 100, 100 }, Qt::LeftButton, Qt::NoButton);
    QCOMPARE(tapped.count(), 1);
    QCOMPARE(started.count(), 0);
    // Three steps give moves to (220, 210), (240, 220) and (260, 230). The first both starts the
    // drag and counts as its first movement, hence one start and three drags.
    drag(&view, { 200, 200 }, { 260, 230 }, 3);
    QCOMPARE(pressed.count(), 2);
    QCOMPARE(started.count(), 1);
    // The start reports where the button went down and not the first moved position, (220, 210),
    // so a shape drawn from it begins under the pointer's original place.
    QCOMPARE(started.at(0).at(0).toPointF(), QPointF(200, 200));
    QCOMPARE(dragged.count(), 3);
    QCOMPARE(ended.count(), 1);
    QCOMPARE(ended.at(0).at(0).toPointF(), QPointF(260, 230));
    // Still the one tap from before: the release that ends a drag must not be reported as a tap as
    // well.
    QCOMPARE(tapped.count(), 1);
    QCOMPARE(mapTaps.count(), 0);

    view.setDrawingSurface(false);
    QVERIFY(view.cursor().shape() != Qt::CrossCursor);
}

// Runs through a controller's life: commands without a view, attaching, the first layout of the
// view, and then direct and animated commands with the events they cause.
void TestMapView::controllerCommandsAndEventStream()
{
    // Commands given before the view exists are applied when it attaches.
    MapController controller;
    controller.move({ 48.85, 2.35 }, 9);
    QCOMPARE(controller.camera().zoom(), 9.0);
    // A fit depends on the view's size in pixels, which is not settled yet, so it has to be kept
    // until the view has been laid out. The move above needs no size and shows in the camera at
    // once.
    controller.fitCamera({ LatLngBounds { 48.80, 2.25, 48.90, 2.42 }, QMarginsF(20, 20, 20, 20), 12.0 });
    MapView view({ { 0, 0 }, 3 });
    view.setController(&controller);
    QCOMPARE(view.controller(), &controller);
    QCOMPARE(view.camera().center().lat, 48.85);
    // Connected after attaching and before the window is shown, so the first event recorded is the
    // one for the size.
    QSignalSpy stream(&controller, &MapController::mapEventStream);
    view.resize(640, 480);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(view.isReady());
    // The pending fit ran once the view had a size.
    QVERIFY(view.camera().zoom() <= 12.0);
    // The middle of 2.25 and 2.42 is 2.335, while the earlier move went to 2.35. The tolerance of
    // 0.001 is tight enough to tell which of the two commands had the last word. In a 640 by 480
    // view the height limits the fit to a zoom of about 11.99, just under the cap.
    QVERIFY(std::abs(view.camera().center().lon - 2.335) < 1e-3);
    QVERIFY(!stream.isEmpty());
    QCOMPARE(stream.first().at(0).value<MapEvent>().source, MapEventSource::SizeChanged);

    stream.clear();
    controller.move({ 41.39, 2.17 }, 14);
    // A direct move applies position and zoom together: one event, sent before move() returns. Two
    // events would let listeners see a state that was not asked for.
    QCOMPARE(stream.count(), 1);
    const MapEvent e = stream.at(0).at(0).value<MapEvent>();
    QCOMPARE(e.source, MapEventSource::Controller);
    QCOMPARE(e.camera.zoom(), 14.0);
    QCOMPARE(controller.camera().center().lat, 41.39);
    controller.rotate(-30);
    // Rotation is normalised to the range from 0 up to 360, so -30 reads back as 330.
    QCOMPARE(controller.camera().rotation(), 330.0);
    // Zoom limits of the map hold for commands too.
    controller.move({ 41.39, 2.17 }, 40);
    QCOMPARE(controller.camera().zoom(), 22.0);
    // Animated moves end on the target.
    controller.move({ 40.0, -3.0 }, 10, true);
    QVERIFY(view.isAnimating());
    QTRY_VERIFY(!view.isAnimating());
    QCOMPARE(controller.camera().zoom(), 10.0);
    // An animation may reach its last frame with rounding in the position, hence the tolerance,
    // whereas the zoom has to arrive exactly.
    QVERIFY(std::abs(controller.camera().center().lon + 3.0) < 1e-9);
}

// The ticker may run under two conditions together: the view is active and something is
// registered. The test switches one at a time and checks the ticker after each change.
void TestMapView::tickerRunsOnlyWhileAnimatingAndActive()
{
    MapView view({ { 40, -3 }, 10 });
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(!view.ticker()->isTicking());
    view.moveTo({ 41, -2 }, 11, true);
    QVERIFY(view.ticker()->isTicking());
    // Paused: the animation stops and the ticker does not run, even with animations registered.
    view.setActive(false);
    QVERIFY(!view.ticker()->isTicking());
    // Pausing ends the camera animation for good and does not merely hold it, so it does not jump
    // on when the view becomes active again.
    QVERIFY(!view.isAnimating());
    {
        // The inner block exists to destroy this object at its end. The callback returns true for
        // ever, so the owner's destruction is what has to remove it.
        QObject owner;
        view.ticker()->start(&owner, [](qint64) { return true; });
        QVERIFY(!view.ticker()->isTicking());
        view.setActive(true);
        QVERIFY(view.ticker()->isTicking());
    }
    // The owner is gone: its animation ends and the ticker idles.
    QTRY_VERIFY(!view.ticker()->isTicking());
    int frames = 0;
    QObject owner;
    // Returning true asks for another frame and false ends the animation. ++frames < 3 is true for
    // 1 and 2 and false for 3, so there are exactly three calls. `frames` is declared before
    // `owner` and so outlives it, which keeps the captured reference valid while the callback is
    // registered.
    view.ticker()->start(&owner, [&frames](qint64) { return ++frames < 3; });
    QVERIFY(view.ticker()->isTicking());
    QTRY_COMPARE(frames, 3);
    QTRY_VERIFY(!view.ticker()->isTicking());
    // Checked again once the ticker has stopped, to catch a callback that is called once more
    // after returning false.
    QCOMPARE(frames, 3);
}

// The subdomain rows match an index of (x + y) modulo the number of subdomains: 0 + 0 gives a, 1 +
// 1 = 2 gives c, and 2 + 2 = 4 leaves 1 and gives b. The choice depends on the tile alone, so a
// tile keeps its address between requests and can be found in a cache.
void TestMapView::tileUrls_data()
{
    QTest::addColumn<QString>("urlTemplate");
    QTest::addColumn<QStringList>("subdomains");
    QTest::addColumn<int>("z");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<QString>("expected");
    const QStringList abc { "a", "b", "c" };
    QTest::newRow("plain") << "https://tiles.example.org/{z}/{x}/{y}.png" << abc << 3 << 4 << 2
                           << "https://tiles.example.org/3/4/2.png";
    QTest::newRow("y before x") << "https://t.example.org/wmts/g/{z}/{y}/{x}.jpg" << abc << 14 << 8000 << 6000
                                << "https://t.example.org/wmts/g/14/6000/8000.jpg";
    QTest::newRow("subdomain a") << "https://{s}.t.example.org/{z}/{x}/{y}.png" << abc << 5 << 0 << 0
                                 << "https://a.t.example.org/5/0/0.png";
    QTest::newRow("subdomain c") << "https://{s}.t.example.org/{z}/{x}/{y}.png" << abc << 5 << 1 << 1
                                 << "https://c.t.example.org/5/1/1.png";
    QTest::newRow("subdomain wraps") << "https://{s}.t.example.org/{z}/{x}/{y}.png" << abc << 5 << 2 << 2
                                     << "https://b.t.example.org/5/2/2.png";
    // With an empty list there is nothing to choose from, and a modulo by zero has to be avoided;
    // the placeholder then stays as it is.
    QTest::newRow("no subdomains") << "https://{s}.t.example.org/{z}/{x}/{y}.png" << QStringList() << 1 << 1 << 0
                                   << "https://{s}.t.example.org/1/1/0.png";
    QTest::newRow("repeated placeholder")
        << "https://t.example.org/{z}/{x}/{y}?z={z}" << abc << 7 << 1 << 2 << "https://t.example.org/7/1/2?z=7";
}

// The expected text goes through QUrl as well, so both sides are encoded alike and the comparison
// is about the placeholders alone. The second comparison checks that a layer configured with the
// same options arrives at the same address.
void TestMapView::tileUrls()
{
    QFETCH(QString, urlTemplate);
    QFETCH(QStringList, subdomains);
    QFETCH(int, z);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(QString, expected);
    QCOMPARE(TileLayer::templateUrl(urlTemplate, subdomains, { z, x, y }).toString(QUrl::FullyEncoded),
        QUrl(expected).toString(QUrl::FullyEncoded));
    TileLayerOptions options;
    options.urlTemplate = urlTemplate;
    options.subdomains = subdomains;
    QCOMPARE(TileLayer(options).tileUrl({ z, x, y }), TileLayer::templateUrl(urlTemplate, subdomains, { z, x, y }));
}

// Version 1.1.1 names the coordinate system with srs and 1.3.0 with crs. The box is west, south,
// east, north in metres of EPSG:3857, whose world reaches 20037508.342789 from the origin in each
// direction. Tile rows count from the north, so tile 1/1/0 is the north-east quarter from 0,0
// upwards and tile 1/0/1 the south-west quarter that ends at 0,0.
void TestMapView::wmsGetMapUrls_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("layers");
    QTest::addColumn<int>("z");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<QString>("expected");
    const QString base = "https://wms.example.org/wms-inspire/pnoa-ma?";
    QTest::newRow("1.1.1 world") << "1.1.1"
                                 << "OI.OrthoimageCoverage" << 0 << 0 << 0
                                 << base
            + "&service=WMS&request=GetMap&layers=OI.OrthoimageCoverage&styles="
              "&format=image%2Fpng&srs=EPSG%3A3857&version=1.1.1&transparent=TRUE"
              "&width=256&height=256"
              "&bbox=-20037508.342789,-20037508.342789,20037508.342789,20037508.342789";
    QTest::newRow("1.3.0 quarter") << "1.3.0"
                                   << "ch.swisstopo.swissimage-product" << 1 << 1 << 0
                                   << base
            + "&service=WMS&request=GetMap&layers=ch.swisstopo.swissimage-product"
              "&styles=&format=image%2Fpng&crs=EPSG%3A3857&version=1.3.0"
              "&transparent=TRUE&width=256&height=256"
              "&bbox=0,0,20037508.342789,20037508.342789";
    // The space and the slash have to be escaped in the value. Left as they are, the name would
    // not reach the server as a single well-formed parameter value.
    QTest::newRow("layer needing encoding") << "1.1.1"
                                            << "a b/c" << 1 << 0 << 1
                                            << base
            + "&service=WMS&request=GetMap&layers=a%20b%2Fc&styles="
              "&format=image%2Fpng&srs=EPSG%3A3857&version=1.1.1"
              "&transparent=TRUE&width=256&height=256"
              "&bbox=-20037508.342789,-20037508.342789,0,0";
}

// Here `expected` is compared as plain text and is not passed through QUrl, so the order of the
// parameters and the spelling of the escapes count too.
void TestMapView::wmsGetMapUrls()
{
    QFETCH(QString, version);
    QFETCH(QString, layers);
    QFETCH(int, z);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(QString, expected);
    WmsOptions wms;
    wms.baseUrl = "https://wms.example.org/wms-inspire/pnoa-ma?";
    wms.version = version;
    wms.layers = layers;
    QCOMPARE(wms.getMapUrl(z, x, y).toString(QUrl::FullyEncoded), expected);
    TileLayerOptions options;
    // The URL template stays empty in these options, so the address has to come from the WMS
    // settings.
    options.wms = wms;
    QCOMPARE(TileLayer(options).tileUrl({ z, x, y }), wms.getMapUrl(z, x, y));
}

// Above maxNativeZoom the layer has to fall back on the ancestor tile at that zoom. Halving the
// indices of 3/5/2 gives 5 / 2 = 2 and 2 / 2 = 1, so the tile needed is 2/2/1.
void TestMapView::overZoomDrawsParentQuarterWithOneRequest()
{
    LoopbackTileServer server;
    QVERIFY(server.start());
    TileLayerOptions options;
    options.urlTemplate = server.urlTemplate();
    options.maxNativeZoom = 2;
    options.headers.insert("User-Agent", "quorvane-test");
    TileLayer layer(options);
    QSignalSpy loaded(&layer, &TileLayer::tileLoaded);
    // Zoom 3 with the view exactly over tile 3/5/2 (a child of 2/2/1 in its lower right quarter... x odd, y even).
    const QPointF tileCentre(5 * 256 + 128, 2 * 256 + 128);
    const MapCamera cam = MapCamera(MapCamera::unproject(tileCentre, 3), 3, 0, QSizeF(256, 256));
    QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
    // The painter lives inside the lambda and is destroyed with it, so painting has ended before
    // the test reads the pixels. Clearing the image first keeps an earlier drawing from passing as
    // the new one.
    auto paintOnce = [&] {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        layer.paint(painter, cam);
    };
    // While the server holds back its answer, the load stays in flight. The second drawing then
    // meets a tile that is neither cached nor unknown, and must not ask for it again.
    server.setPaused(true);
    paintOnce();
    paintOnce(); // asked twice before the answer
    QTRY_COMPARE(server.requestsFor("/tiles/2/2/1.png"), 1);
    server.setPaused(false);
    QTRY_VERIFY(layer.isCached({ 2, 2, 1 }));
    QCOMPARE(loaded.count(), 1);
    paintOnce();
    // The drawn tile is the parent's upper-right quarter (x odd -> right half, y even -> top half), scaled up.
    const QColor expected(LoopbackTileServer::tileColor(2, 2, 1, 1, 0));
    QCOMPARE(image.pixelColor(128, 128), expected);
    // Points close to opposite corners show that the quarter fills the whole view: its 128 px are
    // stretched to 256, so no other quarter's colour may appear at the edges.
    QCOMPARE(image.pixelColor(5, 5), expected);
    QCOMPARE(image.pixelColor(250, 250), expected);
    // Nothing else was asked for: no request for the zoom-3 tile, one for the parent.
    QTest::qWait(20);
    QCOMPARE(server.requestsFor("/tiles/3/5/2.png"), 0);
    QCOMPARE(server.requestsFor("/tiles/2/2/1.png"), 1);
    QCOMPARE(server.totalRequests(), 1);
    // At an integer native zoom the tile is drawn pixel for pixel: sharp quarter edges.
    const MapCamera native
        = MapCamera(MapCamera::unproject({ 2 * 256 + 128, 1 * 256 + 128 }, 2), 2, 0, QSizeF(256, 256));
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        layer.paint(painter, native);
    }
    // The view covers tile 2/2/1 exactly, so the tile's middle lies between columns 127 and 128.
    // Neighbouring pixels with two pure colours show that there is no smoothing and no shift by a
    // fraction of a pixel.
    QCOMPARE(image.pixelColor(127, 10), QColor(LoopbackTileServer::tileColor(2, 2, 1, 0, 0)));
    QCOMPARE(image.pixelColor(128, 10), QColor(LoopbackTileServer::tileColor(2, 2, 1, 1, 0)));
    QCOMPARE(image.pixelColor(128, 128), QColor(LoopbackTileServer::tileColor(2, 2, 1, 1, 1)));
}

// The rows vary what decides how a tile is scaled: the fraction of the zoom, the density of the
// target and how far the zoom lies above the native limit of 2. The pan moves the picture at an
// unchanged scale, so the scaled parts have to fit at other positions as well.
void TestMapView::redrawAtRestMatchesFirstDrawing_data()
{
    QTest::addColumn<double>("pixelRatio");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPointF>("pan"); // logical pixels between the two drawings
    QTest::newRow("scaled up") << 1.0 << 2.4 << QPointF(0, 0);
    QTest::newRow("scaled down, panned") << 1.0 << 2.7 << QPointF(-37, 21);
    QTest::newRow("high density, panned") << 2.0 << 2.4 << QPointF(13, -8);
    QTest::newRow("odd density over-zoomed") << 1.5 << 3.3 << QPointF(5, 9);
}

// At a fractional zoom a redraw at the same scale reuses tile parts scaled once; the picture must be the one the
// painter makes scaling every tile itself.
void TestMapView::redrawAtRestMatchesFirstDrawing()
{
    QFETCH(double, pixelRatio);
    QFETCH(double, zoom);
    QFETCH(QPointF, pan);
    LoopbackTileServer server;
    QVERIFY(server.start());
    TileLayerOptions options;
    options.urlTemplate = server.urlTemplate();
    options.maxNativeZoom = 2;
    // Two layers with separate caches: `reused` is drawn repeatedly at one scale, while `fresh`
    // supplies the reference pictures.
    TileLayer reused(options);
    TileLayer fresh(options);
    const QSizeF size(300, 200);
    const QPointF centre(2.3 * 256, 1.6 * 256);
    const MapCamera first(MapCamera::unproject(centre, 2), zoom, 0, size);
    // The point that becomes the new centre lies opposite to the pan. For a pan of (-37, 21) it is
    // (187, 79); bringing it to the middle at (150, 100) moves the picture by exactly (-37, 21).
    const MapCamera second = first.withCenter(first.screenToLatLng(QPointF(size.width() / 2, size.height() / 2) - pan));
    // The image is allocated in device pixels, 450 by 300 for a ratio of 1.5, and told its ratio,
    // so the layer paints in the same logical coordinates at all densities.
    auto draw = [&](TileLayer &layer, const MapCamera &camera) {
        QImage image((size * pixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(pixelRatio);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        layer.paint(painter, camera);
        return image;
    };
    const MapCamera integral(first.center(), 2, 0, size);
    draw(reused, first);
    draw(fresh, first);
    QTRY_VERIFY(reused.isCached({ 2, 2, 1 }) && fresh.isCached({ 2, 2, 1 }));
    QTest::qWait(20);
    // The view can show more tiles than the one waited for above. A tile arriving between two
    // drawings would make them differ for a reason that has nothing to do with scaling.
    QTRY_COMPARE(reused.loadsInFlight() + fresh.loadsInFlight(), 0);
    // The reference drawings follow an integer zoom, so the painter scales them itself.
    draw(fresh, integral);
    const QImage expectedFirst = draw(fresh, first);
    draw(fresh, integral);
    const QImage expectedSecond = draw(fresh, second);
    draw(reused, first);
    // The second drawing in a row at the same place and scale, which is where the layer can use
    // the parts it has already scaled.
    const QImage atRest = draw(reused, first);
    const QImage panned = draw(reused, second);
    for (const auto &[got, expected] : { std::pair { atRest, expectedFirst }, std::pair { panned, expectedSecond } }) {
        QCOMPARE(got.size(), expected.size());
        // Keeps the largest difference over all pixels and channels, since an average would hide a
        // thin seam between two tiles. A difference of 1 out of 255 is allowed for rounding.
        int worst = 0;
        for (int y = 0; y < got.height(); ++y)
            for (int x = 0; x < got.width(); ++x) {
                const QRgb a = got.pixel(x, y);
                const QRgb b = expected.pixel(x, y);
                worst = std::max({ worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                    std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b)) });
            }
        QVERIFY2(worst <= 1, qPrintable(QStringLiteral("largest channel difference %1").arg(worst)));
    }
}

// Covering takes opaque tiles that are loaded and a map that is not turned. The turned row expects
// false even with opaque tiles, so the background is still painted there.
void TestMapView::tilesCoverTheBackgroundOnlyWhenOpaque_data()
{
    QTest::addColumn<int>("tileAlpha"); // -1: no tile loaded
    QTest::addColumn<double>("rotation");
    QTest::addColumn<bool>("covers");
    QTest::newRow("opaque tiles") << 255 << 0.0 << true;
    QTest::newRow("opaque tiles on a turned map") << 255 << 20.0 << false;
    QTest::newRow("translucent tiles") << 128 << 0.0 << false;
    QTest::newRow("tiles not loaded") << -1 << 0.0 << false;
}

// Under tiles that cover the whole view nothing else is drawn; wherever they do not, the background shows as
// before. Either way nothing of what the target held before shows through.
void TestMapView::tilesCoverTheBackgroundOnlyWhenOpaque()
{
    QFETCH(int, tileAlpha);
    QFETCH(double, rotation);
    QFETCH(bool, covers);
    // The row without a tile has an alpha of -1, which is not a valid colour value, so it is
    // raised to 0. The image built from it is not used in that case.
    const QColor tileColour(20, 120, 40, std::max(tileAlpha, 0));
    QImage tile(256, 256, QImage::Format_ARGB32);
    tile.fill(tileColour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    tile.save(&buffer, "PNG");
    TileLayerOptions options;
    // A data: URL brings the tile along without a server. It holds no placeholders, so every tile
    // gets the same picture and the expected colour is the same wherever it is sampled. The other
    // variant delivers an answer that cannot be decoded as an image.
    options.urlTemplate = tileAlpha < 0
        ? QStringLiteral("data:,not-an-image")
        : QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
    MapView view({ { 40.4, -3.7 }, 12.3, rotation });
    view.resize(300, 200);
    const QColor background(200, 200, 250);
    view.setBackgroundColor(background);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto *layer = new TileLayer(options);
    view.addLayer(layer);
    auto render = [&] {
        QImage image(300, 200, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::magenta); // stale content of the target
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        view.render(painter, view.camera());
        return image;
    };
    // The first drawing is made for its side effect: it tells the layer which tiles are needed and
    // starts the loads.
    render();
    // The zoom of 12.3 uses tiles of zoom 12. Longitude -3.7 falls in column 176.3 / 360 * 4096 =
    // 2005.9 and latitude 40.4 in row 1544.7, so 12/2005/1544 is the tile in the middle. Waiting
    // for the loads to end as well covers its neighbours.
    if (tileAlpha >= 0)
        QTRY_VERIFY(layer->isCached({ 12, 2005, 1544 }) && layer->loadsInFlight() == 0);
    else
        QTRY_COMPARE(layer->loadsInFlight(), 0);
    QCOMPARE(layer->coversView(view.camera()), covers);
    const QImage image = render();
    // Ordinary blending of the tile over the background. With an alpha of 128 the share is 0.502,
    // so red becomes 20 * 0.502 + 200 * 0.498 = 110, green 160 and blue 145.
    const QColor expected = tileAlpha < 0
        ? background
        : QColor::fromRgbF(tileColour.redF() * tileColour.alphaF() + background.redF() * (1 - tileColour.alphaF()),
            tileColour.greenF() * tileColour.alphaF() + background.greenF() * (1 - tileColour.alphaF()),
            tileColour.blueF() * tileColour.alphaF() + background.blueF() * (1 - tileColour.alphaF()));
    // The four corners and the middle are sampled, as gaps at the edge of the covered area would
    // show in the corners first. The alpha of 255 shows that the background was filled in beneath
    // translucent tiles.
    for (const QPoint p : { QPoint(0, 0), QPoint(150, 100), QPoint(299, 199), QPoint(0, 199), QPoint(299, 0) }) {
        const QColor got = image.pixelColor(p);
        QVERIFY2(std::abs(got.red() - expected.red()) <= 2 && std::abs(got.green() - expected.green()) <= 2
                && std::abs(got.blue() - expected.blue()) <= 2 && got.alpha() == 255,
            qPrintable(QStringLiteral("%1,%2: %3").arg(p.x()).arg(p.y()).arg(got.name(QColor::HexArgb))));
    }
}

// The view of 512 by 512 px at zoom 1 shows the whole world in four tiles. The bounds start
// exactly at the corner where these meet, so touching a tile's edge must not count as meeting it.
void TestMapView::pausedViewLoadsNothing()
{
    LoopbackTileServer server;
    QVERIFY(server.start());
    TileLayerOptions options;
    options.urlTemplate = server.urlTemplate();
    options.bounds = LatLngBounds { 0, 0, 60, 60 }; // north-east quarter of the world's first tiles
    MapView view({ { 0, 0 }, 1 });
    view.resize(512, 512);
    auto *layer = new TileLayer(options);
    view.addLayer(layer);
    // Paused before it is shown, so that there is no drawing in the active state that could start
    // a load.
    view.setActive(false);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Forces a drawing right now, so the zero below cannot come from the view not having been
    // painted yet.
    view.repaint();
    QTest::qWait(50);
    QCOMPARE(server.totalRequests(), 0);
    view.setActive(true);
    // Only the one zoom-1 tile that meets the bounds is requested.
    QTRY_VERIFY(layer->isCached({ 1, 1, 0 }));
    QCOMPARE(server.totalRequests(), 1);
    QCOMPARE(server.requestsFor("/tiles/1/1/0.png"), 1);
}

namespace {
// A Qt message handler is a plain function pointer without room for captured state, so the counter
// and the previous handler have to live at file scope.
int networkWarnings = 0;
QtMessageHandler outerHandler = nullptr;
// Counts warnings by the start of their text and then passes the message on, counted or not, so
// the test log stays complete.
void countNetworkWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("QNetworkReply")) || message.startsWith(QLatin1String("QHttpNetwork")))
        ++networkWarnings;
    outerHandler(type, context, message);
}
} // namespace

// A layer that goes (its map page closed) while its loads are failing one after another cancels the rest without
// a word from Qt's network layer: cancelling a reply whose failure is already on its way makes Qt report an error
// twice ("this method must only be called once").
void TestMapView::closingWhileLoadsFailLeavesNoNetworkWarning()
{
    // Listening for a moment makes the system pick a free port; closing again leaves an address
    // where nobody answers, so loads fail quickly and without outside access.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close(); // every connection is refused
    // Shared by all rounds and declared outside the loop, so it outlives the layers, and their
    // replies can finish after a layer is gone.
    QNetworkAccessManager network;
    networkWarnings = 0;
    outerHandler = qInstallMessageHandler(countNetworkWarnings);
    // QVERIFY and QTRY_VERIFY return from the function when they fail. The guard puts the previous
    // handler back on those paths too, so later tests are not left with the counting one.
    const auto restore = qScopeGuard([] { qInstallMessageHandler(outerHandler); });
    for (int round = 0; round < 4; ++round) {
        TileLayerOptions options;
        options.urlTemplate = QStringLiteral("http://127.0.0.1:%1/tiles/{z}/{x}/{y}.png?r=%2").arg(port).arg(round);
        // At zoom 6 a view of 2048 px spans at least 8 by 8 tiles, so up to 64 loads run together
        // and plenty are still pending when the first one fails.
        options.maxConcurrentLoads = 64;
        QPointer<TileLayer> layer = new TileLayer(options);
        layer->setNetworkAccessManager(&network);
        // The layer goes as the first refusal arrives, the others on their way.
        const QMetaObject::Connection first = connect(&network, &QNetworkAccessManager::finished, layer, [&layer] {
            TileLayer *gone = layer.data();
            layer = nullptr;
            delete gone;
        });
        QImage image(2048, 2048, QImage::Format_ARGB32_Premultiplied);
        {
            QPainter painter(&image);
            layer->paint(painter, MapCamera(LatLng { 40.4, -3.7 }, 6, 0, QSizeF(2048, 2048)));
        }
        QTRY_VERIFY(!layer);
        disconnect(first);
        // Replies are children of their manager until they are deleted. Waiting for the last one
        // keeps late warnings inside the count and out of the next round.
        QTRY_VERIFY(network.findChildren<QNetworkReply *>().isEmpty());
    }
    QCOMPARE(networkWarnings, 0);
}

// The path is two nested squares. With even-odd filling, a point inside both is crossed twice and
// counts as outside, so the inner square becomes a hole; with winding filling it would be covered.
void TestMapView::clipPathEvenOdd()
{
    LoopbackTileServer server;
    QVERIFY(server.start());
    TileLayerOptions options;
    options.urlTemplate = server.urlTemplate();
    TileLayer layer(options);
    // A ring: the outer square minus the inner one, filled even-odd.
    layer.setClipProvider([](const MapCamera &) {
        QPainterPath path;
        path.addRect(QRectF(20, 20, 200, 200));
        path.addRect(QRectF(80, 80, 80, 80));
        path.setFillRule(Qt::WindingFill); // the layer forces even-odd
        return path;
    });
    const MapCamera cam = MapCamera(MapCamera::unproject({ 128, 128 }, 0), 0, 0, QSizeF(256, 256));
    QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
    auto paintOnce = [&] {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        layer.paint(painter, cam);
    };
    paintOnce();
    QTRY_VERIFY(layer.isCached({ 0, 0, 0 }));
    paintOnce();
    // (50, 50) lies in the ring and in the tile's upper-left quarter, (200, 200) in the ring and
    // in the lower-right one. Checking two quarters shows that the clip cuts the tile without
    // moving it.
    QCOMPARE(image.pixelColor(50, 50), QColor(LoopbackTileServer::tileColor(0, 0, 0, 0, 0)));
    QCOMPARE(image.pixelColor(200, 200), QColor(LoopbackTileServer::tileColor(0, 0, 0, 1, 1)));
    QCOMPARE(image.pixelColor(120, 120).alpha(), 0); // the hole
    QCOMPARE(image.pixelColor(5, 5).alpha(), 0); // outside
    QCOMPARE(image.pixelColor(240, 100).alpha(), 0);
    // Rotation of the map does not move the clip: it is in screen coordinates.
    MapView view({ cam.center(), 0, 90 });
    view.resize(256, 256);
    auto *viewLayer = new TileLayer(options);
    viewLayer->setClipProvider([](const MapCamera &) {
        QPainterPath path;
        path.addRect(QRectF(0, 0, 128, 256));
        return path;
    });
    view.addLayer(viewLayer);
    view.setBackgroundColor(Qt::transparent);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTRY_VERIFY(viewLayer->isCached({ 0, 0, 0 }));
    const QImage shot = view.snapshot(viewLayer, { 256, 256 }, 1.0);
    QVERIFY(shot.pixelColor(60, 128).alpha() == 255);
    QCOMPARE(shot.pixelColor(200, 128).alpha(), 0);
}

// Checks the result as an index into the marker list, with -1 for no hit. Empty alignment centres
// a marker on its point: the 30 px markers at x = 100 and 110 cover 85 to 115 and 95 to 125, so
// 112 lies in both, 90 in the first alone and 130 in neither.
void TestMapView::markerHitTesting()
{
    const MapCamera cam = camera(40, -3, 12);
    MarkerLayer layer;
    const LatLng a = cam.screenToLatLng({ 100, 100 });
    const LatLng b = cam.screenToLatLng({ 110, 100 });
    const LatLng far = cam.screenToLatLng({ 700, 500 });
    QList<MapMarker> markers;
    markers.append(MapMarker { a, { 30, 30 }, {}, solidPixmap({ 30, 30 }, Qt::red), {}, "a" });
    markers.append(MapMarker { b, { 30, 30 }, {}, solidPixmap({ 30, 30 }, Qt::blue), {}, "b" });
    markers.append(
        MapMarker { far, { 20, 40 }, Qt::AlignTop | Qt::AlignHCenter, solidPixmap({ 20, 40 }, Qt::green), {}, "pin" });
    // Lays out 20 columns and 15 rows, 5 px apart, from (300, 300) on. i / 20 is an integer
    // division and gives the row. With three markers ahead of them, grey marker i has the index 3
    // + i. The large number makes the search go through its grid.
    for (int i = 0; i < 300; ++i) // many markers off to the side
        markers.append(MapMarker { cam.screenToLatLng({ 300.0 + i % 20 * 5, 300.0 + i / 20 * 5 }), { 8, 8 }, {},
            solidPixmap({ 8, 8 }, Qt::gray), {}, QString::number(i) });
    layer.setMarkers(markers);
    QCOMPARE(layer.hitTest({ 112, 100 }, cam), 1); // overlap: the later marker is on top
    QCOMPARE(layer.hitTest({ 90, 100 }, cam), 0);
    QCOMPARE(layer.hitTest({ 130, 100 }, cam), -1);
    // A top-aligned marker stands on its point: hit above it, not below.
    QCOMPARE(layer.hitTest({ 700, 470 }, cam), 2);
    QCOMPARE(layer.hitTest({ 700, 510 }, cam), -1);
    QCOMPARE(layer.hitTest({ -5, -5 }, cam), -1);
    // The 8 px markers reach 4 px to each side. The first covers 296 to 304 and its neighbour
    // begins at 301, so 297 belongs to one marker and 302 to two per axis: numbers 0, 1, 20 and
    // 21.
    QCOMPARE(layer.hitTest({ 297, 297 }, cam), 3); // only the first grey marker
    QCOMPARE(layer.hitTest({ 302, 302 }, cam), 3 + 21); // four overlap: the last drawn wins
    // After a camera move the grid follows.
    const MapCamera moved = cam.withCenter(cam.screenToLatLng({ 450, 300 })); // everything 50 px to the left
    // Where the second marker was, there must be nothing now. Cells kept from the previous camera
    // would still report it here.
    QCOMPARE(layer.hitTest({ 112, 100 }, moved), -1);
    QCOMPARE(layer.hitTest({ 62, 100 }, moved), 1);
    QCOMPARE(layer.hitTest({ 652, 470 }, moved), 2);
}

// A snapshot renders at a size and density of its own, independent of the widget, which is not
// even shown here. The polygon is added first and so lies under the circle.
void TestMapView::snapshotOfOneLayer()
{
    MapView view({ { 40, -3 }, 10, 30 });
    view.resize(400, 300);
    auto *circles = new CircleLayer;
    circles->setCircles({ MapCircle { { 40, -3 }, 10, Qt::red, 2, Qt::blue } });
    auto *polygons = new PolygonLayer;
    polygons->setPolygons({ MapPolygon { { { 39, -4 }, { 41, -4 }, { 41, -2 }, { 39, -2 } }, Qt::green } });
    view.addLayer(polygons);
    view.addLayer(circles);
    const QImage shot = view.snapshot(circles, { 100, 80 }, 2.0);
    // 100 by 80 logical px at a ratio of 2 make 200 by 160 device px, which puts the middle at
    // pixel (100, 80).
    QCOMPARE(shot.size(), QSize(200, 160));
    QCOMPARE(shot.devicePixelRatio(), 2.0);
    // The circle sits at the centre of the snapshot, nothing else is drawn.
    QCOMPARE(shot.pixelColor(100, 80), QColor(Qt::red));
    // 21 device pixels above the middle are 10.5 logical ones, just outside the radius of 10 and
    // so in the border.
    QCOMPARE(shot.pixelColor(100, 80 - 21).alpha(), 255); // the border, 2 px at ratio 2
    // The polygon spans two degrees, about 1456 px at zoom 10, and would cover this corner if it
    // were drawn; a transparent pixel shows that the other layer and the background were left out.
    QCOMPARE(shot.pixelColor(5, 5).alpha(), 0);
    // Without a layer: the whole map with its background.
    const QImage all = view.snapshot(nullptr, { 100, 80 }, 1.0);
    QCOMPARE(all.pixelColor(50, 40), QColor(Qt::red));
    QCOMPARE(all.pixelColor(3, 3), QColor(Qt::green));
}

// Simplification drops points that lie closer together on screen than the tolerance, but the ends
// have to stay, or lines would come loose from what they are connected to.
void TestMapView::polylineSimplificationKeepsEnds()
{
    const MapCamera cam = camera(0, 0, 2);
    // Many points within a pixel of each other, then a far end point.
    QList<LatLng> points;
    // The hundred points run from x = 100 to 100.99, less than the tolerance of 1 px from the
    // first, so the first and the far end are what remains.
    for (int i = 0; i < 100; ++i)
        points.append(cam.screenToLatLng({ 100 + i * 0.01, 100 }));
    points.append(cam.screenToLatLng({ 300, 100 }));
    const GeoPath path(points);
    const QPolygonF screen = path.toScreen(cam.normalizedToScreenTransform(), 0, 1.0);
    QCOMPARE(screen.size(), 2);
    QVERIFY(std::abs(screen.first().x() - 100) < 1e-6);
    QVERIFY(std::abs(screen.last().x() - 300) < 1e-6);
    // A tolerance of zero turns simplification off: the hundred close points and the far one are
    // all returned.
    QCOMPARE(path.toScreen(cam.normalizedToScreenTransform(), 0, 0.0).size(), 101);
}

// Creates the QApplication that the widgets and pixmaps need and runs the test slots. The class
// with Q_OBJECT is declared in a source file and not in a header, so the generated moc code has to
// be included below it.
QTEST_MAIN(TestMapView)
#include "test_map_view.moc"
