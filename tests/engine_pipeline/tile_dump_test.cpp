/*
 * Runs the tile dump program as a child process and checks its exit code, its JSON on standard
 * output and its message on standard error. One sample tile is handed over as a plain file, as a
 * gzip file, through a URL template and out of a PMTiles archive, and checkSample() expects the
 * same content whichever way it came. The exit codes told apart are 0 for a dumped tile, 1 for a
 * tile that could not be read or fetched, and 2 for arguments that make no sense.
 */
#include "engine_pipeline_tests.h"

#include "support/fake_backend.h"
#include "support/mvt_writer.h"
#include "support/pmtiles_writer.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

using quorvane::test::FakeBackend;
using quorvane::test::FakeRequest;
using quorvane::test::FakeResponse;
using quorvane::test::MvtWriter;
using quorvane::test::PmTilesWriter;
using Json = nlohmann::ordered_json;

namespace {

// The initial -1 is none of the codes the tests look for, so an unfilled outcome cannot pass for a
// success.
struct Outcome
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Outcome runTileDump(const QStringList &args)
{
    QProcess process;
    // The arguments go to the program as a list without a shell in between, so the braces of a URL
    // template arrive unchanged.
    process.start(QStringLiteral(TILE_DUMP_PATH), args);
    // The fake backend answers on its own threads, so waiting here blocks nothing it needs.
    process.waitForFinished(30000);
    return { process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError() };
}

// The values are chosen to show losses on the way to JSON: an extent other than the usual 4096, a
// name outside ASCII and an integer too large for a double.
QByteArray sampleTile()
{
    MvtWriter writer;
    auto &roads = writer.addLayer(QStringLiteral("roads"), 512);
    auto &road = roads.addFeature(MvtWriter::LineString, MvtWriter::line({ { 1, 2 }, { 30, 2 } }));
    road.id = 12;
    // 9007199254740993 is 2^53 + 1. A double would round it to 9007199254740992, so any detour
    // through floating point fails the comparison in checkSample().
    road.properties = { { "name", MvtWriter::string(QStringLiteral("Gran Vía")) },
        { "big", MvtWriter::uintValue(9007199254740993ull) } };
    writer.addLayer(QStringLiteral("places")).addFeature(MvtWriter::Point, MvtWriter::points({ { 5, 6 } }));
    return writer.write();
}

// A failing QCOMPARE returns from this helper only. The calling test is marked as failed but
// carries on with its next line.
void checkSample(const Json &json)
{
    // Compared before the indexing below, because operator[] on a const JSON array does not check
    // its bounds.
    QCOMPARE(json["layers"].size(), std::size_t(2));
    const Json &road = json["layers"][0]["features"][0];
    QCOMPARE(json["layers"][0]["name"].get<std::string>(), std::string("roads"));
    QCOMPARE(json["layers"][0]["extent"].get<int>(), 512);
    QCOMPARE(road["id"].get<std::int64_t>(), std::int64_t(12));
    QCOMPARE(road["type"].get<std::string>(), std::string("LineString"));
    QCOMPARE(QString::fromStdString(road["properties"]["name"].get<std::string>()), QStringLiteral("Gran Vía"));
    QCOMPARE(road["properties"]["big"].get<std::int64_t>(), std::int64_t(9007199254740993));
    // Compared as compact text, which also fixes the nesting (lines, then points, then x and y)
    // and that coordinates are written as floating-point numbers.
    QCOMPARE(road["geometry"].dump(), std::string("[[[1.0,2.0],[30.0,2.0]]]"));
    QCOMPARE(json["layers"][1]["features"][0]["type"].get<std::string>(), std::string("Point"));
}

} // namespace

