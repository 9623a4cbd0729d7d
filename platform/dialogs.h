#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QTime>
#include <QVariant>
#include <functional>
#include <optional>
#include <qcorotask.h>
#include <utility>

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

// A period chosen in two steps of one kind of dialog: its first day, then its last (from the first on). Each step
// names itself under the heading ("Inicio · Paso 1 de 2", "Fin · Paso 2 de 2"); the first step goes on with
// "Siguiente", the last one closes with the save label. None when either step is cancelled.
struct DateRangeSpec
{
    QString heading; // "Seleccionar fecha" when empty
    QString saveLabel; // "Aceptar" when empty
    QDate first;
    QDate last;
    QDate initialStart; // the first selectable day when not valid
    QDate initialEnd; // the chosen start when not valid
};
QCoro::Task<std::optional<std::pair<QDate, QDate>>> pickDateRange(QWidget *context, DateRangeSpec spec);
QCoro::Task<std::optional<QTime>> pickTime(QWidget *context, QTime initial);

} // namespace quorvane
