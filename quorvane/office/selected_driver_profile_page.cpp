/*
 * Shows one member's profile as a page: a card with the personal data on top and four tabs below
 * it. Trips and their stops are fetched by reload() and runLoad(), kept in m_trips and
 * m_stopsByTrip and drawn by render(), while renderCard() draws the personal card from person().
 * Actions on a trip card go through tripAction(), which runs the host's callback and then loads
 * again, so the cards follow what the server holds. A traffic member's page loads no trips itself
 * and shows a TrafficAssignmentsPanel in place of the cards. Code that touches the page after a
 * co_await first tests a QPointer to it, because the page can be closed while a request or a
 * dialog is pending.
 */
#include "quorvane/office/selected_driver_profile_page.h"

#include "platform/clock.h"
#include "platform/current_page.h"
#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/themed_icon.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/object_list.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/auth/auth_form_parts.h"
#include "quorvane/core/foreground_poller.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/office/office_pages_parts.h"
#include "quorvane/office/office_rules.h"
#include "quorvane/office/traffic_assignments_panel.h"
#include "quorvane/trips/traffic_complete_button.h"
#include "quorvane/office/work_calendar_page.h"
#include "quorvane/planning/saved_plate_field.h"
#include "quorvane/planning/trip_driver_button.h"
#include "quorvane/ui/page_result.h"
#include "quorvane/media/member_avatar.h"
#include "quorvane/staff/profile_settings_page.h"
#include "quorvane/trailers/empty_movement_card.h"
#include "quorvane/trailers/trailer_deposit.h"
#include "quorvane/trips/cargo_cancellation_button.h"
#include "quorvane/trips/daily_board.h"
#include "quorvane/trips/incident_record.h"
#include "quorvane/ui/keyed_card_column.h"
#include "quorvane/trip_records/stop_progress.h"
#include "quorvane/trips/trip_edit_policy.h"
#include "quorvane/trips/trip_work_order.h"
#include "quorvane/ui/activity_badge.h"
#include "quorvane/ui/sheet_parts.h"
#include "quorvane/ui/soft_card.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/page_bar.h"

#include <QBoxLayout>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include <algorithm>
#include <vector>

namespace quorvane {

namespace R = OfficeRules;

namespace {

// Gives the reload callbacks in journeyRow() a task that is already finished, so that their caller
// still has something to await when the page is gone.
QCoro::Task<> nothing()
{
    co_return;
}

// Takes the list by value, so the caller's copy keeps its order. A stop without a numeric order
// counts as 0, and the stable sort leaves equal orders as they came: orders 2, missing, 1 come out
// as missing, 1, 2.
QList<QJsonObject> sortedByOrder(QList<QJsonObject> stops)
{
    std::stable_sort(stops.begin(), stops.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value(QStringLiteral("order")).toDouble(0) < b.value(QStringLiteral("order")).toDouble(0);
    });
    return stops;
}

// The order of the tests decides the colour: a trip in progress is blue even if its segment is
// already deposited. Green covers closed trips and deposited segments, and whatever is left, such
// as a scheduled trip, is violet.
QString accentOf(const QJsonObject &trip)
{
    const QString status = jsonText(trip.value(QStringLiteral("status")));
    if (status == QLatin1String("in_progress"))
        return QStringLiteral("#2E9CF8");
    if (status == QLatin1String("closed") || driverSegmentDeposited(trip))
        return QStringLiteral("#4CAF50");
    return QStringLiteral("#6250CC");
}

bool finished(const QJsonObject &trip)
{
    return isFinishedBoardTrip(trip);
}

const char *const darkBar = "#19212D";

} // namespace

