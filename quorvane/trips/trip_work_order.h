#pragma once

// The order in which a member works the trips of a day: the sort, the trips that take part, the saved order with
// its stale-order check, the control that moves one trip, and the helpers of upcoming trips.

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMenu>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QLabel;

namespace quorvane {

class QuorvaneApi;

// Negative, zero or positive as trip a sorts before, with or after trip b among a member's trips of a day. A total
// order: planned times that do not parse sort after those that do.
int compareProfileTrips(const QJsonObject &a, const QJsonObject &b);
// Earlier `scheduled_at` first (unparseable ones last), then the id text.
int compareScheduledTrips(const QJsonObject &a, const QJsonObject &b);
// A "scheduled" or "paused" trip planned for a local day after the given one.
bool isUpcomingAssignedTrip(const QJsonObject &trip, const QDateTime &day);
// A trip that takes part in the work order: "scheduled", "in_progress" or "paused".
bool activeWorkTrip(const QJsonObject &trip);
// "2026-03-07".
QString workDay(const QDate &date);
// Sorts in place with the comparison.
void sortProfileTrips(QList<QJsonObject> &trips);
void sortScheduledTrips(QList<QJsonObject> &trips);

// The active list after moving one numbered trip to a 1-based position: the numbered trips trade places, every
// other active trip (an empty-trailer movement) keeps its own. None when the trip is not numbered or the position
// is out of range.
std::optional<QList<QJsonObject>> reorderActiveTrips(
    const QList<QJsonObject> &active, const QList<QJsonObject> &numbered, const QString &tripId, int position);

// Saves a new order of the member's day after checking that the saved one is still the one shown. Nothing is sent
// when the two lists are equal. A day without a saved order (no `trip_ids`) passes the check.
QCoro::Task<> persistTripOrder(QuorvaneApi *api, QString memberId, QDate day, QStringList oldIds, QStringList newIds);

// The menu button that moves one trip: up, down, or to a chosen position.
class TripOrderButton : public QToolButton
{
    Q_OBJECT
public:
    using MoveAction = std::function<void(int position)>;
    explicit TripOrderButton(QWidget *parent = nullptr);

    void setInputs(int position, int count, bool enabled, MoveAction onMove);
    int position() const { return m_position; }
    int count() const { return m_count; }
    // The position dialog; runs the move when another position was saved.
    QCoro::Task<> choose();

private:
    void rebuildMenu();

    QMenu *m_menu = nullptr;
    int m_position = 1;
    int m_count = 1;
    bool m_enabled = true;
    MoveAction m_onMove;
};

// The two-line heading of an upcoming trip: "Viaje programado" and its full planned date.
class ScheduledTripLabel : public QWidget
{
    Q_OBJECT
public:
    explicit ScheduledTripLabel(const QJsonObject &trip, QWidget *parent = nullptr);
    void setTrip(const QJsonObject &trip);

private:
    QLabel *m_title = nullptr;
    QLabel *m_date = nullptr;
};

} // namespace quorvane
