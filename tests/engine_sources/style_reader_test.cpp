/*
 * Runs the style reader from a style address to a finished style and checks what comes out:
 * providers, raster sources, attributions, sprites, glyphs and log messages. The first test reads
 * bundled assets, the second a style served by a fake HTTP backend, and the third provokes errors
 * and compares the start of each message. Small coroutine wrappers turn reads and waits into tasks
 * that the test runner can drive to their end. The logger belongs to the test object and is shared
 * by all readers, so it is emptied before each test, together with the tile folder on disk.
 */
#include "engine_sources_tests.h"

#include "support/task_runner.h"

#include "archive_server.h"
#include "cache/disk_cache.h"
#include "provider/network_vector_tile_provider.h"
#include "provider/pmtiles/pmtiles_vector_tile_provider.h"
#include "style/logger.h"
#include "style/style.h"
#include "style/style_reader.h"
#include "style/theme.h"
#include "support/fake_backend.h"
#include "support/pmtiles_writer.h"
#include "text/glyph_source.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace vme;
using namespace quorvane::test;
using namespace std::chrono_literals;

namespace {

// Wraps the read in a task for the test runner. The reader is held by bare pointer, so it must
// outlive the task; the callers keep it on their stack until the run has returned.
QCoro::Task<std::shared_ptr<Style>> readStyle(StyleReader *reader)
{
    co_return co_await reader->read();
}

// Takes the handle by value, so the coroutine frame owns its copy while it is suspended.
QCoro::Task<bool> awaitReady(GlyphSource::Ready ready)
{
    co_return co_await ready;
}

// Encodes a plain image in memory. The buffer writes straight into the returned byte array, so no
// temporary file is involved.
QByteArray png(int w, int h)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(QColor(0, 128, 255));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

QByteArray glyphRange()
{
    // One glyph "A" of 1 × 1 pixels: fontstack { glyph { id 65, bitmap 7×7, width 1, height 1, advance 3 } }.
    QByteArray glyph;
    // The glyph message is 4 + 49 + 6 = 59 bytes and the stack around it 61. Both lengths stay
    // under 128, so each fits the single length byte written below; a larger bitmap would need a
    // multi-byte varint.
    glyph += QByteArray("\x08\x41\x12\x31", 4) + QByteArray(49, '\x40') + QByteArray("\x18\x01\x20\x01\x38\x03", 6);
    QByteArray stack = QByteArray("\x1a") + char(glyph.size()) + glyph;
    return QByteArray("\x0a") + char(stack.size()) + stack;
}

class StyleReaderTest : public QObject
{
    Q_OBJECT

    CollectingLogger logger;

private slots:
    // Qt Test calls this before every test function. Without it, messages from an earlier test
    // could satisfy a log check, and tiles left on disk could answer in place of the source under
    // test.
    void init()
    {
        logger.clear();
        QDir(DiskCacheRegistry::tileFolder()).removeRecursively();
    }

    void readsAssetStyle()
    {
        // The last argument is the label language; it shows up again as the suffix of the theme id
        // checked below.
        StyleReader reader("asset://assets/test-sources/style.json", { { "User-Agent", "test" } }, logger,
            std::make_shared<HttpClient>(), 43200s, "es");
        auto style = quorvane::test::run(readStyle(&reader));
        QVERIFY(style->theme);
        QVERIFY(style->theme->id.endsWith("|language=es"));
        // Only the usable vector source becomes a provider. The geojson and the broken source are
        // left out and logged, and neither makes the read fail.
        QCOMPARE(style->providers.providers().size(), 1);
        auto base = std::dynamic_pointer_cast<NetworkVectorTileProvider>(style->providers["base"]);
        QVERIFY(base);
        // Resolved against the TileJSON's own address, braces intact, zooms from the TileJSON.
        QCOMPARE(base->urlTemplate, QStringLiteral("asset://assets/test-sources/vector/{z}/{x}/{y}.pbf"));
        QCOMPARE(base->minZoom(), 2);
        QCOMPARE(base->maxZoom(), 12);
        QCOMPARE(style->rasterSources.size(), 1);
        const auto terrain = *style->rasterSource("terrain");
        QCOMPARE(terrain.tileSize, 256);
        QCOMPARE(*terrain.encoding, DemEncoding::terrarium());
        QCOMPARE(terrain.provider->maxZoom(), 22);
        QCOMPARE(style->attributions.size(), 1);
        QCOMPARE(style->attributions[0].text, QStringLiteral("\u00a9 Example contributors"));
        const QStringList log = logger.messages();
        QVERIFY(log.contains("source \"points\": type \"geojson\" skipped (only vector, raster and raster-dem "
                             "sources are rendered)"));
        QVERIFY(std::any_of(
            log.begin(), log.end(), [](const QString &m) { return m.startsWith("source \"broken\" unavailable: "); }));
        QVERIFY(!style->sprites);
        QVERIFY(style->glyphs);
        QCOMPARE(
            style->glyphs->urlTemplate, QStringLiteral("asset://assets/test-sources/fonts/{fontstack}/{range}.pbf"));
        // Only the literal font list is prefetched; the expression is not.
        QVERIFY(!style->glyphs->isLoading("Noto Sans Regular,Noto Sans Bold", 0));
        // The prefetch of the literal font list has already ended in failure here: nothing is
        // loading any more and the range is logged as unavailable, yet the style itself was still
        // returned.
        QVERIFY(std::any_of(log.begin(), log.end(), [](const QString &m) {
            return m.startsWith("glyphs \"Noto Sans Regular,Noto Sans Bold\" 0-255 unavailable");
        }));
        style->dispose();
        // The shared pointer taken earlier keeps the provider alive past the disposal of the
        // style, so its state can still be asked for.
        QVERIFY(base->isDisposed());
    }

