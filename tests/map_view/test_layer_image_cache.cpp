// Layers kept as images by the map view: what the view shows through a kept image must match drawing the layer
// anew, after pans, zooms, rotations and data changes; the wide-line stroker must match QPainter's strokes.

#include "platform/map_view/circle_layer.h"
#include "platform/map_view/geo_path.h"
#include "platform/map_view/layer_image_cache.h"
#include "platform/map_view/map_camera.h"
#include "platform/map_view/map_view.h"
#include "platform/map_view/polygon_layer.h"
#include "platform/map_view/polyline_layer.h"
#include "platform/map_view/polyline_rasterizer.h"

#include <QPainter>
#include <QTest>

#include <cmath>
#include <limits>

using namespace quorvane;

namespace {

const QSize viewSize(320, 240);

// Share of pixels whose channels differ by more than `threshold` between two images of the same size.
double differingShare(const QImage &a, const QImage &b, int threshold)
{
    const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (x.size() != y.size())
        return 1.0;
    qint64 differing = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const int d = std::max({ std::abs(qAlpha(p[col]) - qAlpha(q[col])), std::abs(qRed(p[col]) - qRed(q[col])),
                std::abs(qGreen(p[col]) - qGreen(q[col])), std::abs(qBlue(p[col]) - qBlue(q[col])) });
            if (d > threshold)
                ++differing;
        }
    }
    return double(differing) / (double(x.width()) * x.height());
}

// A wandering line through the view, with a border.
MapPolyline trail(const MapCamera &camera, QPointF from, double heading, QColor color)
{
    MapPolyline line;
    line.strokeWidth = 5;
    line.borderWidth = 1.5;
    line.borderColor = QColor(255, 255, 255, 204);
    line.color = color;
    QPointF p = from;
    for (int i = 0; i < 400; ++i) {
        heading += std::sin(i * 0.37) * 0.25;
        p += QPointF(std::cos(heading), std::sin(heading)) * 1.3;
        line.points.append(camera.screenToLatLng(p));
    }
    return line;
}

// Distance from `p` to the segment a-b.
double segmentDistance(QPointF p, QPointF a, QPointF b)
{
    const QPointF d = b - a;
    const double l2 = QPointF::dotProduct(d, d);
    const double t = l2 > 0 ? std::clamp(QPointF::dotProduct(p - a, d) / l2, 0.0, 1.0) : 0.0;
    const QPointF e = p - a - t * d;
    return std::sqrt(QPointF::dotProduct(e, e));
}

// A line for the stroker test: points in image pixels, widths, colours.
struct TestStroke
{
    QPolygonF points;
    double width;
    QColor color;
    double border;
    QColor borderColor;
};

// The stroke drawn the slow, exact way: each pixel takes the share of a one-pixel box within the line's and the
// border's half widths of the nearest point of the line, border first, line over it. Segments with a point that is
// not a number are left out.
void paintExact(QImage &image, const TestStroke &stroke)
{
    auto coverage
        = [](double d, double r) { return std::clamp(std::min(d + 0.5, r) - std::max(d - 0.5, -r), 0.0, 1.0); };
    // Source-over in premultiplied colour.
    auto over = [](QRgb dst, QColor c, double cov) {
        const double a = c.alphaF() * cov;
        auto ch = [&](double s, int d) { return int(std::lround(s * 255 * a + d * (1 - a))); };
        return qRgba(
            ch(c.redF(), qRed(dst)), ch(c.greenF(), qGreen(dst)), ch(c.blueF(), qBlue(dst)), ch(1.0, qAlpha(dst)));
    };
    const double inner = stroke.width / 2;
    const double outer = inner + stroke.border;
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QPointF p(x + 0.5, y + 0.5);
            double d = std::numeric_limits<double>::infinity();
            const QPolygonF &pts = stroke.points;
            for (qsizetype i = pts.size() == 1 ? 0 : 1; i < pts.size(); ++i) {
                const QPointF a = pts[i == 0 ? 0 : i - 1], b = pts[i];
                if (std::isfinite(a.x() + a.y() + b.x() + b.y()))
                    d = std::min(d, segmentDistance(p, a, b));
            }
            if (!std::isfinite(d))
                continue;
            if (stroke.border > 0)
                line[x] = over(line[x], stroke.borderColor, coverage(d, outer));
            line[x] = over(line[x], stroke.color, coverage(d, inner));
        }
    }
}

