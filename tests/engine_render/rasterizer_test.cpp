// Drawing display tiles: the slice frame, the layer painters against golden images, seams between data tiles,
// sharp line joins and the coverage of the antialiased fill.

#include "engine_render_tests.h"
#include "render_fixtures.h"
#include "support/mvt_writer.h"

#include "render/tile_rasterizer.h"
#include "style/layer_kinds.h"
#include "support/source_paths.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cmath>

using namespace vme;
using quorvane::test::MvtWriter;
using quorvane::test::prepareTile;
using quorvane::test::renderTile;
using quorvane::test::themeOf;
using namespace quorvane::test;

namespace {

using Pt = MvtWriter::Pt;

// The corners run clockwise on screen, as y points down, which vector tiles read as an outer ring.
// The first point is not repeated.
QList<Pt> box(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1)
{
    return { { x0, y0 }, { x1, y0 }, { x1, y1 }, { x0, y1 } };
}

// Turning the winding around makes the ring a hole in the one before it.
QList<Pt> reversed(QList<Pt> ring)
{
    std::reverse(ring.begin(), ring.end());
    return ring;
}

QString goldenPath(const QString &name, double dpr)
{
    return testDataPath(QStringLiteral("render/%1@%2x.png").arg(name).arg(dpr));
}

// Compares with the golden image: at most 0.5 percent of the pixels may differ by more than 8 in a channel, none
// by more than 96. QUORVANE_UPDATE_GOLDENS=1 rewrites the golden instead.
void compareGolden(const QImage &actual, const QString &name, double dpr)
{
    // A failed check returns only from this helper; the test slot that called it goes on with its
    // next line.
    const QString path = goldenPath(name, dpr);
    // Both images are brought to the same unpremultiplied format, so the channel differences mean
    // the same on either side.
    const QImage image = actual.convertToFormat(QImage::Format_ARGB32);
    if (qEnvironmentVariableIntValue("QUORVANE_UPDATE_GOLDENS") == 1) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QVERIFY(image.save(path));
        // Nothing is compared in this mode, so a run that rewrites goldens says nothing about the
        // drawing.
        return;
    }
    const QImage golden = QImage(path).convertToFormat(QImage::Format_ARGB32);
    QVERIFY2(!golden.isNull(), qPrintable(QStringLiteral("missing golden ") + path));
    // Must precede the loop, which reads the golden at the coordinates of the actual image.
    QCOMPARE(image.size(), golden.size());
    int off = 0;
    int worst = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb a = image.pixel(x, y);
            const QRgb b = golden.pixel(x, y);
            // A pixel counts by its worst channel, alpha included, so small errors in several
            // channels do not add up.
            const int d = std::max({ std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b)) });
            worst = std::max(worst, d);
            off += d > 8 ? 1 : 0;
        }
    }
    // For a tile of 256 x 256 the limit is 65536 / 200 = 327 pixels. The second bound catches a
    // small spot that is entirely wrong.
    QVERIFY2(off <= image.width() * image.height() / 200 && worst <= 96,
        qPrintable(QStringLiteral("%1: %2 pixels off, worst %3").arg(path).arg(off).arg(worst)));
}

const char *areaStyle = areaStyleJson;

const char *lineStyle = lineStyleJson;

// Tile coordinates run to 4096 over 256 display units, 16 to a unit. The water covers 32..224 with
// a hole at 96..160, and the buildings overlap at x 64..112, y 192..240, which the extrusion test
// relies on.
QByteArray areaTile()
{
    MvtWriter writer;
    auto &water = writer.addLayer(QStringLiteral("water"));
    water.addFeature(
        MvtWriter::Polygon, MvtWriter::polygon({ box(512, 512, 3584, 3584), reversed(box(1536, 1536, 2560, 2560)) }));
    auto &buildings = writer.addLayer(QStringLiteral("buildings"));
    auto &a = buildings.addFeature(MvtWriter::Polygon, MvtWriter::polygon({ box(256, 2816, 1792, 3840) }));
    a.properties.append({ QStringLiteral("colour"), MvtWriter::string(QStringLiteral("rgba(200, 0, 0, 0.5)")) });
    auto &b = buildings.addFeature(MvtWriter::Polygon, MvtWriter::polygon({ box(1024, 3072, 2560, 4000) }));
    b.properties.append({ QStringLiteral("colour"), MvtWriter::string(QStringLiteral("#c80000")) });
    return writer.write();
}

