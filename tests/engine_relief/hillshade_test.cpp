// Hillshading: the programs' shading against gdaldem references of the same DEMs, the neighbour border, and the
// worked numbers of the renderer (lights, placement, neighbours, floats).

#include "relief_fixtures.h"
#include "relief_tests.h"
#include "support/task_runner.h"

#include "render/hillshade_programs.h"
#include "render/hillshade_renderer.h"
#include "style/eval_context.h"
#include "style/layer_kinds.h"

#include <QMutex>
#include <QPainter>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QTest>

#include <cmath>
#include <numbers>

using namespace vme;
using namespace quorvane::test;

namespace {

// Shades small DEM tiles on the CPU and compares the pixels with stored reference images, then
// checks the numbers behind the shading one by one. The image tests share one path: a paint text
// becomes a one-layer theme, HillshadeRenderer draws a DEM tile over a plain background, and the
// canvas is read back and measured by mean and largest difference. The other tests call the
// renderer's static helpers directly and compare with values worked out by hand. The programs are
// loaded once before any test draws.
constexpr int demSize = 64;
// Zoom 16 has 65536 columns and rows, so this tile touches the equator, where Web Mercator
// stretches the ground hardly at all. It also has a neighbour on all eight sides.
const TileKey demKey(16, 32768, 32768);

// The argument is the text of a JSON object and is pasted in as the layer's whole paint, so it
// must be valid JSON by itself.
std::shared_ptr<Theme> hillshadeTheme(const QString &paint)
{
    return reliefTheme(
        QString::fromUtf8(R"j([{"id": "relief", "type": "hillshade", "source": "dem", "paint": %1}])j").arg(paint));
}

// The cast is unchecked and needs a theme made by hillshadeTheme. The reference points into the
// theme, so callers keep the theme in a local variable while they use it.
const HillshadeThemeLayer &hillshadeLayer(const Theme &theme)
{
    return static_cast<const HillshadeThemeLayer &>(*theme.layers.at(0));
}

QString paintFor(const QString &method)
{
    // Four lights share the single altitude of 45 degrees here; the other methods get one light
    // from 315 degrees at the same altitude.
    if (method == QLatin1String("multidirectional"))
        return QString::fromUtf8(R"j({"hillshade-method": "multidirectional",
            "hillshade-illumination-direction": [225, 270, 315, 360], "hillshade-illumination-altitude": [45]})j");
    return QString::fromUtf8(R"j({"hillshade-method": "%1", "hillshade-illumination-direction": [315],
        "hillshade-illumination-altitude": [45]})j")
        .arg(method);
}

// Shades a DEM tile as its own display tile, one canvas pixel per DEM pixel, over a grey of the method's flat value,
// and answers the result on gdaldem's scale (1 + 254 × grey).
std::vector<double> shadeOnGdalScale(const QString &method, const QImage &dem, const DemEncoding &encoding,
    const std::vector<RasterTile> &neighbours = {})
{
    const auto theme = hillshadeTheme(paintFor(method));
    // Hillshading only darkens or lightens what lies beneath, so the background must already have
    // the value gdaldem gives level ground. For basic and multidirectional that is sin 45° =
    // 0.7071, which becomes grey 180; combined and igor start from white.
    const double flat = method == QLatin1String("combined") || method == QLatin1String("igor")
        ? 1.0
        : std::sin(45 * std::numbers::pi / 180);
    QImage canvas(demSize, demSize, QImage::Format_ARGB32_Premultiplied);
    const int grey = int(std::lround(flat * 255));
    canvas.fill(qRgb(grey, grey, grey));
    {
        // The block ends the painter before the canvas is read back below.
        QPainter painter(&canvas);
        // A display tile is 256 units wide in painter coordinates, so a factor of 64 / 256 = 0.25
        // puts one DEM pixel on one canvas pixel.
        painter.scale(demSize / 256.0, demSize / 256.0);
        HillshadeTileData data;
        data.displayKey = demKey;
        data.encoding = encoding;
        data.tile = RasterTile { demKey, dem };
        data.neighbours = neighbours;
        if (!HillshadeRenderer::paint(painter, hillshadeLayer(*theme), data, EvalContext(15)))
            return {};
    }
    // Row by row from the top, the order compare relies on when it indexes with y × demSize + x.
    // Grey 0 becomes 1 and grey 255 stays 255, since gdaldem keeps 0 for pixels without data.
    std::vector<double> out;
    for (int y = 0; y < demSize; ++y)
        for (int x = 0; x < demSize; ++x)
            out.push_back(1 + 254 * qRed(canvas.pixel(x, y)) / 255.0);
    return out;
}

