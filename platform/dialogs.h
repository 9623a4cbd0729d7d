#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QTime>
#include <QVariant>
#include <functional>
#include <optional>
#include <qcorotask.h>

class QWidget;

namespace quorvane {

struct DialogButton
{
    QString label;
    QVariant result;
    // Enter triggers the default button.
    bool isDefault = false;
};

struct DialogSpec
{
    // Shown by a label named "dialogTitle", a sibling of the content widget.
    QString title;
    // Plain text shown when no content widget is given.
    QString text;
    // Taken over by the dialog (deleted with it).
    QWidget *content = nullptr;
    QList<DialogButton> buttons;
    // A dismissible dialog closes with a null result on Escape or a click on the scrim.
    bool dismissible = true;
};

// Dialogs, sheets and messages are laid over the main window of the context widget (over its navigator's host when
// it has one); none opens a window of its own or runs a nested event loop.
QCoro::Task<QVariant> showDialog(QWidget *context, DialogSpec spec);
QCoro::Task<QVariant> showBottomSheet(QWidget *context, QWidget *content, bool dismissible = true);
// Closes the dialog or sheet that contains the widget with the given result.
void closeOverlay(QWidget *insideOverlay, const QVariant &result = {});

void showTransientMessage(QWidget *context, const QString &text, const std::optional<QString> &actionLabel = {},
    std::function<void()> action = {});

QCoro::Task<std::optional<QDate>> pickDate(QWidget *context, QDate initial, QDate first, QDate last);
QCoro::Task<std::optional<QTime>> pickTime(QWidget *context, QTime initial);

} // namespace quorvane
