// render-tile draws from a style file and from a style address, with tiles from a loopback server.

#include "engine_render_tests.h"
#include "support/fake_backend.h"
#include "support/mvt_writer.h"

#include <QFile>
#include <QImage>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvane::test;

namespace {

// `err` holds the program's raw stderr, which serves both as the message of a failed check and as
// the text searched in failsClearly.
struct Run
{
    int exitCode = -1;
    QByteArray err;
};

// Runs the real program as a child process, so argument parsing and exit codes are tested too.
// RENDER_TILE_PATH must be defined by the build as a string literal, since QStringLiteral takes
// nothing else.
Run renderTile(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral(RENDER_TILE_PATH), args);
    // The fake backend answers on its own threads, so waiting here blocks nothing it needs.
    process.waitForFinished(60000);
    return { process.exitCode(), process.readAllStandardError() };
}

// Water fills the left quarter of the tile at full height: x from 0 to 1024 of 4096. The pixel
// checks below rest on this edge.
QByteArray waterTile()
{
    MvtWriter writer;
    writer.addLayer(QStringLiteral("water"))
        .addFeature(MvtWriter::Polygon, MvtWriter::polygon({ { { 0, 0 }, { 1024, 0 }, { 1024, 4096 }, { 0, 4096 } } }));
    return writer.write();
}

// The maxzoom of 14 lies well above the zooms asked for here, so the expected tile keys follow
// from the display zoom and size alone.
QByteArray styleFor(const QString &tiles)
{
    return QStringLiteral(R"({"version": 8, "sources": {"v": {"type": "vector", "tiles": ["%1"], "maxzoom": 14}},
      "layers": [
        {"id": "bg", "type": "background", "paint": {"background-color": "#ffffff"}},
        {"id": "water", "type": "fill", "source": "v", "source-layer": "water", "paint": {"fill-color": "#0000ff"}}
      ]})")
        .arg(tiles)
        .toUtf8();
}

} // namespace

