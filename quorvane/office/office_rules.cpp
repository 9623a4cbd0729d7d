/*
 * Turns JSON records into the lists, texts and button names the office pages show. The functions
 * take records by const reference and return new values; the only lasting data are two constant
 * label tables. For the work order, todaysWorkList makes the list, freightOrder picks the movable
 * trips from it and moveInWorkList reports the ids before and after a move. For the day board,
 * readBoard must come first, because it tags each trip with the member id that
 * boardJourneysByMember groups by. Interface texts are Spanish keys passed through quorvane::tr at
 * each call, so they follow the current language.
 */
#include "quorvane/office/office_rules.h"

#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/trips/daily_board.h"
#include "quorvane/trip_records/stop_progress.h"
#include "quorvane/trips/trip_work_order.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane::OfficeRules {

namespace {

QString text(const QJsonObject &record, const char *key)
{
    return jsonText(record.value(QLatin1String(key)));
}

// A trip missing from the hash yields an empty list, and the lookup adds no entry.
QList<QJsonObject> stopsOf(const QJsonObject &trip, const QHash<QString, QList<QJsonObject>> &stopsByTrip)
{
    return stopsByTrip.value(recordId(trip));
}

} // namespace

// ---- Profile hub trip rows ---------------------------------------------------------------------------------------

QList<QJsonObject> profileStops(const QJsonObject &trip, const QList<QJsonObject> &loaded)
{
    QList<QJsonObject> stops = loaded;
    // The two made stops have no id, so stopKey names them by trip and index, such as "T7-0" and
    // "T7-1". They have no finished_at either, so a deposited trip without loaded stops shows the
    // deposit alone.
    if (stops.isEmpty()) {
        QJsonObject load { { "kind", "load" }, { "place", trip.value(QStringLiteral("origin")) } };
        // The trip's planned time stands in when it has no loading time of its own.
        load.insert(QStringLiteral("appointment_at"),
            present(trip, QStringLiteral("loading_at")) ? trip.value(QStringLiteral("loading_at"))
                                                          : trip.value(QStringLiteral("scheduled_at")));
        QJsonObject unload { { "kind", "unload" }, { "place", trip.value(QStringLiteral("destination")) },
            { "appointment_at", trip.value(QStringLiteral("unloading_at")) } };
        stops = { load, unload };
    }
    if (!driverSegmentDeposited(trip))
        return stops;
    QList<QJsonObject> shown;
    for (const QJsonObject &stop : stops)
        if (present(stop, QStringLiteral("finished_at")))
            shown << stop;
    // The storage time serves as both appointment and finish, so the deposit counts as a finished
    // stop. Its kind "other" makes stopText label it "Parada".
    const QJsonObject deposit = trip.value(QStringLiteral("deposit")).toObject();
    QJsonObject made { { "kind", "other" }, { "business_name", quorvane::tr("Remolque en depósito") },
        { "place", text(deposit, "parking_name") + QStringLiteral(" · ") + text(deposit, "parking_address") },
        { "appointment_at", deposit.value(QStringLiteral("stored_at")) },
        { "finished_at", deposit.value(QStringLiteral("stored_at")) } };
    shown << made;
    return shown;
}

// The table holds untranslated keys and is built once; translating at the return keeps it valid
// after a language change. An unknown or empty status reads "Pendiente".
QString profileStatusLabel(const QString &status)
{
    static const QHash<QString, QString> labels {
        { "scheduled", "Programado" }, { "in_progress", "En curso" }, { "open", "Completado" },
        { "paused", "En pausa" }, { "closed", "Cerrado" }, { "cancelled", "Cancelado" },
        { "transferred", "Transporte continuado" } };
    return quorvane::tr(labels.value(status, QStringLiteral("Pendiente")));
}

// The deposit is tested before the status, so a deposited trip reads "Tramo finalizado" whatever
// its status. A scheduled trip reads "Asignado" here, where profileStatusLabel alone would give
// "Programado".
QString profileChip(const QJsonObject &trip)
{
    if (driverSegmentDeposited(trip))
        return quorvane::tr("Tramo finalizado");
    const QString status = text(trip, "status");
    if (status == QLatin1String("scheduled"))
        return quorvane::tr("Asignado");
    return profileStatusLabel(status);
}

