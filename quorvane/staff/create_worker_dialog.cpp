#include "quorvane/staff/create_worker_dialog.h"

#include "platform/clipboard.h"
#include "platform/dialogs.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/auth/password_policy.h"
#include "quorvane/core/build_config.h"
#include "quorvane/i18n/quorvane_language.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/staff/staff_dialog.h"
#include "quorvane/staff/staff_rules.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/field_reveal.h"
#include "quorvane/ui/gradient_button.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"
#include "quorvane/ui/page_bar.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>

namespace quorvane {

namespace {

const QString bullets = QStringLiteral("••••••••");

QLabel *wrapped(const QString &text)
{
    auto *label = plainLabel(text);
    label->setWordWrap(true);
    return label;
}

QLabel *selectable(const QString &objectName)
{
    auto *label = plainLabel();
    label->setObjectName(objectName);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QToolButton *eyeButton(const QString &objectName)
{
    auto *eye = new QToolButton;
    eye->setObjectName(objectName);
    eye->setAutoRaise(true);
    styleBarButton(eye);
    return eye;
}

QString warning()
{
    return quorvane::tr("Atención: el conductor debe instalar Quorvane y entrar con el código de empresa y su usuario. "
                        "Para ver el camión en el mapa, debe tener un camión asignado, iniciar la jornada y permitir "
                        "la ubicación.");
}

} // namespace

CreateWorkerDialog::CreateWorkerDialog(
    QuorvaneApi *api, const QString &accountType, const QJsonObject &company, QWidget *parent)
    : QWidget(parent),
      m_api(api),
      m_inputCompany(company),
      m_role(accountType == QLatin1String("contractor") ? QStringLiteral("contractor") : QStringLiteral("driver")),
      m_language(UiStrings::currentLanguage)
{
    setObjectName(QStringLiteral("createWorkerDialog"));
    m_pages = new QStackedLayout(this);
    auto *form = new QWidget;
    buildForm(form);
    m_pages->addWidget(form);
    buildSummary();
    m_pages->addWidget(m_summary);
    render();
}

void CreateWorkerDialog::buildForm(QWidget *form)
{
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_title = plainLabel();
    m_title->setObjectName(QStringLiteral("createWorkerTitle"));
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(AppTheme::titleSize);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    column->addWidget(m_title);

    m_name = new StaffField(QStringLiteral("Nombre y apellidos"));
    m_username = new StaffField(QStringLiteral("Usuario"));
    m_password = new StaffField(QStringLiteral("Contraseña temporal"));
    m_password->setObjectName(QStringLiteral("create-worker-password"));
    m_password->edit()->setEchoMode(QLineEdit::Password);
    m_password->edit()->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    m_eye = eyeButton(QStringLiteral("createWorkerEye"));
    connect(m_eye, &QToolButton::clicked, this, [this]() {
        m_showPassword = !m_showPassword;
        render();
    });
    auto *passwordRow = new QHBoxLayout;
    passwordRow->addWidget(m_password, 1);
    passwordRow->addWidget(m_eye, 0, Qt::AlignVCenter);
    auto *hint = m_passwordHint = wrapped(newPasswordHint());
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::textSecondary.name()));
    m_email = new StaffField(QStringLiteral("Correo electrónico"));
    m_email->setObjectName(QStringLiteral("create-worker-email"));
    m_email->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    connect(m_email->edit(), &QLineEdit::textChanged, this, [this]() {
        if (!m_emailError.isEmpty()) {
            m_emailError.clear();
            m_email->setError({});
        }
    });
    m_plate = new StaffField(QStringLiteral("Matrícula"));
    m_plate->setObjectName(QStringLiteral("createWorkerPlate"));
    for (StaffField *field : { m_name, m_username })
        column->addWidget(field);
    column->addLayout(passwordRow);
    column->addWidget(hint);
    column->addSpacing(16);
    column->addWidget(m_email);
    column->addWidget(m_plate);

