#pragma once

// The texts of the schedule report and of its transport card: times, durations and event labels.

#include "platform/map_view/lat_lng.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace quorvane {

// Day/month and hour:minute in local time ("07/03 09:05"); "—" when absent or unreadable.
QString scheduleTime(const QJsonValue &value);
// The label of an event kind (both vocabularies), " · " and its title.
QString scheduleEvent(const QJsonObject &event);
// The whole minutes from one time to another, clamped to 0 … 1,000,000, as "{0} h {1} min"; "—" when either time
// does not parse.
QString scheduleBetween(const QJsonValue &from, const QJsonValue &to);
// Total time at a stop of a segment: "En curso", "Sin registro" or "Pendiente" while it has no exit, else the time
// between arrival and exit.
QString scheduleStopDuration(const QJsonObject &stop, const QJsonObject &segment);
// The time in a customer site from `duration_seconds` as "{0} h {1} min"; none unless it is a number. The seconds
// are taken whole and clamped to 0 … 60,000,000 (the bound of scheduleBetween), so a negative or huge value never
// shows a negative or undefined time.
std::optional<QString> siteVisitDuration(const QJsonValue &seconds);
// Where the trailer stands: `trailer_location.last_position` when its `lat` and `lng` are numbers (and the position
// can be drawn).
std::optional<LatLng> reportParkingPoint(const QJsonObject &report);

// The first segment of an empty-trailer movement as the movement card takes it: a copy with `id` and `status` set;
// an empty trip (only `id` and `status`) when the list is empty or its first element is no object.
QJsonObject emptyMovementTrip(const QJsonObject &report, const QString &tripId);

} // namespace quorvane
