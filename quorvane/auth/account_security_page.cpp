/*
 * Shows and saves a member's two ways back into an account: a confirmed recovery address and a
 * pair of recovery keys. Both forms work alike: public fields hold the state, updateView() copies
 * it to the widgets, and the constructor builds the widgets, translates them and then starts
 * load(). Past its first checks, save() sets `busy`, posts the fields and clears `busy` whether
 * the request worked or failed. The requests are coroutines that can outlast their widget, so they
 * hold a QPointer to it and test it after a wait. The notice puts the address form in a dialog and
 * turns its callbacks into the dialog's answer.
 */
#include "quorvane/auth/account_security_page.h"

#include "platform/dialogs.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/auth/auth_focus_chain.h"
#include "quorvane/auth/auth_form_parts.h"
#include "quorvane/auth/auth_icons.h"
#include "quorvane/auth/saved_account_unlock_page.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/form_layout.h"
#include "quorvane/ui/soft_card.h"
#include "quorvane/ui/text_line.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvane {

namespace {

// Relies on the caller catching by reference, which keeps the exception's real type for the cast.
// An exception of another type, one without a detail, or a detail without a "code" gives false; a
// detail of {"code": "email_already_registered"} gives true.
bool isEmailTaken(const std::exception &error)
{
    const auto *api = dynamic_cast<const QuorvaneApiException *>(&error);
    return api && api->detail
        && api->detail->value(QLatin1String("code")).toString() == QLatin1String("email_already_registered");
}

} // namespace

// ---- RecoveryEmailPanel ---------------------------------------------------------------------------------------------

RecoveryEmailPanel::RecoveryEmailPanel(QuorvaneApi *api, std::optional<QString> language, std::function<void()> onSaved,
    std::function<void(bool)> onBusy, bool compact, QWidget *parent)
    : QWidget(parent),
      m_api(api),
      m_language(std::move(language)),
      m_onSaved(std::move(onSaved)),
      m_onBusy(std::move(onBusy)),
      m_compact(compact),
      m_email(new AuthField),
      m_password(new AuthField)
{
    setObjectName(QStringLiteral("recovery-email-panel"));
    // These are only hints to input methods such as on-screen keyboards; the address itself is
    // checked in save().
    m_email->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    secretToggle(m_password->edit());
    // textEdited fires for the user's typing but not for setText(), so load() can fill the field
    // without wiping an error mark. The first keystroke clears both the local mark and the
    // service's message about the address.
    connect(m_email->edit(), &QLineEdit::textEdited, this, [this]() {
        emailInvalid = false;
        emailError.reset();
        updateView();
    });
    connect(m_password->edit(), &QLineEdit::textEdited, this, [this]() {
        passwordMissing = false;
        updateView();
    });
    // Enter moves from the address to the password and from there saves, so the form can be
    // completed from the keyboard.
    connect(m_email->edit(), &QLineEdit::returnPressed, this, [this]() { m_password->edit()->setFocus(); });
    connect(m_password->edit(), &QLineEdit::returnPressed, this, [this]() { save(); });

    QVBoxLayout *column = nullptr;
    QWidget *content = authColumn(&column, 10);
    auto *header = new QHBoxLayout;
    auto *icon = plainLabel();
    icon->setPixmap(authIcon(AuthIcon::Envelope, AppTheme::primary).pixmap(24, 24));
    m_title = authLabel(AuthTextKind::Heading);
    m_refresh = textButton(new QPushButton);
    m_refresh->setObjectName(QStringLiteral("recovery-email-refresh"));
    m_refresh->setIcon(authIcon(AuthIcon::Refresh));
    connect(m_refresh, &QPushButton::clicked, this, [this]() { load(); });
    header->addWidget(icon);
    header->addWidget(m_title, 1);
    header->addWidget(m_refresh);
    column->addLayout(header);
    m_confirmed = authLabel(AuthTextKind::Body);
    m_confirmed->setObjectName(QStringLiteral("recovery-email-confirmed"));
    m_pending = authLabel(AuthTextKind::Body);
    m_pending->setObjectName(QStringLiteral("recovery-email-pending"));
    m_explain = authLabel(AuthTextKind::Caption);
    m_explain->setObjectName(QStringLiteral("recovery-email-explain"));
    m_sent = authLabel(AuthTextKind::Body);
    m_sent->setObjectName(QStringLiteral("recovery-email-sent"));
    m_error = authLabel(AuthTextKind::Error);
    m_error->setObjectName(QStringLiteral("recovery-email-error"));
    m_unavailable = authLabel(AuthTextKind::Notice);
    m_save = outlinedButton(new QPushButton);
    m_save->setObjectName(QStringLiteral("recovery-email-save"));
    connect(m_save, &QPushButton::clicked, this, [this]() { save(); });
    // The order here is the order on screen, and also the one setFocusChainInOrder() follows when
    // it walks the layouts. The casts give the braced list a single element type, which the loop
    // needs.
    for (QWidget *w :
        { static_cast<QWidget *>(m_confirmed), static_cast<QWidget *>(m_pending), static_cast<QWidget *>(m_explain),
            static_cast<QWidget *>(m_email), static_cast<QWidget *>(m_password), static_cast<QWidget *>(m_sent),
            static_cast<QWidget *>(m_error), static_cast<QWidget *>(m_unavailable), static_cast<QWidget *>(m_save) })
        column->addWidget(w);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SoftCard(content));

    // keepTranslated() runs this at once as well as on a language change, so it must come after
    // the labels and buttons are created: updateView() writes to them without a null check.
    keepTranslated(this, [this]() {
        if (error)
            error = m_localErrorKey ? panelTr(*m_localErrorKey) : UiStrings::owned(*error);
        if (emailError)
            emailError = UiStrings::owned(*emailError);
        refreshSecretToggles();
        // Comes last so that the tooltips updateView() gives the eye, in the panel's language, are
        // the ones that stay.
        updateView();
    });
    load();
}

