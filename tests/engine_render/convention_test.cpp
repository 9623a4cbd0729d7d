// Drawing conventions shared with other map renderers: tile edges that show no seam, the one-pixel fill outline,
// circle and line antialiasing, cased joins and raster fallbacks. Each case draws a small fixture tile.

#include "engine_render_tests.h"
#include "render_fixtures.h"
#include "support/mvt_writer.h"

#include "render/hillshade_renderer.h"
#include "render/tile_rasterizer.h"
#include "support/task_runner.h"

#include <QTest>

#include <cmath>
#include <functional>
#include <numbers>

using namespace vme;
using quorvane::test::MvtWriter;
using quorvane::test::prepareTile;
using quorvane::test::renderTile;
using quorvane::test::themeOf;

namespace {

using Pt = MvtWriter::Pt;

DisplayTileData dataFor(const TileKey &key, const QByteArray &bytes)
{
    DisplayTileData data;
    data.key = key;
    data.sources.insert(QStringLiteral("v"), prepareTile(bytes, key));
    return data;
}

QByteArray lineTile(const QList<Pt> &points)
{
    MvtWriter writer;
    writer.addLayer(QStringLiteral("roads")).addFeature(MvtWriter::LineString, MvtWriter::line(points));
    return writer.write();
}

// Ink of a pixel drawn in black over white: 0 for white, 255 for black.
int ink(const QImage &image, int x, int y)
{
    return 255 - qGray(image.pixel(x, y));
}

// The style documents live outside the test class, where the meta-object compiler does not read them.
const char *const blurredLineStyle = R"({"version": 8, "sources": {"v": {"type": "vector"}}, "layers": [
  {"id": "bg", "type": "background", "paint": {"background-color": "#ffffff"}},
  {"id": "road", "type": "line", "source": "v", "source-layer": "roads",
   "paint": {"line-color": "#000000", "line-width": 6, "line-blur": 6}}]})";

const char *const linearRasterStyle = R"({"version": 8, "sources": {"r": {"type": "raster", "tiles": ["x"]}},
  "layers": [{"id": "r", "type": "raster", "source": "r"}]})";

const char *const antialiasStyle = R"({"version": 8, "sources": {"v": {"type": "vector"}}, "layers": [
  {"id": "bg", "type": "background", "paint": {"background-color": "#ffffff"}},
  {"id": "land", "type": "fill", "source": "v", "source-layer": "land",
   "paint": {"fill-color": "#ffffff", "fill-outline-color": "#000000"}},
  {"id": "roads", "type": "line", "source": "v", "source-layer": "roads",
   "paint": {"line-color": "#000000", "line-width": ["get", "width"]}},
  {"id": "places", "type": "circle", "source": "v", "source-layer": "places",
   "paint": {"circle-radius": 10, "circle-color": "#000000"}}]})";

double totalInk(const QImage &image)
{
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += ink(image, x, y) / 255.0;
    return sum;
}

QImage drawAntialiased(const std::function<void(MvtWriter &)> &fill, double dpr)
{
    MvtWriter writer;
    fill(writer);
    return renderTile(dataFor(TileKey(6, 20, 20), writer.write()), *themeOf(antialiasStyle), dpr, 6);
}

void addRoad(MvtWriter &writer, const QList<Pt> &points, double width)
{
    writer.addLayer(QStringLiteral("roads"))
        .addFeature(MvtWriter::LineString, MvtWriter::line(points))
        .properties.append({ QStringLiteral("width"), MvtWriter::doubleValue(width) });
}

const char *const casedJoinStyle = R"({"version": 8, "sources": {"v": {"type": "vector"}}, "layers": [
  {"id": "bg", "type": "background", "paint": {"background-color": "#ffffff"}},
  {"id": "road", "type": "line", "source": "v", "source-layer": "roads",
   "paint": {"line-color": "#000000", "line-width": 3, "line-gap-width": 6}}]})";

} // namespace

class ConventionTest : public QObject
{
    Q_OBJECT

private slots:
    void dprs_data()
    {
        QTest::addColumn<double>("dpr");
        QTest::newRow("1x") << 1.0;
        QTest::newRow("2x") << 2.0;
    }

    // A fill outline on pixel edges is one fully inked pixel wide, not two half-tone pixels.
    void fillOutlineIsOneCrispPixel_data() { dprs_data(); }

