#include "quorvane/staff/profile_settings_page.h"

#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/auth/account_deletion_page.h"
#include "quorvane/auth/account_security_page.h"
#include "quorvane/auth/auth_form_parts.h"
#include "quorvane/auth/password_policy.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/planning/saved_plate_field.h"
#include "quorvane/auth/root_callbacks.h"
#include "quorvane/staff/staff_dialog.h"
#include "quorvane/staff/staff_rules.h"
#include "quorvane/trailers/driver_trailer_assignment_card.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/form_layout.h"
#include "quorvane/ui/gradient_button.h"
#include "quorvane/ui/soft_card.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

namespace quorvane {

namespace {

QLabel *caption(const QString &key)
{
    auto *label = plainLabel();
    label->setWordWrap(true);
    keepTranslated(label, [label, key]() { label->setText(quorvane::tr(key)); });
    return label;
}

QWidget *labelled(const QString &key, QWidget *field, const QString &hintKey = {})
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    QLabel *label = caption(key);
    label->setBuddy(field);
    column->addWidget(label);
    column->addWidget(field);
    if (!hintKey.isEmpty()) {
        QLabel *hint = caption(hintKey);
        hint->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::textSecondary.name()));
        column->addWidget(hint);
    }
    return box;
}

QLineEdit *textField(const QString &objectName, const QString &text, int maxLength)
{
    auto *edit = new QLineEdit(text);
    edit->setObjectName(objectName);
    edit->setMaxLength(maxLength);
    return edit;
}

QLineEdit *secretField(const QString &objectName)
{
    auto *edit = new QLineEdit;
    edit->setObjectName(objectName);
    edit->setEchoMode(QLineEdit::Password);
    edit->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    return edit;
}

// An entry of the settings: a row, in the colour of its icon unless that is the primary colour.
QPushButton *entry(const QString &objectName, const QString &icon, const QColor &colour)
{
    auto *button = colour == AppTheme::primary ? rowButton(new QPushButton) : rowButton(new QPushButton, colour);
    button->setObjectName(objectName);
    button->setIcon(themedIcon(icon, colour));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QWidget *cardTitle(const QString &key)
{
    QLabel *title = caption(key);
    QFont font = title->font();
    font.setBold(true);
    font.setPixelSize(AppTheme::bodySize + 2);
    title->setFont(font);
    return title;
}

} // namespace

ProfileSettingsPage::ProfileSettingsPage(
    QuorvaneApi *api, const QJsonObject &profile, bool ownProfile, bool activeShift, SignOut signOut, QWidget *parent)
    : QWidget(parent),
      m_api(api),
      m_profile(profile),
      m_own(ownProfile),
      m_activeShift(activeShift),
      m_signOut(std::move(signOut)),
      m_stateValue(profileState())
{
    setObjectName(QStringLiteral("profileSettingsPage"));
    // What the opener handed over, for whoever looks at the page from outside.
    setProperty("profile", profile);
    setProperty("ownProfile", ownProfile);
    setProperty("activeShift", activeShift);
    build();
    render();
}

bool ProfileSettingsPage::role(const char *name) const
{
    return jsonText(m_profile.value(QStringLiteral("role"))) == QLatin1String(name);
}

QString ProfileSettingsPage::profileState() const
{
    const QString state = jsonText(m_profile.value(QStringLiteral("state")));
    return state.isEmpty() ? QStringLiteral("active") : state;
}

QLineEdit *ProfileSettingsPage::plateField() const
{
    return m_plate->input();
}