// Keeps the key beside the translated text, so that a later language change can translate the
// message again from its source. The caller still has to call updateView() to show it.
void RecoveryEmailPanel::setLocalError(const QString &key)
{
    m_localErrorKey = key;
    error = panelTr(key);
}

QString RecoveryEmailPanel::panelTr(const QString &text, const QVariantList &args) const
{
    // The fallback is read at each call, so a panel without its own language follows the
    // interface, while one created with "ro" stays in Romanian.
    return UiStrings::format(text, args, m_language.value_or(UiStrings::currentLanguage));
}

QStringList RecoveryEmailPanel::shownTexts() const
{
    QStringList texts;
    for (QLabel *label : findChildren<QLabel *>()) {
        // isVisibleTo(this) asks whether the label would show if the panel did, so the result is
        // right even before the panel is on screen.
        if (label->isVisibleTo(this) && !label->text().isEmpty())
            texts << label->text();
    }
    return texts;
}

void RecoveryEmailPanel::updateView()
{
    // The literals below are translation keys, translated into the panel's language by panelTr.
    m_title->setText(panelTr(QStringLiteral("Correo de recuperación")));
    m_refresh->setToolTip(plainToolTip(panelTr(QStringLiteral("Actualizar"))));
    // Before the first answer arrives the status is an empty object, so the address counts as
    // unverified, no pending line shows and saving is not blocked.
    const QJsonObject s = status.value_or(QJsonObject());
    const bool verified = s.value(QLatin1String("verified")).toBool(false);
    m_confirmed->setVisible(verified);
    m_confirmed->setText(
        panelTr(QStringLiteral("Confirmado")) + QStringLiteral(" · ") + s.value(QLatin1String("email")).toString());
    const QString pending = s.value(QLatin1String("pending_email")).toString();
    // The pending line does not depend on the confirmed one: while a change of address waits for
    // confirmation, the old and the new address can both be shown.
    m_pending->setVisible(!pending.isEmpty());
    m_pending->setText(panelTr(QStringLiteral("Pendiente de confirmar: {0}"), { pending }));
    m_explain->setVisible(!m_compact);
    m_explain->setText(panelTr(QStringLiteral("Escribe tu contraseña actual y el correo que quieres confirmar. El "
                                              "correo anterior seguirá activo hasta que confirmes el nuevo.")));
    m_email->setLabelText(panelTr(QStringLiteral("Correo electrónico")));
    // The service's message wins over the local format error, as the field has room for one text.
    // With neither, the empty string hides the error line.
    if (emailError)
        m_email->setErrorText(*emailError);
    else
        m_email->setErrorText(
            emailInvalid ? panelTr(QStringLiteral("Escribe una dirección de correo electrónico válida.")) : QString());
    m_password->setLabelText(panelTr(QStringLiteral("Contraseña actual")));
    m_password->setErrorText(passwordMissing ? panelTr(QStringLiteral("Contraseña actual")) : QString());
    m_sent->setVisible(confirmationSent);
    m_sent->setText(
        panelTr(QStringLiteral("Revisa tu correo y confirma la dirección para poder recuperar tu cuenta.")));
    m_error->setVisible(error.has_value());
    m_error->setText(error.value_or(QString()));
    // Only an explicit false counts as unavailable. {"available": false} disables saving and shows
    // the notice; a missing status, a missing field or a value that isn't a boolean does not.
    const bool unavailable
        = status && s.value(QLatin1String("available")).isBool() && !s.value(QLatin1String("available")).toBool();
    m_unavailable->setVisible(unavailable);
    m_unavailable->setText(panelTr(QStringLiteral("El servicio de correo no está disponible. Inténtalo más tarde.")));
    m_save->setText(
        busy ? panelTr(QStringLiteral("Procesando…")) : panelTr(QStringLiteral("Confirmar correo electrónico")));
    // An unavailable mail service blocks the save button but not the refresh button, so the member
    // can ask again and have the form enabled once the service is back.
    m_save->setEnabled(!busy && !unavailable);
    m_refresh->setEnabled(!busy);
    m_email->edit()->setEnabled(!busy);
    m_password->edit()->setEnabled(!busy);
    setSecretTogglesEnabled(!busy);
    // The eye's tooltip follows the panel's language too.
    for (QAction *action : m_password->edit()->actions()) {
        action->setToolTip(
            plainToolTip(panelTr(secretHidden(m_password->edit()) ? QStringLiteral("Mostrar contraseña")
                                                                  : QStringLiteral("Ocultar contraseña"))));
    }
}

