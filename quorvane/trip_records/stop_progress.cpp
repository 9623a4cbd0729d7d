/*
 * Derives stop stages, trip kinds and display texts from raw trip and stop JSON, without keeping
 * any state. A stop's progress rests on three timestamps, `arrived_at`, `started_at` and
 * `finished_at`, where missing and null mean the same. Trip classification combines the trip's own
 * fields with its stops, and freightOrder builds its count on that.
 */
#include "quorvane/trip_records/stop_progress.h"

#include "quorvane/api/api_path.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"

#include <QUrlQuery>

namespace quorvane {

QList<QJsonObject> objectList(const QJsonValue &value)
{
    // A value that is not an array gives an empty list. Elements that are not objects are dropped,
    // so positions in the result can differ from those in the array.
    QList<QJsonObject> out;
    if (!value.isArray())
        return out;
    // Read through a const array: iterating a modifiable one would copy what it shares with `value` first.
    const QJsonArray array = value.toArray();
    out.reserve(array.size());
    for (const QJsonValue &element : array)
        if (element.isObject())
            out.append(element.toObject());
    return out;
}

QJsonArray objectArray(const QList<QJsonObject> &records)
{
    QJsonArray out;
    for (const QJsonObject &record : records)
        out.append(record);
    return out;
}

QString recordId(const QJsonObject &record)
{
    return jsonText(record.value(QStringLiteral("id")));
}

QString tripPath(const QString &tripId, const QString &below)
{
    // Only the id is passed through ApiPath::segment; `below` is appended as it is and must bring
    // its own leading slash.
    return QStringLiteral("/trips/") + ApiPath::segment(tripId) + below;
}

QString tripStatus(const QJsonObject &trip)
{
    const QJsonValue status = trip.value(QStringLiteral("status"));
    // Only a missing or null status becomes "scheduled"; an unknown one is returned as it stands.
    if (status.isUndefined() || status.isNull())
        return QStringLiteral("scheduled");
    return jsonText(status);
}

bool present(const QJsonObject &record, const QString &key)
{
    const QJsonValue value = record.value(key);
    return !value.isUndefined() && !value.isNull();
}

std::optional<QDateTime> localTime(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    // Text that cannot be parsed gives none, just like a missing value, so callers cannot tell the
    // two apart.
    const auto parsed = parseIsoDateTime(jsonText(value));
    if (!parsed)
        return std::nullopt;
    return parsed->toLocalTime();
}

bool stopReached(const QJsonObject &stop)
{
    // One timestamp is enough: a stop with only `finished_at` still counts as reached.
    return present(stop, QStringLiteral("arrived_at")) || present(stop, QStringLiteral("started_at"))
        || present(stop, QStringLiteral("finished_at"));
}

std::optional<QString> nextStopAction(const QJsonObject &stop)
{
    // Tested first so that a finished stop offers no action even when its earlier times are
    // missing. After that the first gap decides: `started_at` without `arrived_at` still asks for
    // the arrival.
    if (present(stop, QStringLiteral("finished_at")))
        return std::nullopt;
    if (!present(stop, QStringLiteral("arrived_at")))
        return StopAction::arrived;
    if (!present(stop, QStringLiteral("started_at")))
        return StopAction::start;
    return StopAction::finish;
}

QString stopKind(const QJsonObject &stop)
{
    const QString kind = jsonText(stop.value(QStringLiteral("kind")));
    if (kind == QLatin1String("load") || kind == QLatin1String("unload"))
        return kind;
    return QStringLiteral("other");
}

QString stopStageLabel(const QString &action, bool load)
{
    if (action == StopAction::arrived)
        return load ? quorvane::tr("Llegada carga") : quorvane::tr("Llegada descarga");
    if (action == StopAction::start)
        return load ? quorvane::tr("Entrada carga") : quorvane::tr("Entrada descarga");
    // Takes every action other than arrival and start, not just the finish.
    return load ? quorvane::tr("Salida carga") : quorvane::tr("Salida descarga");
}

QString stopTimingLabel(const QString &duration, bool load, bool waiting)
{
    if (waiting)
        return load ? quorvane::tr("Espera carga: {0}", duration) : quorvane::tr("Espera descarga: {0}", duration);
    return load ? quorvane::tr("Operación carga: {0}", duration) : quorvane::tr("Operación descarga: {0}", duration);
}

std::optional<int> currentStopIndex(const QList<QJsonObject> &stops)
{
    // Goes by list order, not by time: with stops 0 and 2 finished and 1 open, the result is 1.
    // None means that all are finished or that there are none.
    for (int i = 0; i < stops.size(); ++i)
        if (!present(stops[i], QStringLiteral("finished_at")))
            return i;
    return std::nullopt;
}

bool refusalActive(const QJsonObject &stop)
{
    const QJsonValue refusal = stop.value(QStringLiteral("delivery_refusal"));
    return refusal.isObject() && refusal.toObject().value(QStringLiteral("active")).toBool(false);
}

QUrl googleMapsDirections(const QString &address)
{
    QUrl url(QStringLiteral("https://www.google.com/maps/dir/"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("api"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("destination"), ApiPath::query(address.trimmed()));
    query.addQueryItem(QStringLiteral("travelmode"), QStringLiteral("driving"));
    // The query is handed over already encoded, and StrictMode keeps QUrl from correcting it as it
    // would typed text.
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

qint64 wholeMinutes(const QDateTime &start, const QDateTime &end)
{
    // Integer division drops the started minute: 119999 ms gives 1. An end before the start gives
    // 0.
    const qint64 minutes = start.msecsTo(end) / 60000;
    return minutes < 0 ? 0 : minutes;
}

QString durationText(qint64 minutes)
{
    if (minutes < 0)
        minutes = 0;
    if (minutes < 60)
        return quorvane::tr("{0} min", minutes);
    // The minutes are padded to two digits: 125 gives 2 and 05, and exactly 60 gives 1 and 00.
    return quorvane::tr("{0} h {1} min", minutes / 60, QStringLiteral("%1").arg(minutes % 60, 2, 10, QLatin1Char('0')));
}

QString runningTimeText(qint64 minutes)
{
    if (minutes < 0)
        minutes = 0;
    // Unlike durationText this keeps the hours below one hour, so 45 gives 0 and 45.
    return quorvane::tr("{0} h {1} min", minutes / 60, QStringLiteral("%1").arg(minutes % 60, 2, 10, QLatin1Char('0')));
}

namespace {

bool blank(const QJsonValue &value)
{
    return jsonText(value).trimmed().isEmpty();
}

} // namespace

// The trip's own fields are asked before its stops, and their order matters: `counts_as_freight`
// false wins even over the kind "cargo_transport". The stops decide only when neither field
// settles the question.
bool isEmptyTrailerMovement(const QJsonObject &trip, const QList<QJsonObject> &stops)
{
    const QString kind = jsonText(trip.value(QStringLiteral("activity_kind")));
    if (kind == QLatin1String("empty_trailer_movement"))
        return true;
    if (trip.value(QStringLiteral("counts_as_freight")) == QJsonValue(false))
        return true;
    if (kind == QLatin1String("cargo_transport"))
        return false;
    if (stops.isEmpty())
        return false;
    const QString pickup = QStringLiteral("RECOGIDA_REMOLQUE");
    const QString emptyAtLoad = QStringLiteral("EMPTY_AT_LOAD");
    if (jsonText(stops.first().value(QStringLiteral("reference"))) != pickup)
        return false;
    bool emptyDrop = false;
    // One stop with another reference makes it a freight trip. A pickup followed by EMPTY_AT_LOAD
    // is an empty movement; pickups alone are one only while the trip has no destination.
    for (const QJsonObject &stop : stops) {
        const QString reference = jsonText(stop.value(QStringLiteral("reference")));
        if (reference != pickup && reference != emptyAtLoad)
            return false;
        emptyDrop = emptyDrop || reference == emptyAtLoad;
    }
    return emptyDrop || blank(trip.value(QStringLiteral("destination")));
}

int freightOrder(const QList<QJsonObject> &trips, int index, const QHash<QString, QList<QJsonObject>> &stopsByTrip)
{
    int count = 0;
    // Counts up to and including `index`, so freight, empty, freight gives 1, 1, 2: an empty
    // movement repeats the number before it. A trip without an entry in the map is judged with an
    // empty stop list.
    for (int i = 0; i <= index && i < trips.size(); ++i)
        count += !isEmptyTrailerMovement(trips[i], stopsByTrip.value(recordId(trips[i])));
    return count;
}

bool tripInDeposit(const std::optional<QJsonObject> &trip)
{
    if (!trip)
        return false;
    const QJsonValue deposit = trip->value(QStringLiteral("deposit"));
    if (!deposit.isObject())
        return false;
    const QString state = jsonText(deposit.toObject().value(QStringLiteral("state")));
    return state == QLatin1String("en_route") || state == QLatin1String("stored");
}

bool driverSegmentDeposited(const QJsonObject &trip)
{
    if (tripStatus(trip) != QLatin1String("transferred"))
        return false;
    const QJsonValue value = trip.value(QStringLiteral("deposit"));
    if (!value.isObject())
        return false;
    const QJsonObject deposit = value.toObject();
    // The deposit must name this very trip and have a storage time. Only a JSON true in
    // `manual_registration` rules it out; a missing key does not.
    return jsonText(deposit.value(QStringLiteral("trip_id"))) == recordId(trip)
        && present(deposit, QStringLiteral("stored_at"))
        && deposit.value(QStringLiteral("manual_registration")) != QJsonValue(true);
}

QString depositTime(const QJsonValue &value)
{
    const auto time = localTime(value);
    // A missing time and an unreadable one both show as pending.
    if (!time)
        return quorvane::tr("Pendiente");
    return time->toString(QStringLiteral("dd/MM/yyyy")) + QStringLiteral(" · ")
        + time->toString(QStringLiteral("HH:mm"));
}

} // namespace quorvane
