// The geometry behind the tile drawing: data tile transforms, the clipper, line runs, dashes and offsets, and
// the colour matrices of raster layers.

#include "engine_render_tests.h"

#include "render/geometry_clipper.h"
#include "render/tile_rasterizer.h"
#include "style/layer_kinds.h"

#include <QTest>

#include <cmath>

using namespace vme;

using Spans = QList<QPair<double, double>>;

namespace {

using Runs = QList<QList<QPointF>>;

// The subpaths of a path as point lists.
Runs subpaths(const QPainterPath &path)
{
    // Turns the path's flat element list back into separate lines, so that a test can count dashes
    // and compare their points.
    Runs out;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        // A move element opens a new list and is then appended to it like the elements that
        // follow. A painter path starts with a move, so last() finds a list.
        if (e.isMoveTo())
            out.append(QList<QPointF>());
        out.last().append(QPointF(e.x, e.y));
    }
    return out;
}

// Start and end x of each dash along a horizontal line.
QList<QPair<double, double>> spans(const QPainterPath &path)
{
    // Only the first and last point of each subpath are read, so a bend inside a dash would not
    // show up here.
    QList<QPair<double, double>> out;
    for (const auto &run : subpaths(path))
        out.append({ run.first().x(), run.last().x() });
    return out;
}

std::vector<float> pts(std::initializer_list<float> values)
{
    return std::vector<float>(values);
}

// The bound is absolute, which suits float results of these small sizes compared with double
// expectations.
bool near(double a, double b)
{
    return std::abs(a - b) < 1e-4;
}

// One static layer is replaced on each call, so a returned reference dies with the next call.
// Callers use it up within the same expression and never hold two.
RasterThemeLayer &rasterLayer(double hue, double sat, double con, double lo, double hi)
{
    static std::unique_ptr<RasterThemeLayer> layer;
    layer = std::make_unique<RasterThemeLayer>();
    layer->hueRotate = DoubleProp::constant(hue);
    layer->saturation = DoubleProp::constant(sat);
    layer->contrast = DoubleProp::constant(con);
    layer->brightnessMin = DoubleProp::constant(lo);
    layer->brightnessMax = DoubleProp::constant(hi);
    layer->opacity = DoubleProp::constant(1);
    return *layer;
}

} // namespace

// Qt Test runs the private slots in order and repeats a slot for each row of its _data namesake.
// The type named in QFETCH has to match the one given to addColumn, which is why Spans exists: a
// type with a comma would split the macro's arguments.
class GeometryTest : public QObject
{
    Q_OBJECT

private slots:
    void transforms()
    {
        // A descendant one level deeper covers one quarter of the display tile.
        const DataTileTransform down = DataTileTransform::forDisplay(TileKey(5, 3, 7), TileKey(6, 7, 15), 4096);
        // The data tile is half a display tile wide, so 128 / 4096 = 1/32. Its column 7 = 2 * 3 +
        // 1 and row 15 = 2 * 7 + 1 put it in the right and lower half, hence the offset of 128
        // both ways.
        QCOMPARE(down.scale, 1.0 / 32);
        QCOMPARE(down.dx, 128.0);
        QCOMPARE(down.dy, 128.0);
        // An ancestor two levels up, and the visible window the walk clips to.
        const DataTileTransform up = DataTileTransform::forDisplay(TileKey(4, 5, 6), TileKey(2, 1, 1), 4096);
        // The ancestor spans 4 x 256 = 1024 display units, and 1024 / 4096 = 0.25. The display
        // tile is column 5 - 4 = 1 and row 6 - 4 = 2 inside it, so the origin lies 256 units to
        // the left and 512 above.
        QCOMPARE(up.scale, 0.25);
        QCOMPARE(up.dx, -256.0);
        QCOMPARE(up.dy, -512.0);
        // The window is the display tile with 64 units added on each side, taken back into tile
        // units by (p - d) / scale: (-64 + 256) / 0.25 = 768.
        QCOMPARE((-64 - up.dx) / up.scale, 768.0);
        QCOMPARE((320 - up.dx) / up.scale, 2304.0);
        QCOMPARE((-64 - up.dy) / up.scale, 1792.0);
        QCOMPARE((320 - up.dy) / up.scale, 3328.0);
        // A display column west of the world wraps into its ancestor.
        const auto wrapped = TileRasterizer::displayTransform(TileKey(1, -1, 0), TileKey(0, 0, 0), 4096);
        // At zoom 1 column -1 wraps to column 1, the right half of the single zoom 0 tile, which
        // gives the same offset as column 1 would.
        QCOMPARE(wrapped.dx, -256.0);
        QCOMPARE(wrapped.scale, 512.0 / 4096);
        const DataTileTransform moved = up.translated(QPointF(3, -2));
        QCOMPARE(moved.dx, -253.0);
        QCOMPARE(moved.dy, -514.0);
        QCOMPARE(TileRasterizer::pixelScaleFor(1.5), 384.0 / 256);
        // 256 * 1.1 is 281.6, so the size must not be cut down to 281.
        QCOMPARE(TileRasterizer::imageSizeFor(1.1), 282);
    }

