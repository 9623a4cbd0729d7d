/*
 * Makes a member replace an initial password, then ends the session so that the new password is
 * used to sign in. The fields are checked locally, the change is posted, the session is closed,
 * and the owner's callback takes over from there. Submitting and signing out share one busy flag,
 * so neither can start while the other waits for the backend. The view is drawn from that flag and
 * the error text, so a change to either needs a call to updateView before it shows.
 */
#include "quorvane/auth/initial_password_change_page.h"

#include "quorvane/ui/button_look.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/form_layout.h"
#include "quorvane/ui/soft_card.h"
#include "quorvane/auth/auth_focus_chain.h"
#include "quorvane/auth/auth_form_parts.h"
#include "quorvane/auth/password_policy.h"
#include "quorvane/i18n/ui_strings.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvane {

// The current password only has to be present, since the backend alone can tell whether it is
// right. With "Abc" as the new password and "Abc" repeated, the third result is true whatever the
// password rule says about the second.
InitialPasswordChecks checkInitialPasswordChange(
    const QString &current, const QString &newPassword, const QString &repeat)
{
    // An empty repetition is no repetition, even of an empty new password.
    return InitialPasswordChecks { !current.isEmpty(), validNewPassword(newPassword),
        !repeat.isEmpty() && repeat == newPassword };
}

// One text serves the three fields, so it names every condition at once instead of the one that
// failed.
QString initialPasswordMessage()
{
    return quorvane::tr("Comprueba la contraseña actual y repite la nueva (mínimo 8 caracteres, con mayúscula, "
                        "minúscula y número).");
}

