/*
 * Checks the path of a tile from provider and disk into memory, first for TileByteLoader alone and
 * then for the vector and raster stores built on it. The loader asks the disk cache first and the
 * provider second, remembers missing tiles as empty entries and holds back requests for 15 seconds
 * after a failure. The stores turn the bytes into prepared tiles or images, share running loads,
 * and renew stale entries in the background, reporting changes through onChanged. The fakes answer
 * on later turns of the event loop, so effects that follow a result are polled for with QTRY
 * macros. Time for the hold-off comes from a manual clock that moves when a test advances it.
 */
#include "engine_pipeline_tests.h"

#include "pipeline_fakes.h"

#include "core/clock.h"
#include "pipeline/executor/platform_executor.h"
#include "pipeline/raster_tile_store.h"
#include "pipeline/tile_byte_loader.h"
#include "pipeline/tile_store.h"
#include "style/logger.h"
#include "support/mvt_writer.h"
#include "support/pmtiles_writer.h"
#include "support/task_runner.h"

#include <QBuffer>
#include <QImage>
#include <QTest>

using namespace vme;
using namespace vme::test;
using namespace std::chrono_literals;
using quorvane::test::MvtWriter;
using quorvane::test::run;

namespace {

// The number of points serves as the tile's version mark: tests tell old from new content by
// counting features.
QByteArray tileWith(int points)
{
    MvtWriter writer;
    auto &layer = writer.addLayer(QStringLiteral("poi"));
    for (int i = 0; i < points; ++i)
        layer.addFeature(MvtWriter::Point, MvtWriter::points({ { i, i } }));
    return writer.write();
}

// One flat colour in a lossless format, so a decoded pixel can be compared for equality.
QByteArray png(QColor colour, int size = 4)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

int kindOf(const TileBytesResult &result)
{
    return int(result.index());
}
// These values follow the order of the alternatives in TileBytesResult, whose index kindOf()
// returns. Reordering the variant means changing them as well.
enum { Loaded = 0, Absent = 1, Unavailable = 2 };

// Turns a load into a task the runner can take. The loader is a plain pointer and has to outlive
// the task, which holds because run() finishes it before the test goes on.
QCoro::Task<TileBytesResult> loadBytes(TileByteLoader *loader, TileKey key)
{
    QCoro::Task<TileBytesResult> loading = loader->load(key, nullptr, [] { return false; });
    co_return co_await std::move(loading);
}

// An empty optional means there is nothing to report, which differs from a result that says the
// tile is absent or unavailable.
QCoro::Task<std::optional<TileBytesResult>> refreshBytes(TileByteLoader *loader, TileKey key, QByteArray old)
{
    QCoro::Task<std::optional<TileBytesResult>> refreshing = loader->refresh(key, old, nullptr, [] { return false; });
    co_return co_await std::move(refreshing);
}

// The store is taken by value so that the coroutine frame keeps it alive while the tile is
// loading.
QCoro::Task<PreparedTilePtr> obtainTile(std::shared_ptr<TileStore> store, TileKey key, CancellationTokenPtr token)
{
    co_return co_await store->obtain(key, token, 0);
}

QCoro::Task<std::optional<RasterTile>> obtainRaster(std::shared_ptr<RasterTileStore> store, TileKey key)
{
    co_return co_await store->obtain(key, nullptr);
}

// Both calls are made before either is awaited, so the second one meets the first while it is
// still running.
QCoro::Task<QList<std::optional<RasterTile>>> obtainRasterTwice(std::shared_ptr<RasterTileStore> store, TileKey key)
{
    auto first = store->obtain(key, nullptr);
    auto second = store->obtain(key, nullptr);
    QList<std::optional<RasterTile>> out;
    out.append(co_await std::move(first));
    out.append(co_await std::move(second));
    co_return out;
}

// The tile returned may belong to an ancestor, so callers check its key.
QCoro::Task<std::optional<RasterTile>> obtainRasterOrAncestor(std::shared_ptr<RasterTileStore> store, TileKey key)
{
    co_return co_await store->obtainOrAncestor(key, nullptr);
}

// Gives every provider a cache key of its own. Stores with the same signature share memory, so a
// repeated key would let one test see the tiles of another.
int g_providerSerial = 0;

} // namespace