QCoro::Task<> RecoveryEmailPanel::load()
{
    // The panel can be destroyed while the request runs, for example when its dialog closes. The
    // QPointer then turns null and the answer is dropped instead of being written to freed
    // members.
    QPointer<RecoveryEmailPanel> self(this);
    try {
        const QJsonObject answer = co_await m_api->get(QStringLiteral("/auth/email/status"));
        if (self) {
            status = answer;
            const QString pending = answer.value(QLatin1String("pending_email")).toString();
            const QString email = answer.value(QLatin1String("email")).toString();
            // A pending address takes precedence: with "a" confirmed and "b" pending the field
            // shows "b". With neither it is emptied. Anything typed before the answer arrives is
            // replaced.
            m_email->setText(!pending.isEmpty() ? pending : email);
            updateView();
        }
    } catch (const std::exception &failure) {
        if (self) {
            // The text now comes from a failure, so the old key must go; otherwise the next
            // language change would replace this error with the earlier local message.
            m_localErrorKey.reset();
            error = failureText(failure);
            updateView();
        }
    }
}

QCoro::Task<> RecoveryEmailPanel::save()
{
    // Drops a second call while a request is running, so one form is not posted twice.
    if (busy)
        co_return;
    // The two local checks run before `busy` is set, so they can return without undoing anything,
    // and the fields are still enabled to take the focus.
    if (!validEmailAddress(m_email->text())) {
        emailInvalid = true;
        setLocalError(QStringLiteral("Escribe una dirección de correo electrónico válida."));
        updateView();
        m_email->edit()->setFocus();
        co_return;
    }
    // Only emptiness is tested here; whether the password is right is known only from the answer
    // to the request.
    if (m_password->text().isEmpty()) {
        passwordMissing = true;
        setLocalError(QStringLiteral("Contraseña actual"));
        updateView();
        m_password->edit()->setFocus();
        co_return;
    }
    QPointer<RecoveryEmailPanel> self(this);
    busy = true;
    error.reset();
    confirmationSent = false;
    hideSecrets();
    updateView();
    // The copy lives in the coroutine, not in the panel, so the callback stays valid while it runs
    // even if it leads to the panel's destruction.
    const std::function<void(bool)> onBusy = m_onBusy;
    if (onBusy)
        onBusy(true);
    const QString language = m_language.value_or(UiStrings::currentLanguage);
    QJsonObject body;
    // Spaces around the address are removed, but the password goes exactly as typed, since spaces
    // can be part of it.
    body.insert(QStringLiteral("email"), m_email->text().trimmed());
    body.insert(QStringLiteral("current_password"), m_password->text());
    body.insert(QStringLiteral("language"), language);
    try {
        co_await m_api->post(QStringLiteral("/auth/email/setup"), body);
        // The password is cleared only on success; after a failure it stays for another try.
        // load() then fetches the new pending address. It handles its own request failures, so a
        // failed reload does not reach the catch below and the save still counts as done.
        if (self) {
            m_password->edit()->clear();
            confirmationSent = true;
            updateView();
            co_await load();
        }
        // Checked again because load() waited too. `onSaved` is copied for the same reason as
        // `onBusy`: in the notice it closes the dialog that holds this panel.
        if (self) {
            const std::function<void()> onSaved = m_onSaved;
            if (onSaved)
                onSaved();
        }
    } catch (const std::exception &failure) {
        if (self) {
            m_localErrorKey.reset();
            error = failureText(failure);
            // For an address already in use, the same text also appears under the address field,
            // where it stays until the member edits the address.
            if (isEmailTaken(failure)) {
                emailError = error;
                m_email->edit()->setFocus();
            }
        }
    }
    // Success and failure both end here, so the form is released in one place. If the panel is
    // gone, onBusy(false) is not sent.
    if (self) {
        busy = false;
        updateView();
        if (onBusy)
            onBusy(false);
    }
}

