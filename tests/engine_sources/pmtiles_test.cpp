/*
 * Checks PMTiles reading from the bare decoders up to whole tile loads over HTTP. The lower tests
 * hand bytes straight to the tile id, header, directory and gzip functions. The others build an
 * archive with PmTilesWriter, install it in a FakeBackend through ArchiveServer, open a provider
 * on its URL and compare tile responses, log lines and request counts. Coroutines go through
 * run(), so a load has finished before its result is checked. The fixture's clock and logger are
 * lent to the providers, which go on using them after opening, and init() empties both between
 * tests.
 */
#include "engine_sources_tests.h"

#include "support/task_runner.h"

#include "archive_server.h"
#include "core/clock.h"
#include "core/gzip.h"
#include "provider/pmtiles/pmtiles_vector_tile_provider.h"
#include "style/logger.h"
#include "support/pmtiles_writer.h"
#include "support/source_paths.h"

#include <QFile>
#include <QTest>

#include <limits>

using namespace vme;
using namespace quorvane::test;
using namespace std::chrono_literals;

namespace {

// Logger and clock are borrowed pointers and must outlive the provider, which still logs and
// sleeps through them during later loads. The URL and client are taken by value, so the coroutine
// frame holds them while the open is suspended.
QCoro::Task<std::shared_ptr<PmTilesVectorTileProvider>> openArchive(
    QString url, std::shared_ptr<HttpClient> client, Logger *logger, Clock *clock)
{
    auto opening = PmTilesVectorTileProvider::open(url, client, {}, std::nullopt, std::nullopt, *logger, clock);
    co_return co_await std::move(opening);
}

// Taking the shared pointer by value keeps the provider alive in the coroutine frame until the
// load has answered.
QCoro::Task<TileResponse> loadTile(std::shared_ptr<PmTilesVectorTileProvider> provider, TileKey key)
{
    co_return co_await provider->load(key, nullptr);
}

// The payload spells out its own coordinates, for example "tile 3/5/6", so a lookup that lands on
// the wrong entry shows up as a byte mismatch.
QByteArray tileBytes(int z, int x, int y)
{
    return QStringLiteral("tile %1/%2/%3").arg(z).arg(x).arg(y).toUtf8();
}

// Every tile of zooms 0..3, plus a run of identical tiles at zoom 4.
PmTilesWriter fullWriter()
{
    PmTilesWriter writer;
    // Adds 1 + 4 + 16 + 64 = 85 tiles, which take the ids 0 to 84. Their payloads all differ, so
    // no two of them can share a run. Tests that want zoom 4 add it on top.
    for (int z = 0; z <= 3; ++z)
        for (int x = 0; x < (1 << z); ++x)
            for (int y = 0; y < (1 << z); ++y)
                writer.addTile(z, x, y, tileBytes(z, x, y));
    return writer;
}

// Clock and logger are members because providers get their addresses; as members they outlive the
// providers that the tests hold in local variables.
class PmTilesTest : public QObject
{
    Q_OBJECT

    ManualClock clock;
    CollectingLogger logger;

private slots:
    // Qt Test runs this before each test function and each data row. Without it, the exact list of
    // sleeps and the check for an empty log would see leftovers of earlier tests.
    void init()
    {
        clock.clearSleeps();
        logger.clear();
    }

    // Ids count through the lower zooms first and then follow a Hilbert curve. Zoom 0 uses id 0,
    // zoom 1 uses 1 to 4 in the order 0/0, 0/1, 1/1, 1/0, and zoom 2 therefore starts at 5.
    void tileIds_data()
    {
        QTest::addColumn<int>("z");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<qulonglong>("id");
        QTest::newRow("0/0/0") << 0 << 0 << 0 << 0ull;
        QTest::newRow("1/0/0") << 1 << 0 << 0 << 1ull;
        QTest::newRow("1/0/1") << 1 << 0 << 1 << 2ull;
        QTest::newRow("1/1/1") << 1 << 1 << 1 << 3ull;
        QTest::newRow("1/1/0") << 1 << 1 << 0 << 4ull;
        QTest::newRow("2/0/0") << 2 << 0 << 0 << 5ull;
    }
    void tileIds()
    {
        QFETCH(int, z);
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(qulonglong, id);
        // The cast brings the result to the type of the data column, so that both sides compare as
        // one type.
        QCOMPARE(qulonglong(zxyToTileId(z, x, y)), id);
    }

