#pragma once

// Small screen parts shared by the planning pages: the page header with its way back, the red error line, the
// suggestion rows that never take the keyboard focus from the input they belong to, and the closing row and save
// step of their dialogs.

#include <QCoro/QCoroTask>

#include <QJsonObject>
#include <QString>

#include <functional>

#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace quorvane {

// A header row with a back button ("planningBack", "Volver") that closes the page without a result, and the page's
// title ("planningTitle"). The title text is set by the page.
QWidget *planningHeader(QWidget *page, QLabel **title);

// A wrapped red label ("planningError"), hidden while there is no error.
QLabel *planningErrorLabel(const QString &objectName = QStringLiteral("planningError"));
// Shows the error through the server-error text, or hides the label.
void showPlanningError(QLabel *label, const std::optional<QString> &error);

// A flat row button that never takes the focus (suggestions under an input).
QPushButton *suggestionRow(const QString &text, QWidget *parent = nullptr);

// Esc closes the dialog that holds the content (with no result) unless `busy` says a request runs; the dialog
// itself is opened as not dismissible, so neither the scrim nor Esc closes it while busy.
void closeOnEscapeUnlessBusy(QWidget *content, std::function<bool()> busy);

// The closing row of a dialog's content, to the right: a text button "Cancelar" that closes the dialog without a
// result and an outlined save button ("Guardar") that runs `save`, named as given. Esc closes the dialog as the
// cancel button does unless `busy` says a request runs (closeOnEscapeUnlessBusy).
struct CancelSaveRow
{
    QHBoxLayout *row = nullptr;
    QPushButton *cancel = nullptr;
    QPushButton *save = nullptr;
};
CancelSaveRow cancelSaveRow(QWidget *content, const QString &cancelName, const QString &saveName,
    std::function<void()> save, std::function<bool()> busy);

// The save step of a dialog that closes with the backend's answer: `send` makes the request when it is called, and
// its answer closes the dialog that holds `content` with it (as a QJsonObject), returning nothing. A failure, also
// one of making the request, returns the text to show instead and leaves the dialog open.
QCoro::Task<std::optional<QString>> sendAndClose(QWidget *content, std::function<QCoro::Task<QJsonObject>()> send);

// Deletes every child widget and layout item of the widget's layout.
void clearLayout(QWidget *box);

} // namespace quorvane
