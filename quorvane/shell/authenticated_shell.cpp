#include "quorvane/shell/authenticated_shell.h"

#include "quorvane/maps/viewport_pins.h"
#include "quorvane/ui/activity_badge.h"
#include "quorvane/messaging/urgent_staff_messages.h"

#include "platform/clock.h"
#include "platform/current_page.h"
#include "platform/dialogs.h"
#include "platform/map_view/map_view.h"
#include "platform/navigator.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/company_maps/fleet_map_state.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/maps/pale_map_layer.h"
#include "quorvane/notifications/push_service.h"
#include "quorvane/core/same_ui_data.h"
#include "quorvane/shell/service_activity.h"
#include "quorvane/shell/shell_fleet.h"
#include "quorvane/shell/shell_sections.h"
#include "quorvane/ui/page_result.h"
#include "quorvane/media/member_avatar.h"
#include "quorvane/ui/dock_tab.h"
#include "quorvane/ui/elided_label.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/quorvane_brand.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

const QString dark = QStringLiteral("#1A2230");
// The desktop font's size at which text is drawn at scale 1.
constexpr double baseDesktopPointSize = 10.0;

} // namespace

TrafficHeaderMetrics trafficHeaderMetrics(double w, double textScale)
{
    TrafficHeaderMetrics m;
    m.compact = w < 860 || textScale > 1.3;
    if (!m.compact)
        return m;
    m.identityWidth = std::clamp((w - 48) * 0.29, 78.0, 200.0);
    m.gap = 1;
    m.actionSize = std::clamp((w - 48 - m.identityWidth - 8) / 6 - 2 * m.gap, 26.0, 48.0);
    m.iconSize = std::clamp(m.actionSize * 0.48, 15.0, 23.0);
    return m;
}

AuthenticatedShell::AuthenticatedShell(QuorvaneApi *api, const QJsonObject &membership, const QJsonObject &company,
    LogoutCallback onLogout, LanguageCallback onLanguageChanged, ShellTimings timings, QWidget *parent)
    : QWidget(parent),
      m_api(api),
      m_membership(membership),
      m_company(company),
      m_onLogout(std::move(onLogout)),
      m_onLanguageChanged(std::move(onLanguageChanged)),
      m_timings(timings),
      m_selectedDay(Clock::now()),
      m_pushService(std::make_unique<PushService>())
{
    setObjectName(QStringLiteral("authenticatedShell"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xF4, 0xF6, 0xF9));
    setPalette(pal);
    setFocusPolicy(Qt::StrongFocus);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // The whole interface follows the language at once: the frame is built again in the new language.
    m_languageObserver = connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() {
        m_frameKey.clear();
        rebuild();
    });
    rebuild();
}

AuthenticatedShell::~AuthenticatedShell()
{
    dispose();
}

// ---- Role and identity -------------------------------------------------------------------------------------------

QuorvaneApi *AuthenticatedShell::api() const
{
    return m_api;
}

QString AuthenticatedShell::role() const
{
    const QString r = jsonText(effectiveProfile().value(QStringLiteral("role")));
    return r.isEmpty() ? QStringLiteral("driver") : r;
}

bool AuthenticatedShell::traffic() const
{
    const QString r = role();
    return r == QLatin1String("owner") || r == QLatin1String("dispatcher");
}

bool AuthenticatedShell::contractor() const
{
    return role() == QLatin1String("contractor");
}

QString AuthenticatedShell::myId() const
{
    return jsonText(m_membership.value(QStringLiteral("id")));
}

QString AuthenticatedShell::name() const
{
    const QString n = jsonText(effectiveProfile().value(QStringLiteral("full_name")));
    return n.isEmpty() ? quorvane::tr("Conductor") : n;
}

QString AuthenticatedShell::plate() const
{
    const QString p = jsonText(effectiveProfile().value(QStringLiteral("plate")));
    return p.isEmpty() ? quorvane::tr("Sin matrícula") : p;
}

double AuthenticatedShell::textScale()
{
    // The member's desktop font sets how large text is drawn, as a phone's text size setting would.
    const QFont font = QGuiApplication::font();
    double points = font.pointSizeF();
    if (points <= 0)
        points = font.pixelSize() * 72.0 / 96.0;
    return points > 0 ? points / baseDesktopPointSize : 1.0;
}

