// render-tile shades the elevation tiles of a style file through the rasteriser: the centre tile of a 3 × 3 block
// of DEM fixtures (served on loopback), drawn one pixel per DEM pixel over a grey of flat ground, against gdaldem's
// shading of the whole block.

#include "relief_fixtures.h"
#include "relief_tests.h"
#include "support/fake_backend.h"
#include "support/mvt_writer.h"

#include <QFile>
#include <QImage>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace quorvane::test;

namespace {

constexpr int demSize = 64;
constexpr int centre = 32768;

struct Run
{
    int exitCode = -1;
    QByteArray err;
};

Run renderTile(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral(RENDER_TILE_PATH), args);
    process.waitForFinished(120000);
    return { process.exitCode(), process.readAllStandardError() };
}

// A style of a grey background (flat ground under a 45° light) and a basic hillshade of the DEM tiles at `tiles`.
QByteArray reliefStyle(const QString &tiles)
{
    return QStringLiteral(R"({"version": 8,
      "sources": {"dem": {"type": "raster-dem", "tiles": ["%1"], "tileSize": 256, "maxzoom": 16}},
      "layers": [
        {"id": "ground", "type": "background", "paint": {"background-color": "#b4b4b4"}},
        {"id": "relief", "type": "hillshade", "source": "dem", "paint": {"hillshade-method": "basic",
          "hillshade-illumination-direction": [315], "hillshade-illumination-altitude": [45]}}
      ]})")
        .arg(tiles)
        .toUtf8();
}

