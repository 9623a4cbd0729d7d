/*
 * Stores byte entries as files in one folder, named by a hash of their key and aged by their
 * modification time. Writes add up until they pass a tenth of the budget and then start a sweep,
 * which deletes the oldest entries on a pool thread while overlapping callers share its result.
 * The registry hands out one tile cache per folder and lets simultaneous requests wait for the
 * same creation; the style cache is opened outside it. Failures are logged and otherwise look like
 * a missing entry or a null cache.
 */
#include "cache/disk_cache.h"

#include "core/clock.h"
#include "style/logger.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThreadPool>

#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace vme {

namespace {

// QSaveFile appends a dot and a random part to the target's name, so an unfinished write looks
// like 00ab.bin.XyZ123. A finished entry ends in .bin with no further dot and does not match.
bool isTemporaryName(const QString &name)
{
    return name.endsWith(QLatin1String(".tmp")) || name.contains(QLatin1String(".bin."));
}

// An empty error means the sweep succeeded.
struct SweepOutcome
{
    QString error;
};

// Runs on a pool thread: only plain values cross.
SweepOutcome sweepFolder(
    const QString &folder, std::int64_t maxBytes, const QDateTime &now, std::chrono::seconds temporaryAge)
{
    // Kept small: a folder may hold thousands of entries.
    struct Entry
    {
        QString name;
        qint64 modified; // ms since the epoch
        std::int64_t size; // as counted against the budget
    };
    QDir dir(folder);
    // Reported as an error, since iterating a missing folder would look like an empty cache.
    if (!dir.exists())
        return { QStringLiteral("folder %1 does not exist").arg(folder) };
    std::vector<Entry> entries;
    std::int64_t total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString name = info.fileName();
        // Entries are recognised first, so the age test for temporaries never applies to them.
        // Younger temporaries are left alone because a write may still be using them.
        if (name.endsWith(QLatin1String(".bin"))) {
            const std::int64_t size = DiskCache::entryDiskBytes(info.size());
            entries.push_back({ name, info.lastModified().toMSecsSinceEpoch(), size });
            total += size;
        } else if (isTemporaryName(name) && info.lastModified().secsTo(now) > temporaryAge.count()) {
            // Left behind by a write that never finished.
            QFile::remove(info.absoluteFilePath());
        }
    }
    if (total <= maxBytes)
        return {};
    // Oldest write first: reading does not change the modification time, so this is not order of
    // last use. With a budget of 100 and sizes 40, 50 and 30 from the oldest on, the total of 120
    // drops to 80 after one removal and the loop stops.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.modified < b.modified; });
    for (const Entry &entry : entries) {
        if (total <= maxBytes)
            break;
        dir.remove(entry.name);
        total -= entry.size;
    }
    return {};
}

// No lock guards these maps, so the registry has to be used from one thread.
struct Registry
{
    QHash<QString, std::shared_ptr<DiskCache>> caches;
    QHash<QString, SharedResult<std::shared_ptr<DiskCache>>> pending;
};

Registry &registry()
{
    static Registry r;
    return r;
}

} // namespace

DiskCache::DiskCache(
    QString folder, std::chrono::seconds maxAge, std::int64_t maxBytes, std::shared_ptr<Logger> logger, Clock *clock)
    : folder(std::move(folder)),
      maxAge(maxAge),
      maxBytes(maxBytes),
      m_logger(std::move(logger)),
      m_clock(clock ? *clock : Clock::system())
{ }

DiskCache::~DiskCache() = default;

// 64-bit FNV-1a, but mixing in whole UTF-16 units rather than bytes. The result is written as a
// signed hexadecimal number padded on the left: 0x1a gives 000000000000001a, and
// 0xffffffffffffff01, which is -0xff, gives 0000000000000-ff. Changing any of this orphans the
// entries already on disk.
QString DiskCache::fnv1a(const QString &key)
{
    quint64 hash = 0xcbf29ce484222325ULL;
    for (const QChar unit : key) {
        hash ^= quint64(unit.unicode());
        hash *= 0x100000001b3ULL;
    }
    const auto signedHash = qint64(hash);
    QString text;
    if (signedHash < 0)
        text = QLatin1Char('-') + QString::number(quint64(0) - hash, 16);
    else
        text = QString::number(hash, 16);
    return text.rightJustified(16, QLatin1Char('0'));
}

