#pragma once

// The frame of the staff administration dialogs: its own fields and buttons, Esc to cancel (unless a request runs
// or the frame says otherwise) and Enter to submit. Shown as a modal dialog over the context's window.

#include <QCoro/QCoroTask>

#include <QList>
#include <QVariant>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace quorvane {

class StaffDialogFrame : public QWidget
{
    Q_OBJECT
public:
    explicit StaffDialogFrame(int width, QWidget *parent = nullptr);

    // The column the dialog's fields go in (scrollable).
    QVBoxLayout *fields() const { return m_fields; }
    // The row of buttons at the bottom, right-aligned.
    void addButton(QPushButton *button);
    // "Cancelar" and a confirm button named "dialogCancel" and "dialogConfirm": both wait while the dialog is busy,
    // and neither Cancel nor Esc closes it then. Returns the confirm button.
    QPushButton *addCancelAndConfirm(const QString &confirmText);
    bool busy() const { return m_busy; }
    void setBusy(bool busy);
    // The red failure line below the fields.
    QLabel *errorLabel() const { return m_error; }
    void setError(const QString &text);

    // Whether Esc may close the dialog now, and with what result.
    std::function<bool()> canClose = [] { return true; };
    std::function<QVariant()> closeResult = [] { return QVariant(); };
    // What Enter does.
    std::function<void()> submit;

    // Closes the dialog that shows this frame.
    void close(const QVariant &result = {});

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QVBoxLayout *m_fields = nullptr;
    QWidget *m_buttons = nullptr;
    QLabel *m_error = nullptr;
    QList<QPushButton *> m_busyButtons;
    bool m_busy = false;
};

// Shows the frame as a modal dialog titled `title` over the context's window; completes with its result once it
// has closed. Nothing outside the card closes it.
QCoro::Task<QVariant> staffDialog(QWidget *context, QString title, StaffDialogFrame *frame);

// A labelled single-line field of a staff form, with its error line under it.
class StaffField : public QWidget
{
    Q_OBJECT
public:
    StaffField(const QString &labelKey, const QString &text = {}, QWidget *parent = nullptr);
    QLineEdit *edit() const { return m_edit; }
    QString text() const;
    void setError(const QString &text);
    QString error() const;

private:
    QLabel *m_label = nullptr;
    QLineEdit *m_edit = nullptr;
    QLabel *m_error = nullptr;
};

} // namespace quorvane

namespace quorvane {
// The title bar of a pushed staff page: a back button that closes the page, the translated title and, at the end,
// the given controls.
QWidget *staffTitleBar(QWidget *page, const QString &titleKey, const QList<QWidget *> &trailing = {});
} // namespace quorvane
