// The tile grid of a camera, the render job queue and the rendered-result cache with its retention rules.

#include "engine_render_tests.h"

#include "grid/grid_layout.h"
#include "grid/render_job_queue.h"
#include "grid/tile_result_cache.h"

#include <QTest>

#include <cmath>
#include <numbers>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace vme;

// Lets a GridLayout travel through a test column, which stores its values as variants. The macro
// specialises a Qt template and so stands outside the namespaces.
Q_DECLARE_METATYPE(vme::GridLayout)

namespace {

// The longitude and latitude of a world pixel at zoom z.
GridCamera cameraAtPixel(double zoom, int z, double px, double py, double w, double h)
{
    // Inverts the Web Mercator projection: x is linear in longitude, and latitude is atan(sinh(n))
    // with n running from pi at the top to -pi at the bottom. At z 2 the world is 1024 wide, so
    // pixel 512,512 is longitude 0, latitude 0. z is separate from zoom because the pixel refers
    // to a whole level.
    const double world = 256.0 * std::exp2(z);
    const double lon = px / world * 360.0 - 180.0;
    const double n = std::numbers::pi * (1 - 2 * py / world);
    const double lat = std::atan(std::sinh(n)) * 180.0 / std::numbers::pi;
    return GridCamera { zoom, lon, lat, w, h };
}

constexpr std::int64_t MiB = 1024 * 1024;

// A row takes 4096 bytes and the division drops any remainder, so a size that is 64 bytes short of
// whole MiB loses one full row.
QImage imageOfBytes(std::int64_t bytes)
{
    // A square-ish image whose 4 bytes per pixel add up to the given size (bytes divisible by 4 x 1024).
    return QImage(1024, int(bytes / 4 / 1024), QImage::Format_ARGB32_Premultiplied);
}

} // namespace

