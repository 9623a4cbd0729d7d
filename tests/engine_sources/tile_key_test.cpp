/*
 * Checks the arithmetic of tile keys and the zoom rules built on it: wrapping columns, finding
 * ancestors, placing one tile inside another, and choosing the data tile for a displayed tile. The
 * searches through ancestors and descendants take a lookup callback, so the tests pass callbacks
 * that record or count the keys they are asked for and thereby see the order and extent of each
 * walk. Cases that differ only in numbers are table-driven, with a _data function that fills the
 * rows for the test of the same name.
 */
#include "engine_sources_tests.h"

#include "support/task_runner.h"

#include "core/tile_key.h"
#include "core/tile_zoom.h"

#include <QTest>

using namespace vme;

// Lets tile keys travel through the test tables as column values; addColumn and QFETCH need the
// type to be known to the meta-type system.
Q_DECLARE_METATYPE(vme::TileKey)

namespace {

class TileKeyTest : public QObject
{
    Q_OBJECT

private slots:
    void wrapsAndShifts()
    {
        // Zoom 2 has four columns, so -1 becomes 3 and 4 becomes 0. Zoom 0 has a single column, to
        // which every x is brought back.
        QCOMPARE(TileKey::wrapped(2, -1, 1), TileKey(2, 3, 1));
        QCOMPARE(TileKey::wrapped(2, 4, 1), TileKey(2, 0, 1));
        QCOMPARE(TileKey::wrapped(0, 5, 0), TileKey(0, 0, 0));
        // Two levels up divides by four: 5 >> 2 = 1 and 6 >> 2 = 1.
        QCOMPARE(TileKey(3, 5, 6).ancestorAt(1), TileKey(1, 1, 1));
        // A negative column halves downwards, from -1 to -1, and is not wrapped, so the ancestor
        // stays in the same copy of the world.
        QCOMPARE(TileKey(3, -1, 2).ancestorAt(2), TileKey(2, -1, 1));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, TileKey(2, 0, 0).ancestorAt(3));
        QCOMPARE(TileKey(3, 4, 2).toString(), QStringLiteral("TileKey(3/4/2)"));
    }