// ---- The notice -----------------------------------------------------------------------------------------------------

QCoro::Task<bool> showRecoveryEmailNotice(QWidget *context, QuorvaneApi *api, QString message)
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("recovery-email-notice"));
    content->setFixedWidth(440);
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    // Only the message and the panel scroll; the "later" button is added outside the scroll area
    // and stays in view however long the text is.
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    QVBoxLayout *column = nullptr;
    QWidget *inner = authColumn(&column);
    auto *text = authLabel(AuthTextKind::Body);
    text->setText(message);
    column->addWidget(text);
    // The notice speaks Romanian whatever the interface language: its title, its button and its panel.
    const QString language = QStringLiteral("ro");
    // "Más tarde" is the dialog's only way out besides saving; it waits while the panel saves.
    auto *later = outlinedButton(new QPushButton(UiStrings::format(QStringLiteral("Más tarde"), {}, language)));
    later->setObjectName(QStringLiteral("recovery-email-later"));
    // The panel's callback may run after the button has been destroyed, so it holds a guard rather
    // than a bare pointer.
    QPointer<QPushButton> laterGuard(later);
    // The callback can capture `content` directly because the panel sits inside it and does not
    // outlive it. The last argument selects the compact form, which leaves out the explanation.
    auto *panel = new RecoveryEmailPanel(
        api, language, [content]() { closeOverlay(content, true); },
        [laterGuard](bool busy) {
            if (laterGuard)
                laterGuard->setEnabled(!busy);
        },
        true);
    column->addWidget(panel);
    scroll->setWidget(inner);
    contentLayout->addWidget(scroll);
    contentLayout->addWidget(later, 0, Qt::AlignRight);
    QObject::connect(later, &QPushButton::clicked, content, [content]() { closeOverlay(content, false); });

    DialogSpec spec;
    spec.title = UiStrings::format(QStringLiteral("Completa tu dirección de correo electrónico"), {}, language);
    spec.content = content;
    spec.dismissible = false;
    const QVariant result = co_await showDialog(context, std::move(spec));
    // A result without a value counts as "later", so only closing with true, as the panel does
    // after a save, gives true.
    co_return result.isValid() && result.toBool();
}

// ---- AccountSecurityPage --------------------------------------------------------------------------------------------

AccountSecurityPage::AccountSecurityPage(QuorvaneApi *api, QWidget *parent)
    : QWidget(parent),
      m_api(api),
      m_panel(new RecoveryEmailPanel(api)),
      m_password(new AuthField),
      m_keyOne(new AuthField),
      m_keyTwo(new AuthField)
{
    setObjectName(QStringLiteral("account-security-page"));
    // The three secrets get the same show/hide toggle. Enter then leads from the password to the
    // first key, to the second, and from there to save().
    for (AuthField *f : { m_password, m_keyOne, m_keyTwo })
        secretToggle(f->edit());
    connect(m_password->edit(), &QLineEdit::returnPressed, this, [this]() { m_keyOne->edit()->setFocus(); });
    connect(m_keyOne->edit(), &QLineEdit::returnPressed, this, [this]() { m_keyTwo->edit()->setFocus(); });
    connect(m_keyTwo->edit(), &QLineEdit::returnPressed, this, [this]() { save(); });

    QVBoxLayout *column = nullptr;
    QWidget *content = authColumn(&column);
    auto *title = authLabel(AuthTextKind::Title);
    auto *rules = authLabel(AuthTextKind::Body);
    m_remaining = authLabel(AuthTextKind::Body);
    m_remaining->setObjectName(QStringLiteral("recovery-keys-remaining"));
    m_error = authLabel(AuthTextKind::Error);
    m_error->setObjectName(QStringLiteral("recovery-keys-error"));
    m_save = outlinedButton(new QPushButton);
    m_save->setObjectName(QStringLiteral("recovery-keys-save"));
    connect(m_save, &QPushButton::clicked, this, [this]() { save(); });
    column->addWidget(authBackButton(this), 0, Qt::AlignLeft);
    for (QWidget *w : { static_cast<QWidget *>(title), static_cast<QWidget *>(m_panel), static_cast<QWidget *>(rules),
             static_cast<QWidget *>(m_remaining), static_cast<QWidget *>(m_password), static_cast<QWidget *>(m_keyOne),
             static_cast<QWidget *>(m_keyTwo), static_cast<QWidget *>(m_error), static_cast<QWidget *>(m_save) })
        column->addWidget(w);
    column->addStretch(1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new FormLayout({ content }, 24));

    // `title` and `rules` are locals, so their pointers are captured by value; the lambda runs
    // again long after the constructor has returned.
    keepTranslated(this, [=, this]() {
        title->setText(quorvane::tr("Seguridad y recuperación"));
        rules->setText(quorvane::tr("Elige dos claves distintas de al menos 8 caracteres, diferentes de tu contraseña. "
                                    "Cada una permite recuperar el acceso una vez y caduca al año."));
        m_password->setLabelText(quorvane::tr("Contraseña actual"));
        m_keyOne->setLabelText(quorvane::tr("Clave de recuperación 1"));
        m_keyTwo->setLabelText(quorvane::tr("Clave de recuperación 2"));
        m_save->setText(quorvane::tr("Guardar claves de recuperación"));
        if (error)
            error = UiStrings::owned(*error);
        refreshSecretToggles();
        updateView();
    });
    load();
}

