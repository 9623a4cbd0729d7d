// The label frame: candidate order, preparation, zoom fade-out, placement memory, line labels, copies, hit testing,
// and steady labels on fixture tiles while panning and zooming.
#include "engine_labels_tests.h"
#include "label_fixtures.h"

#include "labels/label_identity_index.h"
#include "labels/symbol_layouter.h"
#include "render/display_tile_data.h"
#include "style/logger.h"
#include "text/glyph_script.h"
#include "text/glyph_source.h"

#include <QImage>
#include <QPainter>
#include <QTest>

#include <cmath>
#include <random>

using namespace vme;
using namespace labelfixtures;

namespace {

// The text is the body of a JSON object without its braces, as symbolStyle expects, so tests can
// hand it over as it is. At 16 pixels a single line of text stays well under the 32 pixels that
// rememberedAnchorFirst leaves between two labels.
const QString plainText = QStringLiteral(R"("text-field": "{name}", "text-size": 16)");

// Gives the painter a sprite sheet of one 20 × 20 icon, "bus".
void giveBusIcon(LabelPainter &painter)
{
    // Just the width and height are set; the other fields of the sprite keep their defaults. An
    // icon of 20 × 20 centred on an anchor at (300, 300) covers (290, 290) to (310, 310), the
    // rectangle the icon tests expect.
    Sprite bus;
    bus.width = bus.height = 20;
    // The painter's whole sprite table is replaced, so icons given to it earlier are gone
    // afterwards. Call this before the first frame that should show the icon.
    painter.placementState().sprites = std::make_unique<QHash<QString, Sprite>>();
    painter.placementState().sprites->insert(QStringLiteral("bus"), bus);
}

// The search goes by label id, so it cannot tell two copies of one label apart. Where the copy
// matters, as in labelDrawnOncePerFrame, the test compares the symbol pointers instead.
bool isDrawn(const QList<PlacedSymbol> &drawn, int labelId)
{
    return std::any_of(drawn.begin(), drawn.end(), [labelId](const PlacedSymbol &p) { return p.labelId == labelId; });
}

// A quad test: the quad contains the point (either winding).
std::function<bool(const LabelQuad &)> containsPoint(QPointF p)
{
    // The point is inside when the cross products with the four edges have one sign. For the
    // square (0, 0), (10, 0), (10, 10), (0, 10) and the point (5, 5) each product is 50. The point
    // is captured by value because the returned function outlives the parameter.
    return [p](const LabelQuad &q) {
        int sign = 0;
        for (int i = 0; i < 4; ++i) {
            const QPointF a = q[std::size_t(i)], b = q[std::size_t((i + 1) % 4)];
            const double c = (b.x() - a.x()) * (p.y() - a.y()) - (b.y() - a.y()) * (p.x() - a.x());
            // A point on the line of an edge gives no sign and is left to the other edges, so the
            // border counts as inside. A quad collapsed to a point or a line through the point
            // gives no sign at all and is answered with false at the end.
            if (c == 0)
                continue;
            const int s = c > 0 ? 1 : -1;
            if (sign != 0 && s != sign)
                return false;
            sign = s;
        }
        return sign != 0;
    };
}

// Inner shapes of a drawn label: any overlap between two labels' inner shapes is a real overlap.
QList<QRectF> innerShapes(const DrawableSymbol &d)
{
    // A label that shows its icon alone yields an empty list, so the overlap check of the panning
    // test compares texts and not icons.
    QList<QRectF> out;
    if (d.curvedGlyphs) {
        for (const CurvedGlyph &g : *d.curvedGlyphs) {
            // The square has half the shorter side of the glyph and sits on its position: a glyph
            // of 10 × 16 at text scale 1 gives a side of 5, reaching 2.5 pixels each way. Glyph
            // boxes that merely touch or graze each other are thus not reported as an overlap.
            const double side = std::min(g.size.width(), g.size.height()) * d.textScale * 0.5;
            out.append(QRectF(g.position.x() - side / 2, g.position.y() - side / 2, side, side));
        }
    } else if (d.text) {
        // The one pixel taken off each side keeps labels that lie edge to edge from counting as
        // overlapping.
        out.append(rotatedBounds(d.textRect, d.textAnchor, d.angle).adjusted(1, 1, -1, -1));
    }
    return out;
}

// This list is shared by the whole program because the loader is a plain function without state of
// its own. It keeps what earlier loads added, so a test clears it before it sets its glyph source.
QList<std::pair<QString, int>> requestedRanges;

// The loader notes the request and answers with no bytes at once, without suspending. The stack
// name comes by value, so the coroutine holds its own copy.
QCoro::Task<QByteArray> recordRange(QString stack, int start)
{
    requestedRanges.append({ stack, start });
    co_return QByteArray();
}

// A glyph range PBF of one font stack: per glyph (id, width, height, advance), with a bitmap of the right size.
struct GlyphSpec
{
    // The advance has the type that varint takes, so a test can put an absurdly large one into the
    // bytes without a conversion on the way.
    int id, width, height;
    quint64 advance;
};

// This is the protobuf base-128 number: seven bits per byte, lowest first, with the high bit set
// while more follow. 300 becomes 0xAC 0x02. Zero still gives one byte, because the last append
// stands outside the loop.
QByteArray varint(quint64 v)
{
    QByteArray out;
    while (v >= 0x80) {
        out.append(char((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out.append(char(v));
    return out;
}

// The tag is the field number shifted by three with wire type 2, length-delimited, so field 3
// gives 26. The length counts the finished payload, which is why nested messages are built from
// the inside out.
QByteArray lengthField(int field, const QByteArray &payload)
{
    return varint(quint64(field << 3 | 2)) + varint(quint64(payload.size())) + payload;
}

// Wire type 0 marks a plain number and adds nothing to the shifted field number: field 7 with
// value 12 becomes the two bytes 56 and 12.
QByteArray intField(int field, quint64 value)
{
    return varint(quint64(field << 3)) + varint(value);
}

QByteArray glyphRangeBytes(const QList<GlyphSpec> &glyphs)
{
    QByteArray stack = lengthField(1, "Open Sans Regular") + lengthField(2, "0-255");
    for (const GlyphSpec &g : glyphs) {
        // The bitmap has a border of three pixels on every side that the glyph's width and height
        // leave out, as the glyph format has it. A glyph of 10 × 14 therefore needs 16 × 20 = 320
        // bytes.
        const QByteArray bitmap(qsizetype(g.width + 6) * (g.height + 6), char(220));
        // Fields 5 and 6, the glyph's left and top bearings, are signed numbers in this format and
        // would need zigzag encoding if they were not zero. Zero has the same byte either way, so
        // intField serves here.
        stack += lengthField(3,
            intField(1, quint64(g.id)) + lengthField(2, bitmap) + intField(3, quint64(g.width))
                + intField(4, quint64(g.height)) + intField(5, 0) + intField(6, 0) + intField(7, g.advance));
    }
    return lengthField(1, stack);
}

// The loader reads this list when it runs, not when the glyph source is made. A test must fill it
// before it calls loadGlyphs, and the content stays until another test replaces it.
QList<GlyphSpec> servedGlyphs;

// The font stack is ignored, and just the first range, code points 0 to 255, has glyphs. Any other
// range gets empty bytes, so test texts that need glyphs have to stay within that range.
QCoro::Task<QByteArray> serveGlyphs(QString, int start)
{
    co_return start == 0 ? glyphRangeBytes(servedGlyphs) : QByteArray();
}

// A painter whose glyph source answers the served glyphs, with the ranges of the symbols loaded.
bool loadGlyphs(LabelPainter &painter, const SymbolList &symbols)
{
    // The source comes first because asking for pending glyphs is what sends the requests, and
    // without a source nothing is pending. The answer would then be true at once with no glyph
    // loaded.
    painter.setGlyphSource(std::make_shared<GlyphSource>(
        serveGlyphs, nullptr, QStringLiteral("asset://glyphs/{fontstack}/{range}.pbf"), Logger::discard()));
    // The list is constant but its entries are shared pointers, so this changes the caller's own
    // candidates. The flag must be set before the wait below, which decides by these symbols which
    // ranges to load.
    for (const auto &s : symbols)
        s->glyphShapeable = isGlyphShapeable(s->text);
    // The wait keeps the event loop running while the loads settle and asks again until nothing is
    // pending. The result is false when that takes longer than ten seconds, so callers verify it.
    return QTest::qWaitFor([&] { return !painter.glyphsPending(symbols, 10); }, 10000);
}

// The dense view of the placement benchmark: 8 × 5 display tiles at zoom 13, one street grid each, on a
// 1920 × 1080 view turned about its centre by the angle and shifted by the pan.
QList<PlacedSymbol> denseView(const Theme &theme, LabelIdentityIndex &identity, double degrees, QPointF pan)
{
    const double theta = degrees * M_PI / 180;
    const QPointF centre(960, 540);
    QList<PlacedSymbol> candidates;
    for (int tx = 0; tx < 8; ++tx) {
        for (int ty = 0; ty < 5; ++ty) {
            const TileKey key(13, 4000 + tx, 3000 + ty);
            // With five rows per column the seeds run from 0 to 39 without a repeat, so each tile
            // has its own street grid, and the same one in every frame. Layout and placement both
            // use zoom 12, one below the tiles' 13.
            const SymbolList symbols = citySymbols(key, std::uint32_t(tx * 5 + ty), theme, 12);
            // The index belongs to the caller and lives on from frame to frame, so the same label
            // gets the same id again. The ids stand in the order of the symbols, one for each.
            const LabelIds ids = identity.assign(key, symbols, {});
            // The pan is added before the turn, so it moves the map along its own axes and not the
            // screen's. Without pan or rotation the tiles cover x from -64 to 1984 and y from -100
            // to 1180, more than the view on every side.
            const QPointF corner = QPointF(tx * 256.0 - 64, ty * 256.0 - 100) + pan - centre;
            // The corner is turned about the view's centre. For the first tile at 30 degrees the
            // offset (-1024, -640) becomes about (-567, -1066), which puts the origin near (393,
            // -526). The symbols turn with the tile through the angle handed to placed below.
            const QPointF origin = centre
                + QPointF(corner.x() * std::cos(theta) - corner.y() * std::sin(theta),
                    corner.x() * std::sin(theta) + corner.y() * std::cos(theta));
            // The list's size before the append serves as the order, so the candidates are
            // numbered through over all tiles, in the order they are added.
            for (qsizetype i = 0; i < symbols.size(); ++i)
                candidates.append(placed(symbols[i], ids[i], int(candidates.size()), origin, 1, theta));
        }
    }
    return candidates;
}

// A fingerprint of a frame's placement: per drawn label in drawing order its id, text box, angle and curved
// glyphs, to 1/1024 pixel.
struct PlacementPrint
{
    // The hash mixes in one byte at a time by xor and multiplication. The pinned strings depend on
    // the start value, the multiplier and the order of the fields added below, so a change to any
    // of them means pinning anew.
    std::uint64_t hash = 1469598103934665603ull;
    int labels = 0;
    void add(double v)
    {
        // Rounding to 1/1024 pixel keeps tiny differences of floating-point arithmetic out of the
        // hash: 1.5 becomes 1536. Infinite values and NaN have no defined rounding to an integer,
        // so they are replaced by -1 first. The shifts take the lowest byte first, whatever the
        // machine's byte order.
        const auto q = std::uint64_t(std::llround(std::isfinite(v) ? v * 1024 : -1.0));
        for (int i = 0; i < 8; ++i) {
            hash ^= (q >> (i * 8)) & 0xff;
            hash *= 1099511628211ull;
        }
    }
    void add(const QList<DrawableSymbol> &drawn)
    {
        // The labels go in as they come, so the same labels in another drawing order give another
        // fingerprint.
        for (const DrawableSymbol &d : drawn) {
            ++labels;
            add(d.placed.labelId);
            add(d.text ? 1 : 0);
            add(d.textRect.left());
            add(d.textRect.top());
            add(d.textRect.right());
            add(d.textRect.bottom());
            add(d.angle);
            add(d.textAnchor.x());
            add(d.textAnchor.y());
            if (d.curvedGlyphs) {
                // A curved label adds the position and angle of each glyph to the values above. A
                // glyph that shifts along the line is thus noticed even when the label's anchor
                // and box stay the same.
                for (const CurvedGlyph &g : *d.curvedGlyphs) {
                    add(g.position.x());
                    add(g.position.y());
                    add(g.angle);
                }
            }
        }
    }
};

// Qt Test runs the private slots as tests, and a slot with a matching _data slot once for each
// row. A painter remembers placements from frame to frame, so tests make their own, and one that
// needs a history paints several frames on it with rising times, in microseconds: 16000 is 16 ms.
class LabelFrameTest : public QObject
{
    Q_OBJECT

private slots:
    // A label is prepared up to 150 pixels outside the view, both limits included: -150 on the
    // left and 1000 + 150 = 1150 on the right. The zoom range includes its lower end and excludes
    // its upper one.
    void viewMarginAndZoomGate_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<bool>("prepared");
        // Layer minzoom 5, maxzoom 10; view 1000 × 800.
        QTest::newRow("x = -150") << -150.0 << 7.0 << true;
        QTest::newRow("x = -150.5") << -150.5 << 7.0 << false;
        QTest::newRow("x = 1150") << 1150.0 << 7.0 << true;
        QTest::newRow("zoom 5.0") << 100.0 << 5.0 << true;
        QTest::newRow("zoom 9.99") << 100.0 << 9.99 << true;
        QTest::newRow("zoom 10.0") << 100.0 << 10.0 << false;
        QTest::newRow("zoom 4.99") << 100.0 << 4.99 << false;
    }
    void viewMarginAndZoomGate()
    {
        QFETCH(double, x);
        QFETCH(double, zoom);
        QFETCH(bool, prepared);
        auto theme = themeOf(symbolStyle(plainText, 5, 10));
        LabelPainter painter;
        auto symbol = candidate(symbolLayer(*theme), 0, { x, 100 }, QStringLiteral("Madrid"));
        PlacedSymbol p = placed(symbol, 1, 0);
        CollisionIndex index(QSizeF(1000, 800));
        // At zoom 9.99 prepare still answers, although zoomFadeOut expects a label 0.01 below a
        // maxzoom of 12 not to be drawn. The zoom gate and the fade are separate steps, and this
        // test covers the gate.
        QCOMPARE(painter.prepare(p, index, QSizeF(1000, 800), zoom, zoom).has_value(), prepared);
    }

    void textSizeAndAnchoredRect()
    {
        // The name tells which part of the box lies on the point. With "bottom-right" at (100, 50)
        // the box of 64 × 32 starts at (100 - 64, 50 - 32) = (36, 18); with "center" it starts
        // half the size away, at (68, 34).
        QCOMPARE(LabelPainter::anchoredRect(QStringLiteral("bottom-right"), { 100, 50 }, 64, 32),
            QRectF(QPointF(36, 18), QPointF(100, 50)));
        QCOMPARE(LabelPainter::anchoredRect(QStringLiteral("top-left"), { 100, 50 }, 64, 32),
            QRectF(QPointF(100, 50), QPointF(164, 82)));
        QCOMPARE(LabelPainter::anchoredRect(QStringLiteral("center"), { 100, 50 }, 64, 32),
            QRectF(QPointF(68, 34), QPointF(132, 66)));
        // Each pair is a text size and the scale expected for it. The scale 0 stands for a text
        // that is too small to be prepared at all, so in that case there is nothing to compare
        // further down.
        for (auto [size, scale] : { std::pair { 200.0, 6.0 }, std::pair { 0.5, 0.0 } }) {
            auto theme = themeOf(symbolStyle(QStringLiteral(R"("text-field": "x", "text-size": %1)").arg(size)));
            LabelPainter painter;
            PlacedSymbol p = placed(candidate(symbolLayer(*theme), 0, { 100, 100 }, QStringLiteral("Madrid")), 1, 0);
            CollisionIndex index(QSizeF(1000, 800));
            const auto d = painter.prepare(p, index, QSizeF(1000, 800), 10, 10);
            QCOMPARE(d.has_value(), scale > 0);
            if (d)
                QCOMPARE(d->textScale, scale);
        }
    }

    void variableAnchorOffsets()
    {
        const QStringList names { QStringLiteral("top"), QStringLiteral("bottom") };
        // With a radius the text moves away from the point on the side of its anchor: "top" hangs
        // below the point and moves down by 1, "bottom" stands above it and moves up by 1.
        const AnchorOffsets radial = LabelPainter::offsetsFor(names, 1, 0, 0);
        QCOMPARE(radial, (AnchorOffsets { { QStringLiteral("top"), 0, 1 }, { QStringLiteral("bottom"), 0, -1 } }));
        // With fixed offsets of 1 and 2 both anchors use just the vertical one, as each is centred
        // sideways, and the anchor decides its sign: 2 down for "top", 2 up for "bottom".
        const AnchorOffsets fixed = LabelPainter::offsetsFor(names, 0, 1, 2);
        QCOMPARE(fixed, (AnchorOffsets { { QStringLiteral("top"), 0, 2 }, { QStringLiteral("bottom"), 0, -2 } }));
        // At a corner the radius is split evenly over both axes, so a radius of 2 gives about
        // 1.414 each way. Both are negative, as a text whose bottom right corner is on the point
        // lies up and to the left of it.
        const QPointF corner = LabelPainter::radialShift(QStringLiteral("bottom-right"), 2);
        QCOMPARE(corner, QPointF(-2 * 0.7071067811865476, -2 * 0.7071067811865476));

        auto theme = themeOf(symbolStyle(
            QStringLiteral(R"("text-field": "x", "text-variable-anchor": ["top", "bottom"], "text-offset": [1, -2])")));
        LabelPainter painter;
        const auto anchors = painter.variableAnchors(symbolLayer(*theme), EvalContext(3));
        QVERIFY(anchors);
        // The layer's text-offset is [1, -2], while the expected offsets were made from 1 and 2.
        // The sign in the style therefore does not count with variable anchors.
        QCOMPARE(*anchors, fixed);
    }

    // A label whose first anchor is blocked remembers the one it took and tries it first in the next frame.
    void rememberedAnchorFirst()
    {
        const QString style = QStringLiteral(R"({"version": 8, "sources": {"base": {"type": "vector"}}, "layers": [
            {"id": "named", "type": "symbol", "source": "base", "source-layer": "names",
             "layout": {"text-field": "x", "text-variable-anchor": ["top", "left", "bottom"], "text-size": 16}},
            {"id": "blocker", "type": "symbol", "source": "base", "source-layer": "names",
             "layout": {"text-field": "x", "text-size": 16}}]})");
        auto theme = themeOf(style);
        LabelPainter painter;
        auto label = candidate(symbolLayer(*theme, 0), 0, { 300, 300 }, QStringLiteral("Getafe"));
        // The blocker sits below the anchor, where the "top" anchor would put the text.
        auto blocker
            = candidate(symbolLayer(*theme, 1), 1, { 300, 332 }, QStringLiteral("Obstáculo"), TileKey(10, 0, 0), 1);
        // The blocker belongs to the higher layer and is placed before the label, although it
        // comes second in the list. By the time the label is tried "top" is taken, and the next
        // name in the style, "left", is free.
        const auto frame1 = paintFrame(painter, { placed(label, 1, 0), placed(blocker, 2, 1) }, 10);
        QVERIFY(isDrawn(frame1, 1) && isDrawn(frame1, 2));
        // The lookup gives null for a label the memory does not know, and the anchor is optional
        // in itself, so both are checked before the anchor is read.
        const SittingPlacement *sitting = painter.placementState().memory.lookup(1);
        QVERIFY(sitting && sitting->anchor);
        QCOMPARE(*sitting->anchor, QStringLiteral("left"));
        // Without the blocker "top" would fit, but the remembered "left" is tried first and kept.
        const auto frame2 = paintFrame(painter, { placed(label, 1, 0) }, 10, QSize(1000, 800), 16000);
        QVERIFY(isDrawn(frame2, 1));
        QCOMPARE(*painter.placementState().memory.lookup(1)->anchor, QStringLiteral("left"));
        // A label forgotten by the memory starts afresh with "top".
        painter.reset();
        paintFrame(painter, { placed(label, 1, 0) }, 10, QSize(1000, 800), 32000);
        QCOMPARE(*painter.placementState().memory.lookup(1)->anchor, QStringLiteral("top"));
    }

    // With no room for the text of a label with an icon and variable anchors, text-optional shows the icon alone.
    void iconAloneWhenTextOptional_data()
    {
        QTest::addColumn<bool>("textOptional");
        QTest::newRow("text optional") << true;
        QTest::newRow("text required") << false;
    }
    void iconAloneWhenTextOptional()
    {
        QFETCH(bool, textOptional);
        const QString style = QStringLiteral(R"({"version": 8, "sources": {"base": {"type": "vector"}}, "layers": [
            {"id": "named", "type": "symbol", "source": "base", "source-layer": "names",
             "layout": {"text-field": "x", "icon-image": "bus", "text-variable-anchor": ["top"], "text-size": 16,
                        "text-optional": %1}},
            {"id": "blocker", "type": "symbol", "source": "base", "source-layer": "names",
             "layout": {"text-field": "x", "text-size": 16}}]})")
                                  .arg(textOptional ? "true" : "false");
        auto theme = themeOf(style);
        LabelPainter painter;
        giveBusIcon(painter);
        auto label = candidate(symbolLayer(*theme, 0), 0, { 300, 300 }, QStringLiteral("Parada"));
        // The layout names the icon in the layer, but this candidate is made by hand and gets its
        // icon here.
        label->icon = QStringLiteral("bus");
        auto blocker
            = candidate(symbolLayer(*theme, 1), 1, { 300, 330 }, QStringLiteral("Obstáculo"), TileKey(10, 0, 0), 1);
        const auto drawn = paintFrame(painter, { placed(label, 1, 0), placed(blocker, 2, 1) }, 10);
        QVERIFY(isDrawn(drawn, 2));
        QCOMPARE(isDrawn(drawn, 1), textOptional);
        if (textOptional) {
            // Both labels are drawn in this case, so the wanted one is either the first or the
            // last. Choosing by id keeps the test free of any assumption about the drawing order.
            const DrawableSymbol &d = painter.drawnLabels().first().placed.labelId == 1 ? painter.drawnLabels().first()
                                                                                        : painter.drawnLabels().last();
            QVERIFY(d.icon && !d.text);
            QCOMPARE(d.icon->rectangle, QRectF(290, 290, 20, 20));
        }
    }

