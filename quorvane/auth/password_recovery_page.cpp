/*
 * Lets a member regain access either by requesting a recovery link by e-mail or by setting a new
 * password with a recovery key. The page is driven by a few state fields (mode, busy, done, error,
 * emailSent): handlers change them and then call updateView(), which brings the widgets into line.
 * The two requests are coroutines that share one pattern: check the input, set busy, await the
 * API, then record success or failure if the page still exists. Success with a key replaces the
 * form with a closing message and a back button.
 */
#include "quorvane/auth/password_recovery_page.h"

#include "platform/navigator.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/ui/form_layout.h"
#include "quorvane/auth/auth_focus_chain.h"
#include "quorvane/auth/auth_form_parts.h"
#include "quorvane/auth/auth_icons.h"
#include "quorvane/i18n/ui_strings.h"

#include <QJsonObject>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvane {

// The initialiser list already calls field(), so that method may rely on the base classes but not
// on other members of this page, which may not be constructed yet.
PasswordRecoveryPage::PasswordRecoveryPage(QuorvaneApi *api, QString companyCode, QString username, QWidget *parent)
    : QWidget(parent),
      m_api(api),
      m_company(field()),
      m_user(field()),
      m_key(field(true)),
      m_email(field()),
      m_newPassword(field(true)),
      m_repeat(field(true))
{
    setObjectName(QStringLiteral("password-recovery-page"));
    m_company->setText(companyCode);
    m_user->setText(username);
    // Hints only steer on-screen keyboards and input methods; the address itself is checked in
    // sendEmail().
    m_email->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);

    // authColumn() returns the container widget and hands its layout back through the pointer
    // argument.
    QVBoxLayout *column = nullptr;
    QWidget *content = authColumn(&column);
    column->addWidget(authBackButton(this), 0, Qt::AlignLeft);
    m_title = authLabel(AuthTextKind::Title);
    column->addWidget(m_title);

    m_doneText = authLabel(AuthTextKind::Body);
    m_doneText->setObjectName(QStringLiteral("recovery-done"));
    column->addWidget(m_doneText);
    m_back = outlinedButton(new QPushButton);
    m_back->setObjectName(QStringLiteral("recovery-back"));
    connect(m_back, &QPushButton::clicked, this, [this]() {
        // Pops only while this page is the current one. Otherwise a late click would remove
        // whichever page lies on top.
        if (Navigator *navigator = Navigator::of(this); navigator && navigator->currentPage() == this)
            navigator->pop();
    });
    column->addWidget(m_back);

    QVBoxLayout *form = nullptr;
    // Everything that belongs to the unfinished state goes into this container, so updateView()
    // can hide it in one call once the password is changed.
    m_form = authColumn(&form);
    m_emailMode = outlinedButton(new QPushButton);
    m_emailMode->setObjectName(QStringLiteral("recovery-mode-email"));
    m_keyMode = outlinedButton(new QPushButton);
    m_keyMode->setObjectName(QStringLiteral("recovery-mode-key"));
    connect(m_emailMode, &QPushButton::clicked, this, [this]() { setMode(Mode::Email); });
    connect(m_keyMode, &QPushButton::clicked, this, [this]() { setMode(Mode::Key); });
    form->addWidget(m_emailMode);
    form->addWidget(m_keyMode);

    QVBoxLayout *emailColumn = nullptr;
    m_emailBlock = authColumn(&emailColumn);
    emailColumn->addWidget(m_email);
    QVBoxLayout *keyColumn = nullptr;
    m_keyBlock = authColumn(&keyColumn);
    m_keyIntro = authLabel(AuthTextKind::Body);
    keyColumn->addWidget(m_keyIntro);
    // The company code field is the same in both modes: it moves with the mode (updateView).
    keyColumn->addWidget(m_user);
    keyColumn->addWidget(m_key);
    keyColumn->addWidget(m_newPassword);
    keyColumn->addWidget(m_repeat);
    m_sentNotice = authLabel(AuthTextKind::Body);
    m_sentNotice->setObjectName(QStringLiteral("recovery-sent"));
    m_error = authLabel(AuthTextKind::Error);
    m_error->setObjectName(QStringLiteral("recovery-error"));
    m_send = outlinedButton(new QPushButton);
    m_send->setObjectName(QStringLiteral("recovery-send"));
    m_recover = outlinedButton(new QPushButton);
    m_recover->setObjectName(QStringLiteral("recovery-reset"));
    // The returned task is dropped on purpose: the coroutine runs on by itself and turns standard
    // exceptions into the error text.
    connect(m_send, &QPushButton::clicked, this, [this]() { sendEmail(); });
    connect(m_recover, &QPushButton::clicked, this, [this]() { reset(); });
    form->addWidget(m_emailBlock);
    form->addWidget(m_keyBlock);
    form->addWidget(m_sentNotice);
    form->addWidget(m_error);
    form->addWidget(m_send);
    form->addWidget(m_recover);
    column->addWidget(m_form);
    column->addStretch(1);

    // Enter in the last field of a mode runs its one action.
    connect(m_email->edit(), &QLineEdit::returnPressed, this, [this]() { sendEmail(); });
    // This field serves both modes, so Enter has to look at the mode when pressed. It is the last
    // input in e-mail mode, but with a key more fields follow and the focus just moves on.
    connect(m_company->edit(), &QLineEdit::returnPressed, this, [this]() {
        if (mode == Mode::Email)
            sendEmail();
        else
            focusNextInChain(this, m_company->edit());
    });
    // f is captured by value, because the loop variable is gone by the time Enter is pressed.
    for (AuthField *f : { m_user, m_key, m_newPassword })
        connect(f->edit(), &QLineEdit::returnPressed, this, [this, f]() { focusNextInChain(this, f->edit()); });
    connect(m_repeat->edit(), &QLineEdit::returnPressed, this, [this]() { reset(); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new FormLayout({ content }, 24));

    // Holds the texts that depend on the language alone. Texts that also depend on mode or busy,
    // namely the company code label and the send button, are set in updateView().
    keepTranslated(this, [this]() {
        m_title->setText(quorvane::tr("Recuperar contraseña"));
        m_doneText->setText(quorvane::tr("Contraseña recuperada. Vuelve a iniciar sesión. Tus datos se conservan."));
        m_back->setText(quorvane::tr("Volver"));
        m_emailMode->setText(quorvane::tr("Recuperar por correo electrónico"));
        m_keyMode->setText(quorvane::tr("Usar una clave de recuperación"));
        m_email->setLabelText(quorvane::tr("Correo electrónico"));
        m_user->setLabelText(quorvane::tr("Nombre de usuario"));
        m_key->setLabelText(quorvane::tr("Clave de recuperación"));
        m_newPassword->setLabelText(quorvane::tr("Nueva contraseña"));
        m_newPassword->setHintText(newPasswordHint());
        m_repeat->setLabelText(quorvane::tr("Repetir contraseña"));
        m_keyIntro->setText(
            quorvane::tr("Usa una de tus dos claves de recuperación. Cada clave se puede utilizar una sola vez."));
        m_sentNotice->setText(quorvane::tr("Si hay una cuenta con ese correo confirmado, recibirás un enlace de "
                                           "recuperación. Revisa también el correo no deseado."));
        m_recover->setText(quorvane::tr("Recuperar contraseña"));
        // The eye tooltips are stored as finished strings on the actions, so they have to be set
        // again for a new language.
        refreshSecretToggles();
        updateView();
    });
}

