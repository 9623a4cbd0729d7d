/*
 * Runs the open and save dialogs as coroutines and does the file work around them. A test answer,
 * when set, takes the place of the dialog; otherwise a Qt dialog is built, shown and awaited, and
 * the paths go through the same later steps either way. Saving first settles the path, then writes
 * through QSaveFile, so the target changes only at commit. The test answers are a single state
 * shared by picking and saving.
 */
#include "platform/file_dialogs.h"

#include "platform/completion.h"
#include "platform/platform_text.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

namespace quorvane {

namespace {

// Built on first use and kept for the whole process; while it holds nothing, the real dialogs are
// used.
std::optional<FileDialogTestAnswers> &testAnswers()
{
    static std::optional<FileDialogTestAnswers> answers;
    return answers;
}

QFileDialog *makeDialog(QWidget *context)
{
    auto *dialog = new QFileDialog(context ? context->window() : nullptr);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    // The dialog deletes itself once closed, so callers must not use the pointer after awaiting
    // runDialog().
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setLabelText(QFileDialog::Reject, platformTr("Cancelar"));
    return dialog;
}

// Shows the dialog window-modal (no nested event loop) and waits for its choice; cancelled gives an empty list.
QCoro::Task<QStringList> runDialog(QFileDialog *dialog)
{
    // The handlers below hold copies that stand for one shared result. After a choice, the closing
    // dialog is also destroyed and completes it again with an empty list, so the first completion
    // has to be the one that counts.
    Completion<QStringList> chosen;
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog,
        [chosen](const QStringList &files) mutable { chosen.complete(files); });
    QObject::connect(dialog, &QFileDialog::rejected, dialog, [chosen]() mutable { chosen.complete({}); });
    // Covers a dialog destroyed with its parent window while still open, which gives neither of
    // the signals above; without this the await would never end.
    QObject::connect(dialog, &QObject::destroyed, [chosen]() mutable { chosen.complete({}); });
    dialog->open();
    co_return co_await chosen;
}

QString nameFilter(const QStringList &extensions)
{
    // Spaces, wildcards, dots and brackets have a meaning in a Qt name filter, so they are
    // stripped: "tar.gz" becomes "targz", and "*" becomes empty and is skipped.
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9]"));
    QStringList patterns;
    for (QString extension : extensions) {
        extension.remove(unsafe);
        if (!extension.isEmpty())
            patterns << QStringLiteral("*.") + extension.toLower() << QStringLiteral("*.") + extension.toUpper();
    }
    // An extension without letters gives the same pattern in both cases: "7" yields "*.7" twice.
    patterns.removeDuplicates();
    return patterns.isEmpty() ? QString() : patterns.join(QLatin1Char(' '));
}

} // namespace

QCoro::Task<QList<PickedFile>> FileDialogs::pickFiles(QWidget *context, QStringList extensions, bool multiple)
{
    QStringList paths;
    // Each answer is optional by itself: with only the save answer set, picking still shows a real
    // dialog.
    if (testAnswers() && testAnswers()->pick) {
        paths = testAnswers()->pick(extensions, multiple);
    } else {
        QFileDialog *dialog = makeDialog(context);
        dialog->setWindowTitle(platformTr("Abrir"));
        dialog->setLabelText(QFileDialog::Accept, platformTr("Abrir"));
        dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        const QString filter = nameFilter(extensions);
        if (!filter.isEmpty())
            dialog->setNameFilter(filter);
        paths = co_await runDialog(dialog);
    }
    // Matters for test answers, which may return several paths whatever was asked; ExistingFile
    // mode already limits the dialog to one.
    if (!multiple && paths.size() > 1)
        paths = paths.mid(0, 1);
    QList<PickedFile> files;
    for (const QString &path : paths) {
        // Folders and paths that no longer exist are dropped, so the result can be shorter than
        // the choice, or empty just as after a cancel.
        const QFileInfo info(path);
        if (!info.isFile())
            continue;
        files.append(PickedFile { info.fileName(), info.absoluteFilePath(), info.size() });
    }
    co_return files;
}

namespace {

// The path the user chose to save under; empty when cancelled.
QCoro::Task<QString> chooseSavePath(QWidget *context, QString suggestedName)
{
    // Only a bare file name is ever proposed, never a folder.
    const QString proposed = QFileInfo(suggestedName).fileName();
    QString path;
    if (testAnswers() && testAnswers()->save) {
        path = testAnswers()->save(proposed);
    } else {
        QFileDialog *dialog = makeDialog(context);
        dialog->setWindowTitle(platformTr("Guardar"));
        dialog->setLabelText(QFileDialog::Accept, platformTr("Guardar"));
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        // writableLocation() returns an empty string when the system has no such folder.
        QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        if (folder.isEmpty())
            folder = QDir::homePath();
        dialog->setDirectory(folder);
        if (!proposed.isEmpty())
            dialog->selectFile(proposed);
        const QStringList chosen = co_await runDialog(dialog);
        // A cancelled dialog gives an empty list, for which value(0) returns an empty string
        // instead of reading out of range.
        path = chosen.value(0);
    }
    co_return path;
}

} // namespace

QCoro::Task<std::optional<QString>> FileDialogs::saveFileAs(QWidget *context, QString suggestedName, QByteArray bytes)
{
    const QString path = co_await chooseSavePath(context, std::move(suggestedName));
    if (path.isEmpty())
        co_return std::nullopt;

    // QSaveFile writes to a temporary file and renames it over the target in commit(), so leaving
    // by an exception before that keeps an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileAccessError(file.errorString());
    if (file.write(bytes) != bytes.size()) {
        // Read before cancelWriting(), which puts its own message in place of the real cause.
        const QString error = file.errorString();
        file.cancelWriting();
        throw FileAccessError(error);
    }
    if (!file.commit())
        throw FileAccessError(file.errorString());
    co_return path;
}

QCoro::Task<std::optional<QString>> FileDialogs::saveFileCopyAs(QWidget *context, QString suggestedName, QString source)
{
    const QString path = co_await chooseSavePath(context, std::move(suggestedName));
    if (path.isEmpty())
        co_return std::nullopt;

    // Opened before the target, so an unreadable source fails before any output is started.
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw FileAccessError(in.errorString());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileAccessError(file.errorString());
    QByteArray piece;
    // Reads up to 1 MiB (1,048,576 bytes) at a time, so memory use doesn't grow with the file: 2.5
    // MiB takes three pieces, and a fourth, empty read ends the loop.
    while (!(piece = in.read(1 << 20)).isEmpty()) {
        if (file.write(piece) != piece.size()) {
            const QString error = file.errorString();
            file.cancelWriting();
            throw FileAccessError(error);
        }
    }
    // An empty read means either the end of the file or a read error; without this check a
    // truncated copy would be committed.
    if (in.error() != QFileDevice::NoError) {
        file.cancelWriting();
        throw FileAccessError(in.errorString());
    }
    if (!file.commit())
        throw FileAccessError(file.errorString());
    co_return path;
}

void FileDialogs::setTestAnswers(FileDialogTestAnswers answers)
{
    // Replaces the whole set: an answer left out here is unset even if an earlier call gave it.
    testAnswers() = std::move(answers);
}

void FileDialogs::clearTestAnswers()
{
    testAnswers().reset();
}

} // namespace quorvane