bool AuthenticatedShell::compactTrafficHeader() const
{
    return trafficHeaderMetrics(width(), textScale()).compact;
}

bool AuthenticatedShell::driverHomeLayout() const
{
    return !traffic() && !contractor() && m_section == ShellSection::home;
}

// ---- Sections ----------------------------------------------------------------------------------------------------

void AuthenticatedShell::goSection(const QString &target)
{
    if (target == m_section)
        return;
    // Leaving the map: a device position that arrives later no longer moves it.
    if (target != ShellSection::home && m_fleet)
        m_fleet->mapStart()->claim();
    if (target == ShellSection::home)
        m_sectionHistory.clear();
    else
        m_sectionHistory.append(m_section);
    m_section = target;
    rebuild();
    if (target == ShellSection::home)
        refreshPlaceFeed();
}

// The places of the fleet map are read again at once (the feed itself checks that the map is live and shown).
void AuthenticatedShell::refreshPlaceFeed()
{
    if (m_fleet)
        m_fleet->pinFeed()->refresh();
}

void AuthenticatedShell::backSection()
{
    if (m_section == ShellSection::home)
        return;
    m_section = m_sectionHistory.isEmpty() ? ShellSection::home : m_sectionHistory.takeLast();
    rebuild();
}

bool AuthenticatedShell::routeIsCurrent() const
{
    const Navigator *nav = Navigator::of(const_cast<AuthenticatedShell *>(this));
    return !nav || shownInCurrentPage(*nav, this);
}

// ---- Life cycle --------------------------------------------------------------------------------------------------

void AuthenticatedShell::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_started)
        start();
}

void AuthenticatedShell::start()
{
    if (m_started || m_disposed)
        return;
    m_started = true;
    m_resumed = AppLifecycle::instance().isForeground();
    m_lifecycleObserver = connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this,
        [this](AppLifecycle::State state) { onLifecycleChanged(state); });

    m_activity = new ServiceActivity(
        m_api, [this]() { return shown() && m_resumed; }, {}, this);
    m_activity->setPeriodMs(m_timings.heartbeatMs);
    m_activity->start();

    refresh();
    loadPhoto();
    loadOffers();

    m_offersTimer = new QTimer(this);
    m_offersTimer->setInterval(m_timings.offersMs);
    connect(m_offersTimer, &QTimer::timeout, this, [this]() { offersTick(); });
    m_offersTimer->start();
    refreshIncidentBadge();
    m_countsTimer = new QTimer(this);
    m_countsTimer->setInterval(m_timings.countsMs);
    connect(m_countsTimer, &QTimer::timeout, this, [this]() { countsTick(); });
    m_countsTimer->start();
    if (traffic())
        ShellFleetOps::ensureState(this)->start();

    QPointer<AuthenticatedShell> guard(this);
    PushCallbacks callbacks;
    callbacks.openTrip = [guard](const QString &id) {
        if (guard)
            guard->openPushedTrip(id);
    };
    callbacks.reloadActivityCounts = [guard]() {
        if (guard)
            guard->refreshIncidentBadge();
    };
    callbacks.openVacationRequest = [guard](const QString &id) {
        if (guard)
            guard->openPushedVacationRequest(id);
    };
    callbacks.openConversation = [guard](const QString &id) {
        if (guard)
            guard->openConversation(id);
    };
    callbacks.openConversationAt = [guard](const QString &id, const QString &message) {
        if (guard)
            guard->openConversation(id, std::nullopt, message);
    };
    callbacks.openContractorDocuments = [guard](const QString &memberId) {
        if (guard)
            guard->openCarrierDocuments(memberId);
    };
    callbacks.openIncidentDetails = [guard](const QString &id) {
        if (guard)
            guard->openPushedIncident(id);
    };
    callbacks.renewHome = [guard]() {
        if (!guard)
            return;
        ++guard->m_journeysGeneration;
        guard->m_frameKey.clear();
        guard->rebuild();
    };
    m_pushService->attach(m_api, myId(), callbacks);

    // The work that waits for the first frame.
    QTimer::singleShot(0, this, [this]() { afterFirstFrame(); });
}