// While compare runs, the mean holds the plain sum of the differences; it is divided by the pixel
// count at the end.
struct Difference
{
    double mean = 0;
    double max = 0;
};

// Leaves out the given number of pixels along each edge: a border of 1 compares 62 × 62 pixels, 0
// the whole tile. It must stay below 32, or no pixel is left and the mean is a division by zero.
Difference compare(const std::vector<double> &ours, const QImage &reference, int border)
{
    Difference d;
    int count = 0;
    for (int y = border; y < demSize - border; ++y) {
        for (int x = border; x < demSize - border; ++x) {
            const double diff = std::fabs(ours[std::size_t(y * demSize + x)] - qGray(reference.pixel(x, y)));
            d.mean += diff;
            d.max = std::max(d.max, diff);
            ++count;
        }
    }
    d.mean /= count;
    return d;
}

} // namespace

class TestHillshade : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this slot once before the others, so the programs are in place when the first
    // test draws. Loading again must hand out the same pointer and not build a second set.
    void initTestCase()
    {
        // The CPU programs load at once and for good.
        const HillshadePrograms *programs = run(HillshadePrograms::load());
        QVERIFY(programs);
        QCOMPARE(HillshadePrograms::loaded(), programs);
        QCOMPARE(run(HillshadePrograms::load()), programs);
    }

    // Shading asked for in parallel runs every band on the calling thread when that is the UI thread, which must
    // never wait for the shared pool; another thread still spreads its bands over the pool.
    void uiThreadShadesAlone()
    {
        // Collects the threads that ran at least one band. The bands may run at the same time, so
        // the set is guarded by a mutex, and the short sleep keeps one thread from finishing them
        // all before another gets its turn.
        const auto threadsOf = [] {
            QMutex mutex;
            QSet<QThread *> threads;
            vme::forEachRowBand(1024, true, [&](int, int) {
                QThread::msleep(2);
                QMutexLocker lock(&mutex);
                threads.insert(QThread::currentThread());
            });
            return threads;
        };
        // The test itself runs on the UI thread, so the set must hold that thread and no other.
        QCOMPARE(threadsOf(), QSet<QThread *> { QThread::currentThread() });
        if (QThreadPool::globalInstance()->maxThreadCount() < 2)
            QSKIP("one pool thread: nothing to spread");
        QSet<QThread *> elsewhere;
        // The new thread writes the result and this one reads it after wait has returned, so it
        // needs no lock.
        std::unique_ptr<QThread> worker(QThread::create([&] { elsewhere = threadsOf(); }));
        worker->start();
        QVERIFY(worker->wait(30000));
        QVERIFY(elsewhere.size() > 1);
    }

    void matchesGdaldem_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("terrarium");
        // Three shapes times four methods give twelve rows in the Terrain-RGB encoding; two more
        // repeat a shape in Terrarium and are held to the same reference image.
        for (const char *shape : { "cone", "ridge", "crater" })
            for (const char *method : { "basic", "combined", "igor", "multidirectional" })
                QTest::addRow("%s %s", shape, method)
                    << QString::fromLatin1(shape) << QString::fromLatin1(method) << false;
        QTest::addRow("cone combined terrarium") << QStringLiteral("cone") << QStringLiteral("combined") << true;
        QTest::addRow("crater igor terrarium") << QStringLiteral("crater") << QStringLiteral("igor") << true;
    }

    // The interior of every fixture, within 1.5 grey levels on average and 8 at most (the DEM's 8-bit channels and
    // the canvas's 8-bit compositing round differently from gdaldem's float path); the outer pixel is left out
    // because gdaldem extrapolates edges where the tile repeats its own.
    void matchesGdaldem()
    {
        QFETCH(QString, shape);
        QFETCH(QString, method);
        QFETCH(bool, terrarium);
        const QImage dem
            = reliefImage(shape + (terrarium ? QStringLiteral("_terrarium.png") : QStringLiteral("_terrainrgb.png")));
        const QImage reference = reliefImage(shape + QLatin1Char('_') + method + QStringLiteral(".png"));
        QCOMPARE(dem.size(), QSize(demSize, demSize));
        QCOMPARE(reference.size(), QSize(demSize, demSize));
        const auto ours
            = shadeOnGdalScale(method, dem, terrarium ? DemEncoding::terrarium() : DemEncoding::terrainRgb());
        // An empty list means that the renderer refused to draw; this check stops the test before
        // compare indexes into it.
        QCOMPARE(int(ours.size()), demSize * demSize);
        const Difference d = compare(ours, reference, 1);
        qInfo("%s %s: mean %.3f max %.1f", qPrintable(shape), qPrintable(method), d.mean, d.max);
        QVERIFY2(d.mean <= 1.5 && d.max <= 8, qPrintable(QStringLiteral("mean %1 max %2").arg(d.mean).arg(d.max)));
    }

    // With its eight neighbours the centre tile of a block shades like the block's own centre, edges included;
    // without them its edges repeat its own pixels and differ.
    void neighboursFormTheBorder()
    {
        // The file names count from 0 while the offsets count from -1: the left neighbour, dx -1
        // and dy 0, is block_0_1.png, and the centre tile is block_1_1.png.
        std::vector<RasterTile> neighbours;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (dx != 0 || dy != 0)
                    neighbours.push_back(RasterTile { TileKey(16, demKey.x + dx, demKey.y + dy),
                        reliefImage(QStringLiteral("block_%1_%2.png").arg(dx + 1).arg(dy + 1)) });
        const QImage centre = reliefImage(QStringLiteral("block_1_1.png"));
        const QImage reference = reliefImage(QStringLiteral("block_basic.png"));
        // A border of 0 takes in the outermost pixels, the ones whose slopes depend on the
        // neighbours.
        const Difference with = compare(
            shadeOnGdalScale(QStringLiteral("basic"), centre, DemEncoding::terrainRgb(), neighbours), reference, 0);
        QVERIFY2(with.mean <= 1.5 && with.max <= 8,
            qPrintable(QStringLiteral("mean %1 max %2").arg(with.mean).arg(with.max)));
        const Difference without
            = compare(shadeOnGdalScale(QStringLiteral("basic"), centre, DemEncoding::terrainRgb()), reference, 0);
        // Without this the test would also pass if the neighbours made no difference to the edges.
        QVERIFY(without.max > 8);
        // A neighbour of another size keeps the replicated edge.
        std::vector<RasterTile> wrong { RasterTile {
            TileKey(16, demKey.x - 1, demKey.y), QImage(32, 32, QImage::Format_RGB32) } };
        // The lookup answers null for a neighbour that is absent. Only the left one is given, and
        // its 32 pixels do not match the tile's 64.
        const QImage bordered = HillshadeRenderer::bordered(
            centre, [&](int dx, int dy) -> const QImage * { return dx == -1 && dy == 0 ? &wrong[0].image : nullptr; });
        // The border is two pixels wide on each side, hence 64 + 4. Row 10 of the bordered image
        // is row 8 of the tile, and columns 0 and 1 both repeat the tile's column 0.
        QCOMPARE(bordered.size(), QSize(demSize + 4, demSize + 4));
        QCOMPARE(bordered.pixel(0, 10), centre.pixel(0, 8));
        QCOMPARE(bordered.pixel(1, 10), centre.pixel(0, 8));
    }

    // Twice the pixels per DEM pixel samples the slopes between their centres: each 2 × 2 block of the finer
    // drawing averages to the one-to-one drawing's pixel, and the three images the tile is drawn into stay apart
    // (the programs reuse their buffers only once the caller has dropped them).
    void finerCanvasInterpolates()
    {
        const QImage dem = reliefImage(QStringLiteral("cone_terrainrgb.png"));
        const auto theme = hillshadeTheme(paintFor(QStringLiteral("basic")));
        // The size sets the scale: 64 pixels give one canvas pixel per DEM pixel, 128 give two in
        // each direction.
        auto draw = [&](int size) {
            QImage canvas(size, size, QImage::Format_ARGB32_Premultiplied);
            canvas.fill(qRgb(180, 180, 180));
            QPainter painter(&canvas);
            painter.scale(size / 256.0, size / 256.0);
            HillshadeTileData data { demKey, DemEncoding::terrainRgb(), RasterTile { demKey, dem }, {}, {} };
            HillshadeRenderer::paint(painter, hillshadeLayer(*theme), data, EvalContext(15));
            return canvas;
        };
        const QImage coarse = draw(demSize);
        const QImage fine = draw(2 * demSize);
        // Drawn again after the finer canvas, the small one must come out the same to the pixel,
        // so nothing of the larger drawing may linger.
        QCOMPARE(draw(demSize), coarse);
        double mean = 0, worst = 0;
        for (int y = 1; y < demSize - 1; ++y) {
            for (int x = 1; x < demSize - 1; ++x) {
                double sum = 0;
                // k runs through the block as (0, 0), (1, 0), (0, 1), (1, 1): the remainder gives
                // the column and the quotient the row.
                for (int k = 0; k < 4; ++k)
                    sum += qRed(fine.pixel(2 * x + k % 2, 2 * y + k / 2));
                const double diff = std::fabs(sum / 4 - qRed(coarse.pixel(x, y)));
                mean += diff;
                worst = std::max(worst, diff);
            }
        }
        mean /= (demSize - 2) * (demSize - 2);
        QVERIFY2(mean <= 1.5 && worst <= 16, qPrintable(QStringLiteral("mean %1 max %2").arg(mean).arg(worst)));
    }

    void flatGroundDrawsNothingVisible()
    {
        const QImage dem = reliefImage(QStringLiteral("flat_terrainrgb.png"));
        const auto theme = hillshadeTheme(QString::fromUtf8(R"j({"hillshade-method": "basic"})j"));
        QImage canvas(demSize, demSize, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        painter.scale(demSize / 256.0, demSize / 256.0);
        HillshadeTileData data { demKey, DemEncoding::terrainRgb(), RasterTile { demKey, dem }, {}, {} };
        // Flat ground counts as drawn and returns true, unlike the cases in drawsNothing, although
        // nothing can be seen.
        QVERIFY(HillshadeRenderer::paint(painter, hillshadeLayer(*theme), data, EvalContext(15)));
        painter.end();
        // Every seventh pixel in both directions, 100 in all. An alpha of 1 is let through as
        // rounding.
        for (int y = 0; y < demSize; y += 7)
            for (int x = 0; x < demSize; x += 7)
                QVERIFY(qAlpha(canvas.pixel(x, y)) <= 1);
    }

    void lightsAndPadding_data()
    {
        QTest::addColumn<QString>("paint");
        QTest::addColumn<int>("lights");
        QTest::addColumn<QList<double>>("directionsDegrees");
        QTest::addColumn<QList<double>>("altitudes");
        const double halfPi = std::numbers::pi / 2;
        const double a30 = 30 * std::numbers::pi / 180;
        QTest::newRow("three directions, one altitude") << QString::fromUtf8(
            R"j({"hillshade-method": "multidirectional", "hillshade-illumination-direction": [10, 20, 30], "hillshade-illumination-altitude": [30]})j")
                                                        << 3 << QList<double> { 10, 20, 30 }
                                                        << QList<double> { a30, a30, a30 };
        // Four lights are the limit, so the fifth direction is dropped. The altitude of 120
        // degrees is capped at 90, and as the list is shorter than the lights its last entry
        // serves the remaining ones: 30, 90, 90, 90.
        QTest::newRow("five directions") << QString::fromUtf8(
            R"j({"hillshade-method": "multidirectional", "hillshade-illumination-direction": [1, 2, 3, 4, 5], "hillshade-illumination-altitude": [30, 120]})j")
                                         << 4 << QList<double> { 1, 2, 3, 4 }
                                         << QList<double> { a30, halfPi, halfPi, halfPi };
        // Methods other than multidirectional have a single light, so 90 and 10 are ignored and
        // the first altitude, 120, is capped at 90.
        QTest::newRow("other methods use the first entry") << QString::fromUtf8(
            R"j({"hillshade-method": "igor", "hillshade-illumination-direction": [0, 90], "hillshade-illumination-altitude": [120, 10]})j")
                                                           << 1 << QList<double> { 0 } << QList<double> { halfPi };
    }

    void lightsAndPadding()
    {
        QFETCH(QString, paint);
        QFETCH(int, lights);
        QFETCH(QList<double>, directionsDegrees);
        QFETCH(QList<double>, altitudes);
        const auto theme = hillshadeTheme(paint);
        const ShadeParameters p = ShadeParameters::of(hillshadeLayer(*theme), EvalContext(10), 0.5);
        QCOMPARE(p.lightCount, lights);
        QCOMPARE(int(p.directions.size()), lights);
        // None of the rows sets colours, yet both colour lists must have one entry per light.
        QCOMPARE(int(p.shadowColors.size()), lights);
        QCOMPARE(int(p.highlightColors.size()), lights);
        for (int i = 0; i < lights; ++i) {
            // Directions are turned half a circle: 0 degrees is sent as π.
            QVERIFY(qFuzzyCompare(
                p.directions[std::size_t(i)], directionsDegrees[i] * std::numbers::pi / 180 + std::numbers::pi));
            QVERIFY(qFuzzyCompare(p.altitudes[std::size_t(i)], altitudes[i]));
        }
        // The floats repeat the last light beyond the light count.
        const auto u = HillshadeRenderer::shadeFloats(HillshadeRenderer::placement(demKey, demKey), demKey, 66, p);
        // Indices 3 and 7 are the fourth direction and the fourth altitude. With one or three
        // lights they are padding that repeats the last light; with four they are that light
        // itself.
        QCOMPARE(u[3], float(p.directions.back()));
        QCOMPARE(u[7], float(p.altitudes.back()));
        QCOMPARE(u[56], float(lights));
    }

    void methodCodes_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("code");
        // Pins the number behind each method name, so that a renumbering shows up here directly
        // and not as a wrong picture elsewhere.
        QTest::newRow("standard") << QStringLiteral("standard") << 0;
        QTest::newRow("basic") << QStringLiteral("basic") << 1;
        QTest::newRow("combined") << QStringLiteral("combined") << 2;
        QTest::newRow("igor") << QStringLiteral("igor") << 3;
        QTest::newRow("multidirectional") << QStringLiteral("multidirectional") << 4;
    }

    void methodCodes()
    {
        QFETCH(QString, method);
        QFETCH(int, code);
        const auto theme = hillshadeTheme(QString::fromUtf8(R"j({"hillshade-method": "%1"})j").arg(method));
        QCOMPARE(ShadeParameters::of(hillshadeLayer(*theme), EvalContext(10), 0.5).methodCode, code);
    }

    void floats()
    {
        const auto theme = hillshadeTheme(QString::fromUtf8(R"j({"hillshade-shadow-color": ["rgba(255, 0, 0, 0.5)"],
            "hillshade-accent-color": "rgba(0, 0, 255, 0.25)", "resampling": "nearest"})j"));
        const ShadeParameters p = ShadeParameters::of(hillshadeLayer(*theme), EvalContext(10), 0.75);
        const TileKey key(3, 2, 1);
        const auto u = HillshadeRenderer::shadeFloats(HillshadeRenderer::placement(key, TileKey(5, 9, 5)), key, 258, p);
        // Premultiplied colours (colour texts keep 8 bits per channel).
        QVERIFY(std::fabs(u[12] - 0.5f) < 0.01f);
        // Red at half opacity is stored as (0.5, 0, 0, 0.5) from index 12 on, so its red equals
        // its alpha. The blue accent at a quarter, from index 8 on, has blue equal to alpha in the
        // same way.
        QCOMPARE(u[13], 0.0f);
        QCOMPARE(u[15], u[12]);
        QCOMPARE(u[8 + 2], u[8 + 3]);
        QVERIFY(std::fabs(u[11] - 0.25f) < 0.01f);
        // Row edges of the DEM tile by inverse Web Mercator.
        QVERIFY(std::fabs(u[50] - 79.1713f) < 1e-3f);
        // Zoom 3 has 8 rows, so row 1 spans 1/8 to 2/8 of the map's height. With latitude =
        // atan(sinh(π × (1 - 2y))) these edges are 79.17 and 66.51 degrees north, the upper one
        // first.
        QVERIFY(std::fabs(u[51] - 66.5132f) < 1e-3f);
        // The 258 passed to shadeFloats comes out at index 52, and the 0.75 given to
        // ShadeParameters::of at index 54.
        QCOMPARE(u[52], 258.0f);
        QCOMPARE(u[54], 0.75f);
        QCOMPARE(u[55], 1.0f);
    }

    void placement_data()
    {
        QTest::addColumn<TileKey>("dem");
        QTest::addColumn<TileKey>("display");
        QTest::addColumn<QRectF>("destination");
        QTest::addColumn<QPointF>("source");
        QTest::addColumn<double>("scale");
        // Two levels deeper, a DEM tile covers a quarter of the display tile in each direction, 64
        // units. Column 39 is the fourth within 36 to 39, so it starts at 192. Across 64 units a
        // scale of 4 / 256 runs through the whole DEM tile.
        QTest::newRow("descendant") << TileKey(7, 4 * 9 + 3, 4 * 5) << TileKey(5, 9, 5) << QRectF(192, 0, 64, 64)
                                    << QPointF(0, 0) << 4.0 / 256;
        // Two levels up, the display tile shows a quarter of the DEM tile's width. 9 / 4 = 2.25
        // and 5 / 4 = 1.25 leave an offset of 0.25 each way, and 256 units at 1 / 1024 cover that
        // quarter.
        QTest::newRow("ancestor two levels up")
            << TileKey(3, 2, 1) << TileKey(5, 9, 5) << QRectF(0, 0, 256, 256) << QPointF(0.25, 0.25) << 1.0 / 1024;
        QTest::newRow("same tile") << TileKey(4, 3, 3) << TileKey(4, 3, 3) << QRectF(0, 0, 256, 256) << QPointF(0, 0)
                                   << 1.0 / 256;
    }

    void placement()
    {
        QFETCH(TileKey, dem);
        QFETCH(TileKey, display);
        QFETCH(QRectF, destination);
        QFETCH(QPointF, source);
        QFETCH(double, scale);
        const auto p = HillshadeRenderer::placement(dem, display);
        QCOMPARE(p.destination, destination);
        QCOMPARE(QPointF(p.sourceX, p.sourceY), source);
        QCOMPARE(p.scale, scale);
    }

    void neighbourKeys()
    {
        // Zoom 3 has columns 0 to 7. Going east from 7 leads to 0 and west from 0 to 7, as the map
        // wraps round; rows do not wrap, so there is no neighbour above row 0 or below row 7.
        QCOMPARE(HillshadeRenderer::neighbourKey(TileKey(3, 7, 4), 1, 0), std::optional(TileKey(3, 0, 4)));
        QCOMPARE(HillshadeRenderer::neighbourKey(TileKey(3, 0, 4), -1, 1), std::optional(TileKey(3, 7, 5)));
        QCOMPARE(HillshadeRenderer::neighbourKey(TileKey(3, 5, 0), 0, -1), std::nullopt);
        QCOMPARE(HillshadeRenderer::neighbourKey(TileKey(3, 5, 7), 1, 1), std::nullopt);
        using Pairs = std::vector<std::pair<int, int>>;
        // The lists are compared in order, so the sequence counts too: row by row from the top,
        // each from left to right.
        const Pairs all { { -1, -1 }, { 0, -1 }, { 1, -1 }, { -1, 0 }, { 1, 0 }, { -1, 1 }, { 0, 1 }, { 1, 1 } };
        QCOMPARE(HillshadeRenderer::neighboursNeeded(TileKey(5, 9, 5), TileKey(5, 9, 5)), all);
        // At zoom 5 the DEM tile 3/2/1 covers columns 8 to 11 and rows 4 to 7. Tile 9/5 touches
        // none of its edges and needs no neighbour.
        QCOMPARE(HillshadeRenderer::neighboursNeeded(TileKey(5, 9, 5), TileKey(3, 2, 1)), Pairs {});
        // The top-left display tile of its DEM tile needs the left and upper neighbours.
        QCOMPARE(HillshadeRenderer::neighboursNeeded(TileKey(5, 8, 4), TileKey(3, 2, 1)),
            (Pairs { { -1, -1 }, { 0, -1 }, { -1, 0 } }));
    }

    void drawsNothing_data()
    {
        QTest::addColumn<QString>("paint");
        QTest::addColumn<bool>("encoding");
        QTest::addColumn<QSize>("demSize");
        // Each row has one reason for paint to return false: no exaggeration, no encoding, a DEM
        // that is not square, or one too small to have a slope.
        QTest::newRow("exaggeration 0") << QString::fromUtf8(R"j({"hillshade-exaggeration": 0})j") << true
                                        << QSize(64, 64);
        QTest::newRow("no elevation encoding") << QStringLiteral("{}") << false << QSize(64, 64);
        QTest::newRow("not square") << QStringLiteral("{}") << true << QSize(64, 32);
        QTest::newRow("one pixel") << QStringLiteral("{}") << true << QSize(1, 1);
    }

    void drawsNothing()
    {
        QFETCH(QString, paint);
        QFETCH(bool, encoding);
        // Within this function the name stands for the row's size and hides the constant of 64.
        QFETCH(QSize, demSize);
        const auto theme = hillshadeTheme(paint);
        QImage canvas(16, 16, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&canvas);
        QImage dem(demSize, QImage::Format_RGB32);
        dem.fill(Qt::gray);
        HillshadeTileData data;
        data.displayKey = demKey;
        if (encoding)
            data.encoding = DemEncoding::terrainRgb();
        data.tile = RasterTile { demKey, dem };
        QVERIFY(!HillshadeRenderer::paint(painter, hillshadeLayer(*theme), data, EvalContext(10)));
        // Taking the DEM tile away must give the same answer, so paint has to accept data whose
        // tile is empty.
        data.tile.reset();
        QVERIFY(!HillshadeRenderer::paint(painter, hillshadeLayer(*theme), data, EvalContext(10)));
    }
};

// The test class is local to this source file and is reached through this function. The object has
// no parent, so whoever calls it has to delete it.
QObject *createHillshadeTest()
{
    return new TestHillshade;
}

#include "hillshade_test.moc"