    void clipPolyline_data()
    {
        // Lines and runs are flat x, y lists. Each entry of begins is the distance along the
        // source line at which the run of that index starts, which dashing needs to keep its
        // phase.
        QTest::addColumn<std::vector<float>>("line");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<QList<std::vector<float>>>("runs");
        QTest::addColumn<QList<double>>("begins");
        QTest::addColumn<QList<bool>>("closedRuns");
        // The rectangle is 0..10 in both axes.
        QTest::newRow("inside") << pts({ 1, 1, 5, 1, 5, 5 }) << false << QList { pts({ 1, 1, 5, 1, 5, 5 }) }
                                << QList { 0.0 } << QList { false };
        // The second run starts after 10 units to x 15, 3 units down and 5 units back to x 10, 18
        // in total; the part outside counts too.
        QTest::newRow("leaves and re-enters")
            << pts({ 5, 5, 15, 5, 15, 8, 5, 8 }) << false << QList { pts({ 5, 5, 10, 5 }), pts({ 10, 8, 5, 8 }) }
            << QList { 0.0, 18.0 } << QList { false, false };
        // The border belongs to the rectangle, so a line lying on it is kept whole.
        QTest::newRow("along an edge") << pts({ 0, 0, 10, 0 }) << false << QList { pts({ 0, 0, 10, 0 }) }
                                       << QList { 0.0 } << QList { false };
        // The line meets the rectangle only in the point 10,10, and a single point makes no run.
        QTest::newRow("touches a corner")
            << pts({ 5, 15, 15, 5 }) << false << QList<std::vector<float>> {} << QList<double> {} << QList<bool> {};
        QTest::newRow("repeated points") << pts({ 1, 1, 1, 1, 4, 1, 4, 1, 4, 5 }) << false
                                         << QList { pts({ 1, 1, 4, 1, 4, 5 }) } << QList { 0.0 } << QList { false };
        // A ring that is never cut repeats its first point at the end and keeps the closed flag.
        QTest::newRow("closed inside") << pts({ 1, 1, 9, 1, 9, 9 }) << true << QList { pts({ 1, 1, 9, 1, 9, 9, 1, 1 }) }
                                       << QList { 0.0 } << QList { true };
        // Ring 2,2 -> 15,2 -> 15,8 -> 2,8: it leaves at x 10 and comes back along y 8; the run through the first
        // point begins where it re-entered, 14 units before the ring's end (perimeter 38).
        QTest::newRow("closed leaving") << pts({ 2, 2, 15, 2, 15, 8, 2, 8 }) << true
                                        << QList { pts({ 10, 8, 2, 8, 2, 2, 10, 2 }) } << QList { -14.0 }
                                        << QList { false };
    }

    void clipPolyline()
    {
        QFETCH(std::vector<float>, line);
        QFETCH(bool, closed);
        QFETCH(QList<std::vector<float>>, runs);
        QFETCH(QList<double>, begins);
        QFETCH(QList<bool>, closedRuns);
        // The namespace is needed because the slot of the same name hides the function.
        const ClippedRuns out = vme::clipPolyline(line, ClipRect { 0, 0, 10, 10 }, closed);
        // A failed QCOMPARE returns from the slot, so the loop below cannot index past the shorter
        // list.
        QCOMPARE(out.size(), std::size_t(runs.size()));
        for (std::size_t i = 0; i < out.size(); ++i) {
            QCOMPARE(out.runs[i], runs[qsizetype(i)]);
            QCOMPARE(out.beginDistances[i], begins[qsizetype(i)]);
            QCOMPARE(bool(out.closed[i]), closedRuns[qsizetype(i)]);
        }
    }