class TileStoreTest : public QObject
{
    Q_OBJECT

    ManualClock clock;
    std::shared_ptr<CollectingLogger> logger = std::make_shared<CollectingLogger>();

    std::shared_ptr<FakeProvider> newProvider()
    {
        return std::make_shared<FakeProvider>(QStringLiteral("test://source-%1/{z}/{x}/{y}").arg(++g_providerSerial));
    }

private slots:
    // Walks through the sources in order: a fresh disk entry, an expired one, the provider's bytes
    // and the provider's "not found".
    void loaderSources()
    {
        auto provider = newProvider();
        auto cache = std::make_shared<MemoryByteCache>();
        TileByteLoader loader(provider, TileByteLoader::readyCache(cache), &clock);
        const TileKey key(14, 8765, 5678);
        QCOMPARE(loader.cacheKeyOf(key), provider->cacheKey() + QStringLiteral("/14/8765/5678"));

        // A fresh empty entry: absent, without a request.
        cache->entries.insert(loader.cacheKeyOf(TileKey(1, 0, 0)), QByteArray());
        QCOMPARE(kindOf(run(loadBytes(&loader, TileKey(1, 0, 0)))), int(Absent));
        // An expired entry: served at once as stale, without a request.
        cache->putExpired(loader.cacheKeyOf(TileKey(1, 1, 0)), "old");
        const TileBytesResult stale = run(loadBytes(&loader, TileKey(1, 1, 0)));
        QCOMPARE(std::get<TileBytesLoaded>(stale).bytes, QByteArray("old"));
        // The flag tells the caller that these bytes are usable now but due for a refresh.
        QVERIFY(std::get<TileBytesLoaded>(stale).stale);
        // Both answers so far came from disk alone.
        QVERIFY(provider->requests.isEmpty());

        // Not on disk: the provider's bytes, written to disk.
        provider->answers.insert(key, TileResponseData { "new" });
        QCOMPARE(std::get<TileBytesLoaded>(run(loadBytes(&loader, key))).bytes, QByteArray("new"));
        // The disk write may finish after the load has returned, so the entry is waited for.
        QTRY_VERIFY(cache->entries.contains(loader.cacheKeyOf(key)));
        // Not found: absent, remembered as an empty entry.
        QCOMPARE(kindOf(run(loadBytes(&loader, TileKey(2, 0, 0)))), int(Absent));
        // The default "x" tells an entry that is missing from one that is empty: the value becomes
        // empty only once the absence has been written.
        QTRY_COMPARE(cache->entries.value(loader.cacheKeyOf(TileKey(2, 0, 0)), "x"), QByteArray());
    }

    // A provider error makes the tile unavailable, not absent, and starts a hold-off of 15 seconds
    // for that key. A later success lifts it early.
    void loaderFailuresAndThrottle()
    {
        auto provider = newProvider();
        provider->fallback = TileResponseError {};
        auto cache = std::make_shared<MemoryByteCache>();
        TileByteLoader loader(provider, TileByteLoader::readyCache(nullptr), &clock);
        const TileKey key(3, 1, 1);
        QCOMPARE(kindOf(run(loadBytes(&loader, key))), int(Unavailable));
        QVERIFY(loader.throttled(key));
        // After 14 seconds the key is still held back, and one more second makes 15 and frees it.
        // The clock belongs to the test object, so later tests start from the advanced time.
        clock.advance(14s);
        QVERIFY(loader.throttled(key));
        clock.advance(1s);
        QVERIFY(!loader.throttled(key));
        loader.noteFailure(key);
        loader.noteSuccess(key);
        QVERIFY(!loader.throttled(key));

        // A failed refresh reports nothing usable and is not retried for 15 s.
        TileByteLoader withDisk(provider, TileByteLoader::readyCache(cache), &clock);
        cache->putExpired(withDisk.cacheKeyOf(key), "kept");
        const auto refreshed = run(refreshBytes(&withDisk, key, "kept"));
        QCOMPARE(kindOf(*refreshed), int(Unavailable));
        // The clock has not moved since the failure, so this call returns nothing without asking
        // the provider.
        QVERIFY(!run(refreshBytes(&withDisk, key, "kept")));
        // One request from the first loader and one from the first refresh. The held-back refresh
        // added none.
        QCOMPARE(provider->requests.size(), 2);
    }

