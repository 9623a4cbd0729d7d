/*
 * Checks the decoding of glyph protobuf messages, the packing of decoded glyphs into one image,
 * and the loading states of a GlyphSource. The helpers write the protobuf bytes by hand, from a
 * single varint up to a whole font stack, so a test can also form glyphs with no id or with too
 * few bitmap bytes. The same bytes are served asynchronously by servedRange, and the lifecycle
 * test runs the returned ready handles to their end before it looks at the ranges.
 */
#include "engine_sources_tests.h"

#include "support/task_runner.h"

#include "style/logger.h"
#include "text/glyph_source.h"

#include <QTest>

#include <qcoro/qcorotimer.h>

using namespace vme;

namespace {

// Writes the low seven bits first and sets the high bit on each byte but the last: 300 becomes
// 0xAC 0x02. Zero still takes one byte.
void varint(QByteArray &out, quint64 v)
{
    while (v >= 0x80) {
        out.append(char((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out.append(char(v));
}

// An unset id or bitmap leaves its field out of the message, while the plain numbers are written
// even when they are zero.
struct GlyphSpec
{
    std::optional<int> id;
    int width = 0, height = 0, left = 0, top = 0, advance = 0;
    std::optional<QByteArray> bitmap;
};

QByteArray glyphMessage(const GlyphSpec &g)
{
    QByteArray m;
    if (g.id) {
        // A tag is the field number shifted by three, with the wire type in the low bits: 0 for a
        // varint, 2 for length-prefixed bytes.
        varint(m, 1 << 3);
        varint(m, quint64(*g.id));
    }
    if (g.bitmap) {
        varint(m, (2 << 3) | 2);
        varint(m, quint64(g.bitmap->size()));
        m += *g.bitmap;
    }
    auto field = [&](int number, quint64 value) {
        varint(m, quint64(number) << 3);
        varint(m, value);
    };
    field(3, quint64(g.width));
    field(4, quint64(g.height));
    // Zigzag coding keeps small negative numbers short: -1 becomes 1 and 2 becomes 4.
    field(5, (quint64(qint64(g.left)) << 1) ^ quint64(qint64(g.left) >> 63));
    field(6, (quint64(qint64(g.top)) << 1) ^ quint64(qint64(g.top) >> 63));
    field(7, quint64(g.advance));
    return m;
}

// Builds from the inside out, because each length prefix needs the finished size of what follows
// it.
QByteArray glyphPbf(const QList<GlyphSpec> &glyphs)
{
    QByteArray stack;
    varint(stack, (1 << 3) | 2); // name, skipped
    varint(stack, 4);
    stack += "Test";
    for (const auto &g : glyphs) {
        const QByteArray m = glyphMessage(g);
        varint(stack, (3 << 3) | 2);
        varint(stack, quint64(m.size()));
        stack += m;
    }
    QByteArray out;
    varint(out, (1 << 3) | 2);
    varint(out, quint64(stack.size()));
    return out + stack;
}

// The bitmap is 6 larger than the glyph each way, so 10 by 12 needs 16 * 18 = 288 bytes. Each byte
// holds the id, so a pixel tells which glyph it came from.
GlyphSpec box(int id, int w, int h)
{
    return GlyphSpec { id, w, h, -1, 2, w + 1, QByteArray((w + 6) * (h + 6), char(id)) };
}

// The sleep suspends the load, so a test can still see the range as loading after ensure returns.
// Start 512 stands for a range the server lacks.
QCoro::Task<QByteArray> servedRange(QString stack, int start)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    if (start == 512)
        throw std::runtime_error("HTTP 404");
    co_return glyphPbf({ box(start + 65, 10, 12) });
}

QCoro::Task<bool> awaitReady(GlyphSource::Ready ready)
{
    co_return co_await ready;
}

class GlyphSourceTest : public QObject
{
    Q_OBJECT

private slots:
    void rangeUrls()
    {
        // Spaces are escaped but the comma between font names stays, and the range ends at start +
        // 255.
        QCOMPARE(GlyphSource::glyphRangeUrl(
                     "https://h/fonts/{fontstack}/{range}.pbf", "Open Sans Regular,Arial Unicode MS Regular", 256),
            QStringLiteral("https://h/fonts/Open%20Sans%20Regular,Arial%20Unicode%20MS%20Regular/256-511.pbf"));
        QCOMPARE(GlyphSource::glyphRangeUrl("{fontstack}|{fontstack}/{range}", "A&B", 0),
            QStringLiteral("A%26B|A%26B/0-255"));
    }

    void decodesAndPacks()
    {
        // Eight glyphs go in and six come out: one has no id and the last repeats id 65. Glyph 68
        // would need 288 bitmap bytes but brings 10.
        const QByteArray pbf = glyphPbf({ box(65, 10, 12), box(66, 10, 12), box(67, 10, 12),
            GlyphSpec { std::nullopt, 3, 3, 0, 0, 0, std::nullopt }, GlyphSpec { 32, 0, 0, 0, 0, 4, std::nullopt },
            GlyphSpec { 68, 10, 12, 0, 0, 5, QByteArray(10, 'x') },
            GlyphSpec { 69, 100000, 100000, 0, 0, 5, QByteArray(10, 'x') },
            GlyphSpec { 65, 1, 1, 0, 0, 99, std::nullopt } });
        const auto glyphs = decodeGlyphPbf(pbf);
        QCOMPARE(glyphs.size(), 6); // the one without id is dropped
        QCOMPARE(glyphs[65].advance, 11); // the first glyph of an id stays
        QCOMPARE(glyphs[65].left, -1);
        QCOMPARE(glyphs[65].top, 2);
        QVERIFY(!glyphs[32].hasBitmap());
        QVERIFY(!glyphs[68].hasBitmap()); // bitmap too short
        QVERIFY(!glyphs[69].hasBitmap()); // absurd size from the network

        const auto range = GlyphRange::build(glyphs);
        // Three bitmaps, each 16 wide with one free column between them, start at 0, 17 and 34 and
        // end at 50, within the width of 64.
        QCOMPARE(range->image.size(), QSize(64, 18));
        QCOMPARE(range->glyphs.size(), 6);
        // Sorted first, so the test does not depend on which glyph is placed where.
        QList<int> xs { range->glyphs[65].atlasX, range->glyphs[66].atlasX, range->glyphs[67].atlasX };
        std::sort(xs.begin(), xs.end());
        QCOMPARE(xs, (QList<int> { 0, 17, 34 }));
        const SdfGlyph &b = range->glyphs[66];
        QCOMPARE(qRed(range->image.pixel(b.atlasX + 3, b.atlasY + 4)), 66);

        const auto empty
            = GlyphRange::build(decodeGlyphPbf(glyphPbf({ GlyphSpec { 32, 0, 0, 0, 0, 4, std::nullopt } })));
        // With no bitmap to pack the image is still one pixel, not null, and the glyph is kept
        // with its advance.
        QCOMPARE(empty->image.size(), QSize(1, 1));
        QCOMPARE(empty->glyphs.size(), 1);
    }

    void formatErrors_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        // The lengths are given explicitly because a zero byte would otherwise end the literal. In
        // "truncated bytes" the outer lengths 5 and 3 fit, but the bitmap then claims 5 bytes
        // where one is left.
        QTest::newRow("varint too long") << QByteArray(11, '\x80') << "varint too long";
        QTest::newRow("truncated varint") << QByteArray("\x08\x80", 2) << "truncated varint";
        QTest::newRow("truncated message") << QByteArray("\x0a\x05\x1a", 3) << "truncated message";
        QTest::newRow("truncated bytes") << QByteArray("\x0a\x05\x1a\x03\x12\x05\x00", 7) << "truncated bytes";
        QTest::newRow("wire type") << QByteArray("\x0b", 1) << "unsupported wire type 3";
        QTest::newRow("truncated field") << QByteArray("\x11\x01\x02", 3) << "truncated field";
    }
    void formatErrors()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        try {
            decodeGlyphPbf(bytes);
            QFAIL("decoded");
        } catch (const GlyphFormatError &e) {
            QCOMPARE(QString::fromUtf8(e.what()), message);
        }
    }

    void ensureLifecycle()
    {
        CollectingLogger logger;
        auto source = std::make_shared<GlyphSource>(servedRange, nullptr, "t/{fontstack}/{range}", logger);
        QVERIFY(!source->ensure({}));
        auto one = source->ensure({ { "Sans", 0 } });
        QVERIFY(one);
        QVERIFY(source->isLoading("Sans", 0));
        // Range 0 is still loading and 512 is new, so this handle has to cover both and cannot be
        // the first one.
        auto both = source->ensure({ { "Sans", 0 }, { "Sans", 512 } });
        QVERIFY(both && !both->sameAs(*one));
        // A failed range also settles the handle: the await returns normally and the failure shows
        // only in the log.
        quorvane::test::run(awaitReady(*both));
        QVERIFY(!source->isLoading("Sans", 0));
        QVERIFY(source->rangeOf("Sans", 0));
        QVERIFY(source->rangeOf("Sans", 0)->glyphs.contains(65));
        QVERIFY(!source->isLoading("Sans", 512));
        QVERIFY(!source->rangeOf("Sans", 512));
        QCOMPARE(logger.messages(),
            QStringList { "glyphs \"Sans\" 512-767 unavailable, drawn with system fonts: HTTP 404" });
        QVERIFY(!source->ensure({ { "Sans", 0 }, { "Sans", 512 } })); // settled: nothing to wait for, no retry

        // Disposed while this load is pending: its waiter must still finish, the late result is
        // not kept, and ranges loaded earlier are gone too. A second dispose is allowed.
        auto late = source->ensure({ { "Serif", 256 } });
        source->dispose();
        source->dispose();
        quorvane::test::run(awaitReady(*late));
        QVERIFY(!source->rangeOf("Serif", 256));
        QVERIFY(!source->rangeOf("Sans", 0));
        QVERIFY(!source->ensure({ { "Mono", 0 } })); // settles at once after dispose
        QVERIFY(!source->rangeOf("Mono", 0));
    }
};

} // namespace

// The object has no parent, so the caller has to delete it.
QObject *createGlyphSourceTest()
{
    return new GlyphSourceTest;
}

#include "glyph_source_test.moc"
