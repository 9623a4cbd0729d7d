#pragma once

#include "quorvane/api/quorvane_api_exception.h"

// Bounded file picking for uploads and saving of downloaded documents, between the screens and the platform's file
// dialogs.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>

class QWidget;

namespace quorvane {

struct PickedFile;
class QuorvaneApi;

// A selection that breaks the size limits; `message` is the translated text to show.
class FileSelectionException : public QuorvaneApiException
{
public:
    explicit FileSelectionException(QString message);
};

// One picked file: its name as the platform reports it (no folder), the number of bytes read and the bytes.
struct BoundedFile
{
    QString name;
    qint64 size = 0;
    QByteArray bytes;
};

inline constexpr int maxPickedFiles = 20;
inline constexpr qint64 maxPickedFileBytes = 10'485'760; // 10 MB
inline constexpr qint64 maxPickedTotalBytes = 31'457'280; // 30 MB

// Lets the user pick files of the given extensions (without the dot) and reads them. Nothing when cancelled.
// Throws FileSelectionException when the selection breaks the limits; a read error passes on.
QCoro::Task<std::optional<QList<BoundedFile>>> pickBoundedFiles(
    QWidget *context, QStringList extensions, bool allowMultiple = false);

// The two checks of a picked selection, run in this order by pickBoundedFiles: the count and the reported sizes,
// then the reading, which stops as soon as the bytes actually read break a limit.
void checkPickedSizes(const QList<PickedFile> &files);
QList<BoundedFile> readPickedFiles(const QList<PickedFile> &files);
// readPickedFiles on a worker thread, so that the window keeps painting while up to 30 MB are read; its failures
// are thrown here, on the caller's thread.
QCoro::Task<QList<BoundedFile>> readPickedFilesInBackground(QList<PickedFile> files);

// The name proposed when saving: only its last path part, with control characters and < > : " | ? * replaced by
// "_", trimmed; a name that is empty or only dots becomes "documento".
QString cleanDownloadName(const QString &name);

// Lets the user save the bytes under the cleaned name; the chosen path, or nothing when cancelled.
QCoro::Task<std::optional<QString>> saveDownload(QWidget *context, QByteArray bytes, QString name);

// Lets the user save a copy of the file (a document already on disk) under the cleaned name; the chosen path, or
// nothing when cancelled.
QCoro::Task<std::optional<QString>> saveDownloadedFile(QWidget *context, QString file, QString name);

// Streams the document of an authenticated GET into a private scratch file (never holding it in memory), lets the
// user save it under the cleaned name and removes the scratch file, whatever the end. Nothing when cancelled or when
// `context` is gone by the time the document arrived. Errors of the download pass on.
QCoro::Task<std::optional<QString>> saveProtectedDownload(QWidget *context, QuorvaneApi *api, QString path, QString name);

// Writes the bytes to the path, replacing an existing file, flushed to disk. Throws FileAccessError.
void writeDownload(const QString &path, const QByteArray &bytes);

} // namespace quorvane