    void clipLongRunAndRings()
    {
        // All 300 points stay within x 1..2 and y 0..2.99, so the result must be a single run of
        // 600 floats with nothing split or dropped.
        std::vector<float> zigzag;
        for (int i = 0; i < 300; ++i) {
            zigzag.push_back(float(i % 2 ? 2 : 1));
            zigzag.push_back(float(i) / 100);
        }
        const ClippedRuns long_ = vme::clipPolyline(zigzag, ClipRect { 0, 0, 10, 10 }, false);
        QCOMPARE(long_.size(), std::size_t(1));
        QCOMPARE(long_.runs[0].size(), zigzag.size());

        // A ring wholly outside, and one of fewer than three points, give no ring at all instead
        // of an empty one.
        QVERIFY(!clipRing(pts({ 20, 20, 30, 20, 30, 30 }), ClipRect { 0, 0, 10, 10 }));
        QVERIFY(!clipRing(pts({ 1, 1, 2, 2 }), ClipRect { 0, 0, 10, 10 }));
        const auto square = clipRing(pts({ -5, -5, 15, -5, 15, 15, -5, 15 }), ClipRect { 0, 0, 10, 10 });
        QVERIFY(square);
        // Eight floats are four corners: a clipped ring does not repeat its first point.
        QCOMPARE(square->size(), std::size_t(8));
        for (const float v : *square)
            QVERIFY(v == 0 || v == 10);
        QVERIFY((ClipRect { 0, 0, 10, 10 }).containsBounds(0, 0, 10, 10));
        QVERIFY(!(ClipRect { 0, 0, 10, 10 }).containsBounds(0, 0, 10.5, 10));
    }

    void dashes_data()
    {
        QTest::addColumn<std::vector<double>>("dashes");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("length");
        QTest::addColumn<Spans>("expected");
        // The pattern repeats every 3 units. The last dash would run from 9 to 11 and is cut at
        // the line's end.
        QTest::newRow("2,1 from 0") << std::vector<double> { 2, 1 } << 0.0 << 10.0
                                    << QList<QPair<double, double>> { { 0, 2 }, { 3, 5 }, { 6, 8 }, { 9, 10 } };
        // An odd list is repeated to give pairs, so 3 means 3 on and 3 off.
        QTest::newRow("odd 3") << std::vector<double> { 3 } << 0.0 << 10.0
                               << QList<QPair<double, double>> { { 0, 3 }, { 6, 9 } };
        // 7 mod 3 = 1, so one unit of the first dash is left, then a gap from 1 to 2.
        QTest::newRow("phase 7 in 2,1") << std::vector<double> { 2, 1 } << 7.0 << 5.0
                                        << QList<QPair<double, double>> { { 0, 1 }, { 2, 4 } };
        // Phase 4 falls into the gap from 3 to 6, so 2 units of gap come before the dash.
        QTest::newRow("odd phase 4 of 6")
            << std::vector<double> { 3 } << 4.0 << 6.0 << QList<QPair<double, double>> { { 2, 5 } };
        // Wrapping -5 into the pattern would give phase 1 and the spans 0-1 and 2-4 instead.
        QTest::newRow("negative start is 0")
            << std::vector<double> { 2, 1 } << -5.0 << 4.0 << QList<QPair<double, double>> { { 0, 2 }, { 3, 4 } };
    }

    void dashes()
    {
        QFETCH(std::vector<double>, dashes);
        QFETCH(double, start);
        QFETCH(double, length);
        QFETCH(Spans, expected);
        QPainterPath path;
        const std::vector<float> line = { 0, 0, float(length), 0 };
        TileRasterizer::dashRun(path, line.data(), line.size(), DataTileTransform::identity, dashes, false, start);
        QCOMPARE(spans(path), expected);
    }

