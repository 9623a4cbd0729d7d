/*
 * Registers a contractor from an invitation and signs them in. preview() extracts the code from
 * the typed text or link and asks the backend about it; its answer opens the registration form.
 * join() then creates the account and logs in as two separate steps, with m_companyCode marking
 * that the first is done, so that a failed login can be repeated without registering again. m_busy
 * keeps the two coroutines from overlapping, and render() derives what is shown and enabled from
 * this state. Both coroutines must check that the page still exists after each wait.
 */
#include "quorvane/auth/contractor_join_page.h"

#include "platform/navigator.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/form_layout.h"
#include "quorvane/auth/auth_form_parts.h"
#include "quorvane/auth/password_policy.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/ui/text_line.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QHBoxLayout>
#include <QShortcut>
#include <QVBoxLayout>

namespace quorvane {

namespace {

// A bare code such as "AB12" parses as a relative URL without a query and yields nothing. A
// parameter that is present but empty yields an empty text, which is a different result from
// nothing.
std::optional<QString> codigoOf(const QString &text)
{
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    const QUrlQuery query(url);
    if (!query.hasQueryItem(QStringLiteral("codigo")))
        return std::nullopt;
    return query.queryItemValue(QStringLiteral("codigo"), QUrl::FullyDecoded);
}

// The join page shows the backend's text as it stands.
QString joinFailureText(const std::exception &e)
{
    if (const auto *api = dynamic_cast<const QuorvaneApiException *>(&e))
        return api->message;
    return QString::fromUtf8(e.what());
}

QLabel *textLabel(QWidget *parent, bool wrap = true)
{
    auto *label = plainLabel(parent);
    label->setWordWrap(wrap);
    return label;
}

// Adding the widgets to the box's layout makes the box their parent, although they were created as
// children of the page. The optional third label goes under the field.
QWidget *labelled(QLabel *label, QWidget *field, QLabel *below = nullptr)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(label);
    layout->addWidget(field);
    if (below)
        layout->addWidget(below);
    return box;
}

} // namespace

// Tries the link's own query first, then a query inside its fragment, and finally takes the
// trimmed text as the code. "?codigo=AB12", "#/alta?codigo=AB12" and " AB12 " all give "AB12".
QString invitationCode(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (const auto direct = codigoOf(trimmed))
        return *direct;
    const QUrl url(trimmed, QUrl::TolerantMode);
    if (url.isValid() && url.hasFragment()) {
        // The fragment is parsed as a URL of its own: "/alta?codigo=AB12" splits into a path and a
        // query, which the outer URL does not do for text after the "#".
        if (const auto inFragment = codigoOf(url.fragment(QUrl::FullyDecoded)))
            return *inFragment;
    }
    return trimmed;
}

// Lengths are counted after trimming, matching what is sent: a name of " A " counts as one
// character and fails, while the username "ana" just passes. The password is judged exactly as
// typed.
bool contractorJoinFormValid(const QString &fullName, const QString &username, const QString &password)
{
    return fullName.trimmed().size() >= 2 && username.trimmed().size() >= 3 && validNewPassword(password);
}

// The password goes out untrimmed because join() logs in with the same untrimmed text; trimming in
// one place alone would make the two differ. The plate is upper-cased with its inner spaces kept,
// so " 1234 abc " becomes "1234 ABC".
QJsonObject contractorJoinBody(const QString &code, const QString &fullName, const QString &username,
    const QString &password, const QString &telephone, const QString &plate, const QString &language)
{
    return QJsonObject {
        { QStringLiteral("code"), code },
        { QStringLiteral("full_name"), fullName.trimmed() },
        { QStringLiteral("username"), username.trimmed() },
        { QStringLiteral("password"), password },
        { QStringLiteral("preferred_language"), language },
        { QStringLiteral("telephone"), telephone.trimmed() },
        { QStringLiteral("plate"), plate.trimmed().toUpper() },
    };
}

