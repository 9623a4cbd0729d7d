/*
 * Signs a member in or registers a company from one page that switches between two modes. State
 * lives in plain members, and updateView draws the whole page from them, so methods change the
 * state first and redraw afterwards. Registration runs the local form check, then makes sure legal
 * documents are loaded, open for registration and accepted, and only then contacts the backend.
 * Loads of those documents are numbered, so an answer overtaken by a newer load or a language
 * change is dropped. Coroutines hold a guarded pointer to the page, because it can be destroyed
 * while they wait.
 */
#include "quorvane/auth/login_page.h"

#include "platform/navigator.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/form_layout.h"
#include "quorvane/ui/gradient_button.h"
#include "quorvane/ui/quorvane_brand.h"
#include "quorvane/ui/soft_card.h"
#include "quorvane/auth/account_deletion_page.h"
#include "quorvane/auth/auth_focus_chain.h"
#include "quorvane/auth/auth_form_parts.h"
#include "quorvane/auth/auth_icons.h"
#include "quorvane/auth/auth_neighbour_pages.h"
#include "quorvane/auth/legal_documents_page.h"
#include "quorvane/auth/password_recovery_page.h"
#include "quorvane/auth/registration_rules.h"
#include "quorvane/i18n/quorvane_language.h"
#include "quorvane/i18n/ui_strings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace quorvane {

namespace {

// The parent may be null; the layout that takes the button gives it one.
QPushButton *linkButton(QWidget *parent)
{
    auto *button = textButton(new QPushButton(parent));
    button->setCursor(Qt::PointingHandCursor);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, AppTheme::primary);
    button->setPalette(palette);
    return button;
}

QFrame *divider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: #E4E8EF;"));
    return line;
}

// Each entry carries its language code as item data, and the rest of the page reads that code
// instead of the shown name. An unknown code selects the first entry.
void fillLanguageMenu(QComboBox *menu, const QString &selected)
{
    // Clearing and refilling move the current index several times, and none of those steps should
    // look like a choice.
    const QSignalBlocker blocker(menu);
    menu->clear();
    for (const QuorvaneLanguage &language : QuorvaneLanguage::all())
        menu->addItem(language.name, language.code);
    menu->setCurrentIndex(std::max(0, menu->findData(selected)));
}

// Reads values that may arrive as text or number: "7" and 7.0 both give "7". Null, absent, list
// and object values give an empty string.
QString jsonAsText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        const double number = value.toDouble();
        return number == qint64(number) ? QString::number(qint64(number)) : QString::number(number);
    }
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

} // namespace

// Both language members start from the interface language, before buildUi fills the legal language
// menu from one of them.
LoginPage::LoginPage(
    QuorvaneApi *api, SessionCallback onLogin, LanguageCallback onLanguageChanged, bool sessionExpired, QWidget *parent)
    : QWidget(parent),
      legalLanguage(UiStrings::currentLanguage),
      lastSeenLanguage(UiStrings::currentLanguage),
      m_api(api),
      m_onLogin(std::move(onLogin)),
      m_onLanguageChanged(std::move(onLanguageChanged))
{
    setObjectName(QStringLiteral("login-page"));
    // The order matters here: the translation and drawing below use the widgets this creates, and
    // start writes stored values into the fields.
    buildUi(sessionExpired);
    keepTranslated(this, [this]() {
        onLocaleChanged();
        retranslate();
    });
    updateView();
    start();
}

LoginPage::~LoginPage() = default;

// ---- Building -------------------------------------------------------------------------------------------------------

AuthField *LoginPage::makeField(Field which, bool secret)
{
    // Creates a field, files it under its name and wires its keys. The text is left to
    // retranslate.
    auto *field = new AuthField;
    QLineEdit *edit = field->edit();
    // Other methods look fields up here and use the result without a null check, so a new Field
    // value has to be created in buildUi before it is used.
    m_fields.insert(which, field);
    if (which == Field::Email) {
        edit->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
        edit->setProperty("autofillHint", QStringLiteral("email"));
    }
    if (secret)
        secretToggle(edit, !busy);
    // Typing in the field that holds the problem removes the problem.
    connect(edit, &QLineEdit::textEdited, this, [this, edit]() {
        // textEdited reports typing and not setText, so filling a field from code leaves the
        // problem in place.
        if (problem && problem->field == edit) {
            problem.reset();
            updateView();
        }
    });
    connect(edit, &QLineEdit::returnPressed, this, [this, which, edit]() {
        // Return submits only from the password of the sign-in form. Elsewhere it moves on, so a
        // long registration form is not sent halfway through.
        if (!registrationMode && which == Field::Password)
            submit();
        else
            focusNextInChain(this, edit);
    });
    return field;
}

