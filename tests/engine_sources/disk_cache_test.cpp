#include "engine_sources_tests.h"

#include "support/task_runner.h"

#include "cache/disk_cache.h"
#include "core/clock.h"
#include "style/logger.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

using namespace vme;
using namespace std::chrono_literals;

namespace {

void writeFile(const QString &path, qsizetype size, const QDateTime &modified)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'x'));
    file.flush(); // a later flush would move the modification time again
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

qint64 binBytes(const QString &folder)
{
    qint64 total = 0;
    for (const QFileInfo &info : QDir(folder).entryInfoList({ "*.bin" }, QDir::Files))
        total += info.size();
    return total;
}

class DiskCacheTest : public QObject
{
    Q_OBJECT

private slots:
    void fnv1aNames()
    {
        QCOMPARE(DiskCache::fnv1a("abc"), QStringLiteral("-18e05de6fabea8b5"));
        QCOMPARE(DiskCache::fnv1a("aa"), QStringLiteral("089c4307b54596b7"));
        // One step per UTF-16 unit: é (U+00E9) is one unit, not its two UTF-8 bytes.
        QVERIFY(DiskCache::fnv1a(QStringLiteral("\u00e9")) != DiskCache::fnv1a(QString::fromLatin1("\xc3\xa9")));
    }

    void freshnessByModificationTime()
    {
        QTemporaryDir dir;
        ManualClock clock;
        auto logger = std::make_shared<CollectingLogger>();
        auto cache = std::make_shared<DiskCache>(dir.path(), 100s, 1 << 20, logger, &clock);
        quorvane::test::run(cache->initialize());
        quorvane::test::run(cache->put("empty", QByteArray()));
        const auto empty = quorvane::test::run(cache->get("empty"));
        QVERIFY(empty.has_value()); // a zero-length entry is an entry
        QVERIFY(empty->isEmpty());
        QVERIFY(!quorvane::test::run(cache->get("missing")).has_value());

        quorvane::test::run(cache->put("k", "bytes"));
        const QDateTime written = QDateTime::currentDateTimeUtc().addSecs(-5);
        QFile entry(cache->entryPath("k"));
        QVERIFY(entry.open(QIODevice::ReadWrite));
        QVERIFY(entry.setFileTime(written, QFileDevice::FileModificationTime));
        entry.close();
        const QDateTime modified = QFileInfo(cache->entryPath("k")).lastModified();
        clock.setNow(modified.addSecs(100));
        QCOMPARE(
            quorvane::test::run(cache->get("k")), std::optional<QByteArray>("bytes")); // exactly maxAge old
        clock.setNow(modified.addSecs(100).addMSecs(1));
        QVERIFY(!quorvane::test::run(cache->get("k")).has_value());
        QCOMPARE(quorvane::test::run(cache->getStale("k")), std::optional<QByteArray>("bytes"));
        QVERIFY(logger->messages().isEmpty());
    }

    void writesAreAtomicAndTriggerSweeps()
    {
        QTemporaryDir dir;
        auto logger = std::make_shared<CollectingLogger>();
        // A budget of 100 blocks: a sweep starts once more than ten blocks' bytes were written.
        auto cache = std::make_shared<DiskCache>(dir.path(), 100s, 100 * DiskCache::blockBytes, logger);
        quorvane::test::run(cache->initialize());
        quorvane::test::run(cache->put("a", QByteArray(9 * DiskCache::blockBytes, 'a')));
        QCOMPARE(cache->bytesSinceSweep(), 9 * DiskCache::blockBytes); // not above a tenth of the budget yet
        quorvane::test::run(cache->put("b", QByteArray()));
        QCOMPARE(cache->bytesSinceSweep(), 10 * DiskCache::blockBytes); // an empty entry takes a block
        quorvane::test::run(cache->put("c", QByteArray(1, 'c')));
        QCOMPARE(cache->bytesSinceSweep(), 0); // eleven blocks: counter reset, sweep started
        // The sweep runs on in the background; it ends before the folder and the logger go away.
        QVERIFY(quorvane::test::run(
            [](std::shared_ptr<DiskCache> c) -> QCoro::Task<bool> { co_return co_await c->sweep(); }(cache)));
        // No temporary file is left behind by a completed write.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 3);
        // A write into a folder that vanished reports and counts nothing.
        auto broken = std::make_shared<DiskCache>(dir.path() + "/missing/sub", 100s, 1000, logger);
        quorvane::test::run(broken->put("x", "y"));
        QVERIFY(logger->messages().last().startsWith("disk cache write failed: "));
        QCOMPARE(broken->bytesSinceSweep(), 0);
    }