// Builds all widgets at once, the registration form included; render() at the end hides what does
// not apply yet. onLogin receives the session after a successful login and may be empty.
ContractorJoinPage::ContractorJoinPage(
    QuorvaneApi *api, std::function<void(QJsonObject)> onLogin, QString initialCode, QWidget *parent)
    : QWidget(parent), m_api(api), m_onLogin(std::move(onLogin))
{
    setObjectName(QStringLiteral("ContractorJoinPage"));

    m_title = textLabel(this);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(AppTheme::headlineSize);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_sessionNotice = textLabel(this);
    m_sessionNotice->setObjectName(QStringLiteral("sessionNotice"));
    m_intro = textLabel(this);

    m_codeLabel = textLabel(this);
    m_code = field(QStringLiteral("codeField"));
    m_code->setText(initialCode);
    m_check = outlinedButton(new QPushButton(this));
    m_check->setObjectName(QStringLiteral("checkButton"));
    connect(m_check, &QPushButton::clicked, this, [this]() { preview(); });
    connect(m_code, &QLineEdit::returnPressed, this, [this]() { preview(); });

    m_company = textLabel(this);
    m_company->setObjectName(QStringLiteral("companyLabel"));
    QFont companyFont = m_company->font();
    companyFont.setPixelSize(AppTheme::titleSize);
    companyFont.setBold(true);
    m_company->setFont(companyFont);
    m_email = textLabel(this);
    m_email->setObjectName(QStringLiteral("emailLabel"));
    m_fullNameLabel = textLabel(this);
    m_fullName = field(QStringLiteral("fullNameField"));
    m_usernameLabel = textLabel(this);
    m_username = field(QStringLiteral("usernameField"));
    m_passwordLabel = textLabel(this);
    m_password = field(QStringLiteral("passwordField"), true);
    m_passwordHint = textLabel(this);
    m_passwordHint->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::textSecondary.name()));
    m_telephoneLabel = textLabel(this);
    m_telephone = field(QStringLiteral("telephoneField"));
    m_plateLabel = textLabel(this);
    m_plate = field(QStringLiteral("plateField"));
    m_submit = outlinedButton(new QPushButton(this));
    m_submit->setObjectName(QStringLiteral("joinButton"));
    connect(m_submit, &QPushButton::clicked, this, [this]() { join(); });
    // Return in any registration field submits, just like the button; join() itself rejects
    // incomplete input.
    for (QLineEdit *edit : { m_fullName, m_username, m_password, m_telephone, m_plate })
        connect(edit, &QLineEdit::returnPressed, this, [this]() { join(); });

    // Grouping the registration fields in one widget lets render() show or hide them together,
    // depending on whether a preview is held.
    m_form = new QWidget(this);
    auto *formColumn = new QVBoxLayout(m_form);
    formColumn->setContentsMargins(0, 0, 0, 0);
    formColumn->setSpacing(0);
    for (QWidget *child : spaced({ m_company, m_email, labelled(m_fullNameLabel, m_fullName),
             labelled(m_usernameLabel, m_username), labelled(m_passwordLabel, m_password, m_passwordHint),
             labelled(m_telephoneLabel, m_telephone), labelled(m_plateLabel, m_plate), m_submit }))
        formColumn->addWidget(child);

    m_created = textLabel(this);
    m_created->setObjectName(QStringLiteral("createdLabel"));
    m_created->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(4);
    m_errorLabel = textLabel(this);
    m_errorLabel->setObjectName(QStringLiteral("errorLabel"));
    m_errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::error.name()));

    // The way back to the sign-in page: the arrow its neighbours have, Escape and Alt+Left.
    auto *back = qobject_cast<QPushButton *>(authBackButton(this));
    auto *backRow = new QWidget(this);
    auto *backLayout = new QHBoxLayout(backRow);
    backLayout->setContentsMargins(0, 0, 0, 0);
    backLayout->addWidget(back);
    backLayout->addStretch(1);
    for (const QKeySequence &key : { QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Back) }) {
        auto *shortcut = new QShortcut(key, this);
        // The shortcut responds only while the focus is on this page or one of its children, so
        // the same keys keep their meaning elsewhere in the window.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        // Going through click() gives the keys the same effect as the arrow, including no effect
        // while the button is disabled.
        connect(shortcut, &QShortcut::activated, back, [back]() { back->click(); });
    }

    auto *form = new FormLayout({ backRow, m_title, m_sessionNotice, m_intro, labelled(m_codeLabel, m_code), m_check, m_form,
                                    m_created, m_progress, m_errorLabel },
        20);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form);

    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, &ContractorJoinPage::render);
    render();

    // A code handed in is checked from the event loop, after the constructor has returned. With
    // the page as context, the call is dropped if the page is deleted first.
    if (!initialCode.isEmpty())
        QTimer::singleShot(0, this, [this]() { preview(); });
}

