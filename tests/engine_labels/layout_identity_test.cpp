// Label candidates of a display tile, and the label ids that keep one label the same across tiles and zooms.
#include "engine_labels_tests.h"
#include "label_fixtures.h"

#include "labels/label_identity_index.h"
#include "labels/symbol_layouter.h"
#include "render/display_tile_data.h"
#include "support/mvt_writer.h"

#include <QTest>

#include <cmath>

using namespace vme;
using namespace labelfixtures;
using quorvane::test::MvtWriter;

// Lets QTest store a TileKey in a data table, which sharingAcrossTilesAndZooms needs for its first
// column. The macro specialises a Qt template, so it has to stand outside the anonymous namespace
// below.
Q_DECLARE_METATYPE(vme::TileKey)

namespace {

using Pt = MvtWriter::Pt;

// One feature in the "names" layer of a tile at the key, in display pixels of a display tile of the same key
// (16 extent units per pixel).
QByteArray featureTile(MvtWriter::GeomType type, const std::vector<std::uint32_t> &geometry, const QString &name)
{
    MvtWriter writer;
    auto &layer = writer.addLayer(QStringLiteral("names"));
    // The layer and the feature are references into the writer, so the id and the name must be set
    // before write() turns them into bytes.
    auto &f = layer.addFeature(type, geometry);
    f.id = 1;
    f.properties.append({ QStringLiteral("name"), MvtWriter::string(name) });
    return writer.write();
}

Pt px(double x, double y)
{
    // Rounds to the nearest extent unit instead of cutting off, so negative positions come out
    // right too: -0.5 px gives -8 and 256.5 px gives 4104. Multiples of a sixteenth of a pixel
    // survive exactly, which the exact anchors below rely on.
    return Pt(std::int64_t(std::llround(x * 16)), std::int64_t(std::llround(y * 16)));
}

// Runs one tile through the layouter as the single source of a display tile. With the defaults the
// display tile and the data tile are the same, so expected anchors can be read straight from the
// px() coordinates; deeperDisplayTile passes different keys to test the cut-out.
SymbolList layoutOf(const QByteArray &tile, const QString &layout, double styleZoom = 10, bool tileLabels = false,
    const TileKey &display = TileKey(10, 3, 4), const TileKey &data = TileKey(10, 3, 4), double minzoom = 0)
{
    auto theme = themeOf(symbolStyle(layout, minzoom));
    DisplayTileData d;
    d.key = display;
    d.sources.insert(QStringLiteral("base"), prepareTile(tile, data));
    auto out = SymbolLayouter::layout(d, tileLabels, *theme, styleZoom);
    // Keep the theme alive with the candidates for the duration of the test.
    static std::vector<std::shared_ptr<Theme>> keep;
    keep.push_back(theme);
    return out;
}

// Only %1 is filled in, by arg() with the spacing; the braces around the name are left for the
// style to resolve per feature.
const QString lineName = QStringLiteral(R"("text-field": "{name}", "symbol-placement": "line", "symbol-spacing": %1)");

class LayoutIdentityTest : public QObject
{
    Q_OBJECT

private slots:
    // The line under test is 200 px long. A spacing of 50 gives anchors from the start onwards but
    // none at the far end, 200. A spacing of 250 does not fit, so a single anchor at the middle,
    // 100, is expected, the same as for line-center.
    void lineAnchors_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QList<double>>("distances");
        QTest::newRow("spacing 50") << lineName.arg(50) << QList<double> { 0, 50, 100, 150 };
        QTest::newRow("spacing 250") << lineName.arg(250) << QList<double> { 100 };
        QTest::newRow("line-center") << QStringLiteral(R"("text-field": "{name}", "symbol-placement": "line-center")")
                                     << QList<double> { 100 };
    }
    void lineAnchors()
    {
        QFETCH(QString, layout);
        QFETCH(QList<double>, distances);
        const auto tile
            = featureTile(MvtWriter::LineString, MvtWriter::line({ px(0, 100), px(200, 100) }), QStringLiteral("Río"));
        const SymbolList symbols = layoutOf(tile, layout);
        // A failing QCOMPARE returns from the test, so the loop below can index both lists with
        // the same i.
        QCOMPARE(symbols.size(), distances.size());
        for (qsizetype i = 0; i < symbols.size(); ++i) {
            QCOMPARE(symbols[i]->pathDistance, distances[i]);
            // The line starts at x = 0 and runs level at y = 100, so the distance along the path
            // is also the anchor's x.
            QCOMPARE(symbols[i]->anchor, QPointF(distances[i], 100));
            // Repeated anchors along one line share index 0: the index does not count the repeats.
            // They are told apart by pathDistance.
            QCOMPARE(symbols[i]->anchorIndex, 0);
            QCOMPARE(symbols[i]->angle, 0.0);
            QVERIFY(symbols[i]->alongLine && symbols[i]->path);
            QCOMPARE(symbols[i]->path, symbols[0]->path);
        }
    }