    void dashesThroughVerticesAndRings()
    {
        // A dash over a vertex stays one subpath; a closed ring continues the pattern through its closing segment.
        QPainterPath corner;
        // The line is 6 long: the first dash takes 3 units to the vertex and 1 beyond it, and
        // after the gap a second one covers the last unit.
        const std::vector<float> bend = { 0, 0, 3, 0, 3, 3 };
        TileRasterizer::dashRun(corner, bend.data(), bend.size(), DataTileTransform::identity, { 4, 1 }, false, 0);
        const Runs runs = subpaths(corner);
        QCOMPARE(runs.size(), 2);
        QCOMPARE(runs[0], (QList<QPointF> { { 0, 0 }, { 3, 0 }, { 3, 1 } }));
        QPainterPath ring;
        const std::vector<float> square = { 0, 0, 4, 0, 4, 4, 0, 4 };
        TileRasterizer::dashRun(ring, square.data(), square.size(), DataTileTransform::identity, { 3, 2 }, true, 0);
        // Perimeter 16: dashes at 0-3, 5-8, 10-13, 15-16.
        const Runs ringRuns = subpaths(ring);
        // The dash that starts at 15 stops at the ring's end and is not joined to the one that
        // starts at 0, so there are four subpaths and not three.
        QCOMPARE(ringRuns.size(), 4);
        QCOMPARE(ringRuns.last(), (QList<QPointF> { { 0, 1 }, { 0, 0 } }));
        // A clipped run's begin distance is scaled by the transform (7 display units into 2,1: one unit left).
        QPainterPath clipped;
        PreparedFeature feature;
        feature.type = PreparedGeomType::line;
        // The line enters the rectangle 70 tile units after its start, and 70 * 0.1 = 7 display
        // units. 7 mod 3 = 1 leaves one unit of the dash.
        feature.rings = std::make_shared<GeometryRings>(GeometryRings { { -70, 5, 100, 5 } });
        const ClipRect rect { 0, 0, 100, 100 };
        const std::vector<double> dashArray { 2, 1 };
        TileRasterizer::addLineRuns(clipped, feature, DataTileTransform { 0.1, 0, 0 }, &rect, &dashArray, 0);
        QCOMPARE(spans(clipped).first(), (QPair<double, double> { 0, 1 }));
    }

    void offsets_data()
    {
        QTest::addColumn<std::vector<float>>("line");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<double>("offset");
        QTest::addColumn<std::vector<float>>("expected");
        // y points down, positive offsets lie to the right of travel.
        QTest::newRow("two points") << pts({ 0, 0, 10, 0 }) << false << 2.0 << pts({ 0, 2, 10, 2 });
        // Travelling right and then down, a negative offset lies on the outer side, and the two
        // shifted lines meet at 12,-2.
        QTest::newRow("right angle outer miter")
            << pts({ 0, 0, 10, 0, 10, 10 }) << false << -2.0 << pts({ 0, -2, 12, -2, 12, 10 });
        QTest::newRow("right angle inner miter")
            << pts({ 0, 0, 10, 0, 10, 10 }) << false << 2.0 << pts({ 0, 2, 8, 2, 8, 10 });
        // The shifted lines would meet at -1,2, further back than the first segment is long. Both
        // segments keep their own shifted ends, so the corner yields two points.
        QTest::newRow("inner turn on short segments bevels")
            << pts({ 0, 0, 1, 0, 1, 1 }) << false << 2.0 << pts({ 0, 2, 1, 2, -1, 0, -1, 1 });
        // A segment of zero length has no direction to offset along, so repeated points have to go
        // first.
        QTest::newRow("duplicates dropped")
            << pts({ 0, 0, 0, 0, 10, 0, 10, 0 }) << false << 1.0 << pts({ 0, 1, 10, 1 });
    }