QString DiskCache::entryPath(const QString &key) const
{
    return folder + QLatin1Char('/') + fnv1a(key) + QLatin1String(".bin");
}

QCoro::Task<> DiskCache::initialize()
{
    if (!QDir().mkpath(folder)) {
        m_logger->log(QStringLiteral("disk cache unavailable: cannot create folder %1").arg(folder));
        co_return;
    }
    // Started but not awaited, so opening the cache does not wait for the folder to be scanned.
    sweep();
}

QCoro::Task<std::optional<QByteArray>> DiskCache::get(QString key)
{
    const QString path = entryPath(key);
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        co_return std::nullopt;
    const QDateTime modified = info.lastModified();
    // An entry exactly maxAge old is still fresh. An expired one stays on disk, where getStale can
    // still return it until a sweep removes it.
    if (modified.msecsTo(m_clock.now()) > std::chrono::duration_cast<std::chrono::milliseconds>(maxAge).count())
        co_return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        co_return std::nullopt;
    co_return file.readAll();
}

QCoro::Task<std::optional<QByteArray>> DiskCache::getStale(QString key)
{
    QFile file(entryPath(key));
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        co_return std::nullopt;
    co_return file.readAll();
}

QCoro::Task<> DiskCache::put(QString key, QByteArray bytes)
{
    // QSaveFile writes a uniquely named temporary file and renames it over the entry on commit, so concurrent
    // writes of one key never interleave and readers see the old or the new entry, never a mix.
    QSaveFile file(entryPath(key));
    // Without a temporary file, opening must fail rather than write straight into the entry, which
    // readers could then see half written.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        m_logger->log(QStringLiteral("disk cache write failed: ") + file.errorString());
        co_return;
    }
    // The commit is reached only after a full write, so a short write never replaces the old
    // entry.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        m_logger->log(QStringLiteral("disk cache write failed: ") + file.errorString());
        file.cancelWriting();
        co_return;
    }
    m_bytesSinceSweep += entryDiskBytes(bytes.size());
    // For a budget of 8388608 the threshold is 838860 bytes. Between sweeps the folder may
    // therefore exceed its budget; put does not wait for the sweep it starts.
    if (m_bytesSinceSweep > maxBytes / 10) {
        m_bytesSinceSweep = 0;
        sweep();
    }
}

SharedResult<bool> DiskCache::sweep()
{
    if (m_sweepInFlight)
        return *m_sweepInFlight;
    auto result = SharedResult<bool>::start(runSweep());
    // A sweep that finished inside start has already run its reset; storing it now would make
    // every later call return that old result.
    if (!result.isDone())
        m_sweepInFlight = result;
    return result;
}

// The cache must be owned by a shared_ptr, as both factories here ensure: otherwise the lock below
// fails and the in-flight sweep is never cleared.
QCoro::Task<bool> DiskCache::runSweep()
{
    // The pool's work does not keep the cache alive: whoever owned it may be gone, with what it reports to, by the
    // time the folder has been swept.
    const std::weak_ptr<DiskCache> owner = weak_from_this();
    // Shared because the pool takes a copyable function, while QPromise can only be moved.
    auto promise = std::make_shared<QPromise<SweepOutcome>>();
    QFuture<SweepOutcome> future = promise->future();
    promise->start();
    const QString dir = folder;
    const std::int64_t budget = maxBytes;
    const QDateTime now = m_clock.now();
    const std::chrono::seconds temporaryAge = staleTemporaryAge;
    QThreadPool::globalInstance()->start([promise, dir, budget, now, temporaryAge] {
        try {
            promise->addResult(sweepFolder(dir, budget, now, temporaryAge));
        } catch (...) {
            // The coroutine below reads a result from the future, so the promise must hold one
            // even when the sweep throws.
            promise->addResult(SweepOutcome { QStringLiteral("unexpected error") });
        }
        promise->finish();
    });
    const SweepOutcome outcome = co_await future;
    // From the suspension until this lock succeeds, no member may be touched. Holding self then
    // keeps the cache alive to the end of the coroutine.
    const std::shared_ptr<DiskCache> self = owner.lock();
    if (!self)
        co_return outcome.error.isEmpty();
    m_sweepInFlight.reset();
    if (!outcome.error.isEmpty()) {
        m_logger->log(QStringLiteral("disk cache sweep failed: ") + outcome.error);
        co_return false;
    }
    co_return true;
}

