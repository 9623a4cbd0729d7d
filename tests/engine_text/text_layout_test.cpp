/*
 * Checks how LabelPainter turns a label's text and style into a cached layout. lookupText returns
 * either a glyph run, shaped from the ranges of a glyph source, or a paragraph when the text is
 * not shapeable or a glyph is unavailable. A paragraph made while a range is loading lists it in
 * pendingRanges and gives way to a glyph run at a later lookup. Layouts are made at a base size of
 * 16 pixels, and labels with equal keys share one.
 */
#include "engine_text_tests.h"

#include "label_scenes.h"

#include "text/glyph_script.h"
#include "text/glyph_source.h"
#include "text/label_painter.h"
#include "text/symbol_instance.h"

#include <QTest>

using namespace vme;

namespace {

// Names both the font stack in the style and the stack whose ranges the glyph source loads, so the
// two must agree.
const QString regular = QStringLiteral("Quorvane Sans Regular");

// Sets glyphShapeable from the text, as lookupText relies on it to choose a path. Tests that need
// a certain path overwrite the flag afterwards.
SymbolInstance candidate(const QString &text, bool alongLine = false)
{
    SymbolInstance instance;
    instance.text = text;
    instance.alongLine = alongLine;
    instance.glyphShapeable = isGlyphShapeable(text);
    return instance;
}

TextStyleValues values(double opacity = 1, double haloWidth = 0, double textSize = 16, double maxWidth = 10,
    Color halo = Color(1, 1, 1, 1))
{
    return TextStyleValues::make(Color(0, 0, 0, 1), halo, opacity, haloWidth, 0, textSize, { regular }, 0, maxWidth);
}

} // namespace

class TextLayoutTest : public QObject
{
    Q_OBJECT
private slots:
    void opacityQuantisedIntoOneKey()
    {
        // The halo width of 1 matters: with a width of 0 the halo colour would be cleared and its
        // alpha could not be compared.
        const auto half = values(0.5, 1);
        QCOMPARE(qAlpha(half.fill), 128);
        QCOMPARE(qAlpha(half.halo), 128);
        // An opacity of 0.51 would give alpha 130 if merely rounded to 8 bits. It lands on 128
        // because opacity is quantised more coarsely, which lets nearly equal opacities share a
        // layout during a fade.
        const auto almost = values(0.51, 1);
        QCOMPARE(almost.fill, half.fill);
        LabelPainter painter;
        auto a = candidate("Calle");
        auto b = candidate("Calle");
        const auto first = painter.lookupText(a, half, 10, "center");
        const auto second = painter.lookupText(b, almost, 10, "center");
        // The keys are read after lookupText, since candidate leaves textStyle unset.
        QCOMPARE(a.textStyle->textKey, b.textStyle->textKey);
        QCOMPARE(first.get(), second.get());
        QCOMPARE(painter.layoutCount(), 1);
        // A line label of the same text has another key and layout.
        auto line = candidate("Calle", true);
        QVERIFY(painter.lookupText(line, half, 10, "center").get() != first.get());
        QVERIFY(line.textStyle->textKey.endsWith("|true"));
        QVERIFY(a.textStyle->styleKey.endsWith("|0.0|1.2"));
    }