// Creates the widgets of both modes once; switching modes later only shows, hides and moves them.
void LoginPage::buildUi(bool sessionExpired)
{
    QVBoxLayout *pageColumn = nullptr;
    QWidget *content = authColumn(&pageColumn);

    if (sessionExpired) {
        auto *notice = authLabel(AuthTextKind::Heading);
        notice->setObjectName(QStringLiteral("session-expired-notice"));
        keepTranslated(notice, [notice]() { notice->setText(quorvane::tr("Vuelve a iniciar sesión.")); });
        pageColumn->addWidget(notice);
    }

    // The dark header card with the brand and the tagline.
    auto *header = new QFrame;
    header->setObjectName(QStringLiteral("login-header"));
    // The object name in both rules keeps the white text inside the header card.
    header->setStyleSheet(QStringLiteral("#login-header { background: #1B2333; border-radius: 22px; }"
                                         "#login-header QLabel { color: white; }"));
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(20, 20, 20, 20);
    headerLayout->addWidget(new QuorvaneBrand(210, 44));
    auto *tagline = authLabel(AuthTextKind::Body);
    keepTranslated(tagline,
        [tagline]() { tagline->setText(quorvane::tr("Operaciones de transporte por carretera, en un solo lugar.")); });
    headerLayout->addWidget(tagline);
    pageColumn->addWidget(header);

    // The interface language.
    auto *languageLabel = authLabel(AuthTextKind::Caption);
    keepTranslated(languageLabel, [languageLabel]() { languageLabel->setText(quorvane::tr("Idioma")); });
    m_languageMenu = new QComboBox;
    languageLabel->setBuddy(m_languageMenu);
    fillLanguageMenu(m_languageMenu, UiStrings::currentLanguage);
    // activated fires for a choice made by the user and not for a change of index from code, so
    // refilling the menu cannot start a language change.
    connect(m_languageMenu, &QComboBox::activated, this,
        [this](int index) { chooseLanguage(m_languageMenu->itemData(index).toString()); });
    pageColumn->addWidget(languageLabel);
    pageColumn->addWidget(m_languageMenu);

    // The form card.
    QVBoxLayout *cardColumn = nullptr;
    QWidget *cardContent = authColumn(&cardColumn);
    m_title = authLabel(AuthTextKind::Title);
    cardColumn->addWidget(m_title);

    QVBoxLayout *bannerColumn = nullptr;
    m_banner = authColumn(&bannerColumn, 6);
    m_banner->setObjectName(QStringLiteral("company-code-banner"));
    m_bannerCode = authLabel(AuthTextKind::Heading);
    // Selectable so that the company code can be copied.
    m_bannerCode->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_bannerKeep = authLabel(AuthTextKind::Body);
    m_bannerEmail = authLabel(AuthTextKind::Body);
    bannerColumn->addWidget(m_bannerCode);
    bannerColumn->addWidget(m_bannerKeep);
    bannerColumn->addWidget(m_bannerEmail);
    cardColumn->addWidget(m_banner);

    QVBoxLayout *signInColumn = nullptr;
    // The company code stays first in this column: updateView puts the two shared fields back at
    // positions 1 and 2, right after it.
    m_signInFields = authColumn(&signInColumn);
    signInColumn->addWidget(makeField(Field::CompanyCode));
    signInColumn->addWidget(makeField(Field::Username));
    signInColumn->addWidget(makeField(Field::Password, true));
    cardColumn->addWidget(m_signInFields);

    m_registrationForm = buildRegistrationForm();
    cardColumn->addWidget(m_registrationForm);

    m_generalProblem = authLabel(AuthTextKind::Error);
    m_generalProblem->setObjectName(QStringLiteral("general-problem"));
    cardColumn->addWidget(m_generalProblem);

    // The two submit buttons and the busy button stand one below the other, and updateView shows
    // one of the three at a time.
    m_submit = new GradientButton(
        QStringLiteral("Entrar"), [this]() { submit(); }, authIcon(AuthIcon::SignIn, Qt::white));
    m_submit->setObjectName(QStringLiteral("login-submit"));
    m_submit->setFixedHeight(52);
    m_registerSubmit = new GradientButton(
        QStringLiteral("Registrar empresa"), [this]() { submit(); }, authIcon(AuthIcon::Business, Qt::white));
    m_registerSubmit->setObjectName(QStringLiteral("register-submit"));
    m_registerSubmit->setFixedHeight(52);
    m_busyButton = outlinedButton(new QPushButton);
    m_busyButton->setObjectName(QStringLiteral("login-busy"));
    m_busyButton->setEnabled(false);
    m_busyButton->setFixedHeight(52);
    cardColumn->addWidget(m_submit);
    cardColumn->addWidget(m_registerSubmit);
    cardColumn->addWidget(m_busyButton);

    m_modeLink = linkButton(nullptr);
    m_modeLink->setObjectName(QStringLiteral("login-mode-link"));
    connect(m_modeLink, &QPushButton::clicked, this, [this]() { setRegistrationMode(!registrationMode); });
    m_contractorLink = linkButton(nullptr);
    m_contractorLink->setObjectName(QStringLiteral("login-contractor-link"));
    connect(m_contractorLink, &QPushButton::clicked, this, [this]() { openContractorJoin(); });
    m_legalLink = linkButton(nullptr);
    m_legalLink->setObjectName(QStringLiteral("login-legal-link"));
    connect(m_legalLink, &QPushButton::clicked, this, [this]() { openLegal(QStringLiteral("terms")); });
    m_guideLink = linkButton(nullptr);
    m_guideLink->setObjectName(QStringLiteral("login-guide-link"));
    m_guideLink->setIcon(authIcon(AuthIcon::Book, AppTheme::primary));
    connect(m_guideLink, &QPushButton::clicked, this, [this]() { openUserGuide(); });
    m_legalLoadErrorSignIn = authLabel(AuthTextKind::Body);
    m_legalLoadErrorSignIn->setObjectName(QStringLiteral("login-legal-error"));
    m_recoveryLink = linkButton(nullptr);
    m_recoveryLink->setObjectName(QStringLiteral("login-recovery-link"));
    connect(m_recoveryLink, &QPushButton::clicked, this, [this]() { openPasswordRecovery(); });
    m_deletionLink = linkButton(nullptr);
    m_deletionLink->setObjectName(QStringLiteral("login-deletion-link"));
    connect(m_deletionLink, &QPushButton::clicked, this, [this]() { openAccountDeletion(); });
    m_receiptLink = linkButton(nullptr);
    m_receiptLink->setObjectName(QStringLiteral("login-receipt-link"));
    connect(m_receiptLink, &QPushButton::clicked, this, [this]() { openDeletionReceipt(); });
    // The casts give the list one element type. The error line has no alignment and so spans the
    // column and can wrap, while the links keep their own width in the middle.
    for (QWidget *link : { static_cast<QWidget *>(m_modeLink), static_cast<QWidget *>(m_contractorLink),
             static_cast<QWidget *>(m_legalLink), static_cast<QWidget *>(m_guideLink),
             static_cast<QWidget *>(m_legalLoadErrorSignIn), static_cast<QWidget *>(m_recoveryLink),
             static_cast<QWidget *>(m_deletionLink), static_cast<QWidget *>(m_receiptLink) })
        cardColumn->addWidget(link, 0, link == m_legalLoadErrorSignIn ? Qt::Alignment() : Qt::AlignHCenter);

    pageColumn->addWidget(new SoftCard(cardContent));
    pageColumn->addStretch(1);

    // Kept as a member because problems are scrolled into view through it and its content widget
    // is the root of the focus chain.
    m_scroll = new FormLayout({ content });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, AppTheme::background);
    setPalette(palette);
}

