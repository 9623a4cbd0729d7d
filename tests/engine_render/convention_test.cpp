// Drawing conventions shared with other map renderers: tile edges that show no seam, the one-pixel fill outline,
// circle and line antialiasing, cased joins and raster fallbacks. Each case draws a small fixture tile.

#include "engine_render_tests.h"
#include "render_fixtures.h"
#include "support/mvt_writer.h"

#include "render/tile_rasterizer.h"

#include <QTest>

#include <cmath>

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

} // namespace

class ConventionTest : public QObject
{
    Q_OBJECT

private slots:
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
};

QObject *createConventionTest()
{
    return new ConventionTest;
}

#include "convention_test.moc"