    void haloUnits_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("textSize");
        QTest::addColumn<double>("haloAlpha");
        QTest::addColumn<int>("units");
        QTest::addColumn<double>("stroke");
        // Units are eighths of a pixel at base size 16: 2 × 16 / 16 × 8 = 16, and at text size 32
        // the same halo gives 8. The stroke is units / 4, twice the halo width, because a stroke
        // is centred on the outline and half of it falls inside.
        QTest::newRow("2 px at 16") << 2.0 << 16.0 << 1.0 << 16 << 4.0;
        QTest::newRow("2 px at 32") << 2.0 << 32.0 << 1.0 << 8 << 2.0;
        QTest::newRow("clamped to 8 px") << 20.0 << 16.0 << 1.0 << 64 << 16.0;
        QTest::newRow("transparent halo") << 2.0 << 16.0 << 0.0 << 0 << 0.0;
    }
    void haloUnits()
    {
        QFETCH(double, width);
        QFETCH(double, textSize);
        QFETCH(double, haloAlpha);
        QFETCH(int, units);
        QFETCH(double, stroke);
        const auto v
            = TextStyleValues::make(Color(0, 0, 0, 1), Color(1, 1, 1, haloAlpha), 1, width, 3, textSize, { regular });
        QCOMPARE(v.haloWidth, units);
        // A halo that cannot be seen also loses its blur and colour, so such styles do not differ
        // in values that have no effect. The blur passed in is 3.
        if (units == 0) {
            QCOMPARE(v.haloBlur, 0);
            QCOMPARE(v.halo, 0u);
        }
        LabelPainter painter;
        // Hebrew is not glyph shapeable, so this takes the paragraph path, where the halo has a
        // painter of its own.
        auto instance = candidate(QString::fromUtf8("ירושלים"));
        const auto text = painter.lookupText(instance, v, 10, "center");
        QCOMPARE(bool(text->haloPainter), units > 0);
        if (text->haloPainter)
            QCOMPARE(text->haloStyle->strokeWidth, stroke);
    }

    void isolates_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("rtl");
        QTest::addColumn<bool>("wrapped");
        // A right-to-left line is wrapped only if it also holds digits or Latin letters, whose
        // order could otherwise change. Purely Arabic or Hebrew lines stay as they are.
        QTest::newRow("arabic ending with a digit") << QString::fromUtf8("شارع 5") << true << true;
        QTest::newRow("arabic letters only") << QString::fromUtf8("القاهرة") << true << false;
        QTest::newRow("arabic with latin") << QString::fromUtf8("مرحبا Hola") << true << true;
        QTest::newRow("hebrew words") << QString::fromUtf8("תל אביב") << true << false;
        QTest::newRow("latin") << QString("Calle 5") << false << false;
        // The first strongly directional character decides, so Arabic after Latin does not make
        // the line right-to-left. In the next row the invisible mark U+200F is that character.
        QTest::newRow("latin first") << QString::fromUtf8("Hola مرحبا") << false << false;
        QTest::newRow("rlm first") << QString::fromUtf8("\u200F12") << true << true;
    }
    void isolates()
    {
        QFETCH(QString, line);
        QFETCH(bool, rtl);
        QFETCH(bool, wrapped);
        QCOMPARE(LabelPainter::readsRightToLeft(line), rtl);
        const QString text = LabelPainter::isolateRightToLeft({ line }, { rtl });
        // U+2067 opens a right-to-left isolate and U+2069 closes it.
        QCOMPARE(text.startsWith(QChar(0x2067)) && text.endsWith(QChar(0x2069)), wrapped);
        // The laid-out paragraph carries the same decision.
        LabelPainter painter;
        auto instance = candidate(line);
        // Forces the paragraph path for the Latin rows too, which would otherwise count as
        // shapeable.
        instance.glyphShapeable = false;
        QCOMPARE(painter.lookupText(instance, values(), 10, "center")->text, text);
    }

    void fontWeights_data()
    {
        QTest::addColumn<QString>("stack");
        QTest::addColumn<int>("weight");
        QTest::addColumn<bool>("italic");
        QTest::newRow("bold italic") << "Noto Sans Bold Italic" << 700 << true;
        QTest::newRow("semibold") << "Open Sans Semibold" << 600 << false;
        // "Black" is not among the recognised weight words, so the weight stays at the normal 400.
        QTest::newRow("black") << "Roboto Black" << 400 << false;
        // "Extra Bold" must win over the "Bold" it contains, which alone would give 700.
        QTest::newRow("extra bold") << "Some Extra Bold" << 800 << false;
        QTest::newRow("light") << "Quorvane Sans Light" << 300 << false;
        QTest::newRow("ours italic") << "Quorvane Sans Italic" << 400 << true;
    }
    void fontWeights()
    {
        QFETCH(QString, stack);
        QFETCH(int, weight);
        QFETCH(bool, italic);
        const auto style = LabelPainter::textStyle({ stack }, 0xff000000, 0, 1.2);
        QCOMPARE(int(style.font.weight()), weight);
        QCOMPARE(style.font.italic(), italic);
        // The font always has the base size; the label's own text size is not part of this style.
        QCOMPARE(style.font.pixelSize(), 16);
    }

    void paragraphWrapping()
    {
        LabelPainter painter;
        // text-max-width 1 em wraps at 32 base pixels, not 16.
        auto narrow = candidate(QString::fromUtf8("אב גד הו זח"));
        const auto text = painter.lookupText(narrow, values(1, 0, 16, 1), 10, "center");
        QCOMPARE(text->maxWidth, 32.0);
        QVERIFY(text->lineCount() >= 2);
        // Half a pixel of tolerance allows for rounding in the measured width.
        QVERIFY(text->size.width() <= 32.5);
        // A long unbreakable word gets a line of its own and the paragraph is no longer wrapped.
        auto wide = candidate(QString::fromUtf8("א Supercalifragilistico ב"));
        wide.glyphShapeable = false;
        // The limit is 2 × 16 = 32 pixels, far less than the Latin word needs. The breaks are then
        // written into the text as line feeds, and an infinite maxWidth stops the paragraph from
        // wrapping again.
        const auto broken = painter.lookupText(wide, values(1, 0, 16, 2), 10, "left");
        QCOMPARE(broken->maxWidth, std::numeric_limits<double>::infinity());
        // The word keeps its line; the line's right-to-left flag isolates it as it contains Latin letters.
        const QStringList lines = broken->text.split('\n');
        QCOMPARE(lines.size(), 3);
        // Read alone, this line would count as left-to-right, so its flag must come from the whole
        // text, which begins with a Hebrew letter.
        QCOMPARE(lines[1], QChar(0x2067) + QString("Supercalifragilistico") + QChar(0x2069));
        QCOMPARE(broken->lineCount(), 3);
        // Line labels never wrap and keep one line.
        auto line = candidate(QString::fromUtf8("طريق طويل جدا جدا"), true);
        const auto along = painter.lookupText(line, values(1, 0, 16, 1), 10, "center");
        QCOMPARE(along->maxLines, 1);
        QCOMPARE(along->lineCount(), 1);
    }

    void clustersOfParagraph()
    {
        LabelPainter painter;
        // The combining accent makes the text unshapeable, so the clusters come from the
        // paragraph.
        auto instance = candidate(QString::fromUtf8("Ca\u0301 b"));
        const auto text = painter.lookupText(instance, values(), 10, "center");
        const auto &clusters = text->clusters();
        QCOMPARE(clusters.size(), 3); // "C", "á" as one cluster, "b"; the space is skipped
        QCOMPARE(clusters[1].text, QString::fromUtf8("a\u0301"));
        QVERIFY(clusters[0].centre < clusters[1].centre && clusters[1].centre < clusters[2].centre);
        QVERIFY(clusters[0].width > 0);
    }

    void glyphRunAndLateRange()
    {
        LabelPainter painter;
        auto source = labelharness::resourceGlyphSource(20);
        painter.setGlyphSource(source);
        auto instance = candidate("Main Street");
        // The range must be requested before the lookup. The lookup itself requests nothing, and
        // without a load in progress there would be no pendingRanges.
        source->ensure({ { regular, 0 } });
        QVERIFY(source->isLoading(regular, 0));
        const auto early = painter.lookupText(instance, values(), 10, "center");
        QVERIFY(!early->glyphRun);
        QVERIFY(early->pendingRanges);
        QCOMPARE(*early->pendingRanges, (QList<std::pair<QString, int>>({ { regular, 0 } })));
        // While loading, the paragraph is served from the cache.
        QCOMPARE(painter.lookupText(instance, values(), 10, "center").get(), early.get());
        // The macro keeps processing events while it waits, so the load can finish; it fails after
        // 10 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!source->isLoading(regular, 0), 10000);
        const auto late = painter.lookupText(instance, values(), 10, "center");
        QVERIFY(late->glyphRun);
        // "Main Street" has 11 characters, but the space has no bitmap and is not drawn.
        QCOMPARE(late->glyphRun->shaped->glyphs.size(), 10);
        // Glyph pixels become base pixels by the factor 16 / 24 = 2 / 3, so one line of 28.8 is
        // 19.2 high.
        QCOMPARE(late->size.height(), 1.2 * 24 * 2 / 3);
        QCOMPARE(painter.retiredCount(), 1); // the paragraph's disposal waits for the next paint
        painter.runRetired();
        // early still holds the replaced layout, yet its painter is gone once runRetired has run.
        // A kept pointer must therefore not be painted after that.
        QVERIFY(!early->painter);
        // The glyph path's clusters: one per drawable glyph.
        QCOMPARE(late->clusters().size(), 10);
        QCOMPARE(late->clusters()[0].text, QString("M"));
        // Max width 1 em still gives the glyph run 2 ems (48 glyph pixels): "Main Street" breaks in two.
        auto narrow = candidate("Main Street");
        const auto two = painter.lookupText(narrow, values(1, 0, 16, 1), 10, "center");
        QCOMPARE(two->glyphRun->shaped->lineCount, 2);
        // Justifying a layout of several lines builds a new one and leaves the cached one
        // unchanged. Only the offsets of the lines differ, so the size stays the same.
        const auto left = two->justified(two, "left");
        QVERIFY(left.get() != two.get());
        QCOMPARE(left->size, two->size);
        QCOMPARE(left->glyphRun->shaped->justify, 0.0);
        QCOMPARE(left->glyphRun->sizeKey, -1);
    }

    void missingGlyphStaysParagraph()
    {
        LabelPainter painter;
        auto source = labelharness::resourceGlyphSource();
        painter.setGlyphSource(source);
        labelharness::loadRanges(*source, regular, "A");
        // U+0378 is unassigned: the loaded range lacks it, so the paragraph has no pending range.
        auto instance = candidate(QString::fromUtf8("A\u0378"));
        // Set by hand so that the lookup really tries a glyph run and fails on the glyph, not on
        // the script check.
        instance.glyphShapeable = true;
        // A range covers 256 code points, so U+0378 lies in 768–1023 and needs a load of its own
        // besides the one for "A".
        labelharness::loadRanges(*source, regular, QString::fromUtf8("\u0378"));
        const auto text = painter.lookupText(instance, values(), 10, "center");
        QVERIFY(!text->glyphRun);
        // Without pending ranges there is nothing to wait for, and the paragraph is final.
        QVERIFY(!text->pendingRanges);
        // A range never requested fails the run too.
        auto cyrillic = candidate(QString::fromUtf8("Д"));
        const auto unrequested = painter.lookupText(cyrillic, values(), 10, "center");
        QVERIFY(!unrequested->glyphRun && !unrequested->pendingRanges);
    }

    void singleLineJustifiedIsSame()
    {
        LabelPainter painter;
        auto instance = candidate(QString::fromUtf8("שלום"));
        const auto text = painter.lookupText(instance, values(), 10, "center");
        // With one line there is nothing to align against, so the same object comes back.
        QCOMPARE(text->justified(text, "left").get(), text.get());
        QCOMPARE(LabelPainter::justifyForAnchor("top-left"), QString("left"));
        QCOMPARE(LabelPainter::justifyForAnchor("bottom-right"), QString("right"));
        // An anchor that names neither left nor right falls back to centre.
        QCOMPARE(LabelPainter::justifyForAnchor("top"), QString("center"));
    }
};

QObject *createTextLayoutTest()
{
    return new TextLayoutTest;
}

#include "text_layout_test.moc"