// Builds the fixed frame once. Texts and contents that depend on the member, the trips or the tab
// are filled in later by renderCard() and render(), which can then run as often as needed without
// touching this structure.
SelectedDriverProfilePage::SelectedDriverProfilePage(QuorvaneApi *api, Inputs inputs, QWidget *parent)
    : QWidget(parent), m_api(api), m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("selectedDriverProfilePage"));
    // The page must be able to take the keyboard focus itself, or keyPressEvent() would not get F5
    // when no child has it.
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("QWidget#selectedDriverProfilePage { background: #F4F6F9; }"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The dark app bar.
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("profileBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("QWidget#profileBar { background: %1; } QWidget#profileBar QLabel, "
                                      "QWidget#profileBar QPushButton { color: white; }")
                           .arg(QLatin1String(darkBar)));
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 8, 8, 8);
    m_back = iconButton(new QPushButton, QStringLiteral("arrow_back"), quorvane::tr("Volver"), true);
    m_back->setObjectName(QStringLiteral("profileBack"));
    connect(m_back, &QPushButton::clicked, this, [this]() {
        // An own profile has no page of its own to pop, so the way back is left to the host. A pop
        // is made only when the navigator's current page is this one or contains it; with another
        // page on top, the click must not close that one.
        if (m_inputs.ownProfile) {
            if (m_inputs.onBack)
                m_inputs.onBack();
            return;
        }
        // The hub may be the body of another page: that page is the one left.
        Navigator *navigator = Navigator::of(this);
        QWidget *top = navigator ? navigator->currentPage() : nullptr;
        if (top && (top == this || top->isAncestorOf(this)))
            navigator->pop();
    });
    barRow->addWidget(m_back);
    // Only a page reached by navigation or an own profile with a way back shows the arrow. Hidden only once it sits
    // in the bar: a widget without a parent would be shown as a window of its own and take the activation.
    m_back->setVisible(!m_inputs.ownProfile || m_inputs.onBack);
    m_title = officeLabel(QStringLiteral("profileTitle"), QString(), 20, true);
    barRow->addWidget(m_title, 1);
    if (m_inputs.onNotifications) {
        m_notifications
            = iconButton(new QPushButton, QStringLiteral("notifications"), quorvane::tr("Notificaciones"), true);
        m_notifications->setObjectName(QStringLiteral("profileNotifications"));
        m_notifications->setFixedSize(44, 40);
        m_notificationBadge = new ActivityBadge(m_inputs.unreadNotifications, m_notifications, QStringLiteral("sin leer"));
        connect(m_notifications, &QPushButton::clicked, this, [this]() { m_inputs.onNotifications(); });
        barRow->addWidget(m_notifications);
    }
    if (m_inputs.menu)
        barRow->addWidget(m_inputs.menu);
    outer->addWidget(bar);

    m_scroll = new QScrollArea;
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("profileBody"));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    m_memberCard = new QWidget;
    m_memberColumn = new QVBoxLayout(m_memberCard);
    m_memberColumn->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new SoftCard(m_memberCard));

    if (!m_inputs.ownProfile && m_inputs.onCreateTrip) {
        auto *add = outlinedButton(new QPushButton);
        add->setObjectName(QStringLiteral("profileAddTrip"));
        add->setMinimumHeight(44);
        keepTranslated(add, [add]() { add->setText(QStringLiteral("+ ") + quorvane::tr("Añadir viaje")); });
        connect(add, &QPushButton::clicked, this, [this]() { addTrip(); });
        column->addWidget(add);
    }
    if (m_inputs.contractor) {
        QLabel *heading = officeLabel(QStringLiteral("profileContractorHeading"), QString(), 16, true);
        keepTranslated(heading, [heading]() { heading->setText(quorvane::tr("Autónomo")); });
        column->addWidget(heading);
    }
    auto *calendar = outlinedButton(new QPushButton);
    calendar->setObjectName(QStringLiteral("profileWorkCalendar"));
    calendar->setMinimumHeight(44);
    calendar->setIcon(themedIcon(QStringLiteral("calendar_month"), AppTheme::primary));
    keepTranslated(calendar, [calendar]() { calendar->setText(quorvane::tr("Jornada laboral")); });
    connect(calendar, &QPushButton::clicked, this, [this]() { workCalendar(); });
    column->addWidget(calendar);

    auto *tabBar = new QWidget;
    tabBar->setObjectName(QStringLiteral("profileTabs"));
    auto *tabRow = new QHBoxLayout(tabBar);
    tabRow->setContentsMargins(0, 0, 0, 0);
    // The index is captured by value and is the tab number that selectTab() and render() use, so
    // the order of the buttons here, the tabKeys in render() and the tests on m_tab must stay in
    // step.
    for (int i = 0; i < 4; ++i) {
        m_tabs[i] = chipButton(new QPushButton);
        m_tabs[i]->setObjectName(QStringLiteral("profileTab%1").arg(i));
        connect(m_tabs[i], &QPushButton::clicked, this, [this, i]() { selectTab(i); });
        tabRow->addWidget(m_tabs[i], 1);
    }
    column->addWidget(tabBar);

    m_passwordCard = new QWidget;
    m_passwordCard->setObjectName(QStringLiteral("profilePasswordCard"));
    {
        auto *passwordColumn = new QVBoxLayout(m_passwordCard);
        passwordColumn->setContentsMargins(0, 0, 0, 0);
        QLabel *heading = officeLabel(QStringLiteral("passwordHeading"), QString(), 0, true, QStringLiteral("#E64A19"));
        QLabel *text = officeLabel(QStringLiteral("passwordText"), QString());
        auto *change = textButton(new QPushButton);
        change->setObjectName(QStringLiteral("passwordChange"));
        keepTranslated(m_passwordCard, [heading, text, change]() {
            heading->setText(quorvane::tr("Contraseña temporal"));
            text->setText(quorvane::tr("La contraseña es temporal. El conductor podrá cambiarla desde su perfil."));
            change->setText(quorvane::tr("Cambiar contraseña"));
        });
        connect(change, &QPushButton::clicked, this, [this]() {
            if (m_inputs.onOwnSettings)
                m_inputs.onOwnSettings();
        });
        passwordColumn->addWidget(heading);
        passwordColumn->addWidget(text);
        passwordColumn->addWidget(change, 0, Qt::AlignLeft);
    }
    auto *passwordFrame = new SoftCard(m_passwordCard);
    column->addWidget(passwordFrame);
    // The content is wrapped in a SoftCard, and render() has to hide that outer frame: hiding just
    // the content would leave an empty card in the column. The frame is stored as a property of
    // the content so that render() can find it.
    m_passwordCard->setProperty("frame", QVariant::fromValue(static_cast<QObject *>(passwordFrame)));

    m_progress = new QProgressBar;
    // A range of 0 to 0 makes Qt show a busy indicator without a percentage, as the length of a
    // load is not known.
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(4);
    m_progress->setTextVisible(false);
    column->addWidget(m_progress);
    m_errorLabel = officeLabel(QStringLiteral("profileError"), QString(), 0, false, QStringLiteral("#F44336"));
    column->addWidget(m_errorLabel);

    m_cards = new KeyedCardColumn;
    m_cards->setObjectName(QStringLiteral("profileTripCards"));
    column->addWidget(m_cards);
    // The panel gets no member id on an own profile and the id of the shown person otherwise. For
    // other kinds of member m_assignments stays unset, which is why render() tests it.
    if (m_inputs.trafficMember) {
        std::optional<QString> member;
        if (!m_inputs.ownProfile)
            member = recordId(person());
        m_assignments = new TrafficAssignmentsPanel(m_api, member, m_inputs.onOpenTrip);
        column->addWidget(m_assignments);
    }
    m_documentsBox = new QWidget;
    new QVBoxLayout(m_documentsBox);
    m_documentsBox->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_documentsBox);
    m_settingsBox = new QWidget;
    new QVBoxLayout(m_settingsBox);
    m_settingsBox->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_settingsBox);
    column->addStretch(1);
    m_scroll->setWidget(body);
    outer->addWidget(m_scroll, 1);
    if (m_inputs.footer)
        outer->addWidget(m_inputs.footer);

    // The handler redraws both halves because their texts are translated at the moment they are
    // drawn. Connecting it and drawing for the first time come after the whole frame is built:
    // renderCard() and render() use the title, the tabs, the progress bar and the card column
    // without testing for null.
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() {
        renderCard();
        render();
    });
    renderCard();
    render();

    if (m_inputs.openExtras) {
        // Opened to show the member's extras: the report comes over the hub after its first frame.
        QPointer<SelectedDriverProfilePage> self(this);
        QMetaObject::invokeMethod(
            this, [self]() { if (self) self->openExtrasOnce(); }, Qt::QueuedConnection);
    }
    // No load will run for a traffic member to take m_loading down, so it is cleared here and
    // drawn once more to hide the progress bar. The early return also means that no poller is
    // created.
    if (m_inputs.trafficMember) {
        m_loading = false;
        render();
        return;
    }
    // The first load is not silent, so it shows the progress bar. The polls that follow are
    // silent, and the condition holds them back while another page is in front or a load is still
    // running.
    reload();
    m_poller = new ForegroundPoller(
        m_inputs.pollMs, [this]() { return current() && !m_reloading; }, [this]() { reload(true); }, {}, this);
    m_poller->start();
}

SelectedDriverProfilePage::~SelectedDriverProfilePage()
{
    // The poller exists only if the constructor got past the return for traffic members. Its
    // callbacks hold a bare pointer to this page, so it has to be stopped before the page goes.
    if (m_poller)
        m_poller->dispose();
}

// Tells the poller whether polling is worthwhile. Inside a navigator it is the page in front that
// counts; without one, plain visibility decides. The const_cast is there only because
// Navigator::of() is handed a non-const widget.
bool SelectedDriverProfilePage::current() const
{
    const Navigator *navigator = Navigator::of(const_cast<SelectedDriverProfilePage *>(this));
    return navigator ? shownInCurrentPage(*navigator, this) : isVisible();
}

// Lets the host pass new values without building the page again. What changed is worked out before
// the old values are overwritten, and just the affected half is redrawn: profile, photo and chat
// count belong to the card, the incident counts to the trip rows.
void SelectedDriverProfilePage::setShellValues(const QJsonObject &profile, const QByteArray &photo,
    int unreadNotifications, int unreadChat, const QHash<QString, int> &incidentsByTrip)
{
    const bool profileChanged = profile != m_inputs.profile || photo != m_inputs.photoBytes
        || unreadChat != m_inputs.unreadChat;
    const bool incidentsChanged = incidentsByTrip != m_inputs.incidentsByTrip;
    m_inputs.profile = profile;
    m_inputs.photoBytes = photo;
    m_inputs.unreadNotifications = unreadNotifications;
    m_inputs.unreadChat = unreadChat;
    m_inputs.incidentsByTrip = incidentsByTrip;
    // The badge exists only when the page was built with a notifications callback. Its count is
    // set directly, so a new notification alone causes no redraw.
    if (m_notificationBadge)
        m_notificationBadge->setCount(unreadNotifications);
    if (profileChanged)
        renderCard();
    if (incidentsChanged)
        render();
}