    // A refresh compares the provider's answer with the bytes the caller already has and reports
    // only a difference.
    void loaderRefresh()
    {
        auto provider = newProvider();
        auto cache = std::make_shared<MemoryByteCache>();
        TileByteLoader loader(provider, TileByteLoader::readyCache(cache), &clock);
        const TileKey key(4, 2, 2);
        provider->answers.insert(key, TileResponseData { "same" });
        // Unchanged bytes: nothing, but the entry is rewritten.
        QVERIFY(!run(refreshBytes(&loader, key, "same")));
        // The write matters even for equal bytes, because putting an entry into the cache makes it
        // fresh again.
        QTRY_COMPARE(cache->writes.size(), 1);
        // Changed bytes.
        QCOMPARE(std::get<TileBytesLoaded>(*run(refreshBytes(&loader, key, "older"))).bytes, QByteArray("same"));
        // A known-absent tile still absent: nothing; one that appeared: loaded.
        QVERIFY(!run(refreshBytes(&loader, TileKey(4, 0, 0), QByteArray())));
        // Empty old bytes stand for a tile known to be absent, so any content is news.
        QCOMPARE(kindOf(*run(refreshBytes(&loader, key, QByteArray()))), int(Loaded));
        // A second refresh of a key while the first runs gives nothing at once.
        provider->delayMs = 20;
        // The 20 ms delay keeps this refresh running while the next line asks for the same key.
        auto first = loader.refresh(key, "x", nullptr, [] { return false; });
        QVERIFY(!run(refreshBytes(&loader, key, "x")));
        // The first refresh is not disturbed by the second and reports "same" as different from
        // "x".
        QVERIFY(run(std::move(first)));
    }

    // Follows a vector store through shared loads, empty tiles, tiles that cannot be prepared,
    // cancellation and a second store on the same memory.
    void storeServesPreparesAndThrottles()
    {
        PlatformExecutor executor;
        auto provider = newProvider();
        auto cache = std::make_shared<MemoryByteCache>();
        auto store = std::make_shared<TileStore>(TileByteLoader::readyCache(cache), &executor, TileFilterPlan(),
            UsedFields { { QStringLiteral("poi"), std::nullopt } }, PromoteIds {}, provider,
            TileStore::defaultMemoryBudget, logger, &clock);
        const TileKey key(5, 3, 3);
        provider->answers.insert(key, TileResponseData { tileWith(3) });
        provider->answers.insert(TileKey(5, 4, 4), TileResponseData { "not a tile" });

        // Concurrent obtains share one load.
        auto a = store->obtain(key, nullptr, 0);
        // Requested before the first is awaited. One provider request and the same tile pointer
        // for both show that the load was shared.
        auto b = store->obtain(key, nullptr, 0);
        const PreparedTilePtr ta = run(std::move(a));
        const PreparedTilePtr tb = run(std::move(b));
        QVERIFY(ta);
        QCOMPARE(ta.get(), tb.get());
        QCOMPARE(provider->requests.size(), 1);
        QCOMPARE(store->peek(key).get(), ta.get());
        // 7/12/12 is not in memory, but two levels up 12 / 4 = 3 leads to 5/3/3, which is.
        QCOMPARE(store->peekWithAncestors(TileKey(7, 12, 12)).get(), ta.get());

        // An absent tile is an empty prepared tile costing 64.
        const PreparedTilePtr empty = run(obtainTile(store, TileKey(5, 0, 0), nullptr));
        QVERIFY(empty && empty->sourceLayers.empty());
        // Less than the 128 a prepared tile costs at least, but not zero, so that absent tiles
        // also count against the memory budget.
        QCOMPARE(empty->cost, TileStore::emptyTileCost);

        // A tile that cannot be prepared: nothing, then no request for 15 s.
        QVERIFY(!run(obtainTile(store, TileKey(5, 4, 4), nullptr)));
        const int requests = int(provider->requests.size());
        QVERIFY(!run(obtainTile(store, TileKey(5, 4, 4), nullptr)));
        // The bytes loaded well and only preparing them failed, yet the key is held back just as
        // after a provider error.
        QCOMPARE(provider->requests.size(), requests);
        // A cancelled load gives nothing and records no failure.
        auto token = std::make_shared<CancellationToken>();
        token->cancel();
        QVERIFY(!run(obtainTile(store, TileKey(5, 6, 6), token)));
        // A cancelled request says nothing about the tile, so the next obtain may ask for it at
        // once.
        QVERIFY(!store->loader().throttled(TileKey(5, 6, 6)));

        // A rebuilt store of the same signature starts warm.
        auto again = std::make_shared<TileStore>(TileByteLoader::readyCache(cache), &executor, TileFilterPlan(),
            UsedFields { { QStringLiteral("poi"), std::nullopt } }, PromoteIds {}, provider,
            TileStore::defaultMemoryBudget, logger, &clock);
        // Provider, fields, promoted ids and filter plan are the same, so the new store finds the
        // very tile object the first one prepared.
        QCOMPARE(again->peek(key).get(), ta.get());
        store->dispose();
        again->dispose();
    }