// Lays the fields out in the order they are filled in, which is also the tab order.
QWidget *LoginPage::buildRegistrationForm()
{
    QVBoxLayout *column = nullptr;
    QWidget *form = authColumn(&column);
    column->addWidget(makeField(Field::CompanyName));
    column->addWidget(makeField(Field::TaxId));
    column->addWidget(makeField(Field::Address));
    auto *owner1 = authLabel(AuthTextKind::Heading);
    keepTranslated(owner1, [owner1]() { owner1->setText(quorvane::tr("Propietario 1 · Líder")); });
    column->addWidget(owner1);
    // updateView finds this field's position to place the user name and password right below it,
    // before the repetition added next.
    column->addWidget(makeField(Field::OwnerName));
    // The user name and password fields of sign-in mode are placed here in registration mode (placeSharedFields).
    column->addWidget(makeField(Field::RepeatPassword, true));

    m_secondOwnerBox = new QCheckBox;
    m_secondOwnerBox->setObjectName(QStringLiteral("add-second-owner"));
    connect(m_secondOwnerBox, &QCheckBox::toggled, this, [this](bool on) { setSecondOwnerWanted(on); });
    column->addWidget(m_secondOwnerBox);

    QVBoxLayout *secondColumn = nullptr;
    m_secondOwnerBlock = authColumn(&secondColumn);
    auto *owner2 = authLabel(AuthTextKind::Heading);
    auto *same = authLabel(AuthTextKind::Body);
    auto *change = authLabel(AuthTextKind::Caption);
    // One callback hung on the first label serves the three, which live and die together in this
    // block. The same is done for the texts about keys and e-mail below.
    keepTranslated(owner2, [owner2, same, change]() {
        owner2->setText(quorvane::tr("Propietario 2 · Líder"));
        same->setText(quorvane::tr("Ambos propietarios tienen los mismos permisos de dirección."));
        change->setText(quorvane::tr("El segundo propietario cambiará su contraseña en el primer acceso."));
    });
    secondColumn->addWidget(owner2);
    secondColumn->addWidget(same);
    secondColumn->addWidget(makeField(Field::SecondOwnerName));
    secondColumn->addWidget(makeField(Field::SecondOwnerUsername));
    secondColumn->addWidget(makeField(Field::SecondOwnerPassword, true));
    secondColumn->addWidget(makeField(Field::SecondOwnerRepeat, true));
    secondColumn->addWidget(change);
    column->addWidget(m_secondOwnerBlock);

    auto *keys = authLabel(AuthTextKind::Body);
    auto *emailHeading = authLabel(AuthTextKind::Heading);
    auto *emailLine = authLabel(AuthTextKind::Body);
    keepTranslated(keys, [keys, emailHeading, emailLine]() {
        keys->setText(quorvane::tr("Elige dos claves distintas de al menos 8 caracteres, diferentes de tu contraseña. "
                                   "Cada una permite recuperar el acceso una vez y caduca al año."));
        emailHeading->setText(quorvane::tr("Correo de recuperación"));
        emailLine->setText(quorvane::tr("Te enviaremos el código de empresa y un enlace para confirmar tu correo."));
    });
    column->addWidget(keys);
    column->addWidget(makeField(Field::RecoveryOne, true));
    column->addWidget(makeField(Field::RecoveryTwo, true));
    column->addWidget(emailHeading);
    column->addWidget(emailLine);
    column->addWidget(makeField(Field::Email));
    column->addWidget(buildLegalSection());
    return form;
}

// Builds the part where the documents are chosen, loaded, read and accepted. Its pieces start
// without regard to state; updateView decides which are visible.
QWidget *LoginPage::buildLegalSection()
{
    QVBoxLayout *column = nullptr;
    m_legalSection = authColumn(&column, 10);
    m_legalSection->setObjectName(QStringLiteral("legal-section"));
    column->addWidget(divider());
    m_legalLanguageLabel = authLabel(AuthTextKind::Caption);
    column->addWidget(m_legalLanguageLabel);
    m_legalLanguageMenu = new QComboBox;
    m_legalLanguageLabel->setBuddy(m_legalLanguageMenu);
    m_legalLanguageMenu->setObjectName(QStringLiteral("legal-document-language"));
    fillLanguageMenu(m_legalLanguageMenu, legalLanguage);
    connect(m_legalLanguageMenu, &QComboBox::activated, this,
        [this](int index) { chooseLegalLanguage(m_legalLanguageMenu->itemData(index).toString()); });
    column->addWidget(m_legalLanguageMenu);
    m_legalProgress = new QProgressBar;
    // An equal minimum and maximum make the bar a moving indicator without a percentage.
    m_legalProgress->setRange(0, 0);
    m_legalProgress->setTextVisible(false);
    m_legalProgress->setMaximumHeight(4);
    column->addWidget(m_legalProgress);
    // Two separate error lines: this one for a problem met on submitting, the next for a failed
    // load. updateView keeps them from showing the same message together.
    m_legalProblem = authLabel(AuthTextKind::Error);
    m_legalProblem->setObjectName(QStringLiteral("legal-problem"));
    column->addWidget(m_legalProblem);
    m_legalLoadErrorLine = authLabel(AuthTextKind::Error);
    m_legalLoadErrorLine->setObjectName(QStringLiteral("legal-load-error"));
    column->addWidget(m_legalLoadErrorLine);
    m_legalRetry = outlinedButton(new QPushButton);
    m_legalRetry->setObjectName(QStringLiteral("legal-retry"));
    connect(m_legalRetry, &QPushButton::clicked, this, [this]() { loadLegal(); });
    column->addWidget(m_legalRetry, 0, Qt::AlignLeft);

    QVBoxLayout *loaded = nullptr;
    // Groups what makes sense only with documents at hand, so that it can be hidden as one.
    m_legalLoaded = authColumn(&loaded, 8);
    m_legalSummary = authLabel(AuthTextKind::Body);
    m_legalSummary->setObjectName(QStringLiteral("legal-summary"));
    m_legalUnavailable = authLabel(AuthTextKind::Notice);
    m_legalUnavailable->setObjectName(QStringLiteral("legal-unavailable"));
    loaded->addWidget(m_legalSummary);
    loaded->addWidget(m_legalUnavailable);
    m_readTerms = outlinedButton(new QPushButton);
    m_readPrivacy = outlinedButton(new QPushButton);
    m_readDpa = outlinedButton(new QPushButton);
    m_readTerms->setObjectName(QStringLiteral("legal-read-terms"));
    m_readPrivacy->setObjectName(QStringLiteral("legal-read-privacy"));
    m_readDpa->setObjectName(QStringLiteral("legal-read-dpa"));
    connect(m_readTerms, &QPushButton::clicked, this, [this]() { openLegal(QStringLiteral("terms")); });
    connect(m_readPrivacy, &QPushButton::clicked, this, [this]() { openLegal(QStringLiteral("privacy")); });
    connect(m_readDpa, &QPushButton::clicked, this, [this]() { openLegal(QStringLiteral("dpa")); });
    for (QPushButton *button : { m_readTerms, m_readPrivacy, m_readDpa }) {
        button->setProperty("outlined", true);
        loaded->addWidget(button, 0, Qt::AlignLeft);
    }
    m_termsRow = new WrappingCheckBox;
    // The inner check box is what a problem's target is compared with, so showProblem must be
    // given the box and not the row around it.
    m_termsBox = m_termsRow->box();
    m_termsBox->setObjectName(QStringLiteral("accept-company-terms"));
    connect(m_termsBox, &QCheckBox::toggled, this, [this](bool on) { setTermsAccepted(on); });
    m_termsProblem = authLabel(AuthTextKind::Error);
    m_termsProblem->setObjectName(QStringLiteral("terms-problem"));
    m_privacyRow = new WrappingCheckBox;
    m_privacyBox = m_privacyRow->box();
    m_privacyBox->setObjectName(QStringLiteral("acknowledge-company-privacy"));
    connect(m_privacyBox, &QCheckBox::toggled, this, [this](bool on) { setPrivacyAcknowledged(on); });
    m_privacyProblem = authLabel(AuthTextKind::Error);
    m_privacyProblem->setObjectName(QStringLiteral("privacy-problem"));
    m_legalVersion = authLabel(AuthTextKind::Caption);
    for (QWidget *widget : { static_cast<QWidget *>(m_termsRow), static_cast<QWidget *>(m_termsProblem),
             static_cast<QWidget *>(m_privacyRow), static_cast<QWidget *>(m_privacyProblem),
             static_cast<QWidget *>(m_legalVersion) })
        loaded->addWidget(widget);
    column->addWidget(m_legalLoaded);
    return m_legalSection;
}

// ---- Showing the state ----------------------------------------------------------------------------------------------

