#pragma once

// The "Documentos" page of a traffic member: every trip the member assigned, on all dates, newest first, each as a
// card (ArchiveJourney) with its stop timeline, the recorded driver and plate of finished trips, and the ways to the
// trip and to its delivery notes. A date filter narrows the list without a new request; the manual transport
// document button opens the member's manual documents. Cards are built as they come into view and only built
// cards read their stops and trace; a card keeps what it read across reloads while its trip stays listed.

#include <QCoro/QCoroTask>
#include <QDate>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace quorvane {

class LazySectionList;
class QuorvaneApi;

// What a card read of its trip, kept by the page under the trip id.
struct ArchiveCardState
{
    bool stopsRequested = false;
    bool traceRequested = false;
    QList<QJsonObject> stops;
    std::optional<QJsonObject> vehicle;
};

class ArchiveJourney : public QWidget
{
    Q_OBJECT
public:
    using Action = std::function<QCoro::Task<>(QJsonObject)>;
    ArchiveJourney(QuorvaneApi *api, QJsonObject trip, QJsonObject member, int position,
        std::shared_ptr<ArchiveCardState> state, Action onOpenTrip, Action onTripDocuments, QWidget *parent = nullptr);

    QCoro::Task<> loadStops();
    QCoro::Task<> loadRecordedVehicle();
    QJsonObject assignee() const;
    const ArchiveCardState &state() const { return *m_state; }

private:
    void render();

    QPointer<QuorvaneApi> m_api;
    QJsonObject m_trip;
    QJsonObject m_member;
    int m_position;
    std::shared_ptr<ArchiveCardState> m_state;
    Action m_onOpenTrip;
    Action m_onTripDocuments;
    QWidget *m_body = nullptr;
};

class TrafficArchivePage : public QWidget
{
    Q_OBJECT
public:
    using Action = std::function<QCoro::Task<>(QJsonObject)>;
    TrafficArchivePage(QuorvaneApi *api, QString memberId, Action onOpenTrip, Action onTripDocuments,
        QWidget *parent = nullptr);

    QCoro::Task<> reload();
    void setDate(std::optional<QDate> date);
    QCoro::Task<> pickDate();
    QCoro::Task<> tripAction(Action action, QJsonObject trip);
    // Replaces the trips and members as an accepted answer does, and rebuilds the list.
    void apply(const QList<QJsonObject> &items, const QList<QJsonObject> &members);

    const QList<QJsonObject> &items() const { return m_items; }
    const QList<QJsonObject> &shown() const { return m_shown; }
    std::optional<QDate> date() const { return m_date; }
    bool loading() const { return m_loading; }
    QString error() const { return m_error; }
    LazySectionList *list() const { return m_list; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void rebuild();
    void renderHeader();
    QWidget *card(int index);

    QPointer<QuorvaneApi> m_api;
    QString m_memberId;
    Action m_onOpenTrip;
    Action m_onTripDocuments;
    QList<QJsonObject> m_items;
    QList<QJsonObject> m_shown;
    QHash<QString, QJsonObject> m_membersById;
    QHash<QString, std::shared_ptr<ArchiveCardState>> m_cardStates;
    bool m_loading = true;
    QString m_error;
    std::optional<QDate> m_date;
    int m_reloads = 0;

    LazySectionList *m_list = nullptr;
    QPushButton *m_allDates = nullptr;
    QLabel *m_dateLine = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_errorLabel = nullptr;
    QWidget *m_empty = nullptr;
};

} // namespace quorvane