void ProfileSettingsPage::build()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(
        staffTitleBar(this, m_own ? QStringLiteral("Ajustes de mi perfil") : QStringLiteral("Ajustes del conductor")));

    QList<QWidget *> first;
    m_name = textField(QStringLiteral("settingsName"), jsonText(m_profile.value(QStringLiteral("full_name"))), 160);
    first << labelled(QStringLiteral("Nombre y apellidos"), m_name);
    m_identity = textField(
        QStringLiteral("settingsIdentity"), jsonText(m_profile.value(QStringLiteral("identity_number"))), 24);
    m_identity->setInputMethodHints(Qt::ImhUppercaseOnly);
    if (crew())
        first << labelled(QStringLiteral("DNI / NIE (obligatorio)"), m_identity);
    m_phone = textField(QStringLiteral("settingsPhone"), jsonText(m_profile.value(QStringLiteral("telephone"))), 40);
    m_phone->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    first << labelled(QStringLiteral("Teléfono"), m_phone);
    m_plate = new SavedPlateField(m_api, quorvane::tr("Matrícula del camión"), QStringLiteral("truck"));
    m_plate->setObjectName(QStringLiteral("settingsPlate"));
    m_plate->input()->setText(jsonText(m_profile.value(QStringLiteral("plate"))));
    m_plate->setReadOnly(m_activeShift);
    first << m_plate;
    if (crew()) {
        first << new DriverTrailerAssignmentCard(m_api, jsonText(m_profile.value(QStringLiteral("id"))), !m_own);
    }
    if (m_activeShift)
        first << caption(QStringLiteral("Finaliza la jornada activa antes de cambiar el camión"));
    if (!m_own) {
        m_extras = new QCheckBox;
        m_extras->setObjectName(QStringLiteral("settingsExtras"));
        m_extras->setChecked(m_profile.value(QStringLiteral("extras_allowed")) == QJsonValue(true));
        m_assignments = new QCheckBox;
        m_assignments->setObjectName(QStringLiteral("settingsAssignments"));
        m_assignments->setChecked(m_profile.value(QStringLiteral("assignments_allowed")) == QJsonValue(true));
        keepTranslated(m_extras, [this]() {
            m_extras->setText(quorvane::tr("Acceso a viajes extra"));
            m_assignments->setText(quorvane::tr("Permitir nuevas asignaciones"));
        });
        first << m_extras << m_assignments;
        if (role("driver")) {
            m_state = new QComboBox;
            m_state->setObjectName(QStringLiteral("settingsState"));
            const QList<QPair<QString, QString>> states { { "active", "Activo" }, { "paused", "Pausado" },
                { "blocked", "Bloqueado" }, { "pending_review", "Pendiente de revisión" } };
            for (const auto &[value, key] : states)
                m_state->addItem(quorvane::tr(key), value);
            m_state->setCurrentIndex(std::max(0, m_state->findData(m_stateValue)));
            connect(m_state, &QComboBox::currentIndexChanged, this, [this](int index) {
                if (index >= 0)
                    m_stateValue = m_state->itemData(index).toString();
            });
            first << labelled(QStringLiteral("Estado de acceso"), m_state);
        }
    }
    m_save = new GradientButton(QStringLiteral("Guardar cambios"));
    m_save->setObjectName(QStringLiteral("settingsSave"));
    QPointer<ProfileSettingsPage> self(this);
    m_save->setAction([self]() {
        if (self)
            self->save();
    });
    first << m_save;

    QList<QWidget *> rows;
    rows << new SoftCard(new FormColumn(first));
    if (m_own) {
        rows << ownEntries();
    } else {
        rows << resetCard();
    }
    m_progress = new QProgressBar;
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(4);
    m_progress->setTextVisible(false);
    m_errorLabel = plainLabel();
    m_errorLabel->setObjectName(QStringLiteral("settingsError"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::error.name()));
    m_messageLabel = plainLabel();
    m_messageLabel->setObjectName(QStringLiteral("settingsMessage"));
    m_messageLabel->setWordWrap(true);
    rows << m_progress << m_errorLabel << m_messageLabel;
    outer->addWidget(new FormLayout(rows), 1);
}