class TileDumpTest : public QObject
{
    Q_OBJECT

private slots:
    void decodesFiles()
    {
        QTemporaryDir dir;
        const QString plainPath = dir.filePath(QStringLiteral("tile.mvt"));
        const QString gzipPath = dir.filePath(QStringLiteral("tile.mvt.gz"));
        for (const auto &[path, bytes] :
            { std::pair { plainPath, sampleTile() }, std::pair { gzipPath, PmTilesWriter::gzip(sampleTile()) } }) {
            // The file object lives for one turn of the loop, and its destructor flushes and
            // closes it before the program is started.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        const Outcome plain = runTileDump({ plainPath });
        QCOMPARE(plain.exitCode, 0);
        const Json json = Json::parse(plain.out.toStdString());
        QCOMPARE(json["gzip"].get<bool>(), false);
        checkSample(json);
        const Outcome gzip = runTileDump({ gzipPath });
        QCOMPARE(gzip.exitCode, 0);
        QCOMPARE(Json::parse(gzip.out.toStdString())["gzip"].get<bool>(), true);
    }

    // A broken tile and a missing file both end with 1, while a malformed tile argument ends with
    // 2.
    void rejectsBrokenFiles()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("broken.mvt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A lone field key with field number 1 and wire type 3, which the decoder turns down by
        // its wire type before it looks at any content.
        file.write(MvtWriter::tag(1, 3));
        // Closing flushes the bytes to disk, where the child process has to find them.
        file.close();
        const Outcome broken = runTileDump({ path });
        QCOMPARE(broken.exitCode, 1);
        // Standard output stays empty on failure, so a script reading it does not get half a
        // document.
        QVERIFY(broken.out.isEmpty());
        QVERIFY2(broken.err.contains("invalid vector tile: unsupported wire type 3"), broken.err.constData());
        QCOMPARE(runTileDump({ dir.filePath(QStringLiteral("missing.mvt")) }).exitCode, 1);
        // "1/2" has two numbers where zoom, x and y are needed.
        QCOMPARE(runTileDump({ QStringLiteral("--tile"), QStringLiteral("1/2") }).exitCode, 2);
    }

    // Serves the same tile under a plain URL and inside an archive, and fetches it both ways from
    // a local backend.
    void fetchesThroughUrlTemplatesAndArchives()
    {
        FakeBackend backend(FakeBackend::Plain, QString());
        const QByteArray tile = sampleTile();
        backend.on(QStringLiteral("GET"), QStringLiteral("/tiles/3/1/2.pbf"),
            [tile](const FakeRequest &) { return FakeResponse::bytes(200, "application/x-protobuf", tile); });
        PmTilesWriter writer;
        // The tile is compressed by hand here, and the compression declared on the next line has
        // to agree with it for a reader to unpack it.
        writer.addTile(3, 1, 2, PmTilesWriter::gzip(tile));
        writer.setTileCompression(PmTilesWriter::Gzip);
        writer.setZoomRange(0, 5);
        const QByteArray archive = writer.write();
        // The archive is answered by byte range, so a reader can pick out parts of it instead of
        // loading the whole.
        backend.on(QStringLiteral("GET"), QStringLiteral("/world.pmtiles"),
            [archive](const FakeRequest &request) { return FakeResponse::byteRange(request, archive); });

        // The placeholders are filled from the --tile argument: 3/1/2 becomes /tiles/3/1/2.pbf,
        // the path registered above.
        const QString urlTemplate = backend.origin().toString() + QStringLiteral("/tiles/{z}/{x}/{y}.pbf");
        const Outcome fromTemplate = runTileDump(
            { QStringLiteral("--source"), urlTemplate, QStringLiteral("--tile"), QStringLiteral("3/1/2") });
        QVERIFY2(fromTemplate.exitCode == 0, fromTemplate.err.constData());
        const Json json = Json::parse(fromTemplate.out.toStdString());
        QCOMPARE(json["tile"].get<std::string>(), std::string("3/1/2"));
        checkSample(json);

        const Outcome fromArchive = runTileDump({ QStringLiteral("--source"),
            QStringLiteral("pmtiles://") + backend.origin().toString() + QStringLiteral("/world.pmtiles"),
            QStringLiteral("--tile"), QStringLiteral("3/1/2") });
        QVERIFY2(fromArchive.exitCode == 0, fromArchive.err.constData());
        checkSample(Json::parse(fromArchive.out.toStdString()));

        // No route was registered for 3/0/0, so the fetch fails and the program has to say so
        // through its exit code.
        const Outcome missing = runTileDump(
            { QStringLiteral("--source"), urlTemplate, QStringLiteral("--tile"), QStringLiteral("3/0/0") });
        QCOMPARE(missing.exitCode, 1);
    }
};

// Gives the runner an instance of the class above, which is not declared in a header. The caller
// owns it.
QObject *createTileDumpTest()
{
    return new TileDumpTest;
}

#include "tile_dump_test.moc"