// Builds the title bar and the form. The order in which the fields enter the column is also the
// tab order, because updateView chains the focus in layout order.
InitialPasswordChangePage::InitialPasswordChangePage(QuorvaneApi *api, std::function<void()> onLogout, QWidget *parent)
    : QWidget(parent),
      m_api(api),
      m_onLogout(std::move(onLogout)),
      m_current(new AuthField),
      m_new(new AuthField),
      m_repeat(new AuthField)
{
    setObjectName(QStringLiteral("initial-password-change-page"));
    m_current->setObjectName(QStringLiteral("initial-current-password"));
    m_new->setObjectName(QStringLiteral("initial-new-password"));
    m_repeat->setObjectName(QStringLiteral("initial-confirm-password"));
    m_current->edit()->setProperty("autofillHint", QStringLiteral("password"));
    m_new->edit()->setProperty("autofillHint", QStringLiteral("newPassword"));
    for (AuthField *f : { m_current, m_new, m_repeat }) {
        f->edit()->setEchoMode(QLineEdit::Password);
        f->edit()->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
        // Asks on-screen keyboards not to store, predict or capitalise what is typed, since a
        // changed letter would make a correct password fail.
        f->edit()->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    }

    auto *bar = new QFrame;
    bar->setObjectName(QStringLiteral("initial-title-bar"));
    // Both rules are tied to the bar's object name, so the white label text stays inside the dark
    // bar and does not reach the form.
    bar->setStyleSheet(QStringLiteral("#initial-title-bar { background: #1B2333; } #initial-title-bar QLabel"
                                      " { color: white; }"));
    auto *barLayout = new QHBoxLayout(bar);
    auto *title = authLabel(AuthTextKind::Title);
    title->setWordWrap(false);
    m_logout = outlinedButton(new QPushButton, true);
    m_logout->setObjectName(QStringLiteral("initial-logout"));
    // A QCoro task starts at once and keeps running after its Task object is dropped, so the click
    // handlers need not hold the result.
    connect(m_logout, &QPushButton::clicked, this, [this]() { logout(); });
    barLayout->addWidget(title, 1);
    barLayout->addWidget(m_logout);

    QVBoxLayout *column = nullptr;
    QWidget *form = authColumn(&column);
    auto *heading = authLabel(AuthTextKind::Heading);
    auto *text = authLabel(AuthTextKind::Body);
    column->addWidget(heading);
    column->addWidget(text);
    column->addWidget(m_current);
    column->addWidget(m_new);
    column->addWidget(m_repeat);
    m_error = authLabel(AuthTextKind::Error);
    m_error->setObjectName(QStringLiteral("initial-error"));
    column->addWidget(m_error);
    m_submit = outlinedButton(new QPushButton);
    m_submit->setObjectName(QStringLiteral("initial-submit"));
    connect(m_submit, &QPushButton::clicked, this, [this]() { submit(); });
    column->addWidget(m_submit);
    // Return walks from the current password to the new one, then to the repetition, and submits
    // from there.
    connect(m_current->edit(), &QLineEdit::returnPressed, this, [this]() { m_new->edit()->setFocus(); });
    connect(m_new->edit(), &QLineEdit::returnPressed, this, [this]() { m_repeat->edit()->setFocus(); });
    connect(m_repeat->edit(), &QLineEdit::returnPressed, this, [this]() { submit(); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(new FormLayout({ new SoftCard(form) }), 1);

    // Registered last because it ends in updateView, which uses the error label and both buttons.
    keepTranslated(this, [=, this]() {
        title->setText(quorvane::tr("Cambiar contraseña"));
        m_logout->setText(quorvane::tr("Cerrar sesión"));
        heading->setText(quorvane::tr("Cambia la contraseña inicial para acceder a Quorvane."));
        text->setText(quorvane::tr("Después tendrás que volver a iniciar sesión en tus dispositivos."));
        m_current->setLabelText(quorvane::tr("Contraseña actual"));
        m_new->setLabelText(quorvane::tr("Nueva contraseña"));
        m_new->setHintText(newPasswordHint());
        m_repeat->setLabelText(quorvane::tr("Repetir nueva contraseña"));
        updateView();
    });
}

void InitialPasswordChangePage::keyPressEvent(QKeyEvent *event)
{
    // The page cannot be left by a back action.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        // Accepting the key stops it from travelling on to a parent widget that might treat it as
        // going back.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void InitialPasswordChangePage::updateView()
{
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
    m_submit->setText(busy ? quorvane::tr("Guardando…") : quorvane::tr("Cambiar contraseña"));
    m_submit->setEnabled(!busy);
    m_logout->setEnabled(!busy);
    // Read-only rather than disabled, so a field keeps its focus while the request runs.
    for (AuthField *f : { m_current, m_new, m_repeat })
        f->edit()->setReadOnly(busy);
    setFocusChainInOrder(this);
}

QCoro::Task<> InitialPasswordChangePage::submit()
{
    if (busy)
        co_return;
    const QString current = m_current->text();
    const QString next = m_new->text();
    const InitialPasswordChecks checks = checkInitialPasswordChange(current, next, m_repeat->text());
    // The three results are written together: failing fields get the message and passing ones lose
    // an old one.
    m_current->setErrorText(checks.current ? QString() : initialPasswordMessage());
    m_new->setErrorText(checks.newPassword ? QString() : initialPasswordMessage());
    m_repeat->setErrorText(checks.repeat ? QString() : initialPasswordMessage());
    if (!checks.valid())
        co_return;

    QPointer<InitialPasswordChangePage> self(this);
    // Copied while the page surely exists, because the page may be destroyed during the first wait
    // and its members with it. The client itself has to outlive this coroutine.
    QuorvaneApi *api = m_api;
    busy = true;
    error.reset();
    updateView();
    QJsonObject body;
    body.insert(QStringLiteral("current_password"), current);
    body.insert(QStringLiteral("new_password"), next);
    try {
        // The change goes first because it needs the open session. If it throws, signing out and
        // the callback are skipped and the page stays, showing the error.
        co_await api->post(QStringLiteral("/auth/change-password"), body);
        co_await api->logout();
        if (self) {
            // The callback may destroy this page and m_onLogout with it, so a local copy keeps the
            // running function alive.
            const std::function<void()> onLogout = m_onLogout;
            if (onLogout)
                onLogout();
        }
    } catch (const std::exception &failure) {
        if (self)
            error = failureText(failure);
    }
    // Asked again because the callback above may have removed the page.
    if (self) {
        busy = false;
        updateView();
    }
}

QCoro::Task<> InitialPasswordChangePage::logout()
{
    if (busy)
        co_return;
    QPointer<InitialPasswordChangePage> self(this);
    // Set before the wait, so a second click or a submit returns at once. It is not cleared
    // afterwards: the controls stay locked while the owner replaces the page.
    busy = true;
    updateView();
    try {
        co_await m_api->logout();
    } catch (...) {
        // Signing out goes on whatever the backend answered.
    }
    if (self) {
        const std::function<void()> onLogout = m_onLogout;
        if (onLogout)
            onLogout();
    }
}

} // namespace quorvane
