/*
 * Lets a user invite a contractor by e-mail address and language, then shows the invitation code
 * and link that the backend returns. The constructor builds the widgets without their texts;
 * render() fills them in and derives visibility and enabled state from m_sending, m_error and
 * m_invitation. send() validates, posts the request and stores either the answer or the error,
 * calling render() before and after the wait. Since send() is a coroutine, the page may be
 * destroyed while it waits, so members may be touched again only after checking that the page
 * still exists.
 */
#include "quorvane/auth/contractor_invitations_page.h"

#include "platform/clipboard.h"
#include "platform/navigator.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/form_layout.h"
#include "quorvane/auth/password_policy.h"
#include "quorvane/i18n/quorvane_language.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/ui/text_line.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvane {

namespace {

// Selectable labels are used for the invitation code and the link, so that either can be marked
// with mouse or keyboard.
QLabel *textLabel(bool selectable = false)
{
    auto *label = plainLabel();
    label->setWordWrap(true);
    if (selectable)
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

} // namespace

// Any status other than "sent" or "queued", the empty text included, falls through to the last
// sentence, so an unfamiliar value still tells the user to pass the code on themselves.
QString invitationStatusText(const QString &status)
{
    if (status == QLatin1String("sent"))
        return quorvane::tr("Invitación enviada por correo.");
    if (status == QLatin1String("queued"))
        return quorvane::tr("Invitación preparada para enviar por correo.");
    return quorvane::tr("Invitación creada. Comparte el código de forma privada.");
}

InviteContractorPage::InviteContractorPage(QuorvaneApi *api, QWidget *parent) : QWidget(parent), m_api(api)
{
    setObjectName(QStringLiteral("InviteContractorPage"));

    auto *bar = new QWidget(this);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 8, 8, 0);
    auto *back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("backButton"));
    back->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
    styleBarButton(back);
    back->setToolTip(plainToolTip(quorvane::tr("Volver")));
    // The button is the context object here, so the connection ends with it and the lambda cannot
    // run on a deleted button.
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, back,
        [back]() { back->setToolTip(plainToolTip(quorvane::tr("Volver"))); });
    // The check for the current page keeps a further click from popping a different page once this
    // one is no longer on top.
    connect(back, &QToolButton::clicked, this, [this]() {
        if (Navigator *navigator = Navigator::of(this); navigator && navigator->currentPage() == this)
            navigator->pop();
    });
    barLayout->addWidget(back);
    barLayout->addStretch(1);

    m_title = textLabel();
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(AppTheme::headlineSize);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_intro = textLabel();

    m_emailLabel = textLabel();
    m_email = new QLineEdit;
    m_email->setObjectName(QStringLiteral("emailField"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    // Return and the button both lead to send(), whose m_sending check drops a second request
    // while one is under way.
    connect(m_email, &QLineEdit::returnPressed, this, [this]() { send(); });
    // The form validates only when asked; once shown, the message follows the text.
    connect(m_email, &QLineEdit::textEdited, this, [this]() {
        if (m_validationShown)
            validateForm();
    });
    m_emailError = textLabel();
    m_emailError->setObjectName(QStringLiteral("emailError"));
    m_emailError->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::error.name()));
    m_emailError->hide();
    auto *emailBox = new QWidget;
    auto *emailColumn = new QVBoxLayout(emailBox);
    emailColumn->setContentsMargins(0, 0, 0, 0);
    emailColumn->setSpacing(4);
    emailColumn->addWidget(m_emailLabel);
    emailColumn->addWidget(m_email);
    emailColumn->addWidget(m_emailError);

    m_languageLabel = textLabel();
    m_language = new QComboBox;
    m_language->setObjectName(QStringLiteral("languageChoice"));
    // count() is read before addItem(), so it equals the index the matching entry is about to get:
    // with two entries already added, a match yields 2. Without a match the first entry stays
    // selected.
    int current = 0;
    for (const QuorvaneLanguage &language : QuorvaneLanguage::all()) {
        if (language.code == UiStrings::currentLanguage)
            current = m_language->count();
        m_language->addItem(language.name, language.code);
    }
    m_language->setCurrentIndex(current);
    auto *languageBox = new QWidget;
    auto *languageColumn = new QVBoxLayout(languageBox);
    languageColumn->setContentsMargins(0, 0, 0, 0);
    languageColumn->setSpacing(4);
    languageColumn->addWidget(m_languageLabel);
    languageColumn->addWidget(m_language);

    m_create = outlinedButton(new QPushButton);
    m_create->setObjectName(QStringLiteral("createButton"));
    m_create->setMinimumHeight(50);
    m_create->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_create, &QPushButton::clicked, this, [this]() { send(); });

    m_progress = new QProgressBar;
    // Equal minimum and maximum turn the bar into a busy indicator without a percentage; render()
    // shows it only while sending.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(4);
    m_errorLabel = textLabel();
    m_errorLabel->setObjectName(QStringLiteral("errorLabel"));
    m_errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::error.name()));

    m_status = textLabel();
    m_status->setObjectName(QStringLiteral("statusLabel"));
    m_code = textLabel(true);
    m_code->setObjectName(QStringLiteral("codeLabel"));
    QFont codeFont = m_code->font();
    codeFont.setPixelSize(AppTheme::titleSize);
    codeFont.setBold(true);
    m_code->setFont(codeFont);
    m_copy = outlinedButton(new QPushButton);
    m_copy->setObjectName(QStringLiteral("copyButton"));
    m_copy->setIcon(QIcon::fromTheme(QStringLiteral("edit-copy")));
    // The code is read from m_invitation at the moment of the click, so the button copies the code
    // of the invitation now shown and not an earlier one.
    connect(m_copy, &QPushButton::clicked, this, [this]() {
        if (m_invitation)
            Clipboard::setText(jsonText(m_invitation->value(QLatin1String("invitation_code"))));
    });
    m_url = textLabel(true);
    m_url->setObjectName(QStringLiteral("urlLabel"));
    m_hint = textLabel();
    m_answer = new QWidget;
    auto *answerColumn = new QVBoxLayout(m_answer);
    answerColumn->setContentsMargins(0, 0, 0, 0);
    for (QWidget *child : spaced({ m_status, m_code, m_copy, m_url, m_hint }))
        answerColumn->addWidget(child);

    m_form = new FormLayout(
        { m_title, m_intro, emailBox, languageBox, m_create, m_progress, m_errorLabel, m_answer }, 24, 560);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(m_form, 1);

    // Texts set in render() follow a language change without rebuilding the widgets, so the typed
    // address and the chosen language survive it.
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, &InviteContractorPage::render);
    render();
}

