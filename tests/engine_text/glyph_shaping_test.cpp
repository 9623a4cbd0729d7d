/*
 * Checks which strings may be shaped from glyph bitmaps, and how shaping breaks, measures and
 * justifies them. Text goes to shapeGlyphs with a lookup from one UTF-16 code unit to a glyph, and
 * a null glyph makes the whole result empty. Font supplies uniform glyphs so that the expected
 * numbers can be worked out by hand, while fixtureRanges decodes range files from disk. Sizes are
 * in glyph pixels, 24 to the em, and positions hold x, y pairs.
 */
#include "engine_text_tests.h"

#include "text/glyph_script.h"
#include "text/glyph_shaper.h"
#include "support/source_paths.h"

#include <QFile>
#include <QTest>

using quorvane::test::testDataPath;
using namespace vme;

namespace {

// The bitmap is 6 pixels larger than the glyph in both directions: 10 by 12 gives 16 × 18 = 288
// bytes. With a zero width or height it stays unset.
SdfGlyph box(int id, int advance = 12, int width = 10, int height = 12)
{
    SdfGlyph g;
    g.id = id;
    g.advance = advance;
    g.width = width;
    g.height = height;
    if (width > 0 && height > 0)
        g.bitmap = QByteArray((width + 6) * (height + 6), char(200));
    return g;
}

// Every code unit gets a 12-pixel glyph; the space has no bitmap.
struct Font
{
    QHash<char16_t, SdfGlyph> glyphs;
    QString asked;
    QString missing;
    // The lambda holds a pointer to this Font, so the Font must outlive the lookup. A code unit is
    // recorded before the check for missing ones, so a refused unit also ends up in asked.
    GlyphLookup lookup()
    {
        return [this](char16_t c) -> const SdfGlyph * {
            asked += QChar(c);
            if (missing.contains(QChar(c)))
                return nullptr;
            auto it = glyphs.find(c);
            if (it == glyphs.end())
                it = glyphs.insert(c, c == u' ' ? box(c, 12, 0, 0) : box(c));
            return &*it;
        };
    }
};

// Works only with glyphs from Font, whose ids are the code units themselves. A space dropped at a
// break has no glyph and so is absent from the result.
QStringList lineTexts(const QString &text, const ShapedGlyphs &shaped)
{
    Q_UNUSED(text);
    QStringList lines(shaped.lineCount);
    for (qsizetype i = 0; i < shaped.glyphs.size(); ++i)
        lines[shaped.lineOf[i]] += QChar(char16_t(shaped.glyphs[i].id));
    return lines;
}

} // namespace