QByteArray lineTile()
{
    MvtWriter writer;
    auto &roads = writer.addLayer(QStringLiteral("roads"));
    // The kind property is attached to each road so that the style can tell the variants apart.
    const auto road = [&](const char *kind, QList<Pt> points) {
        roads.addFeature(MvtWriter::LineString, MvtWriter::line(points))
            .properties.append({ QStringLiteral("kind"), MvtWriter::string(QString::fromLatin1(kind)) });
    };
    // Starts and ends outside 0..4096, so the line also crosses both side edges of the tile.
    road("cased", { { -200, 400 }, { 2000, 400 }, { 3000, 1200 }, { 4300, 1200 } });
    road("casedblur", { { 400, 1600 }, { 3600, 1600 } });
    road("dashed", { { 300, 2200 }, { 2000, 2200 }, { 2000, 3000 }, { 3800, 2400 } });
    road("offset", { { 300, 3300 }, { 1800, 3300 }, { 1800, 3900 } });
    road("blurred", { { 2400, 3300 }, { 3800, 3800 } });
    auto &places = writer.addLayer(QStringLiteral("places"));
    const auto place = [&](std::int64_t x, std::int64_t y, double r, double blur) {
        auto &f = places.addFeature(MvtWriter::Point, MvtWriter::points({ { x, y } }));
        f.properties.append({ QStringLiteral("r"), MvtWriter::doubleValue(r) });
        f.properties.append({ QStringLiteral("blur"), MvtWriter::doubleValue(blur) });
    };
    place(800, 2800, 6, 0);
    place(3000, 2900, 10, 1);
    // The centre lies 100 / 16 = 6.25 units left of the tile and the radius is 8, so only a sliver
    // under 2 units wide shows.
    place(-100, 3000, 8, 0); // centre outside, edge inside
    return writer.write();
}

// The data tile gets the same key as the display tile, so neither scaling to another level nor an
// offset is involved.
DisplayTileData dataFor(const TileKey &key, const QByteArray &bytes)
{
    DisplayTileData data;
    data.key = key;
    data.sources.insert(QStringLiteral("v"), prepareTile(bytes, key));
    return data;
}

} // namespace

// The cases build small vector tiles in memory, draw them through the rasterizer and judge the
// pixels, either against stored images or against numbers worked out from the geometry. Counters
// and layer timings are static in the rasterizer and so outlive a single case.
class RasterizerTest : public QObject
{
    Q_OBJECT

private slots:
    void sliceFrame()
    {
        const auto theme = themeOf(frameStyleJson);
        QCOMPARE(theme->layers.size(), std::size_t(8));
        DisplayTileData data;
        data.key = TileKey(11, 5, 5);
        int asked = 0;
        // Asks to stop at the first opportunity and counts how often it was consulted.
        const auto stop = [&asked] {
            ++asked;
            return true;
        };
        // The counter is shared by the whole process, so only the difference is checked.
        const std::int64_t tiles = TileRasterizer::tileCount;
        auto [next, picture] = TileRasterizer::recordSlice(data, 0, stop, *theme, 1, 10);
        // The slice passes five layers but asks only once, so the callback is not consulted for
        // each layer. The returned index is where the next slice has to start.
        QCOMPARE(next, 5);
        QVERIFY(picture);
        QCOMPARE(asked, 1);
        QCOMPARE(TileRasterizer::tileCount, tiles + 1);
        // A slice where nothing draws gives no picture but still moves on; one layer always goes through.
        auto [after, nothing] = TileRasterizer::recordSlice(data, 5, stop, *theme, 1, 10, picture);
        QCOMPARE(after, 6);
        QVERIFY(!nothing);
        // From the last layer the index becomes 8, the number of layers, which tells the caller
        // that the tile is finished.
        QCOMPARE(TileRasterizer::recordSlice(data, 7, stop, *theme, 1, 10).first, 8);
        // Composing nothing gives a null picture, and drawing a null picture still gives an image
        // of full size, 256 * 1.5 = 384 at the end of this case.
        QVERIFY(!TileRasterizer::compose({}));
        const QImage image = TileRasterizer::toImage(TileRasterizer::compose({ picture }), 1);
        QCOMPARE(image.size(), QSize(256, 256));
        QCOMPARE(QColor(image.pixel(100, 100)), QColor(0x33, 0x66, 0x99));
        QVERIFY(TileRasterizer::debugLayerMicros().contains(QStringLiteral("bg")));
        QVERIFY(!TileRasterizer::debugLayerMicros().contains(QStringLiteral("bg-later")));
        QCOMPARE(TileRasterizer::toImage(nullptr, 1.5).size(), QSize(384, 384));
    }