    // Serves three expired entries and checks what their background refresh does: changed bytes
    // replace the tile and are announced, equal bytes are not announced, and a failure for a
    // known-absent tile drops it from memory.
    void storeRevalidation()
    {
        PlatformExecutor executor;
        auto provider = newProvider();
        auto cache = std::make_shared<MemoryByteCache>();
        auto store = std::make_shared<TileStore>(TileByteLoader::readyCache(cache), &executor, TileFilterPlan(),
            UsedFields { { QStringLiteral("poi"), std::nullopt } }, PromoteIds {}, provider,
            TileStore::defaultMemoryBudget, logger, &clock);
        QList<TileKey> changed;
        store->onChanged = [&changed](const TileKey &key) { changed.append(key); };
        const TileKey key(6, 1, 1), same(6, 2, 2), absent(6, 3, 3);
        cache->putExpired(store->loader().cacheKeyOf(key), tileWith(1));
        cache->putExpired(store->loader().cacheKeyOf(same), tileWith(1));
        cache->putExpired(store->loader().cacheKeyOf(absent), QByteArray());
        provider->answers.insert(key, TileResponseData { tileWith(2) });
        provider->answers.insert(same, TileResponseData { tileWith(1) });
        provider->answers.insert(absent, TileResponseError {});

        const PreparedTilePtr old = run(obtainTile(store, key, nullptr));
        // One point: the obtain returned the expired version without waiting for the provider.
        QCOMPARE(old->sourceLayer("poi")->features.size(), std::size_t(1));
        QTRY_COMPARE(changed, QList<TileKey> { key });
        // The announcement comes after the replacement, so a listener that peeks finds the new
        // version with two points.
        QCOMPARE(store->peek(key)->sourceLayer("poi")->features.size(), std::size_t(2));

        QVERIFY(run(obtainTile(store, same, nullptr)));
        QTRY_VERIFY(provider->requests.contains(same));
        // Once the request is seen, the refresh gets 20 ms to finish. That no change is announced
        // cannot be polled for.
        QTest::qWait(20);
        QCOMPARE(changed.size(), 1);

        // A known-absent tile whose refresh fails leaves memory, so the next obtain reads the disk again.
        QVERIFY(run(obtainTile(store, absent, nullptr)));
        QTRY_VERIFY(!store->memory().containsKey(absent));
        // Losing the entry is not a change of content, so the list still holds the one key from
        // above.
        QCOMPARE(changed.size(), 1);
        store->dispose();
    }