bool LoginPage::legalInEnglish() const
{
    // Chooses between the English and Spanish source texts for legal matters. It follows the legal
    // language, which the user may set apart from the interface; other codes take the Spanish set.
    return legalLanguage == QLatin1String("en");
}

// Sets the texts that depend on the language alone. Those that also depend on state are left to
// updateView, which is called at the end.
void LoginPage::retranslate()
{
    const auto label = [this](Field which, const QString &text) { m_fields.value(which)->setLabelText(text); };
    label(Field::CompanyCode, quorvane::tr("Código de empresa"));
    label(Field::Username, quorvane::tr("Nombre de usuario"));
    label(Field::Password, quorvane::tr("Contraseña"));
    label(Field::CompanyName, quorvane::tr("Razón social / Empresa"));
    label(Field::TaxId, quorvane::tr("NIF / CIF"));
    label(Field::Address, quorvane::tr("Dirección"));
    label(Field::OwnerName, quorvane::tr("Nombre del propietario"));
    label(Field::Email, quorvane::tr("Correo electrónico"));
    label(Field::RecoveryOne, quorvane::tr("Clave de recuperación 1"));
    label(Field::RecoveryTwo, quorvane::tr("Clave de recuperación 2"));
    label(Field::RepeatPassword, quorvane::tr("Repetir contraseña"));
    label(Field::SecondOwnerName, quorvane::tr("Nombre del propietario"));
    label(Field::SecondOwnerUsername, quorvane::tr("Nombre de usuario"));
    label(Field::SecondOwnerPassword, quorvane::tr("Contraseña"));
    label(Field::SecondOwnerRepeat, quorvane::tr("Repetir contraseña"));
    m_secondOwnerBox->setText(quorvane::tr("Añadir un segundo propietario (opcional)"));
    m_busyButton->setText(quorvane::tr("Procesando…"));
    m_contractorLink->setText(quorvane::tr("Soy autónomo · Tengo una invitación"));
    // "&" would mark a shortcut in a button's text.
    m_legalLink->setText(
        quorvane::tr("Términos y privacidad / Terms & privacy").replace(QLatin1Char('&'), QStringLiteral("&&")));
    m_guideLink->setText(quorvane::tr("Guía de uso"));
    m_recoveryLink->setText(quorvane::tr("Recuperar contraseña"));
    m_deletionLink->setText(quorvane::tr("Eliminar mi cuenta"));
    m_receiptLink->setText(quorvane::tr("Ver justificante de eliminación"));
    m_bannerKeep->setText(quorvane::tr("Guarda este código. Lo utilizarán tus trabajadores."));
    m_bannerEmail->setText(quorvane::tr("Revisa tu correo y confirma la dirección para poder recuperar tu cuenta."));
    refreshSecretToggles();
    updateView();
}

