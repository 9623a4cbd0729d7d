/*
 * Turns the JSON of trips and leave requests into the labels, counts and dates a month calendar
 * shows, keeping no state between calls. Timestamps pass through one helper that moves them to
 * local time, so the printed clock time and the test whether an event falls on the selected day
 * agree. Dates and times that do not parse give a dash, a zero count or no match instead of an
 * error.
 */
#include "quorvane/office/work_calendar_rules.h"

#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/trip_records/stop_progress.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace quorvane::WorkCalendarRules {

namespace {

// The cap is applied before the double is narrowed to qint64, since converting a value outside the
// integer's range is undefined. The largest text is therefore 16666 h 40 min.
constexpr qint64 maxMinutes = 1000000;

// Converting here lets callers compare plain calendar dates: 2026-03-07T23:30:00Z is already 8
// March, 00:30, in a zone one hour ahead of UTC.
std::optional<QDateTime> localTime(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const std::optional<QDateTime> parsed = parseIsoDateTime(value.toString());
    if (!parsed || !parsed->isValid())
        return std::nullopt;
    return parsed->toLocalTime();
}

// A missing or unreadable timestamp matches no day, so an unfinished stop adds no line in
// tripSummary().
bool onDay(const QJsonValue &value, const QDate &day)
{
    const std::optional<QDateTime> at = localTime(value);
    return at && at->date() == day;
}

QString placeOf(const QJsonObject &stop)
{
    const QString business = jsonText(stop.value(QStringLiteral("business_name")));
    return business.isEmpty() ? jsonText(stop.value(QStringLiteral("place"))) : business;
}

// Leave dates are calendar days, not instants, so no zone conversion happens. Anything but a
// string gives an invalid QDate, which callers must test.
QDate dateOf(const QJsonValue &value)
{
    return value.isString() ? QDate::fromString(value.toString(), Qt::ISODate) : QDate();
}

} // namespace