QCoro::Task<> AuthenticatedShell::openPushedTrip(QString tripId)
{
    if (!shown() || !m_api)
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    QuorvaneApi *api = m_api;
    try {
        const QString path = QStringLiteral("/trips/") + ApiPath::segment(tripId);
        const QJsonObject trip = co_await api->get(path);
        if (guard && guard->shown())
            co_await guard->openTrip(trip);
    } catch (const std::exception &error) {
        if (guard && guard->shown())
            guard->showError(failureText(error));
    }
}

QCoro::Task<> AuthenticatedShell::openPushedVacationRequest(QString requestId)
{
    QPointer<AuthenticatedShell> guard(this);
    try {
        QJsonObject notification;
        notification.insert(QLatin1String("vacation_id"), requestId);
        co_await openVacationCalendar(notification);
    } catch (const std::exception &error) {
        if (guard && guard->shown())
            guard->showError(failureText(error));
    }
}

QCoro::Task<> AuthenticatedShell::openPushedIncident(QString incidentId)
{
    QPointer<AuthenticatedShell> guard(this);
    try {
        co_await openIncidentDetails(incidentId);
    } catch (const std::exception &error) {
        if (guard && guard->shown())
            guard->showError(failureText(error));
    }
}

void AuthenticatedShell::afterFirstFrame()
{
    if (!shown())
        return;
    maybeStartQuickGuide();
    static const QStringList knownRoles = { QStringLiteral("owner"), QStringLiteral("dispatcher"),
        QStringLiteral("driver"), QStringLiteral("contractor") };
    if (knownRoles.contains(role())) {
        QPointer<AuthenticatedShell> guard(this);
        m_urgentInbox = new UrgentStaffInbox(
            m_api.data(), [guard]() -> QWidget * { return guard; }, [guard]() { return guard && guard->shown(); },
            [guard]() { return guard && guard->routeIsCurrent(); }, this);
        m_urgentInbox->start();
    }
    if (!traffic()) {
        m_assignmentCheckEnabled = true;
        checkVehicleAssignment();
    }
}

void AuthenticatedShell::offersTick()
{
    if (shown() && m_resumed && routeIsCurrent())
        loadOffers(true);
}

void AuthenticatedShell::countsTick()
{
    if (shown() && m_resumed && routeIsCurrent())
        refreshIncidentBadge();
}

void AuthenticatedShell::onLifecycleChanged(AppLifecycle::State state)
{
    if (!shown())
        return;
    const bool wasResumed = m_resumed;
    m_resumed = state == AppLifecycle::State::Resumed;
    if (m_resumed && !wasResumed) {
        m_activity->pulse();
        refreshIncidentBadge();
        refreshPlaceFeed();
    }
}

void AuthenticatedShell::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    if (m_fleet)
        m_fleet->mapStart()->claim();
    disconnect(m_lifecycleObserver);
    m_disposeSteps << QStringLiteral("lifecycle");
    if (m_activity)
        m_activity->dispose();
    m_disposeSteps << QStringLiteral("activity");
    if (m_urgentInbox) {
        m_urgentInbox->dispose();
        m_disposeSteps << QStringLiteral("urgentInbox");
    }
    if (m_offersTimer)
        m_offersTimer->stop();
    if (m_countsTimer)
        m_countsTimer->stop();
    if (m_fleet)
        m_fleet->stop();
    m_disposeSteps << QStringLiteral("timers");
    m_pushService->dispose();
    m_disposeSteps << QStringLiteral("pushService");
}

// ---- Loads -------------------------------------------------------------------------------------------------------

QString AuthenticatedShell::formattedDay(const QDateTime &day)
{
    const QDate d = day.date();
    return QStringLiteral("%1-%2-%3")
        .arg(d.year())
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'));
}

QCoro::Task<> AuthenticatedShell::refresh()
{
    if (m_refreshing || m_disposed || !m_api)
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    const int generation = ++m_refreshGeneration;
    m_refreshing = true;
    m_loadError.reset();
    rebuild();
    QuorvaneApi *api = m_api;
    try {
        if (traffic()) {
            loadMembers(generation);
            refreshPlaceFeed();
            loadDayTripsSide(generation);
            const QString path = QStringLiteral("/fleet/vehicles");
            QJsonArray vehicles = co_await api->getList(path);
            if (guard && shown()) {
                m_fleetVehicles = vehicles;
                if (m_fleet)
                    m_fleet->takeRows(vehicles);
            }
        } else {
            const QString path = QStringLiteral("/trips?day=") + formattedDay(m_selectedDay);
            QJsonArray trips = co_await api->getList(path);
            if (guard && shown())
                m_dayTrips = trips;
        }
    } catch (const std::exception &error) {
        if (guard && shown())
            m_loadError = QString::fromUtf8(error.what());
    }
    if (!guard || !shown())
        co_return;
    m_refreshing = false;
    rebuild();
}