QString hour(const QJsonValue &timestamp)
{
    const std::optional<QDateTime> time = localTime(timestamp);
    return time ? time->toString(QStringLiteral("HH:mm")) : QStringLiteral("—");
}

// The trailer pickup reference wins over the kind: a "load" stop carrying it reads "Recogida", not
// "Carga". The name falls back from the business to the place and then to a fixed text, so the
// part after the dot is filled even for an empty record.
QString stopText(const QJsonObject &stop)
{
    QString label;
    if (text(stop, "reference") == QLatin1String("RECOGIDA_REMOLQUE"))
        label = quorvane::tr("Recogida");
    else if (text(stop, "kind") == QLatin1String("load"))
        label = quorvane::tr("Carga");
    else if (text(stop, "kind") == QLatin1String("unload"))
        label = quorvane::tr("Descarga");
    else
        label = quorvane::tr("Parada");
    QString name = text(stop, "business_name");
    if (name.isEmpty())
        name = text(stop, "place");
    if (name.isEmpty())
        name = quorvane::tr("Sin dirección");
    return label + QStringLiteral(" · ") + name;
}

// The fallback key depends on the position, so callers must pass the index in the same list each
// time to get the same key for a stop.
QString stopKey(const QJsonObject &stop, const QString &tripId, int index)
{
    const QString id = recordId(stop);
    return id.isEmpty() ? tripId + QLatin1Char('-') + QString::number(index) : id;
}

QList<QJsonObject> todaysWorkList(
    const QList<QJsonObject> &trips, const QHash<QString, QList<QJsonObject>> &stopsByTrip, const QDateTime &now)
{
    Q_UNUSED(stopsByTrip);
    QList<QJsonObject> list;
    for (const QJsonObject &trip : trips)
        if (belongsToDailyBoard(trip, now) && activeWorkTrip(trip))
            list << trip;
    // The sort works in place on the filtered copy, leaving the caller's trips in their order.
    sortProfileTrips(list);
    return list;
}

// The stops are passed along because they take part in deciding whether a trip is an empty-trailer
// movement. The remaining trips keep their relative order.
QList<QJsonObject> freightOrder(
    const QList<QJsonObject> &workList, const QHash<QString, QList<QJsonObject>> &stopsByTrip)
{
    QList<QJsonObject> list;
    for (const QJsonObject &trip : workList)
        if (!isEmptyTrailerMovement(trip, stopsOf(trip, stopsByTrip)))
            list << trip;
    return list;
}

// The reordering gets both the whole work list and its movable part. A refused move is passed on
// as none, so callers must check the result before using the ids.
std::optional<OrderChange> moveInWorkList(const QList<QJsonObject> &workList,
    const QHash<QString, QList<QJsonObject>> &stopsByTrip, const QString &tripId, int position)
{
    const QList<QJsonObject> movable = freightOrder(workList, stopsByTrip);
    const std::optional<QList<QJsonObject>> reordered = reorderActiveTrips(workList, movable, tripId, position);
    if (!reordered)
        return std::nullopt;
    OrderChange change;
    // The old ids cover the whole work list, including the empty-trailer movements that can't be
    // moved themselves.
    for (const QJsonObject &trip : workList)
        change.oldIds << recordId(trip);
    for (const QJsonObject &trip : *reordered)
        change.newIds << recordId(trip);
    return change;
}

// ---- Daily activity board ----------------------------------------------------------------------------------------

int boardCount(const QJsonValue &value)
{
    // A number sent as text, such as "3", is not a JSON number and counts as 0.
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // NaN has to go before the clamp, which would let it through to the integer conversion, where
    // the result is undefined.
    if (std::isnan(number))
        return 0;
    constexpr double low = std::numeric_limits<int>::min();
    constexpr double high = std::numeric_limits<int>::max();
    // Clamping comes before the conversion because a double outside the int range can't be
    // converted validly. So 2.9 gives 2, -1.5 gives -1 and 1e12 gives 2147483647.
    return int(std::trunc(std::clamp(number, low, high)));
}