QImage viewImage(const MapView &view)
{
    QImage image(viewSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    view.render(painter, view.camera());
    return image;
}

} // namespace

Q_DECLARE_METATYPE(TestStroke)

class TestLayerImageCache : public QObject
{
    Q_OBJECT

private slots:
    void keptImageMatchesFreshDrawing_data();
    void keptImageMatchesFreshDrawing();
    void strokesMatchPainter_data();
    void strokesMatchPainter();
    void rasterizerMatchesExactCoverage_data();
    void rasterizerMatchesExactCoverage();
    void simplificationStaysWithinTolerance();
    void linesSetAgainDrawAsNew_data();
    void linesSetAgainDrawAsNew();
};

void TestLayerImageCache::keptImageMatchesFreshDrawing_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("drawnAnew"); // the kept image must be drawn again (else it is only moved)
    QTest::newRow("small pan") << "pan" << false;
    QTest::newRow("fractional pan") << "fractional pan" << false;
    QTest::newRow("pan beyond the margin") << "far pan" << true;
    QTest::newRow("pan across the antimeridian") << "antimeridian" << false;
    QTest::newRow("zoom") << "zoom" << true;
    QTest::newRow("rotation") << "rotation" << true;
    QTest::newRow("pan on a rotated map") << "rotated pan" << false;
    QTest::newRow("lines changed") << "lines" << true;
    QTest::newRow("polygons changed") << "polygons" << true;
    QTest::newRow("circles changed") << "circles" << true;
    QTest::newRow("layer hidden") << "hidden" << true;
}