QCoro::Task<> AuthenticatedShell::loadMembers(int generation)
{
    QPointer<AuthenticatedShell> guard(this);
    QuorvaneApi *api = m_api;
    try {
        const QString path = QStringLiteral("/members");
        QJsonArray members = co_await api->getList(path);
        if (guard && shown() && m_refreshGeneration == generation) {
            m_memberList = members;
            rebuild();
        }
    } catch (const std::exception &error) {
        if (guard && shown()) {
            m_loadError = QString::fromUtf8(error.what());
            rebuild();
        }
    }
}

QCoro::Task<> AuthenticatedShell::loadDayTripsSide(int generation)
{
    QPointer<AuthenticatedShell> guard(this);
    QuorvaneApi *api = m_api;
    try {
        const QString path = QStringLiteral("/trips?day=") + formattedDay(m_selectedDay);
        QJsonArray trips = co_await api->getList(path);
        if (guard && shown() && m_refreshGeneration == generation) {
            m_dayTrips = trips;
            rebuild();
        }
    } catch (const std::exception &error) {
        if (guard && shown()) {
            m_loadError = QString::fromUtf8(error.what());
            rebuild();
        }
    }
}

QCoro::Task<> AuthenticatedShell::refreshIncidentBadge()
{
    if (!traffic())
        checkVehicleAssignment();
    if (!shown() || m_countsLoading || !m_api)
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    m_countsLoading = true;
    QuorvaneApi *api = m_api;
    try {
        const QString path = QStringLiteral("/activity-counts");
        const QJsonObject answer = co_await api->get(path);
        const std::optional<ActivityCounts> counts = readActivityCounts(answer);
        if (guard && shown() && counts && !(*counts == m_counts)) {
            m_counts = *counts;
            rebuild();
        }
    } catch (...) {
        // A failed count reload is silent; the next tick tries again.
    }
    if (guard)
        m_countsLoading = false;
}

QCoro::Task<> AuthenticatedShell::checkVehicleAssignment()
{
    if (!m_assignmentCheckEnabled || traffic() || m_assignmentChecking || !shown() || !m_resumed || !routeIsCurrent()
        || !m_api)
        co_return;
    QPointer<AuthenticatedShell> guard(this);
    m_assignmentChecking = true;
    QuorvaneApi *api = m_api;
    try {
        const QString path = QStringLiteral("/me/vehicle-assignment");
        const QJsonObject answer = co_await api->get(path);
        if (!guard || !shown()) {
            if (guard)
                m_assignmentChecking = false;
            co_return;
        }
        const QJsonValue profile = answer.value(QStringLiteral("profile"));
        if (profile.isObject() && jsonText(profile.toObject().value(QStringLiteral("id"))) == myId()
            && !sameUiData(profile, effectiveProfile())) {
            m_ownProfile = profile.toObject();
            m_frameKey.clear();
            rebuild();
        }
        const QJsonValue assignment = answer.value(QStringLiteral("assignment"));
        if (!assignment.isObject()) {
            m_assignmentChecking = false;
            co_return;
        }
        if (!profile.isObject()) {
            const QString mePath = QStringLiteral("/me");
            const QJsonObject me = co_await api->get(mePath);
            if (!guard || !shown()) {
                if (guard)
                    m_assignmentChecking = false;
                co_return;
            }
            m_ownProfile = me;
            m_frameKey.clear();
            rebuild();
        }
        const QJsonObject assigned = assignment.toObject();
        auto *content = new QWidget;
        auto *box = new QVBoxLayout(content);
        const QString assignedPlate = jsonText(assigned.value(QStringLiteral("plate")));
        auto *text = plainLabel(quorvane::tr("Se te ha asignado el camión {0}.", assignedPlate));
        text->setWordWrap(true);
        auto *plateLabel = plainLabel(assignedPlate);
        plateLabel->setObjectName(QStringLiteral("assignedPlate"));
        QFont big = plateLabel->font();
        big.setPixelSize(28);
        big.setBold(true);
        plateLabel->setFont(big);
        plateLabel->setAlignment(Qt::AlignCenter);
        box->addWidget(text);
        box->addWidget(plateLabel);
        DialogSpec spec;
        spec.title = quorvane::tr("Camión asignado");
        spec.content = content;
        spec.buttons = { DialogButton { quorvane::tr("De acuerdo"), QVariant(true), true } };
        spec.dismissible = false;
        co_await showDialog(this, spec);
        if (!guard || !shown()) {
            if (guard)
                m_assignmentChecking = false;
            co_return;
        }
        const QString ackPath = QStringLiteral("/me/vehicle-assignment/")
            + ApiPath::segment(jsonText(assigned.value(QStringLiteral("id")))) + QStringLiteral("/acknowledge");
        co_await api->post(ackPath);
    } catch (...) {
        // Ignored: a member who has not acknowledged sees the dialog again on a later count reload.
    }
    if (guard)
        m_assignmentChecking = false;
}

