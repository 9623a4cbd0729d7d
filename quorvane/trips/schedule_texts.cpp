#include "quorvane/trips/schedule_texts.h"

#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/trips/route_records.h"

#include <QHash>
#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

// A key that is absent and a key set to null count alike as not present.
bool present(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return !value.isUndefined() && !value.isNull();
}

QString hoursMinutes(qint64 hours, qint64 minutes)
{
    return UiStrings::format(QStringLiteral("{0} h {1} min"), { hours, minutes });
}

} // namespace

// The result is in the local time zone of the machine and carries no year.
QString scheduleTime(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull())
        return QStringLiteral("—");
    const std::optional<QDateTime> at = parseIsoDateTime(jsonText(value));
    if (!at)
        return QStringLiteral("—");
    return at->toLocalTime().toString(QStringLiteral("dd/MM HH:mm"));
}

QString scheduleEvent(const QJsonObject &event)
{
    // Some events come in two spellings, such as load_start and start_load, and both lead to the
    // same label. The table holds the Spanish keys and translation happens on each call, so a
    // change of language takes effect although the table is static.
    static const QHash<QString, QString> labels {
        { QStringLiteral("stop_removed"), QStringLiteral("Parada eliminada por tráfico") },
        { QStringLiteral("traffic_completed"), QStringLiteral("Viaje completado por tráfico") },
        { QStringLiteral("arrival"), QStringLiteral("Llegada") },
        { QStringLiteral("departure"), QStringLiteral("Salida") },
        { QStringLiteral("site_enter"), QStringLiteral("Entrada recinto") },
        { QStringLiteral("dock_enter"), QStringLiteral("Entrada muelle") },
        { QStringLiteral("dock_exit"), QStringLiteral("Salida muelle") },
        { QStringLiteral("site_exit"), QStringLiteral("Salida recinto") },
        { QStringLiteral("load_arrived"), QStringLiteral("Llegada carga") },
        { QStringLiteral("load_start"), QStringLiteral("Entrada carga") },
        { QStringLiteral("load_finish"), QStringLiteral("Salida carga") },
        { QStringLiteral("unload_arrived"), QStringLiteral("Llegada descarga") },
        { QStringLiteral("unload_start"), QStringLiteral("Entrada descarga") },
        { QStringLiteral("unload_finish"), QStringLiteral("Salida descarga") },
        { QStringLiteral("arrived_load"), QStringLiteral("Llegada carga") },
        { QStringLiteral("start_load"), QStringLiteral("Entrada carga") },
        { QStringLiteral("finish_load"), QStringLiteral("Salida carga") },
        { QStringLiteral("arrived_unload"), QStringLiteral("Llegada descarga") },
        { QStringLiteral("start_unload"), QStringLiteral("Entrada descarga") },
        { QStringLiteral("finish_unload"), QStringLiteral("Salida descarga") },
    };
    const QString kind = event.value(QStringLiteral("kind")).toString();
    const auto found = labels.constFind(kind);
    // The keys are listed above as literals, so the translation scan finds each of them.
    const QString label = found == labels.constEnd() ? quorvane::tr("Registro") : quorvane::tr(*found);
    return label + QStringLiteral(" · ") + jsonText(event.value(QStringLiteral("title")));
}

// From 09:10 to 11:45 is 9300 seconds, so 155 minutes and 2 h 35 min. Seconds that don't fill a
// minute are dropped.
QString scheduleBetween(const QJsonValue &from, const QJsonValue &to)
{
    const std::optional<QDateTime> a = parseIsoDateTime(jsonText(from));
    const std::optional<QDateTime> b = parseIsoDateTime(jsonText(to));
    if (!a || !b)
        return QStringLiteral("—");
    // An end before the start gives 0 h 0 min, and the upper bound keeps absurd dates from
    // producing endless numbers.
    const qint64 minutes = std::clamp<qint64>(a->secsTo(*b) / 60, 0, 1000000);
    return hoursMinutes(minutes / 60, minutes % 60);
}

// A stop without a finish time has no duration yet, so the segment's status chooses the word:
// running, ended without a record, or still to come. A finished stop that lacks its arrival time
// gives the dash of scheduleBetween.
QString scheduleStopDuration(const QJsonObject &stop, const QJsonObject &segment)
{
    if (!present(stop, QStringLiteral("finished_at"))) {
        const QString status = segment.value(QStringLiteral("status")).toString();
        if (status == QLatin1String("in_progress"))
            return quorvane::tr("En curso");
        if (status == QLatin1String("closed") || status == QLatin1String("cancelled"))
            return quorvane::tr("Sin registro");
        return quorvane::tr("Pendiente");
    }
    return scheduleBetween(stop.value(QStringLiteral("arrived_at")), stop.value(QStringLiteral("finished_at")));
}

std::optional<QString> siteVisitDuration(const QJsonValue &seconds)
{
    if (!seconds.isDouble())
        return std::nullopt;
    const double raw = seconds.toDouble();
    // NaN is caught first because clamp would let it through and its conversion to an integer is
    // undefined. Negative values become 0, and 9300.7 becomes 9300, which reads 2 h 35 min.
    const qint64 whole = std::isnan(raw) ? 0 : qint64(std::clamp(std::trunc(raw), 0.0, 60000000.0));
    return hoursMinutes(whole / 3600, (whole % 3600) / 60);
}

std::optional<LatLng> reportParkingPoint(const QJsonObject &report)
{
    const QJsonValue location = report.value(QStringLiteral("trailer_location"));
    if (!location.isObject())
        return std::nullopt;
    // A missing last_position arrives as an undefined value, which routePosition turns into no
    // point.
    return routePosition(location.toObject().value(QStringLiteral("last_position")));
}

// Starts from a copy of the first segment, or from an empty object if there is none, and then
// overrides its id and status with those of the trip.
QJsonObject emptyMovementTrip(const QJsonObject &report, const QString &tripId)
{
    const QJsonArray segments = report.value(QStringLiteral("segments")).toArray();
    QJsonObject trip = !segments.isEmpty() && segments.first().isObject() ? segments.first().toObject() : QJsonObject();
    trip.insert(QStringLiteral("id"), tripId);
    // Inserting an undefined value removes the key, so a report without a status leaves the trip
    // without one, even if the segment had its own.
    trip.insert(QStringLiteral("status"), report.value(QStringLiteral("status")));
    return trip;
}

} // namespace quorvane
