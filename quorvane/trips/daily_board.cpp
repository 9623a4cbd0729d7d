/*
 * Decides whether a trip appears on the board of a given local day. A finished trip is matched
 * against the set of days on which something happened to it, gathered as text keys from several of
 * its timestamps; an unfinished one is matched by its status and scheduled time.
 */
#include "quorvane/trips/daily_board.h"

#include "quorvane/core/json_values.h"
#include "quorvane/trip_records/stop_progress.h"

#include <QJsonArray>
#include <QSet>

namespace quorvane {

namespace {

// Zero-padded, so 5 March 2024 gives "2024-03-05"; keys are compared as text with the entries of
// "activity_dates", which must have the same form.
QString dayKey(const QDate &date)
{
    return QStringLiteral("%1-%2-%3")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

// A missing or unreadable timestamp adds no day.
void addDay(QSet<QString> &days, const QJsonValue &value)
{
    if (const auto time = localTime(value))
        days.insert(dayKey(time->date()));
}

} // namespace

bool isFinishedBoardTrip(const QJsonObject &trip)
{
    const QString status = jsonText(trip.value(QStringLiteral("status")));
    return status == QLatin1String("open") || status == QLatin1String("closed") || status == QLatin1String("cancelled")
        || status == QLatin1String("transferred");
}

bool belongsToDailyBoard(const QJsonObject &trip, const QDateTime &day)
{
    const QDate date = day.date();
    const auto scheduled = localTime(trip.value(QStringLiteral("scheduled_at")));
    if (isFinishedBoardTrip(trip)) {
        QSet<QString> days;
        const QJsonValue activity = trip.value(QStringLiteral("activity_dates"));
        if (activity.isArray())
            for (const QJsonValue &entry : activity.toArray())
                days.insert(jsonText(entry));
        addDay(days, trip.value(QStringLiteral("closed_at")));
        const QJsonValue deposit = trip.value(QStringLiteral("deposit"));
        // A deposit that names another trip says nothing about this trip's activity, so its day is
        // left out.
        if (deposit.isObject() && jsonText(deposit.toObject().value(QStringLiteral("trip_id"))) == recordId(trip))
            addDay(days, deposit.toObject().value(QStringLiteral("stored_at")));
        for (const QJsonObject &stop : objectList(trip.value(QStringLiteral("stops")))) {
            addDay(days, stop.value(QStringLiteral("arrived_at")));
            addDay(days, stop.value(QStringLiteral("started_at")));
            addDay(days, stop.value(QStringLiteral("finished_at")));
        }
        if (!days.isEmpty())
            return days.contains(dayKey(date));
        // Without any recorded day, only the scheduled day itself counts.
        return scheduled && scheduled->date() == date;
    }
    if (jsonText(trip.value(QStringLiteral("status"))) == QLatin1String("in_progress"))
        return true;
    // An unfinished trip without a usable schedule shows on every day.
    if (!scheduled)
        return true;
    return scheduled->date() <= date;
}

} // namespace quorvane