// Completed trips decide first: three or more give stage 2, one or two give stage 1. A member with
// one completed and one running trip is therefore in stage 1. Only with none completed do running
// or pending work or an active shift matter, and they give stage 0, which differs from none.
std::optional<int> boardStage(const QJsonObject &member)
{
    const int completed = boardCount(member.value(QStringLiteral("completed")));
    if (completed >= 3)
        return 2;
    if (completed >= 1)
        return 1;
    if (boardCount(member.value(QStringLiteral("in_progress"))) > 0
        || boardCount(member.value(QStringLiteral("pending"))) > 0
        || text(member, "shift_state") == QLatin1String("active"))
        return 0;
    return std::nullopt;
}

BoardData readBoard(const QJsonObject &answer)
{
    BoardData data;
    for (const QJsonObject &entry : objectList(answer.value(QStringLiteral("drivers")))) {
        const QString role = text(entry, "role");
        if (role == QLatin1String("driver") || role == QLatin1String("contractor"))
            data.drivers << entry;
    }
    // Names compare by character code, so capitals sort before lower-case letters and "Álvaro"
    // after "Zoe". Equal names keep the answer's order.
    std::stable_sort(data.drivers.begin(), data.drivers.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return text(a, "full_name") < text(b, "full_name");
    });
    // This runs after the sort, so the trips follow the order of the members. Each trip is a copy
    // because the next step changes it.
    for (const QJsonObject &member : data.drivers)
        for (QJsonObject trip : objectList(member.value(QStringLiteral("trips")))) {
            // The insert replaces any assigned_member_id the trip came with, so a trip is grouped
            // under the member it was listed for.
            trip.insert(QStringLiteral("assigned_member_id"), member.value(QStringLiteral("id")));
            data.trips << trip;
        }
    return data;
}

// A member without a stage never equals a number, so those who have not started appear in no stage
// list. The stable sort keeps the incoming order on ties, which is name order when the list comes
// from readBoard.
QList<QJsonObject> inStage(const QList<QJsonObject> &drivers, int stage)
{
    QList<QJsonObject> list;
    for (const QJsonObject &member : drivers)
        if (boardStage(member) == stage)
            list << member;
    std::stable_sort(list.begin(), list.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return boardCount(a.value(QStringLiteral("completed"))) < boardCount(b.value(QStringLiteral("completed")));
    });
    return list;
}

namespace {

// Finished trips still count as journeys; only the three named statuses and empty-trailer
// movements are left out. No stops are passed here, so the trip record alone decides.
bool boardJourney(const QJsonObject &trip)
{
    const QString status = text(trip, "status");
    return !isEmptyTrailerMovement(trip) && status != QLatin1String("paused") && status != QLatin1String("cancelled")
        && status != QLatin1String("transferred");
}

} // namespace

// Each list keeps the order of the incoming trips. Members without journeys get no entry, so look
// them up with value() to receive an empty list.
QHash<QString, QList<QJsonObject>> boardJourneysByMember(const QList<QJsonObject> &trips)
{
    QHash<QString, QList<QJsonObject>> byMember;
    for (const QJsonObject &trip : trips)
        if (boardJourney(trip))
            byMember[jsonText(trip.value(QStringLiteral("assigned_member_id")))] << trip;
    return byMember;
}

// The check ignores case and outer spaces: " 12 " becomes "Muelle 12", while "muelle 4" stays as
// it is instead of gaining a second prefix.
QString dockLine(const QString &dock)
{
    const QString trimmed = dock.trimmed();
    return trimmed.startsWith(QLatin1String("muelle"), Qt::CaseInsensitive) ? trimmed : quorvane::tr("Muelle {0}", trimmed);
}

// Reads the trips nested in the member record, so unlike boardJourneys it doesn't need the id that
// readBoard adds.
QList<QJsonObject> memberJourneys(const QJsonObject &member)
{
    QList<QJsonObject> journeys;
    for (const QJsonObject &trip : objectList(member.value(QStringLiteral("trips"))))
        if (boardJourney(trip))
            journeys << trip;
    return journeys;
}

// Groups all the trips on each call. When showing many members, call boardJourneysByMember once
// and look each one up.
QList<QJsonObject> boardJourneys(const QList<QJsonObject> &trips, const QJsonObject &member)
{
    return boardJourneysByMember(trips).value(recordId(member));
}

// Repeated spaces are skipped, and words after the second are ignored: "ana  maría lópez" gives
// "AM". An empty name gives an empty text.
QString initials(const QString &name)
{
    const QStringList words = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QString out;
    for (int i = 0; i < words.size() && i < 2; ++i)
        out += words[i].left(1);
    return out.toUpper();
}

