/*
 * Shows one member's trailer plate on a small card and lets an editable card change it. The
 * constructor builds the widgets, renders once and starts the first load(); after that load() and
 * edit() change only the plate, error and busy fields, and render() copies them into the widgets.
 * edit() asks for a plate in a dialog, hands it to confirmTrailerAssignment and reloads if that
 * reports a change, so the plate shown comes from the backend and not from the typed text. Both
 * are coroutines that may resume after the card is gone, so they test a shared alive flag before
 * touching a member.
 */
#include "quorvane/trailers/driver_trailer_assignment_card.h"

#include "platform/dialogs.h"
#include "quorvane/ui/themed_icon.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/planning/saved_plate_field.h"
#include "quorvane/planning/trailer_assignment.h"
#include "quorvane/trailers/trailer_glyphs.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/text_line.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QToolButton>

namespace quorvane {

namespace {

// An API exception carries its own message, which is preferred; for other exceptions the what()
// text is read as UTF-8.
QString failureMessage(const std::exception &error)
{
    const auto *api = dynamic_cast<const QuorvaneApiException *>(&error);
    return api ? api->message : QString::fromUtf8(error.what());
}

} // namespace

DriverTrailerAssignmentCard::DriverTrailerAssignmentCard(
    QuorvaneApi *api, const QString &memberId, bool editable, QWidget *parent)
    : QWidget(parent), m_api(api), m_memberId(memberId), m_editable(editable)
{
    setObjectName(QStringLiteral("driverTrailerAssignmentCard"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    auto *row = new QHBoxLayout;
    row->addWidget(new TrailerIcon(22));
    auto *texts = new QVBoxLayout;
    m_title = plainLabel();
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::textSecondary.name()));
    texts->addWidget(m_title);
    m_plateLabel = plainLabel();
    m_plateLabel->setObjectName(QStringLiteral("driverTrailerPlate"));
    // PlainText keeps a plate that happens to look like markup from being drawn as rich text.
    m_plateLabel->setTextFormat(Qt::PlainText);
    m_plateLabel->setStyleSheet(QStringLiteral("font-weight: 600;"));
    texts->addWidget(m_plateLabel);
    row->addLayout(texts, 1);
    m_spinner = new QProgressBar;
    // An equal minimum and maximum put the bar in its busy mode, with no percentage to report.
    m_spinner->setRange(0, 0);
    m_spinner->setFixedSize(20, 20);
    m_spinner->setTextVisible(false);
    row->addWidget(m_spinner);
    m_action = new QToolButton;
    m_action->setObjectName(editable ? QStringLiteral("driverTrailerEdit") : QStringLiteral("driverTrailerRefresh"));
    m_action->setAutoRaise(true);
    styleBarButton(m_action);
    m_action->setIcon(
        themedIcon(editable ? QStringLiteral("edit") : QStringLiteral("refresh"), AppTheme::textSecondary));
    connect(m_action, &QToolButton::clicked, this, [this]() {
        if (m_editable)
            edit();
        else
            load();
    });
    row->addWidget(m_action);
    column->addLayout(row);
    m_errorLabel = plainLabel();
    m_errorLabel->setObjectName(QStringLiteral("driverTrailerError"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::error.name()));
    column->addWidget(m_errorLabel);
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { render(); });
    // Rendering comes first because load() renders only once an answer or an error is in, and not
    // at all when there is no API object.
    render();
    load();
}

// Running coroutines hold their own reference to the flag, so it outlives the card and tells them
// to stop.
DriverTrailerAssignmentCard::~DriverTrailerAssignmentCard()
{
    *m_alive = false;
}

void DriverTrailerAssignmentCard::render()
{
    m_title->setText(quorvane::tr("Matrícula del remolque"));
    m_plateLabel->setText(m_plate.value_or(quorvane::tr("Sin remolque")));
    // The spinner and the button take turns. Only edit() sets m_busy, so a plain refresh leaves
    // the button in place.
    m_spinner->setVisible(m_busy);
    m_action->setVisible(!m_busy);
    const QString tip = m_editable ? quorvane::tr("Editar remolque") : quorvane::tr("Actualizar");
    m_action->setToolTip(plainToolTip(tip));
    m_action->setAccessibleName(tip);
    m_errorLabel->setText(m_error ? UiStrings::serverError(*m_error) : QString());
    m_errorLabel->setVisible(m_error.has_value());
}

