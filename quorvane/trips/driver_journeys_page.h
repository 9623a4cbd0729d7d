#pragma once

// The driver's home: the day's trips in work order with the upcoming and the finished ones, each as a card on which
// the driver records the next stop step, opens the trip and its documents, and moves the trip in the day's order.
// It polls every 5 s while in the foreground and on top, and follows the calendar across midnight.

#include "platform/completion.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QScrollArea;
class QPushButton;
class QToolButton;

namespace quorvane {

class ActivityBadge;
class TrailerDepositCard;

class ForegroundPoller;
class KeyedCardColumn;
class MemberAvatar;
class QuorvaneApi;

// What the shell hands the driver's home at each of its updates.
struct DriverJourneysInputs
{
    QJsonObject profile;
    QByteArray photo; // the member's own photo as the shell holds it (its one download)
    QString companyName;
    std::function<QCoro::Task<>(QJsonObject)> onOpenTrip;
    std::function<QCoro::Task<>(QJsonObject)> onOpenDeCA;
    std::function<void(QJsonObject)> onTripIncidents;
    std::function<QCoro::Task<>()> onProfile;
    std::function<void()> onExtras;
    std::function<void()> onNotifications;
    std::function<void()> onChat;
    int unreadChat = 0;
    int unreadNotifications = 0;
    QHash<QString, int> incidentsByTrip;
    bool hasOffers = false;
};

class DriverJourneysPage : public QWidget
{
    Q_OBJECT
public:
    DriverJourneysPage(QuorvaneApi *api, DriverJourneysInputs inputs, int pollMs = 5000, QWidget *parent = nullptr);
    ~DriverJourneysPage() override;

    // Takes the shell's new inputs; the screen's state stays.
    void setInputs(DriverJourneysInputs inputs);

    // ---- Operations ----------------------------------------------------------------------------------------------
    QCoro::Task<> reload(bool silent = false);
    void checkToday();
    // One poll tick, as the timer runs it.
    void pollTick();
    QCoro::Task<> stopStep(QJsonObject trip, QJsonObject stop, QString action);
    QCoro::Task<> moveNumberedTrip(QString tripId, int position);
    QCoro::Task<> saveOrder(QList<QJsonObject> oldActive, QList<QJsonObject> newActive);

    // ---- State ---------------------------------------------------------------------------------------------------
    QDateTime day() const { return m_day; }
    QList<QJsonObject> dayTrips() const { return m_dayTrips; }
    QList<QJsonObject> upcomingTrips() const { return m_upcomingTrips; }
    QHash<QString, QList<QJsonObject>> stopsByTrip() const { return m_stopsByTrip; }
    bool loading() const { return m_loading; }
    std::optional<QString> error() const { return m_error; }
    bool posting() const { return m_posting; }
    bool loadInFlight() const { return m_loadInFlight; }
    bool savingOrder() const { return m_savingOrder; }
    int generation() const { return m_generation; }
    int publishes() const { return m_publishes; }
    QList<QJsonObject> activeTrips() const;
    QList<QJsonObject> numberedTrips() const;
    bool canReorderTrips() const;
    QString dayCaption() const;
    QString driverName() const;
    bool shown() const { return !m_disposed; }
    bool isCurrentRoute() const;
    KeyedCardColumn *cards() const { return m_cards; }
    ForegroundPoller *poller() const { return m_poller; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QCoro::Task<> runLoad(bool silent);
    QCoro::Task<> openTrip(QJsonObject trip);
    QCoro::Task<> openDeCA(QJsonObject trip);
    QCoro::Task<> openProfile();
    void render();
    void renderHeader();
    QWidget *journeyCard(const QJsonObject &trip, int number);
    QWidget *completedCard(const QJsonObject &trip, int number);
    QWidget *emptyMovementCard(const QJsonObject &trip);
    // The trip's deposit card: one per trip for the page's life, so that a held deposit survives the reloads.
    QWidget *depositCard(const QJsonObject &trip);
    QJsonObject cardSignature(const QJsonObject &trip, int number, const QString &kind) const;
    QList<QJsonObject> stopsOf(const QJsonObject &trip) const;

    QPointer<QuorvaneApi> m_api;
    DriverJourneysInputs m_inputs;

    QDateTime m_day;
    QList<QJsonObject> m_dayTrips;
    QList<QJsonObject> m_upcomingTrips;
    QHash<QString, QList<QJsonObject>> m_stopsByTrip;
    bool m_loading = true;
    std::optional<QString> m_error;
    bool m_posting = false;
    bool m_loadInFlight = false;
    bool m_savingOrder = false;
    QList<Completion<bool>> m_loadWaiters;
    int m_generation = 0;
    int m_publishes = 0;
    bool m_disposed = false;

    ForegroundPoller *m_poller = nullptr;
    MemberAvatar *m_avatar = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_company = nullptr;
    QToolButton *m_chat = nullptr;
    QToolButton *m_extras = nullptr;
    QToolButton *m_deposits = nullptr;
    QToolButton *m_notifications = nullptr;
    QToolButton *m_profileButton = nullptr;
    ActivityBadge *m_chatBadge = nullptr;
    ActivityBadge *m_notificationsBadge = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_caption = nullptr;
    QScrollArea *m_scroll = nullptr;
    QPushButton *m_zoneEvents = nullptr;
    QPushButton *m_refresh = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_errorLabel = nullptr;
    QWidget *m_emptyCard = nullptr;
    QLabel *m_emptyText = nullptr;
    KeyedCardColumn *m_cards = nullptr;
    QHash<QString, QPointer<TrailerDepositCard>> m_depositCards;
    KeyedCardColumn *m_tail = nullptr;
};

} // namespace quorvane
