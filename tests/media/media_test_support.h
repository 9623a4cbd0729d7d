#pragma once

// Shared pieces of the media tests: a private library folder per test, fetch functions that count their calls and the
// text a task fails with.

#include "quorvane/api/local_media_library.h"
#include "support/task_runner.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <exception>

namespace quorvane::test {

// Points the library at a fresh folder and starts from the state of a new process.
struct MediaFolder
{
    MediaFolder()
    {
        LocalMediaStorage::setBaseDirectoryForTesting(dir.path());
        LocalMediaStorage::resetForTesting();
    }
    ~MediaFolder()
    {
        LocalMediaStorage::resetForTesting();
        LocalMediaStorage::setBaseDirectoryForTesting(QString());
    }

    QString path(const QString &scope, const QString &endpoint) const
    {
        return LocalMediaStorage::folder() + QLatin1Char('/') + mediaKey(scope, endpoint);
    }
    bool hasFile(const QString &scope, const QString &endpoint) const { return QFile::exists(path(scope, endpoint)); }
    bool hasMarker(const QString &scope, const QString &endpoint) const
    {
        return QFile::exists(path(scope, endpoint) + QStringLiteral(".seen"));
    }
    void writeRaw(const QString &scope, const QString &endpoint, const QByteArray &bytes) const
    {
        QDir().mkpath(LocalMediaStorage::folder());
        QFile f(path(scope, endpoint));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
    QByteArray readRaw(const QString &scope, const QString &endpoint) const
    {
        QFile f(path(scope, endpoint));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    QStringList files() const { return QDir(LocalMediaStorage::folder()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir dir;
};

// A fetch that takes a moment (so that a second caller arrives while it runs) and counts its calls.
inline QCoro::Task<QByteArray> slowFetch(int *calls, QByteArray bytes)
{
    ++*calls;
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(20);
    co_await timer;
    co_return bytes;
}

inline QCoro::Task<QByteArray> failingFetch(int *calls)
{
    ++*calls;
    throw std::runtime_error("offline");
    co_return QByteArray();
}

inline LocalMediaFetch fetchOf(int *calls, const QByteArray &bytes)
{
    return [calls, bytes]() { return slowFetch(calls, bytes); };
}

// The text of the exception of type E a task fails with; "other: " and the text for another exception, and
// "<succeeded>" when it does not fail.
template<typename E, typename T> QString failureText(QCoro::Task<T> task)
{
    try {
        run(std::move(task));
    } catch (const E &e) {
        return QString::fromUtf8(e.what());
    } catch (const std::exception &e) {
        return QStringLiteral("other: ") + QString::fromUtf8(e.what());
    }
    return QStringLiteral("<succeeded>");
}

// Stores an item as a download would.
inline void store(const QString &scope, const QString &endpoint, const QByteArray &bytes)
{
    int calls = 0;
    run(downloadLocalMedia(scope, endpoint, fetchOf(&calls, bytes)));
}

} // namespace quorvane::test
