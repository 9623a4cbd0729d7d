#include "quorvane/api/local_media_library.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMetaObject>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QUuid>

#include <coroutine>
#include <memory>
#include <utility>

namespace quorvane {

namespace {

constexpr const char *writtenFilesEndpoint = "/__local_media_files_v1";

// ---- Chain per media key ----------------------------------------------------------------------------------------

// The end of one operation in a key's chain. The next operation of the key waits for it; it is resumed from the
// event loop, never from inside the code that ends the previous operation.
struct ChainGate
{
    bool open = false;
    std::coroutine_handle<> waiter;

    void release()
    {
        open = true;
        if (auto handle = std::exchange(waiter, nullptr)) {
            if (auto *app = QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    app, [handle]() { handle.resume(); }, Qt::QueuedConnection);
            else
                handle.resume();
        }
    }

    struct Awaiter
    {
        std::shared_ptr<ChainGate> gate;
        bool await_ready() const noexcept { return gate->open; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { gate->waiter = handle; }
        void await_resume() const noexcept { }
    };
};

struct LibraryState
{
    // Media key -> the tail of its chain.
    QHash<QString, std::shared_ptr<ChainGate>> pending;
    // Scope -> endpoints read or downloaded in this process, in insertion order.
    QHash<QString, QStringList> knownEndpoints;
    QSet<QString> erasedScopes;
    // Scope -> media keys listed in the scope's written-files list (loaded on first use).
    QHash<QString, QSet<QString>> writtenKeys;
    QString baseDirectory; // empty: the application-support directory
};

LibraryState &state()
{
    static LibraryState s;
    return s;
}

// A turn in a key's chain: held while the operation runs, and passed on to the next operation when it ends,
// whether the operation succeeded or failed.
class ChainTurn
{
public:
    ChainTurn(QString key, std::shared_ptr<ChainGate> gate) : m_key(std::move(key)), m_gate(std::move(gate)) { }
    ChainTurn(ChainTurn &&other) noexcept : m_key(std::move(other.m_key)), m_gate(std::move(other.m_gate)) { }
    ChainTurn(const ChainTurn &) = delete;
    ChainTurn &operator=(const ChainTurn &) = delete;
    ChainTurn &operator=(ChainTurn &&) = delete;
    ~ChainTurn()
    {
        if (!m_gate)
            return;
        auto &pending = state().pending;
        if (auto it = pending.find(m_key); it != pending.end() && it.value() == m_gate)
            pending.erase(it);
        m_gate->release();
    }

private:
    QString m_key;
    std::shared_ptr<ChainGate> m_gate;
};

// Joins the key's chain at once (so turns follow the order of the calls) and waits for the previous operation.
QCoro::Task<ChainTurn> serial(QString key)
{
    auto mine = std::make_shared<ChainGate>();
    std::shared_ptr<ChainGate> previous = state().pending.value(key);
    state().pending.insert(key, mine);
    if (previous) {
        // A named awaiter: GCC 12 mishandles braced temporaries inside co_await.
        ChainGate::Awaiter waitForPrevious { previous };
        co_await waitForPrevious;
    }
    co_return ChainTurn(key, mine);
}

// ---- File layer -------------------------------------------------------------------------------------------------

bool isMediaKey(const QString &key)
{
    if (key.size() != 64)
        return false;
    for (const QChar c : key) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

// The path of an item's file; the folder is made when missing. Only media keys name files, so no name taken from
// data ever reaches the file system.
QString privateFolder(const QString &folder);

QString file(const QString &key)
{
    if (!isMediaKey(key))
        throw LocalMediaFileError(QStringLiteral("Invalid media key"));
    return privateFolder(LocalMediaStorage::folder()) + QLatin1Char('/') + key;
}

// The folder, made when missing and kept private to the member.
QString privateFolder(const QString &folder)
{
    if (!QDir().mkpath(folder))
        throw LocalMediaFileError(QStringLiteral("Cannot create %1").arg(folder));
    // Documents and chat files are the member's own: nobody else on the machine reads or lists them, whatever the
    // umask (a folder made by an earlier version is tightened too).
    constexpr auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    constexpr auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QFileDevice::Permissions now = QFile::permissions(folder);
    if (((now & others) || (now & ownerOnly) != ownerOnly) && !QFile::setPermissions(folder, ownerOnly))
        throw LocalMediaFileError(QStringLiteral("Cannot make %1 private").arg(folder));
    return folder;
}

QString markerPath(const QString &key)
{
    return file(key) + QStringLiteral(".seen");
}

std::optional<QByteArray> readPath(const QString &path)
{
    QFile f(path);
    if (!f.exists())
        return std::nullopt;
    if (!f.open(QIODevice::ReadOnly))
        throw LocalMediaFileError(f.errorString());
    QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw LocalMediaFileError(f.errorString());
    return bytes;
}

std::optional<QByteArray> read(const QString &key)
{
    return readPath(file(key));
}

// Writes the whole content to a temporary file, flushed, that then replaces the target; on failure the previous
// file stays as it was and the temporary file is removed.
void writePath(const QString &path, const QByteArray &bytes)
{
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        throw LocalMediaFileError(out.errorString());
    // Readable by the member only (the temporary file is made so before a byte is written; the rename keeps it).
    if (!out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        const QString error = out.errorString();
        out.cancelWriting();
        throw LocalMediaFileError(error);
    }
    if (out.write(bytes) != bytes.size() || !out.flush()) {
        const QString error = out.errorString();
        out.cancelWriting();
        throw LocalMediaFileError(error);
    }
    if (!out.commit())
        throw LocalMediaFileError(out.errorString());
}

void write(const QString &key, const QByteArray &bytes)
{
    writePath(file(key), bytes);
}

void removePath(const QString &path)
{
    QFile f(path);
    if (f.exists() && !f.remove())
        throw LocalMediaFileError(f.errorString());
}

void remove(const QString &key)
{
    removePath(file(key));
}

void mark(const QString &key)
{
    const QString path = markerPath(key);
    if (!QFileInfo::exists(path))
        writePath(path, QByteArrayLiteral("1"));
}

bool marked(const QString &key)
{
    return QFileInfo::exists(markerPath(key));
}

// Runs the action with the file lock of the key. The desktop build has a single process writing the library, so
// the action simply runs.
template<typename Action> auto locked(const QString &, Action &&action)
{
    return action();
}

void rememberEndpoint(const QString &scope, const QString &endpoint)
{
    QStringList &endpoints = state().knownEndpoints[scope];
    if (!endpoints.contains(endpoint))
        endpoints.append(endpoint);
}

// ---- Written-files list of a scope -----------------------------------------------------------------------------

QSet<QString> &writtenKeysOf(const QString &scope)
{
    auto it = state().writtenKeys.find(scope);
    if (it != state().writtenKeys.end())
        return it.value();
    QSet<QString> keys;
    if (const auto bytes = read(mediaKey(scope, QString::fromLatin1(writtenFilesEndpoint)))) {
        // A line cut short by a crash is not a media key and is skipped.
        for (const QByteArray &line : bytes->split('\n')) {
            const QString key = QString::fromLatin1(line.trimmed());
            if (isMediaKey(key))
                keys.insert(key);
        }
    }
    return state().writtenKeys.insert(scope, keys).value();
}

// Records, before an item file is written, that the scope owns it. The list only grows (one line per key), so an
// interrupted append costs at most its own line, and the item it announced was never written.
void recordWritten(const QString &scope, const QString &key)
{
    QSet<QString> &keys = writtenKeysOf(scope);
    if (keys.contains(key))
        return;
    QFile list(file(mediaKey(scope, QString::fromLatin1(writtenFilesEndpoint))));
    if (!list.open(QIODevice::WriteOnly | QIODevice::Append)
        || !list.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw LocalMediaFileError(list.errorString());
    const QByteArray line = key.toLatin1() + '\n';
    if (list.write(line) != line.size() || !list.flush())
        throw LocalMediaFileError(list.errorString());
    list.close();
    keys.insert(key);
}

// ---- Index ------------------------------------------------------------------------------------------------------

QString indexKey(const QString &scope)
{
    return mediaKey(scope, QString::fromLatin1(localLibraryEndpoint));
}

QJsonArray decodeIndex(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        throw LocalMediaFormatError(QStringLiteral("Invalid UTF-8 in local library"));
    // Any JSON value may stand at the top (a number, a text), so the content is read as the single element of an
    // array; only an array there is an index.
    QJsonParseError error {};
    const QJsonDocument wrapped
        = QJsonDocument::fromJson(QByteArrayLiteral("[") + text.toUtf8() + QByteArrayLiteral("\n]"), &error);
    if (error.error != QJsonParseError::NoError || wrapped.array().size() != 1) {
        QJsonParseError own {};
        QJsonDocument::fromJson(text.toUtf8(), &own);
        throw LocalMediaFormatError(
            own.error != QJsonParseError::NoError ? own.errorString() : QStringLiteral("Invalid JSON"));
    }
    const QJsonValue value = wrapped.array().first();
    if (!value.isArray())
        throw LocalMediaFormatError(QStringLiteral("Invalid local library"));
    return value.toArray();
}

QList<LocalMediaEntryRecord> readIndexEntries(const QString &scope)
{
    QList<LocalMediaEntryRecord> entries;
    const auto bytes = read(indexKey(scope));
    if (!bytes)
        return entries;
    for (const QJsonValue &value : decodeIndex(*bytes)) {
        if (value.isObject())
            entries.append(value.toObject());
    }
    return entries;
}

// Every text that begins with "/" anywhere in the entries' values (not their keys).
void collectEndpoints(const QJsonValue &value, QStringList &endpoints)
{
    if (value.isString()) {
        const QString text = value.toString();
        if (text.startsWith(QLatin1Char('/')) && !endpoints.contains(text))
            endpoints.append(text);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            collectEndpoints(it.value(), endpoints);
    } else if (value.isArray()) {
        for (const QJsonValue &element : value.toArray())
            collectEndpoints(element, endpoints);
    }
}

// Deletes an item's file and keeps its seen marker.
QCoro::Task<> deleteKey(QString key)
{
    ChainTurn turn = co_await serial(key);
    locked(key, [&key]() {
        mark(key);
        remove(key);
    });
}

} // namespace

QString LocalMediaStorage::folder()
{
    QString base = state().baseDirectory;
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return QDir(base).filePath(QStringLiteral("received-media"));
}

QString LocalMediaStorage::scratchFile()
{
    QString base = state().baseDirectory;
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString folder = privateFolder(QDir(base).filePath(QStringLiteral("downloads")));
    return folder + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::Id128);
}

void LocalMediaStorage::setBaseDirectoryForTesting(const QString &directory)
{
    state().baseDirectory = directory;
    state().writtenKeys.clear();
}

void LocalMediaStorage::resetForTesting()
{
    state().knownEndpoints.clear();
    state().erasedScopes.clear();
    state().writtenKeys.clear();
}

QString mediaKey(const QString &scope, const QString &endpoint)
{
    const QByteArray digest
        = QCryptographicHash::hash((scope + QLatin1Char('|') + endpoint).toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex());
}

QCoro::Task<QList<LocalMediaEntryRecord>> readLocalLibrary(QString scope)
{
    const QString key = indexKey(scope);
    ChainTurn turn = co_await serial(key);
    QList<LocalMediaEntryRecord> entries = locked(key, [&scope]() { return readIndexEntries(scope); });
    co_return QList<LocalMediaEntryRecord>(entries);
}

QCoro::Task<> updateLocalLibrary(QString scope, QString original, std::optional<LocalMediaEntryRecord> entry)
{
    const QString key = indexKey(scope);
    ChainTurn turn = co_await serial(key);
    locked(key, [&]() {
        QList<LocalMediaEntryRecord> entries = readIndexEntries(scope);
        QJsonArray kept;
        for (const LocalMediaEntryRecord &existing : entries) {
            const QJsonValue value = existing.value(QStringLiteral("original"));
            if (!(value.isString() && value.toString() == original))
                kept.append(existing);
        }
        if (state().erasedScopes.contains(scope))
            return;
        if (entry) {
            if (kept.size() >= localLibraryMaxEntries)
                throw LocalMediaStateError(QStringLiteral("Local library full"));
            LocalMediaEntryRecord newest = *entry;
            newest.insert(QStringLiteral("original"), original);
            kept.prepend(newest);
        }
        write(key, QJsonDocument(kept).toJson(QJsonDocument::Compact));
    });
}

QCoro::Task<std::optional<QByteArray>> readLocalMedia(QString scope, QString endpoint)
{
    rememberEndpoint(scope, endpoint);
    if (state().erasedScopes.contains(scope))
        co_return std::nullopt;
    const QString key = mediaKey(scope, endpoint);
    ChainTurn turn = co_await serial(key);
    // The scope may have been erased while this waited for its turn.
    if (state().erasedScopes.contains(scope))
        co_return std::nullopt;
    std::optional<QByteArray> bytes = locked(key, [&key]() {
        std::optional<QByteArray> stored = read(key);
        if (stored)
            mark(key);
        return stored;
    });
    co_return std::optional<QByteArray>(bytes);
}

QCoro::Task<QByteArray> downloadLocalMedia(QString scope, QString endpoint, LocalMediaFetch fetch)
{
    rememberEndpoint(scope, endpoint);
    const QString key = mediaKey(scope, endpoint);
    ChainTurn turn = co_await serial(key);
    if (state().erasedScopes.contains(scope))
        throw LocalMediaMissing();
    std::optional<QByteArray> stored = read(key);
    if (!stored) {
        if (marked(key))
            throw LocalMediaMissing();
        QByteArray fetched = co_await fetch();
        // Nothing may be stored for a scope erased while the fetch ran. No wait lies between this check and the
        // write below.
        if (state().erasedScopes.contains(scope))
            throw LocalMediaMissing();
        locked(key, [&]() {
            recordWritten(scope, key);
            write(key, fetched);
        });
        stored = std::move(fetched);
    }
    mark(key);
    co_return QByteArray(*stored);
}

QCoro::Task<QString> downloadLocalMediaFile(QString scope, QString endpoint, LocalMediaFileFetch fetch)
{
    rememberEndpoint(scope, endpoint);
    const QString key = mediaKey(scope, endpoint);
    ChainTurn turn = co_await serial(key);
    if (state().erasedScopes.contains(scope))
        throw LocalMediaMissing();
    const QString path = file(key);
    if (!QFileInfo::exists(path)) {
        if (marked(key))
            throw LocalMediaMissing();
        // Listed before a byte is written, so that erasing the scope finds the file whatever happens next.
        locked(key, [&]() { recordWritten(scope, key); });
        co_await fetch(path);
        if (state().erasedScopes.contains(scope)) {
            removePath(path);
            throw LocalMediaMissing();
        }
        if (!QFileInfo::exists(path))
            throw LocalMediaFileError(QStringLiteral("Nothing was written for %1").arg(key));
    }
    mark(key);
    co_return path;
}

QCoro::Task<std::optional<QString>> localMediaFile(QString scope, QString endpoint)
{
    rememberEndpoint(scope, endpoint);
    if (state().erasedScopes.contains(scope))
        co_return std::nullopt;
    const QString key = mediaKey(scope, endpoint);
    ChainTurn turn = co_await serial(key);
    if (state().erasedScopes.contains(scope))
        co_return std::nullopt;
    const QString path = file(key);
    if (!QFileInfo::exists(path))
        co_return std::nullopt;
    mark(key);
    co_return std::optional<QString>(path);
}

QCoro::Task<> deleteLocalMedia(QString scope, QString endpoint)
{
    const QString key = mediaKey(scope, endpoint);
    co_await deleteKey(key);
}

QCoro::Task<bool> wasLocalMediaDownloaded(QString scope, QString endpoint)
{
    co_return marked(mediaKey(scope, endpoint));
}

QCoro::Task<> eraseLocalLibrary(QString scope)
{
    // An index that cannot be read does not stop the erasure: the written-files list names every item file of the
    // scope, and the unreadable index is removed with them.
    QList<LocalMediaEntryRecord> entries;
    try {
        entries = co_await readLocalLibrary(scope);
    } catch (const LocalMediaFormatError &) {
        entries.clear();
    }
    state().erasedScopes.insert(scope);

    QStringList endpoints = state().knownEndpoints.value(scope);
    for (const LocalMediaEntryRecord &entry : entries)
        collectEndpoints(entry, endpoints);

    QStringList keys;
    for (const QString &endpoint : endpoints)
        keys.append(mediaKey(scope, endpoint));
    QStringList written = writtenKeysOf(scope).values();
    written.sort();
    for (const QString &key : written) {
        if (!keys.contains(key))
            keys.append(key);
    }
    keys.removeAll(indexKey(scope));

    for (const QString &key : keys)
        co_await deleteKey(key);
    {
        const QString key = indexKey(scope);
        ChainTurn turn = co_await serial(key);
        remove(key);
    }

    // Only an erasure that left no item file behind is complete; otherwise the list stays for the next attempt.
    for (const QString &key : keys) {
        if (QFileInfo::exists(file(key)))
            throw LocalMediaFileError(QStringLiteral("Local media left behind"));
    }
    remove(mediaKey(scope, QString::fromLatin1(writtenFilesEndpoint)));
    state().writtenKeys.remove(scope);
    state().knownEndpoints.remove(scope);
}

} // namespace quorvane
