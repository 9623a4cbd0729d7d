#pragma once

#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace quorvane {

class AuthField;
class QuorvaneApi;

// The message under each field of the first password change when its check fails, or none.
struct InitialPasswordChecks
{
    bool current = true;
    bool newPassword = true;
    bool repeat = true;
    bool valid() const { return current && newPassword && repeat; }
};
InitialPasswordChecks checkInitialPasswordChange(
    const QString &current, const QString &newPassword, const QString &repeat);
QString initialPasswordMessage();

// Shown instead of the signed-in screens while the member must replace an initial password. It can only be left by
// changing the password (which signs out) or by signing out.
class InitialPasswordChangePage : public QWidget
{
    Q_OBJECT
public:
    InitialPasswordChangePage(QuorvaneApi *api, std::function<void()> onLogout, QWidget *parent = nullptr);

    bool busy = false;
    std::optional<QString> error;

    QCoro::Task<> submit();
    QCoro::Task<> logout();

    AuthField *currentPassword() const { return m_current; }
    AuthField *newPassword() const { return m_new; }
    AuthField *repeatPassword() const { return m_repeat; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void updateView();

    QuorvaneApi *m_api;
    std::function<void()> m_onLogout;
    AuthField *m_current;
    AuthField *m_new;
    AuthField *m_repeat;
    QLabel *m_error = nullptr;
    QPushButton *m_submit = nullptr;
    QPushButton *m_logout = nullptr;
};

} // namespace quorvane