// Draws the page from its members and may be called after any change, however small. Parts that
// would disturb the user, such as refilling a menu or moving a field, run only when something
// differs.
void LoginPage::updateView()
{
    // The title exists once buildUi has reached the form card, so an earlier call has nothing to
    // draw.
    if (!m_title)
        return;
    const bool registration = registrationMode;
    const bool english = legalInEnglish();

    // The menu shows the interface language; its identifier follows it.
    m_languageMenu->setObjectName(QStringLiteral("login-language-") + UiStrings::currentLanguage);
    // Refilled only on a difference, so an ordinary redraw leaves the menu alone.
    if (m_languageMenu->currentData().toString() != UiStrings::currentLanguage)
        fillLanguageMenu(m_languageMenu, UiStrings::currentLanguage);
    m_languageMenu->setEnabled(!busy);

    m_title->setText(registration ? quorvane::tr("Registrar mi empresa") : quorvane::tr("Acceder a mi empresa"));
    m_banner->setVisible(registeredCompanyCode.has_value());
    m_bannerCode->setText(quorvane::tr("Código de empresa: {0}", registeredCompanyCode.value_or(QString())));
    m_bannerEmail->setVisible(emailQueued);

    // The shared user name and password fields move to the form of the mode.
    AuthField *user = m_fields.value(Field::Username);
    AuthField *password = m_fields.value(Field::Password);
    // The casts rely on both containers having been made by authColumn with a vertical layout.
    auto *signInLayout = static_cast<QVBoxLayout *>(m_signInFields->layout());
    auto *registrationLayout = static_cast<QVBoxLayout *>(m_registrationForm->layout());
    QVBoxLayout *target = registration ? registrationLayout : signInLayout;
    // True only when the mode has changed since the last move. Without this test each redraw would
    // take the fields out and put them back.
    if (user->parentWidget() != target->parentWidget()) {
        user->parentWidget()->layout()->removeWidget(user);
        password->parentWidget()->layout()->removeWidget(password);
        // In registration the company name, tax id, address, heading and owner name hold positions
        // 0 to 4, so the user name goes to 5 and the password to 6, ahead of the repetition. In
        // sign-in mode they go to 1 and 2.
        const int at = registration ? registrationLayout->indexOf(m_fields.value(Field::OwnerName)) + 1 : 1;
        target->insertWidget(at, user);
        target->insertWidget(at + 1, password);
    }
    m_signInFields->setVisible(!registration);
    m_fields.value(Field::CompanyCode)->setVisible(!registration);
    m_registrationForm->setVisible(registration);
    m_secondOwnerBlock->setVisible(secondOwnerWanted);
    {
        // Without the blocker, setChecked could call setSecondOwnerWanted, which drops the current
        // problem and redraws again from inside this redraw.
        const QSignalBlocker blocker(m_secondOwnerBox);
        m_secondOwnerBox->setChecked(secondOwnerWanted);
    }
    m_secondOwnerBox->setEnabled(!busy);
    for (Field which : { Field::Password, Field::SecondOwnerPassword })
        m_fields.value(which)->setHintText(registration ? newPasswordHint() : QString());

    // Problems: at their field, inside the legal section, or above the button.
    const bool legalTarget = problem
        && (problem->target == m_legalSection || problem->target == m_termsBox || problem->target == m_privacyBox);
    // Visits every field, so the message appears at the one that holds the problem and is wiped
    // from the rest.
    for (auto it = m_fields.cbegin(); it != m_fields.cend(); ++it)
        it.value()->setErrorText(problem && problem->field == it.value()->edit() ? problem->message : QString());
    // A problem lands above the button when it has neither a field nor a place in the legal
    // section.
    const bool general = problem && !problem->field && !legalTarget;
    // Text marked as display text is shown as it stands; other text goes through serverError on
    // each redraw.
    m_generalProblem->setText(
        general ? (problem->displayText ? problem->message : UiStrings::serverError(problem->message)) : QString());
    m_generalProblem->setVisible(general);

    // The legal section.
    const bool loaded = legalDocuments.has_value();
    // Registration counts as open only for a JSON true. A missing value or the text "true" leaves
    // it closed.
    const bool available = loaded && legalDocuments->value(QLatin1String("registration_available")).toBool(false)
        && legalDocuments->value(QLatin1String("registration_available")).isBool();
    m_legalLanguageLabel->setText(quorvane::tr("Idioma legal / Legal language"));
    if (m_legalLanguageMenu->currentData().toString() != legalLanguage)
        fillLanguageMenu(m_legalLanguageMenu, legalLanguage);
    m_legalLanguageMenu->setProperty("choiceKey", QStringLiteral("legal-choice-") + legalLanguage);
    m_legalLanguageMenu->setEnabled(!busy);
    m_legalProgress->setVisible(legalLoading);
    // With registration explicitly closed the section already says so: no second copy of the message.
    const QJsonValue availableValue
        = loaded ? legalDocuments->value(QLatin1String("registration_available")) : QJsonValue();
    // Stricter than not being available: the value must be an explicit false. With the value
    // missing, the problem line is still allowed to speak.
    const bool closed = availableValue.isBool() && !availableValue.toBool();
    const bool sectionProblem
        = problem && problem->target == m_legalSection && problem->message != legalLoadError && !closed;
    // Empty when the message equals the load error, which has its own line just below.
    m_legalProblem->setText(sectionProblem ? problem->message : QString());
    m_legalProblem->setVisible(sectionProblem);
    const bool failed = legalLoadError.has_value();
    m_legalLoadErrorLine->setText(legalLoadError.value_or(QString()));
    m_legalLoadErrorLine->setVisible(failed);
    m_legalRetry->setText(english ? quorvane::tr("Retry") : quorvane::tr("Reintentar"));
    m_legalRetry->setVisible(failed);
    m_legalLoaded->setVisible(loaded);
    // The documents are optional, so they may be read only inside this test.
    if (loaded) {
        m_legalSummary->setText(
            legalDocuments->value(QLatin1String("content")).toObject().value(QLatin1String("summary")).toString());
        m_legalVersion->setText((english ? quorvane::tr("Version") : quorvane::tr("Versión")) + QLatin1Char(' ')
            + jsonAsText(legalDocuments->value(QLatin1String("version"))));
    }
    m_legalUnavailable->setText(english ? quorvane::tr("Public registration is not yet available.")
                                        : quorvane::tr("El alta pública todavía no está habilitada."));
    // Hidden while nothing is loaded, because until then it is not known whether registration is
    // open.
    m_legalUnavailable->setVisible(loaded && !available);
    m_readTerms->setText(english ? quorvane::tr("Read terms") : quorvane::tr("Leer términos"));
    m_readPrivacy->setText(english ? quorvane::tr("Read privacy") : quorvane::tr("Leer privacidad"));
    m_readDpa->setText(english ? quorvane::tr("Data processing agreement") : quorvane::tr("Acuerdo de tratamiento"));
    m_termsRow->setText(english ? quorvane::tr("I accept the terms and data processing agreement on behalf of the "
                                               "company and confirm my authority to represent it.")
                                : quorvane::tr("Acepto los términos y el acuerdo de tratamiento en nombre de la "
                                               "empresa y confirmo que puedo representarla."));
    m_privacyRow->setText(english ? quorvane::tr("I have read the privacy information. This is not marketing or "
                                                 "employee GPS consent.")
                                  : quorvane::tr("He leído la información de privacidad. Esto no es consentimiento "
                                                 "para publicidad ni para el GPS de los empleados."));
    {
        // Setting the boxes from state must not count as a click: the handlers would drop the
        // problem and redraw.
        const QSignalBlocker terms(m_termsBox);
        const QSignalBlocker privacy(m_privacyBox);
        m_termsBox->setChecked(termsAccepted);
        m_privacyBox->setChecked(privacyAcknowledged);
    }
    // Locked during a load as well, since a tick must refer to documents that are on the page.
    m_termsBox->setEnabled(!busy && !legalLoading);
    m_privacyBox->setEnabled(!busy && !legalLoading);
    const bool termsProblem = problem && problem->target == m_termsBox;
    const bool privacyProblem = problem && problem->target == m_privacyBox;
    m_termsProblem->setText(termsProblem ? problem->message : QString());
    m_termsProblem->setVisible(termsProblem);
    m_privacyProblem->setText(privacyProblem ? problem->message : QString());
    m_privacyProblem->setVisible(privacyProblem);

    // The button and the links.
    m_submit->setVisible(!busy && !registration);
    m_registerSubmit->setVisible(!busy && registration);
    m_busyButton->setVisible(busy);
    m_modeLink->setText(
        registration ? quorvane::tr("Ya tengo un código de empresa") : quorvane::tr("Registrar una nueva empresa"));
    m_modeLink->setEnabled(!busy);
    m_contractorLink->setVisible(!registration);
    m_contractorLink->setEnabled(!busy);
    m_legalLink->setVisible(!registration);
    // Tied to the load rather than to busy: another click during a load would start a second one
    // and overtake the first.
    m_legalLink->setEnabled(!legalLoading);
    m_guideLink->setEnabled(!busy);
    // The legal section is hidden in sign-in mode, so a load started from the link reports its
    // failure here.
    m_legalLoadErrorSignIn->setVisible(!registration && failed);
    m_legalLoadErrorSignIn->setText(legalLoadError.value_or(QString()));
    m_recoveryLink->setVisible(!registration);
    m_recoveryLink->setEnabled(!busy);
    m_deletionLink->setVisible(!registration);
    m_deletionLink->setEnabled(!busy);
    // Offered only once a receipt token has been found in the stored settings.
    m_receiptLink->setVisible(!registration && deletionReceiptToken.has_value());
    m_receiptLink->setEnabled(!busy);
    setSecretTogglesEnabled(!busy);

    // Chained anew on each redraw, because fields may have moved between forms or changed
    // visibility.
    setFocusChainInOrder(m_scroll->widget());
}

void LoginPage::setBusy(bool value)
{
    busy = value;
    updateView();
}

// Changes the state alone; the message stays on screen until the next updateView.
void LoginPage::clearProblem()
{
    problem.reset();
}

// For text that is ready to be shown. showProblem creates the problem with the mark unset, so it
// is set afterwards and the page drawn once more to skip serverError.
void LoginPage::showFailure(const QString &displayText)
{
    showProblem(displayText);
    if (problem) {
        problem->displayText = true;
        updateView();
    }
}

void LoginPage::showProblem(const QString &message, QLineEdit *fieldEdit, QWidget *target)
{
    // The place to scroll to is the given target, else the widget around the field, else the
    // general line above the button.
    QWidget *where = target;
    if (!where)
        where = fieldEdit ? fieldEdit->parentWidget() : static_cast<QWidget *>(m_generalProblem);
    problem = Problem { message, fieldEdit, where };
    // Drawn before focusing and scrolling, because a message line that was hidden has no proper
    // position to scroll to.
    updateView();
    if (fieldEdit)
        fieldEdit->setFocus(Qt::OtherFocusReason);
    scrollToWidget(m_scroll, where);
}

// ---- Settings and language ------------------------------------------------------------------------------------------

void LoginPage::start()
{
    // The three stored settings are read at once; each applies on its own when it arrives.
    readDeletionReceipt();
    readStoredField(Field::Username);
    readStoredField(Field::CompanyCode);
}