    void fillOutlineIsOneCrispPixel()
    {
        QFETCH(double, dpr);
        const QImage image = drawAntialiased(
            [](MvtWriter &w) {
                w.addLayer(QStringLiteral("land"))
                    .addFeature(MvtWriter::Polygon,
                        MvtWriter::polygon({ { { 640, 640 }, { 3200, 640 }, { 3200, 3200 }, { 640, 3200 } } }));
            },
            dpr);
        const int middle = int(128 * dpr);
        for (const bool vertical : { false, true }) {
            int inked = 0, strongest = 0;
            for (int i = int(30 * dpr); i < int(50 * dpr); ++i) {
                const int v = vertical ? ink(image, i, middle) : ink(image, middle, i);
                inked += v > 16 ? 1 : 0;
                strongest = std::max(strongest, v);
            }
            QVERIFY2(inked == 1 && strongest >= 250,
                qPrintable(QStringLiteral("%1 pixels inked, strongest %2").arg(inked).arg(strongest)));
        }
    }

    // A circle's antialiasing ramp lies inside its radius: one device pixel from full to none.
    void circleRampLiesInsideTheRadius_data() { dprs_data(); }

    void circleRampLiesInsideTheRadius()
    {
        QFETCH(double, dpr);
        const QImage image = drawAntialiased(
            [](MvtWriter &w) {
                w.addLayer(QStringLiteral("places"))
                    .addFeature(MvtWriter::Point, MvtWriter::points({ { 2048, 2048 } }));
            },
            dpr);
        const double expected = M_PI * std::pow(10 * dpr - 0.5, 2);
        const double area = totalInk(image);
        QVERIFY2(std::abs(area - expected) < expected * 0.01,
            qPrintable(QStringLiteral("area %1, expected %2").arg(area).arg(expected)));
        // No ink at or beyond the radius, full ink a pixel inside it.
        const int centre = int(128 * dpr), radius = int(10 * dpr);
        QCOMPARE(ink(image, centre + radius, centre), 0);
        QVERIFY(ink(image, centre + radius - 2, centre) >= 250);
    }

    // A butt end cuts the line across, without antialiasing along it: a pixel is inked when its centre lies on
    // the line.
    void buttEndsAreCutSharp_data() { dprs_data(); }

    void buttEndsAreCutSharp()
    {
        QFETCH(double, dpr);
        // From x = 50.875 to 200.125, four units wide around the row centre y = 128.5.
        const QImage image = drawAntialiased(
            [](MvtWriter &w) {
                addRoad(w, { { 814, 2056 }, { 3202, 2056 } }, 4);
            },
            dpr);
        const int row = int(128.5 * dpr);
        const int first = int(std::ceil(50.875 * dpr - 0.5)), last = int(std::floor(200.125 * dpr - 0.5));
        const QString where = QStringLiteral("inks %1 %2 ... %3 %4")
                                  .arg(ink(image, first - 1, row))
                                  .arg(ink(image, first, row))
                                  .arg(ink(image, last, row))
                                  .arg(ink(image, last + 1, row));
        QVERIFY2(ink(image, first - 1, row) <= 2 && ink(image, last + 1, row) <= 2, qPrintable(where));
        QVERIFY2(ink(image, first, row) >= 253 && ink(image, last, row) >= 253, qPrintable(where));
    }

    // A one-pixel line carries one pixel of ink per pixel of length, at any angle.
    void thinLinesCarryFullInk_data()
    {
        QTest::addColumn<double>("degrees");
        QTest::newRow("0") << 0.0;
        QTest::newRow("30") << 30.0;
        QTest::newRow("45") << 45.0;
        QTest::newRow("80") << 80.0;
    }