    void readsHttpStyleWithArchiveSpritesAndGlyphs()
    {
        FakeBackend backend(FakeBackend::Plain);
        PmTilesWriter writer;
        writer.addTile(0, 0, 0, "world");
        ArchiveServer archive;
        // The archive sits below /styles/ because the relative pmtiles address in the style is
        // resolved against the address of the style file.
        archive.install(backend, "/styles/data/base.pmtiles", writer.write());
        // The two attributions differ in markup but both reduce to the plain text "Map data",
        // which is what makes them duplicates.
        const QString attributionA = "<a href=\"https://osm.example\">Map data</a>";
        const QString attributionB = "<b>Map</b> data";
        const QJsonObject styleJson { { "version", 8 }, { "sprite", "sprites/base" },
            { "glyphs", "fonts/{fontstack}/{range}.pbf?token=SECRET" },
            { "sources",
                QJsonObject { { "base",
                                  QJsonObject { { "type", "vector" }, { "url", "pmtiles://data/base.pmtiles" },
                                      { "tiles", QJsonArray { "ignored/{z}/{x}/{y}" } },
                                      { "attribution", attributionA }, { "promoteId", "osm_id" } } },
                    { "satellite",
                        QJsonObject { { "type", "raster" }, { "tiles", QJsonArray { "/sat/{z}/{x}/{y}.jpg" } },
                            { "attribution", attributionB } } } } },
            { "layers",
                QJsonArray { QJsonObject { { "id", "l" }, { "type", "symbol" }, { "source", "base" },
                    { "source-layer", "place" },
                    { "layout", QJsonObject { { "text-field", "x" }, { "text-font", QJsonArray { "Sans" } } } } } } } };
        // The style is captured by value, so the handler holds its own copy and does not depend on
        // this scope.
        backend.on("GET", "/styles/s.json", [=](const FakeRequest &) { return FakeResponse::json(200, styleJson); });
        backend.on("GET", "/styles/sprites/base.json", [](const FakeRequest &) {
            return FakeResponse::json(200,
                QJsonObject { { "dot", QJsonObject { { "x", 0 }, { "y", 0 }, { "width", 4 }, { "height", 4 } } } });
        });
        backend.on("GET", "/styles/sprites/base.png",
            [](const FakeRequest &) { return FakeResponse::bytes(200, "image/png", png(8, 8)); });
        // No route is registered for the @2x sprite files, so the reader gets a 404 for them and
        // has to fall back to the plain sheet.
        backend.on("GET", "/styles/fonts/{stack}/{range}",
            [](const FakeRequest &) { return FakeResponse::bytes(200, "application/x-protobuf", glyphRange()); });

        auto client = std::make_shared<HttpClient>();
        StyleReader reader(
            backend.url("/styles/s.json").toString(), { { "User-Agent", "test" } }, logger, client, 43200s, "es");
        auto style = quorvane::test::run(readStyle(&reader));
        auto base = std::dynamic_pointer_cast<PmTilesVectorTileProvider>(style->providers["base"]);
        QVERIFY2(base, "the archive wins over \"tiles\"");
        QCOMPARE(base->url(), backend.url("/styles/data/base.pmtiles").toString());
        QCOMPARE(style->providers.promoteIdOf("base")->property, std::optional<QString>("osm_id"));
        QCOMPARE(style->rasterSources.size(), 1);
        // The source gives neither a tile size nor a maximum zoom, so 512 and 22 are the defaults.
        QCOMPARE(style->rasterSource("satellite")->tileSize, 512);
        QCOMPARE(style->rasterSource("satellite")->provider->maxZoom(), 22);
        QCOMPARE(style->attributions.size(), 1); // same plain text, one entry
        // The entry that is kept has the markup of "base", not that of the later duplicate.
        QCOMPARE(style->attributions[0].html, attributionA);

        QVERIFY(style->sprites);
        // A ratio of 1 shows that the plain sheet was used after the @2x one failed; the failure
        // is only logged.
        QCOMPARE(style->sprites->pixelRatio, 1.0);
        // The index puts the sprite at x 0 and the loaded sheet reports 2, so this is a position
        // in the sheet as stored, not the number from the JSON.
        QCOMPARE((*style->sprites)["dot"]->x, 2.0);
        QVERIFY(logger.messages().contains("sprite sheet " + backend.url("/styles/sprites/base@2x.json").toString()
            + " not usable: StyleReaderException: HTTP 404 for "
            + backend.url("/styles/sprites/base@2x.json").toString()));

        // There is only something to wait for when the call hands back a pending result, so the
        // wait is conditional; after it the range must be present either way.
        if (auto pending = style->glyphs->ensure({ { "Sans", 0 } }))
            quorvane::test::run(awaitReady(*pending));
        QVERIFY(style->glyphs->rangeOf("Sans", 0));
        QVERIFY(style->glyphs->rangeOf("Sans", 0)->glyphs.contains(65));
        // Checked after the glyphs have loaded, so that requests for style, sprites and font
        // ranges are all covered, those answered with 404 included.
        for (const FakeRequest &request : backend.requests())
            QCOMPARE(request.header("User-Agent"), QByteArray("test"));

        style->dispose();
        // The client was passed in and may serve others, so disposing of the style must leave it
        // open. The provider, however, answers a later load as cancelled instead of reading the
        // archive.
        QVERIFY(!client->isClosed());
        QVERIFY(std::holds_alternative<TileResponseCancelled>(
            quorvane::test::run(base->load(TileKey(0, 0, 0), nullptr))));
    }