    void slicesEqualOneDrawing()
    {
        const auto theme = themeOf(lineStyle);
        const DisplayTileData data = dataFor(TileKey(8, 10, 10), lineTile());
        for (const double dpr : { 1.0, 2.0 }) {
            const QImage sliced = renderTile(data, *theme, dpr, 7);
            // An empty callback means no interruption, so one call has to reach the end of the
            // theme.
            auto [next, picture] = TileRasterizer::recordSlice(data, 0, {}, *theme, dpr, 7);
            QCOMPARE(next, int(theme->layers.size()));
            QCOMPARE(TileRasterizer::toImage(picture, dpr), sliced);
            // Separate surfaces composed in order give the same pixels as well.
            std::vector<TilePicturePtr> parts;
            for (int i = 0; i < int(theme->layers.size()); ++i) {
                // Stopping at once puts a single layer on each surface. A layer that draws nothing
                // returns null and is left out of the composition.
                auto [n, part] = TileRasterizer::recordSlice(
                    data, i, [] { return true; }, *theme, dpr, 7);
                Q_UNUSED(n);
                if (part)
                    parts.push_back(part);
            }
            const QImage composed = TileRasterizer::toImage(TileRasterizer::compose(parts), dpr);
            int differing = 0;
            for (int y = 0; y < composed.height(); ++y)
                for (int x = 0; x < composed.width(); ++x)
                    differing += composed.pixel(x, y) == sliced.pixel(x, y) ? 0 : 1;
            // Blending through separate surfaces can round differently, so some pixels may differ:
            // fewer than 655 of the 65536 at ratio 1.
            QVERIFY2(differing < composed.width() * composed.height() / 100, qPrintable(QString::number(differing)));
        }
    }

    void goldens_data()
    {
        QTest::addColumn<double>("dpr");
        QTest::newRow("1x") << 1.0;
        QTest::newRow("2x") << 2.0;
    }

    void goldens()
    {
        QFETCH(double, dpr);
        const auto areas = themeOf(areaStyle);
        compareGolden(
            renderTile(dataFor(TileKey(6, 20, 20), areaTile()), *areas, dpr, 5), QStringLiteral("areas"), dpr);
        const auto lines = themeOf(lineStyle);
        compareGolden(
            renderTile(dataFor(TileKey(6, 20, 20), lineTile()), *lines, dpr, 5), QStringLiteral("lines"), dpr);

        // Four descendant tiles in place of the display tile's own, and a deep ancestor: no seam anywhere.
        const auto fills = themeOf(seamStyleJson);
        DisplayTileData descendants;
        descendants.key = TileKey(5, 3, 7);
        for (int i = 0; i < 4; ++i) {
            // Gives columns 6..7 and rows 14..15, the four children of the display tile 5,3,7.
            const TileKey key(6, 6 + i % 2, 14 + i / 2);
            MvtWriter writer;
            // The land reaches 128 units past each tile edge, so the edges between the tiles come
            // from clipping and not from the polygon itself.
            writer.addLayer(QStringLiteral("land"))
                .addFeature(MvtWriter::Polygon, MvtWriter::polygon({ box(-128, -128, 4224, 4224) }));
            writer.addLayer(QStringLiteral("roads"))
                .addFeature(
                    MvtWriter::LineString, MvtWriter::line({ { -256, 1000 + 500 * i }, { 4352, 1300 + 500 * i } }));
            descendants.descendantSources[QStringLiteral("v")].push_back(prepareTile(writer.write(), key));
        }
        const QImage stitched = renderTile(descendants, *fills, dpr, 4);
        compareGolden(stitched, QStringLiteral("descendants"), dpr);
        // The nearest road starts at about 1000 / 32 = 31 units down, so this spot shows plain
        // land.
        const QRgb land = stitched.pixel(int(10 * dpr), int(20 * dpr));
        // Along both middle lines (the clip edges between the four data tiles) only road pixels may differ.
        const auto isLand = [&](int x, int y) { return stitched.pixel(x, y) == land; };
        int seam = 0;
        for (int i = 0; i < stitched.width(); ++i) {
            const int mid = stitched.width() / 2;
            // A seam is a thin line: the middle pixel differs while the pixels 3 to either side
            // are land. A road crossing here colours the neighbours too and is not counted.
            seam += (!isLand(mid, i) && isLand(mid - 3, i) && isLand(mid + 3, i)) ? 1 : 0;
            seam += (!isLand(i, mid) && isLand(i, mid - 3) && isLand(i, mid + 3)) ? 1 : 0;
        }
        QCOMPARE(seam, 0);

        MvtWriter ancestorWriter;
        ancestorWriter.addLayer(QStringLiteral("land"))
            .addFeature(MvtWriter::Polygon, MvtWriter::polygon({ box(-128, -128, 4224, 4224) }));
        DisplayTileData deep;
        deep.key = TileKey(4, 5, 6);
        // Column 5 and row 6 divided by 4 give 1 and 1, so this ancestor covers the display tile
        // at four times its size. The land fills it completely, and one differing pixel fails the
        // test.
        deep.sources.insert(QStringLiteral("v"), prepareTile(ancestorWriter.write(), TileKey(2, 1, 1)));
        const QImage fromAncestor = renderTile(deep, *fills, dpr, 3);
        for (int y = 0; y < fromAncestor.height(); ++y)
            for (int x = 0; x < fromAncestor.width(); ++x)
                QCOMPARE(fromAncestor.pixel(x, y), land);
    }