    void offsets()
    {
        QFETCH(std::vector<float>, line);
        QFETCH(bool, closed);
        QFETCH(double, offset);
        QFETCH(std::vector<float>, expected);
        const std::vector<float> out
            = TileRasterizer::offsetRun(line.data(), line.size(), DataTileTransform::identity, closed, offset);
        QCOMPARE(out.size(), expected.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            QVERIFY2(near(out[i], expected[i]),
                qPrintable(QStringLiteral("%1: %2 vs %3").arg(i).arg(out[i]).arg(expected[i])));
    }

    void sharpOuterTurnBevels()
    {
        // A 150 degree turn: the outer side gets two bevel points, the miter would reach far out.
        const double a = 150 * M_PI / 180;
        // The turn goes to the right, so the outer side needs a negative offset. The third point
        // comes out at about 1.34,5.
        const std::vector<float> line
            = { 0, 0, 10, 0, float(10 - 10 * std::cos(M_PI - a)), float(10 * std::sin(M_PI - a)) };
        const std::vector<float> outer
            = TileRasterizer::offsetRun(line.data(), line.size(), DataTileTransform::identity, false, -1);
        // Four points: the start, two for the bevel and the end. A miter here would reach 1 /
        // cos(75 degrees), about 3.9 times the offset.
        QCOMPARE(outer.size(), std::size_t(8));
        const std::vector<float> rightAngle = { 0, 0, 10, 0, 10, 10 };
        const std::vector<float> miter
            = TileRasterizer::offsetRun(rightAngle.data(), rightAngle.size(), DataTileTransform::identity, false, -3);
        // Index 2 and 3 hold the corner point. It lies at 13,-3, which is 3 * sqrt(2) from the
        // vertex.
        QVERIFY(near(std::hypot(miter[2] - 10, miter[3] - 0), 3 * std::sqrt(2.0)));
    }

    void colourMatrices()
    {
        const EvalContext context(10);
        // Neutral settings give no filter at all, and a full turn of 360 counts as neutral.
        QVERIFY(!TileRasterizer::rasterColorFilter(rasterLayer(0, 0, 0, 0, 1), context));
        QVERIFY(!TileRasterizer::rasterColorFilter(rasterLayer(360, 0, 0, 0, 1), context));
        // The matrix has four rows of five values, the fifth being an offset in 0..255 units. Full
        // desaturation weighs the three channels equally.
        const auto grey = *TileRasterizer::rasterColorFilter(rasterLayer(0, -1, 0, 0, 1), context);
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                QVERIFY(near(grey[std::size_t(row * 5 + col)], 1.0 / 3));
        const auto vivid = *TileRasterizer::rasterColorFilter(rasterLayer(0, 1, 0, 0, 1), context);
        // f is -999, so the diagonal becomes 1 + 999 - 333 = 667 and the others -333. The 0.001
        // keeps the factor finite at saturation 1.
        const double f = 1 - 1 / 0.001;
        QVERIFY(near(vivid[0], 1 - f + f / 3));
        QVERIFY(near(vivid[1], f / 3));
        const auto hard = *TileRasterizer::rasterColorFilter(rasterLayer(0, 0, 1, 0, 1), context);
        QCOMPARE(hard[0], 1000.0);
        // The factor of 1000 pivots on the middle value 0.5, which therefore maps to itself.
        QCOMPARE(hard[4], (0.5 - 500.0) * 255);
        const auto flat = *TileRasterizer::rasterColorFilter(rasterLayer(0, 0, -1, 0, 1), context);
        // Factor 0 with an offset of 127.5 turns any colour into middle grey.
        QCOMPARE(flat[0], 0.0);
        QCOMPARE(flat[4], 0.5 * 255);
        const auto minus90 = *TileRasterizer::rasterColorFilter(rasterLayer(-90, 0, 0, 0, 1), context);
        const auto plus270 = *TileRasterizer::rasterColorFilter(rasterLayer(270, 0, 0, 0, 1), context);
        for (std::size_t i = 0; i < 20; ++i)
            QVERIFY(near(minus90[i], plus270[i]));
        // Brightness after contrast: b applied first, then a.
        const auto both = *TileRasterizer::rasterColorFilter(rasterLayer(0, 0, -1, 0.2, 0.6), context);
        // Contrast leaves 127.5; the range 0.2..0.6 scales that by 0.4 and adds 51, giving 102.
        // The other order would end at 127.5.
        QVERIFY(near(both[0], 0.0));
        QVERIFY(near(both[4], 0.4 * 127.5 + 0.2 * 255));
        QCOMPARE(both[18], 1.0);
        // The matrix works on unpremultiplied colour: a half-transparent red stays red.
        QImage image(1, 1, QImage::Format_ARGB32);
        image.setPixel(0, 0, qRgba(200, 0, 0, 128));
        const QImage out = TileRasterizer::applyColorMatrix(image, grey);
        const QRgb p = out.pixel(0, 0);
        QCOMPARE(qAlpha(p), 128);
        // 200 / 3 is 66.7, hence 67 with one step allowed for rounding.
        QVERIFY(std::abs(qRed(p) - 67) <= 1 && std::abs(qGreen(p) - 67) <= 1);
    }
};

// The object has no parent, so the caller owns it. Handing it out as a QObject keeps the class
// itself local to its source.
QObject *createGeometryTest()
{
    return new GeometryTest;
}

#include "geometry_test.moc"