QCoro::Task<> LoginPage::readDeletionReceipt()
{
    QPointer<LoginPage> self(this);
    try {
        const std::optional<QString> receipt = co_await m_api->savedDeletionReceipt();
        if (self) {
            // An empty result is stored too, which hides the receipt link.
            deletionReceiptToken = receipt;
            updateView();
        }
    } catch (...) {
        // An unreadable receipt changes nothing.
    }
}

QCoro::Task<> LoginPage::readStoredField(Field which)
{
    QPointer<LoginPage> self(this);
    // Taken from the page before the first wait, after which the page may no longer exist.
    QuorvaneApi *api = m_api;
    try {
        std::optional<QString> value;
        if (which == Field::Username)
            value = co_await api->savedUsername();
        else
            value = co_await api->savedCompanyCode();
        // Nothing stored leaves the field untouched, so the reads cannot blank a value that is
        // already there.
        if (!self || !value)
            co_return;
        // What the member typed meanwhile wins over the stored value.
        QLineEdit *edit = self->m_fields.value(which)->edit();
        // isModified turns true through typing and is reset by setText, so it tells a typed text
        // from one filled in by code.
        if (!edit->isModified())
            edit->setText(*value);
    } catch (...) {
        // An unreadable setting leaves the field as it is.
    }
}

void LoginPage::onLocaleChanged()
{
    // A problem on screen follows the language; a backend text above the button is passed through serverError
    // each time it is shown, in whatever language is in force.
    if (problem && (problem->displayText || problem->field || problem->target != m_generalProblem))
        problem->message = UiStrings::owned(problem->message);
    // The legal language follows only a real change of the interface language. A repeated call in
    // the same language keeps the legal language the user picked.
    if (lastSeenLanguage && *lastSeenLanguage != UiStrings::currentLanguage)
        syncLegalLanguage(UiStrings::currentLanguage);
    lastSeenLanguage = UiStrings::currentLanguage;
}

void LoginPage::chooseLanguage(const QString &code)
{
    if (code.isEmpty())
        return;
    // The rest of the page may already have been updated when this returns, so the lines below
    // have to bear a repeated run.
    UiStrings::setCurrentLanguage(code); // the page follows through onLocaleChanged
    if (m_onLanguageChanged)
        m_onLanguageChanged(code);
    // If onLocaleChanged has already run, both languages are equal here and the documents are not
    // dropped twice.
    if (lastSeenLanguage != UiStrings::currentLanguage) {
        syncLegalLanguage(UiStrings::currentLanguage);
        lastSeenLanguage = UiStrings::currentLanguage;
    }
    updateView();
}

void LoginPage::chooseLegalLanguage(const QString &code)
{
    // Choosing the language already in force keeps the loaded documents and the ticks.
    if (code.isEmpty() || code == legalLanguage)
        return;
    legalLanguage = code;
    updateView();
    loadLegal();
}

// Switches the form while keeping what was typed. The ticks are dropped in both directions, so
// they must be given again on each visit to the registration form.
void LoginPage::setRegistrationMode(bool registration)
{
    if (busy)
        return;
    registrationMode = registration;
    hideSecrets();
    problem.reset();
    termsAccepted = false;
    privacyAcknowledged = false;
    updateView();
    // Loaded on each entry, even when documents are at hand, so the ticks refer to a fresh answer.
    if (registration)
        loadLegal();
}

// Taking the tick away empties the four fields, so a later tick starts from a blank block and no
// password stays behind in a hidden field.
void LoginPage::setSecondOwnerWanted(bool wanted)
{
    secondOwnerWanted = wanted;
    if (!wanted) {
        for (Field which : { Field::SecondOwnerName, Field::SecondOwnerUsername, Field::SecondOwnerPassword,
                 Field::SecondOwnerRepeat })
            m_fields.value(which)->setText(QString());
    }
    problem.reset();
    updateView();
}

// The problem is dropped whatever it was about, since it may be the one asking for this tick.
void LoginPage::setTermsAccepted(bool accepted)
{
    termsAccepted = accepted;
    problem.reset();
    updateView();
}

void LoginPage::setPrivacyAcknowledged(bool acknowledged)
{
    privacyAcknowledged = acknowledged;
    problem.reset();
    updateView();
}

// ---- Legal documents ------------------------------------------------------------------------------------------------

QCoro::Task<> LoginPage::loadLegal()
{
    // Fetches the documents in the current legal language and ends in one of two states: documents
    // held, or an error text. Callers read the outcome from legalDocuments, because failures do
    // not leave this method as exceptions.
    QPointer<LoginPage> self(this);
    // Numbers this load. If load 1 is waiting when load 2 starts, the counter is 2, so the answer
    // to 1 no longer matches and is dropped.
    const int load = ++legalLoadGeneration;
    legalLoading = true;
    legalLoadError.reset();
    legalDocuments.reset();
    // A tick belongs to the documents that were on the page, so it goes when they do.
    termsAccepted = false;
    privacyAcknowledged = false;
    updateView();
    // A copy, so the answer and the error text are judged by the language that was asked for, even
    // if the member changes during the wait.
    const QString language = legalLanguage;
    bool accepted = false;
    try {
        const QJsonObject answer = co_await m_api->legalDocuments(language);
        if (!self || legalLoadGeneration != load)
            co_return;
        // The answer is kept only if it has content, a hash to send with the registration and the
        // requested language. Anything else is treated like a failed request.
        if (answer.value(QLatin1String("content")).isObject() && answer.value(QLatin1String("bundle_hash")).isString()
            && answer.value(QLatin1String("language")).toString() == language
            && answer.value(QLatin1String("language")).isString()) {
            legalDocuments = answer;
            accepted = true;
        }
    } catch (...) { }
    // Repeated for the path through the catch: an overtaken load that failed must not put its
    // error over the newer one or end its progress bar.
    if (!self || legalLoadGeneration != load)
        co_return;
    if (!accepted) {
        legalLoadError = language == QLatin1String("en")
            ? quorvane::tr("Legal information could not be loaded. Please retry.")
            : quorvane::tr("No se pudo cargar la documentación legal. Vuelve a intentarlo.");
    }
    // Reached only by the latest load; an overtaken one leaves the flag to whoever overtook it.
    legalLoading = false;
    updateView();
}

// Moves the legal section to another language without a choice in its own menu. Nothing is fetched
// unless documents were held or on their way, so plain sign-in needs no legal request.
void LoginPage::syncLegalLanguage(const QString &code)
{
    if (code == legalLanguage)
        return;
    // Read before the resets below, which would make it false.
    const bool hadDocuments = legalDocuments.has_value() || legalLoading;
    legalLanguage = code;
    legalDocuments.reset();
    legalLoading = false;
    termsAccepted = false;
    privacyAcknowledged = false;
    legalLoadError.reset();
    // Makes a waiting load give up when its answer comes. It then returns without clearing the
    // loading flag, which is why the flag is cleared here.
    ++legalLoadGeneration;
    updateView();
    if (hadDocuments) {
        // Put off until control is back in the event loop, so the load does not start inside a
        // language change in progress. With the page as context, the timer is cancelled if the
        // page goes first.
        QTimer::singleShot(0, this, [this]() { loadLegal(); });
    }
}