// The block's fixture for a tile key at zoom 16 around the centre tile, or empty.
QByteArray fixtureFor(const QString &z, const QString &x, const QString &y, bool neighbours)
{
    const int dx = x.toInt() - centre, dy = y.toInt() - centre;
    if (z != QLatin1String("16") || std::abs(dx) > 1 || std::abs(dy) > 1 || (!neighbours && (dx != 0 || dy != 0)))
        return {};
    QFile file(reliefData(QStringLiteral("block_%1_%2.png").arg(dx + 1).arg(dy + 1)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Difference
{
    double mean = 0;
    double max = 0;
};

// Grey levels on gdaldem's scale (1 + 254 × grey) against the reference, leaving out `border` pixels at each edge.
Difference compare(const QImage &ours, const QImage &reference, int border)
{
    Difference d;
    int count = 0;
    for (int y = border; y < demSize - border; ++y) {
        for (int x = border; x < demSize - border; ++x) {
            const double value = 1 + 254 * qRed(ours.pixel(x, y)) / 255.0;
            const double diff = std::fabs(value - qGray(reference.pixel(x, y)));
            d.mean += diff;
            d.max = std::max(d.max, diff);
            ++count;
        }
    }
    d.mean /= count;
    return d;
}

} // namespace

class TestRenderTileRelief : public QObject
{
    Q_OBJECT

private slots:
    void shadesDemTiles_data()
    {
        QTest::addColumn<QString>("tile");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("ratio");
        QTest::addColumn<bool>("neighbours");
        // 256: display tile 16/x/y over its own DEM tile. 512: the four display tiles of zoom 17 under it, each a
        // quarter of the same DEM tile.
        const QString tile = QStringLiteral("16/%1/%1").arg(centre);
        QTest::newRow("256 with neighbours") << tile << QStringLiteral("256") << QStringLiteral("0.25") << true;
        QTest::newRow("512 with neighbours") << tile << QStringLiteral("512") << QStringLiteral("0.125") << true;
        QTest::newRow("256 alone") << tile << QStringLiteral("256") << QStringLiteral("0.25") << false;
    }

    // A heatmap layer over point tiles draws over the tile area: red where a point of the area lies, white far from
    // every point, and the kernel of a point just past the area's left edge (in a neighbouring display tile)
    // reaches into it. Both sizes show the same ground, the data tiles of zoom 4.
    void drawsHeatmapLayers_data()
    {
        QTest::addColumn<QString>("tile");
        QTest::addColumn<QString>("size");
        QTest::addColumn<double>("ratio");
        QTest::newRow("256") << QStringLiteral("5/10/10") << QStringLiteral("256") << 1.0;
        QTest::newRow("256 at ratio 2") << QStringLiteral("5/10/10") << QStringLiteral("256") << 2.0;
        QTest::newRow("512") << QStringLiteral("4/5/5") << QStringLiteral("512") << 1.0;
    }
    void drawsHeatmapLayers()
    {
        QFETCH(QString, tile);
        QFETCH(QString, size);
        QFETCH(double, ratio);
        FakeBackend backend(FakeBackend::Plain);
        backend.on(QStringLiteral("GET"), QStringLiteral("/points/{z}/{x}/{y}"), [](const FakeRequest &request) {
            const QString key = request.pathParams.value(QStringLiteral("z")) + QLatin1Char('/')
                + request.pathParams.value(QStringLiteral("x")) + QLatin1Char('/')
                + request.pathParams.value(QStringLiteral("y"));
            MvtWriter writer;
            auto &layer = writer.addLayer(QStringLiteral("points"));
            // Data tile 4/5/5: a point in the middle of its top-left display tile (5/10/10); data tile 4/4/5: one
            // 12 display pixels left of that display tile's left edge.
            if (key == QLatin1String("4/5/5"))
                layer.addFeature(MvtWriter::Point, MvtWriter::points({ { 1024, 1024 } }));
            if (key == QLatin1String("4/4/5"))
                layer.addFeature(MvtWriter::Point, MvtWriter::points({ { 4000, 1024 } }));
            return FakeResponse::bytes(200, "application/x-protobuf", writer.write());
        });
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile style(dir.filePath(QStringLiteral("style.json")));
        QVERIFY(style.open(QIODevice::WriteOnly));
        style.write(QStringLiteral(R"j({"version": 8,
          "sources": {"points": {"type": "vector", "tiles": ["%1"], "maxzoom": 14}},
          "layers": [
            {"id": "ground", "type": "background", "paint": {"background-color": "#ffffff"}},
            {"id": "heat", "type": "heatmap", "source": "points", "source-layer": "points",
             "paint": {"heatmap-radius": 20, "heatmap-intensity": 20, "heatmap-color": ["interpolate", ["linear"],
               ["heatmap-density"], 0, "rgba(0, 0, 0, 0)", 1, "#ff0000"]}}
          ]})j")
                        .arg(backend.url(QStringLiteral("/points/{z}/{x}/{y}")).toString())
                        .toUtf8());
        style.close();
        const QString out = dir.filePath(QStringLiteral("out.png"));
        const Run run = renderTile({ "--style", dir.filePath(QStringLiteral("style.json")), "--tile", tile, "--size",
            size, "--pixel-ratio", QString::number(ratio), "--out", out });
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const QImage image(out);
        QCOMPARE(image.width(), int(std::ceil(size.toInt() * ratio)));
        const auto at = [&](double x, double y) { return image.pixelColor(QPointF(x * ratio, y * ratio).toPoint()); };
        const QColor point = at(128, 128);
        QVERIFY2(point.red() > 200 && point.green() < 60 && point.alpha() == 255, qPrintable(point.name()));
        QCOMPARE(at(200, 200), QColor(Qt::white));
        QCOMPARE(at(128, 30), QColor(Qt::white));
        const QColor edge = at(1, 128);
        QVERIFY2(edge != QColor(Qt::white) && edge.red() > 200, qPrintable(edge.name()));
    }

    // Within 1.5 grey levels on average and 8 at most, edges included, when the neighbours are there; without
    // them the interior still matches and the edges, repeating the tile's own pixels, do not.
    void shadesDemTiles()
    {
        QFETCH(QString, tile);
        QFETCH(QString, size);
        QFETCH(QString, ratio);
        QFETCH(bool, neighbours);
        FakeBackend backend(FakeBackend::Plain);
        QStringList requested;
        QMutex mutex;
        backend.on(QStringLiteral("GET"), QStringLiteral("/dem/{z}/{x}/{y}"), [&](const FakeRequest &request) {
            const QString z = request.pathParams.value(QStringLiteral("z"));
            const QString x = request.pathParams.value(QStringLiteral("x"));
            const QString y = request.pathParams.value(QStringLiteral("y"));
            QMutexLocker lock(&mutex);
            requested.append(z + QLatin1Char('/') + x + QLatin1Char('/') + y);
            const QByteArray png = fixtureFor(z, x, y, neighbours);
            return png.isEmpty() ? FakeResponse::bytes(404, "text/plain", "none")
                                 : FakeResponse::bytes(200, "image/png", png);
        });
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile style(dir.filePath(QStringLiteral("style.json")));
        QVERIFY(style.open(QIODevice::WriteOnly));
        style.write(reliefStyle(backend.url(QStringLiteral("/dem/{z}/{x}/{y}")).toString()));
        style.close();
        const QString out = dir.filePath(QStringLiteral("out.png"));
        const Run run = renderTile({ "--style", dir.filePath(QStringLiteral("style.json")), "--tile", tile, "--size",
            size, "--pixel-ratio", ratio, "--out", out });
        QVERIFY2(run.exitCode == 0, run.err.constData());
        // The DEM tile and its eight neighbours, each asked for once however many display tiles share them.
        QCOMPARE(requested.size(), 9);
        QCOMPARE(QSet<QString>(requested.begin(), requested.end()).size(), 9);
        const QImage image(out);
        QCOMPARE(image.size(), QSize(demSize, demSize));
        const QImage reference = reliefImage(QStringLiteral("block_basic.png"));
        const Difference whole = compare(image, reference, 0);
        const Difference interior = compare(image, reference, 2);
        qInfo("whole: mean %.3f max %.1f; interior: mean %.3f max %.1f", whole.mean, whole.max, interior.mean,
            interior.max);
        QVERIFY2(interior.mean <= 1.5 && interior.max <= 8,
            qPrintable(QStringLiteral("mean %1 max %2").arg(interior.mean).arg(interior.max)));
        if (neighbours)
            QVERIFY2(whole.mean <= 1.5 && whole.max <= 8,
                qPrintable(QStringLiteral("mean %1 max %2").arg(whole.mean).arg(whole.max)));
        else
            QVERIFY(whole.max > 8);
    }
};

QObject *createRenderTileReliefTest()
{
    return new TestRenderTileRelief;
}

#include "render_tile_relief_test.moc"
