#pragma once

// The rules of the monthly work calendar: day keys, durations, clock times, the grid, trip subtitles and leave
// request cards. Pure functions, shared by the calendar page and its tests.

#include <QDate>
#include <QJsonObject>
#include <QString>

namespace quorvane::WorkCalendarRules {

// "2026-03-07": the key of a day in the month answer and in every date the calendar sends.
QString key(const QDate &date);
// The minutes as "{0} min", "{0} h" or "{0} h {1} min"; a non-number counts as 0, fractions are truncated and the
// value is kept within 0 … 1,000,000 minutes.
QString workDuration(const QJsonValue &minutes);
// "HH:MM" of an ISO-8601 timestamp in local time; "—" when missing or unparsable.
QString time(const QJsonValue &value);
// Empty cells before day 1 in a grid that starts on Monday.
int leadingBlanks(const QDate &month);
// The subtitle of a trip row of the selected day.
QString tripSummary(const QJsonObject &trip, const QDate &selected);
// The number of days of a leave request, both ends counted; 0 when a date does not parse.
int requestDays(const QJsonObject &request);
// The card heading of a leave request: kind label, status label and day count.
QString requestHeading(const QJsonObject &request);
// The status label of a request in the leave list.
QString listStatus(const QJsonValue &status);
// True for a medical leave or a day off (an accepting action is "Aceptar solicitud" for those).
bool isOtherLeave(const QJsonObject &request);
// The first and the last day a leave picker offers for a request (none: a new one), given today.
QDate firstPickableDay(const QJsonObject &existing, const QDate &today);
QDate lastPickableDay(const QDate &today);

} // namespace quorvane::WorkCalendarRules
