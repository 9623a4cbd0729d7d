/*
 * Shows a traffic colleague's profile as a stack of two views: a waiting view with progress, error
 * and retry, and the member hub. load() fetches the profile, checks it and stores either m_profile
 * or m_error, and render() picks the view from those two fields. The poller, the retry button and
 * the constructor all go through load(), where m_loadInFlight lets one request run at a time. The
 * hub's buttons come back through callbacks into summary(), documents() and trip(), or go on to
 * the opener's callbacks. The coroutines that use the page after a wait hold a QPointer to it,
 * because it can be destroyed meanwhile.
 */
#include "quorvane/office/staff_profile_page.h"

#include "platform/clock.h"
#include "platform/current_page.h"
#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/core/foreground_poller.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/office/selected_driver_profile_page.h"
#include "quorvane/office/traffic_work_card.h"
#include "quorvane/staff/shell_profile_rules.h"
#include "quorvane/office/traffic_archive_page.h"
#include "quorvane/staff/staff_dialog.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/sheet_parts.h"
#include "quorvane/ui/text_line.h"

#include <QBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>

namespace quorvane {

namespace {

// A task that is already finished, for callbacks that must return a task but find the page gone or
// have nothing to wait for.
QCoro::Task<> nothingToDo()
{
    co_return;
}

} // namespace

// The member's id is read once here and is the page's identity from then on: load() rejects an
// answer that carries another id.
StaffProfilePage::StaffProfilePage(QuorvaneApi *api, const QJsonObject &member, Callbacks callbacks, QWidget *parent)
    : QWidget(parent),
      m_api(api),
      m_memberId(jsonText(member.value(QStringLiteral("id")))),
      m_callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("staffProfilePage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *stackBox = new QWidget;
    m_stack = new QStackedLayout(stackBox);
    outer->addWidget(stackBox, 1);

    // The progress, then the error view with "Reintentar", under a title bar of their own: the hub has its own bar.
    auto *waiting = new QWidget;
    waiting->setObjectName(QStringLiteral("staffProfileWaiting"));
    auto *waitingColumn = new QVBoxLayout(waiting);
    waitingColumn->setContentsMargins(0, 0, 0, 0);
    waitingColumn->addWidget(staffTitleBar(this, QStringLiteral("Perfil de tráfico")));
    waitingColumn->addStretch(1);
    m_progress = new QProgressBar;
    // Equal minimum and maximum make Qt draw a busy bar without a percentage.
    m_progress->setRange(0, 0);
    m_progress->setMaximumWidth(240);
    m_progress->setTextVisible(false);
    waitingColumn->addWidget(m_progress, 0, Qt::AlignCenter);
    m_errorLabel = plainLabel();
    m_errorLabel->setObjectName(QStringLiteral("staffProfileError"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setAlignment(Qt::AlignCenter);
    waitingColumn->addWidget(m_errorLabel);
    m_retry = textButton(new QPushButton);
    m_retry->setObjectName(QStringLiteral("staffProfileRetry"));
    connect(m_retry, &QPushButton::clicked, this, [this]() { load(); });
    waitingColumn->addWidget(m_retry, 0, Qt::AlignCenter);
    waitingColumn->addStretch(1);
    // The order of the two addWidget calls on the stack matters: render() selects index 0 for this
    // waiting view and index 1 for the hub.
    m_stack->addWidget(waiting);

    // The member profile hub in traffic-member mode, with the member's shift card at its foot.
    QPointer<StaffProfilePage> self(this);
    SelectedDriverProfilePage::Inputs inputs;
    inputs.profile = member;
    inputs.trafficMember = true;
    // Each of these callbacks checks self first, so a call that comes from the hub after the page
    // is gone does nothing.
    inputs.onChat = [self]() {
        if (self && self->m_callbacks.onChat)
            self->m_callbacks.onChat();
    };
    inputs.onCall = [self]() {
        if (self && self->m_callbacks.onCall)
            self->m_callbacks.onCall();
    };
    inputs.onSummary = [self]() {
        if (self)
            self->summary();
    };
    // Both branches must give a QCoro::Task<>, so the hub has something to await even when the
    // page is gone.
    inputs.onDocuments = [self]() { return self ? self->documents() : nothingToDo(); };
    inputs.onOpenTrip = [self](QJsonObject trip) { return self ? self->trip(trip) : nothingToDo(); };
    inputs.onWorkCalendar = [self]() {
        if (self && self->m_callbacks.onWorkCalendar)
            self->m_callbacks.onWorkCalendar();
    };
    inputs.footer = new TrafficWorkCard(api, m_memberId);
    m_hub = new SelectedDriverProfilePage(api, std::move(inputs));
    m_stack->addWidget(m_hub);

    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { render(); });
    // Runs before the first answer, so the waiting view with its busy bar comes up; the hub still
    // holds the member the opener passed in.
    render();

    m_poller = new ForegroundPoller(
        15000, [this]() { return current(); }, [this]() { load(); }, [this]() { load(); }, this);
    m_poller->setResumeCheck([]() { return true; });
    m_poller->start();
    // The first load is started here and does not wait for the poller's interval of 15000 ms.
    load();
}

StaffProfilePage::~StaffProfilePage()
{
    // The poller is a child object, deleted only after this class's own members are gone. It is
    // stopped here, while the page its callbacks point to is still whole.
    if (m_poller)
        m_poller->dispose();
}

bool StaffProfilePage::current() const
{
    const Navigator *navigator = Navigator::of(const_cast<StaffProfilePage *>(this));
    return navigator ? shownInCurrentPage(*navigator, this) : isVisible();
}

void StaffProfilePage::render()
{
    m_retry->setText(quorvane::tr("Reintentar"));
    // A stored profile is not enough. After a failed refresh m_profile still holds the earlier
    // answer, but the error text switches to the waiting view until a load succeeds.
    const bool hubShown = m_profile && m_error.isEmpty();
    m_stack->setCurrentIndex(hubShown ? 1 : 0);
    m_progress->setVisible(m_firstLoad);
    m_errorLabel->setText(m_error);
    m_errorLabel->setVisible(!m_firstLoad);
    m_retry->setVisible(!m_firstLoad);
    // The hub is updated even while an error hides it. Only the profile carries data here; the
    // photo and incidents are empty and both unread counts are zero.
    if (m_profile)
        m_hub->setShellValues(*m_profile, {}, 0, 0, {});
}

QCoro::Task<> StaffProfilePage::load()
{
    // Drops a poll or a retry click while a request is still out, so two answers cannot arrive out
    // of order.
    if (m_loadInFlight)
        co_return;
    m_loadInFlight = true;
    QPointer<StaffProfilePage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    const QString memberId = m_memberId;
    try {
        if (!api)
            throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
        const QString path
            = QStringLiteral("/staff/members/") + ApiPath::segment(memberId) + QStringLiteral("/profile");
        const QJsonObject answer = co_await api->get(path);
        const QString role = jsonText(answer.value(QStringLiteral("role")));
        // The answer must be for the requested id and for an owner or dispatcher. Any other role
        // ends as an error text and does not reach m_profile or the opener.
        if (jsonText(answer.value(QStringLiteral("id"))) != memberId
            || (role != QLatin1String("owner") && role != QLatin1String("dispatcher")))
            throw QuorvaneApiException(quorvane::tr("Conductor no encontrado"));
        if (!self)
            co_return;
        // The opener's copy is brought up to date before the page shows the profile.
        if (self->m_callbacks.onProfileLoaded)
            self->m_callbacks.onProfileLoaded(answer);
        // The opener's callback may have closed this page, so self is checked a second time before
        // the members are written.
        if (!self)
            co_return;
        self->m_profile = answer;
        self->m_error.clear();
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        self->m_error = failureText(error);
    }
    // Reached after success and failure alike; a flag left set would block every later load. The
    // early returns after the request happen only when the page is gone.
    self->m_loadInFlight = false;
    self->m_firstLoad = false;
    self->render();
}

QCoro::Task<> StaffProfilePage::summary()
{
    QPointer<StaffProfilePage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    const QString month = ShellProfileRules::monthText(Clock::now());
    try {
        if (!api)
            throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
        const QString path = QStringLiteral("/work-calendar?month=") + ApiPath::query(month)
            + QStringLiteral("&member_id=") + ApiPath::query(m_memberId);
        const QJsonObject calendar = co_await api->get(path);
        if (!self)
            co_return;
        // A missing days key is accepted, but one that is not a list is reported as an unexpected
        // answer before any total is computed.
        if (calendar.contains(QStringLiteral("days")) && !calendar.value(QStringLiteral("days")).isArray())
            throw QuorvaneApiException(quorvane::tr("Respuesta inesperada del servidor."));
        const ShellProfileRules::WorkSummary total = ShellProfileRules::workSummary(calendar);
        auto *content = new QWidget;
        content->setObjectName(QStringLiteral("staffProfileSummary"));
        QVBoxLayout *column = sheetColumn(content);
        const QString name
            = self->m_profile ? jsonText(self->m_profile->value(QStringLiteral("full_name"))) : QString();
        column->addWidget(textLine(QStringLiteral("summaryName"), name, AppTheme::headlineSize, true));
        column->addWidget(textLine(QStringLiteral("summaryTitle"), quorvane::tr("Resumen de jornada")));
        // 125 minutes are shown as 2 h 5 min: 125 / 60 is 2 and 125 % 60 is 5.
        column->addWidget(textLine(QStringLiteral("summaryTotal"),
            quorvane::tr("{0} h {1} min", total.minutes / 60, total.minutes % 60), AppTheme::headlineSize, true));
        column->addWidget(textLine(
            QStringLiteral("summaryDays"), quorvane::tr("{0} días trabajados · {1}", total.workedDays, month)));
        co_await showBottomSheet(self, content);
    } catch (const std::exception &error) {
        // A failure here is a passing message only. m_error is left alone, so the hub stays on
        // screen.
        if (self)
            showTransientMessage(self, failureText(error));
    }
}

QCoro::Task<> StaffProfilePage::documents()
{
    // Without a navigator around the page there is nowhere to push the archive, so the call ends
    // quietly.
    Navigator *navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    QPointer<StaffProfilePage> self(this);
    auto *page = new TrafficArchivePage(
        m_api, m_memberId, [self](QJsonObject trip) { return self ? self->trip(trip) : nothingToDo(); },
        [self](QJsonObject trip) {
            if (self && self->m_callbacks.onTripDocuments)
                self->m_callbacks.onTripDocuments(trip);
            // onTripDocuments gives nothing to await, so a finished task is returned and the
            // archive's tripAction() goes on to reload as soon as the callback returns.
            return nothingToDo();
        });
    co_await navigator->push(page);
}

// Used by both the hub and the archive page. It finishes when the opener's task does, which holds
// back the archive's reload until then; without a callback it finishes at once.
QCoro::Task<> StaffProfilePage::trip(QJsonObject trip)
{
    if (m_callbacks.onOpenTrip)
        co_await m_callbacks.onOpenTrip(trip);
}

} // namespace quorvane