ContractorJoinPage::~ContractorJoinPage() = default;

QLineEdit *ContractorJoinPage::field(const QString &objectName, bool secret)
{
    auto *edit = new QLineEdit(this);
    edit->setObjectName(objectName);
    if (secret) {
        edit->setEchoMode(QLineEdit::Password);
        edit->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    }
    return edit;
}

// m_companyCode having a value means the account exists. From then on the code and the personal
// data are locked, while the submit button stays usable for another login attempt.
void ContractorJoinPage::render()
{
    const bool created = m_companyCode.has_value();
    // A session counts as foreign only before this page has created its account; one that join()
    // opened itself does not raise the notice.
    const bool otherSession = m_api && m_api->signedIn() && !created;

    m_title->setText(quorvane::tr("Acceso de autónomos"));
    m_sessionNotice->setText(
        quorvane::tr("Tienes una sesión abierta. Vuelve y cierra la sesión antes de usar otra invitación."));
    m_sessionNotice->setVisible(otherSession);
    m_intro->setText(quorvane::tr("Solo puedes incorporarte mediante una invitación de tu empresa. La documentación "
                                  "debe ser aprobada antes de acceder a viajes."));
    m_codeLabel->setText(quorvane::tr("Enlace o código de invitación"));
    m_check->setText(quorvane::tr("Comprobar invitación"));
    // Checking is closed once the account exists, because preview() would discard the answer that
    // join() needs in order to run again.
    m_check->setEnabled(!m_busy && !created);

    m_form->setVisible(m_preview.has_value());
    // Without a preview both labels keep their old text, which is not seen because the form around
    // them is hidden.
    if (m_preview) {
        m_company->setText(
            quorvane::tr("Empresa: {0}", jsonText(m_preview->value(QLatin1String("company_name")))));
        m_email->setText(
            quorvane::tr("Correo invitado: {0}", jsonText(m_preview->value(QLatin1String("email")))));
    }
    m_fullNameLabel->setText(quorvane::tr("Nombre y apellidos"));
    m_usernameLabel->setText(quorvane::tr("Usuario"));
    m_passwordLabel->setText(quorvane::tr("Contraseña (8+ caracteres)"));
    m_passwordHint->setText(newPasswordHint());
    m_telephoneLabel->setText(quorvane::tr("Teléfono"));
    m_plateLabel->setText(quorvane::tr("Matrícula del camión"));
    m_submit->setText(quorvane::tr("Registrarme y completar documentación"));
    m_submit->setEnabled(!m_busy);

    // Once the account exists only the password can still be corrected before signing in again.
    m_code->setEnabled(!m_busy && !created);
    for (QLineEdit *edit : { m_fullName, m_username, m_telephone, m_plate })
        edit->setEnabled(!m_busy && !created);
    m_password->setEnabled(!m_busy);

    m_created->setVisible(created);
    if (created)
        m_created->setText(
            quorvane::tr("Cuenta creada. Código de empresa: {0}. Si falla la conexión, pulsa de nuevo para acceder.",
                *m_companyCode));
    m_progress->setVisible(m_busy);
    m_errorLabel->setVisible(m_error.has_value());
    m_errorLabel->setText(m_error ? UiStrings::serverError(*m_error) : QString());
}