QWidget *ProfileSettingsPage::ownEntries()
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(AppTheme::formSpacing);
    QPointer<ProfileSettingsPage> self(this);

    QPushButton *guide = entry(QStringLiteral("settingsGuide"), QStringLiteral("menu_book"), AppTheme::primary);
    connect(guide, &QPushButton::clicked, this, [self]() {
        if (!self)
            return;
        const QString roleFilter = jsonText(self->m_profile.value(QStringLiteral("role")));
        Navigator::pushOver(
            self, createUserGuidePage(self->m_api, roleFilter.isEmpty() ? QStringLiteral("all") : roleFilter, true));
    });
    QPushButton *security = entry(QStringLiteral("settingsSecurity"), QStringLiteral("security"), AppTheme::primary);
    connect(security, &QPushButton::clicked, this, [self]() {
        if (self)
            Navigator::pushOver(self, new AccountSecurityPage(self->m_api));
    });
    m_deleteEntry = entry(QStringLiteral("settingsDelete"), QStringLiteral("delete"), AppTheme::error);
    connect(m_deleteEntry, &QPushButton::clicked, this, [self]() {
        if (self)
            Navigator::pushOver(
                self, new AccountDeletionPage(self->m_api, jsonText(self->m_profile.value(QStringLiteral("id")))));
    });
    keepTranslated(guide, [guide, security, this]() {
        guide->setText(quorvane::tr("Guía de uso"));
        security->setText(quorvane::tr("Seguridad y recuperación"));
        m_deleteEntry->setText(quorvane::tr("Eliminar mi cuenta"));
    });
    column->addWidget(guide);
    column->addWidget(security);
    column->addWidget(passwordCard());
    column->addWidget(m_deleteEntry);
    return box;
}

QWidget *ProfileSettingsPage::passwordCard()
{
    const bool temporary = m_profile.value(QStringLiteral("password_change_required")) == QJsonValue(true);
    QList<QWidget *> rows;
    rows << cardTitle(QStringLiteral("Cambiar contraseña"));
    if (temporary) {
        QLabel *flag = caption(QStringLiteral("Contraseña temporal"));
        flag->setObjectName(QStringLiteral("temporaryPasswordFlag"));
        flag->setStyleSheet(QStringLiteral("color: #B26A00; font-weight: bold;"));
        rows << flag;
    }
    rows << caption(QStringLiteral("Después tendrás que volver a iniciar sesión en tus dispositivos."));
    if (m_activeShift)
        rows << caption(QStringLiteral("Finaliza tu jornada antes de cambiar la contraseña."));
    m_current = secretField(QStringLiteral("currentPassword"));
    m_new = secretField(QStringLiteral("newPassword"));
    m_repeat = secretField(QStringLiteral("repeatPassword"));
    rows << labelled(
        temporary ? QStringLiteral("Contraseña temporal") : QStringLiteral("Contraseña actual"), m_current);
    rows << labelled(QStringLiteral("Nueva contraseña"), m_new,
        QStringLiteral("Usa entre 8 y 256 caracteres, con mayúscula, minúscula y número."));
    rows << labelled(QStringLiteral("Repetir nueva contraseña"), m_repeat);
    m_passwordButton = outlinedButton(new QPushButton);
    m_passwordButton->setObjectName(QStringLiteral("changePassword"));
    m_passwordButton->setMinimumHeight(AppTheme::outlinedButtonMinHeight);
    keepTranslated(m_passwordButton, [this]() { m_passwordButton->setText(quorvane::tr("Cambiar contraseña")); });
    connect(m_passwordButton, &QPushButton::clicked, this, [this]() { password(); });
    connect(m_repeat, &QLineEdit::returnPressed, this, [this]() { password(); });
    rows << m_passwordButton;
    return new SoftCard(new FormColumn(rows));
}