QCoro::Task<> DriverTrailerAssignmentCard::load()
{
    if (!m_api)
        co_return;
    const std::shared_ptr<bool> alive = m_alive;
    // If a second load starts while the first waits, the serials are 1 and 2 and m_loadSerial is
    // 2: the first answer finds 1 != 2 and is dropped, whichever arrives first.
    const quint64 serial = ++m_loadSerial;
    try {
        QCoro::Task<QJsonObject> reading
            = m_api->get(QStringLiteral("/members/%1/trailer-assignment").arg(ApiPath::segment(m_memberId)));
        const QJsonObject answer = co_await std::move(reading);
        // An older answer that arrives after a newer load began would show a plate from before a change.
        if (!*alive || serial != m_loadSerial)
            co_return;
        const QString plate = jsonText(answer.value(QStringLiteral("trailer_plate")));
        // An empty plate is stored as no value, which render() shows as the "Sin remolque" text.
        m_plate = plate.isEmpty() ? std::nullopt : std::optional<QString>(plate);
        m_error.reset();
    } catch (const std::exception &error) {
        // A late failure is dropped like a late answer. The alive flag is tested first, because
        // m_loadSerial is a member and cannot be read once the card is gone.
        if (!*alive || serial != m_loadSerial)
            co_return;
        // Only the error is set, so the last plate read stays visible above the message until a
        // load succeeds.
        m_error = failureMessage(error);
    }
    render();
}

QCoro::Task<> DriverTrailerAssignmentCard::edit()
{
    if (m_busy || !m_api)
        co_return;
    const std::shared_ptr<bool> alive = m_alive;
    QPointer<DriverTrailerAssignmentCard> self(this);
    auto *field = new SavedPlateField(m_api, quorvane::tr("Matrícula del remolque"), QStringLiteral("trailer"));
    field->setObjectName(QStringLiteral("driverTrailerPlateField"));
    field->input()->setText(m_plate.value_or(QString()));
    QPointer<SavedPlateField> fieldGuard(field);
    DialogSpec spec;
    spec.title = quorvane::tr("Matrícula del remolque");
    spec.content = field;
    spec.buttons = { DialogButton { quorvane::tr("Cancelar"), QVariant(false), false },
        DialogButton { quorvane::tr("Continuar"), QVariant(true), true } };
    // The field belongs to the dialog, which deletes it when it closes: its text is read just before.
    QString typed;
    QObject::connect(field->input(), &QLineEdit::textChanged, field, [&typed](const QString &text) { typed = text; });
    // The field was filled before the signal was connected, so the starting text is copied by
    // hand; without this, confirming an untouched field would submit an empty plate.
    typed = field->input()->text();
    QCoro::Task<QVariant> asking = showDialog(this, spec);
    const QVariant answer = co_await std::move(asking);
    // Anything but an explicit true, such as the cancel button's false, ends here with nothing
    // changed.
    if (answer != QVariant(true) || !*alive)
        co_return;
    // Busy starts only after the dialog is confirmed; from here the button is hidden and a further
    // edit() returns at once.
    m_busy = true;
    render();
    try {
        QCoro::Task<bool> changing = confirmTrailerAssignment(this, m_api, m_memberId, typed);
        // A false result skips the reload. load() catches its own failures, so the catch below
        // deals with those of the change itself.
        if (co_await std::move(changing) && *alive)
            co_await load();
    } catch (const std::exception &error) {
        if (*alive)
            m_error = failureMessage(error);
    }
    // Reached after success, refusal and failure alike, so the button comes back in each case.
    if (*alive) {
        m_busy = false;
        render();
    }
}

} // namespace quorvane
