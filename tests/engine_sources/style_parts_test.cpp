/*
 * Checks the pieces a map style is assembled from: attribution text, feature id and elevation
 * descriptors, sprite sheets, URI handling and the Loader that fetches documents. The parsers are
 * called directly and their results compared, mostly from data tables. Loader tests go through
 * small coroutines driven by run(), against bundled assets or a FakeBackend. Each test builds its
 * own state, so none depends on another; inside the cache test, however, the steps build on each
 * other, as clock, server answer and stored entry move on together.
 */
#include "engine_sources_tests.h"

#include "support/task_runner.h"

#include "cache/disk_cache.h"
#include "core/clock.h"
#include "style/logger.h"
#include "style/source_attribution.h"
#include "style/source_descriptors.h"
#include "style/sprite_atlas.h"
#include "style/style_loader.h"
#include "style/style_reader.h"
#include "support/fake_backend.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

using namespace vme;
using namespace quorvane::test;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// The loader is passed as a shared pointer by value, so it stays alive in the coroutine frame
// until the bytes have arrived.
QCoro::Task<QByteArray> bytesOf(std::shared_ptr<Loader> loader, QString url)
{
    co_return co_await loader->loadBytes(url);
}

QCoro::Task<Json> jsonOf(std::shared_ptr<Loader> loader, QString url)
{
    co_return co_await loader->loadJson(url);
}

