#pragma once

#include "platform/app_lifecycle.h"
#include "quorvane/shell/activity_counts.h"
#include "quorvane/auth/root_callbacks.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMultiHash>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QSpacerItem;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace quorvane {

class ElidedLabel;
class FleetMapState;
class MemberAvatar;
class QuorvaneBrand;
class PushService;
class QuorvaneApi;
class ServiceActivity;
class UrgentStaffInbox;

// The sections of the shell.
namespace ShellSection {
inline const QString home = QStringLiteral("home");
inline const QString profile = QStringLiteral("profile");
inline const QString journeys = QStringLiteral("journeys");
inline const QString members = QStringLiteral("members");
inline const QString offers = QStringLiteral("offers");
inline const QString notifications = QStringLiteral("notifications");
inline const QString chat = QStringLiteral("chat");
} // namespace ShellSection

// The periods of the shell's own timers; tests shorten them.
struct ShellTimings
{
    int offersMs = 5000;
    int countsMs = 5000;
    int heartbeatMs = 60000;
    int fleetMs = 1000; // the live fleet timer of traffic members
};

// The sizes of the traffic header for a window width and text scale.
struct TrafficHeaderMetrics
{
    bool compact = false;
    double identityWidth = 150; // the brand's width
    double gap = 3; // horizontal gap around each action
    double actionSize = 52;
    double iconSize = 26;
};
TrafficHeaderMetrics trafficHeaderMetrics(double windowWidth, double textScale);

// The signed-in member's screen and the main loop of the session: the sections and their back-stack, the header
// and dock, the badges of the activity counts, the day refresh and the periodic work, which runs only while the
// application is in the foreground and the shell's page is the current one, and stops when the shell closes.
class AuthenticatedShell : public QWidget
{
    Q_OBJECT
public:
    AuthenticatedShell(QuorvaneApi *api, const QJsonObject &membership, const QJsonObject &company,
        LogoutCallback onLogout, LanguageCallback onLanguageChanged, ShellTimings timings = {},
        QWidget *parent = nullptr);
    ~AuthenticatedShell() override;

    // ---- Role and identity ---------------------------------------------------------------------------------------
    QJsonObject effectiveProfile() const { return m_ownProfile ? *m_ownProfile : m_membership; }
    QString role() const;
    bool traffic() const;
    bool contractor() const;
    QString myId() const;
    QString name() const;
    QString plate() const;
    bool compactTrafficHeader() const;
    // How much larger than usual the desktop font draws text (1 at the usual size).
    static double textScale();
    // Whether the driver's home page fills the whole screen (a member who is neither traffic nor contractor on
    // "home").
    bool driverHomeLayout() const;

    // ---- Sections ------------------------------------------------------------------------------------------------
    QString section() const { return m_section; }
    QStringList sectionHistory() const { return m_sectionHistory; }
    void goSection(const QString &target);
    void backSection();

    // ---- Life cycle and loads ------------------------------------------------------------------------------------
    void start();
    void dispose();
    QCoro::Task<> refresh();
    QCoro::Task<> refreshIncidentBadge();
    QCoro::Task<> checkVehicleAssignment();
    static QString formattedDay(const QDateTime &day);
    // Chooses the day whose trips the next refresh loads.
    void setSelectedDay(const QDateTime &day);
    void showError(const QString &error);
    // Signs out with the client after stopping every timer, then hands over to the root.
    QCoro::Task<> signOut(bool forgetUser = true);

    // ---- Own menu, photo, language, settings and first-use guide (authenticated_shell_menu.cpp) -------------------
    // The object names by which the first-use guide finds the traffic header's drivers button and the staff
    // directory.
    static inline const QString driversButtonKey = QStringLiteral("trafficMembers");
    static inline const QString directoryKey = QStringLiteral("quickStartDirectory");
    // The own menu's button (three dots); each entry runs its action.
    QToolButton *ownMenu();
    // The values of the own menu's entries for this member, in order ("" for the divider).
    QStringList ownMenuEntries() const;
    // Runs the action of one own-menu entry and waits for it.
    QCoro::Task<> runOwnMenuEntry(QString value);
    QCoro::Task<> loadPhoto();
    QCoro::Task<> choosePhoto();
    QCoro::Task<> chooseLanguage();
    QCoro::Task<> openOwnSettings();
    QCoro::Task<> showPersonalSummary();
    QCoro::Task<> openUsageGuide();
    QCoro::Task<> openLegalDocuments();
    QCoro::Task<> maybeStartQuickGuide();
    QCoro::Task<> startQuickStart();
    QByteArray ownPhoto() const { return m_ownPhoto; }
    bool legalOpening() const { return m_legalOpening; }
    bool quickGuideOpen() const { return m_quickGuideOpen; }
    int directoryGeneration() const { return m_directoryGeneration; }

