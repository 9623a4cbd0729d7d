#pragma once

// Creation of a driver or contractor account: the form, POST /members, then the access data to hand over with a
// button that copies them. The dialog's result is the creation reply, or nothing when it was cancelled.

#include <QCoro/QCoroTask>

#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedLayout;
class QToolButton;

namespace quorvane {

class GradientButton;
class QuorvaneApi;
class StaffDialogFrame;
class StaffField;

class CreateWorkerDialog : public QWidget
{
    Q_OBJECT
public:
    CreateWorkerDialog(
        QuorvaneApi *api, const QString &accountType, const QJsonObject &company, QWidget *parent = nullptr);

    // Shows the dialog over the context's window; completes with the reply, or nothing when cancelled.
    static QCoro::Task<std::optional<QJsonObject>> show(
        QWidget *context, QuorvaneApi *api, QString accountType, QJsonObject company);

    QCoro::Task<> save();
    QCoro::Task<> copyAccess();
    bool temporaryAccepted() const;
    QJsonObject company() const;
    // The lines copyAccess puts on the clipboard.
    QString accessText() const;

    // State, for tests.
    QString role() const { return m_role; }
    QString language() const { return m_language; }
    bool saving() const { return m_saving; }
    const std::optional<QJsonObject> &reply() const { return m_reply; }
    QString error() const { return m_error; }
    QString emailError() const { return m_emailError; }
    QString title() const;
    StaffField *usernameField() const { return m_username; }
    StaffField *nameField() const { return m_name; }
    StaffField *passwordField() const { return m_password; }
    StaffField *emailField() const { return m_email; }
    StaffField *plateField() const { return m_plate; }
    QComboBox *roleChoice() const { return m_roleChoice; }
    QComboBox *languageChoice() const { return m_languageChoice; }
    GradientButton *createButton() const { return m_create; }
    QLabel *summaryPassword() const { return m_summaryPassword; }

signals:
    void titleChanged(const QString &title);

private:
    void buildForm(QWidget *form);
    void buildSummary();
    // Shows each field's message under it; returns the first faulty field, or none.
    QWidget *validate();
    void render();

    QPointer<QuorvaneApi> m_api;
    QJsonObject m_inputCompany;
    QString m_role;
    QString m_language;
    bool m_saving = false;
    bool m_showPassword = false;
    std::optional<QJsonObject> m_reply;
    QString m_error;
    QString m_emailError;
    QString m_typedUsername;
    QString m_typedPassword;

    QStackedLayout *m_pages = nullptr;
    QLabel *m_title = nullptr;
    StaffField *m_name = nullptr;
    StaffField *m_username = nullptr;
    StaffField *m_password = nullptr;
    QToolButton *m_eye = nullptr;
    StaffField *m_email = nullptr;
    StaffField *m_plate = nullptr;
    QComboBox *m_roleChoice = nullptr;
    QComboBox *m_languageChoice = nullptr;
    QLabel *m_errorLabel = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_cancel = nullptr;
    GradientButton *m_create = nullptr;
    QLabel *m_passwordHint = nullptr;
    QWidget *m_summary = nullptr;
    QLabel *m_summaryCode = nullptr;
    QLabel *m_summaryUser = nullptr;
    QWidget *m_summaryPasswordBox = nullptr;
    QLabel *m_summaryPassword = nullptr;
    QToolButton *m_summaryEye = nullptr;
    QLabel *m_linkNote = nullptr;
    GradientButton *m_understood = nullptr;
};

} // namespace quorvane