    void rastersAndCircles_data() { goldens_data(); }

    void rastersAndCircles()
    {
        QFETCH(double, dpr);
        const auto theme = themeOf(rasterStyleJson);
        // The red and green values encode column and row, so no two pixels are equal and a wrong
        // crop, flip or scale shows in the golden.
        QImage image(64, 64, QImage::Format_ARGB32);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                image.setPixel(x, y, qRgba(x * 4, y * 4, 255 - x * 2, 255));
        // The display tile (6, 40, 40) lies in the top-left sixteenth of the raster tile (4, 10, 10).
        DisplayTileData data;
        data.key = TileKey(6, 40, 40);
        data.rasters.insert(QStringLiteral("r"), RasterTile { TileKey(4, 10, 10), image });
        compareGolden(renderTile(data, *theme, dpr, 5), QStringLiteral("raster_ancestor"), dpr);
        compareGolden(renderTile(data, *theme, dpr, 6), QStringLiteral("raster_adjusted"), dpr);
        // A descendant one level deeper at (z + 1, 2X + 1, 2Y) fills the top-right quarter.
        DisplayTileData quarter;
        quarter.key = TileKey(6, 40, 40);
        quarter.descendantRasters[QStringLiteral("r")].push_back(RasterTile { TileKey(7, 81, 80), image });
        const QImage q = renderTile(quarter, *theme, dpr, 5);
        // The quarter covers x 128..256 and y 0..128. The first sample lies inside it, the others
        // to its left and below, where nothing may be drawn.
        QCOMPARE(qAlpha(q.pixel(int(200 * dpr), int(50 * dpr))), 255);
        QCOMPARE(qAlpha(q.pixel(int(50 * dpr), int(50 * dpr))), 0);
        QCOMPARE(qAlpha(q.pixel(int(200 * dpr), int(200 * dpr))), 0);
    }

    void miterLimit_data()
    {
        // The ratio in the row names is 1 / sin(half the opening): 1 / sin(32.5 degrees) = 1.86
        // and 1 / sin(27.5 degrees) = 2.17, one on either side of the limit.
        QTest::addColumn<double>("openingDegrees");
        QTest::addColumn<bool>("mitered");
        // A miter limit of 2 allows joins whose miter is at most twice the line width: an opening of 60 degrees.
        QTest::newRow("65 degrees, ratio 1.86") << 65.0 << true;
        QTest::newRow("55 degrees, ratio 2.17") << 55.0 << false;
    }