    // Labels prepared one after another in a frame share nothing: a label without an icon, prepared after one with
    // an icon, has none, and every label with an icon keeps its own.
    void iconOfOneCandidateStaysWithIt_data()
    {
        QTest::addColumn<QString>("anchoring");
        QTest::newRow("fixed anchor") << QString();
        QTest::newRow("variable anchors") << QStringLiteral(R"(, "text-variable-anchor": ["top", "bottom"])");
    }
    void iconOfOneCandidateStaysWithIt()
    {
        QFETCH(QString, anchoring);
        // One call of arg fills both places, since QString replaces every occurrence of the same
        // marker. Both layers thus have the same anchoring, and the icon is the one difference
        // between their layouts.
        const QString style = QStringLiteral(R"({"version": 8, "sources": {"base": {"type": "vector"}}, "layers": [
            {"id": "streets", "type": "symbol", "source": "base", "source-layer": "names",
             "layout": {"text-field": "x", "text-size": 16%1}},
            {"id": "stops", "type": "symbol", "source": "base", "source-layer": "names",
             "layout": {"text-field": "x", "icon-image": "bus", "text-size": 16%1}}]})")
                                  .arg(anchoring);
        auto theme = themeOf(style);
        LabelPainter painter;
        giveBusIcon(painter);
        auto stop = candidate(symbolLayer(*theme, 1), 1, { 300, 300 }, QStringLiteral("Parada"), TileKey(10, 0, 0), 1);
        stop->icon = QStringLiteral("bus");
        auto street = candidate(symbolLayer(*theme, 0), 0, { 700, 500 }, QStringLiteral("Calle Mayor"));
        // The third label shares the symbol of the first and differs in id and anchor. Moving its
        // anchor to (100, 600) keeps the two from colliding and should move the icon to (90, 590),
        // with the first label's icon left where it was.
        PlacedSymbol third = placed(stop, 3, 2);
        third.anchor = QPointF(100, 600);
        // The stops are on the higher layer and are prepared before the street, which is the order
        // this test needs: the label without an icon follows ones that have it.
        paintFrame(painter, { placed(stop, 1, 0), placed(street, 2, 1), third }, 10);
        // The pointers lead into the painter's own list of drawn labels, so no further frame may
        // be painted while they are in use. A label that was not drawn gives null, which the
        // checks below test first.
        const auto drawn = [&](int id) -> const DrawableSymbol * {
            for (const DrawableSymbol &d : painter.drawnLabels())
                if (d.placed.labelId == id)
                    return &d;
            return nullptr;
        };
        const DrawableSymbol *withIcon = drawn(1), *withoutIcon = drawn(2), *again = drawn(3);
        QVERIFY(withIcon && withIcon->icon && withIcon->text);
        QVERIFY(withoutIcon && withoutIcon->text);
        QVERIFY(!withoutIcon->icon);
        QVERIFY(again && again->icon);
        QCOMPARE(withIcon->icon->rectangle, QRectF(290, 290, 20, 20));
        QCOMPARE(again->icon->rectangle, QRectF(90, 590, 20, 20));
    }

    void reusedPlacementLeavesDroppedPartsOut()
    {
        auto theme = themeOf(symbolStyle(plainText));
        LabelPainter painter;
        PlacedSymbol p = placed(candidate(symbolLayer(*theme), 0, { 100, 100 }, QStringLiteral("Pinto")), 7, 0);
        // Asking for the sitting entry of label 7 creates it, so the test can stage a memory as if
        // an earlier frame had dropped the text.
        painter.placementState().memory.sitting(7).textDropped = true;
        // An index made without a view size stands for reusing the last placement: the label is
        // taken as the memory has it and is not tested for room again.
        CollisionIndex permissive;
        // Only text and it was dropped: nothing comes back.
        QVERIFY(!painter.prepare(p, permissive, QSizeF(1000, 800), 10, 10));
        painter.placementState().memory.sitting(7).textDropped = false;
        const auto d = painter.prepare(p, permissive, QSizeF(1000, 800), 10, 10);
        QVERIFY(d && d->text);
    }

    void zoomFadeOut_data()
    {
        QTest::addColumn<double>("minzoom");
        QTest::addColumn<double>("maxzoom");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<double>("opacity");
        QTest::newRow("maxzoom 24 never fades") << 0.0 << 24.0 << 23.99 << 1.0;
        // The opacities are eighths. How far below maxzoom the fade begins depends on the layer's
        // range: half way through the narrow range 11.9 to 12 a label still has 4/8.
        QTest::newRow("11.9 in 10..12") << 10.0 << 12.0 << 11.9 << 3.0 / 8;
        QTest::newRow("11.99 in 10..12") << 10.0 << 12.0 << 11.99 << 0.0;
        QTest::newRow("11.95 in 11.9..12") << 11.9 << 12.0 << 11.95 << 4.0 / 8;
        QTest::newRow("11.5 in 10..12") << 10.0 << 12.0 << 11.5 << 1.0;
    }
    void zoomFadeOut()
    {
        QFETCH(double, minzoom);
        QFETCH(double, maxzoom);
        QFETCH(double, zoom);
        QFETCH(double, opacity);
        const double f = LabelPainter::fadeFactor(minzoom, maxzoom, zoom);
        // The factor is rounded to eighths, but one above zero is kept at 1/8 or more. A factor of
        // 0.01 would round to 0 and becomes 1/8, so a label that takes space in the frame is never
        // painted with no opacity at all. The frame below has to show the same steps.
        QCOMPARE(f > 0 ? std::max(std::round(f * 8), 1.0) / 8 : 0.0, opacity);

        auto theme = themeOf(symbolStyle(plainText, minzoom, maxzoom));
        LabelPainter painter;
        const auto drawn = paintFrame(
            painter, { placed(candidate(symbolLayer(*theme), 0, { 100, 100 }, QStringLiteral("Parla")), 1, 0) }, zoom);
        QCOMPARE(isDrawn(drawn, 1), opacity > 0);
        if (opacity > 0)
            QCOMPARE(painter.drawnLabels().first().opacity, opacity);
    }

    // With a fade duration a label shown anew fades in over it, and one that stops being placed (here: its tile
    // left, so only a ghost of it remains) fades out over it where its ghost is; with the zero duration both
    // happen at once.
    void labelsFadeInAndOut_data()
    {
        QTest::addColumn<int>("fadeMs");
        // At 0, 150 and 300 ms; then 0, 150 and 300 ms after it stopped being placed (-1: not drawn).
        QTest::addColumn<QList<double>>("opacities");
        // The fade-out starts in the frame at 450 ms, the first without the label, and not when
        // the fade-in ended at 300. So the opacity is still 1 there, 0.5 at 600 and the label is
        // gone at 750.
        QTest::newRow("300 ms") << 300 << QList<double> { 0, 0.5, 1, 1, 0.5, -1 };
        QTest::newRow("zero") << 0 << QList<double> { 1, 1, 1, -1, -1, -1 };
    }
    void labelsFadeInAndOut()
    {
        QFETCH(int, fadeMs);
        QFETCH(QList<double>, opacities);
        auto theme = themeOf(symbolStyle(plainText));
        LabelPainter painter;
        painter.setLabelFadeDuration(std::chrono::milliseconds(fadeMs));
        PlacedSymbol label = placed(candidate(symbolLayer(*theme), 0, { 100, 100 }, QStringLiteral("Alcalá")), 4, 0);
        PlacedSymbol ghost = label;
        ghost.ghostOnly = true;
        // Each call places a whole frame and moves the painter's fades on, so the calls below must
        // keep their order and their rising times. The frame time is in microseconds, hence the
        // factor of 1000.
        const auto opacityAt = [&](std::int64_t ms, const PlacedSymbol &candidate) {
            bool translucent = false;
            const QList<DrawableSymbol> drawables
                = painter.placeFrame({}, ms * 1000, 0, QSizeF(1000, 800), 10, { candidate }, translucent);
            for (const DrawableSymbol &d : drawables)
                if (d.placed.labelId == 4)
                    return d.opacity;
            // The -1 means that the label is not in the frame at all. That differs from 0, which a
            // label has in the first frame of its fade-in, when it is already placed but not yet
            // visible.
            return -1.0;
        };
        QCOMPARE(opacityAt(0, label), opacities[0]);
        QCOMPARE(opacityAt(150, label), opacities[1]);
        QCOMPARE(opacityAt(300, label), opacities[2]);
        // At 300 ms the fade-in has just reached its end, so no fade may be reported any more. One
        // reported here would keep asking for frames in which nothing changes.
        QCOMPARE(painter.hasActiveFades(), false);
        QCOMPARE(opacityAt(450, ghost), opacities[3]);
        QCOMPARE(opacityAt(600, ghost), opacities[4]);
        QCOMPARE(painter.hasActiveFades(), fadeMs > 0);
        QCOMPARE(opacityAt(750, ghost), opacities[5]);
        QCOMPARE(painter.hasActiveFades(), false);
    }

    // A label faded out completely takes no space: a label of a lower layer in the same place is shown.
    void fadedOutLabelTakesNoSpace()
    {
        const QString style = QStringLiteral(R"({"version": 8, "sources": {"base": {"type": "vector"}}, "layers": [
            {"id": "low", "type": "symbol", "source": "base", "source-layer": "names",
             "layout": {"text-field": "x", "text-size": 16}},
            {"id": "high", "type": "symbol", "source": "base", "source-layer": "names", "maxzoom": 12,
             "layout": {"text-field": "x", "text-size": 16}}]})");
        auto theme = themeOf(style);
        LabelPainter painter;
        auto low = candidate(symbolLayer(*theme, 0), 0, { 200, 200 }, QStringLiteral("Leganés"));
        auto high = candidate(symbolLayer(*theme, 1), 1, { 200, 200 }, QStringLiteral("Alcorcón"));
        // At 11.5 the higher layer has its full opacity and takes the spot, which leaves no room
        // for the lower one. At 11.99, just under its maxzoom of 12, its opacity is 0 and the
        // lower label moves in.
        auto drawn = paintFrame(painter, { placed(low, 1, 0), placed(high, 2, 1) }, 11.5);
        QVERIFY(isDrawn(drawn, 2) && !isDrawn(drawn, 1));
        drawn = paintFrame(painter, { placed(low, 1, 0), placed(high, 2, 1) }, 11.99, QSize(1000, 800), 16000);
        QVERIFY(!isDrawn(drawn, 2));
        QVERIFY(isDrawn(drawn, 1));
        // Taking the first hit needs a list that is not empty. The check before it has shown that
        // the lower label is drawn, so there is one.
        QVERIFY(painter.hitTestLabels(containsPoint({ 200, 200 })).first() == low);
    }

    void snappedZoomForEvaluation()
    {
        auto theme = themeOf(symbolStyle(plainText));
        LabelPainter painter;
        auto symbol = candidate(symbolLayer(*theme), 0, { 100, 100 }, QStringLiteral("Rivas"));
        paintFrame(painter, { placed(symbol, 1, 0) }, 11.9);
        QVERIFY(symbol->textStyle);
        // 11.875 is 95/8, the eighth just below 11.9, which is 95.2/8. The text style is evaluated
        // at this snapped zoom and not at the exact one. Painting the frame filled it in, as the
        // candidate was laid out on first use.
        QCOMPARE(symbol->textStyle->zoom, 11.875);
        QVERIFY(!painter.placementPending());
        QVERIFY(!painter.hasActiveFades());
    }

    // The id table against a plain hash: ids in runs and scattered, many on the same slots, inserted, looked up
    // and erased in rounds (erasing moves later entries of a probe run up, also across the table's end).
    void labelIdTableAgreesWithHash_data()
    {
        QTest::addColumn<int>("span");
        QTest::addColumn<int>("stride");
        QTest::newRow("ids in a run") << 3000 << 1;
        QTest::newRow("scattered ids") << 1 << 7919;
        QTest::newRow("ids on the same slots") << 40 << 65536;
        QTest::newRow("negative ids") << 500 << -3;
    }
    void labelIdTableAgreesWithHash()
    {
        QFETCH(int, span);
        QFETCH(int, stride);
        // The fixed seed makes each run repeat the same steps, so a failure can be reproduced.
        std::mt19937 random(5);
        LabelIdTable<int> table;
        QHash<int, int> plain;
        for (int round = 0; round < 6; ++round) {
            for (int i = 0; i < 2000; ++i) {
                // The ids lie one below, on and one above the multiples of the stride. With a span
                // of 40 and a stride of 65536 that makes 120 different ids in three groups, each
                // group equal in its low 16 bits, which forces long probe runs.
                const int id = int(random() % std::uint32_t(span)) * stride + int(random() % 3) - 1;
                const int value = int(random() % 1000);
                // About a quarter of the steps are lookups between the insertions. An id that is
                // absent must give the default value 0 from both, as QHash does. An insertion of a
                // known id replaces its value in both.
                if (random() % 4 == 0) {
                    QCOMPARE(table.value(id), plain.value(id));
                } else {
                    table.insert(id, value);
                    plain.insert(id, value);
                }
            }
            // The values lie between 0 and 999, so the cut removes a random share of the entries.
            // What is left goes into the next round, where new ids meet a table that has already
            // been through erasures.
            const int cut = int(random() % 1000);
            table.eraseIf([&](int, int v) { return v < cut; });
            plain.removeIf([&](const auto &it) { return it.value() < cut; });
            QCOMPARE(table.size(), int(plain.size()));
            // The comparison goes both ways. This loop finds entries the table has lost; the walk
            // over the table below finds entries that should be gone, and its count shows whether
            // one was visited twice.
            for (auto it = plain.cbegin(); it != plain.cend(); ++it) {
                const int *v = table.constFind(it.key());
                QVERIFY(v);
                QCOMPARE(*v, it.value());
            }
            int seen = 0;
            // A failed check in here ends just this call of the lambda, not the test, though the
            // test is marked as failed. Counting before the check keeps the number of visits right
            // in that case too.
            table.forEach([&](int id, int v) {
                ++seen;
                QVERIFY(plain.contains(id) && plain.value(id) == v);
            });
            QCOMPARE(seen, int(plain.size()));
        }
        table.clear();
        QVERIFY(table.isEmpty() && !table.contains(stride));
    }

    void memoryKeptFor90Frames()
    {
        auto theme = themeOf(symbolStyle(plainText));
        LabelPainter painter;
        auto seen = candidate(symbolLayer(*theme), 0, { 100, 100 }, QStringLiteral("Coslada"));
        auto other = candidate(symbolLayer(*theme), 0, { 500, 500 }, QStringLiteral("Pinto"));
        paintFrame(painter, { placed(seen, 1, 0), placed(other, 2, 1) }, 10);
        QVERIFY(painter.placementState().memory.lookup(1));
        // Label 1 is seen for the last time in the frame at time 0. Its entry is still there after
        // 90 frames without it and gone after the 91st. The other label is in every frame and so
        // keeps its entry to the end.
        for (int frame = 1; frame <= 90; ++frame)
            paintFrame(painter, { placed(other, 2, 0) }, 10, QSize(1000, 800), frame * 16000);
        QVERIFY(painter.placementState().memory.lookup(1));
        paintFrame(painter, { placed(other, 2, 0) }, 10, QSize(1000, 800), 91 * 16000);
        QVERIFY(!painter.placementState().memory.lookup(1));
        QVERIFY(painter.placementState().memory.lookup(2));
    }

    // The same label in a current and a retained tile is drawn once; the copy drawn before stays.
    void labelDrawnOncePerFrame()
    {
        // With overlap allowed a collision cannot be what removes one of the copies. That one is
        // drawn must come from the label id 5, which they share.
        auto theme = themeOf(symbolStyle(QStringLiteral(R"("text-field": "x", "text-allow-overlap": true)")));
        const auto &layer = symbolLayer(*theme);
        LabelPainter painter;
        auto retained = candidate(layer, 0, { 50, 50 }, QStringLiteral("Madrid"), TileKey(9, 1, 1));
        auto current = candidate(layer, 0, { 100, 100 }, QStringLiteral("Madrid"), TileKey(10, 2, 2));
        // The retained tile is drawn at twice its size from (50, 50), so its anchor lands at 50 +
        // 50 × 2 = 150, away from the current copy at 100. It comes second in the order behind the
        // current one.
        PlacedSymbol r = placed(retained, 5, 1, { 50, 50 }, 2);
        r.retained = true;
        auto drawn = paintFrame(painter, { r }, 10);
        QCOMPARE(drawn.size(), 1);
        // The current copy sorts first (higher tile zoom) but the retained copy drawn before keeps its place.
        drawn = paintFrame(painter, { placed(current, 5, 0), r }, 10, QSize(1000, 800), 16000);
        QCOMPARE(drawn.size(), 1);
        QCOMPARE(drawn.first().symbol, retained);
        // Without a previous copy, the first in placement order wins.
        painter.reset();
        drawn = paintFrame(painter, { placed(current, 5, 0), r }, 10, QSize(1000, 800), 32000);
        QCOMPARE(drawn.size(), 1);
        QCOMPARE(drawn.first().symbol, current);
    }

    void placementOrder()
    {
        auto theme = themeOf(symbolStyle(plainText));
        const auto &layer = symbolLayer(*theme);
        auto a = candidate(layer, 0, { 0, 0 }, QStringLiteral("A"));
        auto b = candidate(layer, 0, { 0, 0 }, QStringLiteral("B"));
        // Agreeing on everything before the order: list order.
        QVERIFY(LabelPainter::byPlacementPriority(placed(a, 1, 0), placed(b, 2, 1)));
        QVERIFY(!LabelPainter::byPlacementPriority(placed(b, 2, 1), placed(a, 1, 0)));
        // −0 before 0 and NaN after every number.
        a->sortKey = -0.0;
        b->sortKey = 0.0;
        // The orders 5 and 1 speak against the expected result, so it is the sign of the zero that
        // decides. A plain comparison with < would call both keys equal.
        QVERIFY(LabelPainter::byPlacementPriority(placed(a, 1, 5), placed(b, 2, 1)));
        a->sortKey = qQNaN();
        b->sortKey = 1e300;
        QVERIFY(LabelPainter::byPlacementPriority(placed(b, 2, 5), placed(a, 1, 1)));
        // Incumbents before newcomers of the same layer.
        PlacedSymbol incumbent = placed(a, 1, 9);
        incumbent.incumbent = true;
        // The incumbent has a NaN key and order 9, the newcomer a key of 1e300 and order 0. It
        // still comes first, so incumbency outranks both the sort key and the order.
        QVERIFY(LabelPainter::byPlacementPriority(incumbent, placed(b, 2, 0)));

        // A frame places in that order: of labels on one spot the first by it takes the spot, round after round.
        const QList<double> keys { qQNaN(), 1e300, 0.0, -0.0, -1.0, -qInf() };
        QList<PlacedSymbol> contenders;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            auto s = candidate(layer, 0, { 300, 300 }, QStringLiteral("Pinto"), TileKey(10, 0, 0), 0);
            s->sortKey = keys[i];
            contenders.append(placed(s, int(i) + 1, int(keys.size() - i)));
        }
        for (qsizetype round = keys.size(); round > 0; --round) {
            // Each round has a new painter. With the same one the memory of the round before could
            // turn a label into an incumbent and change the order.
            LabelPainter painter;
            const auto drawn = paintFrame(painter, contenders, 10);
            QCOMPARE(drawn.size(), 1);
            // The comparison acts as "less than", so the smallest element is the one that must
            // win. It is then taken out, and the next round is between the remaining ones.
            const auto best = std::min_element(contenders.begin(), contenders.end(), LabelPainter::byPlacementPriority);
            QCOMPARE(drawn.first().labelId, best->labelId);
            contenders.erase(best);
        }
    }

    // Frames in a row on one painter follow each frame's own order: the same list brings the same winner, and a
    // candidate that takes the last winner's place in the list, sorting last, does not inherit its turn.
    void placementOrderFollowsEachFrame()
    {
        auto theme = themeOf(symbolStyle(plainText));
        const auto &layer = symbolLayer(*theme);
        // The contenders share spot, text and layer, so at most one of them fits, and just the
        // sort key and the list order tell them apart.
        auto contender = [&](double key, int labelId, int order) {
            auto s = candidate(layer, 0, { 300, 300 }, QStringLiteral("Pinto"), TileKey(10, 0, 0), 0);
            s->sortKey = key;
            return placed(s, labelId, order);
        };
        const QList<double> keys { 4, 2, 0, 1, 3, 5 };
        QList<PlacedSymbol> contenders;
        for (qsizetype i = 0; i < keys.size(); ++i)
            contenders.append(contender(keys[i], int(i) + 1, int(i)));
        LabelPainter painter;
        qint64 now = 0;
        int newcomer = 100;
        const auto winner = [&] {
            const auto drawn = paintFrame(painter, contenders, 10, QSize(1000, 800), now += 16000);
            // A frame with no label or more than one drawn is answered with the end of the list.
            // The callers check for that before they read the winner.
            if (drawn.size() != 1)
                return contenders.end();
            return std::find_if(contenders.begin(), contenders.end(),
                [&](const PlacedSymbol &c) { return c.labelId == drawn.first().labelId; });
        };
        for (int frame = 0; frame < 2; ++frame) {
            const auto first = winner();
            QVERIFY(first != contenders.end());
            QCOMPARE(first->symbol->sortKey, 0.0);
        }
        // The first pass finds the same list as before, so key 0 wins once more. The winner is
        // then replaced in its place by a newcomer with key 100 and a new id. The list 4, 2, 0, 1,
        // 3, 5 becomes 4, 2, 100, 1, 3, 5, whose lowest key is 1, and so on.
        for (double expected : { 0.0, 1.0, 2.0, 3.0 }) {
            auto won = winner();
            QVERIFY(won != contenders.end());
            QCOMPARE(won->symbol->sortKey, expected);
            *won = contender(100, ++newcomer, won->order);
        }
    }

    void hitTesting()
    {
        // The anchors are 4 and 2 pixels apart, so without allowed overlap the second label would
        // be dropped and there would be one hit to test.
        auto theme = themeOf(symbolStyle(QStringLiteral(R"("text-field": "x", "text-allow-overlap": true)")));
        const auto &layer = symbolLayer(*theme);
        LabelPainter painter;
        QVERIFY(painter.hitTestLabels(containsPoint({ 100, 100 })).isEmpty());
        auto first = candidate(layer, 0, { 100, 100 }, QStringLiteral("Valdemoro"));
        auto second = candidate(layer, 0, { 104, 102 }, QStringLiteral("Aranjuez"));
        paintFrame(painter, { placed(first, 1, 0), placed(second, 2, 1) }, 10);
        // The point lies half way between the anchors and inside both texts. The label later in
        // the placement order is answered first.
        const auto hits = painter.hitTestLabels(containsPoint({ 102, 101 }));
        QCOMPARE(hits.size(), 2);
        QCOMPARE(hits[0], second);
        QCOMPARE(hits[1], first);
        QVERIFY(painter.hitTestLabels(containsPoint({ 600, 600 })).isEmpty());
        painter.reset();
        QVERIFY(painter.hitTestLabels(containsPoint({ 102, 101 })).isEmpty());
    }

    void ghostOnlyFrameKeepsMemory()
    {
        auto theme = themeOf(symbolStyle(plainText));
        LabelPainter painter;
        auto symbol = candidate(symbolLayer(*theme), 0, { 100, 100 }, QStringLiteral("Móstoles"));
        paintFrame(painter, { placed(symbol, 1, 0) }, 10);
        // A ghost stands for a label whose tile has left. It is not drawn as a placement of its
        // own, but it counts as a sign of the label, so the memory entry survives for its return.
        PlacedSymbol ghost = placed(symbol, 1, 0);
        ghost.ghostOnly = true;
        const auto drawn = paintFrame(painter, { ghost }, 10, QSize(1000, 800), 16000);
        QVERIFY(drawn.isEmpty());
        QVERIFY(painter.placementState().memory.lookup(1));
    }

    void glyphRangesAndPrewarm()
    {
        auto theme = themeOf(symbolStyle(plainText));
        const auto &layer = symbolLayer(*theme);
        LabelPainter painter;
        SymbolList symbols;
        // In the first text "A" and "ñ" are below 256 and need the range from 0, while "€" is 8364
        // and falls in the range from 32 × 256 = 8192. The Hebrew text is in the range from 1280,
        // which is not among the expected requests.
        for (const QString &text : { QStringLiteral("Añ€"), QString::fromUtf8("שלום") }) {
            auto s = candidate(layer, 0, { 10, 10 }, text);
            s->glyphShapeable = isGlyphShapeable(text);
            symbols.append(s);
        }
        // Without a glyph source there is nothing to wait for, whatever the texts are.
        QVERIFY(!painter.glyphsPending(symbols, 10));
        requestedRanges.clear();
        painter.setGlyphSource(std::make_shared<GlyphSource>(
            recordRange, nullptr, QStringLiteral("asset://glyphs/{fontstack}/{range}.pbf"), Logger::discard()));
        // The loads settle at once here (the loader answers at once), so the answer itself may be none.
        painter.glyphsPending(symbols, 10);
        QTRY_COMPARE_WITH_TIMEOUT(requestedRanges.size(), 2, 10000);
        // The order in which the two ranges are asked for is not part of the rule, so the list is
        // sorted before it is compared.
        std::sort(requestedRanges.begin(), requestedRanges.end());
        const QString stack = QStringLiteral("Open Sans Regular");
        QCOMPARE(requestedRanges, (QList<std::pair<QString, int>> { { stack, 0 }, { stack, 8192 } }));

        // Shaping ahead handles at least one candidate per call.
        SymbolList ten;
        for (int i = 0; i < 10; ++i)
            ten.append(candidate(layer, 0, { 10, 10 }, QStringLiteral("Calle %1").arg(i)));
        LabelPainter plain;
        // The call starts at index 5 and its callback says at once that it is time to stop. One
        // candidate is still shaped, and the answer 6 is the index at which the next call goes on.
        QCOMPARE(plain.prewarm(
                     ten, 5, [] { return true; }, 10),
            6);
        QVERIFY(ten[5]->textStyle && !ten[4]->textStyle && !ten[6]->textStyle);
        // An empty callback never asks for a stop, so the call runs from the start to the end of
        // the list and answers its size.
        QCOMPARE(plain.prewarm(ten, 0, {}, 10), 10);
        QVERIFY(ten[9]->textStyle);
    }

    // Glyph metrics from the network beyond the range reader's caps count as missing: the label takes no huge box
    // and is not placed, while its neighbour with sound glyphs is.
    void glyphMetricsBeyondCapsCountAsMissing()
    {
        // "A" is an ordinary glyph, while "B" has an advance far beyond anything a font needs. The
        // second text has one of each, so a single bad glyph is enough to keep the whole label
        // out.
        servedGlyphs = { { 'A', 10, 14, 12 }, { 'B', 10, 14, 2147483647 } };
        auto theme = themeOf(symbolStyle(plainText));
        const auto &layer = symbolLayer(*theme);
        LabelPainter painter;
        auto sound = candidate(layer, 0, { 200, 200 }, QStringLiteral("AA"));
        auto broken = candidate(layer, 0, { 600, 400 }, QStringLiteral("AB"), TileKey(10, 0, 0), 1);
        // The wait ends for both labels. The rejected glyph counts as missing, not as still
        // loading, or the painter would wait for it without end.
        QVERIFY(loadGlyphs(painter, { sound, broken }));
        const auto drawn = paintFrame(painter, { placed(sound, 1, 0), placed(broken, 2, 1) }, 10);
        QVERIFY(isDrawn(drawn, 1));
        QVERIFY(!isDrawn(drawn, 2));
        QVERIFY(painter.hitTestLabels(containsPoint({ 600, 400 })).isEmpty());
        // One box means that the rejected label did not reserve any space either, which could have
        // pushed out other labels unseen.
        QCOMPARE(painter.placementState().grid.boxCount(), 1);
    }

    // A label none of whose glyphs can be drawn in a frame (no atlas cell and too large to draw alone) is not
    // returned as drawn and answers no hit test, so readiness never counts it.
    void undrawableLabelIsNotDrawn()
    {
        // The labels stand 400 pixels apart, each with a single glyph. That the wide one is absent
        // thus comes from its glyph of 400 × 10 pixels at text size 96 and not from the other
        // label.
        servedGlyphs = { { 'W', 400, 10, 20 }, { 'i', 4, 14, 8 } };
        auto theme = themeOf(symbolStyle(QStringLiteral(R"("text-field": "{name}", "text-size": 96)")));
        const auto &layer = symbolLayer(*theme);
        LabelPainter painter;
        auto wide = candidate(layer, 0, { 300, 300 }, QStringLiteral("W"));
        auto thin = candidate(layer, 0, { 700, 300 }, QStringLiteral("i"), TileKey(10, 0, 0), 1);
        QVERIFY(loadGlyphs(painter, { wide, thin }));
        QImage image(1000, 800, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter canvas(&image);
        // This test paints onto a real image, as it shows during painting whether a glyph can be
        // drawn. The painter has to take the label out of its drawn list and out of hit testing
        // then, although it had a place.
        const auto drawn
            = painter.paint(canvas, {}, 0, 0, QSizeF(1000, 800), 3, 10, { placed(wide, 1, 0), placed(thin, 2, 1) });
        canvas.end();
        QVERIFY(!isDrawn(drawn, 1));
        QVERIFY(isDrawn(drawn, 2));
        QCOMPARE(painter.drawnLabels().size(), 1);
        QVERIFY(painter.hitTestLabels(containsPoint({ 300, 300 })).isEmpty());
        QCOMPARE(painter.hitTestLabels(containsPoint({ 700, 300 })).size(), 1);
    }

    // ------------------------------------------------------------ line labels

    void uprightHysteresis_data()
    {
        QTest::addColumn<int>("before"); // -1 none, 0 forwards, 1 backwards
        QTest::addColumn<double>("cosine");
        QTest::addColumn<bool>("backwards");
        // A label without a past follows the sign of the cosine. One with a past keeps its
        // direction near zero and turns beyond that: forwards holds at -0.05 and turns at -0.09,
        // backwards holds at 0.07 and turns at 0.08. Without this band, labels on nearly vertical
        // lines would flip back and forth while the map turns.
        QTest::newRow("fresh at -0.05") << -1 << -0.05 << true;
        QTest::newRow("forwards at -0.05") << 0 << -0.05 << false;
        QTest::newRow("forwards at -0.09") << 0 << -0.09 << true;
        QTest::newRow("backwards at 0.07") << 1 << 0.07 << true;
        QTest::newRow("backwards at 0.08") << 1 << 0.08 << false;
    }
    void uprightHysteresis()
    {
        QFETCH(int, before);
        QFETCH(double, cosine);
        QFETCH(bool, backwards);
        SittingPlacement sitting;
        // For -1 the optional stays empty, which is the state of a label that has not been placed
        // yet.
        if (before >= 0)
            sitting.readsBackwards = before == 1;
        QCOMPARE(LabelPainter::readsBackwards(sitting, cosine), backwards);
        // The decision is written back into the memory entry, where the next frame finds it as the
        // label's past.
        QCOMPARE(*sitting.readsBackwards, backwards);
        // A label read backwards is turned by half a circle, and the result is brought into the
        // range from -π to π: 0.5 + π exceeds it and becomes 0.5 - π, while 3π becomes π.
        QCOMPARE(LabelPainter::orientAngle(true, 0.5), 0.5 - M_PI);
        QCOMPARE(LabelPainter::orientAngle(false, 3 * M_PI), M_PI);
    }

    void lineFit()
    {
        auto theme = themeOf(symbolStyle(QStringLiteral(R"("text-field": "x", "symbol-placement": "line")")));
        auto symbol = candidate(symbolLayer(*theme), 0, { 9, 0 }, QStringLiteral("A"));
        symbol->alongLine = true;
        symbol->path = std::make_shared<SymbolPath>(std::vector<float> { 0, 0, 20, 0 }, std::vector<float> { 0, 20 });
        symbol->pathDistance = 9;
        LaidOutText text;
        text.size = QSizeF(40, 16);
        const PlacedSymbol p = placed(symbol, 1, 0, {}, 2);
        // At scale 2 the path of 20 units is 40 pixels long, just the width of the text. An anchor
        // at 9 leaves 18 pixels before it where the half text needs 20. At 10 there are 20 on both
        // sides, and an exact fit is enough.
        QVERIFY(!LabelPainter::fitsLine(p, &text, nullptr, 1));
        symbol->pathDistance = 10;
        QVERIFY(LabelPainter::fitsLine(placed(symbol, 1, 0, {}, 2), &text, nullptr, 1));
    }

    // Text along a bend of 0.0199 radians gets one straight box, a sharper bend one box per glyph.
    void curvatureThreshold_data()
    {
        QTest::addColumn<double>("bend");
        QTest::addColumn<bool>("curved");
        QTest::newRow("0.0199") << 0.0199 << false;
        QTest::newRow("0.0201") << 0.0201 << true;
        QTest::newRow("0.3") << 0.3 << true;
    }
    void curvatureThreshold()
    {
        QFETCH(double, bend);
        QFETCH(bool, curved);
        auto theme = themeOf(symbolStyle(QStringLiteral(R"("text-field": "x", "symbol-placement": "line")")));
        auto symbol = candidate(symbolLayer(*theme), 0, { 200, 100 }, QStringLiteral("Calle Mayor"));
        symbol->alongLine = true;
        // The path runs 200 units to the right, then 200 more, turned by the bend. The second list
        // holds the length along the path at each point, and must match the coordinates. For a
        // bend of 0.0201 the last point is about (399.96, 104.02).
        symbol->path
            = std::make_shared<SymbolPath>(std::vector<float> { 0, 100, 200, 100, float(200 + 200 * std::cos(bend)),
                                               float(100 + 200 * std::sin(bend)) },
                std::vector<float> { 0, 200, 400 });
        // The anchor is on the bend itself, so the text lies on both legs and meets the whole
        // angle.
        symbol->pathDistance = 200;
        LabelPainter painter;
        const auto drawn = paintFrame(painter, { placed(symbol, 1, 0) }, 10);
        QVERIFY(isDrawn(drawn, 1));
        QCOMPARE(painter.drawnLabels().first().curvedGlyphs.has_value(), curved);
    }

    // A bending label is dropped when the box of any one of its glyphs is taken, the first and last as much as
    // one in the middle, and placed when none is.
    void bendingLabelDroppedByAnyTakenGlyph_data()
    {
        QTest::addColumn<int>("taken"); // the glyph whose place is taken, -1 for none, -2 for the last
        QTest::newRow("none") << -1;
        QTest::newRow("first glyph") << 0;
        QTest::newRow("middle glyph") << 5;
        QTest::newRow("last glyph") << -2;
    }
    void bendingLabelDroppedByAnyTakenGlyph()
    {
        QFETCH(int, taken);
        auto theme = themeOf(symbolStyle(QStringLiteral(R"("text-field": "x", "symbol-placement": "line")")));
        auto symbol = candidate(symbolLayer(*theme), 0, { 200, 100 }, QStringLiteral("Calle Mayor"));
        symbol->alongLine = true;
        const double bend = 0.3;
        symbol->path
            = std::make_shared<SymbolPath>(std::vector<float> { 0, 100, 200, 100, float(200 + 200 * std::cos(bend)),
                                               float(100 + 200 * std::sin(bend)) },
                std::vector<float> { 0, 200, 400 });
        symbol->pathDistance = 200;
        const QSizeF view(1000, 800);
        QList<CurvedGlyph> glyphs;
        {
            // A first run against an empty index tells where the glyphs go. It has its own
            // painter, so the memory of this run cannot help the label in the one that is tested.
            LabelPainter painter;
            CollisionIndex index(view);
            PlacedSymbol p = placed(symbol, 1, 0);
            const auto free = painter.prepare(p, index, view, 10, 10);
            QVERIFY(free && free->curvedGlyphs);
            glyphs = *free->curvedGlyphs;
        }
        // Index 5 must exist and be neither the first nor the last glyph, or the middle row would
        // test the same as another one.
        QVERIFY(glyphs.size() > 6);
        LabelPainter painter;
        CollisionIndex index(view);
        if (taken != -1) {
            // The obstacle is a box of 2 × 2 pixels centred on one glyph, small enough to leave
            // the rest of the text free. The label must still be dropped as a whole and not lose a
            // single letter.
            const QPointF at = glyphs[taken == -2 ? glyphs.size() - 1 : taken].position;
            index.insert(QRectF(at - QPointF(1, 1), QSizeF(2, 2)), Overlap::never);
        }
        PlacedSymbol p = placed(symbol, 1, 0);
        const auto result = painter.prepare(p, index, view, 10, 10);
        QCOMPARE(result.has_value(), taken == -1);
        if (result)
            QCOMPARE(result->curvedGlyphs->size(), glyphs.size());
    }

    void bendLimit()
    {
        // Neighbouring clusters 50° apart exceed text-max-angle 45; an incumbent may bend 56.25°.
        auto theme = themeOf(symbolStyle(
            QStringLiteral(R"("text-field": "x", "symbol-placement": "line", "text-keep-upright": false)")));
        auto symbol = candidate(symbolLayer(*theme), 0, { 100, 100 }, QStringLiteral("ii"));
        const double a = 50 * M_PI / 180;
        // The anchor is on the bend, with one letter on each side. The angle between the two
        // neighbours is thus the full 50 degrees.
        symbol->alongLine = true;
        symbol->path = std::make_shared<SymbolPath>(
            std::vector<float> { 0, 100, 100, 100, float(100 + 100 * std::cos(a)), float(100 + 100 * std::sin(a)) },
            std::vector<float> { 0, 100, 200 });
        symbol->pathDistance = 100;
        LabelPainter painter;
        QVERIFY(!isDrawn(paintFrame(painter, { placed(symbol, 1, 0) }, 10), 1));
        LabelPainter other;
        PlacedSymbol incumbent = placed(symbol, 1, 0);
        incumbent.incumbent = true;
        CollisionIndex index(QSizeF(1000, 800));
        QVERIFY(other.prepare(incumbent, index, QSizeF(1000, 800), 10, 10).has_value());
        // Reusing the last placement there is no limit.
        CollisionIndex permissive;
        // The new value clears the incumbent flag, so the wider limit of 56.25 degrees does not
        // apply any more. The label is accepted because of the permissive index alone.
        QVERIFY(other.prepare(incumbent = placed(symbol, 1, 0), permissive, QSizeF(1000, 800), 10, 10).has_value());
    }

    // A candidate's repeat key, made with the hash it keeps, finds the entries of a key made from the texts.
    void repeatKeyOfACandidate()
    {
        auto theme = themeOf(symbolStyle(plainText));
        const SymbolThemeLayer &layer = symbolLayer(*theme);
        QVERIFY(layer.source && layer.sourceLayer);
        const auto a = candidate(layer, 0, { 10, 10 }, QStringLiteral("Calle Mayor"));
        const auto b = candidate(layer, 0, { 90, 10 }, QStringLiteral("Calle Menor"));
        QHash<RepeatKey, int> anchors;
        // These keys compute their hash from the texts, the ones looked up below bring the
        // candidate's stored hash along. The lookup works just as long as both are computed in the
        // same way, so a change to one must be made to the other.
        anchors.insert(RepeatKey(*layer.source, *layer.sourceLayer, a->text), 1);
        anchors.insert(RepeatKey(*layer.source, *layer.sourceLayer, b->text), 2);
        QCOMPARE(anchors.value(RepeatKey(*layer.source, *layer.sourceLayer, a->text, a->repeatKeyHash())), 1);
        QCOMPARE(anchors.value(RepeatKey(*layer.source, *layer.sourceLayer, b->text, b->repeatKeyHash())), 2);
        // The same text at another anchor has the same hash: the position is not part of it.
        QCOMPARE(a->repeatKeyHash(), candidate(layer, 0, { 50, 50 }, a->text)->repeatKeyHash());
        QVERIFY(a->repeatKeyHash() != b->repeatKeyHash());
    }

    void repeatDistance_data()
    {
        QTest::addColumn<double>("across");
        QTest::addColumn<bool>("bothDrawn");
        QTest::newRow("3 px across") << 3.0 << false;
        QTest::newRow("20 px across") << 20.0 << true;
    }
    void repeatDistance()
    {
        QFETCH(double, across);
        QFETCH(bool, bothDrawn);
        auto theme = themeOf(symbolStyle(QStringLiteral(
            R"("text-field": "x", "symbol-placement": "line", "symbol-spacing": 250, "text-size": 12)")));
        const auto &layer = symbolLayer(*theme);
        // The line starts at x = 0, so the distance along it equals the anchor's x. The feature
        // index differs between the two lines, as for two streets of one name.
        auto line = [&](double y, double anchorX, int feature) {
            auto s = candidate(layer, 0, { anchorX, y }, QStringLiteral("Calle"), TileKey(10, 0, 0), feature);
            s->alongLine = true;
            s->path = std::make_shared<SymbolPath>(
                std::vector<float> { 0, float(y), 400, float(y) }, std::vector<float> { 0, 400 });
            s->pathDistance = anchorX;
            return s;
        };
        LabelPainter painter;
        // The anchors are 100 pixels apart along the lines, enough room for two short texts of
        // size 12. If the second is missing it is for the repeated name, as 100 is less than the
        // spacing of 250. At 20 pixels across, the lines count as separate and both names stay.
        const auto drawn
            = paintFrame(painter, { placed(line(100, 100, 0), 1, 0), placed(line(100 + across, 200, 1), 2, 1) }, 10);
        QVERIFY(isDrawn(drawn, 1));
        QCOMPARE(isDrawn(drawn, 2), bothDrawn);
    }

    // ------------------------------------------------------------ icon fit

    void iconTextFit_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QRectF>("rect");
        // The text box is 100 × 20 and the padding is given as top, right, bottom, left. Fitting
        // both ways adds 4 at the sides and 2 above and below. Fitting the width leaves the
        // vertical extent at 0 to 20, without padding.
        QTest::newRow("both") << QStringLiteral("both") << QRectF(QPointF(-4, -2), QPointF(104, 22));
        QTest::newRow("width") << QStringLiteral("width") << QRectF(QPointF(-4, 0), QPointF(104, 20));
    }
    void iconTextFit()
    {
        QFETCH(QString, mode);
        QFETCH(QRectF, rect);
        auto theme = themeOf(symbolStyle(QStringLiteral(R"("icon-text-fit-padding": [2, 4, 2, 4])")));
        DrawableIcon icon;
        icon.sprite.width = icon.sprite.height = 20;
        const DrawableIcon fitted = LabelPainter::fitIcon(
            icon, mode, symbolLayer(*theme), EvalContext(1), QRectF(0, 0, 100, 20), 0, { 50, 10 });
        QCOMPARE(fitted.rectangle, rect);
        // The sprite has no stretchable zones, so it is scaled as one piece and needs no mesh.
        QVERIFY(!fitted.mesh);
    }

    void stretchableIcon()
    {
        // The content of the 30 pixel sprite, from 5 to 25, is laid over 0 to 100, so the whole
        // sprite spans -5 to 105. The outer parts keep their 10 pixels each, and the zone between
        // them takes the remaining 110 - 20 = 90, from 5 to 95.
        const auto segments
            = LabelPainter::fitAxis(true, QList<std::pair<double, double>> { { 10, 20 } }, 0, 100, 30, 5, 25, 1);
        QCOMPARE(segments.size(), 3);
        const double expected[3][4] = { { 0, 10, -5, 5 }, { 10, 20, 5, 95 }, { 20, 30, 95, 105 } };
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(segments[i].sourceStart, expected[i][0]);
            QCOMPARE(segments[i].sourceEnd, expected[i][1]);
            QCOMPARE(segments[i].destinationStart, expected[i][2]);
            QCOMPARE(segments[i].destinationEnd, expected[i][3]);
        }
        // A target narrower than the fixed parts collapses the stretchable zone.
        const auto narrow
            = LabelPainter::fitAxis(true, QList<std::pair<double, double>> { { 10, 20 } }, 0, 5, 30, 5, 25, 1);
        // Here the sprite spans 5 + 5 + 5 = 15 pixels, less than the 20 of its fixed parts. The
        // zone would get -5 and is held at 0, so no segment runs backwards.
        QCOMPARE(narrow[1].destinationEnd - narrow[1].destinationStart, 0.0);
    }

    // ------------------------------------------------------------ fixture tiles

    // The placed labels of the dense benchmark view, over three frames in a row with a small pan between them (so
    // that the memory, the incumbents and the kept order take part): how many are placed and where, pinned.
    void denseViewPlacementIsPinned_data()
    {
        QTest::addColumn<double>("degrees");
        QTest::addColumn<QList<int>>("counts");
        QTest::addColumn<QString>("print");
        // There is a count for each of the three frames, but one print over all of them, so a
        // shift in any frame changes it. Layout, identity, placement or the fixture tiles can all
        // cause a new value.
        QTest::newRow("north up") << 0.0 << QList<int> { 839, 839, 839 } << QStringLiteral("b64a3e2dde7f93ff");
        QTest::newRow("rotated 30") << 30.0 << QList<int> { 731, 731, 730 } << QStringLiteral("5b9bff7cd9405440");
    }
    void denseViewPlacementIsPinned()
    {
        QFETCH(double, degrees);
        QFETCH(QList<int>, counts);
        QFETCH(QString, print);
        auto theme = themeOf(cityStyle());
        LabelIdentityIndex identity;
        LabelPainter painter;
        PlacementPrint fingerprint;
        QList<int> placedCounts;
        qint64 now = 0;
        for (int frame = 0; frame < 3; ++frame) {
            // The offset grows with the frame number, to (-14.5, 7) in the last one. Painter and
            // identity index live outside the loop, as the later frames are meant to build on the
            // earlier ones.
            const QList<PlacedSymbol> candidates = denseView(*theme, identity, degrees, QPointF(-7.25, 3.5) * frame);
            bool translucent = false;
            const QList<DrawableSymbol> drawn
                = painter.placeFrame({}, now += 16000, 0, QSizeF(1920, 1080), 12, candidates, translucent);
            placedCounts.append(int(drawn.size()));
            fingerprint.add(drawn);
        }
        // The values are printed before the comparisons, because a failed one leaves the test.
        // With the variable set, a run shows what to pin after an intended change.
        if (qEnvironmentVariableIsSet("LABELS_DEBUG"))
            qInfo() << placedCounts << QString::number(fingerprint.hash, 16);
        QCOMPARE(placedCounts, counts);
        QCOMPARE(QString::number(fingerprint.hash, 16), print);
    }

    void steadyWhilePanningAndZooming()
    {
        auto theme = themeOf(cityStyle());
        const QByteArray bytes = cityTile(12);
        const TileKey data(10, 500, 380);
        const auto prepared = prepareTile(bytes, data);
        LabelIdentityIndex identity;
        LabelPainter painter;
        const QSize view(900, 700);

        // The display tiles of one zoom with their candidates and ids.
        struct Tile
        {
            TileKey key;
            SymbolListPtr symbols;
            LabelIds ids;
        };
        // One data tile at zoom 10 feeds all the display tiles under it: 2 × 2 at zoom 11 and 4 ×
        // 4 at zoom 12. The layout is done at one zoom less than the tile's, the same one the
        // frame is painted at.
        auto tilesAt = [&](int z) {
            QList<Tile> tiles;
            const int n = 1 << (z - 10);
            for (int dx = 0; dx < n; ++dx) {
                for (int dy = 0; dy < n; ++dy) {
                    DisplayTileData d;
                    d.key = TileKey(z, data.x * n + dx, data.y * n + dy);
                    d.sources.insert(QStringLiteral("base"), prepared);
                    auto symbols = std::make_shared<SymbolList>(SymbolLayouter::layout(d, false, *theme, z - 1));
                    // The identity index is the same for both zooms. That is what lets a place
                    // name keep its id when its tile is replaced by the ones of the next zoom.
                    tiles.append({ d.key, symbols, identity.assign(d.key, *symbols, {}) });
                }
            }
            return tiles;
        };
        // A frame with the map's corner at the offset, at zoom z (the data tile spans 256 × 2^(z − 10) pixels).
        auto frame = [&](const QList<Tile> &tiles, int z, QPointF offset, qint64 now) {
            QList<PlacedSymbol> candidates;
            for (const Tile &t : tiles) {
                const TileKey &k = t.key;
                // The origin counts the tiles from the corner of the data tile. At zoom 11 the
                // tile with x = 1001 is one to the right of 500 × 2 = 1000, so it starts 256
                // pixels from the offset.
                const QPointF origin = offset
                    + QPointF((k.x - data.x * (1 << (z - 10))) * 256.0, (k.y - data.y * (1 << (z - 10))) * 256.0);
                for (qsizetype i = 0; i < t.symbols->size(); ++i) {
                    PlacedSymbol p = placed((*t.symbols)[i], t.ids[i], int(candidates.size()), origin, 1);
                    candidates.append(p);
                }
            }
            paintFrame(painter, candidates, z - 1, view, now);
            if (qEnvironmentVariableIsSet("LABELS_DEBUG"))
                qInfo() << "frame" << z << candidates.size() << painter.drawnLabels().size();
            QHash<int, QPointF> out;
            for (const DrawableSymbol &d : painter.drawnLabels())
                out.insert(d.placed.labelId, d.placed.anchor);
            // No two drawn labels overlap.
            const auto &drawn = painter.drawnLabels();
            // This pass just reports each overlapping pair with its texts and boxes. It runs over
            // all of them before the next loop gives up at the first.
            for (qsizetype i = 0; i < drawn.size(); ++i) {
                for (qsizetype j = i + 1; j < drawn.size(); ++j) {
                    for (const QRectF &a : innerShapes(drawn[i])) {
                        for (const QRectF &b : innerShapes(drawn[j]))
                            if (CollisionIndex::collides(a, b))
                                qWarning() << drawn[i].placed.symbol->text << drawn[j].placed.symbol->text << a << b;
                    }
                }
            }
            // QVERIFY cannot be used in a lambda that returns a value, so an overlap is answered
            // with an empty result. The callers treat an empty result as a failure.
            for (qsizetype i = 0; i < drawn.size(); ++i)
                for (qsizetype j = i + 1; j < drawn.size(); ++j)
                    for (const QRectF &a : innerShapes(drawn[i]))
                        for (const QRectF &b : innerShapes(drawn[j]))
                            if (CollisionIndex::collides(a, b))
                                return QHash<int, QPointF>();
            return out;
        };

        const QList<Tile> z11 = tilesAt(11);
        qint64 now = 0;
        QHash<int, QPointF> before = frame(z11, 11, QPointF(100, 50), now);
        // The steps below check just the labels that were drawn before. With hardly any labels
        // they would pass without testing anything.
        QVERIFY(before.size() > 20);
        // Pan in steps across the tile borders: every label drawn before that stays well inside the view stays
        // drawn, moved by the pan.
        const QRectF inner(QPointF(60, 60), QPointF(view.width() - 60, view.height() - 60));
        // Eight steps move the map by (-164, -82) in total. Labels that end up within 60 pixels of
        // the view's edge are left out of the check, as they may rightly go there.
        for (int step = 1; step <= 8; ++step) {
            const QPointF pan(-20.5, -10.25);
            const QPointF offset = QPointF(100, 50) + pan * step;
            const QHash<int, QPointF> after = frame(z11, 11, offset, now += 16000);
            QVERIFY2(!after.isEmpty(), "labels overlap");
            for (auto it = before.cbegin(); it != before.cend(); ++it) {
                const QPointF moved = it.value() + pan;
                if (!inner.contains(moved))
                    continue;
                QVERIFY2(after.contains(it.key()),
                    qPrintable(QStringLiteral("label %1 lost at step %2").arg(it.key()).arg(step)));
                // The anchor has to move exactly with the map; the small tolerance covers
                // rounding. A label that was found but placed elsewhere would fail here.
                QVERIFY(std::hypot(after[it.key()].x() - moved.x(), after[it.key()].y() - moved.y()) < 1e-6);
            }
            // Each step is compared with the one before it, so labels that came into view on the
            // way are followed as well.
            before = after;
        }

        // A zoom step: the point labels (place names) drawn at zoom 11 keep their ids and stay drawn at zoom 12
        // around the same ground.
        const QPointF offset11 = QPointF(100, 50) + QPointF(-20.5, -10.25) * 8;
        // These are collected from the painter's last frame, the eighth step, whose offset is
        // computed again above as (-64, -32). Painting another frame in between would break the
        // match.
        QHash<int, QPointF> places11;
        for (const DrawableSymbol &d : painter.drawnLabels()) {
            if (d.placed.symbol->layerIndex == 2)
                places11.insert(d.placed.labelId, d.placed.anchor);
        }
        QVERIFY(places11.size() > 5);
        const QList<Tile> z12 = tilesAt(12);
        // Zooming in about the view's centre doubles every distance from it.
        const QPointF centre(view.width() / 2.0, view.height() / 2.0);
        // With the centre at (450, 350) the offset (-64, -32) becomes (-578, -414). The same
        // formula gives the expected anchors below: a label at (500, 400) moves to (550, 450).
        const QHash<int, QPointF> after = frame(z12, 12, centre + (offset11 - centre) * 2, now += 16000);
        QVERIFY2(!after.isEmpty(), "labels overlap");
        int kept = 0;
        for (auto it = places11.cbegin(); it != places11.cend(); ++it) {
            const QPointF expected = centre + (it.value() - centre) * 2;
            if (!inner.contains(expected))
                continue;
            QVERIFY2(after.contains(it.key()), qPrintable(QStringLiteral("place label %1 lost").arg(it.key())));
            QVERIFY(std::hypot(after[it.key()].x() - expected.x(), after[it.key()].y() - expected.y()) < 1e-6);
            ++kept;
        }
        // Zooming in pushes many labels out of the view, and those are skipped. This makes sure
        // that at least one was really compared.
        QVERIFY(kept > 0);
    }
};

} // namespace

// The test class is hidden in the unnamed namespace, so this function is the way to reach it from
// other files. The object is made without a parent and belongs to the caller.
QObject *createLabelFrameTest()
{
    return new LabelFrameTest;
}

#include "label_frame_test.moc"