    // ---- Trips (authenticated_shell_trips.cpp) -------------------------------------------------------------------
    // The driver's home, keyed "driver-trips-" and the journeys generation; it follows the shell's counts.
    QWidget *driverJourneysPage();
    QCoro::Task<> openTrip(QJsonObject trip);
    static QString stateText(const QString &status);
    QCoro::Task<> cancelTrip(QString tripId);
    QCoro::Task<> closeTrip(QString tripId);
    // The end-of-unloading event of the trip sheet.
    QCoro::Task<> finishUnload(QString tripId);
    QCoro::Task<> openDeCA(QJsonObject trip);
    QCoro::Task<> showTripAlbaran(QJsonObject trip);
    QCoro::Task<> openInvoice(QJsonObject trip);
    QCoro::Task<> editAssignedJourney(QJsonObject trip);
    QCoro::Task<> reportIncident(QJsonObject trip);
    QCoro::Task<> showTripIncidents(QJsonObject trip);
    QCoro::Task<> openIncidentDetails(QString incidentId);
    QCoro::Task<> ownTripIncidents(QJsonObject trip);
    void dial(const std::optional<QString> &phone);

    // ---- Fleet map, the traffic home (authenticated_shell_fleet.cpp) -----------------------------------------------
    QWidget *fleetPage();
    QCoro::Task<> manageIncidents();
    QCoro::Task<> openVehicleDirectory();
    QCoro::Task<> openDeposits();
    QCoro::Task<> openSelectedTruckDriver(QJsonObject row);
    QCoro::Task<> showFleetShiftLog(QJsonObject row);
    QCoro::Task<> openZoneEvents(QString path, QString title = {});
    QCoro::Task<> createWarehousePin(double lat, double lng);
    // Places: the sheet of one place and its actions.
    QCoro::Task<> showWarehousePin(QJsonObject pin);
    QCoro::Task<> openFacilityAreas(QJsonObject pin);
    QCoro::Task<> editWarehousePin(QJsonObject pin);
    QCoro::Task<> editWarehousePinDetails(QJsonObject pin);
    QCoro::Task<> removeWarehousePin(QJsonObject pin);
    QCoro::Task<> shareWarehousePin(QJsonObject pin);
    // The place editor's save: the place shows at once and the camera moves to it.
    void savedWarehousePin(const QJsonObject &pin);
    QCoro::Task<> saveParkingOutline(QJsonObject pin, QVariantList points, QPointer<QWidget> editor);
    QCoro::Task<> restoreWarehousePin(QString path);
    // The live fleet state (traffic members only; null otherwise).
    FleetMapState *fleetState() const { return m_fleet; }

    // ---- Offers board (authenticated_shell_offers.cpp) -----------------------------------------------------------
    // Loads the open offers (and, for drivers and contractors, the accepted ones); offersLoads() counts the loads
    // started.
    QCoro::Task<> loadOffers(bool silent = false);
    QWidget *offersPage();
    QCoro::Task<> changeOfferPrice(QJsonObject offer);
    QCoro::Task<> publishOffer();
    QCoro::Task<> acceptOffer(QJsonObject offer);
    QCoro::Task<> returnOffer(QJsonObject offer);
    QJsonArray offers() const { return m_offers; }
    QJsonArray acceptedOffers() const { return m_acceptedOffers; }
    bool loadingOffers() const { return m_loadingOffers; }
    QSet<QString> busyOfferIds() const { return m_busyOfferIds; }