    void failures()
    {
        FakeBackend backend(FakeBackend::Plain);
        backend.on("GET", "/none.json", [](const FakeRequest &) {
            return FakeResponse::json(200,
                QJsonObject { { "version", 8 },
                    { "sources",
                        QJsonObject {
                            { "a", QJsonObject { { "type", "geojson" } } }, { "b", QJsonObject { { "url", "x" } } } } },
                    { "layers", QJsonArray {} } });
        });
        // This style has no sources either. The error expected for it names "center", which shows
        // that the centre is checked before the lack of sources is reported.
        backend.on("GET", "/badcenter.json", [](const FakeRequest &) {
            return FakeResponse::json(
                200, QJsonObject { { "version", 8 }, { "center", "Madrid" }, { "layers", QJsonArray {} } });
        });
        backend.on("GET", "/slow.json", [](const FakeRequest &) { return FakeResponse::stall(); });
        // Reads the style at the path with a new reader and client and tells whether it failed
        // with a message that starts as given. A read that succeeds gives false, so a missing
        // exception fails the test too.
        auto expectFailure = [&](const QString &path, HttpOptions options, const QString &start) {
            StyleReader reader(
                backend.url(path).toString(), {}, logger, std::make_shared<HttpClient>(options), 43200s, "es");
            try {
                quorvane::test::run(readStyle(&reader));
            } catch (const std::exception &e) {
                return QString::fromUtf8(e.what()).startsWith(start);
            }
            return false;
        };
        QVERIFY(expectFailure("/none.json", {}, "StyleReaderException: style contains no usable sources"));
        // One message is for the geojson source and one for the source without a type. The count
        // must be taken before other styles are read, since all readers write to the same logger.
        QCOMPARE(logger.messages().filter("skipped").size(), 2);
        QVERIFY(expectFailure("/badcenter.json", {}, "StyleReaderException: style \"center\""));
        HttpOptions quick;
        // The stalled response never completes, so the short timeout is what ends the read. Its
        // message arrives without the StyleReaderException prefix.
        quick.timeout = 300ms;
        QVERIFY(expectFailure("/slow.json", quick, "request timed out"));
        QVERIFY(expectFailure("/missing.json", {}, "StyleReaderException: HTTP 404 for "));
    }
};

} // namespace

QObject *createStyleReaderTest()
{
    // The class is local to this file, so the test program can reach it only through this
    // function. The object has no parent, which leaves its lifetime to the caller.
    return new StyleReaderTest;
}

#include "style_reader_test.moc"