QString applicationSupportDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString DiskCacheRegistry::tileFolder()
{
    return applicationSupportDirectory() + QLatin1String("/vector_map_engine");
}

void DiskCacheRegistry::reset()
{
    registry().caches.clear();
    registry().pending.clear();
}

// Returns the folder's existing cache, joins a creation under way or starts one. The budget,
// logger and clock count only for the call that creates the cache. Callers must expect null, which
// is what a failure gives.
QCoro::Task<std::shared_ptr<DiskCache>> DiskCacheRegistry::obtain(
    std::int64_t maxBytes, std::shared_ptr<Logger> logger, Clock *clock)
{
    try {
        const QString folder = tileFolder();
        if (auto found = registry().caches.value(folder))
            co_return found;
        if (auto it = registry().pending.find(folder); it != registry().pending.end()) {
            // Copied out first, because create removes the map entry while this coroutine is
            // suspended.
            auto pending = it.value();
            co_return co_await pending;
        }
        auto creation = SharedResult<std::shared_ptr<DiskCache>>::start(create(folder, maxBytes, logger, clock));
        // A creation already done has removed its pending entry, so inserting it now would leave
        // one that nothing clears.
        if (!creation.isDone())
            registry().pending.insert(folder, creation);
        co_return co_await creation;
    } catch (const std::exception &e) {
        logger->log(QStringLiteral("disk cache unavailable: ") + QString::fromUtf8(e.what()));
    }
    co_return std::shared_ptr<DiskCache> {};
}

QCoro::Task<std::shared_ptr<DiskCache>> DiskCacheRegistry::create(
    QString folder, std::int64_t maxBytes, std::shared_ptr<Logger> logger, Clock *clock)
{
    auto cache = std::make_shared<DiskCache>(folder, tileMaxAge, maxBytes, std::move(logger), clock);
    try {
        // Checked here as well, since initialize only logs this failure, while obtain needs the
        // exception to return null.
        if (!QDir().mkpath(folder))
            throw std::runtime_error(QStringLiteral("cannot create folder %1").arg(folder).toStdString());
        co_await cache->initialize();
    } catch (...) {
        // Clearing the failed attempt lets a later obtain try again.
        registry().pending.remove(folder);
        throw;
    }
    registry().caches.insert(folder, cache);
    registry().pending.remove(folder);
    co_return cache;
}

QCoro::Task<std::shared_ptr<DiskCache>> openStyleCache(std::chrono::seconds maxAge, Logger &logger, Clock *clock)
{
    const QString folder = DiskCacheRegistry::tileFolder() + QLatin1String("/style");
    if (!QDir().mkpath(folder)) {
        logger.log(QStringLiteral("style cache unavailable: cannot create folder %1").arg(folder));
        co_return std::shared_ptr<DiskCache> {};
    }
    // Not owned: the logger outlives the style, whose loaders report to it as well.
    const std::shared_ptr<Logger> unowned(std::shared_ptr<Logger>(), &logger);
    // The budget is 8 MiB. The folder lies inside the tile folder, but a sweep does not descend
    // into subfolders, so the two budgets stay separate.
    auto cache = std::make_shared<DiskCache>(folder, maxAge, 8388608, unowned, clock);
    co_await cache->initialize();
    co_return cache;
}

} // namespace vme