    void sweepDeletesOldestAndStaleTemporaries()
    {
        QTemporaryDir dir;
        ManualClock clock(QDateTime::currentDateTimeUtc());
        auto logger = std::make_shared<CollectingLogger>();
        const QDateTime base = clock.now().addDays(-1);
        // 50 entries of 5000 bytes against a budget of 200000: the ten oldest go.
        for (int i = 0; i < 50; ++i)
            writeFile(dir.filePath(QStringLiteral("%1.bin").arg(i, 16, 10, QLatin1Char('0'))), 5000, base.addSecs(i));
        writeFile(dir.filePath("0000000000000001.bin.AbCdEf"), 5000, base); // left by a crash
        writeFile(dir.filePath("0000000000000002.tmp"), 5000, clock.now().addSecs(-60)); // a write in progress
        writeFile(dir.filePath("unrelated.txt"), 10, base);
        auto cache = std::make_shared<DiskCache>(dir.path(), 100s, 200000, logger, &clock);
        QVERIFY(quorvane::test::run(
            [](std::shared_ptr<DiskCache> c) -> QCoro::Task<bool> { co_return co_await c->sweep(); }(cache)));
        QCOMPARE(binBytes(dir.path()), 200000);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("%1.bin").arg(9, 16, 10, QLatin1Char('0')))));
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("%1.bin").arg(10, 16, 10, QLatin1Char('0')))));
        QVERIFY(!QFile::exists(dir.filePath("0000000000000001.bin.AbCdEf")));
        QVERIFY(QFile::exists(dir.filePath("0000000000000002.tmp")));
        QVERIFY(QFile::exists(dir.filePath("unrelated.txt")));
    }

    void emptyEntriesCannotPileUp()
    {
        // Empty tiles are cached as empty entries: each takes a block of the disk, and the budget counts it.
        QTemporaryDir dir;
        ManualClock clock(QDateTime::currentDateTimeUtc());
        auto logger = std::make_shared<CollectingLogger>();
        for (int i = 0; i < 30; ++i)
            writeFile(dir.filePath(QStringLiteral("%1.bin").arg(i, 16, 10, QLatin1Char('0'))), 0,
                clock.now().addSecs(i - 100));
        auto cache = std::make_shared<DiskCache>(dir.path(), 100s, 10 * DiskCache::blockBytes, logger, &clock);
        QVERIFY(quorvane::test::run(
            [](std::shared_ptr<DiskCache> c) -> QCoro::Task<bool> { co_return co_await c->sweep(); }(cache)));
        const QStringList left = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
        QCOMPARE(left.size(), 10);
        QCOMPARE(left.first(), QStringLiteral("%1.bin").arg(20, 16, 10, QLatin1Char('0'))); // the newest stay
        // An empty entry still reads back as an empty entry, not as a miss.
        quorvane::test::run(cache->put("empty", QByteArray()));
        QCOMPARE(quorvane::test::run(cache->get("empty")), std::optional<QByteArray>(QByteArray()));
    }

    void sweepsDoNotOverlap()
    {
        QTemporaryDir dir;
        auto logger = std::make_shared<CollectingLogger>();
        for (int i = 0; i < 300; ++i)
            writeFile(dir.filePath(QStringLiteral("%1.bin").arg(i)), 1, QDateTime::currentDateTimeUtc());
        auto cache = std::make_shared<DiskCache>(dir.path(), 100s, 10, logger);
        auto first = cache->sweep();
        auto second = cache->sweep();
        // While a sweep runs, a second request joins it instead of starting another.
        if (!first.isDone())
            QVERIFY(first.sameAs(second));
        quorvane::test::run([](SharedResult<bool> r) -> QCoro::Task<bool> { co_return co_await r; }(first));
        auto third = cache->sweep();
        QVERIFY(!third.sameAs(first));
        quorvane::test::run([](SharedResult<bool> r) -> QCoro::Task<bool> { co_return co_await r; }(third));
    }

    void aSweepOutlivingItsCacheTouchesNothingOfIt()
    {
        // Hold every pool thread so the sweep is still queued when its cache goes away, as when a layer or a test
        // ends while a sweep started by `initialize` runs.
        // The semaphores are shared: a held thread may still be on its way out when this test has ended.
        QThreadPool *pool = QThreadPool::globalInstance();
        auto started = std::make_shared<QSemaphore>();
        auto release = std::make_shared<QSemaphore>();
        const int threads = pool->maxThreadCount();
        for (int i = 0; i < threads; ++i)
            pool->start([started, release] {
                started->release();
                release->acquire();
            });
        started->acquire(threads);
        auto logger = std::make_shared<CollectingLogger>();
        std::optional<SharedResult<bool>> sweep;
        {
            // A folder that does not exist: the sweep fails, and would report it.
            auto cache = std::make_shared<DiskCache>(QStringLiteral("/nonexistent/quorvane-cache"), 100s, 10, logger);
            sweep = cache->sweep();
            QVERIFY(!sweep->isDone());
        }
        release->release(threads);
        QVERIFY(!quorvane::test::run([](SharedResult<bool> r) -> QCoro::Task<bool> { co_return co_await r; }(*sweep)));
        QVERIFY(logger->messages().isEmpty());
        // The same sweep with its cache alive reports the failure.
        auto kept = std::make_shared<DiskCache>(QStringLiteral("/nonexistent/quorvane-cache"), 100s, 10, logger);
        QVERIFY(!quorvane::test::run(
            [](std::shared_ptr<DiskCache> c) -> QCoro::Task<bool> { co_return co_await c->sweep(); }(kept)));
        QVERIFY(logger->messages().value(0).startsWith("disk cache sweep failed: "));
    }

    void registrySharesOneCache()
    {
        DiskCacheRegistry::reset();
        auto logger = std::make_shared<CollectingLogger>();
        const std::weak_ptr<CollectingLogger> firstLogger = logger;
        auto a = DiskCacheRegistry::obtain(41943040, logger);
        auto b = DiskCacheRegistry::obtain(1000, std::make_shared<CollectingLogger>());
        auto cacheA = quorvane::test::run(std::move(a));
        auto cacheB = quorvane::test::run(std::move(b));
        QVERIFY(cacheA);
        QCOMPARE(cacheA.get(), cacheB.get());
        QCOMPARE(cacheA->maxBytes, 41943040); // the first caller's budget stays
        QCOMPARE(cacheA->folder, DiskCacheRegistry::tileFolder());
        QCOMPARE(cacheA->maxAge, std::chrono::seconds(1209600));
        // The registered cache outlives whoever asked for it first, and keeps what it reports to.
        logger.reset();
        QVERIFY(!firstLogger.expired());
        CollectingLogger styleLogger;
        auto style = quorvane::test::run(openStyleCache(43200s, styleLogger));
        QVERIFY(style);
        QCOMPARE(style->folder, DiskCacheRegistry::tileFolder() + "/style");
        QCOMPARE(style->maxBytes, 8388608);
        DiskCacheRegistry::reset();
    }
};

} // namespace

QObject *createDiskCacheTest()
{
    return new DiskCacheTest;
}

#include "disk_cache_test.moc"