void TestLayerImageCache::keptImageMatchesFreshDrawing()
{
    QFETCH(QString, change);
    QFETCH(bool, drawnAnew);
    const bool antimeridian = change == "antimeridian";
    const LatLng centre = antimeridian ? LatLng { 10, 179.995 } : LatLng { 40.4, -3.7 };
    const bool rotated = change == "rotated pan";
    MapView view({ centre, 14, rotated ? 33.0 : 0.0 });
    view.resize(viewSize);
    view.setBackgroundColor(QColor(0xE0, 0xE0, 0xE0));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const MapCamera cam = view.camera();
    auto *polygons = new PolygonLayer;
    polygons->setPolygons({ MapPolygon {
        { cam.screenToLatLng({ 40, 30 }), cam.screenToLatLng({ 200, 50 }), cam.screenToLatLng({ 150, 200 }) },
        QColor(0, 160, 0, 120), 2, Qt::darkGreen } });
    auto *lines = new PolylineLayer;
    lines->setPolylines({ trail(cam, { 20, 120 }, 0.1, Qt::red), trail(cam, { 300, 20 }, 2.3, Qt::blue) });
    auto *circles = new CircleLayer;
    QList<MapCircle> dots;
    for (int i = 0; i < 12; ++i)
        dots.append(
            MapCircle { cam.screenToLatLng({ 25.0 + i * 25, 60.0 + (i % 3) * 50 }), 6, Qt::yellow, 1.5, Qt::black });
    circles->setCircles(dots);
    view.addLayer(polygons);
    view.addLayer(lines);
    view.addLayer(circles);

    // The first frame keeps every overlay as an image, and matches a fresh drawing.
    QVERIFY(differingShare(viewImage(view), view.snapshot(nullptr, viewSize, 1.0), 8) < 0.001);
    QCOMPARE(view.imageCache(lines)->renderCount(), 1);

    if (change == "pan" || change == "rotated pan")
        view.setCamera(cam.withCenter(cam.screenToLatLng({ 160 + 37, 120 - 21 })));
    else if (change == "fractional pan")
        view.setCamera(cam.withCenter(cam.screenToLatLng({ 160 + 10.4, 120 + 3.7 })));
    else if (change == "far pan")
        view.setCamera(cam.withCenter(cam.screenToLatLng({ 160 + 260, 120 })));
    else if (antimeridian)
        view.setCamera(cam.withCenter({ 10, -179.9995 })); // about 64 px east, across the seam
    else if (change == "zoom")
        view.setCamera(cam.withZoom(14.6));
    else if (change == "rotation")
        view.setCamera(cam.withRotation(25));
    else if (change == "lines")
        lines->setPolylines({ trail(cam, { 160, 230 }, -1.4, Qt::magenta) });
    else if (change == "polygons")
        polygons->setPolygons({});
    else if (change == "circles")
        circles->setCircles(dots.mid(4));
    else if (change == "hidden")
        lines->setVisible(false);

    QImage shown = viewImage(view);
    if (change == "zoom" || change == "rotation") {
        // While the zoom or rotation changes the layers are drawn directly; once it settles they are kept again.
        QVERIFY(differingShare(shown, view.snapshot(nullptr, viewSize, 1.0), 8) < 0.001);
        QCOMPARE(view.imageCache(lines)->renderCount(), 1);
        shown = viewImage(view);
    }
    const QImage fresh = view.snapshot(nullptr, viewSize, 1.0);
    if (change == "hidden") {
        QCOMPARE(view.imageCache(polygons)->renderCount(), 1);
        QCOMPARE(view.imageCache(circles)->renderCount(), 1);
    } else {
        MapLayer *changed = change == "polygons" ? static_cast<MapLayer *>(polygons)
            : change == "circles"                ? static_cast<MapLayer *>(circles)
                                                 : static_cast<MapLayer *>(lines);
        QCOMPARE(view.imageCache(changed)->renderCount(), drawnAnew ? 2 : 1);
    }
    // A kept image moves by whole pixels: edges may differ a little where the move was not whole, nowhere else.
    const bool whole = change != "fractional pan" && change != "rotated pan" && !antimeridian;
    QVERIFY2(differingShare(shown, fresh, whole ? 8 : 96) < (whole ? 0.001 : 0.01),
        qPrintable(QString::number(differingShare(shown, fresh, 8))));
}

void TestLayerImageCache::strokesMatchPainter_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("border");
    QTest::addColumn<QColor>("borderColor");
    QTest::addColumn<qreal>("pixelRatio");
    // A clipped painter cannot take the lines into its image directly: they go through a scratch image.
    QTest::addColumn<bool>("clipped");
    QTest::newRow("thin") << 1.0 << 0.0 << QColor(Qt::white) << 1.0 << false;
    QTest::newRow("wide") << 6.0 << 0.0 << QColor(Qt::white) << 1.0 << false;
    QTest::newRow("wide with border") << 5.0 << 2.0 << QColor(Qt::black) << 1.0 << false;
    QTest::newRow("translucent border") << 4.0 << 1.5 << QColor(255, 255, 255, 128) << 1.0 << false;
    QTest::newRow("border at pixel ratio 2") << 4.0 << 1.5 << QColor(Qt::black) << 2.0 << false;
    QTest::newRow("translucent border, clipped") << 4.0 << 1.5 << QColor(255, 255, 255, 128) << 1.0 << true;
    QTest::newRow("border at pixel ratio 2, clipped") << 4.0 << 1.5 << QColor(Qt::black) << 2.0 << true;
}