    void fractions()
    {
        // The ancestor spans 4 × 4 tiles at zoom 3, starting at column 4 and row 4. The tile is
        // one column and two rows in: 1/4 = 0.25 and 2/4 = 0.5, with a size of 1/4.
        const auto f = TileKey(3, 5, 6).fractionOf(TileKey(1, 1, 1));
        QCOMPARE(f.xOffset, 0.25);
        QCOMPARE(f.yOffset, 0.5);
        QCOMPARE(f.size, 0.25);
        const auto self = TileKey(4, 7, 9).fractionOf(TileKey(4, 7, 9));
        QCOMPARE(self.xOffset, 0.0);
        QCOMPARE(self.yOffset, 0.0);
        QCOMPARE(self.size, 1.0);
        // A wrapped display column still lands inside the ancestor.
        const auto wrapped = TileKey(1, -1, 0).fractionOf(TileKey(0, 0, 0));
        // Column -1 at zoom 1 is column 1 once wrapped, which starts halfway across the world
        // tile.
        QCOMPARE(wrapped.xOffset, 0.5);
        // A deeper data tile: display (5/3/7) spans two tiles of zoom 6 and (6/7/15) is its bottom-right one.
        const auto deeper = TileKey(5, 3, 7).fractionOf(TileKey(6, 7, 15));
        // The display tile starts at (6, 14) in zoom 6 units. Measured from (7, 15), in units of
        // that data tile, this is -1 both ways, with a size of 2.
        QCOMPARE(deeper.xOffset, -1.0);
        QCOMPARE(deeper.yOffset, -1.0);
        QCOMPARE(deeper.size, 2.0);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, TileKey(1, 0, 0).fractionOf(TileKey(63, 0, 0)));
    }

    void hashing()
    {
        QCOMPARE(qHash(TileKey(5, 1, 2)), qHash(TileKey(5, 1, 2)));
        QVERIFY(TileKey(1, 0, 1) != TileKey(1, 1, 0));
        // The first and last keys are equal, so three entries leave two.
        QSet<TileKey> set { TileKey(1, 0, 1), TileKey(1, 1, 0), TileKey(1, 0, 1) };
        QCOMPARE(set.size(), 2);
    }

    void dataKeyForDisplay_data()
    {
        QTest::addColumn<TileKey>("display");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("maxzoom");
        QTest::addColumn<int>("minzoom");
        QTest::addColumn<bool>("cap");
        QTest::addColumn<bool>("present");
        QTest::addColumn<TileKey>("expected");
        QTest::newRow("one level up") << TileKey(5, 10, 12) << -1 << 14 << 0 << false << true << TileKey(4, 5, 6);
        QTest::newRow("zoom 0 clamps") << TileKey(0, 0, 0) << -1 << 14 << 0 << false << true << TileKey(0, 0, 0);
        // Zoom 2 - 1 = 1 lies below the minimum of 3, so there is no data tile; the expected key
        // is a filler that is not compared.
        QTest::newRow("below minzoom") << TileKey(2, 1, 1) << -1 << 14 << 3 << false << false << TileKey();
        // The offset gives zoom 17, which the maximum brings down to 14. From zoom 18 that is four
        // levels, hence the shift by 4, to column 62 and row 125.
        QTest::newRow("overzoomed") << TileKey(18, 1000, 2000) << -1 << 14 << 0 << false << true
                                    << TileKey(14, 1000 >> 4, 2000 >> 4);
        QTest::newRow("negative column wraps")
            << TileKey(3, -1, 2) << 0 << 14 << 0 << false << true << TileKey(3, 7, 2);
        // The offset of 1 asks for zoom 4, and the cap holds it at the display zoom of 3.
        QTest::newRow("capped at display zoom") << TileKey(3, 1, 1) << 1 << 14 << 0 << true << true << TileKey(3, 1, 1);
    }
    void dataKeyForDisplay()
    {
        QFETCH(TileKey, display);
        QFETCH(int, offset);
        QFETCH(int, maxzoom);
        QFETCH(int, minzoom);
        QFETCH(bool, cap);
        QFETCH(bool, present);
        QFETCH(TileKey, expected);
        const auto key = tile_zoom::dataKeyForDisplay(display, offset, maxzoom, minzoom, cap);
        QCOMPARE(key.has_value(), present);
        if (present)
            QCOMPARE(*key, expected);
    }

    void dataKeyRefusesInvertedRange()
    {
        // The minimum zoom 5 exceeds the maximum 2, a range that no tile could satisfy, so the
        // call throws instead of returning nothing.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, tile_zoom::dataKeyForDisplay(TileKey(3, 0, 0), 0, 2, 5));
    }

    void ancestorWalkStops_data()
    {
        QTest::addColumn<TileKey>("key");
        QTest::addColumn<int>("minzoom");
        QTest::addColumn<QList<int>>("zooms");
        QTest::newRow("to zoom 0") << TileKey(2, 3, 3) << 0 << QList<int> { 2, 1, 0 };
        // The walk covers the tile itself and at most five ancestors, so it ends at zoom 5
        // although the minimum would allow 0.
        QTest::newRow("six lookups") << TileKey(10, 500, 500) << 0 << QList<int> { 10, 9, 8, 7, 6, 5 };
        QTest::newRow("minzoom") << TileKey(10, 500, 500) << 8 << QList<int> { 10, 9, 8 };
    }
    void ancestorWalkStops()
    {
        QFETCH(TileKey, key);
        QFETCH(int, minzoom);
        QFETCH(QList<int>, zooms);
        QList<int> tried;
        // A lookup that always misses makes the walk run to its limit and records each zoom it
        // tries.
        const auto found = tile_zoom::findWithAncestors<int>(key, minzoom, [&](const TileKey &k) -> std::optional<int> {
            tried.append(int(k.z));
            return std::nullopt;
        });
        QVERIFY(!found);
        QCOMPARE(tried, zooms);
        const auto hit = tile_zoom::findWithAncestors<TileKey>(
            TileKey(4, 5, 6), 0, [](const TileKey &k) -> std::optional<TileKey> {
                return k.z == 2 ? std::optional<TileKey>(k) : std::nullopt;
            });
        // The walk starts at zoom 4 and hits at zoom 2, where 5 >> 2 = 1 and 6 >> 2 = 1.
        QCOMPARE(*hit, TileKey(2, 1, 1));
    }

    void descendantsDepthFirst()
    {
        const TileKey key(3, 2, 2);
        // Of the four children of (3/2/2) only (4/5/4) is cached. The zoom 5 tiles are the
        // children of the missing (4/4/4), so the search has to go one level deeper there, and
        // they come out before (4/5/4).
        const QSet<TileKey> cached { TileKey(4, 5, 4), TileKey(5, 8, 8), TileKey(5, 9, 8), TileKey(5, 8, 9),
            TileKey(5, 9, 9) };
        int lookups = 0;
        const QList<TileKey> found
            = tile_zoom::findDescendants<TileKey>(key, 14, [&](const TileKey &k) -> std::optional<TileKey> {
                  ++lookups;
                  return cached.contains(k) ? std::optional<TileKey>(k) : std::nullopt;
              });
        QCOMPARE(found,
            (QList<TileKey> {
                TileKey(5, 8, 8), TileKey(5, 9, 8), TileKey(5, 8, 9), TileKey(5, 9, 9), TileKey(4, 5, 4) }));
        QVERIFY(lookups > 0);

        lookups = 0;
        // The key is already at the maximum zoom, so there is nothing below it to look up. The
        // callback would accept any key, so an empty result also shows that the tile itself is not
        // tried.
        const auto none = tile_zoom::findDescendants<TileKey>(TileKey(14, 0, 0), 14, [&](const TileKey &k) {
            ++lookups;
            return std::optional<TileKey>(k);
        });
        QVERIFY(none.isEmpty());
        QCOMPARE(lookups, 0);
    }
};

} // namespace

QObject *createTileKeyTest()
{
    return new TileKeyTest;
}

#include "tile_key_test.moc"