// Takes the tab by value, because the coroutine may outlive the caller's string while it waits for
// the load.
QCoro::Task<> LoginPage::openLegal(QString tab)
{
    QPointer<LoginPage> self(this);
    if (!legalDocuments)
        co_await loadLegal();
    // A failed load leaves nothing to open; loadLegal has already put the error text on the page.
    if (!self || !legalDocuments)
        co_return;
    // The page gets its own copy of the documents, so a later load here does not change what is
    // being read. Its guide callback holds a guarded pointer, since that page may outlast this
    // one.
    auto *page = new LegalDocumentsPage(*legalDocuments, tab, [self]() {
        if (self)
            self->openUserGuide();
    });
    co_await pushPage(page);
}

// ---- Links ----------------------------------------------------------------------------------------------------------

QCoro::Task<> LoginPage::pushPage(QWidget *page)
{
    // Takes over the page it is given. Without a navigator nobody else would own it, so it is
    // deleted and the call ends quietly.
    Navigator *navigator = Navigator::of(this);
    if (!navigator) {
        delete page;
        co_return;
    }
    co_await navigator->push(page);
}

QCoro::Task<> LoginPage::openContractorJoin()
{
    // The page factory is a replaceable function and may be empty, in which case the link does
    // nothing.
    if (busy || !AuthNeighbourPages::contractorJoin)
        co_return;
    // Hands on the same session callback, so a contractor who joins enters the application by the
    // same way as a member who signs in.
    co_await pushPage(AuthNeighbourPages::contractorJoin(m_api, m_onLogin, QString()));
}

QCoro::Task<> LoginPage::openUserGuide()
{
    if (busy || !AuthNeighbourPages::userGuide)
        co_return;
    co_await pushPage(AuthNeighbourPages::userGuide(m_api, QStringLiteral("all"), false));
}

QCoro::Task<> LoginPage::openPasswordRecovery()
{
    if (busy)
        co_return;
    // Carries over what is already typed, so it need not be entered again.
    co_await pushPage(new PasswordRecoveryPage(m_api, edit(Field::CompanyCode)->text(), edit(Field::Username)->text()));
}

QCoro::Task<> LoginPage::openAccountDeletion()
{
    if (busy)
        co_return;
    QPointer<LoginPage> self(this);
    // A local copy, though the pointer may be used after the push only once the page is known to
    // be alive.
    QuorvaneApi *api = m_api;
    co_await pushPage(
        new AccountDeletionPage(api, std::nullopt, edit(Field::CompanyCode)->text(), edit(Field::Username)->text()));
    // The deletion page also ends when its window closes: this page and the client its owner held may be gone.
    if (!self)
        co_return;
    // A request saves its receipt token before it is sent: offer the receipt from now on.
    try {
        const std::optional<QString> receipt = co_await api->savedDeletionReceipt();
        if (self) {
            deletionReceiptToken = receipt;
            updateView();
        }
    } catch (...) { }
}

QCoro::Task<> LoginPage::openDeletionReceipt()
{
    // The token is dereferenced below, so an empty one has to stop here even though the link is
    // hidden then.
    if (busy || !deletionReceiptToken)
        co_return;
    co_await pushPage(new DeletionReceiptPage(m_api, *deletionReceiptToken));
}

// ---- Submitting -----------------------------------------------------------------------------------------------------

AuthField *LoginPage::field(Field which) const
{
    // Null for a name that buildUi did not create; edit below does not check for that.
    return m_fields.value(which);
}

QLineEdit *LoginPage::edit(Field which) const
{
    return m_fields.value(which)->edit();
}

QCoro::Task<> LoginPage::submit()
{
    // Stops a second request from the Return key, which stays active while the button is hidden.
    if (busy)
        co_return;
    if (registrationMode)
        co_await registerCompany();
    else
        co_await signIn();
}

// Sends the three fields as typed, without trimming or a local check, so empty or wrong values are
// for the backend to answer.
QCoro::Task<> LoginPage::signIn()
{
    QPointer<LoginPage> self(this);
    // Ends text entry before the fields are read.
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    problem.reset();
    hideSecrets();
    setBusy(true);
    // Read before the first wait, so what is sent is what stood in the fields at the click.
    const QString code = edit(Field::CompanyCode)->text();
    const QString password = edit(Field::Password)->text();
    const QString user = edit(Field::Username)->text();
    try {
        const QJsonObject session = co_await m_api->login(code, password, user);
        if (!self)
            co_return;
        // The callback may replace and destroy this page, and m_onLogin with it. The local copy
        // keeps the function alive while it runs.
        const SessionCallback onLogin = m_onLogin;
        if (onLogin)
            onLogin(session);
    } catch (const std::exception &error) {
        if (self)
            showFailure(failureText(error));
    }
    // Reached after success and failure alike. The page is tested again because the callback may
    // have removed it.
    if (self)
        setBusy(false);
}