QString key(const QDate &date)
{
    // Month and day are padded to two digits because keys are matched as text: 2026-3-7 would not
    // find 2026-03-07.
    return QStringLiteral("%1-%2-%3")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

QString workDuration(const QJsonValue &value)
{
    double number = value.isDouble() ? value.toDouble() : 0.0;
    // std::clamp does not remove a NaN, so it has to be replaced before the integer conversion.
    if (!std::isfinite(number))
        number = 0.0;
    const qint64 minutes = qint64(std::clamp(std::trunc(number), 0.0, double(maxMinutes)));
    const qint64 hours = minutes / 60;
    const qint64 rest = minutes % 60;
    // 45 gives the minutes form, 120 the hours form and 135 gives 2 h 15 min. Zero lands here too
    // and prints 0 min.
    if (hours == 0)
        return quorvane::tr("{0} min", rest);
    if (rest == 0)
        return quorvane::tr("{0} h", hours);
    return quorvane::tr("{0} h {1} min", hours, rest);
}

QString time(const QJsonValue &value)
{
    const std::optional<QDateTime> at = localTime(value);
    return at ? at->toString(QStringLiteral("HH:mm")) : QStringLiteral("—");
}

int leadingBlanks(const QDate &month)
{
    // Qt numbers weekdays from Monday = 1 to Sunday = 7, so the result is 0 to 6. March 2026
    // starts on a Sunday and gets 6 blanks. The month must be valid.
    return QDate(month.year(), month.month(), 1).dayOfWeek() - 1;
}

// Events of the selected day come first, in stop order and then the deposit; the recorded or
// scheduled line is last.
QString tripSummary(const QJsonObject &trip, const QDate &selected)
{
    QStringList lines;
    const QString plate = jsonText(trip.value(QStringLiteral("trailer_plate")));
    for (const QJsonValue &value : trip.value(QStringLiteral("stops")).toArray()) {
        if (!value.isObject())
            continue;
        const QJsonObject stop = value.toObject();
        const QString reference = jsonText(stop.value(QStringLiteral("reference")));
        const bool finishedToday = onDay(stop.value(QStringLiteral("finished_at")), selected);
        if (reference == QLatin1String("RECOGIDA_REMOLQUE") && finishedToday)
            lines << quorvane::tr("Recogida") + QStringLiteral(" · ") + plate + QStringLiteral(" · ") + placeOf(stop);
        if (reference == QLatin1String("EMPTY_AT_LOAD") && finishedToday)
            lines << stopStageLabel(QStringLiteral("arrived"), true) + QStringLiteral(" · ") + placeOf(stop);
    }
    const QJsonValue depositValue = trip.value(QStringLiteral("deposit"));
    if (depositValue.isObject()) {
        const QJsonObject deposit = depositValue.toObject();
        // Ids are compared as text: a number and its digits are the same trip.
        const QString depositTrip = jsonText(deposit.value(QStringLiteral("trip_id")));
        // The empty check comes first because a deposit and a trip that both lack an id would
        // otherwise compare equal.
        if (!depositTrip.isEmpty() && depositTrip == jsonText(trip.value(QStringLiteral("id")))
            && onDay(deposit.value(QStringLiteral("stored_at")), selected))
            lines << quorvane::tr("Remolque en depósito") + QStringLiteral(" · ") + plate + QStringLiteral(" · ")
                    + jsonText(deposit.value(QStringLiteral("parking_name")));
    }
    // The route stands in only when no event matched the day. This test must run before the status
    // line is added, or the list would never be empty.
    if (lines.isEmpty())
        lines << jsonText(trip.value(QStringLiteral("origin"))) + QStringLiteral(" → ")
                + jsonText(trip.value(QStringLiteral("destination")));
    lines << (trip.value(QStringLiteral("activity_recorded")).toBool() ? quorvane::tr("Actividad registrada")
                                                                       : quorvane::tr("Programado"));
    return lines.join(QLatin1Char('\n'));
}

int requestDays(const QJsonObject &request)
{
    const QDate from = dateOf(request.value(QStringLiteral("from_date")));
    const QDate to = dateOf(request.value(QStringLiteral("to_date")));
    if (!from.isValid() || !to.isValid())
        return 0;
    // daysTo() counts the steps between dates, so 2 to 6 March is 4 and the added one makes 5
    // days.
    return int(from.daysTo(to)) + 1;
}

bool isOtherLeave(const QJsonObject &request)
{
    const QString kind = jsonText(request.value(QStringLiteral("kind")));
    return kind == QLatin1String("medical") || kind == QLatin1String("day_off");
}

QString requestHeading(const QJsonObject &request)
{
    const QString kind = jsonText(request.value(QStringLiteral("kind")));
    QString kindLabel;
    if (kind == QLatin1String("medical"))
        kindLabel = quorvane::tr("Baja médica") + QStringLiteral(" · ");
    else if (kind == QLatin1String("day_off"))
        kindLabel = quorvane::tr("Día libre") + QStringLiteral(" · ");
    // Medical leave and days off already carry a kind prefix, so their status wording must not
    // mention holidays. An unknown status leaves its label empty.
    const bool other = isOtherLeave(request);
    const QString status = jsonText(request.value(QStringLiteral("status")));
    QString statusLabel;
    if (status == QLatin1String("pending"))
        statusLabel = quorvane::tr("Solicitud pendiente");
    else if (status == QLatin1String("approved"))
        statusLabel = other ? quorvane::tr("Aceptada") : quorvane::tr("Vacaciones aceptadas");
    else if (status == QLatin1String("rejected"))
        statusLabel = other ? quorvane::tr("No aceptada") : quorvane::tr("Vacaciones no aceptadas");
    else if (status == QLatin1String("cancelled"))
        statusLabel = quorvane::tr("Solicitud cancelada");
    return quorvane::tr("{0}{1} · {2} días", kindLabel, statusLabel, requestDays(request));
}

QString listStatus(const QJsonValue &value)
{
    const QString status = jsonText(value);
    if (status == QLatin1String("pending"))
        return quorvane::tr("Pendiente");
    if (status == QLatin1String("approved"))
        return quorvane::tr("Aceptada");
    if (status == QLatin1String("rejected"))
        return quorvane::tr("No aceptada");
    if (status == QLatin1String("cancelled"))
        return quorvane::tr("Cancelada");
    return {};
}

QDate firstPickableDay(const QJsonObject &existing, const QDate &today)
{
    const QDate from = dateOf(existing.value(QStringLiteral("from_date")));
    // A request that has already begun keeps its own start selectable. With today at 10 March, a
    // start of 2 March gives 2 March, while a start of 20 March gives 10 March.
    return from.isValid() && from < today ? from : today;
}

QDate lastPickableDay(const QDate &today)
{
    // The limit is the end of a year, so every day of 2026 gives 31 December 2031.
    return QDate(today.year() + 5, 12, 31);
}

} // namespace quorvane::WorkCalendarRules