// Qt Test runs the private slots as test cases; a slot ending in _data first fills the table for
// the slot of the same name.
class GlyphShapingTest : public QObject
{
    Q_OBJECT
private slots:
    void shapeable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("ascii") << "Main Street 12" << true;
        QTest::newRow("en dash") << QString::fromUtf8("Calle Mayor – 12") << true;
        QTest::newRow("sharp s, numero") << QString::fromUtf8("Straße №5") << true;
        QTest::newRow("greek cyrillic") << QString::fromUtf8("Αθήνα Москва") << true;
        // A line feed is accepted because the shaper treats it as a forced break; the tab below is
        // not.
        QTest::newRow("line feed") << "A\nB" << true;
        QTest::newRow("combining acute") << QString::fromUtf8("Cafe\u0301") << false;
        QTest::newRow("arabic") << QString::fromUtf8("القاهرة") << false;
        QTest::newRow("hebrew") << QString::fromUtf8("ירושלים") << false;
        QTest::newRow("zero width joiner") << QString::fromUtf8("a\u200Db") << false;
        // The emoji takes two UTF-16 units, which a lookup by single char16_t cannot serve.
        QTest::newRow("emoji") << QString::fromUtf8("Bar 🍺") << false;
        QTest::newRow("cjk") << QString::fromUtf8("東京") << false;
        QTest::newRow("tab") << "a\tb" << false;
        QTest::newRow("arrow excluded") << QString::fromUtf8("a\u2194b") << false;
        QTest::newRow("letterlike kept") << QString::fromUtf8("\u2116") << true;
        QTest::newRow("ligature") << QString::fromUtf8("\uFB01") << true;
        QTest::newRow("rtl mark") << QString::fromUtf8("a\u200Fb") << false;
    }
    void shapeable()
    {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        QCOMPARE(isGlyphShapeable(text), expected);
    }

    void mainStreetBreaks()
    {
        Font font;
        // The limit of 10 ems is 240 glyph pixels, so all 11 glyphs of 12 fit on one line.
        auto wide = shapeGlyphs("Main Street", font.lookup(), 10.0, 0.5, 0, 1.2);
        QVERIFY(wide);
        QCOMPARE(wide->lineCount, 1);
        QCOMPARE(wide->width, 132.0); // the inner space counts

        // The limit is now 3 × 24 = 72, exactly the six glyphs of "Street"; "Main" takes 48.
        // Centring shifts the shorter line by (72 − 48) × 0.5 = 12.
        auto narrow = shapeGlyphs("Main Street", font.lookup(), 3.0, 0.5, 0, 1.2);
        QVERIFY(narrow);
        QCOMPARE(narrow->lineCount, 2);
        QCOMPARE(lineTexts("Main Street", *narrow), QStringList({ "Main", "Street" }));
        QCOMPARE(narrow->width, 72.0);
        QCOMPARE(narrow->lineWidths[0], 48.0f);
        // The second line's first glyph starts at (W − width of 'Street') × factor = 0; the first is centred.
        QCOMPARE(narrow->positions[0], 12.0f);
        // Glyph 4 is the "S", as the space at the break leaves no glyph behind.
        QCOMPARE(narrow->positions[4 * 2], 0.0f);
        // A line is 1.2 × 24 = 28.8 high and y is its middle, so the second line sits at 43.2 and
        // the total is 57.6.
        QCOMPARE(narrow->positions[4 * 2 + 1], float(1.5 * 1.2 * 24));
        QCOMPARE(narrow->height, 2 * 1.2 * 24);
    }

    void breakPenalties()
    {
        Font font;
        auto entries = [&](const QString &text) {
            QList<detail::ShapingEntry> list;
            auto lookup = font.lookup();
            for (QChar c : text)
                list.append({ c.unicode(), lookup(c.unicode()) });
            return list;
        };
        using Candidates = QList<std::pair<int, double>>;
        // A candidate pairs the index of the first entry after the break with a penalty. Breaking
        // before "(" is free, but leaving "(" at a line's end costs 50, as does starting a line
        // with ")".
        QCOMPARE(detail::breakCandidates(entries("x-(y)"), true), Candidates({ { 2, 0.0 }, { 3, 50.0 } }));
        QCOMPARE(detail::breakCandidates(entries("x-)"), true), Candidates({ { 2, 50.0 } }));
        // With the flag off, the same hyphen offers no break at all.
        QCOMPARE(detail::breakCandidates(entries("x-)"), false), Candidates());
    }

    void forcedBreaks()
    {
        Font font;
        auto two = shapeGlyphs("A\nB", font.lookup(), std::nullopt, 0, 0, 1);
        QCOMPARE(two->lineCount, 2);
        // A trailing line feed ends the line without opening an empty second one.
        auto one = shapeGlyphs("A\n", font.lookup(), std::nullopt, 0, 0, 1);
        QCOMPARE(one->lineCount, 1);
        QCOMPARE(one->width, 12.0);
        // 21 glyphs need 252 pixels and the limit is 48, but without a break candidate the word
        // overflows on one line.
        auto unbreakable = shapeGlyphs("Averyveryverylongword", font.lookup(), 2.0, 0, 0, 1);
        QCOMPARE(unbreakable->lineCount, 1);
    }

    void missingGlyphStopsLookups()
    {
        Font font;
        font.missing = "t";
        QVERIFY(!shapeGlyphs("Main Street", font.lookup(), 10.0, 0.5, 0, 1.2));
        // The refused "t" is the last unit asked for: shaping gives up there and never looks at
        // "reet".
        QCOMPARE(font.asked, QString("Main St"));
    }

    void letterSpacingAndTrailingSpace()
    {
        Font font;
        // The spacing of 0.5 is in ems, hence 0.5 × 24 = 12 pixels.
        auto shaped = shapeGlyphs("ab ", font.lookup(), std::nullopt, 0, 0.5, 1);
        // Two glyphs of 12 + 12 spacing, minus one spacing; the trailing space is left out of the width.
        QCOMPARE(shaped->width, 12.0 + 12 + 12);
        QCOMPARE(shaped->glyphs.size(), 2);
    }

    void justification()
    {
        ShapedGlyphs shaped;
        shaped.glyphs = { box('a', 100), box('b', 60) };
        shaped.positions = { 0, 10, 20, 30 };
        shaped.width = 100;
        shaped.lineCount = 2;
        shaped.justify = 0.5;
        shaped.lineOf = { 0, 1 };
        shaped.lineWidths = { 100, 60 };
        auto self = std::make_shared<const ShapedGlyphs>(shaped);
        // Each x moves by (1 − 0.5) × (100 − line width): the full line stays at 0 and the 60-wide
        // line goes from 20 to 40, while y is untouched.
        auto right = self->justified(self, 1);
        QCOMPARE(right->positions[0], 0.0f);
        QCOMPARE(right->positions[2], 40.0f);
        QCOMPARE(right->positions[3], 30.0f);
        // The shared pointer is passed in so that the same object can be returned when nothing
        // would move, here for an equal factor and below for a single line.
        QCOMPARE(self->justified(self, 0.5).get(), self.get());
        ShapedGlyphs single = shaped;
        single.lineCount = 1;
        auto one = std::make_shared<const ShapedGlyphs>(single);
        QCOMPARE(one->justified(one, 0).get(), one.get());
    }

    void fixtureRanges()
    {
        auto read = [](const QString &name) {
            QFile file(testDataPath(QStringLiteral("glyphs/Quorvane Sans Regular/")) + name);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const auto glyphs = decodeGlyphPbf(read("0-255.pbf"));
        // These are the distinct characters of "Main Street", in ascending order.
        QCOMPARE(glyphs.keys(), QList<int>({ ' ', 'M', 'S', 'a', 'e', 'i', 'n', 'r', 't' }));
        QVERIFY(!glyphs[' '].hasBitmap());
        QVERIFY(glyphs['M'].hasBitmap());
        QVERIFY(glyphs['M'].advance > 15 && glyphs['M'].advance < 25);
        const auto range = GlyphRange::build(glyphs);
        const GlyphLookup lookup = [&](char16_t c) -> const SdfGlyph * {
            auto it = range->glyphs.constFind(c);
            return it == range->glyphs.cend() ? nullptr : &*it;
        };
        const auto shaped = shapeGlyphs("Main Street", lookup, 3.0, 0.5, 0, 1.2);
        QVERIFY(shaped);
        QCOMPARE(shaped->lineCount, 2);
        QVERIFY(!shapeGlyphs("Mainz", lookup, 3.0, 0.5, 0, 1.2)); // a missing glyph
        const QByteArray empty = read("256-511.pbf");
        // read returns an empty array for a file it cannot open, so this check tells an absent
        // file from a range without glyphs.
        QVERIFY(!empty.isEmpty());
        QVERIFY(decodeGlyphPbf(empty).isEmpty());
    }

    void oversizedGlyphHasNoBitmap()
    {
        SdfGlyph huge = box('x', 12, 10, 12);
        // Adding the border to this width would overflow an int; the 100000 by 100000 case below
        // overflows 32 bits only in the product.
        huge.width = std::numeric_limits<int>::max();
        QVERIFY(!huge.hasBitmap());
        huge.width = 100000;
        huge.height = 100000;
        QVERIFY(!huge.hasBitmap());
        SdfGlyph shortBitmap = box('y');
        // One byte short of 288 is enough to reject the bitmap, so its length must match the size.
        shortBitmap.bitmap->chop(1);
        QVERIFY(!shortBitmap.hasBitmap());
    }
};

// The object has no parent, so the caller must delete it.
QObject *createGlyphShapingTest()
{
    return new GlyphShapingTest;
}

#include "glyph_shaping_test.moc"
