// The collision grid and the symbol rules of one layer, and the placement decision that combines them.
#include "engine_labels_tests.h"
#include "label_fixtures.h"

#include "labels/collision_index.h"
#include "labels/symbol_rules.h"

#include <QTest>

#include <algorithm>
#include <random>

using namespace vme;
using namespace labelfixtures;

// Lets Overlap be stored in a QVariant, which addColumn<Overlap> and QFETCH need. The macro
// specialises a template, so it must stand outside any namespace and name the enum in full.
Q_DECLARE_METATYPE(vme::Overlap)

namespace {

// QTest runs each private slot as a test and feeds it the rows of the slot of the same name ending
// in _data. The tests share no members: each builds its own index, theme and rules table, so they
// can run alone or in any order.
class CollisionRulesTest : public QObject
{
    Q_OBJECT

private slots:
    // Edges count as strict: boxes that share only an edge are free, and 0.01 px of real overlap
    // is enough to block. The rows go through the left, top and right edges of the stored box and
    // then a box fully inside it.
    void touchingBoxesDoNotCollide_data()
    {
        QTest::addColumn<QRectF>("box");
        QTest::addColumn<bool>("free");
        // The stored box spans x 100..200, y 100..150.
        QTest::newRow("right edge on its left edge") << QRectF(QPointF(0, 120), QPointF(100, 130)) << true;
        QTest::newRow("0.01 px further right") << QRectF(QPointF(0, 120), QPointF(100.01, 130)) << false;
        QTest::newRow("bottom edge on its top edge") << QRectF(QPointF(120, 0), QPointF(130, 100)) << true;
        QTest::newRow("0.01 px lower") << QRectF(QPointF(120, 0), QPointF(130, 100.01)) << false;
        QTest::newRow("left edge on its right edge") << QRectF(QPointF(200, 120), QPointF(300, 130)) << true;
        QTest::newRow("inside") << QRectF(QPointF(150, 110), QPointF(160, 120)) << false;
    }
    void touchingBoxesDoNotCollide()
    {
        QFETCH(QRectF, box);
        QFETCH(bool, free);
        // A fresh index for each row keeps a box of one row from blocking the next. Both sides use
        // Overlap::never, so the geometry alone decides the answer.
        CollisionIndex index(QSizeF(1000, 800));
        index.insert(QRectF(QPointF(100, 100), QPointF(200, 150)), Overlap::never);
        QCOMPARE(index.free(box, Overlap::never), free);
    }

    void gridCellsAndFarBoxes()
    {
        // The expected values fit cells of 128 px that start at -512. (-600 + 512) / 128 is about
        // -0.69, which must round down to -1; plain truncation would give 0 and mix boxes before
        // the grid with those in its first cell.
        QCOMPARE(CollisionIndex::cellOf(-600), -1);
        QCOMPARE(CollisionIndex::cellOf(-512), 0);
        // These widths fit the view plus 512 px, divided by 128 and rounded up: (1000 + 512) / 128
        // = 11.8 gives 12. An empty view still has 512 / 128 = 4 cells.
        QCOMPARE(CollisionIndex(QSizeF(1000, 800)).rowWidth(), 12);
        QCOMPARE(CollisionIndex(QSizeF(0, 0)).rowWidth(), 4);
        QCOMPARE(CollisionIndex::permissive().rowWidth(), 1);

        CollisionIndex index(QSizeF(1000, 800));
        // Beyond the right edge, far off the top and huge boxes are still compared exactly.
        index.insert(QRectF(QPointF(5000, 100), QPointF(5100, 120)), Overlap::never);
        // This box lies left of -512 and far above the view, so it is before the first cell on
        // both axes.
        index.insert(QRectF(QPointF(-600, -3000), QPointF(-590, -2990)), Overlap::never);
        QVERIFY(!index.free(QRectF(QPointF(5050, 110), QPointF(5060, 115)), Overlap::never));
        // x 1050 is also past the view's right edge at 1000, but far from the stored 5000..5100. A
        // hit here would mean that boxes off the view are matched by cell and not by their
        // coordinates.
        QVERIFY(index.free(QRectF(QPointF(1050, 110), QPointF(1060, 115)), Overlap::never));
        QVERIFY(!index.free(QRectF(QPointF(-595, -2995), QPointF(-580, -2980)), Overlap::never));
        // The query covers both stored boxes from coordinates of a billion pixels, so turning such
        // values into cells must not lose the boxes in between.
        QVERIFY(!index.free(QRectF(QPointF(-1e9, -1e9), QPointF(1e9, 1e9)), Overlap::never));
        // A box with NaN collides with nothing and is not stored anywhere it could block.
        QVERIFY(index.free(QRectF(QPointF(qQNaN(), 0), QPointF(10, 10)), Overlap::never));

        // The same index reused for a new frame starts empty.
        index.reset(QSizeF(1000, 800));
        // The same query was blocked before the reset, so a box left over from the old frame would
        // show here.
        QVERIFY(index.free(QRectF(QPointF(5050, 110), QPointF(5060, 115)), Overlap::never));
        QCOMPARE(index.boxCount(), 0);
    }

