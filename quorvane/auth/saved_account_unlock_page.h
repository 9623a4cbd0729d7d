#pragma once

#include <QJsonObject>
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

// The device's biometric check. The desktop has none: available() is false and unlock() always gives false.
class DeviceBiometrics
{
public:
    static bool available();
    static QCoro::Task<bool> unlock();
};

// Unlocking a saved session with its password (or the device's biometrics where it has them). The desktop root
// never shows it, since no saved session there needs unlocking.
class SavedAccountUnlockPage : public QWidget
{
    Q_OBJECT
public:
    using SessionCallback = std::function<void(QJsonObject)>;
    using AsyncCallback = std::function<QCoro::Task<>()>;

    SavedAccountUnlockPage(QuorvaneApi *api, SessionCallback onLogin, AsyncCallback onUnlocked,
        AsyncCallback onSwitchUser, QWidget *parent = nullptr);

    QString companyCode;
    QString username;
    bool biometricEnabled = false;
    bool busy = false;
    std::optional<QString> error;

    QCoro::Task<> load();
    QCoro::Task<> unlock(bool biometric);

    AuthField *password() const { return m_password; }

private:
    void updateView();
    QCoro::Task<> openRecovery();
    QCoro::Task<> switchUser();

    QuorvaneApi *m_api;
    SessionCallback m_onLogin;
    AsyncCallback m_onUnlocked;
    AsyncCallback m_onSwitchUser;
    AuthField *m_password;
    QLabel *m_code = nullptr;
    QLabel *m_user = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_enter = nullptr;
    QPushButton *m_biometric = nullptr;
    QPushButton *m_recover = nullptr;
    QPushButton *m_switch = nullptr;
};

} // namespace quorvane