void TestLayerImageCache::strokesMatchPainter()
{
    QFETCH(double, width);
    QFETCH(double, border);
    QFETCH(QColor, borderColor);
    QFETCH(qreal, pixelRatio);
    QFETCH(bool, clipped);
    const MapCamera cam = MapCamera({ 40.4, -3.7 }, 14, 0, viewSize);
    MapPolyline line;
    line.strokeWidth = width;
    line.borderWidth = border;
    line.borderColor = borderColor;
    line.color = QColor(0x19, 0x76, 0xD2);
    // Sharp turns, a turn back on itself and a long straight run.
    const QPolygonF screen { { 20, 20 }, { 150, 40 }, { 60, 90 }, { 280, 90 }, { 120, 92 }, { 300, 220 }, { 40, 200 } };
    for (const QPointF &p : screen)
        line.points.append(cam.screenToLatLng(p));
    PolylineLayer layer;
    layer.setSimplificationTolerance(0);
    layer.setPolylines({ line });

    auto canvas = [&] {
        QImage image(viewSize * pixelRatio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(pixelRatio);
        image.fill(QColor(0x80, 0x60, 0x40));
        return image;
    };
    QImage ours = canvas();
    {
        QPainter painter(&ours);
        painter.setRenderHint(QPainter::Antialiasing);
        if (clipped)
            painter.setClipRect(QRect(QPoint(0, 0), viewSize));
        layer.paint(painter, cam);
    }
    QImage painted = canvas();
    {
        QPainter painter(&painted);
        painter.setRenderHint(QPainter::Antialiasing);
        QPolygonF projected;
        for (const LatLng &p : std::as_const(line.points))
            projected.append(cam.latLngToScreen(p));
        if (border > 0) {
            painter.setPen(QPen(borderColor, width + 2 * border, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPolyline(projected);
        }
        painter.setPen(QPen(line.color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(projected);
    }
    // Anti-aliased edges may differ slightly; no pixel may be plainly different.
    QVERIFY2(
        differingShare(ours, painted, 72) < 0.0005, qPrintable(QString::number(differingShare(ours, painted, 72))));
    QVERIFY(differingShare(ours, painted, 24) < 0.02);
    QVERIFY(differingShare(ours, canvas(), 24) > 0.01); // something was drawn at all
}

void TestLayerImageCache::rasterizerMatchesExactCoverage_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QList<TestStroke>>("strokes");
    const QColor blue(0x19, 0x76, 0xD2);
    const QColor halfWhite(255, 255, 255, 128);
    const QPolygonF zigzag { { 10, 10 }, { 120, 30 }, { 20, 60 }, { 140, 62 }, { 30, 64.5 }, { 150, 110 } };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("hairline") << QSize(160, 120) << QList<TestStroke> { { zigzag, 1.0, blue, 0, {} } };
    QTest::newRow("thin, sub-pixel") << QSize(160, 120) << QList<TestStroke> { { zigzag, 0.4, blue, 0, {} } };
    QTest::newRow("wide, sharp joins and a turn back")
        << QSize(160, 120) << QList<TestStroke> { { zigzag, 12.0, blue, 0, {} } };
    QTest::newRow("border") << QSize(160, 120) << QList<TestStroke> { { zigzag, 5.0, blue, 1.5, Qt::black } };
    QTest::newRow("translucent line and border")
        << QSize(160, 120) << QList<TestStroke> { { zigzag, 6.0, QColor(200, 0, 0, 160), 2.0, halfWhite } };
    QTest::newRow("one point: a round dot")
        << QSize(40, 40) << QList<TestStroke> { { QPolygonF { { 17.3, 21.6 } }, 9.0, blue, 2.0, Qt::black } };
    QTest::newRow("round caps of a short dash")
        << QSize(40, 40) << QList<TestStroke> { { QPolygonF { { 12.2, 18.7 }, { 14.1, 19.9 } }, 14.0, blue, 0, {} } };
    QTest::newRow("very wide: coarser steps by distance") << QSize(
        60, 40) << QList<TestStroke> { { QPolygonF { { -50, -1090 }, { 110, -1088 } }, 2200.0, blue, 2.0, Qt::black } };
    QTest::newRow("later line over earlier")
        << QSize(100, 80)
        << QList<TestStroke> { { QPolygonF { { 5, 40 }, { 95, 40 } }, 10.0, Qt::red, 2, halfWhite },
               { QPolygonF { { 50, 5 }, { 50, 75 } }, 8.0, QColor(0, 160, 0, 200), 1.5, Qt::black } };
    QTest::newRow("narrower than a vector step")
        << QSize(3, 50) << QList<TestStroke> { { QPolygonF { { -5, 3 }, { 8, 45 } }, 4.0, blue, 1.0, Qt::black } };
    QTest::newRow("ends far outside") << QSize(120, 90)
                                      << QList<TestStroke> { { QPolygonF {
                                                                   { -4.0e7, -3.0e7 + 10 }, { 4.0e7, 3.0e7 + 10 } },
                                             6.0, blue, 1.0, Qt::black } };
    QTest::newRow("a point that is not a number")
        << QSize(100, 60)
        << QList<TestStroke> { { QPolygonF { { 5, 5 }, { 50, 30 }, { nan, 10 }, { 60, 40 }, { 95, 50 } }, 5.0, blue,
               1.0, Qt::black } };
}

// The stroker against the exact coverage of every pixel, drawn on several threads over a coloured background.
void TestLayerImageCache::rasterizerMatchesExactCoverage()
{
    QFETCH(QSize, size);
    QFETCH(QList<TestStroke>, strokes);
    QImage ours(size, QImage::Format_ARGB32_Premultiplied);
    ours.fill(QColor(0x80, 0x60, 0x40, 0xc0));
    QImage exact = ours;
    PolylineRasterizer rasterizer;
    for (const TestStroke &stroke : std::as_const(strokes)) {
        rasterizer.addPolyline(stroke.points, stroke.width, stroke.color, stroke.border, stroke.borderColor);
        paintExact(exact, stroke);
    }
    rasterizer.draw(&ours, 4);
    int worst = 0;
    QPoint at;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const QRgb a = reinterpret_cast<const QRgb *>(ours.constScanLine(y))[x];
            const QRgb b = reinterpret_cast<const QRgb *>(exact.constScanLine(y))[x];
            const int d = std::max({ std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)),
                std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)) });
            if (d > worst) {
                worst = d;
                at = { x, y };
            }
        }
    }
    QVERIFY2(worst <= 3, qPrintable(QStringLiteral("difference %1 at %2,%3").arg(worst).arg(at.x()).arg(at.y())));
    // Drawn again after clear(), the same lines give the same picture (the scratch is left clean).
    QImage again(size, QImage::Format_ARGB32_Premultiplied);
    again.fill(QColor(0x80, 0x60, 0x40, 0xc0));
    rasterizer.draw(&again, 1);
    QCOMPARE(again, ours);
    rasterizer.clear();
    QImage none = again;
    rasterizer.draw(&none, 2);
    QCOMPARE(none, again);
}