    // Many boxes of every kind (small and wide, on and far off the view, on cell borders, with NaN) tested and
    // inserted one after the other, with the grid's answers compared with a plain list of every stored box.
    void gridAgreesWithPlainList_data()
    {
        // With the 300 x 200 view most far boxes miss the view, and with the empty view there is
        // no visible area at all, so the lookup outside the view gets as much testing as the one
        // inside.
        QTest::addColumn<QSizeF>("view");
        QTest::addColumn<int>("frames");
        QTest::newRow("1920 x 1080") << QSizeF(1920, 1080) << 3;
        QTest::newRow("300 x 200") << QSizeF(300, 200) << 2;
        QTest::newRow("empty view") << QSizeF(0, 0) << 1;
    }
    void gridAgreesWithPlainList()
    {
        QFETCH(QSizeF, view);
        QFETCH(int, frames);
        // The fixed seed makes a failure repeat on the same build. The boxes can differ between
        // standard libraries, because neither the distribution's algorithm nor the order in which
        // the arguments of one QRectF call are evaluated is fixed by the language.
        std::mt19937 random(11);
        const auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); };
        // Declared outside the frame loop on purpose: the frames reuse one index through reset,
        // while the plain list starts new each time, so anything that survives a reset makes the
        // two disagree.
        CollisionIndex index;
        int checked = 0, taken = 0;
        for (int frame = 0; frame < frames; ++frame) {
            index.reset(view);
            std::vector<std::pair<QRectF, Overlap>> stored;
            for (int i = 0; i < 3000; ++i) {
                QRectF box;
                // The remainder picks the kind of box, and 4 and 5 both fall to the default, so a
                // third of the boxes are glyphs.
                switch (i % 6) {
                case 0: // a far box
                    box = QRectF(uniform(-5000, 7000), uniform(-5000, 7000), uniform(1, 300), uniform(1, 40));
                    break;
                case 1: // edges on cell borders
                    // The left, top and right edges are exact multiples of 128, so many of these
                    // boxes meet edge to edge and land right on the limit between colliding and
                    // touching. Only the bottom edge falls inside a cell.
                    box = QRectF(128.0 * int(uniform(-6, 18)), 128.0 * int(uniform(-6, 12)), 128, 128 * uniform(0, 1));
                    break;
                case 2: // a wide label
                    box = QRectF(uniform(-600, view.width() + 600), uniform(-600, view.height() + 600),
                        uniform(100, 700), uniform(10, 30));
                    break;
                case 3: // NaN
                    // Alternates between NaN in the position (i = 3, 15, ...) and NaN in the width
                    // (i = 9, 21, ...), since each reaches different edges of the box.
                    box = i % 12 == 3 ? QRectF(qQNaN(), 0, 10, 10) : QRectF(5, 5, qQNaN(), 10);
                    break;
                default: // a glyph
                    box = QRectF(uniform(-200, view.width() + 200), uniform(-200, view.height() + 200), uniform(0, 20),
                        uniform(0, 20));
                }
                // The cast takes raw values 0 to 2. The test for 7 comes first, so i = 35 gives 2
                // and not 0. Of 35 boxes in a row 5 get 2, 6 get 0 and 24 get 1, and since 5 and 7
                // share no factor with 6, each kind of box meets each mode.
                const auto asked = Overlap(i % 7 == 0 ? 2 : i % 5 == 0 ? 0 : 1);
                // The reference answer: a box asked with always is free at once, otherwise a
                // stored box blocks it when they collide and at least one of the two is never. It
                // borrows CollisionIndex::collides, so this test checks which stored boxes are
                // found and how modes combine, while touchingBoxesDoNotCollide checks the edge
                // rule.
                const auto plainFree = [&](const QRectF &b, Overlap o) {
                    return o == Overlap::always || std::none_of(stored.begin(), stored.end(), [&](const auto &s) {
                        return (s.second == Overlap::never || o == Overlap::never)
                            && CollisionIndex::collides(b, s.first);
                    });
                };
                // Must be worked out before the insert below, or the box would be compared with
                // itself.
                const bool expected = plainFree(box, asked);
                QCOMPARE(index.free(box, asked), expected);
                // Asked again as a list, and the last box (found free before it was stored) asked once more.
                QCOMPARE(index.free(std::vector<QRectF> { box }, asked), expected);
                if (!stored.empty()) {
                    const QRectF &last = stored.back().first;
                    // Asking with never makes a stored box of any mode count. A last box of
                    // positive size now collides with itself, so an answer kept from before its
                    // insert would be wrong here.
                    QCOMPARE(index.free(std::vector<QRectF> { last }, Overlap::never), plainFree(last, Overlap::never));
                }
                // The second box is the first moved by (3, 1), so near an edge one can be blocked
                // while the other is not. A list is free only when none of its boxes is blocked.
                const std::vector<QRectF> pair { box, box.translated(3, 1) };
                // With always the pair is free whatever is stored, so the list is searched for the
                // other two modes only.
                bool pairExpected = asked == Overlap::always;
                if (!pairExpected) {
                    pairExpected = std::none_of(stored.begin(), stored.end(), [&](const auto &s) {
                        return (s.second == Overlap::never || asked == Overlap::never)
                            && (CollisionIndex::collides(pair[0], s.first)
                                || CollisionIndex::collides(pair[1], s.first));
                    });
                }
                QCOMPARE(index.free(pair, asked), pairExpected);
                ++checked;
                // Only boxes found free are stored, as in a real placement. Those asked with
                // always are free every time, so the stored boxes do overlap one another.
                if (expected) {
                    index.insert(box, asked);
                    stored.emplace_back(box, asked);
                    ++taken;
                }
            }
            // A box counts once however many cells it spans, and an accepted box with NaN counts
            // too although it blocks nothing.
            QCOMPARE(index.boxCount(), int(stored.size()));
        }
        // The fixture tests both answers many times.
        QVERIFY(taken > checked / 10 && taken < checked * 9 / 10);
    }

    void anchorSides_data()
    {
        // The sides are -1 for left or top, 0 for the middle and 1 for right or bottom, with y
        // growing downwards.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("horizontal");
        QTest::addColumn<int>("vertical");
        QTest::newRow("center") << "center" << 0 << 0;
        QTest::newRow("left") << "left" << -1 << 0;
        QTest::newRow("right") << "right" << 1 << 0;
        QTest::newRow("top") << "top" << 0 << -1;
        QTest::newRow("bottom") << "bottom" << 0 << 1;
        QTest::newRow("top-left") << "top-left" << -1 << -1;
        QTest::newRow("top-right") << "top-right" << 1 << -1;
        QTest::newRow("bottom-left") << "bottom-left" << -1 << 1;
        QTest::newRow("bottom-right") << "bottom-right" << 1 << 1;
        // Unknown names of a known length, and letter case, give the centre.
        QTest::newRow("tip") << "tip" << 0 << 0;
        QTest::newRow("Left") << "Left" << 0 << 0;
        // The misspelt name has the same 12 letters' length as bottom-right, so a lookup that
        // trusts length and first letters would wrongly accept it.
        QTest::newRow("bottom-rigth") << "bottom-rigth" << 0 << 0;
        QTest::newRow("empty") << "" << 0 << 0;
    }
    void anchorSides()
    {
        QFETCH(QString, name);
        QFETCH(int, horizontal);
        QFETCH(int, vertical);
        const SymbolRules::AnchorSides sides = SymbolRules::anchorSides(name);
        QCOMPARE(sides.horizontal, horizontal);
        QCOMPARE(sides.vertical, vertical);
        // The anchored rectangle puts that side of a 64 × 32 box on the point.
        const QRectF r = LabelPainter::anchoredRect(name, { 100, 50 }, 64, 32);
        QCOMPARE(r.size(), QSizeF(64, 32));
        // 32 is half the width, so left (-1) gives 100 - 0 = 100 with the box to the right of the
        // point, center gives 68, and right gives 100 - 64 = 36 with the box ending at the point.
        // The top edge follows the same way with half the height, 16.
        QCOMPARE(r.left(), 100 - 32.0 * (horizontal + 1));
        QCOMPARE(r.top(), 50 - 16.0 * (vertical + 1));
    }

    // The rule depends on who asks: a box asked with always gets past a stored never, but a box
    // asked with never is blocked by a stored always. Between the other modes, never on either
    // side blocks.
    void overlapModes_data()
    {
        QTest::addColumn<Overlap>("stored");
        QTest::addColumn<Overlap>("asked");
        QTest::addColumn<bool>("free");
        QTest::newRow("never/never") << Overlap::never << Overlap::never << false;
        QTest::newRow("never/cooperative") << Overlap::never << Overlap::cooperative << false;
        QTest::newRow("never/always") << Overlap::never << Overlap::always << true;
        QTest::newRow("cooperative/never") << Overlap::cooperative << Overlap::never << false;
        QTest::newRow("cooperative/cooperative") << Overlap::cooperative << Overlap::cooperative << true;
        QTest::newRow("always/never") << Overlap::always << Overlap::never << false;
        QTest::newRow("always/cooperative") << Overlap::always << Overlap::cooperative << true;
    }
    void overlapModes()
    {
        QFETCH(Overlap, stored);
        QFETCH(Overlap, asked);
        QFETCH(bool, free);
        CollisionIndex index(QSizeF(400, 400));
        const QRectF box(10, 10, 50, 20);
        index.insert(box, stored);
        // Moved by (5, 5) the 50 x 20 box still overlaps the stored one, so the modes alone decide
        // the answer.
        QCOMPARE(index.free(box.translated(5, 5), asked), free);
    }

    void permissiveAndEdgeBounds()
    {
        // A default-constructed index is permissive: it reports room even for the very box that
        // was just inserted.
        CollisionIndex permissive;
        permissive.insert(QRectF(0, 0, 100, 100), Overlap::never);
        QVERIFY(permissive.free(QRectF(0, 0, 100, 100), Overlap::never));
        const QRectF bounds(0, 0, 256, 256);
        // The box starts at x -10, outside the bounds, so a permissive index passes over the
        // bounds as well as collisions.
        QVERIFY(permissive.free(QRectF(-10, 0, 20, 20), Overlap::never, &bounds));

        CollisionIndex index(QSizeF(400, 400));
        // A box that fills the bounds exactly counts as inside.
        QVERIFY(index.free(QRectF(0, 0, 256, 256), Overlap::never, &bounds));
        // Half a pixel outside is refused even with always, so the bounds are a separate condition
        // that no overlap mode lifts.
        QVERIFY(!index.free(QRectF(-0.5, 0, 20, 20), Overlap::always, &bounds));
    }

    // The drawing order follows from the other rules: none while nothing may overlap, screenY once
    // text or icon may overlap or ignores placement, and sortKey for a data-driven key. A constant
    // key cannot tell symbols apart and so gives none, and "source" gives none even with overlap
    // allowed.
    void resolvedRules_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<Overlap>("textOverlap");
        QTest::addColumn<Overlap>("iconOverlap");
        QTest::addColumn<int>("zOrder");
        QTest::newRow("defaults") << QString() << Overlap::never << Overlap::never << int(ZOrder::none);
        QTest::newRow("allow overlap") << QStringLiteral(R"("text-allow-overlap": true)") << Overlap::always
                                       << Overlap::never << int(ZOrder::screenY);
        QTest::newRow("overlap wins over allow")
            << QStringLiteral(R"("text-allow-overlap": true, "text-overlap": "cooperative")") << Overlap::cooperative
            << Overlap::never << int(ZOrder::screenY);
        QTest::newRow("icon allow overlap") << QStringLiteral(R"("icon-allow-overlap": true)") << Overlap::never
                                            << Overlap::always << int(ZOrder::screenY);
        QTest::newRow("data-driven sort key") << QStringLiteral(R"("symbol-sort-key": ["get", "rank"])")
                                              << Overlap::never << Overlap::never << int(ZOrder::sortKey);
        QTest::newRow("constant sort key")
            << QStringLiteral(R"("symbol-sort-key": 3)") << Overlap::never << Overlap::never << int(ZOrder::none);
        QTest::newRow("source order") << QStringLiteral(R"("symbol-z-order": "source", "text-allow-overlap": true)")
                                      << Overlap::always << Overlap::never << int(ZOrder::none);
        QTest::newRow("ignore placement") << QStringLiteral(R"("text-ignore-placement": true)") << Overlap::never
                                          << Overlap::never << int(ZOrder::screenY);
    }
    void resolvedRules()
    {
        QFETCH(QString, layout);
        QFETCH(Overlap, textOverlap);
        QFETCH(Overlap, iconOverlap);
        QFETCH(int, zOrder);
        auto theme = themeOf(symbolStyle(layout));
        SymbolRulesTable table;
        // Kept as a reference because the address is compared below: a second call must return
        // this same object and not an equal copy.
        SymbolRules &rules = table.of(symbolLayer(*theme), 12);
        const EvalContext context(12);
        QCOMPARE(rules.textOverlap(context), textOverlap);
        QCOMPARE(rules.iconOverlap(context), iconOverlap);
        // In each row the order can be settled from the style alone, even for the data-driven sort
        // key, where only the key's value differs by feature.
        QVERIFY(rules.zOrder.has_value());
        QCOMPARE(int(*rules.zOrder), zOrder);
        // The same layer at the same zoom gives the same rules, resolved once.
        QCOMPARE(&table.of(symbolLayer(*theme), 12), &rules);
        QCOMPARE(table.size(), 1);
    }

    // When the overlap itself comes from a feature property, neither the overlap nor the order
    // that depends on it can be fixed per layer. Both stay empty and are worked out from the
    // context of each feature.
    void featureDependentRules()
    {
        auto theme = themeOf(symbolStyle(
            QStringLiteral(R"("text-allow-overlap": ["get", "free"], "symbol-sort-key": ["get", "rank"])")));
        SymbolRulesTable table;
        SymbolRules &rules = table.of(symbolLayer(*theme), 5);
        QVERIFY(!rules.resolvedTextOverlap);
        QVERIFY(!rules.zOrder);
        const ValueMap free { { QStringLiteral("free"), true }, { QStringLiteral("rank"), 4 } };
        const ValueMap busy { { QStringLiteral("free"), false } };
        QCOMPARE(rules.textOverlap(EvalContext(5, free, QStringLiteral("Point"))), Overlap::always);
        QCOMPARE(rules.textOverlap(EvalContext(5, busy, QStringLiteral("Point"))), Overlap::never);
        auto symbol = candidate(symbolLayer(*theme), 0, { 10, 10 }, QStringLiteral("A"));
        // The candidate helper does not evaluate the style, so the sort key is set by hand to
        // match the rank of 4 in the properties.
        symbol->sortKey = 4;
        // The origin at y 300 keeps the screen position far from 4, so a key of 4.0 must come from
        // the sort key and not from the y order.
        const PlacedSymbol p = placed(symbol, 1, 0, { 0, 300 });
        QCOMPARE(rules.zOrderKey(EvalContext(5, free, QStringLiteral("Point")), p), 4.0);
    }

    void insetsJustifyAndTranslation()
    {
        // The list follows the CSS order top, right, bottom, left, while QMarginsF takes left,
        // top, right, bottom. So { 2, 4 } means 2 above and below and 4 at the sides; a fifth
        // value is ignored and an empty list gives no insets.
        QCOMPARE(SymbolRules::insetsOf({ 2, 4 }), QMarginsF(4, 2, 4, 2));
        QCOMPARE(SymbolRules::insetsOf({ 1, 2, 3 }), QMarginsF(2, 1, 2, 3));
        QCOMPARE(SymbolRules::insetsOf({ 1, 2, 3, 4, 5 }), QMarginsF(4, 1, 2, 3));
        QCOMPARE(SymbolRules::insetsOf({ 3 }), QMarginsF(3, 3, 3, 3));
        QCOMPARE(SymbolRules::insetsOf({}), QMarginsF());
        // "auto" takes the horizontal side of the anchor, so an anchor with none, such as "top",
        // gives center. A named value wins over the anchor, and an unknown one gives center even
        // when the anchor is "left".
        QCOMPARE(SymbolRules::justify(QStringLiteral("auto"), QStringLiteral("bottom-right")), QStringLiteral("right"));
        QCOMPARE(SymbolRules::justify(QStringLiteral("auto"), QStringLiteral("top")), QStringLiteral("center"));
        QCOMPARE(SymbolRules::justify(QStringLiteral("left"), QStringLiteral("right")), QStringLiteral("left"));
        QCOMPARE(SymbolRules::justify(QStringLiteral("odd"), QStringLiteral("left")), QStringLiteral("center"));

        for (const char *anchor : { "map", "viewport" }) {
            auto theme = themeOf(symbolStyle(QString(), 0, 24,
                QStringLiteral(R"("text-translate": [10, 0], "text-translate-anchor": "%1")").arg(anchor)));
            SymbolRulesTable table;
            SymbolRules &rules = table.of(symbolLayer(*theme), 3);
            const PlacedSymbol p
                = placed(candidate(symbolLayer(*theme), 0, { 0, 0 }, QStringLiteral("A")), 1, 0, {}, 1, M_PI / 2);
            const QPointF moved = rules.textTranslation(EvalContext(3), p);
            // The symbol is turned by a quarter. With "map" the offset turns along, so (10, 0)
            // becomes (10 cos 90°, 10 sin 90°) = (0, 10); with "viewport" it stays as written.
            const QPointF expected = QLatin1String(anchor) == QLatin1String("map") ? QPointF(0, 10) : QPointF(10, 0);
            // M_PI / 2 is not an exact quarter turn in a double, so the cosine leaves a tiny rest
            // and the result is compared with a tolerance.
            QVERIFY2(std::abs(moved.x() - expected.x()) < 1e-9 && std::abs(moved.y() - expected.y()) < 1e-9, anchor);
        }
    }

    // Which part of a label is placed when the other has no room, by the optional flags.
    void optionalParts_data()
    {
        // A flag says that its own part may be missing, not that the other may. With only the text
        // optional a blocked text leaves the icon, but a blocked icon drops the whole label.
        QTest::addColumn<bool>("textOptional");
        QTest::addColumn<bool>("iconOptional");
        QTest::addColumn<bool>("textRoom");
        QTest::addColumn<bool>("iconRoom");
        QTest::addColumn<int>("placed"); // -1 none, else bit 1 text, bit 2 icon
        QTest::newRow("neither optional, both fit") << false << false << true << true << 3;
        QTest::newRow("neither optional, text blocked") << false << false << false << true << -1;
        QTest::newRow("text optional, text blocked") << true << false << false << true << 2;
        QTest::newRow("text optional, icon blocked") << true << false << true << false << -1;
        QTest::newRow("icon optional, icon blocked") << false << true << true << false << 1;
        QTest::newRow("icon optional, text blocked") << false << true << false << true << -1;
        QTest::newRow("both optional, icon blocked") << true << true << true << false << 1;
        QTest::newRow("both optional, text blocked") << true << true << false << true << 2;
    }
    void optionalParts()
    {
        QFETCH(bool, textOptional);
        QFETCH(bool, iconOptional);
        QFETCH(bool, textRoom);
        QFETCH(bool, iconRoom);
        QFETCH(int, placed);
        auto theme = themeOf(symbolStyle(QStringLiteral(R"("text-optional": %1, "icon-optional": %2)")
                                             .arg(textOptional ? "true" : "false", iconOptional ? "true" : "false")));
        LabelPainter painter;
        CollisionIndex index(QSizeF(400, 400));
        // The icon spans y 80..100 and the text y 100..114, so they only touch. The boxes inserted
        // below block one part each: the text's copy starts at y 105, clear of the icon, and the
        // icon's copy still ends at y 100, on the text's edge.
        const QRectF textBox(100, 100, 60, 14), iconBox(120, 80, 20, 20), blocker(0, 0, 1, 1);
        if (!textRoom)
            index.insert(textBox.translated(0, 5), Overlap::never);
        if (!iconRoom)
            index.insert(iconBox.translated(5, 0), Overlap::never);
        const std::vector<QRectF> text { textBox }, icon { iconBox };
        // Taken after the blocking boxes are stored, so the difference below counts only what
        // place inserts.
        const int before = index.boxCount();
        const auto result = painter.place(symbolLayer(*theme), EvalContext(10), index, &text, &icon, nullptr);
        // Packs the result into the data column's form: text alone is 1, icon alone 2, both 1 | 2
        // = 3, and no placement at all -1.
        QCOMPARE(result.has_value() ? int(result->text) | (int(result->icon) << 1) : -1, placed);
        // Only the boxes of the placed parts are inserted.
        const int inserted = placed < 0 ? 0 : ((placed & 1) ? 1 : 0) + ((placed & 2) ? 1 : 0);
        QCOMPARE(index.boxCount() - before, inserted);
        Q_UNUSED(blocker);
    }

    void ignorePlacementTakesNoSpace()
    {
        auto theme = themeOf(symbolStyle(QStringLiteral(R"("text-ignore-placement": true)")));
        LabelPainter painter;
        CollisionIndex index(QSizeF(400, 400));
        const std::vector<QRectF> text { QRectF(10, 10, 50, 10) };
        QVERIFY(painter.place(symbolLayer(*theme), EvalContext(1), index, &text, nullptr, nullptr));
        // The text was placed in this very box, yet even a never query finds it free, so ignoring
        // placement means that the box is not left behind as an obstacle.
        QVERIFY(index.free(text.front(), Overlap::never));
        // Reusing the last placement (permissive index) keeps what is present.
        CollisionIndex permissive;
        const auto again = painter.place(symbolLayer(*theme), EvalContext(1), permissive, &text, nullptr, nullptr);
        QVERIFY(again && again->text && !again->icon);
        // With neither a text nor an icon box there is nothing to place, and the result is empty
        // even though a permissive index refuses nothing.
        QVERIFY(!painter.place(symbolLayer(*theme), EvalContext(1), permissive, nullptr, nullptr, nullptr));
    }
};

} // namespace

// The class is local to this file, so other files can create the test only through this function.
// The object has no parent, so the caller has to delete it.
QObject *createCollisionRulesTest()
{
    return new CollisionRulesTest;
}

#include "collision_rules_test.moc"