// A profile saved from this page takes precedence over the one handed in by the host, so the
// result of editPlate() or editData() shows at once. Code that needs the member should read it
// here and not from m_inputs.profile.
QJsonObject SelectedDriverProfilePage::person() const
{
    return m_editedProfile.value_or(m_inputs.profile);
}

QString SelectedDriverProfilePage::shownName() const
{
    const QString name = jsonText(person().value(QStringLiteral("full_name")));
    return name.isEmpty() ? quorvane::tr("Conductor") : name;
}

bool SelectedDriverProfilePage::isToday(const QJsonObject &trip) const
{
    return belongsToDailyBoard(trip, Clock::now().toLocalTime());
}

// Gives an empty list for a trip without stored stops. That is the normal case for older trips, as
// runLoad() keeps stops just for trips on the daily board or still to come.
QList<QJsonObject> SelectedDriverProfilePage::stopsOf(const QJsonObject &trip) const
{
    return m_stopsByTrip.value(recordId(trip));
}

QList<QJsonObject> SelectedDriverProfilePage::todaysTrips() const
{
    QList<QJsonObject> list;
    for (const QJsonObject &trip : m_trips)
        if (isToday(trip))
            list << trip;
    sortProfileTrips(list);
    return list;
}

// A trip can satisfy both tests, so those already on today's board are left out; otherwise the
// same trip would appear in both sections of the first tab.
QList<QJsonObject> SelectedDriverProfilePage::upcomingTrips() const
{
    const QDateTime now = Clock::now().toLocalTime();
    QList<QJsonObject> list;
    for (const QJsonObject &trip : m_trips)
        if (isUpcomingAssignedTrip(trip, now) && !isToday(trip))
            list << trip;
    sortScheduledTrips(list);
    return list;
}

