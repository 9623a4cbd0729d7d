#pragma once

// Trip and stop records: the reading rules every trip screen shares (stop progress, stop labels, durations, the
// directions link, the empty-trailer and deposit predicates), as plain functions of the JSON records.

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace quorvane {

// The three recorded steps of a stop, in order.
namespace StopAction {
inline const QString arrived = QStringLiteral("arrived");
inline const QString start = QStringLiteral("start");
inline const QString finish = QStringLiteral("finish");
} // namespace StopAction

// The object elements of a JSON value that should be a list (anything else reads as empty).
QList<QJsonObject> objectList(const QJsonValue &value);
QJsonArray objectArray(const QList<QJsonObject> &records);

// A record's id in its text form (ids compare and travel by it).
QString recordId(const QJsonObject &record);
// "/trips/{id}" followed by `below`, the id percent-encoded as one path segment.
QString tripPath(const QString &tripId, const QString &below = {});

// The trip's status, "scheduled" when absent.
QString tripStatus(const QJsonObject &trip);
// Whether a value is present (not missing and not null); the text is not parsed.
bool present(const QJsonObject &record, const QString &key);
// A record's timestamp in local time; none when absent or not parseable.
std::optional<QDateTime> localTime(const QJsonValue &value);

bool stopReached(const QJsonObject &stop);
// The next step to record: none when finished; else "arrived", "start" or "finish".
std::optional<QString> nextStopAction(const QJsonObject &stop);
// The stop kind: "load", "unload" or "other".
QString stopKind(const QJsonObject &stop);
// "Llegada carga", "Entrada descarga", "Salida carga", ... translated.
QString stopStageLabel(const QString &action, bool load);
QString stopTimingLabel(const QString &duration, bool load, bool waiting);
// The first stop without `finished_at` (its index), none when all are finished.
std::optional<int> currentStopIndex(const QList<QJsonObject> &stops);
// Whether the stop's delivery stands refused.
bool refusalActive(const QJsonObject &stop);

// The driving-directions link for an address (surrounding spaces removed, query-encoded).
QUrl googleMapsDirections(const QString &address);

// Whole minutes from start to end, fractions dropped, never below 0.
qint64 wholeMinutes(const QDateTime &start, const QDateTime &end);
// "59 min", "1 h 05 min".
QString durationText(qint64 minutes);
// "0 h 07 min", "1 h 05 min": the running time of a day card.
QString runningTimeText(qint64 minutes);

// Whether the trip only moves an empty trailer.
bool isEmptyTrailerMovement(const QJsonObject &trip, const QList<QJsonObject> &stops = {});
// How many of the list's first index+1 trips are freight trips.
int freightOrder(const QList<QJsonObject> &trips, int index, const QHash<QString, QList<QJsonObject>> &stopsByTrip);
bool tripInDeposit(const std::optional<QJsonObject> &trip);
bool driverSegmentDeposited(const QJsonObject &trip);
QString depositTime(const QJsonValue &value);

} // namespace quorvane
