#pragma once

// The profile hub of one company member: the member's card, chat, call and summary, the work calendar, four tabs
// and, for drivers and contractors, the member's trips of today and the coming days as cards with their stops and
// the actions traffic may take (reorder, complete, edit, trailer, cancel). The same page serves traffic opening a
// driver or contractor, the own profile of a driver or contractor, the own traffic profile and a traffic
// colleague's profile; the inputs choose. Drivers' and contractors' trips are polled every 5 s while the page is on
// top and the application is in the foreground; cards are updated in place by trip.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quorvane {

class ActivityBadge;
class ForegroundPoller;
class KeyedCardColumn;
class MemberAvatar;
class QuorvaneApi;
class TrafficAssignmentsPanel;

class SelectedDriverProfilePage : public QWidget
{
    Q_OBJECT
public:
    using TripAction = std::function<QCoro::Task<>(QJsonObject)>;
    struct Inputs
    {
        QJsonObject profile;
        bool openExtras = false;
        QHash<QString, int> incidentsByTrip;
        int unreadNotifications = 0;
        int unreadChat = 0;
        bool contractor = false;
        bool trafficMember = false;
        bool ownProfile = false;
        QWidget *footer = nullptr; // taken over by the page
        QByteArray photoBytes;
        std::function<void()> onChoosePhoto;
        std::function<void()> onBack;
        std::function<void()> onNotifications;
        std::function<void()> onSummary;
        std::function<void()> onOwnSettings;
        QWidget *menu = nullptr; // taken over by the page
        std::function<void()> onWorkCalendar;
        std::function<QCoro::Task<>()> onDocuments;
        TripAction onOpenTrip;
        std::function<void()> onChat;
        std::function<void()> onCall;
        TripAction onTripDocuments;
        TripAction onEditTrip;
        std::function<void(QJsonObject)> onTripIncidents;
        std::function<QCoro::Task<>()> onCreateTrip;
        std::function<void(QJsonObject)> onProfileChanged;
        int pollMs = 5000;
    };

    SelectedDriverProfilePage(QuorvaneApi *api, Inputs inputs, QWidget *parent = nullptr);
    ~SelectedDriverProfilePage() override;

    // The shell's values of the own profile, handed again at each of its updates; the page keeps its state.
    void setShellValues(const QJsonObject &profile, const QByteArray &photo, int unreadNotifications, int unreadChat,
        const QHash<QString, int> &incidentsByTrip);

    QCoro::Task<> reload(bool silent = false);
    QCoro::Task<> moveProfileTrip(QString tripId, int position);
    QCoro::Task<> tripAction(QJsonObject trip, TripAction callback);
    void selectTab(int tab);
    void openDriverSummary();
    QCoro::Task<> editPlate();
    QCoro::Task<> editData();
    QCoro::Task<> workCalendar();
    QCoro::Task<> addTrip();
    // The extras report the hub was opened for; closing it closes the hub too.
    QCoro::Task<> openExtrasOnce();

    // ---- State -----------------------------------------------------------------------------------------------------
    QJsonObject person() const;
    bool isToday(const QJsonObject &trip) const;
    QList<QJsonObject> todaysTrips() const;
    QList<QJsonObject> upcomingTrips() const;
    const QList<QJsonObject> &trips() const { return m_trips; }
    const QHash<QString, QList<QJsonObject>> &stopsByTrip() const { return m_stopsByTrip; }
    bool loading() const { return m_loading; }
    bool reloading() const { return m_reloading; }
    bool savingOrder() const { return m_savingOrder; }
    std::optional<QString> error() const { return m_error; }
    int tab() const { return m_tab; }
    const Inputs &inputs() const { return m_inputs; }
    KeyedCardColumn *cards() const { return m_cards; }
    TrafficAssignmentsPanel *assignments() const { return m_assignments; }
    ForegroundPoller *poller() const { return m_poller; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QCoro::Task<> runLoad(bool silent);
    void render();
    void renderCard();
    bool current() const;
    QString shownName() const;
    QWidget *journeyRow(const QJsonObject &trip, int number);
    QWidget *movementCard(const QJsonObject &trip);
    QList<QJsonObject> stopsOf(const QJsonObject &trip) const;

    QPointer<QuorvaneApi> m_api;
    Inputs m_inputs;
    std::optional<QJsonObject> m_editedProfile;
    QList<QJsonObject> m_trips;
    QHash<QString, QList<QJsonObject>> m_stopsByTrip;
    bool m_loading = true;
    bool m_reloading = false;
    bool m_savingOrder = false;
    std::optional<QString> m_error;
    int m_tab = 0;
    int m_generation = 0;
    bool m_rerun = false;
    ForegroundPoller *m_poller = nullptr;

    QLabel *m_title = nullptr;
    QPushButton *m_back = nullptr;
    QPushButton *m_notifications = nullptr;
    ActivityBadge *m_notificationBadge = nullptr;
    MemberAvatar *m_avatar = nullptr;
    QWidget *m_memberCard = nullptr;
    QVBoxLayout *m_memberColumn = nullptr;
    QPushButton *m_tabs[4] = {};
    QWidget *m_passwordCard = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_errorLabel = nullptr;
    KeyedCardColumn *m_cards = nullptr;
    TrafficAssignmentsPanel *m_assignments = nullptr;
    QWidget *m_documentsBox = nullptr;
    // What the documents tab was last built from (the trips and the language): a poll that answers the same
    // trips leaves its lines alone.
    QList<QJsonObject> m_documentsTrips;
    QString m_documentsLanguage;
    bool m_documentsBuilt = false;
    QWidget *m_settingsBox = nullptr;
    QScrollArea *m_scroll = nullptr;
};

} // namespace quorvane