// Creates the field without a parent; it gets one when a layout that belongs to a widget takes it
// in. A secret field is registered at once and so starts out masked.
AuthField *PasswordRecoveryPage::field(bool secret)
{
    auto *f = new AuthField;
    if (secret)
        secretToggle(f->edit());
    return f;
}

// Refused while a request runs, so its result cannot land in the other mode. Typed text and
// emailSent survive a switch: the sent notice reappears on returning to e-mail mode. Choosing the
// current mode again still clears the error and masks the passwords.
void PasswordRecoveryPage::setMode(Mode value)
{
    if (busy)
        return;
    mode = value;
    error.reset();
    hideSecrets();
    updateView();
}

// Rebuilds the visible state entirely from the state fields, so it can be called at any time and
// repeatedly. Code that changes one of those fields has to call it afterwards.
void PasswordRecoveryPage::updateView()
{
    const bool email = mode == Mode::Email;
    m_doneText->setVisible(done);
    m_back->setVisible(done);
    m_form->setVisible(!done);

    // The one company code field sits in the form of the current mode.
    QVBoxLayout *target = static_cast<QVBoxLayout *>((email ? m_emailBlock : m_keyBlock)->layout());
    // Moves the field only when it sits in the other block, so ordinary refreshes leave it alone.
    // On the first call it has no parent yet and there is no layout to take it out of.
    if (m_company->parentWidget() != target->parentWidget()) {
        if (m_company->parentWidget())
            m_company->parentWidget()->layout()->removeWidget(m_company);
        // Index 1 places it after m_email in the e-mail block, and between m_keyIntro and m_user
        // in the key block. Reordering the widgets in the constructor shifts this position.
        // insertWidget() also gives the field its new parent.
        target->insertWidget(1, m_company);
    }
    m_company->setLabelText(email ? quorvane::tr("Código de empresa (opcional)") : quorvane::tr("Código de empresa"));

    // The check mark shows the chosen mode; the other button keeps its own symbol.
    m_emailMode->setIcon(authIcon(email ? AuthIcon::Check : AuthIcon::Envelope));
    m_keyMode->setIcon(authIcon(!email ? AuthIcon::Check : AuthIcon::Key));
    m_emailMode->setEnabled(!busy);
    m_keyMode->setEnabled(!busy);
    m_emailBlock->setVisible(email);
    m_keyBlock->setVisible(!email);
    m_sentNotice->setVisible(email && emailSent);
    m_error->setText(error.value_or(QString()));
    // Visibility follows whether an error is set, not whether its text is empty.
    m_error->setVisible(error.has_value());
    m_send->setVisible(email);
    m_send->setText(busy ? quorvane::tr("Procesando…") : quorvane::tr("Enviar enlace de recuperación"));
    m_send->setEnabled(!busy);
    m_recover->setVisible(!email);
    m_recover->setEnabled(!busy);
    for (AuthField *f : { m_company, m_user, m_key, m_email, m_newPassword, m_repeat })
        f->edit()->setEnabled(!busy);
    // Beyond greying the eyes out, this makes toggleSecret() refuse, so passwords stay masked
    // during a request.
    setSecretTogglesEnabled(!busy);
    // Comes last, since moving the company code field changes which input follows which.
    setFocusChainInOrder(this);
}

