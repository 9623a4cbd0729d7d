/*
 * Shows the profile of one traffic member (role owner or dispatcher) and leads on to chat, call,
 * work summary, documents and trips. load() fetches the record, gives it to the opener and keeps
 * it in m_profile, or sets m_error on failure; render() then picks one of two stacked views from
 * these fields. The constructor, the retry button and the poller all start load(), and
 * m_loadInFlight lets one run at a time. Coroutines hold the page in a QPointer and test it after
 * an await before touching it again.
 */
#include "quorvane/staff/staff_profile_page.h"
#include "quorvane/documents/manual_carta_page.h"

#include "platform/clock.h"
#include "platform/current_page.h"
#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/foreground_poller.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/json_values.h"
#include "quorvane/shell/shell_profile_rules.h"
#include "quorvane/shell/shell_stand_ins.h"
#include "quorvane/staff/staff_dialog.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/sheet_parts.h"

#include <QBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>

namespace quorvane {

// Builds the widgets first, then renders, then loads: render() writes to the stack, the labels and
// the hub without testing them. The member's id is read once here and used for the later requests;
// the rest of the passed record is not kept.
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
    outer->addWidget(staffTitleBar(this, QStringLiteral("Perfil de tráfico")));
    auto *stackBox = new QWidget;
    m_stack = new QStackedLayout(stackBox);
    outer->addWidget(stackBox, 1);

    // The progress, then the error view with "Reintentar".
    auto *waiting = new QWidget;
    auto *waitingColumn = new QVBoxLayout(waiting);
    waitingColumn->addStretch(1);
    m_progress = new QProgressBar;
    m_progress->setRange(0, 0);
    m_progress->setMaximumWidth(240);
    m_progress->setTextVisible(false);
    waitingColumn->addWidget(m_progress, 0, Qt::AlignCenter);
    m_errorLabel = new QLabel;
    m_errorLabel->setObjectName(QStringLiteral("staffProfileError"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setAlignment(Qt::AlignCenter);
    waitingColumn->addWidget(m_errorLabel);
    m_retry = new QPushButton;
    m_retry->setObjectName(QStringLiteral("staffProfileRetry"));
    m_retry->setFlat(true);
    connect(m_retry, &QPushButton::clicked, this, [this]() { load(); });
    waitingColumn->addWidget(m_retry, 0, Qt::AlignCenter);
    waitingColumn->addStretch(1);
    // Index 0 of the stack; the hub added further down becomes index 1. render() switches by these
    // numbers, so the order of the two addWidget() calls must stay.
    m_stack->addWidget(waiting);

    // The member profile hub in traffic-member mode, with the member's shift card at its foot.
    m_hub = new ShellStandInPage(QStringLiteral("selectedDriverProfilePage"), QStringLiteral("Perfil de tráfico"));
    m_hub->setValue("api", standInObject(api));
    m_hub->setValue("trafficMember", true);
    m_hub->setValue("ownProfile", false);
    m_hub->setValue("contractor", false);
    m_hub->setValue("openExtras", false);
    m_hub->setValue("unreadChat", 0);
    m_hub->setValue("unreadNotifications", 0);
    m_hub->setValue("incidentsByTrip", QJsonObject());
    QPointer<StaffProfilePage> self(this);
    // The hub's callbacks go through a QPointer, and the opener's functions are tested before the
    // call, since calling an empty std::function throws.
    m_hub->setCallback(QStringLiteral("chat"), [self](const QVariant &) {
        if (self && self->m_callbacks.onChat)
            self->m_callbacks.onChat();
    });
    m_hub->setCallback(QStringLiteral("call"), [self](const QVariant &) {
        if (self && self->m_callbacks.onCall)
            self->m_callbacks.onCall();
    });
    m_hub->setCallback(QStringLiteral("summary"), [self](const QVariant &) {
        if (self)
            self->summary();
    });
    m_hub->setCallback(QStringLiteral("documentsTab"), [self](const QVariant &) {
        if (self)
            self->documents();
    });
    m_hub->setCallback(QStringLiteral("openTrip"), [self](const QVariant &trip) {
        if (self)
            self->trip(standInRecord(trip).value_or(QJsonObject()));
    });
    m_hub->setCallback(QStringLiteral("calendar"), [self](const QVariant &) {
        if (self && self->m_callbacks.onWorkCalendar)
            self->m_callbacks.onWorkCalendar();
    });
    auto *workCard = new ShellStandInPage(QStringLiteral("trafficWorkCard"), QStringLiteral("Mi jornada"));
    workCard->setValue("api", standInObject(api));
    workCard->setValue("memberId", m_memberId);
    static_cast<QBoxLayout *>(m_hub->layout())->addWidget(workCard);
    m_stack->addWidget(m_hub);

    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { render(); });
    render();

    // Both poller callbacks run load(). Should start() set one off at once, the load() after it
    // returns without a second request, because m_loadInFlight is already set.
    m_poller = new ForegroundPoller(
        15000, [this]() { return current(); }, [this]() { load(); }, [this]() { load(); }, this);
    m_poller->start();
    load();
}

StaffProfilePage::~StaffProfilePage()
{
    // Done here, while the page's members still exist: the poller's callbacks capture this, and as
    // a child object the poller itself is destroyed only after this destructor has run.
    if (m_poller)
        m_poller->dispose();
}

bool StaffProfilePage::current() const
{
    const Navigator *navigator = Navigator::of(const_cast<StaffProfilePage *>(this));
    return navigator ? shownInCurrentPage(*navigator, this) : isVisible();
}

// The hub needs a profile and no error, so a failed reload brings up the error view even when a
// profile is held. m_profile is kept, and the next successful load clears m_error and returns to
// the hub.
void StaffProfilePage::render()
{
    m_retry->setText(quorvane::tr("Reintentar"));
    const bool hubShown = m_profile && m_error.isEmpty();
    m_stack->setCurrentIndex(hubShown ? 1 : 0);
    m_progress->setVisible(m_firstLoad);
    m_errorLabel->setText(m_error);
    m_errorLabel->setVisible(!m_firstLoad);
    m_retry->setVisible(!m_firstLoad);
    if (m_profile)
        m_hub->setValue("profile", *m_profile);
}

// Fetches the member's profile, checks it, and leaves the result in m_profile or m_error before
// one render() at the end. QCoro runs the body at once up to the first suspension, so callers may
// drop the returned task.
QCoro::Task<> StaffProfilePage::load()
{
    if (m_loadInFlight)
        co_return;
    // Cleared only at the common end below. The early returns after this line skip that, but they
    // are taken only when the page no longer exists.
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
        // An answer for another id, or for a role other than owner and dispatcher, counts as not
        // found: this page is for traffic members only.
        if (jsonText(answer.value(QStringLiteral("id"))) != memberId
            || (role != QLatin1String("owner") && role != QLatin1String("dispatcher")))
            throw QuorvaneApiException(quorvane::tr("Conductor no encontrado"));
        if (!self)
            co_return;
        // The opener's copy is brought up to date before the page shows the profile.
        if (self->m_callbacks.onProfileLoaded)
            self->m_callbacks.onProfileLoaded(answer);
        // The opener's callback may have closed the page, so it is tested again.
        if (!self)
            co_return;
        self->m_profile = answer;
        self->m_error.clear();
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        self->m_error = failureText(error);
    }
    self->m_loadInFlight = false;
    self->m_firstLoad = false;
    self->render();
}