void SelectedDriverProfilePage::keyPressEvent(QKeyEvent *event)
{
    // F5 asks for a visible reload and is not passed on; other keys go to the base class.
    if (event->key() == Qt::Key_F5) {
        reload();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- Loading -----------------------------------------------------------------------------------------------------

QCoro::Task<> SelectedDriverProfilePage::reload(bool silent)
{
    if (m_inputs.trafficMember)
        co_return;
    if (m_reloading) {
        // A poll drops a tick; a reload asked by a save or an action runs once the running load has ended, and the
        // running one's answer is not applied: what was read before the change never has the last word.
        if (!silent) {
            // Raising the generation makes the running load's answer stale. For example, a load
            // that started as generation 5 finds 6 when it ends, drops what it read and, because
            // of m_rerun, starts again as generation 7.
            ++m_generation;
            m_rerun = true;
        }
        co_return;
    }
    co_await runLoad(silent);
}

// Reads the member's trips, completes the stops of those that are shown and replaces both lists
// together at the end, so render() does not see trips of one answer with stops of another. Callers
// must go through reload(), which keeps a second load from starting while m_reloading is set.
QCoro::Task<> SelectedDriverProfilePage::runLoad(bool silent)
{
    QPointer<SelectedDriverProfilePage> self(this);
    m_reloading = true;
    const int generation = ++m_generation;
    // A silent load leaves the progress bar off and keeps an earlier error on screen until an
    // answer arrives, so a poll does not make the page flicker.
    if (!silent) {
        m_loading = true;
        m_error.reset();
        render();
    }
    const QString path = QStringLiteral("/trips?member_id=") + ApiPath::query(recordId(person()))
        + QStringLiteral("&include_activity=true");
    // The page's pointer to the API is copied because the object may go away during the waits. A
    // null pointer is turned into an exception, so it ends in the same error label as a failed
    // request.
    QPointer<QuorvaneApi> api = m_api;
    try {
        if (!api)
            throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
        const QJsonArray answer = co_await api->getList(path);
        if (!self)
            co_return;
        // One reading of the clock serves the whole list, so a load that runs across midnight does
        // not judge some trips by one day and some by the next.
        const QDateTime now = Clock::now().toLocalTime();
        std::vector<std::pair<QString, QCoro::Task<std::optional<QJsonArray>>>> reads;
        QHash<QString, QList<QJsonObject>> fresh;
        const QList<QJsonObject> all = objectList(answer);
        for (const QJsonObject &trip : all) {
            // Trips outside these two groups stay in m_trips for the summary and the documents
            // tab, but no stops are read for them. A long history therefore does not cost one
            // request per trip.
            if (!belongsToDailyBoard(trip, now) && !isUpcomingAssignedTrip(trip, now))
                continue;
            const QString id = recordId(trip);
            if (id.isEmpty())
                continue;
            // Stops that came with the trip are used as they are; a separate request is made just
            // for trips without a stops array. QCoro tasks start when they are called, so these
            // requests are under way together before the loop below awaits the first one.
            if (trip.value(QStringLiteral("stops")).isArray())
                fresh.insert(id, sortedByOrder(objectList(trip.value(QStringLiteral("stops")))));
            else
                reads.emplace_back(id, optionalList(api, tripPath(id, QStringLiteral("/stops"))));
        }
        for (auto &[id, read] : reads) {
            const std::optional<QJsonArray> stops = co_await std::move(read);
            if (!self)
                co_return;
            // A failed stops request does not fail the load. The stops from the previous load are
            // kept if there are any, so a card does not lose its timeline through one bad answer;
            // without them the trip has no entry and stopsOf() returns an empty list.
            if (stops)
                fresh.insert(id, sortedByOrder(objectList(*stops)));
            else if (m_stopsByTrip.contains(id))
                fresh.insert(id, m_stopsByTrip.value(id));
        }
        // Applied only if no reload was asked for in the meantime; see reload(). A good answer
        // also clears the error left by an earlier poll.
        if (m_generation == generation) {
            m_stopsByTrip = fresh;
            m_trips = all;
            m_error.reset();
        }
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        // The trips and stops of the last good load remain, so the error appears above the old
        // cards instead of replacing them. A silent poll that fails reports its error here too.
        if (m_generation == generation)
            m_error = failureText(error);
    }
    // The flags must come down before render(), which reads m_loading for the progress bar and the
    // empty notice. Nothing is awaited between here and the rerun, so no poll can slip in ahead of
    // it.
    m_reloading = false;
    m_loading = false;
    render();
    // The mark is cleared before the second run, so that a reload asked for during that run can
    // set it again and get a run of its own.
    if (m_rerun) {
        m_rerun = false;
        co_await runLoad(false);
    }
}

// Trip and callback are taken by value because they must live in the coroutine until the callback
// has finished. An empty callback is allowed and leads straight to the reload, which also runs
// when the callback changed nothing.
QCoro::Task<> SelectedDriverProfilePage::tripAction(QJsonObject trip, TripAction callback)
{
    QPointer<SelectedDriverProfilePage> self(this);
    if (callback)
        co_await callback(trip);
    if (self)
        co_await self->reload();
}

// Moves a trip to a new place in today's work list and saves the order. The position is the
// 1-based one shown by the card's order button. m_savingOrder lets one move through at a time,
// since a second one would be worked out from an order that is just being replaced.
QCoro::Task<> SelectedDriverProfilePage::moveProfileTrip(QString tripId, int position)
{
    if (m_savingOrder)
        co_return;
    // The change is worked out from the data as loaded. When the move yields no change there is
    // nothing to save, and the method ends before the flag is set, so no card is redrawn.
    const QList<QJsonObject> workList = R::todaysWorkList(m_trips, m_stopsByTrip, Clock::now().toLocalTime());
    const std::optional<R::OrderChange> change = R::moveInWorkList(workList, m_stopsByTrip, tripId, position);
    if (!change)
        co_return;
    // The flag is part of the cards' signature in render(), so drawing now gives the order buttons
    // their disabled state while the request runs.
    m_savingOrder = true;
    render();
    QPointer<SelectedDriverProfilePage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    try {
        if (!api)
            throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
        // Both the old and the new ids are passed along, together with the local date the order
        // belongs to.
        QCoro::Task<> save = persistTripOrder(
            api, recordId(person()), Clock::now().toLocalTime().date(), change->oldIds, change->newIds);
        co_await std::move(save);
    } catch (const std::exception &error) {
        if (self)
            showTransientMessage(self, UiStrings::serverError(failureText(error)));
    }
    if (!self)
        co_return;
    // Reached after success and failure alike: the flag has to come down in both cases or the
    // order buttons would stay disabled. The reload then shows the order the server really holds,
    // whether or not the move was saved.
    m_savingOrder = false;
    render();
    co_await reload();
}

// ---- Actions -----------------------------------------------------------------------------------------------------

QCoro::Task<> SelectedDriverProfilePage::openExtrasOnce()
{
    // Closing the report returns to the hub, which stays open like any profile.
    QCoro::Task<> report = pushExtrasReport(this, m_api, recordId(person()), true, m_inputs.onOpenTrip);
    co_await std::move(report);
}

// Tab 1 opens a page of its own, and so does tab 2 when the host has taken over the documents. In
// these cases m_tab keeps its value, and render() puts the checked mark back on the tab that is
// still open, as the click may have moved it.
void SelectedDriverProfilePage::selectTab(int tab)
{
    if (tab == 1) {
        if (m_inputs.contractor) {
            WorkCalendarPage::Inputs inputs;
            inputs.contractor = true;
            inputs.memberId = recordId(person());
            inputs.memberName = shownName();
            inputs.onOpenTrip = m_inputs.onOpenTrip;
            Navigator::pushOver(this, new WorkCalendarPage(m_api, std::move(inputs)));
        } else {
            // Three cases come out of these two conditions. An own traffic profile passes no
            // member and true, another own profile passes its id and false, and somebody else's
            // profile passes the id and true.
            std::optional<QString> member;
            if (!(m_inputs.ownProfile && m_inputs.trafficMember))
                member = recordId(person());
            pushExtrasReport(this, m_api, member, !(m_inputs.ownProfile && !m_inputs.trafficMember),
                m_inputs.onOpenTrip);
        }
        render();
        return;
    }
    if (tab == 2 && m_inputs.onDocuments) {
        m_inputs.onDocuments();
        render();
        return;
    }
    m_tab = std::clamp(tab, 0, 3);
    render();
}

// Counts over the whole of m_trips, not just today's, without movements of empty trailers. The
// three statuses need not add up to the total: with 5 closed, 2 open, 1 cancelled and 1 in
// progress the sheet shows 9, 5, 2 and 1.
void SelectedDriverProfilePage::openDriverSummary()
{
    int total = 0;
    int closed = 0;
    int open = 0;
    int cancelled = 0;
    for (const QJsonObject &trip : m_trips) {
        if (isEmptyTrailerMovement(trip, stopsOf(trip)))
            continue;
        ++total;
        const QString status = jsonText(trip.value(QStringLiteral("status")));
        // Each comparison adds 1 or 0 to its counter.
        closed += status == QLatin1String("closed");
        open += status == QLatin1String("open");
        cancelled += status == QLatin1String("cancelled");
    }
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("driverSummarySheet"));
    QVBoxLayout *column = sheetColumn(content);
    column->addWidget(sheetTitle(quorvane::tr("Resumen personal")));
    column->addWidget(officeLabel(QStringLiteral("summaryLine"), quorvane::tr("Viajes totales: {0}", total)));
    column->addWidget(officeLabel(QStringLiteral("summaryLine"), quorvane::tr("Completados: {0}", closed)));
    column->addWidget(officeLabel(QStringLiteral("summaryLine"), quorvane::tr("Viajes abiertos: {0}", open)));
    column->addWidget(officeLabel(QStringLiteral("summaryLine"), quorvane::tr("Cancelados: {0}", cancelled)));
    showBottomSheet(this, content);
}

// No value from the dialog means that nothing was changed. Otherwise the edited record becomes the
// one person() returns, both halves are redrawn because the plate appears on the card and in the
// settings tab, and the host is told last.
QCoro::Task<> SelectedDriverProfilePage::editPlate()
{
    QPointer<SelectedDriverProfilePage> self(this);
    QCoro::Task<std::optional<QJsonObject>> dialog = editProfileTruckPlate(this, m_api, person(), m_inputs.ownProfile);
    const std::optional<QJsonObject> edited = co_await std::move(dialog);
    if (!self || !edited)
        co_return;
    m_editedProfile = *edited;
    renderCard();
    render();
    if (m_inputs.onProfileChanged)
        m_inputs.onProfileChanged(*edited);
}

// The host handles the member's own settings, and this page does not wait for a result. For
// somebody else the settings page is pushed and awaited; if it closes without a record, the shown
// profile stays as it was.
QCoro::Task<> SelectedDriverProfilePage::editData()
{
    if (m_inputs.ownProfile) {
        if (m_inputs.onOwnSettings)
            m_inputs.onOwnSettings();
        co_return;
    }
    QPointer<SelectedDriverProfilePage> self(this);
    QCoro::Task<QVariant> pushed = Navigator::pushOver(this, new ProfileSettingsPage(m_api, person(), false, false));
    const QVariant saved = co_await std::move(pushed);
    const std::optional<QJsonObject> record = pageRecord(saved);
    if (!self || !record)
        co_return;
    m_editedProfile = *record;
    renderCard();
    render();
    if (m_inputs.onProfileChanged)
        m_inputs.onProfileChanged(*record);
}

// A host that supplies its own calendar callback takes over completely. Otherwise the calendar is
// pushed for the member shown here, with the same trip callback as the cards.
QCoro::Task<> SelectedDriverProfilePage::workCalendar()
{
    if (m_inputs.onWorkCalendar) {
        m_inputs.onWorkCalendar();
        co_return;
    }
    WorkCalendarPage::Inputs inputs;
    inputs.contractor = m_inputs.contractor;
    inputs.memberId = recordId(person());
    inputs.memberName = shownName();
    inputs.onOpenTrip = m_inputs.onOpenTrip;
    QCoro::Task<QVariant> pushed = Navigator::pushOver(this, new WorkCalendarPage(m_api, std::move(inputs)));
    co_await std::move(pushed);
}

// Reloads even if no trip was created, as the callback does not report a result. The page may have
// been closed while the creation was open, hence the test.
QCoro::Task<> SelectedDriverProfilePage::addTrip()
{
    QPointer<SelectedDriverProfilePage> self(this);
    if (m_inputs.onCreateTrip)
        co_await m_inputs.onCreateTrip();
    if (self)
        co_await self->reload();
}

// ---- Drawing -----------------------------------------------------------------------------------------------------

void SelectedDriverProfilePage::renderCard()
{
    const QJsonObject member = person();
    const bool traffic = m_inputs.trafficMember;
    // The traffic flag is tested before the contractor flag, so a member with both gets the
    // traffic title. The tooltip below follows the same order.
    m_title->setText(traffic                  ? quorvane::tr("Perfil de tráfico")
            : m_inputs.contractor ? quorvane::tr("Perfil del autónomo")
                                  : quorvane::tr("Perfil del conductor"));
    if (m_inputs.ownProfile)
        m_back->setToolTip(plainToolTip(traffic ? quorvane::tr("Volver al mapa")
                : m_inputs.contractor           ? quorvane::tr("Volver a viajes para autónomos")
                                                : quorvane::tr("Volver a Mis viajes")));
    else
        m_back->setToolTip(plainToolTip(quorvane::tr("Volver")));
    if (m_notifications)
        m_notifications->setToolTip(plainToolTip(quorvane::tr("Notificaciones")));

    // The card's content is built anew: a widget of its own replaces the previous one.
    while (QLayoutItem *item = m_memberColumn->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    auto *contentBox = new QWidget;
    QVBoxLayout *memberColumn = new QVBoxLayout(contentBox);
    memberColumn->setContentsMargins(0, 0, 0, 0);
    m_memberColumn->addWidget(contentBox);
    m_avatar = nullptr;
    auto *head = new QWidget;
    auto *row = new QHBoxLayout(head);
    row->setContentsMargins(0, 0, 0, 0);
    m_avatar = new MemberAvatar(m_api, recordId(member), shownName(), 32);
    const QJsonValue version = member.value(QStringLiteral("photo_version"));
    const QJsonValue hasPhoto = member.value(QStringLiteral("has_profile_photo"));
    // Missing information is passed on as unknown and not as a value: a photo_version that is
    // absent or null, or a has_profile_photo that is no boolean, becomes nullopt. Photo bytes from
    // the host, when there are any, are set afterwards.
    m_avatar->setPhotoState(version.isUndefined() || version.isNull() ? std::nullopt : std::optional(jsonText(version)),
        hasPhoto.isBool() ? std::optional(hasPhoto.toBool()) : std::nullopt);
    if (!m_inputs.photoBytes.isEmpty())
        m_avatar->setPhoto(m_inputs.photoBytes);
    if (m_inputs.ownProfile && m_inputs.onChoosePhoto) {
        auto *photoButton = textButton(new QPushButton);
        photoButton->setObjectName(QStringLiteral("profileAvatarButton"));
        photoButton->setAccessibleName(quorvane::tr("Cambiar foto de perfil"));
        photoButton->setFixedSize(68, 68);
        auto *inner = new QVBoxLayout(photoButton);
        inner->setContentsMargins(2, 2, 2, 2);
        // The avatar lies on top of the button, so it has to let the mouse through for the click
        // to reach the button.
        m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        inner->addWidget(m_avatar);
        connect(photoButton, &QPushButton::clicked, this, [this]() { m_inputs.onChoosePhoto(); });
        row->addWidget(photoButton, 0, Qt::AlignTop);
    } else {
        row->addWidget(m_avatar, 0, Qt::AlignTop);
    }
    auto *texts = new QVBoxLayout;
    texts->addWidget(officeLabel(QStringLiteral("profileName"), shownName(), 18, true));
    // A traffic member has a role line where the others have their plate, and the identity number
    // further down is left out for the same reason. The plate is a button that leads to
    // editPlate(), also when no plate is stored yet.
    if (traffic) {
        texts->addWidget(officeLabel(QStringLiteral("profileRole"),
            jsonText(member.value(QStringLiteral("role"))) == QLatin1String("owner") ? quorvane::tr("Líder")
                                                                                      : quorvane::tr("Jefe de tráfico")));
    } else {
        const QString plate = jsonText(member.value(QStringLiteral("plate")));
        auto *plateButton = flushRowButton(new QPushButton(
            quorvane::tr("Matrícula · {0}", plate.isEmpty() ? quorvane::tr("Sin matrícula") : plate)));
        plateButton->setObjectName(QStringLiteral("profilePlate"));
        connect(plateButton, &QPushButton::clicked, this, [this]() { editPlate(); });
        texts->addWidget(plateButton);
    }
    const QString telephone = jsonText(member.value(QStringLiteral("telephone")));
    texts->addWidget(officeLabel(QStringLiteral("profilePhone"), telephone.isEmpty() ? quorvane::tr("Sin teléfono") : telephone));
    if (!traffic) {
        const QString identity = jsonText(member.value(QStringLiteral("identity_number")));
        texts->addWidget(officeLabel(QStringLiteral("profileIdentity"),
            quorvane::tr("DNI / NIE · {0}", identity.isEmpty() ? quorvane::tr("Pendiente") : identity), 0, false,
            identity.isEmpty() ? QStringLiteral("#F44336") : QStringLiteral("#607D8B")));
    }
    row->addLayout(texts, 1);
    // Just the exact state "active" gives the green mark. Any other value, including a missing
    // one, shows the warning, and the accessible name covers both remaining meanings in one text.
    const bool active = jsonText(member.value(QStringLiteral("state"))) == QLatin1String("active");
    QLabel *state = officeLabel(QStringLiteral("profileState"), QString());
    state->setPixmap(themedIcon(active ? QStringLiteral("check_circle") : QStringLiteral("warning"),
        active ? QColor(0x4C, 0xAF, 0x50) : QColor(0xFF, 0x98, 0x00))
                         .pixmap(24, 24));
    state->setAccessibleName(active ? quorvane::tr("Activo") : quorvane::tr("Pendiente o suspendido"));
    state->setToolTip(plainToolTip(state->accessibleName()));
    row->addWidget(state, 0, Qt::AlignTop);
    memberColumn->addWidget(head);

    if (m_inputs.ownProfile && m_inputs.onChoosePhoto) {
        auto *photo = textButton(new QPushButton(quorvane::tr("Cambiar foto de perfil")));
        photo->setObjectName(QStringLiteral("profileChoosePhoto"));
        connect(photo, &QPushButton::clicked, this, [this]() { m_inputs.onChoosePhoto(); });
        memberColumn->addWidget(photo, 0, Qt::AlignLeft);
    }

    auto *actions = new QHBoxLayout;
    auto *chat = outlinedButton(new QPushButton(quorvane::tr("Chat")));
    chat->setObjectName(QStringLiteral("profileChat"));
    chat->setMinimumHeight(48);
    auto *chatHolder = new QWidget;
    auto *chatLayout = new QHBoxLayout(chatHolder);
    chatLayout->setContentsMargins(0, 0, 0, 0);
    chatLayout->addWidget(chat);
    new ActivityBadge(m_inputs.unreadChat, chat, QStringLiteral("sin leer"));
    connect(chat, &QPushButton::clicked, this, [this]() {
        if (m_inputs.onChat)
            m_inputs.onChat();
    });
    QString callLabel = quorvane::tr("Llamar");
    if (m_inputs.ownProfile)
        callLabel = traffic ? quorvane::tr("Chat general") : quorvane::tr("Llamar tráfico");
    auto *call = outlinedButton(new QPushButton(callLabel));
    call->setObjectName(QStringLiteral("profileCall"));
    call->setMinimumHeight(48);
    // Disabled in one case: somebody else's traffic profile without a telephone number. On the
    // other profiles the button stays enabled even when the card says that there is no telephone.
    call->setEnabled(!(traffic && !m_inputs.ownProfile && telephone.isEmpty()));
    connect(call, &QPushButton::clicked, this, [this]() {
        if (m_inputs.onCall)
            m_inputs.onCall();
    });
    auto *summary = outlinedButton(new QPushButton(quorvane::tr("Resumen")));
    summary->setObjectName(QStringLiteral("profileSummary"));
    summary->setMinimumHeight(48);
    // The summary of the host has priority; without one the page counts its own loaded trips.
    connect(summary, &QPushButton::clicked, this, [this]() {
        if (m_inputs.onSummary)
            m_inputs.onSummary();
        else
            openDriverSummary();
    });
    actions->addWidget(chatHolder, 1);
    // On an own profile the stretch factors 1, 2 and 1 give this button half of the row, which
    // makes room for its longer label; otherwise the three share the row equally.
    actions->addWidget(call, m_inputs.ownProfile ? 2 : 1);
    actions->addWidget(summary, 1);
    memberColumn->addLayout(actions);
}

// The card for moving an empty trailer. It leads to the journey schedule by trip id and offers
// none of the editing buttons of journeyRow(). The holder's bottom margin of 14 sets it apart from
// the next card, as journeyRow() does with its own.
QWidget *SelectedDriverProfilePage::movementCard(const QJsonObject &trip)
{
    QPointer<SelectedDriverProfilePage> self(this);
    const QString id = recordId(trip);
    QWidget *card = new EmptyMovementCard(
        [self, id]() {
            if (self)
                pushJourneySchedule(self, self->m_api, id);
        },
        trip, stopsOf(trip));
    auto *holder = new QWidget;
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 14);
    column->addWidget(card);
    return holder;
}

// Builds the card of one trip, for today's, scheduled and finished trips alike. What it offers
// depends on the trip's status, on whose profile this is and on which callbacks the host has set.
// The number is for the title only; actions work with the trip or its id.
QWidget *SelectedDriverProfilePage::journeyRow(const QJsonObject &trip, int number)
{
    const QList<QJsonObject> loaded = stopsOf(trip);
    // Movements are sent to their own card here too, so a caller may pass them without sorting
    // them out first, as the scheduled and finished sections do.
    if (isEmptyTrailerMovement(trip, loaded))
        return movementCard(trip);
    QPointer<SelectedDriverProfilePage> self(this);
    const QString status = jsonText(trip.value(QStringLiteral("status")));
    const QString id = recordId(trip);
    const bool deposited = driverSegmentDeposited(trip);
    const QString accent = accentOf(trip);
    // The trip is copied into the lambda, which can be called long after the reference passed to
    // this method is gone. Going through tripAction() is what makes the page load again after the
    // action.
    auto run = [self, trip](TripAction TripAction_) {
        if (self)
            self->tripAction(trip, TripAction_);
    };
    const TripAction reloadAfter = [self](QJsonObject) { return self ? self->reload() : nothing(); };
    // Handed to the buttons that change the trip themselves, so that they can await the reload.
    // The card can outlive the page's interest in it, so a vanished page gives a finished task.
    const std::function<QCoro::Task<>()> reloadChanged = [self]() { return self ? self->reload() : nothing(); };

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto *head = new QHBoxLayout;
    auto *title = textButton(new QPushButton(quorvane::tr("Viaje {0}", number)));
    title->setObjectName(QStringLiteral("profileTripTitle"));
    QFont font = title->font();
    font.setPixelSize(20);
    font.setBold(true);
    title->setFont(font);
    connect(title, &QPushButton::clicked, this, [run, open = m_inputs.onOpenTrip]() { run(open); });
    head->addWidget(title);
    head->addStretch(1);
    // The driver is changed here only on somebody else's profile and while the trip is still
    // scheduled.
    if (!m_inputs.ownProfile && status == QLatin1String("scheduled"))
        head->addWidget(new TripDriverButton(m_api, trip, reloadChanged));
    const QList<QJsonObject> freight
        = R::freightOrder(R::todaysWorkList(m_trips, m_stopsByTrip, Clock::now().toLocalTime()), m_stopsByTrip);
    // The place counts from 1, and 0 stands for a trip that is not in today's freight list. With
    // the ids A, B, C and this card for B, the loop stops counting at i = 1 and gives 2 of 3.
    int position = 0;
    for (int i = 0; i < freight.size(); ++i)
        if (recordId(freight[i]) == id)
            position = i + 1;
    // Ordering needs a trip still to be worked on and at least two to choose between. A scheduled
    // trip that is not in today's list has position 0 and gets no button.
    if (m_tab == 0 && activeWorkTrip(trip) && freight.size() > 1 && position > 0) {
        auto *order = new TripOrderButton;
        order->setObjectName(QStringLiteral("profileTripOrder"));
        order->setInputs(position, int(freight.size()), !m_savingOrder, [self, id](int to) {
            if (self)
                self->moveProfileTrip(id, to);
        });
        head->addWidget(order);
    }
    // Shown during the journey, and only if the host can open the incidents. A trip without an
    // entry in the map counts 0 incidents, which leaves the button in place but passes false to
    // the pulse icon.
    if (status == QLatin1String("in_progress") && m_inputs.onTripIncidents) {
        const int count = m_inputs.incidentsByTrip.value(id, 0);
        auto *incidents = new QToolButton;
        styleBarButton(incidents);
        incidents->setObjectName(QStringLiteral("profileTripIncidents"));
        incidents->setToolTip(plainToolTip(quorvane::tr("Incidencias del viaje")));
        incidents->setAccessibleName(quorvane::tr("Incidencias del viaje"));
        incidents->setFixedSize(40, 40);
        auto *iconLayout = new QVBoxLayout(incidents);
        iconLayout->setContentsMargins(7, 7, 7, 7);
        auto *pulse = new IncidentPulseIcon(count > 0, 26);
        // The icon covers the button, so mouse events have to pass through it.
        pulse->setAttribute(Qt::WA_TransparentForMouseEvents);
        iconLayout->addWidget(pulse);
        new ActivityBadge(count, incidents, QStringLiteral("incidencias sin ver"));
        connect(incidents, &QToolButton::clicked, this, [self, trip]() {
            if (self && self->m_inputs.onTripIncidents)
                self->m_inputs.onTripIncidents(trip);
        });
        head->addWidget(incidents);
    }
    QLabel *chip = officeLabel(QStringLiteral("profileTripChip"), R::profileChip(trip), 0, true);
    chip->setWordWrap(false);
    chip->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 10px; padding: 3px 10px;")
                            .arg(accent, styleColor(accent, 0x1A)));
    chip->setMaximumWidth(360);
    head->addWidget(chip);
    column->addLayout(head);

    const QList<QJsonObject> stops = R::profileStops(trip, loaded);
    addStopTimeline(
        column, stops, id,
        [deposited](const QJsonObject &stop) {
            // Before the deposit the timeline shows the planned time. Afterwards it shows the
            // latest step recorded: a stop with arrived_at 09:10 and appointment_at 08:30, but
            // neither finished_at nor started_at, gives 09:10 instead of 08:30. With none of the
            // four, hour() gets a null value.
            if (!deposited)
                return R::hour(stop.value(QStringLiteral("appointment_at")));
            for (const char *key : { "finished_at", "started_at", "arrived_at", "appointment_at" })
                if (present(stop, QLatin1String(key)))
                    return R::hour(stop.value(QLatin1String(key)));
            return R::hour(QJsonValue());
        },
        [run, open = m_inputs.onOpenTrip]() { run(open); });

    if (trip.value(QStringLiteral("deposit")).isObject())
        column->addWidget(new TrailerDepositCard(m_api, trip, reloadChanged, false));
    // Needs somebody else's profile and a host that allows editing; a driver looking at his own
    // trips does not get it.
    if (!m_inputs.ownProfile && m_inputs.onEditTrip)
        column->addWidget(new TrafficCompleteButton(m_api, trip, true, reloadChanged));
    const QString note = jsonText(trip.value(QStringLiteral("closing_note"))).trimmed();
    if (!note.isEmpty())
        column->addWidget(officeLabel(QStringLiteral("profileTripNote"), note));
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    auto *albaran = rowButton(new QPushButton(themedIcon(QStringLiteral("description"), AppTheme::primary),
        quorvane::tr("Ver albarán") + QStringLiteral("  ›")));
    albaran->setObjectName(QStringLiteral("profileTripDocuments"));
    // Falls back to opening the trip when the host has no separate documents callback. With
    // neither of the two, the click comes down to a reload.
    connect(albaran, &QPushButton::clicked, this,
        [run, docs = m_inputs.onTripDocuments, open = m_inputs.onOpenTrip]() { run(docs ? docs : open); });
    column->addWidget(albaran);
    // A closed, cancelled or transferred trip can no longer be changed, so the whole row is left
    // out. In the remaining states the edit button is shown but stays disabled when the status
    // forbids editing or the host has no callback for it.
    if (!m_inputs.ownProfile && status != QLatin1String("closed") && status != QLatin1String("cancelled")
        && status != QLatin1String("transferred")) {
        auto *row = new QHBoxLayout;
        auto *edit = outlinedButton(new QPushButton(quorvane::tr("Editar viaje")));
        edit->setObjectName(QStringLiteral("profileTripEdit"));
        edit->setMinimumHeight(56);
        edit->setEnabled(canEditTrafficTrip(status) && m_inputs.onEditTrip);
        connect(edit, &QPushButton::clicked, this, [run, editTrip = m_inputs.onEditTrip]() { run(editTrip); });
        auto *trailer = new TripTrailerButton(m_api, trip, true, reloadChanged);
        trailer->setMinimumHeight(56);
        auto *cancel = new CargoCancellationButton(m_api, trip, true, false, reloadChanged);
        cancel->setMinimumHeight(56);
        row->addWidget(edit, 1);
        row->addWidget(trailer, 1);
        row->addWidget(cancel, 1);
        column->addLayout(row);
    }
    Q_UNUSED(reloadAfter);
    auto *holder = new QWidget;
    auto *holderColumn = new QVBoxLayout(holder);
    holderColumn->setContentsMargins(0, 0, 0, 14);
    holderColumn->addWidget(new SoftCard(content, 15));
    return holder;
}

