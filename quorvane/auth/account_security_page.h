#pragma once

#include "quorvane/auth/password_policy.h"

#include <QJsonObject>
#include <QString>
#include <QVariantList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace quorvane {

class AuthField;
class QuorvaneApi;

// The recovery e-mail card: the state of the confirmed and the pending address, and a new address saved with the
// current password. Its texts follow the language it is given (the interface language when none).
class RecoveryEmailPanel : public QWidget, public SecretVisibility
{
    Q_OBJECT
public:
    RecoveryEmailPanel(QuorvaneApi *api, std::optional<QString> language = std::nullopt,
        std::function<void()> onSaved = {}, std::function<void(bool)> onBusy = {}, bool compact = false,
        QWidget *parent = nullptr);

    std::optional<QJsonObject> status;
    bool busy = false;
    bool confirmationSent = false;
    bool emailInvalid = false;
    bool passwordMissing = false;
    std::optional<QString> error;
    std::optional<QString> emailError;

    QCoro::Task<> load();
    QCoro::Task<> save();
    // A Spanish text in the panel's language, placeholders filled.
    QString panelTr(const QString &text, const QVariantList &args = {}) const;

    AuthField *email() const { return m_email; }
    AuthField *currentPassword() const { return m_password; }
    QStringList shownTexts() const;

private:
    void updateView();
    void setLocalError(const QString &key);

    QuorvaneApi *m_api;
    std::optional<QString> m_language;
    // The key of the error text when the panel raised it itself (kept in the panel's language); none for a
    // failure's text, which follows the interface language.
    std::optional<QString> m_localErrorKey;
    std::function<void()> m_onSaved;
    std::function<void(bool)> m_onBusy;
    bool m_compact;
    AuthField *m_email;
    AuthField *m_password;
    QLabel *m_title = nullptr;
    QPushButton *m_refresh = nullptr;
    QLabel *m_confirmed = nullptr;
    QLabel *m_pending = nullptr;
    QLabel *m_explain = nullptr;
    QLabel *m_sent = nullptr;
    QLabel *m_error = nullptr;
    QLabel *m_unavailable = nullptr;
    QPushButton *m_save = nullptr;
};

// Asks the member, in Romanian, to complete the recovery e-mail address; true when an address was saved, false when
// the member chose to do it later.
QCoro::Task<bool> showRecoveryEmailNotice(QWidget *context, QuorvaneApi *api, QString message);

// "Seguridad y recuperación": the recovery e-mail panel and the two recovery keys.
class AccountSecurityPage : public QWidget, public SecretVisibility
{
    Q_OBJECT
public:
    explicit AccountSecurityPage(QuorvaneApi *api, QWidget *parent = nullptr);

    std::optional<int> remaining;
    bool busy = false;
    std::optional<QString> error;
    bool deviceUnlockEnabled = false;
    bool biometricsAvailable = false;

    QCoro::Task<> load();
    QCoro::Task<> save();

    RecoveryEmailPanel *emailPanel() const { return m_panel; }
    AuthField *currentPassword() const { return m_password; }
    AuthField *keyOne() const { return m_keyOne; }
    AuthField *keyTwo() const { return m_keyTwo; }
    QString remainingText() const;

private:
    void updateView();

    QuorvaneApi *m_api;
    RecoveryEmailPanel *m_panel;
    AuthField *m_password;
    AuthField *m_keyOne;
    AuthField *m_keyTwo;
    QLabel *m_remaining = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_save = nullptr;
};

} // namespace quorvane
