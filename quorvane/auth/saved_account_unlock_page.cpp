/*
 * Builds the unlock screen and runs its two ways in: a login with the password, or a biometric
 * check that ends in a callback without a new login. The constructor wires the buttons and starts
 * load(), which fills in the saved account once the API has answered. updateView() copies the
 * public state to the widgets, so a change of that state shows after a call to it. The busy flag
 * is set during an unlock and holds back the other actions. The page may be deleted while load()
 * or unlock() waits, so both test a QPointer before they touch it again.
 */
#include "quorvane/auth/saved_account_unlock_page.h"

#include "platform/device_authentication.h"
#include "platform/navigator.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/ui/form_layout.h"
#include "quorvane/auth/auth_focus_chain.h"
#include "quorvane/auth/auth_form_parts.h"
#include "quorvane/auth/password_recovery_page.h"
#include "quorvane/i18n/ui_strings.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvane {

bool DeviceBiometrics::available()
{
    return DeviceAuthentication().isAvailable();
}

// Gives false for a missing device, a refused check and a thrown error alike, so the page has one
// failure case to handle.
QCoro::Task<bool> DeviceBiometrics::unlock()
{
    if (!available())
        co_return false;
    try {
        // Lives in the coroutine frame, so it still exists when the awaited answer arrives.
        DeviceAuthentication authentication;
        const bool ok
            = co_await authentication.authenticate(quorvane::tr("Confirma tu identidad para acceder a Quorvane."));
        co_return ok;
    } catch (...) {
        co_return false;
    }
}

SavedAccountUnlockPage::SavedAccountUnlockPage(
    QuorvaneApi *api, SessionCallback onLogin, AsyncCallback onUnlocked, AsyncCallback onSwitchUser, QWidget *parent)
    : QWidget(parent),
      m_api(api),
      m_onLogin(std::move(onLogin)),
      m_onUnlocked(std::move(onUnlocked)),
      m_onSwitchUser(std::move(onSwitchUser)),
      m_password(new AuthField)
{
    setObjectName(QStringLiteral("saved-account-unlock-page"));
    m_password->edit()->setEchoMode(QLineEdit::Password);
    m_password->edit()->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
    m_password->edit()->setProperty("autofillHint", QStringLiteral("password"));
    // The returned task is dropped on purpose here and below: a QCoro task starts at once and runs
    // on without its handle.
    connect(m_password->edit(), &QLineEdit::returnPressed, this, [this]() { unlock(false); });

    QVBoxLayout *column = nullptr;
    QWidget *content = authColumn(&column);
    auto *title = authLabel(AuthTextKind::Title);
    m_code = authLabel(AuthTextKind::Body);
    m_user = authLabel(AuthTextKind::Title);
    m_user->setObjectName(QStringLiteral("unlock-user"));
    m_error = authLabel(AuthTextKind::Error);
    m_error->setObjectName(QStringLiteral("unlock-error"));
    m_enter = outlinedButton(new QPushButton);
    m_enter->setObjectName(QStringLiteral("unlock-enter"));
    m_biometric = outlinedButton(new QPushButton);
    m_biometric->setObjectName(QStringLiteral("unlock-biometric"));
    m_biometric->setProperty("outlined", true);
    m_recover = textButton(new QPushButton);
    m_switch = textButton(new QPushButton);
    m_switch->setObjectName(QStringLiteral("unlock-switch"));
    connect(m_enter, &QPushButton::clicked, this, [this]() { unlock(false); });
    connect(m_biometric, &QPushButton::clicked, this, [this]() { unlock(true); });
    connect(m_recover, &QPushButton::clicked, this, [this]() { openRecovery(); });
    connect(m_switch, &QPushButton::clicked, this, [this]() { switchUser(); });
    for (QWidget *w : { static_cast<QWidget *>(title), static_cast<QWidget *>(m_code), static_cast<QWidget *>(m_user),
             static_cast<QWidget *>(m_password), static_cast<QWidget *>(m_error), static_cast<QWidget *>(m_enter),
             static_cast<QWidget *>(m_biometric), static_cast<QWidget *>(m_recover), static_cast<QWidget *>(m_switch) })
        column->addWidget(w);
    column->addStretch(1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new FormLayout({ content }));

    keepTranslated(this, [=, this]() {
        title->setText(quorvane::tr("Desbloquear Quorvane"));
        m_password->setLabelText(quorvane::tr("Contraseña"));
        m_enter->setText(quorvane::tr("Entrar"));
        m_biometric->setText(quorvane::tr("Usar huella o Face ID"));
        m_recover->setText(quorvane::tr("Recuperar contraseña"));
        m_switch->setText(quorvane::tr("Cambiar de usuario"));
        updateView();
    });
    // Comes last because a coroutine runs at once up to its first wait, and updateView() needs
    // every widget made above.
    load();
}