// Checks the code and opens the form. An empty code ends quietly, without a message or a request.
QCoro::Task<> ContractorJoinPage::preview()
{
    const QString code = invitationCode(m_code->text());
    if (m_busy || code.isEmpty() || !m_api)
        co_return;
    QPointer<ContractorJoinPage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    m_busy = true;
    m_error.reset();
    // The answer and its code are cleared together, so the form disappears during the check and
    // stays hidden if the check fails.
    m_preview.reset();
    m_previewCode.clear();
    render();
    try {
        const QJsonObject answer = co_await api->previewContractorInvitation(code);
        if (!self)
            co_return;
        m_preview = answer;
        // Keeps the code that was actually checked. join() sends this one, so editing the field
        // afterwards without a new check does not change which invitation is used.
        m_previewCode = code;
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        m_error = joinFailureText(e);
    }
    m_busy = false;
    render();
}

// Registers if necessary, then logs in. It needs a successful preview() beforehand and does
// nothing without one.
QCoro::Task<> ContractorJoinPage::join()
{
    if (m_busy || !m_preview || !m_api)
        co_return;
    QPointer<ContractorJoinPage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    // An open session blocks a new registration, but not a repeated login for an account already
    // created here, hence the second condition.
    if (api->signedIn() && !m_companyCode) {
        m_error = quorvane::tr("Cierra la sesión actual antes de registrar otra cuenta.");
        render();
        co_return;
    }
    // The inputs are copied before the first wait, so registration and login use the same values.
    // Each new attempt reads them again, which is how a corrected password takes effect.
    const QString fullName = m_fullName->text();
    const QString username = m_username->text();
    const QString password = m_password->text();
    if (!contractorJoinFormValid(fullName, username, password)) {
        m_error = quorvane::tr(
            "Completa nombre, usuario y contraseña de al menos 8 caracteres, con mayúscula, minúscula y número.");
        render();
        co_return;
    }
    m_busy = true;
    m_error.reset();
    render();
    try {
        // Skipped on a retry after a failed login. If registration itself throws, m_companyCode
        // stays unset and the next attempt registers again.
        if (!m_companyCode) {
            const QJsonObject body = contractorJoinBody(m_previewCode, fullName, username, password,
                m_telephone->text(), m_plate->text(), UiStrings::currentLanguage);
            const QJsonObject answer = co_await api->joinContractor(body);
            if (!self)
                co_return;
            // Stored before the login starts, so that a login failure cannot lose the fact that
            // the account exists.
            m_companyCode = jsonText(answer.value(QLatin1String("company_code")));
            // Shows the company code and the notice while the login is still running.
            render();
        }
        const QString companyCode = *m_companyCode;
        // The username is trimmed as in contractorJoinBody(), so the login uses the name that was
        // registered.
        const QJsonObject session = co_await api->login(companyCode, password, username.trimmed());
        if (!self)
            co_return;
        // The navigator is looked up before the callback, since onLogin may lead to this page
        // being deleted. After the callback only this local guarded pointer is used and no member
        // is touched.
        QPointer<Navigator> navigator = Navigator::of(this);
        m_busy = false;
        render();
        if (m_onLogin)
            m_onLogin(session);
        if (navigator)
            navigator->popUntilFirst();
        // Returning here skips the shared ending below, which would access the page after it may
        // have been removed.
        co_return;
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        // If the login failed, the error appears together with the account notice, because
        // m_companyCode keeps its value.
        m_error = joinFailureText(e);
    }
    // Reached only after an exception, as a successful login returns earlier; it unlocks the page
    // for another attempt.
    m_busy = false;
    render();
}

} // namespace quorvane
