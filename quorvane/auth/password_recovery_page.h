/*
 * Declares a widget that keeps both recovery forms side by side, with a mode that tells which of
 * them is in use and one coroutine for each way. The progress flags, the error and the field
 * accessors are public, so code outside the class can read or set them directly.
 */
#pragma once

#include "quorvane/auth/password_policy.h"

#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class QLabel;
class QPushButton;

namespace quorvane {

class AuthField;
class QuorvaneApi;

// Password recovery without a session: a recovery link by e-mail, or a new password set with one of the two
// recovery keys. It never signs the member in.
class PasswordRecoveryPage : public QWidget, public SecretVisibility
{
    Q_OBJECT
public:
    enum class Mode { Email, Key };

    PasswordRecoveryPage(QuorvaneApi *api, QString companyCode, QString username, QWidget *parent = nullptr);

    Mode mode = Mode::Email;
    bool busy = false;
    bool done = false;
    bool emailSent = false;
    // No value means no error, which differs from an error whose text is empty.
    std::optional<QString> error;

    QCoro::Task<> sendEmail();
    QCoro::Task<> reset();
    // Inside a body whose parameter is called mode, the member of that name is hidden and must be
    // written this->mode.
    void setMode(Mode mode);

    AuthField *company() const { return m_company; }
    AuthField *user() const { return m_user; }
    AuthField *key() const { return m_key; }
    AuthField *email() const { return m_email; }
    AuthField *newPassword() const { return m_newPassword; }
    AuthField *repeatPassword() const { return m_repeat; }

private:
    AuthField *field(bool secret = false);
    void updateView();

    // Has no default value, and neither do the field pointers below it, so the constructor must
    // set them.
    QuorvaneApi *m_api;
    AuthField *m_company;
    AuthField *m_user;
    AuthField *m_key;
    AuthField *m_email;
    AuthField *m_newPassword;
    AuthField *m_repeat;
    QLabel *m_title = nullptr;
    QLabel *m_doneText = nullptr;
    QPushButton *m_back = nullptr;
    QWidget *m_form = nullptr;
    QPushButton *m_emailMode = nullptr;
    QPushButton *m_keyMode = nullptr;
    QWidget *m_emailBlock = nullptr;
    QWidget *m_keyBlock = nullptr;
    QLabel *m_sentNotice = nullptr;
    QLabel *m_keyIntro = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_send = nullptr;
    QPushButton *m_recover = nullptr;
};

} // namespace quorvane