    // The stores share their logger: a caller that lets go of its own (a layer deleted while a revalidation still
    // runs) leaves each store a logger to report to until the store itself goes.
    void storesShareTheirLogger()
    {
        PlatformExecutor executor;
        auto own = std::make_shared<CollectingLogger>();
        // Watches the logger without owning it, so expired() tells when its last owner has let go.
        const std::weak_ptr<CollectingLogger> watched = own;
        auto store = std::make_shared<TileStore>(TileByteLoader::readyCache(nullptr), &executor, TileFilterPlan(),
            UsedFields { { QStringLiteral("poi"), std::nullopt } }, PromoteIds {}, newProvider(),
            TileStore::defaultMemoryBudget, own, &clock);
        auto raster = std::make_shared<RasterTileStore>(TileByteLoader::readyCache(nullptr),
            RasterTileSource { newProvider(), 256, std::nullopt }, TileStore::defaultMemoryBudget, own, &clock);
        own.reset();
        QVERIFY(!watched.expired());
        store->dispose();
        store.reset();
        // The tile store is gone, but the raster store still holds its own share.
        QVERIFY(!watched.expired());
        raster.reset();
        QVERIFY(watched.expired());
    }

    // Disposes the store after the bytes have loaded but before the prepared tile comes back.
    void disposeDuringPreparation()
    {
        PlatformExecutor executor;
        auto provider = newProvider();
        auto store = std::make_shared<TileStore>(TileByteLoader::readyCache(nullptr), &executor, TileFilterPlan(),
            UsedFields { { QStringLiteral("poi"), std::nullopt } }, PromoteIds {}, provider,
            TileStore::defaultMemoryBudget, logger, &clock);
        const TileKey key(7, 1, 1);
        provider->answers.insert(key, TileResponseData { tileWith(5) });
        // The hook runs as the job is sent, which places dispose() between loading and the result.
        // It holds a share of the store, so the store lives at least as long as the hook.
        executor.setTestHooks({ {}, {}, [store](const PrepareInput &, int, int) { store->dispose(); } });
        QVERIFY(!run(obtainTile(store, key, nullptr)));
        // A result that arrives after dispose() must not be put into memory.
        QVERIFY(!store->memory().containsKey(key));
    }

    // Follows a raster store through shared decoding, gzip, broken and missing tiles, the mapping
    // from display to data keys, and clearing the memory caches.
    void rasterStore()
    {
        auto provider = newProvider();
        auto cache = std::make_shared<MemoryByteCache>();
        RasterTileSource source { provider, 512, std::nullopt };
        auto store = std::make_shared<RasterTileStore>(
            TileByteLoader::readyCache(cache), source, TileStore::defaultMemoryBudget, logger, &clock);
        const TileKey key(3, 1, 1), gz(3, 2, 2), broken(3, 3, 3), missing(3, 4, 4);
        provider->answers.insert(key, TileResponseData { png(Qt::red) });
        provider->answers.insert(gz, TileResponseData { quorvane::test::PmTilesWriter::gzip(png(Qt::blue)) });
        provider->answers.insert(broken, TileResponseData { "garbage" });

        // Two concurrent obtains decode once and get handles of their own.
        QList<std::optional<RasterTile>> both = run(obtainRasterTwice(store, key));
        QVERIFY(both[0] && both[1]);
        QCOMPARE(store->decodeCount(), 1);
        // Giving up one handle must leave the other handle and the cached tile with their pixels.
        both[0]->dispose();
        QCOMPARE(both[1]->image.pixelColor(0, 0), QColor(Qt::red));
        QCOMPARE(store->peek(key)->image.pixelColor(0, 0), QColor(Qt::red));

        QCOMPARE(run(obtainRaster(store, gz))->image.pixelColor(1, 1), QColor(Qt::blue));
        QVERIFY(!run(obtainRaster(store, broken)));
        // An image that cannot be decoded counts as a failure and is held back, while a tile the
        // provider does not have is remembered as absent.
        QVERIFY(store->loader().throttled(broken));
        QVERIFY(!run(obtainRaster(store, missing)));
        QVERIFY(store->knownAbsent(missing));

        // Data keys: one level up for 512-pixel tiles, the display zoom for 256, never deeper.
        QCOMPARE(*store->dataKeyFor(TileKey(5, 9, 9)), TileKey(4, 4, 4));
        RasterTileSource small { provider, 256, std::nullopt };
        auto store256 = std::make_shared<RasterTileStore>(
            TileByteLoader::readyCache(cache), small, TileStore::defaultMemoryBudget, logger, &clock);
        QCOMPARE(*store256->dataKeyFor(TileKey(5, 9, 9)), TileKey(5, 9, 9));
        // 14 is the provider's deepest zoom, so zoom 20 goes up six levels, and 9 / 64 rounds down
        // to 0.
        QCOMPARE(*store256->dataKeyFor(TileKey(20, 9, 9)), TileKey(14, 0, 0));

        // Clearing the caches leaves handed-out tiles valid.
        const std::optional<RasterTile> held = store->peek(key);
        // A static call that empties the memory of raster stores as a whole, which is why it needs
        // no instance.
        RasterTileStore::clearMemoryCaches();
        QVERIFY(!store->peek(key));
        QCOMPARE(held->image.pixelColor(0, 0), QColor(Qt::red));
        store->dispose();
        store256->dispose();
    }