// Answers whether the form may be sent and shows the first obstacle found. Local checks run first,
// so a wrong field costs no request, followed by the documents, their availability and the two
// ticks.
QCoro::Task<bool> LoginPage::checkRegistration()
{
    QPointer<LoginPage> self(this);
    // The address is not passed on, so an empty one does not hold up the registration.
    RegistrationInput input;
    input.companyName = edit(Field::CompanyName)->text();
    input.taxId = edit(Field::TaxId)->text();
    input.ownerName = edit(Field::OwnerName)->text();
    input.username = edit(Field::Username)->text();
    input.password = edit(Field::Password)->text();
    input.repeatPassword = edit(Field::RepeatPassword)->text();
    input.secondOwner = secondOwnerWanted;
    input.secondOwnerName = edit(Field::SecondOwnerName)->text();
    input.secondOwnerUsername = edit(Field::SecondOwnerUsername)->text();
    input.secondOwnerPassword = edit(Field::SecondOwnerPassword)->text();
    input.secondOwnerRepeat = edit(Field::SecondOwnerRepeat)->text();
    input.recoveryOne = edit(Field::RecoveryOne)->text();
    input.recoveryTwo = edit(Field::RecoveryTwo)->text();
    input.email = edit(Field::Email)->text();

    if (const std::optional<RegistrationProblem> local = checkRegistrationForm(input)) {
        // Translates the rule's field names into those of this page. A rule for a new field needs
        // an entry here, since a missing one would fall back to the zero value of Field and mark
        // the wrong place.
        static const QHash<RegistrationField, Field> fields {
            { RegistrationField::CompanyName, Field::CompanyName },
            { RegistrationField::TaxId, Field::TaxId },
            { RegistrationField::OwnerName, Field::OwnerName },
            { RegistrationField::Username, Field::Username },
            { RegistrationField::Password, Field::Password },
            { RegistrationField::RepeatPassword, Field::RepeatPassword },
            { RegistrationField::SecondOwnerName, Field::SecondOwnerName },
            { RegistrationField::SecondOwnerUsername, Field::SecondOwnerUsername },
            { RegistrationField::SecondOwnerPassword, Field::SecondOwnerPassword },
            { RegistrationField::SecondOwnerRepeat, Field::SecondOwnerRepeat },
            { RegistrationField::RecoveryOne, Field::RecoveryOne },
            { RegistrationField::RecoveryTwo, Field::RecoveryTwo },
            { RegistrationField::Email, Field::Email },
        };
        showProblem(local->message, edit(fields.value(local->field)));
        co_return false;
    }
    // A load is already under way, so the user is asked to wait; starting another would only
    // overtake it.
    if (legalLoading) {
        showProblem(quorvane::tr("Se están cargando los documentos. Espera un momento."), nullptr, m_legalSection);
        co_return false;
    }
    if (!legalDocuments) {
        // A load clears both ticks, so a form that gets its documents here goes on to stop at the
        // terms, and the owner has to read, tick and submit again.
        co_await loadLegal();
        if (!self)
            co_return false;
        if (!legalDocuments) {
            showProblem(
                legalLoadError.value_or(quorvane::tr("No se pudo cargar la documentación legal. Vuelve a intentarlo.")),
                nullptr, m_legalSection);
            co_return false;
        }
    }
    const QJsonValue available = legalDocuments->value(QLatin1String("registration_available"));
    // The same strict reading as in updateView: only a JSON true lets the form through.
    if (!(available.isBool() && available.toBool())) {
        showProblem(quorvane::tr("El alta pública todavía no está habilitada."), nullptr, m_legalSection);
        co_return false;
    }
    if (!termsAccepted) {
        showProblem(quorvane::tr("Acepta los términos y confirma que representas a la empresa."), nullptr, m_termsBox);
        co_return false;
    }
    if (!privacyAcknowledged) {
        showProblem(quorvane::tr("Confirma que has leído la información de privacidad."), nullptr, m_privacyBox);
        co_return false;
    }
    co_return true;
}

// Checks the form, sends it and returns to sign-in mode with the new company code filled in. On
// failure the form stays as it was, except that a conflict reloads the documents.
QCoro::Task<> LoginPage::registerCompany()
{
    QPointer<LoginPage> self(this);
    const bool valid = co_await checkRegistration();
    // busy is tested again because the check may have waited for a load without setting it, and
    // another request could have started meanwhile.
    if (!self || !valid || busy)
        co_return;
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    problem.reset();
    hideSecrets();
    setBusy(true);

    CompanyRegistrationForm form;
    form.companyName = edit(Field::CompanyName)->text().trimmed();
    form.taxId = edit(Field::TaxId)->text().trimmed();
    form.address = edit(Field::Address)->text().trimmed();
    form.ownerName = edit(Field::OwnerName)->text().trimmed();
    form.username = edit(Field::Username)->text().trimmed();
    // Passwords and recovery keys are taken as typed, because a space at either end is part of the
    // secret. The other texts are trimmed.
    form.password = edit(Field::Password)->text();
    form.termsAccepted = termsAccepted;
    form.privacyAcknowledged = privacyAcknowledged;
    // One tick stands for both statements: its text accepts the terms and confirms the authority
    // to represent the company.
    form.authorityConfirmed = termsAccepted;
    // The documents may be dereferenced because checkRegistration returns true only with documents
    // loaded. Version and hash tell the backend which ones were accepted.
    form.legalVersion = jsonAsText(legalDocuments->value(QLatin1String("version")));
    form.legalLanguage = legalLanguage;
    form.legalBundleHash = jsonAsText(legalDocuments->value(QLatin1String("bundle_hash")));
    form.ownerEmail = edit(Field::Email)->text().trimmed();
    // The interface language, which can differ from the legal language sent above.
    form.language = UiStrings::currentLanguage;
    form.recoveryOne = edit(Field::RecoveryOne)->text();
    form.recoveryTwo = edit(Field::RecoveryTwo)->text();
    // Without a second owner these members keep their defaults.
    if (secondOwnerWanted) {
        form.secondOwnerFullName = edit(Field::SecondOwnerName)->text().trimmed();
        form.secondOwnerUsername = edit(Field::SecondOwnerUsername)->text().trimmed();
        form.secondOwnerPassword = edit(Field::SecondOwnerPassword)->text();
    }

    std::optional<QString> failure;
    // C++ does not allow co_await inside a catch block, so the handlers only note what to do and
    // the reload happens after them.
    bool reloadLegal = false;
    try {
        const QJsonObject answer = co_await m_api->registerCompany(form);
        if (!self)
            co_return;
        const QJsonValue company = answer.value(QLatin1String("company"));
        // Thrown into the handler below, so an answer without a company is shown like any other
        // failure.
        if (!company.isObject())
            throw QuorvaneApiException(quorvane::tr("Respuesta inesperada del servidor."));
        const QJsonValue code = company.toObject().value(QLatin1String("code"));
        // A code may come as text or number: 1042 becomes "1042". Without one the banner stays
        // hidden and the company code field is emptied.
        registeredCompanyCode
            = code.isUndefined() || code.isNull() ? std::nullopt : std::optional<QString>(jsonAsText(code));
        emailQueued = answer.value(QLatin1String("email_queued")).toBool(false);
        edit(Field::CompanyCode)->setText(registeredCompanyCode.value_or(QString()));
        registrationMode = false;
        // The user name and main password are left out of this list: they are shared with sign-in
        // mode, so the new owner can sign in straight away.
        for (Field which : { Field::RecoveryOne, Field::RecoveryTwo, Field::RepeatPassword, Field::SecondOwnerName,
                 Field::SecondOwnerUsername, Field::SecondOwnerPassword, Field::SecondOwnerRepeat })
            edit(which)->clear();
        secondOwnerWanted = false;
        busy = false;
        updateView();
        // Comes after the redraw that makes the banner visible.
        scrollToWidget(m_scroll, m_banner);
        co_return;
    } catch (const QuorvaneApiException &error) {
        if (!self)
            co_return;
        // Handled before the status is looked at, so a taken address does not reload the documents
        // and cost the owner both ticks, even if it comes as a conflict.
        if (error.detail
            && error.detail->value(QLatin1String("code")).toString() == QLatin1String("email_already_registered")) {
            // Cleared first, so the redraw inside showProblem brings the submit button back.
            busy = false;
            showProblem(error.toString(), edit(Field::Email));
            co_return;
        }
        // A conflict of another kind is taken as a sign that the accepted documents are out of
        // date.
        reloadLegal = error.status == 409;
        failure = error.toString();
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        failure = failureText(error);
    }
    if (reloadLegal) {
        // The documents changed: the owner must accept the ones that apply now.
        co_await loadLegal();
    }
    // Shown after the reload, so the message appears together with the new documents and the
    // cleared ticks.
    if (self && failure)
        showFailure(*failure);
    // busy has stayed set through the reload, so the form could not be sent again in the middle of
    // it.
    if (self)
        setBusy(false);
}

} // namespace quorvane
