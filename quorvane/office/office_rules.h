#pragma once

// The reading rules of the traffic office's pages as plain functions of the JSON records: the stops a profile trip
// card shows, the day's new work order, who may complete a trip for its driver, the day board's stages and texts,
// the invoice's states and buttons, the assignment texts and the archive's list.

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvane::OfficeRules {

// ---- Profile hub trip rows ---------------------------------------------------------------------------------------

// The stops a trip card shows: the loaded ones (or a load and an unload stop made from the trip when none are
// loaded); for a trip whose own segment ended in a deposit, its finished stops and the deposit as a last stop.
QList<QJsonObject> profileStops(const QJsonObject &trip, const QList<QJsonObject> &loaded);
// "Programado", "En curso", ... for a trip status.
QString profileStatusLabel(const QString &status);
// The chip of a profile trip card: "Tramo finalizado" when deposited, "Asignado" for a scheduled trip, else the
// status label.
QString profileChip(const QJsonObject &trip);
// "HH:mm" of a timestamp in local time, "—" when it does not parse.
QString hour(const QJsonValue &timestamp);
// "Carga · Logística Ebro", "Recogida · Parking", "Parada · Sin dirección".
QString stopText(const QJsonObject &stop);
// A stop's key: its id, else the trip id, "-" and the index.
QString stopKey(const QJsonObject &stop, const QString &tripId, int index);

// Today's work list of a member: today's trips that take part in the work order, in work order.
QList<QJsonObject> todaysWorkList(
    const QList<QJsonObject> &trips, const QHash<QString, QList<QJsonObject>> &stopsByTrip, const QDateTime &now);
// The work list without its empty-trailer movements: the trips that can be moved.
QList<QJsonObject> freightOrder(
    const QList<QJsonObject> &workList, const QHash<QString, QList<QJsonObject>> &stopsByTrip);

// The ids of the work list before and after moving one freight trip to a 1-based position; none when the trip is
// not movable or the position is out of range. Empty-trailer movements keep their places.
struct OrderChange
{
    QStringList oldIds;
    QStringList newIds;
};
std::optional<OrderChange> moveInWorkList(const QList<QJsonObject> &workList,
    const QHash<QString, QList<QJsonObject>> &stopsByTrip, const QString &tripId, int position);

// ---- Daily activity board ----------------------------------------------------------------------------------------

// A count of the board answer: a number clamped into the int range and truncated, 0 when missing or not a number.
int boardCount(const QJsonValue &value);
// 2, 1, 0, or none (not started).
std::optional<int> boardStage(const QJsonObject &member);
// The board's members (drivers and contractors by name) and their trips, each tagged with its member's id.
struct BoardData
{
    QList<QJsonObject> drivers;
    QList<QJsonObject> trips;
};
BoardData readBoard(const QJsonObject &answer);
// The members of a stage, ascending by completed trips, ties in name order.
QList<QJsonObject> inStage(const QList<QJsonObject> &drivers, int stage);
// The member's journeys: its trips that are freight and neither paused, cancelled nor transferred.
QList<QJsonObject> boardJourneys(const QList<QJsonObject> &trips, const QJsonObject &member);
// A stop's dock: "Muelle {0}", or the dock as given when it already says so ("Muelle 12").
QString dockLine(const QString &dock);
// The journeys among the member's own trips (the board answer's "trips" of the member).
QList<QJsonObject> memberJourneys(const QJsonObject &member);
// Every member's journeys in one pass over the trips, by member id.
QHash<QString, QList<QJsonObject>> boardJourneysByMember(const QList<QJsonObject> &trips);
// The two upper-cased initials of a name.
QString initials(const QString &name);
// "Viaje {0} en curso", "Viajes del día completados" or "Pendiente de iniciar el siguiente".
QString boardStatusLine(const QJsonObject &member, const QList<QJsonObject> &journeys);
// "2026-03-07".
QString boardDay(const QDate &day);

// ---- Trip invoice ------------------------------------------------------------------------------------------------

QString invoiceStatusText(const QString &state);
// The buttons of an invoice state for a role, by name: "mark-paid", "not-received", "received", "download".
QStringList invoiceButtons(const QString &state, const QString &role);
// The name a downloaded invoice is saved under.
QString invoiceFileName(const QJsonValue &filename);

// ---- Trips assigned by me ----------------------------------------------------------------------------------------

QString assignmentWho(const QJsonObject &record);
QString assignmentState(const QJsonObject &record);
// "who · state".
QString assignmentSubtitle(const QJsonObject &record);

// ---- Archive -----------------------------------------------------------------------------------------------------

// The archive's shown list: filtered by the local date when one is chosen, newest planned time first (compared as
// times, not as text); records whose planned time does not parse come last, in answer order.
QList<QJsonObject> archiveList(const QList<QJsonObject> &items, const std::optional<QDate> &date);
// The status label of an archive card.
QString archiveStatusLabel(const QString &status);
// The chip of an archive card.
QString archiveChip(const QJsonObject &trip);
// The assignee shown on an archive card: the member with the recorded driver and plate applied.
QJsonObject archiveAssignee(const QJsonObject &trip, const QJsonObject &member, const std::optional<QJsonObject> &vehicle);

} // namespace quorvane::OfficeRules
