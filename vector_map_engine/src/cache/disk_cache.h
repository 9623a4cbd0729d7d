#pragma once

#include "cache/byte_cache.h"
#include "core/shared_result.h"

#include <QHash>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>

namespace vme {

class Clock;
class Logger;

// Fetched bytes in plain files, one folder per cache and one file per key, named by the FNV-1a 64 hash of the key.
// Freshness is the file's modification time; a zero-length entry is a valid entry. Writes are atomic (a complete
// temporary file renamed over the entry), so a reader never sees a half-written entry. The folder is kept under
// its byte budget by sweeps that delete the oldest entries. A cache is owned by a shared_ptr: a sweep still running
// when its cache goes away finishes its files and reports nothing.
class DiskCache : public ByteCache, public std::enable_shared_from_this<DiskCache>
{
public:
    DiskCache(QString folder, std::chrono::seconds maxAge, std::int64_t maxBytes, std::shared_ptr<Logger> logger,
        Clock *clock = nullptr);
    ~DiskCache() override;

    // Creates the folder, then starts a sweep without waiting for it.
    QCoro::Task<> initialize();

    QCoro::Task<std::optional<QByteArray>> get(QString key) override;
    QCoro::Task<std::optional<QByteArray>> getStale(QString key) override;
    QCoro::Task<> put(QString key, QByteArray bytes) override;

    // Keeps the folder's entries under maxBytes, oldest first, each counted as the disk space it takes
    // (entryDiskBytes). One sweep at a time: a second call joins it.
    SharedResult<bool> sweep();

    // The key's hash as the entry file name stem: 64-bit FNV-1a over the UTF-16 code units, as a signed number in
    // lower-case hex, zero-filled on the left to at least 16 characters.
    static QString fnv1a(const QString &key);

    QString entryPath(const QString &key) const;

    const QString folder;
    const std::chrono::seconds maxAge;
    const std::int64_t maxBytes;

    std::int64_t bytesSinceSweep() const { return m_bytesSinceSweep; }

    // The disk takes a whole block of the file system even for a short entry, and an empty one (a tile with
    // nothing in it) still takes a file: every entry counts as at least one block against the budget, so that
    // empty entries, which would count nothing, cannot pile up in the folder without end.
    static constexpr std::int64_t blockBytes = 4096;
    static std::int64_t entryDiskBytes(std::int64_t size) { return std::max(size, blockBytes); }

    // Leftover temporary files of interrupted writes older than this are removed by sweeps.
    static constexpr std::chrono::hours staleTemporaryAge { 1 };

private:
    QCoro::Task<bool> runSweep();

    // Shared: the registered cache lives for the process, longer than the layer that first asked for it.
    std::shared_ptr<Logger> m_logger;
    Clock &m_clock;
    std::int64_t m_bytesSinceSweep = 0;
    std::optional<SharedResult<bool>> m_sweepInFlight;
};

// The process-wide tile cache, shared by every map layer and store.
class DiskCacheRegistry
{
public:
    static constexpr std::chrono::seconds tileMaxAge { 1209600 };

    // The registered cache of the tile folder ("vector_map_engine" under the application-support directory),
    // created on first use with `maxBytes` and reporting to `logger`; concurrent first calls share one creation.
    // Nothing when the folder cannot be made (reported as "disk cache unavailable: ...").
    static QCoro::Task<std::shared_ptr<DiskCache>> obtain(
        std::int64_t maxBytes, std::shared_ptr<Logger> logger, Clock *clock = nullptr);

    // The folder of the tile cache.
    static QString tileFolder();
    // Forgets every registered cache (tests).
    static void reset();

private:
    static QCoro::Task<std::shared_ptr<DiskCache>> create(
        QString folder, std::int64_t maxBytes, std::shared_ptr<Logger> logger, Clock *clock);
};

// A new style cache ("vector_map_engine/style" under the application-support directory, 8 MiB), initialised; not
// registered. Nothing when it cannot be opened (reported as "style cache unavailable: ..."). The cache reports to
// `logger` while it exists: it belongs to the style read for that logger.
QCoro::Task<std::shared_ptr<DiskCache>> openStyleCache(
    std::chrono::seconds maxAge, Logger &logger, Clock *clock = nullptr);

// The application-support directory the engine's caches live under.
QString applicationSupportDirectory();

} // namespace vme