void AuthenticatedShell::setSelectedDay(const QDateTime &day)
{
    m_selectedDay = day;
}

void AuthenticatedShell::showError(const QString &error)
{
    if (m_disposed)
        return;
    showTransientMessage(this, error);
}

QCoro::Task<> AuthenticatedShell::signOut(bool forgetUser)
{
    if (m_signingOut || !m_api)
        co_return;
    m_signingOut = true;
    QPointer<AuthenticatedShell> guard(this);
    QuorvaneApi *api = m_api;
    PushService *push = m_pushService.get();
    // Nothing periodic may run, and no late answer may land, once the member signs out.
    dispose();
    try {
        co_await push->detach();
    } catch (...) {
        // The push registration cannot hold the sign-out back.
    }
    if (!guard)
        co_return;
    try {
        co_await api->logout(forgetUser);
    } catch (...) {
        // Signing out always clears the tokens; nothing else can be done about a failure here.
    }
    if (!guard)
        co_return;
    if (m_onLogout)
        m_onLogout();
}

std::function<void(const QVariant &)> AuthenticatedShell::recordAction(
    QCoro::Task<> (AuthenticatedShell::*action)(QJsonObject))
{
    QPointer<AuthenticatedShell> guard(this);
    return [guard, action](const QVariant &value) {
        if (guard)
            (guard.data()->*action)(pageRecord(value).value_or(QJsonObject()));
    };
}

// ---- Screen ------------------------------------------------------------------------------------------------------

void AuthenticatedShell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The traffic header's sizes follow every change of width; its arrangement changes with the compact form.
    if (traffic())
        rebuild();
}