// The result caches live in a registry shared by the whole process. The slots therefore use
// signature names of their own, and counters are compared with a value read beforehand.
class GridTest : public QObject
{
    Q_OBJECT

private slots:
    void forCamera_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("z");
        QTest::addColumn<double>("px");
        QTest::addColumn<double>("py");
        QTest::addColumn<double>("size");
        QTest::addColumn<GridLayout>("expected");
        // At zoom 2.5 the view covers 512 / 1.414 = 362 pixels of level 2, from 331 to 693. Those
        // are tiles 1 to 2, and one more tile on each side gives 0 to 3.
        QTest::newRow("zoom 2.5 centred at 512,512")
            << 2.5 << 2 << 512.0 << 512.0 << 512.0 << GridLayout(2, 0, 3, 0, 3);
        // A view of size 0 still has its tile: 384 / 256 falls in tile 1, widened to 0..2.
        QTest::newRow("zoom 31.7 clamps to 30") << 31.7 << 30 << 384.0 << 384.0 << 0.0 << GridLayout(30, 0, 2, 0, 2);
        // The level stops at 0 but the view still scales with the real zoom: 512 pixels from -128
        // to 384, tiles -1..1, widened to -2..2. Columns may leave the world, while rows are cut
        // to the one that exists.
        QTest::newRow("negative zoom gives 0") << -1.0 << 0 << 128.0 << 128.0 << 256.0 << GridLayout(0, -2, 2, 0, 0);
        // The right edge is 1280 = 5 * 256 and does not count as touching tile 5, so columns 3..4
        // widen to 2..5. The rows, from 744 to 1256, are 2..4 and widen to 1..5.
        QTest::newRow("edge on a tile border") << 3.0 << 3 << 1024.0 << 1000.0 << 512.0 << GridLayout(3, 2, 5, 1, 5);
    }

    void forCamera()
    {
        QFETCH(double, zoom);
        QFETCH(int, z);
        QFETCH(double, px);
        QFETCH(double, py);
        QFETCH(double, size);
        QFETCH(GridLayout, expected);
        const GridLayout layout = GridLayout::forCamera(cameraAtPixel(zoom, z, px, py, size, size));
        // Comparing the fields one by one shows which is wrong; the operator and the hash are
        // checked afterwards, as equal layouts must hash alike.
        QCOMPARE(layout.z, expected.z);
        QCOMPARE(layout.minX, expected.minX);
        QCOMPARE(layout.maxX, expected.maxX);
        QCOMPARE(layout.minY, expected.minY);
        QCOMPARE(layout.maxY, expected.maxY);
        QVERIFY(layout == expected);
        QCOMPARE(qHash(layout), qHash(expected));
    }

    void priorityAndOrder()
    {
        const GridLayout three(4, 3, 5, 7, 9);
        QCOMPARE(three.priorityOf(TileKey(4, 4, 8)), std::int64_t(0));
        // The priority is four times the squared distance from the grid's centre, which keeps it
        // whole even if the centre lies between tiles. Here it is (1 + 1) * 4 = 8, and lower
        // values come first.
        QCOMPARE(three.priorityOf(TileKey(4, 3, 7)), std::int64_t(8));
        QCOMPARE(three.priorityOf(TileKey(4, 4, 7)), std::int64_t(4));
        const GridLayout even(2, 0, 3, 0, 1);
        QCOMPARE(even.priorityOf(TileKey(2, 1, 0)), std::int64_t(2)); // (1 - 1.5)^2 + (0 - 0.5)^2 = 0.5
        const auto keys = three.keysByDistance();
        QCOMPARE(keys.size(), std::size_t(9));
        QCOMPARE(keys.front(), TileKey(4, 4, 8));
        for (std::size_t i = 1; i < keys.size(); ++i)
            QVERIFY(three.priorityOf(keys[i - 1]) <= three.priorityOf(keys[i]));
        // One zoom step above its level a tile is 512 wide. The next case shows that a column west
        // of the world keeps its negative place and is not wrapped.
        QVERIFY(displayTileRect(TileKey(2, 1, 3), 3.0) == (WorldRect { 512, 1536, 1024, 2048 }));
        QVERIFY(displayTileRect(TileKey(2, -1, 0), 2.0) == (WorldRect { -256, 0, 0, 256 }));
    }

    void queueRules()
    {
        QStringList discarded;
        RenderJobQueue<TileKey, QString> queue([&](QString job) { discarded.append(job); });
        // Popping an empty queue gives an empty result.
        QVERIFY(!queue.pop());
        const TileKey a(3, 1, 1);
        const TileKey b(3, 2, 1);
        queue.enqueueRaster(a, 5, QStringLiteral("a-raster"));
        // A key holds at most one pending job per phase, so the next call hands this job to the
        // discard callback.
        queue.enqueueSymbols(a, 1, QStringLiteral("a-symbols"));
        queue.enqueueSymbols(a, 1, QStringLiteral("a-symbols-2"));
        QCOMPARE(discarded, QStringList { QStringLiteral("a-symbols") });
        // A new raster job replaces the pending one and also drops the symbols job of the same
        // key, in that order.
        queue.enqueueRaster(a, 5, QStringLiteral("a-raster-2"));
        QCOMPARE(discarded,
            (QStringList { QStringLiteral("a-symbols"), QStringLiteral("a-raster"), QStringLiteral("a-symbols-2") }));
        QCOMPARE(*queue.pendingRaster(a), QStringLiteral("a-raster-2"));
        QVERIFY(!queue.pendingSymbols(a));

        // Priority, then resumed, then queue order; raster work before any symbols work.
        queue.enqueueSymbols(b, 0, QStringLiteral("b-symbols"));
        // Both raster jobs have priority 5 and a's was queued first, so only the resumed flag puts
        // this one ahead. The symbols jobs have priority 0 and still wait.
        queue.enqueueRaster(b, 5, QStringLiteral("b-raster-resumed"), true);
        queue.enqueueSymbols(a, 0, QStringLiteral("a-symbols-3"));
        QCOMPARE(queue.pop()->job, QStringLiteral("b-raster-resumed"));
        const auto next = queue.pop();
        QCOMPARE(next->job, QStringLiteral("a-raster-2"));
        QCOMPARE(next->key, a);
        QVERIFY(next->phase == RenderPhase::raster);
        // b's symbols were dropped by its raster job; a's remain.
        const auto symbols = queue.pop();
        QCOMPARE(symbols->job, QStringLiteral("a-symbols-3"));
        QVERIFY(symbols->phase == RenderPhase::symbols);
        QVERIFY(queue.isEmpty());

        queue.enqueueRaster(a, 4, QStringLiteral("four"));
        queue.enqueueRaster(b, 5, QStringLiteral("five"));
        // Priority 4 goes before 5. After that b's job wins over a's at the same priority because
        // it was queued earlier.
        QCOMPARE(queue.pop()->job, QStringLiteral("four"));
        queue.enqueueRaster(a, 5, QStringLiteral("five-later"));
        QCOMPARE(queue.pop()->job, QStringLiteral("five"));
        queue.remove(a);
        QCOMPARE(discarded.last(), QStringLiteral("five-later"));

        // clear empties the queue before the callback sees any job.
        bool sawEmpty = true;
        // The callback needs the queue it belongs to, which has no address before it is built, so
        // the pointer is set before the first job is queued.
        RenderJobQueue<TileKey, int> *self = nullptr;
        RenderJobQueue<TileKey, int> cleared([&](int) { sawEmpty = sawEmpty && self->isEmpty(); });
        self = &cleared;
        cleared.enqueueRaster(a, 1, 1);
        cleared.enqueueSymbols(b, 1, 2);
        cleared.clear();
        QVERIFY(sawEmpty);
        QVERIFY(cleared.isEmpty());
    }

    void resultCacheCostAndTrim()
    {
        // Starts from an empty registry, since signatures left by other tests would count towards
        // the total being trimmed.
        TileResultCache::clearAll();
        TileResult result { QImage(512, 512, QImage::Format_ARGB32_Premultiplied), {}, {}, {}, {} };
        // Four bytes per pixel plus a fixed 64 for a result whose lists are empty.
        QCOMPARE(result.cost(), std::int64_t(4 * 512 * 512 + 64));

        const std::int64_t budget = 100 * MiB;
        auto fill = [&](const QString &signature, std::int64_t bytes) {
            // The large budget keeps this request from trimming, so that only the calls with a
            // small budget do.
            auto cache = TileResultCache::forSignature(signature, 1000 * MiB);
            cache->put(TileKey(1, 0, 0), {}, imageOfBytes(bytes - 64), {}, {}, {});
            return cache;
        };
        auto a = fill(QStringLiteral("trim-A"), 60 * MiB);
        auto b = fill(QStringLiteral("trim-B"), 50 * MiB);
        // Only two signatures: no trim removes anything, whatever the total.
        TileResultCache::forSignature(QStringLiteral("trim-B"), 1);
        QVERIFY(TileResultCache::signatures().contains(QStringLiteral("trim-A")));
        b = fill(QStringLiteral("trim-B"), 50 * MiB);
        auto c = TileResultCache::forSignature(QStringLiteral("trim-C"), 1000 * MiB);
        c->put(TileKey(1, 0, 0), {}, imageOfBytes(40 * MiB - 64), {}, {}, {});
        // The total is now about 150 MiB over three signatures. Dropping trim-A, the one requested
        // longest ago, brings it to 90 and under the budget.
        TileResultCache::forSignature(QStringLiteral("trim-C"), budget);
        const QStringList left = TileResultCache::signatures();
        QVERIFY(!left.contains(QStringLiteral("trim-A")));
        QVERIFY(left.contains(QStringLiteral("trim-B")) && left.contains(QStringLiteral("trim-C")));
        // A caller may still hold an evicted cache: the pointer stays usable, but its results are
        // gone.
        QCOMPARE(a->size(), 0);
        // Each image is one row short, 4032 bytes net, so the two are off by 8064 bytes, just
        // within the 10485 allowed.
        QVERIFY(std::abs(b->totalCost() + c->totalCost() - 90 * MiB) < MiB / 100);

        // A request moves its signature to the most recent place, so the next trim takes the other one first.
        a = fill(QStringLiteral("trim-A"), 60 * MiB);
        TileResultCache::forSignature(QStringLiteral("trim-B"), 1000 * MiB);
        TileResultCache::forSignature(QStringLiteral("trim-A"), 1000 * MiB);
        // trim-C was requested longest ago and goes first; trim-A, requested last before this
        // call, stays.
        TileResultCache::forSignature(QStringLiteral("trim-D"), 100 * MiB);
        QVERIFY(!TileResultCache::signatures().contains(QStringLiteral("trim-C")));
        QVERIFY(TileResultCache::signatures().contains(QStringLiteral("trim-A")));
    }

    void resultCacheDisposal()
    {
        auto cache = TileResultCache::forSignature(QStringLiteral("dispose"), 1000 * MiB);
        cache->clear();
        const QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
        const std::int64_t before = TileResultCache::disposedImages();
        cache->put(TileKey(2, 1, 1), {}, image, {}, { QStringLiteral("s") }, {});
        // Storing the same image again must not count as disposal, since its pixels are still in
        // use by the new entry.
        cache->put(TileKey(2, 1, 1), {}, image, {}, { QStringLiteral("s") }, {});
        QCOMPARE(TileResultCache::disposedImages(), before);
        cache->put(TileKey(2, 1, 1), {}, QImage(8, 8, QImage::Format_ARGB32_Premultiplied), {}, {}, {});
        QCOMPARE(TileResultCache::disposedImages(), before + 1);
        QVERIFY(cache->get(TileKey(2, 1, 1)));
        cache->removeWhere([](const TileKey &key) { return key.z == 2; });
        QVERIFY(!cache->get(TileKey(2, 1, 1)));
        QCOMPARE(TileResultCache::disposedImages(), before + 2);
        cache->put(TileKey(2, 0, 0), {}, image, {}, {}, {});
        // Releasing empties the cache but leaves the signature registered; a name that was never
        // registered is accepted as well.
        TileResultCache::releaseSignature(QStringLiteral("dispose"));
        QCOMPARE(cache->size(), 0);
        QVERIFY(TileResultCache::signatures().contains(QStringLiteral("dispose")));
        TileResultCache::releaseSignature(QStringLiteral("never registered"));
    }

    // The pixels of a released tile image go back to the system instead of staying in the heap: once a cache
    // exists, an image of a tile's size (at pixel ratio 1 and 2) is a mapping of its own, also after others of its
    // size came and went.
    void releasedTileImagesLeaveTheHeap_data()
    {
        QTest::addColumn<int>("side");
        QTest::newRow("ratio 1") << 256;
        QTest::newRow("ratio 2") << 512;
    }

    void releasedTileImagesLeaveTheHeap()
    {
#if defined(__GLIBC__)
        QFETCH(int, side);
        auto cache = TileResultCache::forSignature(QStringLiteral("mapped"), 1000 * MiB);
        const std::int64_t bytes = std::int64_t(side) * side * 4;
        // One round would not do: by default glibc raises its mapping threshold when a mapped
        // block is freed, and later blocks of that size would then come from the heap.
        for (int round = 0; round < 3; ++round) {
            // hblkhd counts the bytes in mapped blocks. The cache is requested before this, as the
            // allocation policy is only promised once one exists.
            const std::size_t before = mallinfo2().hblkhd;
            {
                // The local image and the cached one share their pixels, so the memory is returned
                // only after the cache is cleared and this scope ends.
                QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
                image.fill(Qt::white);
                cache->put(TileKey(3, 1, 1), {}, image, {}, {}, {});
                QVERIFY2(mallinfo2().hblkhd >= before + std::size_t(bytes),
                    qPrintable(QStringLiteral("round %1: the image came from the heap").arg(round)));
                cache->clear();
            }
            QCOMPARE(mallinfo2().hblkhd, before);
        }
        TileResultCache::releaseSignature(QStringLiteral("mapped"));
#else
        QSKIP("the allocation policy is glibc's");
#endif
    }

    void retention()
    {
        using tile_retention::currentLevelReady;
        using tile_retention::retainedSymbolsNeeded;
        // An empty level counts as ready. A tile spoils that if its second flag is unset or its
        // third is set.
        QVERIFY(currentLevelReady({}));
        QVERIFY(currentLevelReady({ { true, true, false, TileKey(3, 1, 1) } }));
        QVERIFY(!currentLevelReady({ { true, true, true, TileKey(3, 1, 1) } }));
        QVERIFY(!currentLevelReady({ { true, false, false, TileKey(3, 1, 1) } }));

        const TileKey retained(4, 6, 9);
        // With the middle argument false the retained symbols are not needed, whatever the tiles
        // are.
        QVERIFY(!retainedSymbolsNeeded({}, false, retained));
        // The tile 3,3,4 is the parent of the retained one but is not finished, so it cannot take
        // over.
        QVERIFY(retainedSymbolsNeeded({ { false, false, true, TileKey(3, 3, 4) } }, true, retained));
        // The children of column 6, row 9 are columns 12..13 and rows 18..19. With the four of
        // them ready the retained tile is fully replaced.
        std::vector<TileStatus> children;
        for (int dx = 0; dx < 2; ++dx)
            for (int dy = 0; dy < 2; ++dy)
                children.push_back({ true, true, false, TileKey(5, 12 + dx, 18 + dy) });
        QVERIFY(!retainedSymbolsNeeded(children, true, retained));
        // A finished neighbour on the same level does not cover the retained tile, and neither
        // does an empty list.
        QVERIFY(retainedSymbolsNeeded({ { true, true, false, TileKey(4, 7, 9) } }, true, retained));
        QVERIFY(retainedSymbolsNeeded({}, true, retained));
    }
};

QObject *createGridTest()
{
    return new GridTest;
}

#include "grid_test.moc"