QCoro::Task<> PasswordRecoveryPage::sendEmail()
{
    // Enter reaches this method as well as the button, so the state is checked here and not left
    // to the disabled button.
    if (busy || done || mode != Mode::Email)
        co_return;
    // The check trims its own copy, so the text is trimmed again when it is sent. The company code
    // is optional here and is not checked; left blank, it goes out as an empty string.
    if (!validEmailAddress(m_email->text())) {
        error = quorvane::tr("Escribe una dirección de correo electrónico válida.");
        updateView();
        co_return;
    }
    // The page can be closed while the request is pending. After the co_await, members may be
    // touched only if this pointer is still set.
    QPointer<PasswordRecoveryPage> self(this);
    // Set before the first suspension, so a second press or Enter meets the guard above and sends
    // nothing.
    busy = true;
    error.reset();
    updateView();
    try {
        co_await m_api->requestEmailRecovery(
            m_company->text().trimmed(), m_email->text().trimmed(), UiStrings::currentLanguage);
        // Records only that the request went through; the notice is worded with "if" and does not
        // say whether an account exists.
        if (self)
            emailSent = true;
    } catch (const std::exception &failure) {
        if (self)
            error = failureText(failure);
    }
    // Success and failure both end here, so busy is released on either path.
    if (self) {
        busy = false;
        updateView();
    }
}

QCoro::Task<> PasswordRecoveryPage::reset()
{
    if (busy || done || mode != Mode::Key)
        co_return;
    // One message covers a weak password and a mismatch. The comparison is exact: "Abcdef12"
    // repeated as "abcdef12" is refused.
    if (!validNewPassword(m_newPassword->text()) || m_repeat->text() != m_newPassword->text()) {
        error = quorvane::tr("Repite la nueva contraseña (mínimo 8 caracteres, con mayúscula, minúscula y número).");
        updateView();
        co_return;
    }
    QPointer<PasswordRecoveryPage> self(this);
    busy = true;
    error.reset();
    // Masks any revealed password before the wait begins; setting busy then locks the eyes.
    hideSecrets();
    updateView();
    // The values are copied before the wait, so later changes to the fields do not affect the
    // request. Code and user name are trimmed, but the key and new password go out as typed,
    // because spaces may be part of them.
    QJsonObject body { { QStringLiteral("company_code"), m_company->text().trimmed() },
        { QStringLiteral("username"), m_user->text().trimmed() },
        { QStringLiteral("recovery_password"), m_key->text() },
        { QStringLiteral("new_password"), m_newPassword->text() } };
    try {
        co_await m_api->recoverPassword(body);
        if (self) {
            // Nothing in these methods sets this back, so both actions return early from now on
            // and the page can only be left.
            done = true;
            // The secrets are wiped only on success. After a failure they stay, still masked, so
            // the member can correct one field and try again.
            m_key->edit()->clear();
            m_newPassword->edit()->clear();
            m_repeat->edit()->clear();
        }
    } catch (const std::exception &failure) {
        if (self)
            error = failureText(failure);
    }
    if (self) {
        busy = false;
        updateView();
    }
}

} // namespace quorvane