// Shows the total of the member's current month in a bottom sheet. It keeps nothing in the page,
// and a failure appears as a passing message, so the profile view stays as it is.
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
        // A calendar without days is accepted; days of another type than an array are refused
        // here, before workSummary() reads them.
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
        // Whole hours and the remaining minutes: 135 minutes give 2 h 15 min.
        column->addWidget(textLine(QStringLiteral("summaryTotal"),
            quorvane::tr("{0} h {1} min", total.minutes / 60, total.minutes % 60), AppTheme::headlineSize, true));
        column->addWidget(textLine(
            QStringLiteral("summaryDays"), quorvane::tr("{0} días trabajados · {1}", total.workedDays, month)));
        co_await showBottomSheet(self, content);
    } catch (const std::exception &error) {
        if (self)
            showTransientMessage(self, failureText(error));
    }
}

QCoro::Task<> StaffProfilePage::documents()
{
    Navigator *navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    QPointer<StaffProfilePage> self(this);
    ShellStandInPage *page
        = ShellStandInPage::pushed(QStringLiteral("trafficArchivePage"), QStringLiteral("Documentos"));
    page->setValue("api", standInObject(m_api));
    page->setValue("memberId", m_memberId);
    page->setCallback(QStringLiteral("openTrip"), [self](const QVariant &trip) {
        if (self)
            self->trip(standInRecord(trip).value_or(QJsonObject()));
    });
    page->setCallback(QStringLiteral("tripDocuments"), [self](const QVariant &trip) {
        if (self && self->m_callbacks.onTripDocuments)
            self->m_callbacks.onTripDocuments(standInRecord(trip).value_or(QJsonObject()));
    });
    // The member's manual cartas de porte, in the archive's documents view.
    static_cast<QBoxLayout *>(page->layout())
        ->addWidget(new ManualCartaButton(m_api, m_memberId, []() -> QCoro::Task<> { co_return; }), 0, Qt::AlignCenter);
    // Nothing of this page is touched after the push, as it may be gone by the time the archive
    // closes.
    co_await navigator->push(page);
}

// The trip is taken by value so that the coroutine holds its own copy while the opener's task
// runs.
QCoro::Task<> StaffProfilePage::trip(QJsonObject trip)
{
    if (m_callbacks.onOpenTrip)
        co_await m_callbacks.onOpenTrip(trip);
}

} // namespace quorvane
