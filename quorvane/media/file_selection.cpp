/*
 * Reads files the user picked into memory under fixed limits, and saves downloaded content under a
 * cleaned name. Picking goes from the dialog to the reported sizes and then to a worker thread,
 * which checks the size limits again on the real bytes. A failure there travels back inside the
 * result as an exception_ptr and is thrown again where the caller awaits. Saving passes the
 * proposed name through cleanDownloadName before the dialog sees it; a protected document is first
 * downloaded to a scratch file.
 */
#include "quorvane/media/file_selection.h"

#include "platform/file_dialogs.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/api/local_media_library.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QPointer>
#include <QScopeGuard>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>
#include <QSaveFile>

namespace quorvane {

namespace {

constexpr qint64 readChunkBytes = 64 * 1024;

// The outcome of reading picked files on a worker thread: the files, or the failure to throw on the UI thread.
struct PickedRead
{
    QList<BoundedFile> files;
    std::exception_ptr failure;
};

} // namespace

FileSelectionException::FileSelectionException(QString text) : QuorvaneApiException(std::move(text)) { }

void checkPickedSizes(const QList<PickedFile> &files)
{
    if (files.size() > maxPickedFiles)
        throw FileSelectionException(tr("Selecciona como máximo 20 archivos."));
    qint64 total = 0;
    for (const PickedFile &file : files) {
        // The file's own limit is tested before the running total, so one oversized file gets the
        // per-file text. Four files of 8 MB each pass that test, but the total goes 8, 16, 24, 32
        // and the fourth one throws.
        total += file.size;
        if (file.size > maxPickedFileBytes)
            throw FileSelectionException(tr("Cada archivo debe tener como máximo 10 MB."));
        if (total > maxPickedTotalBytes)
            throw FileSelectionException(tr("La selección supera 30 MB."));
    }
}

QList<BoundedFile> readPickedFiles(const QList<PickedFile> &files)
{
    QList<BoundedFile> result;
    qint64 earlier = 0;
    for (const PickedFile &picked : files) {
        QFile stream(picked.path);
        if (!stream.open(QIODevice::ReadOnly))
            throw FileAccessError(stream.errorString());
        QByteArray bytes;
        // The reported size may be stale: the limits hold for the bytes actually read, and reading stops at the
        // first chunk that would break one.
        while (true) {
            const QByteArray chunk = stream.read(readChunkBytes);
            // read() gives an empty array at the end of the file and also on an error, so the
            // error is checked first; otherwise a failed read would pass for a complete file.
            if (stream.error() != QFileDevice::NoError)
                throw FileAccessError(stream.errorString());
            if (chunk.isEmpty())
                break;
            // Tested before the append, so the buffer never grows past a limit. With full chunks,
            // exactly 10,485,760 bytes are 160 chunks and pass; one byte more brings a 161st
            // chunk, which throws.
            if (bytes.size() + chunk.size() > maxPickedFileBytes
                || bytes.size() + earlier + chunk.size() > maxPickedTotalBytes) {
                stream.close();
                throw FileSelectionException(tr("La selección supera el tamaño permitido."));
            }
            bytes.append(chunk);
        }
        stream.close();
        const qint64 size = bytes.size();
        // checkPickedSizes sets no lower limit, so an empty file is first refused here.
        if (size == 0 || size > maxPickedFileBytes || earlier + size > maxPickedTotalBytes)
            throw FileSelectionException(tr("Archivo vacío o superior al tamaño permitido."));
        earlier += size;
        result.append(BoundedFile { picked.name, size, std::move(bytes) });
    }
    return result;
}

namespace {

// QtConcurrent carries only QException types between threads and turns others into
// QUnhandledException. Catching everything here keeps the exact type, so callers can still tell a
// broken limit from a read error.
PickedRead readPickedFilesCaught(const QList<PickedFile> &files)
{
    PickedRead read;
    try {
        read.files = readPickedFiles(files);
    } catch (...) {
        read.failure = std::current_exception();
    }
    return read;
}

} // namespace

QCoro::Task<std::optional<QList<BoundedFile>>> pickBoundedFiles(
    QWidget *context, QStringList extensions, bool allowMultiple)
{
    const QList<PickedFile> picked = co_await FileDialogs::pickFiles(context, std::move(extensions), allowMultiple);
    if (picked.isEmpty())
        co_return std::nullopt;
    // Throws before a file is opened if the reported sizes already break a limit.
    checkPickedSizes(picked);
    QList<BoundedFile> files = co_await readPickedFilesInBackground(picked);
    co_return files;
}

QCoro::Task<QList<BoundedFile>> readPickedFilesInBackground(QList<PickedFile> files)
{
    QFuture<PickedRead> reading = QtConcurrent::run(readPickedFilesCaught, files);
    PickedRead read = co_await reading;
    if (read.failure)
        std::rethrow_exception(read.failure);
    co_return std::move(read.files);
}

QString cleanDownloadName(const QString &name)
{
    QString cleaned = name;
    cleaned.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole name. "C:\docs\a:b?.pdf" is
    // cut to "a:b?.pdf" and then becomes "a_b_.pdf".
    cleaned = cleaned.mid(cleaned.lastIndexOf(QLatin1Char('/')) + 1);
    for (QChar &c : cleaned) {
        const char16_t u = c.unicode();
        if (u < 32 || u == 127 || u == u'<' || u == u'>' || u == u':' || u == u'"' || u == u'|' || u == u'?'
            || u == u'*')
            c = QLatin1Char('_');
    }
    cleaned = cleaned.trimmed();
    // "." and ".." name folders, not files.
    bool onlyDots = true;
    // The loop does not run for an empty name, such as what is left of "docs/", so onlyDots stays
    // true and the fallback covers that case too.
    for (const QChar c : cleaned)
        onlyDots = onlyDots && c == QLatin1Char('.');
    if (onlyDots)
        return QStringLiteral("documento");
    return cleaned;
}

QCoro::Task<std::optional<QString>> saveDownload(QWidget *context, QByteArray bytes, QString name)
{
    // The desktop dialog chooses the path and the bytes are written there atomically.
    const QString proposed = cleanDownloadName(name);
    std::optional<QString> path = co_await FileDialogs::saveFileAs(context, proposed, std::move(bytes));
    co_return path;
}

QCoro::Task<std::optional<QString>> saveDownloadedFile(QWidget *context, QString file, QString name)
{
    const QString proposed = cleanDownloadName(name);
    std::optional<QString> path = co_await FileDialogs::saveFileCopyAs(context, proposed, std::move(file));
    co_return path;
}

QCoro::Task<std::optional<QString>> saveProtectedDownload(QWidget *context, QuorvaneApi *api, QString path, QString name)
{
    QPointer<QWidget> guard(context);
    const QString scratch = LocalMediaStorage::scratchFile();
    // Runs when the coroutine ends by return or exception, so it must stay in scope until the copy
    // has been made from the scratch file.
    const auto cleanUp = qScopeGuard([scratch]() { QFile::remove(scratch); });
    co_await api->downloadProtectedFile(path, scratch);
    if (!guard)
        co_return std::nullopt;
    std::optional<QString> saved = co_await saveDownloadedFile(guard, scratch, std::move(name));
    co_return saved;
}

void writeDownload(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failure
    // before that leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileAccessError(file.errorString());
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        // The text is taken before cancelWriting(), so that cancelling cannot change the reported
        // cause.
        const QString error = file.errorString();
        file.cancelWriting();
        throw FileAccessError(error);
    }
    if (!file.commit())
        throw FileAccessError(file.errorString());
}

} // namespace quorvane