QString AccountSecurityPage::remainingText() const
{
    // Gives an empty string while the count is unknown, judged relative to the page so that it
    // works before the page is shown.
    return m_remaining->isVisibleTo(this) ? m_remaining->text() : QString();
}

void AccountSecurityPage::updateView()
{
    // An absent count hides the line, while zero is shown as zero: no keys left is different from
    // not knowing.
    m_remaining->setVisible(remaining.has_value());
    if (remaining)
        m_remaining->setText(quorvane::tr("Claves disponibles: {0}", *remaining));
    m_error->setVisible(error.has_value());
    m_error->setText(error.value_or(QString()));
    m_save->setEnabled(!busy);
    setSecretTogglesEnabled(!busy);
    // Tab order is laid out again at each update, following the order of the layouts, the embedded
    // e-mail panel included where the layouts lead to it.
    setFocusChainInOrder(this);
}

QCoro::Task<> AccountSecurityPage::load()
{
    QPointer<AccountSecurityPage> self(this);
    // The page may be gone after the first wait, and the second request is made before `self` is
    // tested, so the pointer is copied out of the member beforehand.
    QuorvaneApi *const api = m_api;
    try {
        const QJsonObject answer = co_await api->get(QStringLiteral("/auth/recovery/status"));
        const bool enabled = co_await api->biometricEnabled();
        const bool available = DeviceBiometrics::available();
        // The three values are stored together after both waits. If either request throws, they
        // keep their former values and only the error changes.
        if (self) {
            const QJsonValue count = answer.value(QLatin1String("remaining"));
            // A "remaining" of 1 gives 1; a missing field or the text "1" gives no count, and
            // updateView() hides the line.
            remaining = count.isDouble() ? std::optional<int>(count.toInt()) : std::nullopt;
            deviceUnlockEnabled = enabled;
            biometricsAvailable = available;
            updateView();
        }
    } catch (const std::exception &failure) {
        if (self) {
            error = failureText(failure);
            updateView();
        }
    }
}

QCoro::Task<> AccountSecurityPage::save()
{
    if (busy)
        co_return;
    QPointer<AccountSecurityPage> self(this);
    busy = true;
    error.reset();
    hideSecrets();
    updateView();
    // The fields are sent as typed, without a local check of the keys. A request that fails
    // throws, and its text becomes the page's error.
    QJsonObject body;
    body.insert(QStringLiteral("current_password"), m_password->text());
    body.insert(QStringLiteral("recovery_one"), m_keyOne->text());
    body.insert(QStringLiteral("recovery_two"), m_keyTwo->text());
    try {
        co_await m_api->post(QStringLiteral("/auth/recovery/setup"), body);
        // The secrets leave the form once they are stored; after a failure they stay so the member
        // can correct them. The count becomes 2 without another request, as two keys have just
        // been saved.
        if (self) {
            m_password->edit()->clear();
            m_keyOne->edit()->clear();
            m_keyTwo->edit()->clear();
            remaining = 2;
            showTransientMessage(
                this, quorvane::tr("Claves de recuperación guardadas. Consérvalas fuera de este teléfono."));
        }
    } catch (const std::exception &failure) {
        if (self)
            error = failureText(failure);
    }
    // Reached after success and failure alike, so the save button is enabled again in both cases.
    if (self) {
        busy = false;
        updateView();
    }
}

} // namespace quorvane