void TestLayerImageCache::simplificationStaysWithinTolerance()
{
    // A zigzag of small teeth along a line, one tall spike and a run that turns back on itself.
    QList<LatLng> points;
    for (int i = 0; i <= 200; ++i)
        points.append({ 10.0 + (i % 2) * 1e-4, i * 1e-3 });
    points.append({ 11.0, 0.2005 });
    points.append({ 10.0, 0.201 });
    points.append({ 10.0, 0.1 }); // back over the run
    const GeoPath path(points);
    const double tolerance = 1e-3 / 360.0; // about 1e-3 degrees in normalised units
    const QList<QPointF> kept = path.simplified(tolerance);
    QVERIFY(kept.size() < 20);
    QCOMPARE(kept.first(), path.normalized().first());
    QCOMPARE(kept.last(), path.normalized().last());
    QVERIFY(kept.contains(path.normalized()[201])); // the spike
    QVERIFY(kept.contains(path.normalized()[202])); // where the run turns back
    // Every dropped point lies within the tolerance of the kept line.
    for (const QPointF &p : path.normalized()) {
        double nearest = 1e300;
        for (qsizetype i = 1; i < kept.size(); ++i) {
            const QPointF a = kept[i - 1], d = kept[i] - a;
            const double l2 = QPointF::dotProduct(d, d);
            const double t = l2 > 0 ? std::clamp(QPointF::dotProduct(p - a, d) / l2, 0.0, 1.0) : 0.0;
            const QPointF e = p - a - t * d;
            nearest = std::min(nearest, std::sqrt(QPointF::dotProduct(e, e)));
        }
        QVERIFY(nearest <= tolerance * (1 + 1e-9));
    }
    QCOMPARE(path.simplified(0).size(), path.normalized().size());
}

