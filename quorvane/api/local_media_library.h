#pragma once

// The offline media library: copies of backend documents kept on the device, named by account scope and endpoint,
// and one index per scope of the items the user chose to keep.
//
// Files live in the folder "received-media" under the application-support directory:
//   <media key>          the item's bytes, exactly as fetched (written atomically)
//   <media key>.seen     the seen marker "1"; written once an item was stored or served, never deleted
// The media key is the lower-case hexadecimal SHA-256 of scope + "|" + endpoint, so a stored name can never leave
// its folder. The index of a scope is the item of the reserved endpoint "/__local_media_library_v1", a JSON array
// of at most 5000 entries, newest first. A second reserved item, "/__local_media_files_v1", lists the media key of
// every item file written for the scope, so that erasing an account also removes files no index entry names
// (page images of documents stored in an earlier run).
//
// Every operation runs on the UI thread. Operations on one media key run one after the other in the order they
// were asked for (a chain per key); a failed operation does not stop the later ones.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

namespace quorvane {

// One index entry. The library sets only "original" (the endpoint of the stored item); "kind", "title" and the
// kind's own keys are written by the callers and stored as given.
using LocalMediaEntryRecord = QJsonObject;

// The item is not available on this device any more: it was deleted locally or its account's data was erased.
class LocalMediaMissing : public std::exception
{
public:
    const char *what() const noexcept override { return "LocalMediaMissing"; }
    QString toString() const { return QStringLiteral("LocalMediaMissing"); }
};

// Stored content that cannot be read as what it should be ("Invalid local library", "Invalid PDF page count", or
// the decoder's own message).
class LocalMediaFormatError : public std::runtime_error
{
public:
    explicit LocalMediaFormatError(const QString &message) : std::runtime_error(message.toStdString()) { }
};

// An operation refused in the current state ("Local library full", "Session changed").
class LocalMediaStateError : public std::runtime_error
{
public:
    explicit LocalMediaStateError(const QString &message) : std::runtime_error(message.toStdString()) { }
};

// A file of the library could not be read, written or removed.
class LocalMediaFileError : public std::runtime_error
{
public:
    explicit LocalMediaFileError(const QString &message) : std::runtime_error(message.toStdString()) { }
};

// Fetches an item's bytes from the backend; its errors pass to the caller of downloadLocalMedia.
using LocalMediaFetch = std::function<QCoro::Task<QByteArray>()>;

// Writes an item's content to the file at `target` (replacing it only once complete, leaving nothing on failure),
// never holding it whole in memory; its errors pass to the caller of downloadLocalMediaFile.
using LocalMediaFileFetch = std::function<QCoro::Task<>(QString target)>;

inline constexpr int localLibraryMaxEntries = 5000;
inline constexpr const char *localLibraryEndpoint = "/__local_media_library_v1";

QString mediaKey(const QString &scope, const QString &endpoint);

// The scope's index, newest first; empty when there is none. Elements that are not objects are skipped.
QCoro::Task<QList<LocalMediaEntryRecord>> readLocalLibrary(QString scope);
// With an entry: stores it as the newest entry of `original`, replacing an older one (fails with "Local library
// full" when 5000 other entries exist). Without: removes the entry of `original`. Writes nothing for an erased scope.
QCoro::Task<> updateLocalLibrary(
    QString scope, QString original, std::optional<LocalMediaEntryRecord> entry = std::nullopt);
// The stored bytes, never downloading; nothing when absent or when the scope was erased.
QCoro::Task<std::optional<QByteArray>> readLocalMedia(QString scope, QString endpoint);
// The stored bytes, or the bytes of one call of `fetch`, stored first. Throws LocalMediaMissing for an item deleted
// locally (its seen marker remains) and for an erased scope; nothing is fetched then.
QCoro::Task<QByteArray> downloadLocalMedia(QString scope, QString endpoint, LocalMediaFetch fetch);
// The stored item's file, or the file one call of `fetch` wrote first, for documents too large to pass around in
// memory. Refuses as downloadLocalMedia does; a fetch that fails or ends after the scope was erased leaves no file.
QCoro::Task<QString> downloadLocalMediaFile(QString scope, QString endpoint, LocalMediaFileFetch fetch);
// The stored item's file, never downloading; nothing when absent or when the scope was erased.
QCoro::Task<std::optional<QString>> localMediaFile(QString scope, QString endpoint);
// Deletes the stored bytes and keeps (or writes) the seen marker.
QCoro::Task<> deleteLocalMedia(QString scope, QString endpoint);
QCoro::Task<bool> wasLocalMediaDownloaded(QString scope, QString endpoint);
// Deletes every item file written for the scope (indexed, remembered in this process, or listed as written) and the
// index, and refuses the scope for the rest of the process. Fails when a file could not be removed, so that a
// caller never takes a partial erasure for a complete one; it can simply be run again.
QCoro::Task<> eraseLocalLibrary(QString scope);

// Where the library keeps its files, and test controls.
class LocalMediaStorage
{
public:
    // The folder "received-media" under the application-support directory (or under the test directory).
    static QString folder();
    // A new file name in a private folder beside the library ("downloads") for a document fetched only to be saved
    // elsewhere; the caller removes the file when done.
    static QString scratchFile();
    // Tests point the library at a directory of their own; an empty text returns to the application's.
    static void setBaseDirectoryForTesting(const QString &directory);
    // Forgets the process-wide state (remembered endpoints, erased scopes), as a new process would start.
    static void resetForTesting();
};

} // namespace quorvane
