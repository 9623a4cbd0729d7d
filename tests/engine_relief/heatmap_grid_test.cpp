// Heatmap density rendering: the numpy reference, the worked numbers of buckets, cells, kernels and colouring, and
// the radius bound.

#include "relief_fixtures.h"
#include "relief_tests.h"

#include "render/heatmap_grid.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cmath>

using namespace vme;
using namespace quorvane::test;

namespace {

// A ramp whose alpha is the density step: index i → white at alpha i / 255.
QList<std::uint32_t> alphaRamp()
{
    QList<std::uint32_t> ramp(256);
    for (int i = 0; i < 256; ++i)
        ramp[i] = HeatmapGrid::packRgba(1, 1, 1, i / 255.0);
    return ramp;
}

HeatmapJob jobOf(const QList<float> &coordinates, double radius, double width = 320, double height = 240)
{
    HeatmapJob job;
    job.width = width;
    job.height = height;
    job.pixelRatio = 1;
    job.intensityFactor = 1;
    job.ramp = alphaRamp();
    HeatmapTileInput tile;
    tile.coordinates = coordinates;
    tile.weight = 1;
    tile.radius = radius;
    job.tiles.append(tile);
    return job;
}

} // namespace

class TestHeatmapGrid : public QObject
{
    Q_OBJECT

private slots:
    // 400 points in three clusters against a plain Gaussian density computed with numpy: every cell within 3 steps
    // of 255 (the separable method splats bilinearly), and the clusters' peaks where numpy has them.
    void matchesNumpyDensity()
    {
        QFile file(reliefData(QStringLiteral("heatmap_points.json")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
        const QJsonObject spec = root.value(QStringLiteral("job")).toObject();
        QList<float> coordinates;
        for (const QJsonValue &p : root.value(QStringLiteral("points")).toArray()) {
            coordinates.append(float(p.toArray().at(0).toDouble()));
            coordinates.append(float(p.toArray().at(1).toDouble()));
        }
        HeatmapJob job = jobOf(coordinates, spec.value(QStringLiteral("radius")).toDouble(),
            spec.value(QStringLiteral("width")).toDouble(), spec.value(QStringLiteral("height")).toDouble());
        job.intensityFactor = spec.value(QStringLiteral("factor")).toDouble();
        const auto result = renderHeatmap(job);
        QVERIFY(result);
        const QImage reference = reliefImage(QStringLiteral("heatmap_density.png"));
        QCOMPARE(QSize(result->width, result->height), reference.size());
        QCOMPARE(result->originX, 0.0);
        QCOMPARE(result->extentWidth, 320.0);
        int worst = 0;
        double sum = 0;
        for (int y = 0; y < result->height; ++y) {
            for (int x = 0; x < result->width; ++x) {
                const int ours = uchar(result->pixels[(y * result->width + x) * 4 + 3]);
                const int diff = std::abs(ours - qGray(reference.pixel(x, y)));
                worst = std::max(worst, diff);
                sum += diff;
            }
        }
        qInfo("heatmap: mean %.3f max %d", sum / (result->width * result->height), worst);
        QVERIFY2(worst <= 3, qPrintable(QString::number(worst)));
    }

    // The direct and separable methods agree on one grid within the bilinear splat's error.
    void methodsAgree()
    {
        std::vector<float> x, y, w;
        for (int i = 0; i < 50; ++i) {
            x.push_back(float(13 + (i * 37) % 170));
            y.push_back(float(9 + (i * 53) % 120));
            w.push_back(0.5f + float(i % 3));
        }
        HeatmapGrid direct(50, 35, 4), separable(50, 35, 4);
        direct.accumulateDirect(x.data(), y.data(), w.data(), int(x.size()), 18);
        separable.accumulateSeparable(x.data(), y.data(), w.data(), int(x.size()), 18);
        double worst = 0, peak = 0;
        for (std::size_t i = 0; i < direct.values().size(); ++i) {
            worst = std::max(worst, double(std::fabs(direct.values()[i] - separable.values()[i])));
            peak = std::max(peak, double(direct.values()[i]));
        }
        // The separable method splats each point bilinearly onto the cells around it before blurring; with kernels
        // of a few cells that moves the density by up to some 8 % of the peak.
        QVERIFY2(worst < 0.08 * peak, qPrintable(QStringLiteral("%1 of %2").arg(worst).arg(peak)));
    }

    void unitPointAtACellCentre()
    {
        HeatmapGrid grid(10, 10, 4);
        const float x = 4 * 3 + 2, y = 4 * 5 + 2, w = 0.4f;
        grid.accumulateDirect(&x, &y, &w, 1, 8);
        QVERIFY(qFuzzyCompare(grid.values()[5 * 10 + 3], 0.4f));
        QVERIFY(grid.values()[5 * 10 + 4] < 0.4f);
    }

    void cellFor_data()
    {
        QTest::addColumn<double>("radius");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<double>("cell");
        QTest::addColumn<int>("upsampling");
        QTest::newRow("ratio 2 radius 30") << 30.0 << 2.0 << 5.0 << 2;
        QTest::newRow("ratio 1 radius 12") << 12.0 << 1.0 << 4.0 << 1;
        QTest::newRow("ratio 2 radius 6") << 6.0 << 2.0 << 2.0 << 1;
        QTest::newRow("ratio 1 radius 36") << 36.0 << 1.0 << 6.0 << 2;
    }

    void cellFor()
    {
        QFETCH(double, radius);
        QFETCH(double, ratio);
        QFETCH(double, cell);
        QFETCH(int, upsampling);
        const auto [c, u] = HeatmapGrid::cellFor(radius, ratio);
        QCOMPARE(c, cell);
        QCOMPARE(u, upsampling);
    }

    void radiusBuckets_data()
    {
        QTest::addColumn<float>("first");
        QTest::addColumn<float>("second");
        QTest::addColumn<bool>("shared");
        QTest::newRow("30 and 31 share") << 30.0f << 31.0f << true;
        QTest::newRow("30 and 32 do not") << 30.0f << 32.0f << false;
    }

    // Two points at one spot: in one bucket both draw with the first radius, so the density is twice one point's
    // at radius 30; in two buckets the second keeps its own radius.
    void radiusBuckets()
    {
        QFETCH(float, first);
        QFETCH(float, second);
        QFETCH(bool, shared);
        auto densityAt = [](const QList<float> &radii) {
            HeatmapJob job = jobOf({ 100, 100, 100, 100 }, 0, 200, 200);
            job.tiles[0].radii = radii;
            job.intensityFactor = 0.1;
            const auto result = renderHeatmap(job);
            // The cell 20 pixels right of the points.
            const int cell = int(std::lround(HeatmapGrid::cellFor(30, 1).first));
            const int x = (100 + 20) / cell, y = 100 / cell;
            return int(uchar(result->pixels[(y * result->width + x) * 4 + 3]));
        };
        const int both = densityAt({ first, second });
        const int sameRadius = densityAt({ first, first });
        QCOMPARE(both == sameRadius, shared);
    }

    void gridOriginAndMask()
    {
        // The extent's left edge of -3.2 with cell 2 (pixel ratio 2, small radius) gives grid origin -4.
        HeatmapJob job = jobOf({ 10, 10 }, 5, 40, 40);
        job.left = -3.2;
        job.pixelRatio = 2;
        auto result = renderHeatmap(job);
        QVERIFY(result);
        QCOMPARE(result->originX, -4.0);
        // A masked cell leaves its points out: a 2 × 2 mask covering the top-left quarter.
        job.tiles[0].skipMask = QByteArray("\x01\x00\x00\x00", 4);
        QVERIFY(!renderHeatmap(job));
        job.tiles[0].skipMask = QByteArray("\x00\x01\x01\x01", 4);
        QVERIFY(renderHeatmap(job));
    }

    void nothingContributes_data()
    {
        QTest::addColumn<int>("which");
        QTest::newRow("no tiles") << 0;
        QTest::newRow("weight 0") << 1;
        QTest::newRow("outside the extent and margin") << 2;
        QTest::newRow("radius 0") << 3;
        QTest::newRow("not finite") << 4;
    }

    void nothingContributes()
    {
        QFETCH(int, which);
        HeatmapJob job = jobOf({ 50, 50 }, 10, 100, 100);
        if (which == 0)
            job.tiles.clear();
        if (which == 1)
            job.tiles[0].weights = QList<float> { 0.0f };
        if (which == 2)
            job.tiles[0].coordinates = { 100 + 15.1f + 0.5f, 50 };
        if (which == 3)
            job.tiles[0].radii = QList<float> { 0.0f };
        if (which == 4)
            job.tiles[0].coordinates = { std::nanf(""), 50 };
        QVERIFY(!renderHeatmap(job));
    }

    void colouring()
    {
        HeatmapGrid grid(2, 2, 4);
        const float x = 2, y = 2, w = 1;
        grid.accumulateDirect(&x, &y, &w, 1, 1);
        QList<std::uint32_t> ramp(256, HeatmapGrid::packRgba(0, 0, 1, 1));
        ramp[0] = 0;
        const QByteArray pixels = grid.colorize(ramp, 1);
        // The empty row stays transparent under a transparent ramp[0] and takes ramp[0] otherwise.
        QCOMPARE(uchar(pixels[2 * 4 * 1 + 3]), uchar(0));
        QCOMPARE(uchar(pixels[3]), uchar(255));
        ramp[0] = HeatmapGrid::packRgba(1, 0, 0, 0.5);
        QCOMPARE(uchar(grid.colorize(ramp, 1)[2 * 4 + 0]), uchar(128));
        QCOMPARE(HeatmapGrid::packRgba(1, 0.5, 0, 0.5), (std::uint32_t(128) << 24) | (64u << 8) | 128u);
    }

    void bufferGrowth()
    {
        PointBuffer buffer(10);
        for (int i = 0; i < 256; ++i)
            buffer.add(float(i), 0, 1);
        QCOMPARE(buffer.capacity(), 256);
        buffer.add(1, 1, 1);
        QCOMPARE(buffer.capacity(), 512);
        QCOMPARE(buffer.count, 257);
        QCOMPARE(buffer.x[255], 255.0f);
    }

    // A pass is bounded by the memory it takes, not by its side alone: a view 40,000 pixels square (a tenth of the
    // cells the side bound allowed) is refused with a text, and so is a narrow one whose widest kernel pads it too
    // far; a full-screen pass at pixel ratio 2 with a view-wide kernel is drawn.
    void passMemoryIsBounded_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<float>("radius");
        QTest::addColumn<double>("pixelRatio");
        QTest::addColumn<bool>("drawn");
        QTest::newRow("huge view") << 40000.0 << 40000.0 << 10.0f << 1.0 << false;
        QTest::newRow("long strip, wide kernel") << 400000.0 << 8.0 << 1e6f << 2.0 << false;
        QTest::newRow("screen at ratio 2, wide kernel") << 1280.0 << 800.0 << 1e6f << 2.0 << true;
    }
    void passMemoryIsBounded()
    {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(float, radius);
        QFETCH(double, pixelRatio);
        QFETCH(bool, drawn);
        HeatmapJob job = jobOf({ 4, 4, 100, 4 }, 0, width, height);
        job.tiles[0].radii = QList<float> { 2, radius };
        job.pixelRatio = pixelRatio;
        const auto result = renderHeatmap(job);
        QVERIFY(result);
        if (drawn) {
            QVERIFY(result->refusal.isEmpty());
            QVERIFY(result->width > 0);
        } else {
            QVERIFY2(result->refusal.contains("MB (at most 256 MB): not drawn"), qPrintable(result->refusal));
            QCOMPARE(result->width, 0);
            QVERIFY(result->pixels.isEmpty());
        }
    }

    // One point asking for a radius of a billion pixels draws with a radius no wider than the view's diagonal.
    void radiusIsBounded()
    {
        HeatmapJob job = jobOf({ 100, 100, 50, 50 }, 0, 1200, 900);
        job.tiles[0].radii = QList<float> { 1e9f, 30 };
        job.pixelRatio = 2;
        const auto result = renderHeatmap(job);
        QVERIFY(result);
        QVERIFY(result->width <= 1200 && result->height <= 900);
        // It draws exactly as a point of the diagonal's radius does.
        job.tiles[0].radii = QList<float> { float(std::hypot(1200.0, 900.0)), 30 };
        const auto diagonal = renderHeatmap(job);
        QVERIFY(diagonal);
        QCOMPARE(result->pixels, diagonal->pixels);
    }
};

QObject *createHeatmapGridTest()
{
    return new TestHeatmapGrid;
}

#include "heatmap_grid_test.moc"