    void miterLimit()
    {
        QFETCH(double, openingDegrees);
        QFETCH(bool, mitered);
        const auto theme = themeOf(miterStyleJson);
        // A V opening downwards with its vertex at display (128, 100): legs 60 units long.
        const double half = openingDegrees / 2 * M_PI / 180;
        // Vector tile coordinates are whole numbers, so display units are multiplied by 16 and
        // rounded.
        const auto at = [](double v) { return std::int64_t(std::lround(v * 16)); };
        MvtWriter writer;
        writer.addLayer(QStringLiteral("roads"))
            .addFeature(MvtWriter::LineString,
                MvtWriter::line({ { at(128 - 60 * std::sin(half)), at(100 + 60 * std::cos(half)) },
                    { at(128), at(100) }, { at(128 + 60 * std::sin(half)), at(100 + 60 * std::cos(half)) } }));
        const QImage image = renderTile(dataFor(TileKey(3, 1, 1), writer.write()), *theme, 1, 2);
        // The miter tip lies 5 / sin(half) above the vertex (9.3 units at 65 degrees); a bevel stays below 3.
        QCOMPARE(qAlpha(image.pixel(128, 100 - 7)) > 128, mitered);
        // This pixel is covered with either join, so a missing line cannot pass for a bevel.
        QVERIFY(qAlpha(image.pixel(128, 100 - 1)) > 128);
    }

    void fillCoverage()
    {
        // The antialiased fill of a triangle against an independent 16 x 16 supersampled coverage.
        const auto theme = themeOf(coverageStyleJson);
        const QList<Pt> triangle = { { 300, 200 }, { 3900, 1700 }, { 1100, 3800 } };
        MvtWriter writer;
        writer.addLayer(QStringLiteral("land")).addFeature(MvtWriter::Polygon, MvtWriter::polygon({ triangle }));
        const QImage image = renderTile(dataFor(TileKey(3, 1, 1), writer.write()), *theme, 1, 2);
        // Counts how often a ray to the right crosses the triangle's sides; an odd count means
        // inside. The first half of the condition holds only if the two ends differ in y, so the
        // division is never by zero.
        const auto inside = [&](double x, double y) {
            bool in = false;
            // j trails i and starts at the last corner, so the closing side is tested as well.
            for (int i = 0, j = 2; i < 3; j = i++) {
                const double xi = triangle[i].first / 16.0, yi = triangle[i].second / 16.0;
                const double xj = triangle[j].first / 16.0, yj = triangle[j].second / 16.0;
                if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi)
                    in = !in;
            }
            return in;
        };
        double total = 0;
        int worst = 0;
        for (int y = 0; y < 256; ++y) {
            for (int x = 0; x < 256; ++x) {
                int hits = 0;
                // The samples sit at the centres of a 16 x 16 grid inside the pixel, so none falls
                // on its border.
                for (int sy = 0; sy < 16; ++sy)
                    for (int sx = 0; sx < 16; ++sx)
                        hits += inside(x + (sx + 0.5) / 16, y + (sy + 0.5) / 16) ? 1 : 0;
                // Scales 0..256 hits to an alpha of 0..255; half coverage, 128 hits, gives 127.
                const int expected = hits * 255 / 256;
                const int d = std::abs(qAlpha(image.pixel(x, y)) - expected);
                total += d;
                worst = std::max(worst, d);
            }
        }
        // The mean is taken over the whole tile, where most pixels are plainly in or out, so the
        // bound on the worst pixel is what guards the edges.
        QVERIFY2(total / (256 * 256) < 1.0 && worst <= 48,
            qPrintable(QStringLiteral("mean %1, worst %2").arg(total / (256 * 256)).arg(worst)));
    }

    void extrusionOpacityAppliesOnce()
    {
        const auto theme = themeOf(areaStyle);
        const QImage image = renderTile(dataFor(TileKey(6, 20, 20), areaTile()), *theme, 1, 5);
        // Where the two buildings overlap and where only one lies, the colour is the same.
        QCOMPARE(image.pixel(int(1400 / 16), int(3500 / 16)), image.pixel(int(600 / 16), int(3000 / 16)));
        // The hole stays empty (background shows).
        QCOMPARE(QColor(image.pixel(128, 128)), QColor(0xf4, 0xf1, 0xe8));
    }
};

QObject *createRasterizerTest()
{
    return new RasterizerTest;
}

#include "rasterizer_test.moc"