    // ---- Members (authenticated_shell_members.cpp) ---------------------------------------------------------------
    // A member as a list holds it: a profile page that reports a change writes it into this same map, so the list
    // that handed it over shows the change.
    using MemberRef = std::shared_ptr<QJsonObject>;
    QWidget *membersPage();
    QCoro::Task<> showMember(MemberRef member);
    QCoro::Task<> showSelectedDriverProfile(MemberRef member);
    // Another member's profile settings, for traffic.
    QCoro::Task<> openMemberSettings(MemberRef member);
    QCoro::Task<> openCarrierDocuments(QString contractorId, QString name = {});
    QCoro::Task<> createMember();
    QCoro::Task<> createTrip(QString memberId);
    QCoro::Task<> automaticTrip(QString memberId);

    // ---- Own profile pages and conversation openers (authenticated_shell_profile.cpp) ----------------------------
    QWidget *profilePage();
    QWidget *ownDriverProfile();
    QWidget *ownTrafficProfile();
    QWidget *trafficJourneysPage();
    QCoro::Task<> callTraffic();
    QCoro::Task<> staffSummary();
    QCoro::Task<> openTrafficChat();
    // The places traffic sent to a member who is not traffic, in a sheet; a row opens the place's sheet.
    QCoro::Task<> showReceivedPins();
    QCoro::Task<> openDriverChats();
    QCoro::Task<> openConversation(
        QString conversationId, std::optional<QString> memberName = {}, std::optional<QString> messageId = {});
    QCoro::Task<> openVacationCalendar(QJsonObject notification);
    // The work calendar of a member (none: the signed-in member), pushed as a page.
    QCoro::Task<> openWorkCalendar(std::optional<QString> memberId, std::optional<QString> memberName, bool contractor);

    // A page callback that runs one of the shell's record operations (openTrip, openDeCA, ...) with the record the
    // page hands over, while the shell exists.
    std::function<void(const QVariant &)> recordAction(QCoro::Task<> (AuthenticatedShell::*action)(QJsonObject));

    // ---- State read by tests and pages ---------------------------------------------------------------------------
    // Whether the shell's screen is still shown: started and not yet disposed. Every operation checks it after
    // each wait before it touches the screen again.
    bool shown() const { return m_started && !m_disposed; }
    QuorvaneApi *api() const;
    QJsonObject membership() const { return m_membership; }
    QJsonObject company() const { return m_company; }
    bool started() const { return m_started; }
    bool disposed() const { return m_disposed; }
    bool resumed() const { return m_resumed; }
    bool refreshing() const { return m_refreshing; }
    bool countsLoading() const { return m_countsLoading; }
    int refreshGeneration() const { return m_refreshGeneration; }
    std::optional<QString> loadError() const { return m_loadError; }
    QDateTime selectedDay() const { return m_selectedDay; }
    QJsonArray dayTrips() const { return m_dayTrips; }
    QJsonArray memberList() const { return m_memberList; }
    QJsonArray fleetVehicles() const { return m_fleetVehicles; }
    int incidentCount() const { return m_counts.incidents; }
    int notificationCount() const { return m_counts.notifications; }
    int chatCount() const { return m_counts.chat; }
    QHash<QString, int> incidentsByTrip() const { return m_counts.incidentsByTrip; }
    std::optional<QJsonObject> ownProfile() const { return m_ownProfile; }
    int journeysGeneration() const { return m_journeysGeneration; }
    bool assignmentCheckEnabled() const { return m_assignmentCheckEnabled; }
    int offersLoads() const { return m_offersLoads; }
    // How many times the state was applied to the screen.
    int rebuildCount() const { return m_rebuildCount; }
    const UrgentStaffInbox *urgentInbox() const { return m_urgentInbox; }
    ServiceActivity *activity() const { return m_activity; }
    const PushService *pushService() const { return m_pushService.get(); }
    QTimer *offersTimer() const { return m_offersTimer; }
    QTimer *countsTimer() const { return m_countsTimer; }
    // Whether the shell's page is the navigator's current page (true outside a navigator).
    bool routeIsCurrent() const;
    // The names of the steps of the last dispose(), in order.
    QStringList disposeSteps() const { return m_disposeSteps; }

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void refreshPlaceFeed();
    void onLifecycleChanged(AppLifecycle::State state);
    void afterFirstFrame();
    // What a push message opens: failures are shown as the transient message.
    QCoro::Task<> openPushedTrip(QString tripId);
    QCoro::Task<> openPushedVacationRequest(QString requestId);
    QCoro::Task<> openPushedIncident(QString incidentId);
    void offersTick();
    void countsTick();
    QCoro::Task<> loadMembers(int generation);
    QCoro::Task<> loadDayTripsSide(int generation);
    // Applies the state to the screen: the frame is rebuilt only when the layout, role or section changed; the
    // labels, badges and page values are updated in place.
    void rebuild();
    void buildFrame();
    QWidget *buildSectionPage();
    QWidget *buildMemberHeader();
    QWidget *buildTrafficHeader();
    QWidget *buildDock();
    QToolButton *actionButton(const QString &objectName, const QString &icon, const QString &tooltip,
        const QString &badgeKey, bool highlighted, std::function<void()> action);
    // Gives the traffic header the sizes of the shell's current width.
    void applyTrafficHeaderSizes();
    void updateInPlace();

