#pragma once

// Which of a member's trips belong to the board of one day: the same rule for the driver's day and the office.

#include <QDateTime>
#include <QJsonObject>

namespace quorvane {

// A trip whose status is "open", "closed", "cancelled" or "transferred".
bool isFinishedBoardTrip(const QJsonObject &trip);
// Whether the trip belongs to the board of the day (its local calendar date): a finished trip by the days it had
// activity, an unfinished one from its scheduled day on.
bool belongsToDailyBoard(const QJsonObject &trip, const QDateTime &day);

} // namespace quorvane