// Brings the tabs, notices and contents in line with the page's state. It can be called at any
// time after construction and is called after each change of m_tab, m_loading, m_savingOrder or
// the trips; a change without this call would not be seen until the next poll.
void SelectedDriverProfilePage::render()
{
    const bool traffic = m_inputs.trafficMember;
    const QString tabKeys[4] = { traffic ? QStringLiteral("Mi jornada") : QStringLiteral("Viajes de hoy"),
        m_inputs.contractor ? QStringLiteral("Calendario") : QStringLiteral("Extras"), QStringLiteral("Documentos"),
        QStringLiteral("Ajustes") };
    for (int i = 0; i < 4; ++i) {
        m_tabs[i]->setText(quorvane::tr(tabKeys[i]));
        m_tabs[i]->setChecked(i == m_tab);
    }
    // The notice is for the member's own profile. A profile without the field reads as false and
    // hides it.
    const bool passwordShown
        = m_inputs.ownProfile && person().value(QStringLiteral("password_change_required")).toBool();
    if (auto *frame = qobject_cast<QWidget *>(m_passwordCard->property("frame").value<QObject *>()))
        frame->setVisible(passwordShown);
    m_progress->setVisible(m_loading);
    m_errorLabel->setVisible(m_error.has_value());
    if (m_error)
        m_errorLabel->setText(UiStrings::serverError(*m_error));

    // Tab 0.
    QList<KeyedCardColumn::Entry> entries;
    const QString language = UiStrings::currentLanguage;
    if (m_tab == 0 && !traffic) {
        const QList<QJsonObject> today = todaysTrips();
        const QList<QJsonObject> upcoming = upcomingTrips();
        const QString dateText = UiStrings::fullDate(Clock::now().toLocalTime().date(), true);
        entries.append({ QStringLiteral("profile-today-heading"), QJsonArray { language, dateText }, [dateText]() {
                            auto *box = new QWidget;
                            auto *c = new QVBoxLayout(box);
                            c->setContentsMargins(0, 0, 0, 0);
                            c->addWidget(officeLabel(QStringLiteral("todayHeading"), quorvane::tr("Viajes de hoy"), 18, true));
                            c->addWidget(officeLabel(QStringLiteral("todayDate"), dateText, 0, false, QStringLiteral("#607D8B")));
                            return box;
                        } });
        // Not shown during a visible load, because an empty list then may just mean that the
        // answer has not arrived. Scheduled trips do not count here, so the notice can stand above
        // them.
        if (today.isEmpty() && !m_loading)
            entries.append({ QStringLiteral("profile-empty"), language, []() {
                                return new SoftCard(officeLabel(QStringLiteral("profileEmpty"),
                                    quorvane::tr("No hay viajes para mostrar.")));
                            } });
        const QJsonObject rowState { { "language", language }, { "saving", m_savingOrder }, { "tab", m_tab },
            { "today", QJsonArray() } };
        QJsonArray todayIds;
        for (const QJsonObject &trip : today)
            todayIds.append(recordId(trip));
        // Gathers what a card is drawn from besides the trip itself: stops, number, language, the
        // saving flag, the order of today's trips and the incident count. If journeyRow() comes to
        // depend on more page state, it belongs in here as well, or a card could go on showing the
        // old state.
        auto signature = [&](const QJsonObject &trip, int number) {
            const QString id = recordId(trip);
            QJsonArray stops;
            for (const QJsonObject &stop : stopsOf(trip))
                stops.append(stop);
            return QJsonObject { { "trip", trip }, { "stops", stops }, { "number", number }, { "state", rowState },
                { "order", todayIds }, { "incidents", m_inputs.incidentsByTrip.value(id, 0) } };
        };
        // Numbers a trip by its place among today's trips, skipping movements. With a finished
        // trip A, a movement and an open trip B, A is 1 and B is 2. B keeps its 2 although it is
        // drawn above A, since finished trips come last.
        auto numberAt = [&](int index) {
            int count = 0;
            for (int j = 0; j <= index; ++j)
                count += !isEmptyTrailerMovement(today[j], stopsOf(today[j]));
            return count;
        };
        for (int i = 0; i < today.size(); ++i) {
            const QJsonObject &trip = today[i];
            if (finished(trip) || isEmptyTrailerMovement(trip, stopsOf(trip)))
                continue;
            // The number and the trip are copied into the builder, because today and upcoming are
            // local lists and numberAt() refers to them.
            const int number = numberAt(i);
            entries.append({ QStringLiteral("profile-trip-") + recordId(trip), signature(trip, number),
                [this, trip, number]() { return journeyRow(trip, number); } });
        }
        if (!upcoming.isEmpty()) {
            entries.append({ QStringLiteral("profile-upcoming-heading"), language, []() {
                                auto *box = new QWidget;
                                auto *c = new QVBoxLayout(box);
                                c->setContentsMargins(0, 0, 0, 0);
                                auto *line = new QFrame;
                                line->setFrameShape(QFrame::HLine);
                                c->addWidget(line);
                                c->addWidget(officeLabel(QStringLiteral("upcomingHeading"),
                                    quorvane::tr("Viajes programados"), 18, true));
                                return box;
                            } });
            // Scheduled trips have their own count from 1, separate from today's. Their key prefix
            // differs too, so a trip that moves from this section to today's gets a new key.
            for (int i = 0; i < upcoming.size(); ++i) {
                const QJsonObject trip = upcoming[i];
                const int number = i + 1;
                entries.append({ QStringLiteral("profile-scheduled-") + recordId(trip), signature(trip, number),
                    [this, trip, number]() {
                        auto *box = new QWidget;
                        auto *c = new QVBoxLayout(box);
                        c->setContentsMargins(0, 0, 0, 0);
                        c->addWidget(new ScheduledTripLabel(trip));
                        c->addWidget(journeyRow(trip, number));
                        return box;
                    } });
            }
        }
        // Movements carry no number; the 0 serves the signature alone and does not appear on the
        // card.
        for (const QJsonObject &trip : today)
            if (activeWorkTrip(trip) && isEmptyTrailerMovement(trip, stopsOf(trip)))
                entries.append({ QStringLiteral("profile-movement-") + recordId(trip), signature(trip, 0),
                    [this, trip]() { return movementCard(trip); } });
        for (int i = 0; i < today.size(); ++i) {
            const QJsonObject &trip = today[i];
            if (!finished(trip))
                continue;
            const int number = numberAt(i);
            entries.append({ QStringLiteral("profile-finished-") + recordId(trip), signature(trip, number),
                [this, trip, number]() { return journeyRow(trip, number); } });
        }
    }
    // On the other tabs and for a traffic member the list is still empty at this point, so sync()
    // receives no entries for the hidden column.
    m_cards->setVisible(m_tab == 0 && !traffic);
    m_cards->sync(entries);
    if (m_assignments)
        m_assignments->setVisible(m_tab == 0);

    // Tab 2: the trips' documents.
    m_documentsBox->setVisible(m_tab == 2);
    // Empties a box but keeps its layout for the next content. As in renderCard(), widgets are
    // deleted later, since a click inside the box can lead back to render().
    auto clear = [](QWidget *box) {
        while (QLayoutItem *item = box->layout()->takeAt(0)) {
            if (QWidget *w = item->widget()) {
                w->hide();
                w->deleteLater();
            }
            delete item;
        }
    };
    // Built when the tab is shown and again only when the trips or the language change: a member with a long
    // history has a line per trip ever made, which a poll every few seconds must not make again.
    const bool documentsCurrent = m_documentsBuilt && m_documentsTrips == m_trips
        && m_documentsLanguage == UiStrings::currentLanguage;
    // Leaving the tab lets go of the lines and of the copied trips. The separate flag is needed:
    // for a member without trips the cleared copy would equal m_trips, and without the flag the
    // tab would stay blank on the next visit.
    if (m_tab != 2 && m_documentsBuilt) {
        clear(m_documentsBox);
        m_documentsBuilt = false;
        m_documentsTrips.clear();
    }
    if (m_tab == 2 && !documentsCurrent) {
        clear(m_documentsBox);
        m_documentsBuilt = true;
        m_documentsTrips = m_trips;
        m_documentsLanguage = UiStrings::currentLanguage;
        auto *box = new QWidget;
        auto *c = new QVBoxLayout(box);
        c->addWidget(officeLabel(QStringLiteral("documentsHeading"), quorvane::tr("Documentos de los viajes"), 0, true));
        c->addWidget(officeLabel(QStringLiteral("documentsText"),
            quorvane::tr("Elige un viaje para consultar sus albaranes y carta de porte.")));
        QPointer<SelectedDriverProfilePage> self(this);
        for (const QJsonObject &trip : m_trips) {
            auto *line = rowButton(new QPushButton(themedIcon(QStringLiteral("description"), AppTheme::primary),
                quorvane::tr("Viaje {0}", jsonText(trip.value(QStringLiteral("reference"))))));
            line->setObjectName(QStringLiteral("documentsTrip"));
            // Opens the trip directly and not through tripAction(), so no reload follows on
            // return.
            connect(line, &QPushButton::clicked, this, [self, trip]() {
                if (self && self->m_inputs.onOpenTrip)
                    self->m_inputs.onOpenTrip(trip);
            });
            c->addWidget(line);
        }
        m_documentsBox->layout()->addWidget(new SoftCard(box));
    }

    // Tab 3: the member's data.
    m_settingsBox->setVisible(m_tab == 3);
    // Unlike the documents, this short content is built again at every render while the tab is
    // open, so an edited profile or a new language shows without further comparison.
    clear(m_settingsBox);
    if (m_tab == 3) {
        const QJsonObject member = person();
        auto *box = new QWidget;
        auto *c = new QVBoxLayout(box);
        c->addWidget(officeLabel(QStringLiteral("settingsHeading"),
            traffic ? quorvane::tr("Perfil de tráfico")
                    : (m_inputs.contractor ? quorvane::tr("Datos del autónomo") : quorvane::tr("Datos del conductor")),
            0, true));
        if (!traffic) {
            const QString plate = jsonText(member.value(QStringLiteral("plate")));
            c->addWidget(officeLabel(QStringLiteral("settingsPlate"),
                quorvane::tr("Matrícula: {0}", plate.isEmpty() ? quorvane::tr("Sin matrícula") : plate)));
        }
        c->addWidget(officeLabel(
            QStringLiteral("settingsState"), quorvane::tr("Estado: {0}", jsonText(member.value(QStringLiteral("state"))))));
        c->addWidget(officeLabel(
            QStringLiteral("settingsRole"), quorvane::tr("Tipo: {0}", jsonText(member.value(QStringLiteral("role"))))));
        // Somebody else's traffic profile is the one case without the edit button.
        if (!(traffic && !m_inputs.ownProfile)) {
            auto *edit = outlinedButton(new QPushButton(quorvane::tr("Editar datos y acceso")));
            edit->setObjectName(QStringLiteral("settingsEdit"));
            connect(edit, &QPushButton::clicked, this, [this]() { editData(); });
            c->addWidget(edit, 0, Qt::AlignLeft);
        }
        m_settingsBox->layout()->addWidget(new SoftCard(box));
    }
}

} // namespace quorvane