    // Each area keeps its helpers in its own source file.
    friend struct ShellMenuOps;
    friend struct ShellTripOps;
    friend struct ShellOffersOps;
    friend struct ShellMembersOps;
    friend struct ShellProfileOps;
    friend struct ShellSectionOps;
    friend struct ShellFleetOps;

    QPointer<QuorvaneApi> m_api;
    QJsonObject m_membership;
    QJsonObject m_company;
    LogoutCallback m_onLogout;
    LanguageCallback m_onLanguageChanged;
    ShellTimings m_timings;

    QString m_section = ShellSection::home;
    QStringList m_sectionHistory;
    std::optional<QJsonObject> m_ownProfile;
    QDateTime m_selectedDay;
    QJsonArray m_dayTrips;
    QJsonArray m_memberList;
    QJsonArray m_fleetVehicles;
    bool m_refreshing = false;
    int m_refreshGeneration = 0;
    std::optional<QString> m_loadError;
    ActivityCounts m_counts;
    bool m_resumed = true;
    int m_journeysGeneration = 0;
    bool m_countsLoading = false;
    bool m_assignmentChecking = false;
    bool m_assignmentCheckEnabled = false;
    bool m_signingOut = false;
    int m_offersLoads = 0;
    int m_rebuildCount = 0;

    // Own menu and first-use guide.
    QByteArray m_ownPhoto;
    bool m_legalOpening = false;
    bool m_quickGuideOpen = false;
    int m_directoryGeneration = 0;
    // Offers board.
    QJsonArray m_offers;
    QJsonArray m_acceptedOffers;
    bool m_loadingOffers = false;
    QSet<QString> m_busyOfferIds;

    bool m_started = false;
    bool m_disposed = false;
    QTimer *m_offersTimer = nullptr;
    QTimer *m_countsTimer = nullptr;
    FleetMapState *m_fleet = nullptr;
    ServiceActivity *m_activity = nullptr;
    UrgentStaffInbox *m_urgentInbox = nullptr;
    std::unique_ptr<PushService> m_pushService;
    QMetaObject::Connection m_lifecycleObserver;
    QMetaObject::Connection m_languageObserver;
    QStringList m_disposeSteps;

    // The built frame and what it was built for.
    QString m_frameKey;
    QVBoxLayout *m_layout = nullptr;
    QWidget *m_frame = nullptr;
    QLabel *m_errorLine = nullptr;
    QWidget *m_page = nullptr;
    // Set by the builder of a section page that updates itself in place; run on every update.
    std::function<void()> m_pageUpdater;
    // The parts of the traffic header whose sizes follow the width.
    struct TrafficHeaderParts
    {
        QPointer<QWidget> bar;
        QWidget *identity = nullptr;
        QuorvaneBrand *brand = nullptr;
        QWidget *actions = nullptr;
        QList<QToolButton *> buttons;
        QList<QSpacerItem *> gaps;
        bool compact = false;
    };
    TrafficHeaderParts m_trafficHeader;
    ElidedLabel *m_nameLabel = nullptr;
    QLabel *m_plateLabel = nullptr;
    MemberAvatar *m_avatar = nullptr;
    QMultiHash<QString, QLabel *> m_badges; // badge labels by the count they show: "chat", "notifications"
};

} // namespace quorvane