QWidget *ProfileSettingsPage::resetCard()
{
    QList<QWidget *> rows;
    rows << cardTitle(QStringLiteral("Restablecer acceso"));
    rows << caption(
        QStringLiteral("Verifica tu contraseña de tráfico. El usuario deberá volver a iniciar sesión. No se "
                       "permite durante una jornada activa ni para cuentas compartidas entre empresas."));
    m_resetOwn = secretField(QStringLiteral("resetOwnPassword"));
    m_resetNew = secretField(QStringLiteral("resetNewPassword"));
    m_resetRepeat = secretField(QStringLiteral("resetRepeatPassword"));
    rows << labelled(QStringLiteral("Tu contraseña de tráfico"), m_resetOwn);
    rows << labelled(QStringLiteral("Nueva contraseña del usuario"), m_resetNew,
        QStringLiteral("Usa entre 8 y 256 caracteres, con mayúscula, minúscula y número."));
    rows << labelled(QStringLiteral("Repetir nueva contraseña del usuario"), m_resetRepeat);
    m_resetButton = outlinedButton(new QPushButton);
    m_resetButton->setObjectName(QStringLiteral("resetPassword"));
    m_resetButton->setMinimumHeight(AppTheme::outlinedButtonMinHeight);
    keepTranslated(m_resetButton, [this]() { m_resetButton->setText(quorvane::tr("Restablecer contraseña")); });
    connect(m_resetButton, &QPushButton::clicked, this, [this]() { resetAccess(); });
    connect(m_resetRepeat, &QLineEdit::returnPressed, this, [this]() { resetAccess(); });
    rows << m_resetButton;
    return new SoftCard(new FormColumn(rows));
}

void ProfileSettingsPage::render()
{
    m_save->setLabel(m_saving ? QStringLiteral("Guardando…") : QStringLiteral("Guardar cambios"));
    for (QWidget *w :
        { static_cast<QWidget *>(m_extras), static_cast<QWidget *>(m_assignments), static_cast<QWidget *>(m_state),
            static_cast<QWidget *>(m_resetButton), static_cast<QWidget *>(m_deleteEntry) }) {
        if (w)
            w->setEnabled(!m_saving);
    }
    if (m_passwordButton)
        m_passwordButton->setEnabled(!m_saving && !m_activeShift);
    m_progress->setVisible(m_saving);
    m_errorLabel->setText(m_error);
    m_errorLabel->setVisible(!m_error.isEmpty());
    m_messageLabel->setText(m_message);
    m_messageLabel->setVisible(!m_message.isEmpty());
}

QCoro::Task<> ProfileSettingsPage::save()
{
    if (m_saving)
        co_return;
    m_message.clear();
    if (crew() && !StaffRules::validIdentityNumber(m_identity->text())) {
        m_error = quorvane::tr("Completa el DNI/NIE del conductor en su perfil.");
        render();
        co_return;
    }
    if (!m_own && m_name->text().trimmed().size() < 2) {
        m_error = quorvane::tr("Introduce nombre y apellidos.");
        render();
        co_return;
    }
    m_saving = true;
    m_error.clear();
    render();
    StaffRules::ProfileInput input { m_name->text(), m_identity->text(), m_phone->text(), m_plate->input()->text(),
        m_extras && m_extras->isChecked(), m_assignments && m_assignments->isChecked(), m_stateValue };
    QJsonObject body = StaffRules::profileBody(m_profile, m_own, input);
    QPointer<ProfileSettingsPage> self(this);
    if (!m_own && m_state && m_stateValue != profileState()) {
        DialogSpec spec;
        spec.title = quorvane::tr("Cambiar acceso del conductor");
        spec.text = quorvane::tr("El conductor tendrá que iniciar sesión de nuevo. ¿Confirmas el cambio?");
        spec.buttons = { { quorvane::tr("Cancelar"), QVariant(), false },
            { quorvane::tr("Confirmar"), QStringLiteral("confirm"), true } };
        const QVariant answer = co_await showDialog(this, spec);
        if (!self)
            co_return;
        if (answer.toString() != QLatin1String("confirm")) {
            self->m_saving = false;
            self->render();
            co_return;
        }
        body.insert(QStringLiteral("state"), m_stateValue);
    }
    QPointer<QuorvaneApi> api = m_api;
    try {
        if (!api)
            throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
        const QString path = m_own
            ? QStringLiteral("/me/profile")
            : QStringLiteral("/members/") + ApiPath::segment(jsonText(m_profile.value(QStringLiteral("id"))));
        const QJsonObject answer = co_await api->patch(path, body);
        if (!self)
            co_return;
        self->m_saving = false;
        if (Navigator *navigator = Navigator::of(self); navigator && navigator->currentPage() == self) {
            navigator->pop(QVariant(answer));
            co_return;
        }
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        self->m_error = failureText(error);
    }
    self->m_saving = false;
    self->render();
}