// Returns the exception's text, or an empty string if the JSON loaded. Only types derived from
// std::exception are turned into text; others leave the function.
QString failureOf(std::shared_ptr<Loader> loader, const QString &url)
{
    try {
        quorvane::test::run(jsonOf(loader, url));
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

class StylePartsTest : public QObject
{
    Q_OBJECT

private slots:
    // A span is shown as its quoted text, followed by an arrow and the address if it is a link.
    // The text column is what a reader sees once the spans are joined.
    void attribution_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("spans");
        // Tags vanish, and blanks at the ends or in a row shrink, so the three words form one
        // span.
        QTest::newRow("no anchor") << "  Data <b>by</b>   us  "
                                   << "Data by us" << QStringList { "\"Data by us\"" };
        QTest::newRow("blank") << "   "
                               << "" << QStringList {};
        // The entity becomes a real character, and the text outside the anchor forms its own span
        // without a link.
        QTest::newRow("copyright and link")
            << "&copy; <a href=\"https://osm.org/c\">OpenData</a>"
            << "\u00a9 OpenData" << QStringList { "\"\u00a9\"", "\"OpenData\" -> https://osm.org/c" };
        // Spans are joined with a blank, except that none goes before the comma: "A", "," and "B"
        // give "A, B". The row also covers single quotes, a missing quote and upper case tags.
        QTest::newRow("comma needs no blank")
            << "<a href='https://a'>A</a>, <A HREF=https://b>B</A>"
            << "A, B" << QStringList { "\"A\" -> https://a", "\",\"", "\"B\" -> https://b" };
        // Without an href the anchor is no link, so its label merges with the text that follows
        // into one span.
        QTest::newRow("anchor without href") << "<a name=x>Plain</a> text"
                                             << "Plain text" << QStringList { "\"Plain text\"" };
        // An href that is blank still makes a link span, with an empty address after the arrow.
        // That differs from having no href at all.
        QTest::newRow("blank href") << "<a href=\"  \">Label</a>"
                                    << "Label" << QStringList { "\"Label\" -> " };
        QTest::newRow("empty label adds nothing") << "<a href=\"https://x\"> </a>"
                                                  << "" << QStringList {};
        // Entities are decoded once: &amp;lt; becomes &lt; and must not go on to become a
        // less-than sign.
        QTest::newRow("escaped entity stays") << "A &amp;lt; B"
                                              << "A &lt; B" << QStringList { "\"A &lt; B\"" };
        // A tag counts as a word break, so "Open" and "Data" do not run together although the
        // source has no blank there.
        QTest::newRow("markup splits words") << "<b>Open</b>Data"
                                             << "Open Data" << QStringList { "\"Open Data\"" };
    }
    void attribution()
    {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QFETCH(QStringList, spans);
        const StyleAttribution parsed = StyleAttribution::parse(html);
        QCOMPARE(parsed.text, text);
        // Comparing the spans as strings lets a failing row print something readable.
        QStringList shown;
        for (const auto &span : parsed.spans)
            shown.append(span.toString());
        QCOMPARE(shown, spans);
        // The source markup is kept unchanged next to the parsed text, and parsing it again must
        // give an equal value.
        QCOMPARE(parsed.html, html);
        QVERIFY(StyleAttribution::parse(html) == parsed);
    }

    void descriptors()
    {
        // An entry whose value is not a string is dropped without spoiling the others, so "poi"
        // has no property and one entry is left.
        const auto mixed = PromoteId::parse(Json::parse(R"({"place": "osm_id", "poi": 3})"));
        QVERIFY(mixed);
        QCOMPARE(mixed->bySourceLayer.size(), 1);
        QCOMPARE(mixed->propertyFor("place"), std::optional<QString>("osm_id"));
        QCOMPARE(mixed->propertyFor("poi"), std::nullopt);
        // A plain string applies to whatever source layer is asked for.
        QCOMPARE(PromoteId::parse(Json("id"))->propertyFor("any"), std::optional<QString>("id"));
        // Nothing usable gives no value: an empty string, a wrong type, or an object such as {"x":
        // 1} in which no entry survives.
        for (const char *bad : { "\"\"", "3", "[\"a\"]", "{\"x\": 1}", "null" })
            QVERIFY2(!PromoteId::parse(Json::parse(bad)), bad);
        // The JSON type keeps keys in written order, so these two really differ in order. Equality
        // and hash must both ignore that, since equal keys with different hashes would break hash
        // lookups.
        const auto a = PromoteId::parse(Json::parse(R"({"a": "x", "b": "y"})"));
        const auto b = PromoteId::parse(Json::parse(R"({"b": "y", "a": "x"})"));
        QVERIFY(*a == *b);
        QCOMPARE(qHash(*a), qHash(*b));

        QCOMPARE(DemEncoding(), (DemEncoding { 6553.6, 25.6, 0.1, 10000.0 }));
        QCOMPARE(DemEncoding::terrarium(), (DemEncoding { 256.0, 1.0, 0.00390625, 32768.0 }));
        // 1/256 is a power of two and therefore exactly 0.00390625 as a double, so the two values
        // are equal and must hash alike.
        QCOMPARE(qHash(DemEncoding::terrarium()), qHash(DemEncoding { 256.0, 1.0, 1.0 / 256, 32768.0 }));
        QCOMPARE(DemEncoding::terrarium().toString(), QStringLiteral("DemEncoding(256, 1, 0.00390625, 32768)"));
    }

    void spriteIndex()
    {
        const Json index = Json::parse(R"({
            "a": {"x": 10.5, "y": 0, "width": 3, "height": 2, "sdf": true, "stretchX": [[1, 2]], "content": [0, 0, 3, 2]},
            "b": {"x": 0, "y": 0, "width": 4, "height": 4, "sdf": "yes", "stretchX": [[1, 2], [5, 3]]},
            "c": {"x": 0, "y": 0, "width": 4},
            "d": 7
        })");
        // Entry "c" lacks a height and "d" is no object, so both are skipped and two sprites
        // remain, in the order of the index.
        const auto sprites = SpriteAtlas::parseIndex(index);
        QCOMPARE(sprites.size(), 2);
        QCOMPARE(sprites[0].first, QStringLiteral("a"));
        QVERIFY(sprites[0].second.sdf);
        QCOMPARE(sprites[0].second.stretchX->size(), 1);
        QCOMPARE(*sprites[0].second.content, QRectF(0, 0, 3, 2));
        // Only a JSON boolean switches sdf on; the string "yes" leaves it off but does not cost
        // the sprite its place.
        QVERIFY(!sprites[1].second.sdf);
        QVERIFY(!sprites[1].second.stretchX); // one reversed pair spoils the list
        // A pixelRatio of the wrong type is treated more strictly than the fields above: it throws
        // and the whole index is refused.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
            SpriteAtlas::parseIndex(Json::parse(R"({"a": {"x":0,"y":0,"width":1,"height":1,"pixelRatio":"2"}})")));
    }

    void spritePadding()
    {
        SpriteAtlas atlas;
        atlas.image = QImage(16, 8, QImage::Format_RGBA8888);
        // The sheet is filled with opaque colour, so alpha 255 later marks copied pixels and alpha
        // 0 marks the gutter.
        atlas.image.fill(QColor(255, 0, 0, 255));
        atlas.imageUrl = "https://h/sprite.png";
        auto sprite = [](double x, double y, double w, double h) {
            Sprite s;
            s.x = x, s.y = y, s.width = w, s.height = h;
            return s;
        };
        // The cases are a fractional position, two names for one rectangle, an empty width, and a
        // rectangle that runs from 14,6 to 18,10 on a sheet of 16 by 8.
        atlas.sprites = { { "frac", sprite(10.5, 0, 3, 2) }, { "same1", sprite(0, 0, 4, 4) },
            { "same2", sprite(0, 0, 4, 4) }, { "zero", sprite(1, 1, 0, 3) }, { "outside", sprite(14, 6, 4, 4) } };
        const SpriteAtlas padded = padSpriteSheet(atlas);
        // Only "zero" is dropped, having no area. Looking it up gives an empty result rather than
        // a blank sprite.
        QCOMPARE(padded.sprites.size(), 4);
        QVERIFY(!padded["zero"]);
        // Both names point at the same source rectangle, so they share one cell and the sheet does
        // not grow for the duplicate.
        QCOMPARE(padded["same1"]->x, padded["same2"]->x);
        QCOMPARE(padded["same1"]->y, padded["same2"]->y);
        // Just whole pixels are moved, so the half pixel of 10.5 must survive in the new position;
        // rounding it would shift the picture.
        const double fracX = padded["frac"]->x;
        QCOMPARE(fracX - std::floor(fracX), 0.5);
        // The sprite keeps its full declared size even though only 2 by 2 of its pixels lie on the
        // old sheet.
        QCOMPARE(padded["outside"]->width, 4.0);
        // Every cell has a transparent gutter: the pixel just left of and above each sprite is clear.
        for (const auto &[name, s] : padded.sprites) {
            // Two pixels of gutter is the least distance to the sheet's left and top edge.
            // Positions are floored because "frac" does not start on a whole pixel.
            QVERIFY(s.x >= 2 && s.y >= 2);
            QCOMPARE(qAlpha(padded.image.pixel(int(std::floor(s.x)) - 1, int(s.y) - 1)), 0);
            QCOMPARE(qAlpha(padded.image.pixel(int(std::floor(s.x)), int(s.y))), 255);
        }
        // The part of "outside" beyond the old sheet stays transparent.
        const Sprite outside = *padded["outside"];
        // Three pixels in from 14,6 is 17,9 on the old sheet, which is outside its 16 by 8 pixels.
        QCOMPARE(qAlpha(padded.image.pixel(int(outside.x) + 3, int(outside.y) + 3)), 0);
        QCOMPARE(padded.imageUrl, atlas.imageUrl);

        // Two pixels of gutter on either side would make 4094 + 4 = 4098. In that case the atlas
        // comes back as it was, with its sprite still at 0.
        SpriteAtlas wide;
        wide.image = QImage(4094, 4, QImage::Format_RGBA8888);
        wide.sprites = { { "w", sprite(0, 0, 4094, 4) } };
        const SpriteAtlas unchanged = padSpriteSheet(wide);
        QCOMPARE(unchanged.image.size(), QSize(4094, 4)); // 4098 would be too wide
        QCOMPARE(unchanged.sprites[0].second.x, 0.0);

        // With no sprites there is nothing to lay out, and the image keeps its size.
        SpriteAtlas none;
        none.image = QImage(4, 4, QImage::Format_RGBA8888);
        QCOMPARE(padSpriteSheet(none).image.size(), QSize(4, 4));
    }

    // The kind column names the StyleReader function a row goes to. Base matters to "resolve" and
    // "template"; the other kinds leave it empty.
    void uriForms_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("expected");
        // The host is taken from StyleReader, so the expected addresses follow it instead of
        // repeating it in each row.
        const QString host = "https://" + StyleReader::mapboxApiHost();
        QTest::newRow("style") << "expand"
                               << "mapbox://styles/u/s"
                               << "" << host + "/styles/v1/u/s?access_token={key}";
        QTest::newRow("sprite") << "expand"
                                << "mapbox://sprites/u/s"
                                << "" << host + "/styles/v1/u/s/sprite?access_token={key}";
        QTest::newRow("fonts") << "expand"
                               << "mapbox://fonts/u/{fontstack}/{range}.pbf"
                               << "" << host + "/fonts/v1/u/{fontstack}/{range}.pbf?access_token={key}";
        // The tileset form already has a query, so the token is added with an ampersand. The {key}
        // placeholder stays until substitute() fills it.
        QTest::newRow("tileset") << "expand"
                                 << "mapbox://u.tiles"
                                 << "" << host + "/v4/u.tiles.json?secure&access_token={key}";
        QTest::newRow("other unchanged") << "expand"
                                         << "https://x/y"
                                         << ""
                                         << "https://x/y";
        QTest::newRow("absolute kept") << "resolve"
                                       << "https://a/b"
                                       << "https://c/d"
                                       << "https://a/b";
        // An address without a scheme gets https, even though the base here is http.
        QTest::newRow("protocol relative") << "resolve"
                                           << "//cdn/x.json"
                                           << "http://c/d"
                                           << "https://cdn/x.json";
        // The base document lies in /a/b/, so one step up gives /a/ and the result /a/t.json.
        QTest::newRow("relative") << "resolve"
                                  << "../t.json"
                                  << "https://c/a/b/s.json"
                                  << "https://c/a/t.json";
        // The first "assets" takes the place of a host and is kept; the file name alone is
        // replaced.
        QTest::newRow("asset sibling") << "resolve"
                                       << "tiles.json"
                                       << "asset://assets/maps/s.json"
                                       << "asset://assets/maps/tiles.json";
        // Input with a scheme of its own is left alone, so a mapbox address survives resolving and
        // can be expanded afterwards.
        QTest::newRow("own scheme") << "resolve"
                                    << "mapbox://u.t"
                                    << "https://c/s.json"
                                    << "mapbox://u.t";
        // Plain resolving percent-encodes braces, which would ruin the placeholders of a tile
        // address. The template rows below show the variant that keeps them.
        QTest::newRow("braces encoded") << "resolve"
                                        << "t/{z}.pbf"
                                        << "https://c/s.json"
                                        << "https://c/t/%7Bz%7D.pbf";
        // If the base cannot be parsed, the input comes back unchanged and no exception is thrown.
        QTest::newRow("unparsable base") << "resolve"
                                         << "t.json"
                                         << "not a url"
                                         << "t.json";
        QTest::newRow("template https") << "template"
                                        << "t/{z}/{x}/{y}.pbf"
                                        << "https://c/a/s.json"
                                        << "https://c/a/t/{z}/{x}/{y}.pbf";
        QTest::newRow("template asset") << "template"
                                        << "t/{z}/{x}/{y}.pbf"
                                        << "asset://assets/m/s.json"
                                        << "asset://assets/m/t/{z}/{x}/{y}.pbf";
        // With no key given, the placeholder is replaced by nothing, leaving the parameter name
        // with an empty value.
        QTest::newRow("substitute") << "substitute"
                                    << "https://h/x?access_token={key}"
                                    << ""
                                    << "https://h/x?access_token=";
    }
    void uriForms()
    {
        QFETCH(QString, kind);
        QFETCH(QString, input);
        QFETCH(QString, base);
        QFETCH(QString, expected);
        QString actual;
        // The final branch takes whatever is not named above it, so a misspelled kind in the table
        // would run substitute().
        if (kind == "expand")
            actual = StyleReader::expandMapboxUri(input);
        else if (kind == "resolve")
            actual = StyleReader::resolve(input, base);
        else if (kind == "template")
            actual = StyleReader::resolveTemplate(input, base);
        else
            actual = StyleReader::substitute(input);
        QCOMPARE(actual, expected);
    }

    void assetsNeverEscape_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        // The one allowed row must name a bundled file that holds a JSON object, because
        // failureOf() loads it as JSON.
        QTest::newRow("own asset") << "asset://assets/test-sources/tiles.json" << true;
        QTest::newRow("dot dot") << "asset://assets/../secret.json" << false;
        QTest::newRow("absolute") << "asset:///etc/passwd" << false;
        QTest::newRow("outside assets") << "asset://qt-project.org/x" << false;
        QTest::newRow("backslash") << "asset://assets\\..\\x" << false;
        // A well-formed address with no file behind it must fail with the same exception type as
        // the forbidden ones.
        QTest::newRow("missing") << "asset://assets/test-sources/none.json" << false;
    }
    void assetsNeverEscape()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        CollectingLogger logger;
        // The cache is left null, so the loader has to work without one.
        auto loader = std::make_shared<Loader>(std::make_shared<HttpClient>(), nullptr, HttpHeaders {}, logger);
        const QString failure = failureOf(loader, url);
        // An empty failure text means the load succeeded, so this one comparison covers allowed
        // and forbidden rows alike.
        QCOMPARE(failure.isEmpty(), allowed);
        if (!allowed)
            QVERIFY(failure.startsWith("StyleReaderException: asset"));
    }

    void loaderStatusesAndJson()
    {
        FakeBackend backend(FakeBackend::Plain);
        // The body is valid JSON but an array, so the error comes from the demand for an object,
        // not from parsing.
        backend.on("GET", "/array.json", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonArray { 1, 2 });
        });
        backend.on("GET", "/old.json", [](const FakeRequest &) { return FakeResponse::empty(304); });
        CollectingLogger logger;
        auto loader = std::make_shared<Loader>(std::make_shared<HttpClient>(), nullptr, HttpHeaders {}, logger);
        const QString arrayUrl = backend.url("/array.json").toString();
        QCOMPARE(failureOf(loader, arrayUrl), "StyleReaderException: expected JSON object from " + arrayUrl);
        // A 304 brings no document, so it counts as a failure here. The key is put into the
        // address to check that the message shows *** in its place.
        const QString oldUrl = backend.url("/old.json?key=SECRET").toString();
        const QString failure = failureOf(loader, oldUrl);
        QVERIFY2(failure.startsWith("StyleReaderException: HTTP 304 for ") && failure.contains("key=***")
                && !failure.contains("SECRET"),
            qPrintable(failure));
    }

    void loaderCacheFreshStaleAndDispose()
    {
        // Declared first, so the directory is removed only after the cache and the loader that use
        // it are gone.
        QTemporaryDir dir;
        ManualClock clock(QDateTime::currentDateTimeUtc());
        auto logger = std::make_shared<CollectingLogger>();
        // Entries count as fresh for 100 seconds on the manual clock, so advancing it by 101 makes
        // them stale without waiting.
        auto cache = std::make_shared<DiskCache>(dir.path(), 100s, 1 << 20, logger, &clock);
        FakeBackend backend(FakeBackend::Plain);
        // The server's handler holds its own reference to the number, and the atomic lets the test
        // change it while the backend is running.
        auto version = std::make_shared<std::atomic<int>>(1);
        backend.on("GET", "/doc", [version](const FakeRequest &) {
            return FakeResponse::bytes(200, "application/json", QByteArray::number(version->load()));
        });
        const QString url = backend.url("/doc").toString();
        auto loader = std::make_shared<Loader>(std::make_shared<HttpClient>(), cache, HttpHeaders {}, *logger);
        QCOMPARE(quorvane::test::run(bytesOf(loader, url)), QByteArray("1"));
        // The second read must come from the disk cache, as the request count below stays at 1.
        QCOMPARE(quorvane::test::run(bytesOf(loader, url)), QByteArray("1"));
        QCOMPARE(backend.requestCount(), 1); // fresh entry: no request

        version->store(2);
        clock.advance(101s);
        // A stale entry is answered from disk although the server already has "2"; the new bytes
        // are fetched by a refresh that runs on behind the call.
        QCOMPARE(quorvane::test::run(bytesOf(loader, url)), QByteArray("1")); // stale bytes at once
        QCOMPARE(loader->pendingRefreshes(), 1);
        // Waiting here is needed before counting requests or reading again, since the refresh
        // would otherwise still be under way.
        quorvane::test::run(loader->whenRefreshed());
        QCOMPARE(loader->pendingRefreshes(), 0); // finished refreshes are forgotten
        QCOMPARE(backend.requestCount(), 2);
        // The refresh has replaced the entry, so the read now gives "2".
        QCOMPARE(quorvane::test::run(bytesOf(loader, url)), QByteArray("2"));

        // A refresh still running when its loader is disposed is aborted and writes nothing.
        backend.on("GET", "/doc", [](const FakeRequest &) { return FakeResponse::stall(); });
        // The refresh renewed the entry at the advanced time, so the clock has to pass the limit
        // once more to start another refresh.
        clock.advance(101s);
        QCOMPARE(quorvane::test::run(bytesOf(loader, url)), QByteArray("2"));
        // Waits until the third request has reached the server; without this, dispose() could come
        // before the refresh was really running.
        QVERIFY(backend.waitForRequests(3));
        loader->dispose();
        // The server does not answer, so this wait can end only because dispose() aborted the
        // request.
        quorvane::test::run(loader->whenRefreshed());
        // getStale() reads the entry regardless of age, and it still holds the last complete
        // answer.
        QCOMPARE(quorvane::test::run(cache->getStale(url)), std::optional<QByteArray>("2"));
        // Neither the stale reads nor the aborted refresh may leave a message in the log.
        QVERIFY(logger->messages().isEmpty());
    }
};

} // namespace

QObject *createStylePartsTest()
{
    // Created without a parent, so the caller has to delete it or hand it to an owner.
    return new StylePartsTest;
}

#include "style_parts_test.moc"