QString boardStatusLine(const QJsonObject &member, const QList<QJsonObject> &journeys)
{
    // Whether a trip is running is read from the journeys, not from the member's in_progress
    // count, so a running trip filtered out of the journeys doesn't produce the "en curso" text.
    const bool running = std::any_of(journeys.begin(), journeys.end(),
        [](const QJsonObject &trip) { return text(trip, "status") == QLatin1String("in_progress"); });
    const int completed = boardCount(member.value(QStringLiteral("completed")));
    // The running trip is the one after those completed, so 2 completed gives "Viaje 3 en curso".
    // boardCount can return the largest int, and adding one to that would overflow.
    if (running)
        return quorvane::tr("Viaje {0} en curso", completed < std::numeric_limits<int>::max() ? completed + 1 : completed);
    if (boardCount(member.value(QStringLiteral("pending"))) == 0
        && boardCount(member.value(QStringLiteral("in_progress"))) == 0)
        return quorvane::tr("Viajes del día completados");
    return quorvane::tr("Pendiente de iniciar el siguiente");
}

// Month and day are padded to two digits, so the texts of four-digit years sort in date order.
QString boardDay(const QDate &day)
{
    return QStringLiteral("%1-%2-%3")
        .arg(day.year())
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.day(), 2, 10, QLatin1Char('0'));
}

// ---- Trip invoice ------------------------------------------------------------------------------------------------

QString invoiceStatusText(const QString &state)
{
    // A state without a text here is shown as received, untranslated.
    if (state == QLatin1String("issued"))
        return quorvane::tr("Factura emitida · Pendiente de pago");
    if (state == QLatin1String("pending_confirmation"))
        return quorvane::tr("Tráfico indicó pago · Esperando confirmación");
    if (state == QLatin1String("payment_disputed"))
        return quorvane::tr("Pago no recibido · Reclamación abierta");
    if (state == QLatin1String("paid_confirmed"))
        return quorvane::tr("Pagada y confirmada");
    return state;
}

// Traffic can report payment again after a dispute, and the contractor then answers it. Download
// depends on the state alone, so it is offered for every role once payment is confirmed. Other
// combinations give no buttons.
QStringList invoiceButtons(const QString &state, const QString &role)
{
    const bool traffic = role == QLatin1String("owner") || role == QLatin1String("dispatcher");
    const bool carrier = role == QLatin1String("contractor");
    if (traffic && (state == QLatin1String("issued") || state == QLatin1String("payment_disputed")))
        return { QStringLiteral("mark-paid") };
    if (carrier && state == QLatin1String("pending_confirmation"))
        return { QStringLiteral("not-received"), QStringLiteral("received") };
    if (state == QLatin1String("paid_confirmed"))
        return { QStringLiteral("download") };
    return {};
}

// A missing, null or empty name becomes "factura.pdf". The extension check ignores case, so
// "Enero.PDF" stays unchanged while "enero" becomes "enero.pdf".
QString invoiceFileName(const QJsonValue &filename)
{
    QString name = filename.isUndefined() || filename.isNull() ? QString() : jsonText(filename);
    if (name.isEmpty())
        name = QStringLiteral("factura.pdf");
    if (!name.toLower().endsWith(QLatin1String(".pdf")))
        name += QStringLiteral(".pdf");
    return name;
}

// ---- Trips assigned by me ----------------------------------------------------------------------------------------

QString assignmentWho(const QJsonObject &record)
{
    // Null is turned into an empty name before the texts are built around it.
    const QJsonValue nameValue = record.value(QStringLiteral("assigned_driver_name"));
    const QString name = nameValue.isNull() ? QString() : jsonText(nameValue);
    const QString source = text(record, "assignment_source");
    if (source == QLatin1String("offer_accepted"))
        return quorvane::tr("Oferta aceptada por {0}", name);
    if (source == QLatin1String("offer_returned"))
        return quorvane::tr("Oferta devuelta por {0}", name);
    return name;
}