void SavedAccountUnlockPage::updateView()
{
    m_code->setText(quorvane::tr("Código de empresa: {0}", companyCode));
    m_user->setText(username);
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
    // Until load() has found a user name the enter button stays disabled.
    m_enter->setEnabled(!busy && !username.isEmpty());
    // Follows the saved setting alone; whether the device can do the check is found out when the
    // button is pressed.
    m_biometric->setVisible(biometricEnabled);
    m_biometric->setEnabled(!busy);
    m_recover->setEnabled(!busy);
    m_switch->setEnabled(!busy);
    setFocusChainInOrder(this);
}

QCoro::Task<> SavedAccountUnlockPage::load()
{
    QPointer<SavedAccountUnlockPage> self(this);
    QuorvaneApi *api = m_api;
    // A failed read leaves the account fields as they were and shows no error.
    try {
        const std::optional<QString> code = co_await api->savedCompanyCode();
        const std::optional<QString> user = co_await api->savedUsername();
        const bool biometric = co_await api->biometricEnabled();
        // The three values are stored together after the last wait, so the view does not show a
        // half-loaded account.
        if (self) {
            companyCode = code.value_or(QString());
            username = user.value_or(QString());
            biometricEnabled = biometric;
            updateView();
        }
    } catch (...) { }
}

QCoro::Task<> SavedAccountUnlockPage::unlock(bool biometric)
{
    if (busy)
        co_return;
    QPointer<SavedAccountUnlockPage> self(this);
    QuorvaneApi *api = m_api;
    busy = true;
    error.reset();
    updateView();
    try {
        if (biometric) {
            // The setting is read again instead of taken from biometricEnabled, so a change made
            // since load() counts.
            const bool enabled = co_await api->biometricEnabled();
            bool verified = false;
            if (enabled)
                verified = co_await DeviceBiometrics::unlock();
            if (!enabled || !verified) {
                if (self)
                    error = quorvane::tr("No se pudo verificar la biometría. Puedes usar tu contraseña.");
            } else if (self) {
                // The copy keeps the function alive in the coroutine frame if the callback deletes
                // the page and m_onUnlocked with it.
                const AsyncCallback onUnlocked = m_onUnlocked;
                if (onUnlocked)
                    co_await onUnlocked();
            }
        } else {
            const QJsonObject session = co_await api->login(companyCode, m_password->text(), username);
            if (self) {
                const SessionCallback onLogin = m_onLogin;
                if (onLogin)
                    onLogin(session);
            }
        }
    } catch (const std::exception &failure) {
        if (self)
            error = failureText(failure);
    }
    // Reached after success as well as failure. The callbacks may have removed the page; if it is
    // still there, its buttons must work again.
    if (self) {
        busy = false;
        updateView();
    }
}

QCoro::Task<> SavedAccountUnlockPage::openRecovery()
{
    if (busy)
        co_return;
    // Without a navigator above the page nothing opens.
    if (Navigator *navigator = Navigator::of(this))
        co_await navigator->push(new PasswordRecoveryPage(m_api, companyCode, username));
}

QCoro::Task<> SavedAccountUnlockPage::switchUser()
{
    if (busy)
        co_return;
    // Copied for the same reason as the callbacks in unlock(): the page may go while it runs.
    const AsyncCallback onSwitchUser = m_onSwitchUser;
    if (onSwitchUser)
        co_await onSwitchUser();
}

} // namespace quorvane
