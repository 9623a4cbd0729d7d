/*
 * Shows the trips assigned on one day as a column of cards, with a button to change the day.
 * Control runs in a loop: the poller, the day picker and the constructor start load(), which
 * stores the answer in m_items or the failure in m_error, and render() redraws the panel from
 * those fields. The chosen day, m_day, can change while a request is under way, so load() compares
 * days before it accepts an answer and again before it ends. m_loading keeps requests from
 * overlapping.
 */
#include "quorvane/office/traffic_assignments_panel.h"

#include "platform/clock.h"
#include "platform/current_page.h"
#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/themed_icon.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/auth/auth_form_parts.h"
#include "quorvane/core/foreground_poller.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/office/office_pages_parts.h"
#include "quorvane/office/office_rules.h"
#include "quorvane/ui/keyed_card_column.h"
#include "quorvane/trip_records/stop_progress.h"
#include "quorvane/ui/soft_card.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/page_bar.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QToolButton>

namespace quorvane {

namespace R = OfficeRules;

TrafficAssignmentsPanel::TrafficAssignmentsPanel(
    QuorvaneApi *api, std::optional<QString> memberId, OpenTrip onOpenTrip, QWidget *parent)
    : QWidget(parent), m_api(api), m_memberId(std::move(memberId)), m_onOpenTrip(std::move(onOpenTrip)),
      m_day(Clock::now().toLocalTime())
{
    setObjectName(QStringLiteral("trafficAssignmentsPanel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_title = officeLabel(QStringLiteral("assignmentsTitle"), QString(), 18, true);
    m_date = outlinedButton(new QPushButton);
    m_date->setObjectName(QStringLiteral("assignmentsDay"));
    m_errorLabel = officeLabel(QStringLiteral("assignmentsError"), QString(), 0, false, QStringLiteral("#D32F2F"));
    m_empty = officeLabel(QStringLiteral("assignmentsEmpty"), QString());
    m_cards = new KeyedCardColumn;
    column->addWidget(m_title);
    column->addWidget(m_date, 0, Qt::AlignLeft);
    column->addWidget(m_errorLabel);
    column->addWidget(m_empty);
    column->addWidget(m_cards);
    connect(m_date, &QPushButton::clicked, this, [this]() { pickDay(); });
    // Registered after the widgets exist, because render() writes to each of them without a null
    // check.
    keepTranslated(this, [this]() { render(); });

    // The task is not awaited: a QCoro task starts running at the call, and load() puts its own
    // failures into m_error.
    load();
    m_poller = new ForegroundPoller(
        20000, [this]() { return current(); }, [this]() { refreshDay(); }, [this]() { refreshDay(); }, this);
    m_poller->start();
}

// The poller's callbacks call into the panel, so it is disposed of here, while the panel's members
// still exist.
TrafficAssignmentsPanel::~TrafficAssignmentsPanel()
{
    if (m_poller)
        m_poller->dispose();
}

// Inside a navigator the answer depends on the page being shown; without one, plain widget
// visibility decides. The const_cast only serves the lookup.
bool TrafficAssignmentsPanel::current() const
{
    const Navigator *navigator = Navigator::of(const_cast<TrafficAssignmentsPanel *>(this));
    return navigator ? shownInCurrentPage(*navigator, this) : isVisible();
}

// Fetches the list for m_day. A call made during a running request returns at once; the running
// one notices a changed day when it finishes and loads again.
QCoro::Task<> TrafficAssignmentsPanel::load()
{
    if (m_loading)
        co_return;
    m_loading = true;
    const QString key = R::boardDay(m_day.date());
    QString path = QStringLiteral("/traffic/my-assigned-trips?day=") + ApiPath::query(key);
    if (m_memberId)
        path += QStringLiteral("&member_id=") + ApiPath::query(*m_memberId);
    QPointer<TrafficAssignmentsPanel> self(this);
    QPointer<QuorvaneApi> api = m_api;
    try {
        // Thrown inside the try so that a missing api is reported through m_error, like a failed
        // request.
        if (!api)
            throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
        const QJsonObject answer = co_await api->get(path);
        // An answer is kept only if its day is still selected. If the 10th was requested and the
        // user has since moved to the 11th, the answer for the 10th is dropped and the check at
        // the end requests the 11th.
        if (self && R::boardDay(self->m_day.date()) == key) {
            self->m_items = objectList(answer.value(QStringLiteral("items")));
            self->m_error.clear();
            self->render();
        }
    } catch (const std::exception &error) {
        if (self) {
            // m_items is left alone, so the last accepted list stays visible beneath the error
            // until a later load succeeds.
            self->m_error = failureText(error);
            self->render();
        }
    }
    // The panel may have been destroyed during the wait, so no member can be touched before this
    // check.
    if (!self)
        co_return;
    // Must be cleared before the repeat below, or the nested load() would return immediately.
    m_loading = false;
    if (R::boardDay(m_day.date()) != key)
        co_await load();
}

void TrafficAssignmentsPanel::refreshDay()
{
    const QDateTime now = Clock::now().toLocalTime();
    // While following today, the panel moves on at midnight: opened on the 4th, it switches to the
    // 5th at the first refresh after 00:00. A day picked by hand other than today stays put.
    if (m_followToday && R::boardDay(m_day.date()) != R::boardDay(now.date())) {
        m_day = now;
        render();
    }
    load();
}

QCoro::Task<> TrafficAssignmentsPanel::chooseDay(QDate day)
{
    const QDateTime now = Clock::now().toLocalTime();
    // Only the date of m_day is read in this code; the current time just completes the value.
    m_day = QDateTime(day, now.time());
    // Picking today again resumes the move to the next day in refreshDay().
    m_followToday = day == now.date();
    render();
    co_await load();
}

QCoro::Task<> TrafficAssignmentsPanel::pickDay()
{
    const QDateTime now = Clock::now().toLocalTime();
    QPointer<TrafficAssignmentsPanel> self(this);
    // The selectable range ends 24 hours from now, normally tomorrow.
    QCoro::Task<std::optional<QDate>> picker
        = pickDate(this, m_day.date(), QDate(2024, 1, 1), now.addSecs(24 * 3600).date());
    const std::optional<QDate> picked = co_await std::move(picker);
    // Cancelling the picker leaves the day and its following of today unchanged.
    if (!self || !picked)
        co_return;
    co_await chooseDay(*picked);
}

QWidget *TrafficAssignmentsPanel::card(const QJsonObject &record)
{
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    auto *texts = textButton(new QPushButton);
    texts->setObjectName(QStringLiteral("assignmentOpen"));
    texts->setCursor(Qt::PointingHandCursor);
    // A QPushButton takes its size hint from its own text and icon, not from a layout placed
    // inside it, so the height for the two lines is reserved here.
    texts->setMinimumHeight(52);
    auto *lines = new QVBoxLayout(texts);
    lines->setContentsMargins(4, 4, 4, 4);
    QLabel *title = officeLabel(QStringLiteral("assignmentTitle"), jsonText(record.value(QStringLiteral("reference"))),
        0, true);
    // The subtitle "who · state" in two parts: the name comes from the data, the state from the interface.
    QLabel *who = officeLabel(QStringLiteral("assignmentWho"), R::assignmentWho(record) + QStringLiteral(" ·"), 0,
        false, QStringLiteral("#5E6B7D"));
    who->setWordWrap(false);
    QLabel *state = officeLabel(QStringLiteral("assignmentState"), R::assignmentState(record), 0, false,
        QStringLiteral("#5E6B7D"));
    auto *subtitle = new QHBoxLayout;
    subtitle->setSpacing(4);
    subtitle->addWidget(who);
    subtitle->addWidget(state, 1);
    // The labels lie on top of the button and would otherwise be the widgets under the pointer;
    // this lets clicks and hover reach the button.
    for (QLabel *label : { title, who, state })
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    lines->addWidget(title);
    lines->addLayout(subtitle);
    // The button has no text of its own, so a screen reader gets the title and subtitle from here.
    texts->setAccessibleName(title->text() + QStringLiteral(", ") + R::assignmentSubtitle(record));
    row->addWidget(texts, 1);
    auto *schedule = new QToolButton;
    schedule->setObjectName(QStringLiteral("assignmentSchedule"));
    schedule->setIcon(themedIcon(QStringLiteral("schedule"), AppTheme::textSecondary));
    schedule->setAutoRaise(true);
    styleBarButton(schedule);
    schedule->setToolTip(plainToolTip(quorvane::tr("Ver horario")));
    schedule->setAccessibleName(quorvane::tr("Ver horario"));
    row->addWidget(schedule);
    QPointer<TrafficAssignmentsPanel> self(this);
    // The record is captured by value, so the click opens the trip this card was built from even
    // after m_items is replaced.
    connect(texts, &QPushButton::clicked, this, [self, record]() {
        if (self && self->m_onOpenTrip)
            self->m_onOpenTrip(record);
    });
    connect(schedule, &QToolButton::clicked, this, [self, record]() {
        if (self)
            pushJourneySchedule(self, self->m_api, recordId(record));
    });
    return new SoftCard(content);
}

void TrafficAssignmentsPanel::render()
{
    m_title->setText(m_memberId ? quorvane::tr("Viajes asignados") : quorvane::tr("Viajes asignados por mí"));
    m_date->setText(UiStrings::fullDate(m_day.date(), true));
    m_date->setIcon(themedIcon(QStringLiteral("calendar_month"), AppTheme::primary));
    m_errorLabel->setText(m_error);
    m_errorLabel->setVisible(!m_error.isEmpty());
    m_empty->setText(m_memberId ? quorvane::tr("No hay viajes para esta fecha.")
                                : quorvane::tr("No hay viajes asignados por ti en esta fecha."));
    m_empty->setVisible(m_items.isEmpty());
    QList<KeyedCardColumn::Entry> entries;
    int index = 0;
    for (const QJsonObject &record : m_items) {
        const QString id = recordId(record);
        // A record without an id is keyed by its position: the third one, at index 2, becomes
        // "assignment-2". The index advances for records with an id too.
        const QString key = QStringLiteral("assignment-") + (id.isEmpty() ? QString::number(index) : id);
        ++index;
        QJsonObject signature = record;
        // Card texts are translated when the card is built, so the language is part of the
        // signature: switching it changes the signature even if the record is the same. The
        // insertion goes into a copy and does not reach card().
        signature.insert(QStringLiteral("_language"), UiStrings::currentLanguage);
        entries.append({ key, signature, [this, record]() { return card(record); } });
    }
    m_cards->sync(entries);
}

} // namespace quorvane