// A pending parking place takes precedence over the status, so even a closed trip shows where its
// unloading is pending. Both "open" and "closed" read "Completado" here, whereas the archive
// labels "closed" as "Cerrado".
QString assignmentState(const QJsonObject &record)
{
    if (present(record, QStringLiteral("pending_parking")))
        return quorvane::tr("Pendiente de descarga en {0}", text(record, "pending_parking"));
    const QString status = text(record, "status");
    if (status == QLatin1String("cancelled"))
        return quorvane::tr("Cancelado");
    if (status == QLatin1String("closed") || status == QLatin1String("open"))
        return quorvane::tr("Completado");
    if (status == QLatin1String("paused"))
        return quorvane::tr("En pausa");
    return quorvane::tr("Pendiente");
}

QString assignmentSubtitle(const QJsonObject &record)
{
    return assignmentWho(record) + QStringLiteral(" · ") + assignmentState(record);
}

// ---- Archive -----------------------------------------------------------------------------------------------------

QList<QJsonObject> archiveList(const QList<QJsonObject> &items, const std::optional<QDate> &date)
{
    // The instant is read once per row: converting a local time to an instant inside the comparison costs a time
    // zone lookup per comparison.
    struct Row
    {
        QJsonObject record;
        // Milliseconds since the epoch, or none when the planned time is missing or does not
        // parse.
        std::optional<qint64> instant;
    };
    std::vector<Row> rows;
    rows.reserve(items.size());
    for (const QJsonObject &item : items) {
        const QJsonValue scheduled = item.value(QStringLiteral("scheduled_at"));
        // A record without a usable time can't match a day, so choosing a date drops it; with no
        // date chosen it is kept.
        const std::optional<QDateTime> time = scheduled.isUndefined() || scheduled.isNull()
            ? std::nullopt
            : parseIsoDateTime(jsonText(scheduled));
        // The day is the local one; the order is by instant, which needs no conversion.
        if (date && (!time || time->toLocalTime().date() != *date))
            continue;
        rows.push_back({ item, time ? std::optional<qint64>(time->toMSecsSinceEpoch()) : std::nullopt });
    }
    // Two timed rows compare newest first, and a timed row precedes an untimed one. Two untimed
    // rows compare as equal, so the stable sort leaves them in answer order. Times with different
    // offsets order correctly: 10:00+02:00 is 08:00 UTC and comes after 09:00 UTC in the list.
    std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
        if (a.instant && b.instant)
            return *a.instant > *b.instant;
        return a.instant.has_value() && !b.instant.has_value();
    });
    QList<QJsonObject> list;
    list.reserve(qsizetype(rows.size()));
    // The records are moved out, so the rows must not be read after this loop.
    for (Row &row : rows)
        list << std::move(row.record);
    return list;
}

// Kept apart from the profile table because "scheduled" reads "Asignado" here and "Programado"
// there.
QString archiveStatusLabel(const QString &status)
{
    static const QHash<QString, QString> labels {
        { "scheduled", "Asignado" }, { "in_progress", "En curso" }, { "open", "Completado" },
        { "paused", "En pausa" }, { "closed", "Cerrado" }, { "cancelled", "Cancelado" },
        { "transferred", "Transporte continuado" } };
    return quorvane::tr(labels.value(status, QStringLiteral("Pendiente")));
}

// The assignee check has to come first, since the label for "scheduled" would say "Asignado" even
// with no driver.
QString archiveChip(const QJsonObject &trip)
{
    const QString status = text(trip, "status");
    if (status == QLatin1String("scheduled") && !present(trip, QStringLiteral("assigned_member_id")))
        return quorvane::tr("Sin conductor asignado");
    return archiveStatusLabel(status);
}

// An unassigned trip gives an empty object, whatever member is passed. Otherwise the vehicle's
// driver name and plate replace the member's, each only when present, and the member's other
// fields stay.
QJsonObject archiveAssignee(const QJsonObject &trip, const QJsonObject &member, const std::optional<QJsonObject> &vehicle)
{
    if (!present(trip, QStringLiteral("assigned_member_id")))
        return {};
    QJsonObject assignee = member;
    if (vehicle) {
        if (present(*vehicle, QStringLiteral("driver_name")))
            assignee.insert(QStringLiteral("full_name"), vehicle->value(QStringLiteral("driver_name")));
        if (present(*vehicle, QStringLiteral("plate")))
            assignee.insert(QStringLiteral("plate"), vehicle->value(QStringLiteral("plate")));
    }
    return assignee;
}

} // namespace quorvane::OfficeRules