InviteContractorPage::~InviteContractorPage() = default;

// The language code travels as the item's user data, separate from the displayed name. If the box
// has no current entry, the data is empty and the interface language is used.
QString InviteContractorPage::language() const
{
    const QString code = m_language->currentData().toString();
    return code.isEmpty() ? UiStrings::currentLanguage : code;
}

// Setting m_validationShown switches on the check in the textEdited handler: before the first
// attempt typing shows no message, afterwards each edit by the user shows or hides it.
bool InviteContractorPage::validateForm()
{
    m_validationShown = true;
    const bool valid = validEmailAddress(m_email->text());
    m_emailError->setText(quorvane::tr("Introduce un correo electrónico válido."));
    m_emailError->setVisible(!valid);
    return valid;
}

// Sends one invitation. Failures end up in m_error and are shown on the page instead of being
// thrown to the caller.
QCoro::Task<> InviteContractorPage::send()
{
    if (m_sending || !m_api)
        co_return;
    if (!validateForm()) {
        // Scrolls the field into view with a vertical margin of a fifth of the visible height, for
        // example 120 pixels in a viewport of 600.
        m_form->ensureWidgetVisible(m_email, 0, int(m_form->viewport()->height() * 0.2));
        m_email->setFocus(Qt::OtherFocusReason);
        co_return;
    }
    // Only focus inside this page is cleared; a focused widget elsewhere in the application is
    // left alone.
    if (QWidget *focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();

    // The guarded pointer turns null if the page is deleted during the wait. It lives in the
    // coroutine frame, so it can be tested after resuming without touching the page.
    QPointer<InviteContractorPage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    m_sending = true;
    m_error.reset();
    // Dropping the previous answer first hides its code and link, so after a failure the old code
    // does not stand beside the new error.
    m_invitation.reset();
    render();
    try {
        const QJsonObject body { { QStringLiteral("email"), m_email->text().trimmed() },
            { QStringLiteral("language"), language() } };
        const QJsonObject answer = co_await api->post(QStringLiteral("/contractors/invitations"), body);
        if (!self)
            co_return;
        m_invitation = answer;
    } catch (const std::exception &e) {
        // The same check is needed on the failure path, because the request can also fail after
        // the page has gone.
        if (!self)
            co_return;
        if (const auto *failure = dynamic_cast<const QuorvaneApiException *>(&e))
            m_error = failure->message;
        else
            m_error = QString::fromUtf8(e.what());
    }
    // Success and failure both arrive here, so the form is enabled again in either case; only a
    // destroyed page leaves earlier.
    m_sending = false;
    render();
}

// Can be called at any time, since it only copies state into widgets. Whether the e-mail message
// is visible is left to validateForm(); here just its text is translated.
void InviteContractorPage::render()
{
    m_title->setText(quorvane::tr("Invitar autónomo"));
    m_intro->setText(quorvane::tr("La invitación incorpora al autónomo únicamente a tu empresa. Caduca en 72 horas y "
                                  "se puede utilizar una sola vez."));
    m_emailLabel->setText(quorvane::tr("Correo del autónomo"));
    m_emailError->setText(quorvane::tr("Introduce un correo electrónico válido."));
    m_email->setEnabled(!m_sending);
    m_languageLabel->setText(quorvane::tr("Idioma del usuario"));
    m_language->setEnabled(!m_sending);
    m_create->setText(quorvane::tr("Crear invitación"));
    m_create->setEnabled(!m_sending);
    m_progress->setVisible(m_sending);
    m_errorLabel->setVisible(m_error.has_value());
    m_errorLabel->setText(m_error ? UiStrings::serverError(*m_error) : QString());

    m_answer->setVisible(m_invitation.has_value());
    // Without an invitation an empty object stands in, so the lookups below yield undefined values
    // and need no separate branch; the whole answer box is hidden then anyway.
    const ContractorInvitationRecord invitation = m_invitation.value_or(QJsonObject());
    m_status->setText(invitationStatusText(jsonText(invitation.value(QLatin1String("status")))));
    const QJsonValue code = invitation.value(QLatin1String("invitation_code"));
    const QJsonValue url = invitation.value(QLatin1String("invitation_url"));
    // A missing key reads as undefined and a JSON null as null; both hide the row. An answer with
    // a link but no code therefore shows the link without the copy button.
    const bool hasCode = !code.isNull() && !code.isUndefined();
    const bool hasUrl = !url.isNull() && !url.isUndefined();
    m_code->setText(jsonText(code));
    m_code->setVisible(hasCode);
    m_copy->setText(quorvane::tr("Copiar código"));
    m_copy->setVisible(hasCode);
    m_url->setText(jsonText(url));
    m_url->setVisible(hasUrl);
    m_hint->setText(quorvane::tr("En la pantalla de acceso: «Soy autónomo · Tengo una invitación». Después deberá "
                                 "subir sus documentos para revisión."));
}

} // namespace quorvane
