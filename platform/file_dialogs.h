#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <qcorotask.h>
#include <stdexcept>

class QWidget;

namespace quorvane {

struct PickedFile
{
    QString name; // file name without folder
    QString path; // absolute path
    qint64 size = 0;
};

// A file could not be written where the user chose to save it.
class FileAccessError : public std::runtime_error
{
public:
    explicit FileAccessError(const QString &message) : std::runtime_error(message.toStdString()) { }
};

// Answers for the pickers in tests, given instead of showing a dialog. An empty answer means the user cancelled.
struct FileDialogTestAnswers
{
    std::function<QStringList(const QStringList &extensions, bool multiple)> pick;
    std::function<QString(const QString &suggestedName)> save;
};

// The open and save dialogs. They are shown without a nested event loop and awaited through their signals.
class FileDialogs
{
public:
    // extensions without the dot ("pdf", "jpg"); an empty list allows every file. Cancelled: an empty list.
    static QCoro::Task<QList<PickedFile>> pickFiles(QWidget *context, QStringList extensions, bool multiple);
    // Writes the bytes atomically to the chosen path and returns it; cancelled: nothing, and nothing is written.
    // Throws FileAccessError when the file cannot be written.
    static QCoro::Task<std::optional<QString>> saveFileAs(QWidget *context, QString suggestedName, QByteArray bytes);
    // The same for a file already on disk: copied piece by piece to the chosen path, replacing it only once whole.
    static QCoro::Task<std::optional<QString>> saveFileCopyAs(QWidget *context, QString suggestedName, QString source);

    static void setTestAnswers(FileDialogTestAnswers answers);
    static void clearTestAnswers();
};

inline QCoro::Task<QList<PickedFile>> pickFiles(QWidget *context, QStringList extensions, bool multiple)
{
    return FileDialogs::pickFiles(context, std::move(extensions), multiple);
}

inline QCoro::Task<std::optional<QString>> saveFileAs(QWidget *context, QString suggestedName, QByteArray bytes)
{
    return FileDialogs::saveFileAs(context, std::move(suggestedName), std::move(bytes));
}

} // namespace quorvane