    void tileIdsAgreeWithTheWriter()
    {
        // Strides of 7 and 5 sample the larger zooms instead of visiting every tile; at zoom 3
        // they give x in 0, 7 and y in 0, 5.
        for (int z = 0; z <= 8; ++z)
            for (int x = 0; x < (1 << z); x += 7)
                for (int y = 0; y < (1 << z); y += 5)
                    QCOMPARE(zxyToTileId(z, x, y), PmTilesWriter::tileId(z, x, y));
        // Zoom 27 is refused with an exception rather than given an id. A provider has to deal
        // with that itself, see absentAndOutOfRange().
        QVERIFY_THROWS_EXCEPTION(PmTilesException, zxyToTileId(27, 0, 0));
    }

    void headerErrors_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        // The magic and version rows each change one byte of a valid archive, so nothing but that
        // byte can cause the error.
        QByteArray good = fullWriter().write();
        QByteArray badMagic = good;
        badMagic[0] = 'X';
        QByteArray v2 = good;
        // The seven letters of the magic fill bytes 0 to 6, and the version number follows in byte
        // 7.
        v2[7] = 2;
        // These 100 bytes have a wrong magic as well, so the expected message also pins the order:
        // length is checked before content.
        QTest::newRow("short") << QByteArray(100, 'P') << "archive shorter than the 127-byte header";
        QTest::newRow("magic") << badMagic << "not a PMTiles archive (bad magic)";
        QTest::newRow("version") << v2 << "unsupported PMTiles version 2";
    }
    void headerErrors()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        // QFAIL leaves the test function when parse() returns normally. The text is compared twice
        // because message holds it bare, while what() puts the exception's name in front.
        try {
            PmTilesHeader::parse(bytes);
            QFAIL("no exception");
        } catch (const PmTilesException &e) {
            QCOMPARE(e.message, message);
            QCOMPARE(QString::fromUtf8(e.what()), "PmTilesException: " + message);
        }
    }

    void directoryDecoding()
    {
        // Two entries: ids 3 and 5, runs 2 and 1, lengths 10 and 4, offsets 0 (first: -1) and 0 (directly after).
        const QByteArray bytes("\x02\x03\x02\x02\x01\x0a\x04\x00\x00", 9);
        // The varints are stored by column: count 2, id steps 3 and 2, runs 2 and 1, lengths 10
        // and 4, then offsets. Ids add up, giving 3 and 3 + 2 = 5. A stored offset is one too
        // high, so the first 0 means -1. A 0 in a later entry means directly after the previous
        // one, here -1 + 10 = 9.
        const PmTilesDirectory dir = PmTilesDirectory::decode(bytes);
        QCOMPARE(dir.entries.size(), 2);
        QCOMPARE(dir.entries[0].offset, -1);
        QCOMPARE(dir.entries[1].offset, 9);
        QCOMPARE(dir.entries[1].tileId, 5u);
        // Entry 3 has a run of 2 and so covers ids 3 and 4; entry 5 covers just itself. Ids before
        // the first entry or behind the last run find nothing.
        QVERIFY(dir.find(3));
        QCOMPARE(dir.find(4)->tileId, 3u); // inside the run
        QCOMPARE(dir.find(5)->tileId, 5u);
        QVERIFY(!dir.find(6)); // just past the run
        QVERIFY(!dir.find(2));

        // True only if decoding throws a PmTilesException with exactly this message. Decoding
        // without an exception counts as false, so an accepted directory fails the check too.
        auto fails = [](const QByteArray &b, const QString &message) {
            try {
                PmTilesDirectory::decode(b);
            } catch (const PmTilesException &e) {
                return e.message == message;
            }
            return false;
        };
        // The count promises two entries, but the bytes end after the first id step.
        QVERIFY(fails(QByteArray("\x02\x03", 2), "truncated directory (varint overrun)"));
        // Nine bytes with the continuation bit carry 63 bits, so the tenth byte would set bit 63,
        // which no signed 64-bit value has room for.
        QVERIFY(fails(QByteArray(9, '\xff') + QByteArray(10, '\x01'), "malformed directory (varint too long)"));
        // A count of billions with a few bytes behind it is refused before anything is allocated.
        QVERIFY(fails(QByteArray("\xff\xff\xff\xff\x0f\x01\x01\x01\x01", 9), "truncated directory (varint overrun)"));
        // An entry that would end past the largest 64-bit offset (found by fuzzing: the next entry's "directly
        // after" offset overflowed) is refused; one ending exactly there is read.
        QFile overflow(testDataPath(QStringLiteral("pmtiles/directory-offset-overflow.bin")));
        // Opening is checked on its own, since a missing data file would otherwise look like a
        // wrong decoding result.
        QVERIFY(overflow.open(QIODevice::ReadOnly));
        QVERIFY(fails(overflow.readAll(), "malformed directory (varint too long)"));
        // The last nine bytes encode 2^63 - 1, which means offset 2^63 - 2. With length 2 the
        // entry would end at 2^63, one past the largest signed value.
        QVERIFY(fails(QByteArray("\x01\x01\x01\x02\xff\xff\xff\xff\xff\xff\xff\xff\x7f", 13),
            "malformed directory (varint too long)"));
        // Same offset with length 1: the end is 2^63 - 1, the largest value that fits, so this
        // entry is accepted.
        const QByteArray endsAtLimit("\x01\x01\x01\x01\xff\xff\xff\xff\xff\xff\xff\xff\x7f", 13);
        QCOMPARE(PmTilesDirectory::decode(endsAtLimit).entries[0].offset, std::numeric_limits<std::int64_t>::max() - 1);
    }

    // Both settings are crossed. A limit of 1000 leaves the whole directory in the root, while 8
    // is far below the 85 distinct tiles and pushes entries into leaves, which adds a lookup step.
    void servesTilesWithLeavesAndGzip_data()
    {
        QTest::addColumn<int>("compression");
        QTest::addColumn<int>("maxRootEntries");
        QTest::newRow("plain root") << int(PmTilesWriter::None) << 1000;
        QTest::newRow("gzip root") << int(PmTilesWriter::Gzip) << 1000;
        QTest::newRow("plain leaves") << int(PmTilesWriter::None) << 8;
        QTest::newRow("gzip leaves") << int(PmTilesWriter::Gzip) << 8;
    }
    void servesTilesWithLeavesAndGzip()
    {
        QFETCH(int, compression);
        QFETCH(int, maxRootEntries);
        PmTilesWriter writer = fullWriter();
        for (int x = 0; x < 16; ++x)
            for (int y = 0; y < 16; ++y)
                writer.addTile(4, x, y, "ocean"); // identical consecutive ids collapse into runs
        writer.setInternalCompression(PmTilesWriter::Compression(compression));
        writer.setMaxRootEntries(maxRootEntries);
        FakeBackend backend(FakeBackend::Plain);
        // Declared after the backend: its connections close before the backend stops.
        auto client = std::make_shared<HttpClient>();
        ArchiveServer server;
        server.install(backend, "/a.pmtiles", writer.write());
        auto provider = quorvane::test::run(openArchive(backend.url("/a.pmtiles").toString(), client, &logger, &clock));
        // Counted straight after opening, because the loads below add requests of their own.
        QCOMPARE(backend.requestCount(), 1); // header and root in one request
        QCOMPARE(provider->minZoom(), 0);
        QCOMPARE(provider->maxZoom(), 4);
        QCOMPARE(provider->cacheKey(), "pmtiles:" + backend.url("/a.pmtiles").toString());
        // The keys are spread over the zooms so that, in the rows with leaves, lookups do not all
        // end at the start of the directory.
        for (const TileKey key : { TileKey(0, 0, 0), TileKey(2, 3, 1), TileKey(3, 5, 6), TileKey(3, 7, 7) }) {
            const TileResponse r = quorvane::test::run(loadTile(provider, key));
            // std::get throws if the response holds another alternative, so an error or a missing
            // tile cannot pass for data.
            QCOMPARE(std::get<TileResponseData>(r).bytes, tileBytes(int(key.z), int(key.x), int(key.y)));
        }
        // Tile 4/9/3 sits inside a run, so it is found through an entry whose own id may be lower
        // than the one asked for.
        QCOMPARE(std::get<TileResponseData>(quorvane::test::run(loadTile(provider, TileKey(4, 9, 3)))).bytes,
            QByteArray("ocean"));
        // Once the directories are cached a tile costs exactly one range request.
        const int before = backend.requestCount();
        // Tile 3/5/6 was already loaded in the loop, so its directories are known. The extra
        // request shows that the reader keeps directories but not tile bytes.
        QCOMPARE(std::get<TileResponseData>(quorvane::test::run(loadTile(provider, TileKey(3, 5, 6)))).bytes,
            tileBytes(3, 5, 6));
        QCOMPARE(backend.requestCount(), before + 1);
        QVERIFY(logger.messages().isEmpty());
    }

    void absentAndOutOfRange()
    {
        PmTilesWriter writer;
        writer.addTile(1, 0, 0, "a");
        writer.addTile(2, 3, 3, "b");
        // The range is wider than the two stored zooms, so the misses below are not explained by
        // the zoom limits.
        writer.setZoomRange(0, 27);
        FakeBackend backend(FakeBackend::Plain);
        // Declared after the backend: its connections close before the backend stops.
        auto client = std::make_shared<HttpClient>();
        ArchiveServer server;
        QByteArray archive = writer.write();
        // Set in the finished bytes, so the header admits zoom 27 although zxyToTileId() has no id
        // for it. The load must answer "not found" instead of letting that exception out.
        archive[101] = 27; // claims zoom 27
        server.install(backend, "/z.pmtiles", archive);
        auto provider = quorvane::test::run(openArchive(backend.url("/z.pmtiles").toString(), client, &logger, &clock));
        const int before = backend.requestCount();
        QVERIFY(
            std::holds_alternative<TileResponseNotFound>(quorvane::test::run(loadTile(provider, TileKey(27, 0, 0)))));
        // Tile 1/1/1 has id 3, which lies between the stored entries. The root directory alone
        // settles this, so the request count stays where it was.
        QVERIFY(
            std::holds_alternative<TileResponseNotFound>(quorvane::test::run(loadTile(provider, TileKey(1, 1, 1)))));
        QCOMPARE(backend.requestCount(), before);
    }

    void serverIgnoringRangesIsReadOnce()
    {
        PmTilesWriter writer = fullWriter();
        // Leaves are forced so that leaf reads, too, must come from the archive held in memory.
        writer.setMaxRootEntries(8);
        const QByteArray archive = writer.write();
        FakeBackend backend(FakeBackend::Plain);
        // Declared after the backend: its connections close before the backend stops.
        auto client = std::make_shared<HttpClient>();
        ArchiveServer server;
        // The mode has to be set before opening, as the very first range request is the one that
        // returns the full archive.
        server.setMode(RangeMode::Ignore);
        server.install(backend, "/i.pmtiles", archive);
        auto provider = quorvane::test::run(openArchive(backend.url("/i.pmtiles").toString(), client, &logger, &clock));
        for (const TileKey key : { TileKey(0, 0, 0), TileKey(3, 2, 5), TileKey(2, 1, 1) })
            QCOMPARE(std::get<TileResponseData>(quorvane::test::run(loadTile(provider, key))).bytes,
                tileBytes(int(key.z), int(key.x), int(key.y)));
        // Opening and three tile loads cost one request together, because later ranges are cut
        // from the bytes already received.
        QCOMPARE(backend.requestCount(), 1);
        QVERIFY(provider->reader().holdsWholeArchive());
    }

    void rangeAnswersAreChecked()
    {
        PmTilesWriter writer = fullWriter();
        const QByteArray archive = writer.write();
        FakeBackend backend(FakeBackend::Plain);
        // Declared after the backend: its connections close before the backend stops.
        auto client = std::make_shared<HttpClient>();
        ArchiveServer server;
        server.install(backend, "/s.pmtiles", archive);
        // Opened while the server still answers ranges properly, so header and root are valid and
        // the failures below belong to the tile requests.
        auto provider = quorvane::test::run(openArchive(backend.url("/s.pmtiles").toString(), client, &logger, &clock));
        server.setMode(RangeMode::Short);
        QVERIFY(std::holds_alternative<TileResponseError>(quorvane::test::run(loadTile(provider, TileKey(1, 0, 0)))));
        // Two sleeps mean three attempts, with the wait doubling from 250 to 500 ms. The manual
        // clock records them, and they are compared here before the next failing load can add
        // more.
        QCOMPARE(clock.sleeps(), (QList<std::chrono::milliseconds> { 250ms, 500ms })); // retried, then given up
        // The log names the tile by its id, which is 1 for tile 1/0/0.
        QVERIFY(logger.messages().last().startsWith("pmtiles tile 1 failed: "));
        server.setMode(RangeMode::Fail500);
        QVERIFY(std::holds_alternative<TileResponseError>(quorvane::test::run(loadTile(provider, TileKey(1, 1, 1)))));
        QVERIFY(logger.messages().last().contains("HTTP 500 for range request"));
        server.setMode(RangeMode::Honour);
        // The same tile failed just before with HTTP 500. It loads now, so a failure is not
        // remembered against the tile.
        QVERIFY(std::holds_alternative<TileResponseData>(quorvane::test::run(loadTile(provider, TileKey(1, 1, 1)))));
    }

    void firstRequestFallbacks()
    {
        // A tiny archive behind a server that refuses ranges with 416: one plain GET serves it.
        PmTilesWriter writer;
        writer.addTile(0, 0, 0, "world");
        const QByteArray archive = writer.write();
        FakeBackend backend(FakeBackend::Plain);
        // Declared after the backend: its connections close before the backend stops.
        auto client = std::make_shared<HttpClient>();
        ArchiveServer server;
        // Refusal has to be in place before opening, since the fallback belongs to the first
        // request.
        server.setMode(RangeMode::Refuse416);
        server.install(backend, "/r.pmtiles", archive);
        auto provider = quorvane::test::run(openArchive(backend.url("/r.pmtiles").toString(), client, &logger, &clock));
        // The first request carried a range and got 416; the second has no range header and brings
        // the complete archive. The tile load after it needs no further request.
        QCOMPARE(backend.requestCount(), 2);
        QVERIFY(backend.requests().last().header("range").isEmpty());
        QCOMPARE(std::get<TileResponseData>(quorvane::test::run(loadTile(provider, TileKey(0, 0, 0)))).bytes,
            QByteArray("world"));
        QCOMPARE(backend.requestCount(), 2);
    }

    void rootBeyondFirstRequestAndBadCompression()
    {
        PmTilesWriter writer = fullWriter();
        // The padding moves the root directory out of reach of the opening request, so a second
        // request has to fetch it before the provider is ready.
        writer.setRootPadding(20000);
        FakeBackend backend(FakeBackend::Plain);
        // Declared after the backend: its connections close before the backend stops.
        auto client = std::make_shared<HttpClient>();
        ArchiveServer server;
        server.install(backend, "/p.pmtiles", writer.write());
        auto provider = quorvane::test::run(openArchive(backend.url("/p.pmtiles").toString(), client, &logger, &clock));
        QCOMPARE(backend.requestCount(), 2);
        QVERIFY(std::holds_alternative<TileResponseData>(quorvane::test::run(loadTile(provider, TileKey(2, 2, 2)))));

        QByteArray odd = fullWriter().write();
        // The internal compression stays untouched, so the refusal comes from the tile compression
        // byte alone. It happens on opening, before a tile is asked for.
        odd[98] = 3; // brotli tiles
        server.install(backend, "/b.pmtiles", odd);
        // The exception thrown inside the coroutine comes out of run() again, which is why a plain
        // try block can catch it.
        try {
            quorvane::test::run(openArchive(backend.url("/b.pmtiles").toString(), client, &logger, &clock));
            QFAIL("opened");
        } catch (const PmTilesException &e) {
            QCOMPARE(e.message, "unsupported compression 3 (only none and gzip)");
        }
    }

    // A header whose section offsets, added to an entry's offset, pass the largest signed 64-bit offset: the archive
    // is refused when it is opened (a section start no range can reach, which read as a negative offset used to
    // land on other bytes of the archive), or the tile fails with an error naming the overflow (the sum used to
    // wrap).
    void sectionOffsetsPastTheLargestAreRefused_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<quint64>("value");
        QTest::addColumn<bool>("leaves");
        QTest::addColumn<QString>("openError");
        QTest::addColumn<QString>("tileError");
        // This is 2^63 + 2^62 = 13835058055282163712. Read as a signed number it would be -2^62,
        // so the archive must be refused on opening.
        constexpr quint64 wrapsToSmall = (quint64(1) << 63) + (quint64(1) << 62);
        // This is 2^63 - 5, which is still a valid signed offset, so opening succeeds. Adding an
        // entry offset of 4 just reaches the maximum, and 5 or more passes it, so the error comes
        // with the tile.
        constexpr quint64 nearMax = quint64(std::numeric_limits<qint64>::max()) - 4;
        QTest::newRow("tile section read as negative") << 56 << wrapsToSmall << false
                                                       << "tile data section offset 13835058055282163712 out of range"
                                                       << QString();
        QTest::newRow("leaf section read as negative")
            << 40 << wrapsToSmall << true << "leaf directory section offset 13835058055282163712 out of range"
            << QString();
        QTest::newRow("tile sum overflows") << 56 << nearMax << false << QString()
                                            << "lies past the largest archive offset";
        QTest::newRow("leaf sum overflows") << 40 << nearMax << true << QString()
                                            << "lies past the largest archive offset";
    }
    void sectionOffsetsPastTheLargestAreRefused()
    {
        QFETCH(int, field);
        QFETCH(quint64, value);
        QFETCH(bool, leaves);
        QFETCH(QString, openError);
        QFETCH(QString, tileError);
        PmTilesWriter writer = fullWriter();
        // With a root this small the lookup has to pass through a leaf, which is what makes the
        // leaf section offset matter.
        if (leaves)
            writer.setMaxRootEntries(4);
        QByteArray archive = writer.write();
        // Header numbers are little-endian, so the lowest byte goes first. 2^63 - 5 is written as
        // fb, six times ff, then 7f.
        for (int i = 0; i < 8; ++i)
            archive[field + i] = char((value >> (8 * i)) & 0xff);
        FakeBackend backend(FakeBackend::Plain);
        // Declared after the backend: its connections close before the backend stops.
        auto client = std::make_shared<HttpClient>();
        ArchiveServer server;
        server.install(backend, "/o.pmtiles", archive);
        std::shared_ptr<PmTilesVectorTileProvider> provider;
        // In rows that expect to open, openError is empty, so an unexpected exception fails the
        // comparison. Rows that expect a refusal end here and must not reach the check after the
        // block.
        try {
            provider = quorvane::test::run(openArchive(backend.url("/o.pmtiles").toString(), client, &logger, &clock));
        } catch (const PmTilesException &e) {
            QCOMPARE(e.message, openError);
            return;
        }
        QVERIFY2(openError.isEmpty(), "opened");
        const int before = backend.requestCount();
        // The last tile of zoom 3 lies past the first entries, so its offset in its section is not zero.
        QVERIFY(std::holds_alternative<TileResponseError>(quorvane::test::run(loadTile(provider, TileKey(3, 7, 7)))));
        QVERIFY2(logger.messages().last().contains(tileError), qPrintable(logger.messages().last()));
        QCOMPARE(backend.requestCount(), before); // nothing was asked of the server
    }

    void disposeCancels()
    {
        FakeBackend backend(FakeBackend::Plain);
        // Declared after the backend: its connections close before the backend stops.
        auto client = std::make_shared<HttpClient>();
        ArchiveServer server;
        server.install(backend, "/d.pmtiles", fullWriter().write());
        auto provider = quorvane::test::run(openArchive(backend.url("/d.pmtiles").toString(), client, &logger, &clock));
        // After dispose() a load answers with a cancelled response instead of throwing or hanging,
        // so callers need no special path for it.
        provider->dispose();
        QVERIFY(
            std::holds_alternative<TileResponseCancelled>(quorvane::test::run(loadTile(provider, TileKey(0, 0, 0)))));
        QVERIFY(!client->isClosed()); // the caller's client stays open
    }

    void gzipCaps()
    {
        const QByteArray plain(100000, 'z');
        const QByteArray packed = PmTilesWriter::gzip(plain);
        QCOMPARE(gunzip(packed), plain);
        // The cap of 1000 is far below the 100000 bytes this unpacks to. Going over it throws; the
        // output is not cut short.
        QVERIFY_THROWS_EXCEPTION(GzipError, gunzip(packed, 1000));
        // A stream that ends halfway is an error, too, even though part of the data could be
        // unpacked.
        QVERIFY_THROWS_EXCEPTION(GzipError, gunzip(packed.left(packed.size() / 2)));
        QVERIFY_THROWS_EXCEPTION(GzipError, gunzip("not gzip"));
    }
};

} // namespace

QObject *createPmTilesTest()
{
    // The object has no parent, so the caller takes ownership. The class sits in an unnamed
    // namespace, which makes this function the way for other sources to get it.
    return new PmTilesTest;
}

#include "pmtiles_test.moc"