    void thinLinesCarryFullInk()
    {
        QFETCH(double, degrees);
        const double a = degrees * M_PI / 180;
        // A long line through the tile centre, 0.3 units off the pixel grid; ink counted in a disc around it.
        const auto at = [](double v) { return std::int64_t(std::lround(v * 16)); };
        const double cx = 128.3, cy = 128.3;
        const QImage image = drawAntialiased(
            [&](MvtWriter &w) {
                addRoad(w,
                    { { at(cx - 300 * std::cos(a)), at(cy - 300 * std::sin(a)) },
                        { at(cx + 300 * std::cos(a)), at(cy + 300 * std::sin(a)) } },
                    1);
            },
            1);
        double sum = 0;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) < 100)
                    sum += ink(image, x, y) / 255.0;
        QVERIFY2(std::abs(sum / 200 - 1) < 0.03, qPrintable(QStringLiteral("ink per unit %1").arg(sum / 200)));
    }

    void blurredLineCrossesTileEdges_data()
    {
        QTest::addColumn<double>("dpr");
        QTest::newRow("1x") << 1.0;
        QTest::newRow("2x") << 2.0;
    }

    void blurredLineCrossesTileEdges()
    {
        QFETCH(double, dpr);
        const auto theme = themeOf(blurredLineStyle);
        // One horizontal line through two side-by-side tiles; each tile holds the part within its buffer, as
        // neighbouring data tiles do.
        const QList<Pt> line = { { -512, 2048 }, { 4608, 2048 } };
        const QImage left = renderTile(dataFor(TileKey(6, 20, 20), lineTile(line)), *theme, dpr, 6);
        const QImage right = renderTile(dataFor(TileKey(6, 21, 20), lineTile(line)), *theme, dpr, 6);
        const int w = left.width();
        const int centre = int(128 * dpr);
        for (int dy = 0; dy <= int(8 * dpr); dy += int(dpr)) {
            const int y = centre + dy;
            const int middle = ink(left, w / 2, y);
            const QString where = QStringLiteral("row +%1: middle %2, edges %3 %4 | %5 %6")
                                      .arg(dy)
                                      .arg(middle)
                                      .arg(ink(left, 0, y))
                                      .arg(ink(left, w - 1, y))
                                      .arg(ink(right, 0, y))
                                      .arg(ink(right, w - 1, y));
            for (const int edge : { ink(left, 0, y), ink(left, w - 1, y), ink(right, 0, y), ink(right, w - 1, y) })
                QVERIFY2(std::abs(edge - middle) <= 2, qPrintable(where));
        }
    }

    // A 4-pixel raster tile magnified into its two upper quarters: linear filtering runs on across the edge
    // between the display tiles as it runs inside each.
    void magnifiedRasterCrossesTileEdges()
    {
        const auto theme = themeOf(linearRasterStyle);
        QImage image(4, 4, QImage::Format_ARGB32);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                image.setPixel(x, y, qRgba(x * 80, 0, 0, 255));
        const auto quarter = [&](std::int64_t x) {
            DisplayTileData data;
            data.key = TileKey(3, x, 0);
            data.rasters.insert(QStringLiteral("r"), RasterTile { TileKey(2, 0, 0), image });
            return renderTile(data, *theme, 1, 3);
        };
        const QImage left = quarter(0), right = quarter(1);
        const int row = 64;
        const int a = qRed(left.pixel(255, row)), b = qRed(right.pixel(0, row));
        QVERIFY2(std::abs(a - b) <= 3 && std::abs(a - 120) <= 3 && std::abs(b - 120) <= 3,
            qPrintable(QStringLiteral("left edge %1, right edge %2").arg(a).arg(b)));
        // Inside a tile the ramp is unchanged: the centre of the second source column keeps its colour.
        QCOMPARE(qRed(left.pixel(192, row)), 80);
        QCOMPARE(qRed(right.pixel(64, row)), 160);
    }

    // A cased line's sharp join within the miter limit is mitered on both sides of the casing: the casing runs on
    // to the outer tip, and the gap inside stays open up to its own tip instead of being closed across.
    void casedJoinsAreMitered()
    {
        // A V opening downwards at 65 degrees (miter ratio 1.86, under the default limit of 2), vertex at (128, 100).
        const double half = 32.5 * M_PI / 180;
        const auto at = [](double v) { return std::int64_t(std::lround(v * 16)); };
        MvtWriter writer;
        writer.addLayer(QStringLiteral("roads"))
            .addFeature(MvtWriter::LineString,
                MvtWriter::line({ { at(128 - 80 * std::sin(half)), at(100 + 80 * std::cos(half)) },
                    { at(128), at(100) }, { at(128 + 80 * std::sin(half)), at(100 + 80 * std::cos(half)) } }));
        const QImage image = renderTile(dataFor(TileKey(3, 1, 1), writer.write()), *themeOf(casedJoinStyle), 1, 2);
        // Outer edge 6 units from the centre line: its tip 11.2 above the vertex; the gap's tip 5.6 above it.
        const QString column = [&] {
            QString out;
            for (int y = 86; y <= 102; ++y)
                out += QStringLiteral("%1:%2 ").arg(y).arg(ink(image, 128, y));
            return out;
        }();
        QVERIFY2(ink(image, 128, 100 - 9) >= 200, qPrintable(column));
        QVERIFY2(ink(image, 128, 100 - 3) <= 40, qPrintable(column));
        QVERIFY2(ink(image, 128, 100) <= 40, qPrintable(column));
    }

    // The standard hillshade of one uniform slope on the equator, against worked values of the usual formula.
    void standardHillshadeOfAKnownSlope_data()
    {
        QTest::addColumn<double>("east");
        QTest::addColumn<double>("south");
        QTest::addColumn<double>("direction");
        QTest::addColumn<double>("exaggeration");
        QTest::addColumn<bool>("coloured");
        QTest::addColumn<QList<int>>("argb");
        QTest::newRow("facing west, light 335")
            << 0.5 << 0.0 << 335.0 << 0.5 << false << QList<int> { 153, 86, 86, 86 };
        QTest::newRow("facing south, light 335")
            << 0.0 << -0.8 << 335.0 << 0.5 << false << QList<int> { 202, 25, 25, 25 };
        QTest::newRow("exaggeration 1") << 0.5 << 0.0 << 335.0 << 1.0 << false << QList<int> { 244, 147, 147, 147 };
        QTest::newRow("exaggeration 0.2") << 0.5 << 0.0 << 335.0 << 0.2 << false << QList<int> { 52, 28, 28, 28 };
        QTest::newRow("flat") << 0.0 << 0.0 << 335.0 << 0.5 << false << QList<int> { 0, 0, 0, 0 };
        QTest::newRow("colours") << 0.5 << 0.0 << 335.0 << 0.5 << true << QList<int> { 153, 49, 18, 86 };
        QTest::newRow("facing north-east, light 90")
            << -1.5 << 1.5 << 90.0 << 0.5 << false << QList<int> { 249, 179, 179, 179 };
    }

    void standardHillshadeOfAKnownSlope()
    {
        QFETCH(double, east);
        QFETCH(double, south);
        QFETCH(double, direction);
        QFETCH(double, exaggeration);
        QFETCH(bool, coloured);
        QFETCH(QList<int>, argb);
        const HillshadePrograms *programs = quorvane::test::run(HillshadePrograms::load());
        QVERIFY(programs);
        SlopeImage slope;
        slope.size = 18;
        slope.planes.assign(std::size_t(18 * 18), float(east));
        slope.planes.resize(std::size_t(18 * 18 * 2), float(south));
        ShadeParameters parameters;
        parameters.methodCode = 0;
        parameters.exaggeration = exaggeration;
        parameters.directions = { direction * std::numbers::pi / 180 + std::numbers::pi };
        parameters.altitudes = { 45 * std::numbers::pi / 180 };
        parameters.accentColor = coloured ? Color(0, 1, 0, 1) : Color(0, 0, 0, 1);
        parameters.shadowColors = { coloured ? Color(1, 0, 0, 1) : Color(0, 0, 0, 1) };
        parameters.highlightColors = { coloured ? Color(0, 0, 1, 1) : Color(1, 1, 1, 1) };
        // A tile whose top edge is the equator.
        const TileKey key(16, 32768, 32768);
        const auto floats
            = HillshadeRenderer::shadeFloats(HillshadeRenderer::placement(key, key), key, slope.size, parameters);
        const QImage image = programs->shade(slope, floats, QSizeF(256, 256), QSize(16, 16), false);
        QVERIFY(!image.isNull());
        const QRgb pixel = image.pixel(8, 8);
        const QList<int> got { qAlpha(pixel), qRed(pixel), qGreen(pixel), qBlue(pixel) };
        for (int c = 0; c < 4; ++c)
            QVERIFY2(std::abs(got[c] - argb[c]) <= 1,
                qPrintable(QStringLiteral("argb %1 %2 %3 %4").arg(got[0]).arg(got[1]).arg(got[2]).arg(got[3])));
    }
};

QObject *createConventionTest()
{
    return new ConventionTest;
}

#include "convention_test.moc"