    void featuresGivingNoCandidate_data()
    {
        QTest::addColumn<QByteArray>("tile");
        QTest::addColumn<QString>("layout");
        const QString line = lineName.arg(50);
        const QString point = QStringLiteral(R"("text-field": "{name}")");
        QTest::newRow("line left of the tile")
            << featureTile(MvtWriter::LineString, MvtWriter::line({ px(-100, 50), px(-1, 60) }), QStringLiteral("A"))
            << line;
        // The line is half a pixel long, from x = 10 to 10.5, which is 8 extent units. It lies
        // well inside the tile, so its length alone rules it out.
        QTest::newRow("line shorter than a pixel")
            << featureTile(MvtWriter::LineString, MvtWriter::line({ px(10, 50), px(10.5, 50) }), QStringLiteral("A"))
            << line;
        QTest::newRow("point in a line layer")
            << featureTile(MvtWriter::Point, MvtWriter::points({ px(10, 50) }), QStringLiteral("A")) << line;
        QTest::newRow("blank text") << featureTile(MvtWriter::Point, MvtWriter::points({ px(10, 50) }),
            QStringLiteral("   ")) << point;
        // Half a pixel past the right border is out, while pointPlacement expects -0.5 to be in.
        // Together they fix the accepted range at its two ends: the lower one belongs to it, the
        // upper one does not.
        QTest::newRow("anchor at 256.5") << featureTile(MvtWriter::Point, MvtWriter::points({ px(256.5, 50) }),
            QStringLiteral("A")) << point;
    }
    void featuresGivingNoCandidate()
    {
        QFETCH(QByteArray, tile);
        QFETCH(QString, layout);
        QCOMPARE(layoutOf(tile, layout).size(), 0);
    }