    column->addWidget(plainLabel(quorvane::tr("Tipo de cuenta")));
    m_roleChoice = new QComboBox;
    m_roleChoice->setObjectName(QStringLiteral("create-worker-role"));
    m_roleChoice->addItem(quorvane::tr("Conductor"), QStringLiteral("driver"));
    m_roleChoice->addItem(quorvane::tr("Autónomo"), QStringLiteral("contractor"));
    m_roleChoice->setCurrentIndex(m_role == QLatin1String("contractor") ? 1 : 0);
    connect(m_roleChoice, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_role = index < 0 ? QStringLiteral("driver") : m_roleChoice->itemData(index).toString();
        render();
    });
    column->addWidget(m_roleChoice);
    column->addSpacing(18);
    column->addWidget(plainLabel(quorvane::tr("Idioma del usuario")));
    m_languageChoice = new QComboBox;
    m_languageChoice->setObjectName(QStringLiteral("create-worker-language"));
    for (const QuorvaneLanguage &language : QuorvaneLanguage::all())
        m_languageChoice->addItem(language.name, language.code);
    m_languageChoice->setCurrentIndex(std::max(0, m_languageChoice->findData(m_language)));
    connect(m_languageChoice, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_language = index < 0 ? UiStrings::currentLanguage : m_languageChoice->itemData(index).toString();
    });
    column->addWidget(m_languageChoice);
    column->addSpacing(18);
    column->addWidget(
        wrapped(quorvane::tr("La contraseña es temporal. El conductor podrá cambiarla desde su perfil.")));
    column->addSpacing(12);
    column->addWidget(wrapped(warning()));
    m_errorLabel = wrapped(QString());
    m_errorLabel->setObjectName(QStringLiteral("createWorkerError"));
    m_errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::error.name()));
    column->addWidget(m_errorLabel);
    m_progress = new QProgressBar;
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(4);
    m_progress->setTextVisible(false);
    column->addWidget(m_progress);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = textButton(new QPushButton(quorvane::tr("Cancelar")));
    m_cancel->setObjectName(QStringLiteral("createWorkerCancel"));
    m_cancel->setAutoDefault(false);
    m_create = new GradientButton(QStringLiteral("Crear"), [this]() { save(); }, {}, true);
    m_create->setObjectName(QStringLiteral("createWorkerCreate"));
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_create, 1);
    connect(m_cancel, &QPushButton::clicked, this, [this]() {
        if (!m_saving)
            closeOverlay(this);
    });
    column->addLayout(buttons);
}

void CreateWorkerDialog::buildSummary()
{
    m_summary = new QWidget;
    m_summary->setObjectName(QStringLiteral("createWorkerSummary"));
    auto *column = new QVBoxLayout(m_summary);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *title = plainLabel(quorvane::tr("Cuenta creada"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(AppTheme::titleSize);
    titleFont.setBold(true);
    title->setFont(titleFont);
    column->addWidget(title);
    column->addWidget(wrapped(quorvane::tr("Entrega estos datos al conductor para que pueda entrar en Quorvane.")));
    column->addWidget(plainLabel(quorvane::tr("Código de empresa")));
    m_summaryCode = selectable(QStringLiteral("summaryCompanyCode"));
    QFont codeFont = m_summaryCode->font();
    codeFont.setPointSizeF(19);
    m_summaryCode->setFont(codeFont);
    m_summaryCode->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::primary.name()));
    column->addWidget(m_summaryCode);
    column->addWidget(plainLabel(quorvane::tr("Usuario")));
    m_summaryUser = selectable(QStringLiteral("summaryUsername"));
    column->addWidget(m_summaryUser);
    m_summaryPasswordBox = new QWidget;
    auto *passwordColumn = new QVBoxLayout(m_summaryPasswordBox);
    passwordColumn->setContentsMargins(0, 0, 0, 0);
    passwordColumn->addWidget(plainLabel(quorvane::tr("Contraseña temporal")));
    auto *passwordRow = new QHBoxLayout;
    m_summaryPassword = selectable(QStringLiteral("summaryPassword"));
    m_summaryEye = eyeButton(QStringLiteral("summaryEye"));
    connect(m_summaryEye, &QToolButton::clicked, this, [this]() {
        m_showPassword = !m_showPassword;
        render();
    });
    passwordRow->addWidget(m_summaryPassword, 1);
    passwordRow->addWidget(m_summaryEye);
    passwordColumn->addLayout(passwordRow);
    column->addWidget(m_summaryPasswordBox);
    auto *copy = outlinedButton(new QPushButton(
        themedIcon(QStringLiteral("content_copy"), AppTheme::primary), quorvane::tr("Copiar datos de acceso")));
    copy->setObjectName(QStringLiteral("copyAccess"));
    copy->setAutoDefault(false);
    connect(copy, &QPushButton::clicked, this, [this]() { copyAccess(); });
    column->addWidget(copy);
    column->addWidget(wrapped(warning()));
    m_linkNote = wrapped(quorvane::tr(
        "El usuario recibirá el código de empresa, su nombre de usuario y un enlace para elegir su contraseña."));
    m_linkNote->setObjectName(QStringLiteral("summaryLinkNote"));
    column->addWidget(m_linkNote);
    m_understood = new GradientButton(
        QStringLiteral("He entendido"), [this]() { closeOverlay(this, QVariant(*m_reply)); }, {}, true);
    m_understood->setObjectName(QStringLiteral("createWorkerDone"));
    column->addWidget(m_understood);
}