    // A tile the source does not have is stood in for by its nearest ancestor; a tile that failed otherwise is not.
    void rasterMissingTileTakesItsAncestor()
    {
        auto provider = newProvider();
        auto store = std::make_shared<RasterTileStore>(TileByteLoader::readyCache(nullptr),
            RasterTileSource { provider, 256, std::nullopt }, TileStore::defaultMemoryBudget, logger, &clock);
        provider->answers.insert(TileKey(4, 2, 3), TileResponseData { png(Qt::green) });
        // This tile also lies below 4/2/3. That it gives nothing further down is therefore due to
        // its failure, not to a lack of ancestors.
        provider->answers.insert(TileKey(6, 9, 13), TileResponseData { "garbage" });
        // Neither 6/10/14 nor its parent 5/5/7 has an answer. Halving x and y once more gives
        // 4/2/3, which does.
        const std::optional<RasterTile> grandparent = run(obtainRasterOrAncestor(store, TileKey(6, 10, 14)));
        QVERIFY(grandparent);
        QCOMPARE(grandparent->key, TileKey(4, 2, 3));
        QCOMPARE(grandparent->image.pixelColor(0, 0), QColor(Qt::green));
        // Both missing levels passed on the way up are remembered, so a later search need not
        // request them again.
        QVERIFY(store->knownAbsent(TileKey(6, 10, 14)) && store->knownAbsent(TileKey(5, 5, 7)));
        QCOMPARE(run(obtainRasterOrAncestor(store, TileKey(4, 2, 3)))->key, TileKey(4, 2, 3));
        QVERIFY(!run(obtainRasterOrAncestor(store, TileKey(6, 9, 13))));
        // None of its ancestors, 1/1/1 and 0/0/0, exists either, so the search ends at the top
        // with nothing.
        QVERIFY(!run(obtainRasterOrAncestor(store, TileKey(2, 3, 3))));
        store->dispose();
    }

    // The expired image is shown first. When the provider then reports the tile as not found, the
    // image leaves memory, the key counts as absent and the change is announced, so that a view
    // can stop drawing it.
    void rasterRevalidationFindsTileGone()
    {
        auto provider = newProvider();
        auto cache = std::make_shared<MemoryByteCache>();
        auto store = std::make_shared<RasterTileStore>(TileByteLoader::readyCache(cache),
            RasterTileSource { provider, 256, std::nullopt }, TileStore::defaultMemoryBudget, logger, &clock);
        QList<TileKey> changed;
        store->onChanged = [&changed](const TileKey &key) { changed.append(key); };
        const TileKey key(2, 1, 1);
        cache->putExpired(store->loader().cacheKeyOf(key), png(Qt::green));
        provider->answers.insert(key, TileResponseNotFound {});
        // Succeeds from the expired disk entry, although the provider no longer has the tile.
        QVERIFY(run(obtainRaster(store, key)));
        QTRY_COMPARE(changed, QList<TileKey> { key });
        QVERIFY(!store->peek(key));
        QVERIFY(store->knownAbsent(key));
        store->dispose();
    }
};

// The entry point for the runner, since the class is defined in this source file only. Ownership
// passes to the caller.
QObject *createTileStoreTest()
{
    return new TileStoreTest;
}

#include "tile_store_test.moc"