void AuthenticatedShell::keyPressEvent(QKeyEvent *event)
{
    // The back key leaves the shell only from "home"; elsewhere it goes back one section and refreshes.
    if (event->key() == Qt::Key_Escape && !driverHomeLayout() && m_section != ShellSection::home) {
        backSection();
        refresh();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AuthenticatedShell::rebuild()
{
    ++m_rebuildCount;
    const bool compact = traffic() && compactTrafficHeader();
    // The error line is shown and hidden in place: a failing or recovering refresh keeps the page as it is.
    const QString key = QStringLiteral("%1|%2|%3|%4|%5")
                            .arg(role(), m_section, compact ? QStringLiteral("c") : QStringLiteral("w"))
                            .arg(m_journeysGeneration)
                            .arg(m_sectionHistory.isEmpty());
    if (key != m_frameKey) {
        m_frameKey = key;
        buildFrame();
    }
    updateInPlace();
    applyTrafficHeaderSizes();
}

void AuthenticatedShell::buildFrame()
{
    if (m_frame) {
        m_layout->removeWidget(m_frame);
        m_frame->hide();
        m_frame->setObjectName(QString());
        m_frame->deleteLater();
    }
    m_badges.clear();
    m_trafficHeader = TrafficHeaderParts();
    m_nameLabel = nullptr;
    m_plateLabel = nullptr;
    m_avatar = nullptr;
    m_errorLine = nullptr;
    m_frame = new QWidget;
    m_frame->setObjectName(QStringLiteral("shellFrame"));
    auto *column = new QVBoxLayout(m_frame);
    column->setContentsMargins(0, 0, 0, 0);
    if (driverHomeLayout()) {
        m_page = buildSectionPage();
        column->addWidget(m_page, 1);
    } else {
        column->setContentsMargins(8, 8, 8, 8);
        const bool headerShown = !(traffic() && m_section == ShellSection::home)
            && m_section != ShellSection::notifications && m_section != ShellSection::profile;
        if (headerShown)
            column->addWidget(traffic() ? buildTrafficHeader() : buildMemberHeader());
        m_errorLine = plainLabel();
        m_errorLine->setObjectName(QStringLiteral("shellLoadError"));
        m_errorLine->setStyleSheet(QStringLiteral("color: #D32F2F;"));
        m_errorLine->setWordWrap(true);
        m_errorLine->setVisible(false);
        column->addWidget(m_errorLine);
        m_page = buildSectionPage();
        column->addWidget(m_page, 1);
        if (!traffic())
            column->addWidget(buildDock());
    }
    m_layout->addWidget(m_frame);
}

QWidget *AuthenticatedShell::buildSectionPage()
{
    m_pageUpdater = nullptr;
    const QString &s = m_section;
    if (s == ShellSection::home) {
        if (contractor())
            return offersPage();
        if (!traffic())
            return driverJourneysPage();
        return fleetPage();
    }
    if (s == ShellSection::profile)
        return profilePage();
    if (s == ShellSection::journeys && traffic())
        return trafficJourneysPage();
    if (s == ShellSection::members && traffic())
        return membersPage();
    if (s == ShellSection::notifications)
        return ShellSectionOps::notifications(this);
    if (s == ShellSection::chat)
        return ShellSectionOps::chat(this);
    // "offers", and the traffic sections for members who may not enter them.
    return offersPage();
}

QToolButton *AuthenticatedShell::actionButton(const QString &objectName, const QString &icon, const QString &tooltip,
    const QString &badgeKey, bool highlighted, std::function<void()> action)
{
    auto *button = new QToolButton;
    button->setObjectName(objectName);
    button->setIcon(themedIcon(icon, Qt::white));
    button->setIconSize(QSize(22, 22));
    button->setToolTip(plainToolTip(tooltip));
    button->setAccessibleName(tooltip);
    button->setProperty("currentSection", highlighted);
    styleBarAction(button, highlighted);
    connect(button, &QToolButton::clicked, this, std::move(action));
    if (!badgeKey.isEmpty()) {
        auto *badge = new ActivityBadge(0, button, QStringLiteral("sin leer"));
        badge->setObjectName(objectName + QStringLiteral("Badge"));
        m_badges.insert(badgeKey, badge);
    }
    return button;
}

QWidget *AuthenticatedShell::buildMemberHeader()
{
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("memberHeader"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(
        QStringLiteral("#memberHeader { background: %1; border-radius: 16px; } QLabel { color: white; }").arg(dark));
    auto *row = new QHBoxLayout(bar);
    if (m_section != ShellSection::home)
        row->addWidget(actionButton(QStringLiteral("shellBack"), QStringLiteral("arrow_back"), quorvane::tr("Atrás"),
            {}, false, [this]() { backSection(); }));
    m_avatar = new MemberAvatar(m_api, myId(), name(), 26);
    m_avatar->setObjectName(QStringLiteral("ownAvatar"));
    m_avatar->setAccessibleName(quorvane::tr("Cambiar foto de perfil"));
    m_avatar->setToolTip(plainToolTip(quorvane::tr("Cambiar foto de perfil")));
    m_avatar->setFocusPolicy(Qt::StrongFocus);
    m_avatar->setCameraBadge(true);
    connect(m_avatar, &MemberAvatar::clicked, this, [this]() { choosePhoto(); });
    row->addWidget(m_avatar);
    auto *identity = new QVBoxLayout;
    // The name keeps at most two lines, cut with an ellipsis.
    m_nameLabel = new ElidedLabel(2);
    m_nameLabel->setObjectName(QStringLiteral("memberName"));
    m_nameLabel->setStyleSheet(QStringLiteral("font-weight: bold;"));
    m_plateLabel = plainLabel();
    m_plateLabel->setObjectName(QStringLiteral("memberPlate"));
    identity->addWidget(m_nameLabel);
    identity->addWidget(m_plateLabel);
    row->addLayout(identity, 1);
    row->addWidget(
        actionButton(QStringLiteral("headerBell"), QStringLiteral("notifications"), quorvane::tr("Notificaciones"),
            QStringLiteral("notifications"), false, [this]() { goSection(ShellSection::notifications); }));
    row->addWidget(ownMenu());
    return bar;
}

QWidget *AuthenticatedShell::buildTrafficHeader()
{
    const TrafficHeaderMetrics m = trafficHeaderMetrics(width(), textScale());
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("traffic-header"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("#traffic-header { background: %1; } QLabel { color: white; }").arg(dark));
    bar->setFixedHeight(56);
    bar->setProperty("compact", m.compact);
    bar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 2, 8, 2);
    row->setSpacing(0);
    // The sizes inside follow the width (applyTrafficHeaderSizes): they never hold the window wider.
    row->setSizeConstraint(QLayout::SetNoConstraint);
    TrafficHeaderParts parts;
    parts.bar = bar;

    // Identity: the way back, the brand, the member's name and role title.
    parts.identity = new QWidget;
    parts.identity->setObjectName(QStringLiteral("trafficIdentity"));
    auto *identityRow = new QHBoxLayout(parts.identity);
    identityRow->setContentsMargins(0, 0, 0, 0);
    identityRow->setSpacing(6);
    if (m_section != ShellSection::home)
        identityRow->addWidget(actionButton(QStringLiteral("shellBack"), QStringLiteral("arrow_back"),
            quorvane::tr("Atrás"), {}, false, [this]() { backSection(); }));
    auto *identity = new QVBoxLayout;
    identity->setSpacing(0);
    parts.brand = new QuorvaneBrand(m.compact ? m.identityWidth : 150, 22);
    parts.brand->setObjectName(QStringLiteral("trafficBrand"));
    identity->addWidget(parts.brand);
    // Brand, name and role title share the bar's height: the two texts in small type.
    auto *name = new ElidedLabel(1);
    name->setObjectName(QStringLiteral("memberName"));
    name->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 12px;"));
    m_nameLabel = name;
    auto *roleTitle = new ElidedLabel(1);
    roleTitle->setFullText(role() == QLatin1String("owner") ? quorvane::tr("Líder") : quorvane::tr("Jefe de tráfico"));
    roleTitle->setObjectName(QStringLiteral("roleTitle"));
    roleTitle->setStyleSheet(QStringLiteral("font-size: 11px; color: #C9D1DE;"));
    identity->addWidget(m_nameLabel);
    identity->addWidget(roleTitle);
    identityRow->addLayout(identity, 1);
    row->addWidget(parts.identity);
    if (m.compact)
        row->addSpacing(8);
    row->addStretch(1);

    // Actions: packed to the right when compact, else spread evenly over the right half.
    parts.actions = new QWidget;
    parts.actions->setObjectName(QStringLiteral("trafficActions"));
    auto *actionRow = new QHBoxLayout(parts.actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(0);
    auto add = [&](const QString &objectName, const QString &icon, const QString &tooltip, const QString &badge,
                   bool highlighted, std::function<void()> action) {
        QToolButton *b = actionButton(objectName, icon, tooltip, badge, highlighted, std::move(action));
        if (!m.compact)
            actionRow->addStretch(1);
        auto *before = new QSpacerItem(int(m.gap), 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
        auto *after = new QSpacerItem(int(m.gap), 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
        actionRow->addSpacerItem(before);
        actionRow->addWidget(b);
        actionRow->addSpacerItem(after);
        parts.gaps << before << after;
        parts.buttons.append(b);
    };
    add(QStringLiteral("trafficChat"), QStringLiteral("chat_bubble"), quorvane::tr("Chat"), QStringLiteral("chat"),
        false, [this]() { goSection(ShellSection::chat); });
    add(QStringLiteral("trafficMap"), QStringLiteral("public"), quorvane::tr("Mapa"), {}, false, [this]() {
        if (m_fleet)
            m_fleet->resetFraming();
        goSection(ShellSection::home);
        refresh();
    });
    add(QStringLiteral("trafficJourneys"), QStringLiteral("local_shipping"), quorvane::tr("Viajes autónomos"), {},
        m_section == ShellSection::journeys, [this]() {
            goSection(ShellSection::journeys);
            refresh();
        });
    add(QStringLiteral("trafficMembers"), QStringLiteral("group"), quorvane::tr("Conductores"), {},
        m_section == ShellSection::members, [this]() {
            goSection(ShellSection::members);
            refresh();
        });
    add(QStringLiteral("trafficNotifications"), QStringLiteral("notifications"), quorvane::tr("Notificaciones"),
        QStringLiteral("notifications"), false, [this]() { goSection(ShellSection::notifications); });
    add(QStringLiteral("trafficProfile"), QStringLiteral("person"), quorvane::tr("Perfil"), {}, false,
        [this]() { goSection(ShellSection::profile); });
    if (!m.compact)
        actionRow->addStretch(1);
    row->addWidget(parts.actions);
    parts.compact = m.compact;
    m_trafficHeader = parts;
    return bar;
}

void AuthenticatedShell::applyTrafficHeaderSizes()
{
    TrafficHeaderParts &parts = m_trafficHeader;
    if (!parts.bar)
        return;
    const TrafficHeaderMetrics m = trafficHeaderMetrics(width(), textScale());
    // The frame's and the bar's own margins.
    const double available = std::max(0, width() - 32);
    const int identityWidth = int(m.compact ? m.identityWidth : std::clamp(available / 2 - 198, 150.0, 280.0));
    parts.identity->setFixedWidth(identityWidth);
    parts.brand->setBox(std::min<double>(m.compact ? m.identityWidth : 150, identityWidth), 22);
    const int size = int(m.actionSize);
    const int icon = int(m.iconSize);
    for (QToolButton *b : std::as_const(parts.buttons)) {
        b->setIconSize(QSize(icon, icon));
        styleBarAction(b, b->property("currentSection").toBool(), size);
    }
    for (QSpacerItem *gap : std::as_const(parts.gaps))
        gap->changeSize(int(m.gap), 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    const int packed = int(parts.buttons.size()) * (size + 2 * int(m.gap));
    parts.actions->setFixedWidth(m.compact ? packed : std::max(packed, int(available / 2)));
    parts.actions->layout()->invalidate();
    parts.bar->layout()->invalidate();
}

QWidget *AuthenticatedShell::buildDock()
{
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("shellDock"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("#shellDock { background: %1; border-radius: 18px; }").arg(dark));
    auto *row = new QHBoxLayout(bar);
    auto item = [&](const QString &objectName, const QString &icon, const QString &label, const QString &badge,
                    const QString &target) {
        QToolButton *b = actionButton(objectName, icon, label, badge, false, [this, target]() {
            goSection(target);
            if (target == ShellSection::home)
                refresh();
        });
        styleDockTab(b, icon, label, m_section == target);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        row->addWidget(b, 1);
    };
    item(QStringLiteral("dockHome"), QStringLiteral("local_shipping"), quorvane::tr("Viajes"), {}, ShellSection::home);
    item(QStringLiteral("dockChat"), QStringLiteral("chat_bubble"), quorvane::tr("Chat"), QStringLiteral("chat"),
        ShellSection::chat);
    item(QStringLiteral("dockProfile"), QStringLiteral("person"), quorvane::tr("Perfil"), {}, ShellSection::profile);
    return bar;
}

void AuthenticatedShell::updateInPlace()
{
    if (m_nameLabel)
        m_nameLabel->setFullText(name());
    if (m_plateLabel)
        m_plateLabel->setText(plate());
    if (m_avatar) {
        const QJsonObject profile = effectiveProfile();
        const QJsonValue version = profile.value(QStringLiteral("photo_version"));
        const QJsonValue hasPhoto = profile.value(QStringLiteral("has_profile_photo"));
        m_avatar->setName(name());
        m_avatar->setPhotoState(
            version.isUndefined() || version.isNull() ? std::nullopt : std::optional<QString>(jsonText(version)),
            hasPhoto.isBool() ? std::optional<bool>(hasPhoto.toBool()) : std::nullopt);
        m_avatar->setPhoto(m_ownPhoto);
    }
    if (m_errorLine) {
        m_errorLine->setText(m_loadError ? UiStrings::serverError(*m_loadError) : QString());
        m_errorLine->setVisible(m_loadError.has_value());
    }
    for (auto it = m_badges.begin(); it != m_badges.end(); ++it) {
        const int count = it.key() == QLatin1String("chat") ? m_counts.chat : m_counts.notifications;
        static_cast<ActivityBadge *>(it.value())->setCount(count);
    }
    if (m_pageUpdater)
        m_pageUpdater();
}

} // namespace quorvane