// Each test builds its own backend and temporary folder, so neither depends on the other having
// run.
class RenderTileTest : public QObject
{
    Q_OBJECT

private slots:
    void drawsFromFileAndAddress()
    {
        FakeBackend backend(FakeBackend::Plain);
        QStringList tileKeys;
        QMutex mutex;
        const QByteArray tile = waterTile();
        // The handler runs on the backend's threads, so the lock guards the appends. The test
        // reads and clears the list only between runs.
        backend.on(QStringLiteral("GET"), QStringLiteral("/tiles/{z}/{x}/{y}"), [&](const FakeRequest &request) {
            QMutexLocker lock(&mutex);
            tileKeys.append(request.pathParams.value(QStringLiteral("z")) + QLatin1Char('/')
                + request.pathParams.value(QStringLiteral("x")) + QLatin1Char('/')
                + request.pathParams.value(QStringLiteral("y")));
            return FakeResponse::bytes(200, "application/x-protobuf", tile);
        });
        // The style needs the backend's address, so it is built after the backend. The same bytes
        // go to the file and to the /style.json route, so both runs draw one style.
        const QByteArray style = styleFor(backend.url(QStringLiteral("/tiles/{z}/{x}/{y}")).toString());
        backend.on(QStringLiteral("GET"), QStringLiteral("/style.json"),
            [style](const FakeRequest &) { return FakeResponse::bytes(200, "application/json", style); });
        QTemporaryDir dir;
        const QString styleFile = dir.filePath(QStringLiteral("style.json"));
        QFile file(styleFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(style);
        // Closing flushes the text to disk before the child process opens the file.
        file.close();

        // 256: display tile 5/10/12 drawn from data tile 4/5/6, of which it is the top-left quarter.
        const QString small = dir.filePath(QStringLiteral("small.png"));
        Run run = renderTile(
            { "--style", styleFile, "--tile", "5/10/12", "--size", "256", "--pixel-ratio", "1.5", "--out", small });
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QImage image(small);
        // 256 * 1.5 = 384 pixels. The water, a quarter of the data tile, covers half of this
        // display tile, so its edge is at x = 192: 50 is water and 300 is background.
        QCOMPARE(image.size(), QSize(384, 384));
        QCOMPARE(QColor(image.pixel(50, 200)), QColor(Qt::blue));
        QCOMPARE(QColor(image.pixel(300, 200)), QColor(Qt::white));
        QCOMPARE(tileKeys, QStringList { QStringLiteral("4/5/6") });

        // 512 from the style's address: four display tiles of zoom 6 from data tile 5/10/12, loaded once.
        tileKeys.clear();
        const QString large = dir.filePath(QStringLiteral("large.png"));
        run = renderTile({ "--style", backend.url(QStringLiteral("/style.json")).toString(), "--tile", "5/10/12",
            "--size", "512", "--pixel-ratio", "1", "--out", large });
        QVERIFY2(run.exitCode == 0, run.err.constData());
        image = QImage(large);
        // The whole data tile now spans 512 pixels, which puts the water's edge at 512 / 4 = 128,
        // between the samples at 60 and 400.
        QCOMPARE(image.size(), QSize(512, 512));
        QCOMPARE(QColor(image.pixel(60, 300)), QColor(Qt::blue));
        QCOMPARE(QColor(image.pixel(400, 300)), QColor(Qt::white));
        // Comparing the whole list also catches a repeated request, which would add a second
        // entry.
        QCOMPARE(tileKeys, QStringList { QStringLiteral("5/10/12") });
    }

    void failsClearly()
    {
        FakeBackend backend(FakeBackend::Plain);
        backend.on(QStringLiteral("GET"), QStringLiteral("/tiles/{z}/{x}/{y}"),
            [](const FakeRequest &) { return FakeResponse::bytes(500, "text/plain", "down"); });
        QTemporaryDir dir;
        const QString styleFile = dir.filePath(QStringLiteral("style.json"));
        QFile file(styleFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(styleFor(backend.url(QStringLiteral("/tiles/{z}/{x}/{y}")).toString()));
        file.close();
        const QString out = dir.filePath(QStringLiteral("out.png"));

        // Tile 1/0/0 exists, so the missing style file is the one thing wrong with this call.
        Run run = renderTile({ "--style", dir.filePath(QStringLiteral("missing.json")), "--tile", "1/0/0", "--size",
            "256", "--pixel-ratio", "1", "--out", out });
        QVERIFY(run.exitCode != 0);
        QVERIFY2(run.err.contains("cannot read style"), run.err.constData());
        // Zoom 2 has columns 0 to 3, so x = 4 lies just past the edge.
        run = renderTile(
            { "--style", styleFile, "--tile", "2/4/0", "--size", "256", "--pixel-ratio", "1", "--out", out });
        QVERIFY(run.exitCode != 0);
        QVERIFY2(run.err.contains("outside the world"), run.err.constData());
        // The style and the tile address are valid here, so the run gets as far as loading and
        // meets the 500 answer. "v" is the source's name in styleFor.
        run = renderTile(
            { "--style", styleFile, "--tile", "3/1/1", "--size", "256", "--pixel-ratio", "1", "--out", out });
        QVERIFY(run.exitCode != 0);
        QVERIFY2(run.err.contains("cannot read source v"), run.err.constData());
        run = renderTile(
            { "--style", styleFile, "--tile", "3/1/1", "--size", "300", "--pixel-ratio", "1", "--out", out });
        QVERIFY(run.exitCode != 0);
        // All four runs name the same output path, so one check at the end covers them all.
        QVERIFY(!QFile::exists(out));
    }
};

// The class is local to this .cpp, so other code creates it through this function. The object has
// no parent and belongs to the caller.
QObject *createRenderTileTest()
{
    return new RenderTileTest;
}

#include "render_tile_test.moc"