QString CreateWorkerDialog::title() const
{
    return m_role == QLatin1String("contractor") ? quorvane::tr("Crear autónomo") : quorvane::tr("Crear conductor");
}

void CreateWorkerDialog::render()
{
    const QString eyeTip = m_showPassword ? quorvane::tr("Ocultar contraseña") : quorvane::tr("Mostrar contraseña");
    const QIcon eyeIcon = themedIcon(
        m_showPassword ? QStringLiteral("visibility_off") : QStringLiteral("visibility"), AppTheme::textSecondary);
    if (!m_reply) {
        m_pages->setCurrentIndex(0);
        m_title->setText(title());
        m_password->edit()->setEchoMode(m_showPassword ? QLineEdit::Normal : QLineEdit::Password);
        m_eye->setIcon(eyeIcon);
        m_eye->setToolTip(plainToolTip(eyeTip));
        m_eye->setAccessibleName(eyeTip);
        m_eye->setEnabled(!m_saving);
        for (StaffField *field : { m_name, m_username, m_password, m_email, m_plate })
            field->edit()->setEnabled(!m_saving);
        m_roleChoice->setEnabled(!m_saving);
        m_languageChoice->setEnabled(!m_saving);
        m_errorLabel->setText(m_error);
        m_errorLabel->setVisible(!m_error.isEmpty());
        m_progress->setVisible(m_saving);
        m_cancel->setEnabled(!m_saving);
        m_create->setEnabled(!m_saving);
        m_create->setLabel(m_saving ? QStringLiteral("Procesando…") : QStringLiteral("Crear"));
        return;
    }
    m_pages->setCurrentIndex(1);
    m_summaryCode->setText(jsonText(company().value(QStringLiteral("code"))));
    m_summaryUser->setText(m_typedUsername.trimmed());
    m_summaryPasswordBox->setVisible(temporaryAccepted());
    m_summaryPassword->setText(m_showPassword ? m_typedPassword : bullets);
    m_summaryEye->setIcon(eyeIcon);
    m_summaryEye->setToolTip(plainToolTip(eyeTip));
    m_summaryEye->setAccessibleName(eyeTip);
    m_linkNote->setVisible(!temporaryAccepted());
}

QWidget *CreateWorkerDialog::validate()
{
    QWidget *first = nullptr;
    auto check = [&first](StaffField *field, bool passes, const QString &message) {
        field->setError(passes ? QString() : message);
        if (!passes && !first)
            first = field->edit();
    };
    check(m_name, m_name->text().trimmed().size() >= 2, quorvane::tr("Nombre y apellidos obligatorios"));
    check(m_username, m_username->text().trimmed().size() >= 3,
        quorvane::tr("El nombre de usuario debe tener al menos 3 caracteres."));
    check(m_password, validNewPassword(m_password->text()), newPasswordHint());
    // The rule shows once: as the field's error when it is broken, else as the hint.
    m_passwordHint->setVisible(m_password->error().isEmpty());
    if (!m_emailError.isEmpty())
        check(m_email, false, m_emailError);
    else
        check(m_email, validEmailAddress(m_email->text()),
            quorvane::tr("Escribe una dirección de correo electrónico válida."));
    return first;
}