    void pointPlacement()
    {
        const QString point = QStringLiteral(R"("text-field": "{name}")");
        // A point just outside the left border still gives a candidate, and its anchor keeps the
        // negative x instead of being moved onto the border.
        auto edge
            = layoutOf(featureTile(MvtWriter::Point, MvtWriter::points({ px(-0.5, 3) }), QStringLiteral("A")), point);
        QCOMPARE(edge.size(), 1);
        QCOMPARE(edge[0]->anchor, QPointF(-0.5, 3));

        auto multi = layoutOf(
            featureTile(MvtWriter::Point, MvtWriter::points({ px(1, 1), px(2, 2), px(3, 3) }), QStringLiteral("A")),
            point);
        // Each point of a multipoint gives its own candidate, numbered by its position in the
        // feature.
        QCOMPARE(multi.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(multi[i]->anchorIndex, i);

        // A polygon (and a multi-polygon) gives one candidate at the centroid of its first ring.
        auto polygon = layoutOf(featureTile(MvtWriter::Polygon,
                                    MvtWriter::polygon({ { px(10, 10), px(30, 10), px(30, 30), px(10, 30) },
                                        { px(100, 100), px(120, 100), px(120, 120), px(100, 120) } }),
                                    QStringLiteral("Parque")),
            point);
        QCOMPARE(polygon.size(), 1);
        // The first ring spans 10 to 30 on both axes, so its centroid is (20, 20). Had the second
        // square counted, the result would have moved towards (110, 110).
        QCOMPARE(polygon[0]->anchor, QPointF(20, 20));
        QCOMPARE(polygon[0]->geometryType, QStringLiteral("Polygon"));

        // A line in a point layer: the midpoint by length.
        auto line = layoutOf(featureTile(MvtWriter::LineString, MvtWriter::line({ px(0, 0), px(0, 40), px(60, 40) }),
                                 QStringLiteral("A")),
            point);
        QCOMPARE(line.size(), 1);
        // The line is 40 + 60 = 100 px long, so its middle lies 50 px along: 40 px down the first
        // leg and 10 px into the second, at (10, 40). The middle vertex (0, 40) would be wrong.
        QCOMPARE(line[0]->anchor, QPointF(10, 40));
    }

    void degenerateRingAndCentroid()
    {
        // Three points on one straight line enclose no area, so the usual area-weighted formula
        // would divide by zero. The expected answer is the ring's first point, not the mean (10,
        // 10).
        const std::vector<float> flat { 0, 0, 10, 10, 20, 20 };
        QCOMPARE(SymbolLayouter::centroid(flat), QPointF(0, 0));
        const std::vector<float> square { 0, 0, 10, 0, 10, 10, 0, 10 };
        QCOMPARE(SymbolLayouter::centroid(square), QPointF(5, 5));
        // A path of no length has no halfway distance to walk to; its one position is the answer.
        QCOMPARE(SymbolLayouter::midpoint({ 5, 5, 5, 5 }), QPointF(5, 5));
    }

    void zoomCoverage()
    {
        const auto tile = featureTile(MvtWriter::Point, MvtWriter::points({ px(5, 5) }), QStringLiteral("A"));
        const QString point = QStringLiteral(R"("text-field": "{name}")");
        // The style zoom, 13, is below the layer's minzoom of 13.5. With tileLabels off the layer
        // still gives its candidate; with it on, the next line, the layer is left out.
        QCOMPARE(layoutOf(tile, point, 13, false, TileKey(10, 3, 4), TileKey(10, 3, 4), 13.5).size(), 1);
        QCOMPARE(layoutOf(tile, point, 13, true, TileKey(10, 3, 4), TileKey(10, 3, 4), 13.5).size(), 0);
    }

    void deeperDisplayTile()
    {
        // The display tile (11, 7, 8) shows the bottom-right quarter of the data tile (10, 3, 4).
        const auto tile
            = featureTile(MvtWriter::Point, MvtWriter::points({ px(10, 10), px(200, 200) }), QStringLiteral("A"));
        const auto symbols = layoutOf(
            tile, QStringLiteral(R"("text-field": "{name}")"), 10, false, TileKey(11, 7, 9), TileKey(10, 3, 4));
        // Tile (11, 7, 9) starts halfway across and down the data tile, and its pixels are half as
        // large. The point at 200 becomes 200 * 2 - 256 = 144 on each axis; the one at 10 becomes
        // -236 and falls outside.
        QCOMPARE(symbols.size(), 1);
        QCOMPARE(symbols[0]->anchor, QPointF(144, 144));
        // The index counts the points of the feature, not the surviving candidates, so the second
        // point keeps index 1 although the first one is dropped.
        QCOMPARE(symbols[0]->anchorIndex, 1);
        // A candidate names the data tile it came from, not the display tile it was laid out for.
        QCOMPARE(symbols[0]->tileKey, TileKey(10, 3, 4));
    }

    void pathLookups()
    {
        // An L of two 10 px legs; the second list holds the distance from the start at each
        // vertex.
        const SymbolPath path({ 0, 0, 10, 0, 10, 10 }, { 0, 10, 20 });
        QCOMPARE(path.segmentAt(-5), 0);
        QCOMPARE(path.segmentAt(qQNaN()), 0);
        // A distance that falls exactly on a vertex belongs to the segment starting there.
        QCOMPARE(path.segmentAt(10), 1);
        QCOMPARE(path.pointAt(15), QPointF(10, 5));
        // Distances beyond the end are held at the last point.
        QCOMPARE(path.pointAt(50), QPointF(10, 10));
        // The second leg runs towards larger y, which is down on screen, so its angle is a
        // positive quarter turn.
        QCOMPARE(path.angleAt(15), M_PI / 2);
        QCOMPARE(path.length(), 20.0);

        // Walking from any segment finds the segment and point the lookup finds, also on a zero-length segment,
        // before the start, beyond the end and for NaN; a path whose distances go back is looked up as before.
        const SymbolPath bent({ 0, 0, 10, 0, 10, 0, 10, 10, 20, 10 }, { 0, 10, 10, 20, 30 });
        // The distances drop from 10 to 5 at the third vertex. A walk that trusted them to grow
        // would stop at another segment than the plain lookup.
        const SymbolPath broken({ 0, 0, 10, 0, 10, 10, 0, 10 }, { 0, 10, 5, 15 });
        for (const SymbolPath *p : { &path, &bent, &broken }) {
            for (const double t : { -5.0, 0.0, 5.0, 10.0, 15.0, 20.0, 25.0, 30.0, 50.0, qQNaN() }) {
                // Starts at -1 and runs up to the last point, which begins no segment, so a
                // starting hint outside the range of segments must be coped with as well.
                for (int from = -1; from < p->pointCount(); ++from) {
                    QCOMPARE(p->segmentFrom(from, t), p->segmentAt(t));
                    // A walk that last sampled the start of segment `from` (or nothing), then t.
                    SymbolPath::Walk walk(*p);
                    QPointF walked, sampled;
                    double walkedAngle = 0, sampledAngle = 0;
                    if (from >= 0)
                        walk.sample(p->distances[std::size_t(from)], walked, walkedAngle);
                    walk.sample(t, walked, walkedAngle);
                    p->sampleAt(t, sampled, sampledAngle);
                    // Compared with == because QCOMPARE allows a small difference between
                    // floating-point values. It also rules out a NaN coordinate for the NaN
                    // distance, since NaN does not equal itself.
                    QVERIFY(walked.x() == sampled.x() && walked.y() == sampled.y());
                    QCOMPARE(walkedAngle, sampledAngle);
                }
            }
        }
    }

    void continuityAndCurveSafety()
    {
        SymbolInstance a, b;
        a.layerIndex = b.layerIndex = 2;
        a.text = b.text = QStringLiteral("Gran Vía");
        // Layer index, text and icon make up the key, as its printed form shows; a label without
        // an icon prints null in the last place.
        QCOMPARE(a.continuityKey(), b.continuityKey());
        QCOMPARE(a.continuityKey().toString(), QStringLiteral("(2, Gran Vía, null)"));
        SymbolInstance c;
        c.text = QStringLiteral("Gran Vía");
        c.icon = QStringLiteral("bus");
        QVERIFY(!(c.continuityKey() == a.continuityKey()));
        QVERIFY(a.curveSafe());
        SymbolInstance hebrew, lone;
        hebrew.text = QString::fromUtf8("שלום");
        // A high surrogate without its low half is not a whole character. It is refused just like
        // the right-to-left text, while the accented Latin of `a` is accepted.
        lone.text = QString(QChar(0xd800));
        QVERIFY(!hebrew.curveSafe());
        QVERIFY(!lone.curveSafe());
    }

    // ------------------------------------------------------------ label ids

    void sameTileTwiceKeepsIds()
    {
        auto theme = themeOf(symbolStyle(QString()));
        const auto &layer = symbolLayer(*theme);
        const TileKey tile(10, 3, 4);
        // The first two share their text but lie 90 px apart, and the third shares the first one's
        // place but not its text. Neither text nor place alone may merge labels, so three ids are
        // expected.
        SymbolList symbols { candidate(layer, 0, { 10, 10 }, QStringLiteral("A")),
            candidate(layer, 0, { 100, 10 }, QStringLiteral("A")),
            candidate(layer, 0, { 10, 10 }, QStringLiteral("B")) };
        LabelIdentityIndex index;
        const LabelIds first = index.assign(tile, symbols, {});
        QCOMPARE(first, (LabelIds { 1, 2, 3 }));
        // The ids the tile held so far are passed back in, so this assign replaces the tile's
        // earlier hold.
        const LabelIds second = index.assign(tile, symbols, first);
        QCOMPARE(second, first);
        // A second holding here would mean that the tile counts twice, and one release would then
        // no longer free the id.
        for (qint32 id : second)
            QCOMPARE(index.entry(id)->holdings.size(), std::size_t(1));
    }

    void sharingAcrossTilesAndZooms_data()
    {
        QTest::addColumn<TileKey>("otherTile");
        QTest::addColumn<QPointF>("otherAnchor");
        QTest::addColumn<QString>("otherText");
        QTest::addColumn<bool>("shared");
        // The label sits at (255.6, 100) in tile (10, 3, 4).
        QTest::newRow("cut by the border") << TileKey(10, 4, 4) << QPointF(-0.2, 100) << QStringLiteral("A") << true;
        // Seen from tile (10, 4, 4) the label lies at 255.6 - 256 = -0.4. The row above is 0.2 px
        // away from that and shares the id; this one is 100 px away and does not.
        QTest::newRow("100 px apart") << TileKey(10, 4, 4) << QPointF(99.6, 100) << QStringLiteral("A") << false;
        QTest::newRow("other text") << TileKey(10, 4, 4) << QPointF(-0.2, 100) << QStringLiteral("B") << false;
        // At zoom 11 the label lies at (511.2, 200) in the parent's place: tile (11, 7, 8) at (255.2, 200).
        QTest::newRow("child within 32 px")
            << TileKey(11, 7, 8) << QPointF(255.2 - 30, 200) << QStringLiteral("A") << true;
        // With the row above this brackets the limit between zooms: 30 px off still shares the id,
        // 40 px off does not.
        QTest::newRow("child at 40 px") << TileKey(11, 7, 8) << QPointF(255.2 - 40, 200) << QStringLiteral("A")
                                        << false;
    }
    void sharingAcrossTilesAndZooms()
    {
        QFETCH(TileKey, otherTile);
        QFETCH(QPointF, otherAnchor);
        QFETCH(QString, otherText);
        QFETCH(bool, shared);
        auto theme = themeOf(symbolStyle(QString()));
        const auto &layer = symbolLayer(*theme);
        LabelIdentityIndex index;
        // The first tile stays assigned while the second one is added, so its label is there to be
        // matched. The empty last argument says that the tile held no ids before.
        const LabelIds a
            = index.assign(TileKey(10, 3, 4), { candidate(layer, 0, { 255.6, 100 }, QStringLiteral("A")) }, {});
        const LabelIds b = index.assign(otherTile, { candidate(layer, 0, otherAnchor, otherText) }, {});
        QCOMPARE(a[0] == b[0], shared);
    }

    void nearerCandidateTakesTheId()
    {
        auto theme = themeOf(symbolStyle(QString()));
        const auto &layer = symbolLayer(*theme);
        LabelIdentityIndex index;
        const LabelIds a
            = index.assign(TileKey(10, 3, 4), { candidate(layer, 0, { 255.8, 100 }, QStringLiteral("A")) }, {});
        // In this tile the known label lies at (-0.2, 100). The first candidate is about 0.41 px
        // away and the second 0.1 px, so both are near enough to compete. Giving the id to the
        // first match in list order would pick the wrong one.
        const LabelIds b = index.assign(TileKey(10, 4, 4),
            { candidate(layer, 0, { -0.1, 100.4 }, QStringLiteral("A")),
                candidate(layer, 0, { -0.1, 100 }, QStringLiteral("A")) },
            {});
        QCOMPARE(b[1], a[0]);
        // The loser gets a fresh id of its own instead of sharing the winner's or being left
        // without one.
        QVERIFY(b[0] != a[0] && b[0] > 0);
    }

    void releaseFreesAndIdsWrap()
    {
        auto theme = themeOf(symbolStyle(QString()));
        const auto &layer = symbolLayer(*theme);
        LabelIdentityIndex index;
        // This is the largest value a qint32 holds, so the id after it has to wrap. It wraps to 1,
        // which keeps ids positive.
        index.setNextId(2147483647);
        const LabelIds a = index.assign(TileKey(10, 0, 0), { candidate(layer, 0, { 1, 1 }, QStringLiteral("A")) }, {});
        QCOMPARE(a[0], 2147483647);
        const LabelIds b = index.assign(TileKey(10, 5, 5), { candidate(layer, 0, { 1, 1 }, QStringLiteral("B")) }, {});
        QCOMPARE(b[0], 1);
        // An id in use is skipped.
        index.setNextId(2147483647);
        // The largest id and 1 are both still held by the first two tiles, so the search goes on
        // to 2.
        const LabelIds c = index.assign(TileKey(10, 7, 7), { candidate(layer, 0, { 1, 1 }, QStringLiteral("C")) }, {});
        QCOMPARE(c[0], 2);
        // An empty assign releases the tile's ids and answers the shared empty list.
        QCOMPARE(index.assign(TileKey(10, 0, 0), {}, a).size(), 0);
        // The id was held by that one tile, so its entry goes with the release.
        QVERIFY(!index.entry(2147483647));
        index.release(TileKey(10, 5, 5), b);
        QVERIFY(!index.entry(1));
        // Only the label C is left. Its key is the only one too, so a key is dropped together with
        // its last entry.
        QCOMPARE(index.entryCount(), 1);
        QCOMPARE(index.keyCount(), 1);
    }

    void gridForManyLabels()
    {
        auto theme = themeOf(symbolStyle(QString()));
        const auto &layer = symbolLayer(*theme);
        LabelIdentityIndex index;
        SymbolList left, right;
        // Forty labels of one text stand 6 px apart down the shared border. In the right tile's
        // pixels the left ones lie at x = -0.3, so each partner is 0.2 px away and the next label
        // of the same text about 6 px.
        for (int i = 0; i < 40; ++i) {
            left.append(candidate(layer, 0, { 255.7, 5.0 + i * 6 }, QStringLiteral("Calle")));
            right.append(candidate(layer, 0, { -0.1, 5.0 + i * 6 }, QStringLiteral("Calle")));
        }
        const LabelIds a = index.assign(TileKey(12, 3, 4), left, {});
        // The key is built by hand from layer index 0, the text and no icon, and must equal the
        // one the candidates produce.
        QVERIFY(index.hasGrid(ContinuityKey(0, QStringLiteral("Calle"), std::nullopt)));
        const LabelIds b = index.assign(TileKey(12, 4, 4), right, {});
        // Equal lists mean that each right label found the left one at its own height, in order.
        QCOMPARE(b, a);
        // Dropping both tiles frees every id; the grid empties with them.
        index.release(TileKey(12, 3, 4), a);
        // After the first release the right tile still holds every id; this second one lets the
        // last holdings go.
        index.release(TileKey(12, 4, 4), b);
        QCOMPARE(index.entryCount(), 0);
        QCOMPARE(index.keyCount(), 0);
    }
};

} // namespace

// The class sits in an anonymous namespace, so this function is how the test runner reaches it.
// The caller owns the returned object.
QObject *createLayoutIdentityTest()
{
    return new LayoutIdentityTest;
}

#include "layout_identity_test.moc"