void TestLayerImageCache::linesSetAgainDrawAsNew_data()
{
    // What a layer that has drawn `before` at `zoom` is given next; it then draws at zoom 14.
    QTest::addColumn<QString>("change");
    QTest::addColumn<double>("zoom");
    QTest::newRow("the same lines") << "same" << 14.0;
    QTest::newRow("one line of two moved") << "moved" << 14.0;
    QTest::newRow("lines swapped") << "swapped" << 14.0;
    QTest::newRow("a line removed") << "removed" << 14.0;
    QTest::newRow("a line added") << "added" << 14.0;
    QTest::newRow("colours only") << "colours" << 14.0;
    QTest::newRow("the same lines, first at another zoom level") << "same" << 11.6;
    QTest::newRow("one line moved, first at another zoom level") << "moved" << 11.6;
    QTest::newRow("another tolerance") << "tolerance" << 14.0;
}

// A line layer keeps each line's projection and simplification while its points stay the same: set again, it must
// draw exactly what a new layer given the same lines draws.
void TestLayerImageCache::linesSetAgainDrawAsNew()
{
    QFETCH(QString, change);
    QFETCH(double, zoom);
    const MapCamera cam = MapCamera({ 40.0, -3.7 }, 14).withSize(viewSize);
    const MapPolyline red = trail(cam, { 20, 120 }, 0.1, Qt::red);
    const MapPolyline blue = trail(cam, { 300, 20 }, 2.3, Qt::blue);
    MapPolyline moved = trail(cam, { 160, 230 }, -1.4, Qt::blue);
    const QList<MapPolyline> before { red, blue };
    QList<MapPolyline> after = before;
    if (change == "moved")
        after[1] = moved;
    else if (change == "swapped")
        after = { blue, red };
    else if (change == "removed")
        after = { blue };
    else if (change == "added")
        after.append(moved);
    else if (change == "colours")
        after[0].color = Qt::darkGreen;
    // The trails wander by about a pixel at zoom 14: simplified within half a pixel (the default) for zoom level 12
    // instead of 14, or within four pixels, they lose their turns.
    const double tolerance = change == "tolerance" ? 4.0 : 0.5;

    auto draw = [&](PolylineLayer &layer, const MapCamera &camera) {
        QImage image(viewSize, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        layer.paint(painter, camera);
        return image;
    };
    PolylineLayer kept;
    kept.setPolylines(before);
    const QImage first = draw(kept, cam.withZoom(zoom));
    kept.setPolylines(after);
    if (change == "tolerance")
        kept.setSimplificationTolerance(tolerance);
    const QImage shown = draw(kept, cam);

    PolylineLayer fresh;
    fresh.setSimplificationTolerance(tolerance);
    fresh.setPolylines(after);
    QCOMPARE(shown, draw(fresh, cam));
    // The two lines do not cross: swapped, they look the same.
    if (change != "swapped" && (change != "same" || zoom != cam.zoom()))
        QVERIFY(shown != first);
}

QTEST_MAIN(TestLayerImageCache)
#include "test_layer_image_cache.moc"