bool CreateWorkerDialog::temporaryAccepted() const
{
    return m_reply && m_reply->value(QStringLiteral("temporary_password_set")).toBool();
}

QJsonObject CreateWorkerDialog::company() const
{
    if (m_reply && m_reply->value(QStringLiteral("company")).isObject())
        return m_reply->value(QStringLiteral("company")).toObject();
    return m_inputCompany;
}

QString CreateWorkerDialog::accessText() const
{
    return StaffRules::accessText(QString::fromUtf8(buildConfig::webUrl()),
        jsonText(company().value(QStringLiteral("code"))), m_typedUsername,
        temporaryAccepted() ? std::optional<QString>(m_typedPassword) : std::nullopt);
}

QCoro::Task<> CreateWorkerDialog::save()
{
    if (m_saving || m_reply)
        co_return;
    // The first field to correct comes into view with the focus, its message under it.
    if (QWidget *faulty = validate()) {
        revealField(faulty);
        co_return;
    }
    if (QWidget *focused = focusWidget())
        focused->clearFocus();
    m_saving = true;
    m_error.clear();
    render();
    StaffRules::WorkerInput input { m_username->text(), m_name->text(), m_email->text(), m_password->text(),
        m_plate->text(), m_role, m_language };
    QPointer<CreateWorkerDialog> self(this);
    QPointer<QuorvaneApi> api = m_api;
    try {
        if (!api)
            throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
        const QString path = QStringLiteral("/members");
        const QJsonObject body = StaffRules::creationBody(input);
        const QJsonObject reply = co_await api->post(path, body);
        if (!self)
            co_return;
        self->m_typedUsername = input.username;
        self->m_typedPassword = input.password;
        self->m_reply = reply;
        self->m_showPassword = false;
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        self->m_error = failureText(error);
        const auto *apiError = dynamic_cast<const QuorvaneApiException *>(&error);
        const bool taken = apiError && apiError->detail
            && apiError->detail->value(QStringLiteral("code")).toString() == QLatin1String("email_already_registered");
        if (taken) {
            self->m_emailError = self->m_error;
            self->validate();
        }
    }
    self->m_saving = false;
    self->render();
    // A refusal is shown beside the button that was pressed, or under the field it concerns.
    if (!self->m_reply && !self->m_emailError.isEmpty())
        revealField(self->m_email->edit());
    else if (!self->m_reply)
        revealWidget(self->m_create);
    if (self->m_reply)
        self->m_understood->setFocus();
}

QCoro::Task<> CreateWorkerDialog::copyAccess()
{
    Clipboard::setText(accessText());
    showTransientMessage(this, quorvane::tr("Copiado"));
    co_return;
}

QCoro::Task<std::optional<QJsonObject>> CreateWorkerDialog::show(
    QWidget *context, QuorvaneApi *api, QString accountType, QJsonObject company)
{
    auto *dialog = new CreateWorkerDialog(api, accountType, company);
    auto *frame = new StaffDialogFrame(460);
    frame->fields()->addWidget(dialog);
    QPointer<CreateWorkerDialog> guard(dialog);
    // While saving nothing closes it; once the account exists, Esc closes it with the reply as "He entendido" does.
    frame->canClose = [guard]() { return !guard || !guard->saving(); };
    frame->closeResult = [guard]() { return guard && guard->reply() ? QVariant(*guard->reply()) : QVariant(); };
    frame->submit = [guard]() {
        if (guard && !guard->reply())
            guard->save();
        else if (guard)
            closeOverlay(guard, QVariant(*guard->reply()));
    };
    const QVariant result = co_await staffDialog(context, QString(), frame);
    if (result.typeId() == QMetaType::QJsonObject)
        co_return result.toJsonObject();
    co_return std::nullopt;
}

} // namespace quorvane