QCoro::Task<> ProfileSettingsPage::password()
{
    if (m_saving || m_activeShift || !m_new)
        co_return;
    m_message.clear();
    const QString current = m_current->text();
    const QString next = m_new->text();
    if (!validNewPassword(next) || next != m_repeat->text() || current.isEmpty()) {
        m_error = quorvane::tr("Comprueba la contraseña actual y repite la nueva (mínimo 8 caracteres, con mayúscula, "
                               "minúscula y número).");
        render();
        co_return;
    }
    QPointer<ProfileSettingsPage> self(this);
    QCoro::Task<bool> changing = sendPasswords(QStringLiteral("/auth/change-password"), current, next);
    const bool changed = co_await std::move(changing);
    if (!self || !changed)
        co_return;
    SignOut signOut = self->m_signOut;
    if (Navigator *navigator = Navigator::of(self); navigator && navigator->currentPage() == self)
        navigator->pop();
    if (signOut)
        co_await signOut();
}

QCoro::Task<> ProfileSettingsPage::resetAccess()
{
    if (m_saving || !m_resetNew)
        co_return;
    m_message.clear();
    const QString own = m_resetOwn->text();
    const QString next = m_resetNew->text();
    if (own.isEmpty() || !validNewPassword(next) || next != m_resetRepeat->text()) {
        m_error = quorvane::tr("Comprueba tu contraseña de tráfico y repite la nueva (mínimo 8 caracteres, con "
                               "mayúscula, minúscula y número).");
        render();
        co_return;
    }
    QPointer<ProfileSettingsPage> self(this);
    const QString path = QStringLiteral("/members/") + ApiPath::segment(jsonText(m_profile.value(QStringLiteral("id"))))
        + QStringLiteral("/reset-password");
    QCoro::Task<bool> resetting = sendPasswords(path, own, next);
    const bool reset = co_await std::move(resetting);
    if (!self || !reset)
        co_return;
    m_resetOwn->clear();
    m_resetNew->clear();
    m_resetRepeat->clear();
    m_message
        = quorvane::tr("Contraseña restablecida. El usuario debe volver a iniciar sesión y cambiarla desde su perfil.");
    render();
}

namespace {

QJsonObject passwordsBody(const QString &current, const QString &next)
{
    return { { QStringLiteral("current_password"), current }, { QStringLiteral("new_password"), next } };
}

} // namespace

QCoro::Task<bool> ProfileSettingsPage::sendPasswords(QString path, QString current, QString next)
{
    // The page waits while the passwords go out; a failure shows on the page. True when they were taken and the
    // page still exists (it is no longer saving then).
    m_saving = true;
    m_error.clear();
    render();
    QPointer<ProfileSettingsPage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    try {
        if (!api)
            throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
        const QJsonObject body = passwordsBody(current, next);
        co_await api->post(path, body);
        if (!self)
            co_return false;
        self->m_saving = false;
        co_return true;
    } catch (const std::exception &error) {
        if (!self)
            co_return false;
        self->m_error = failureText(error);
    }
    self->m_saving = false;
    self->render();
    co_return false;
}

} // namespace quorvane
