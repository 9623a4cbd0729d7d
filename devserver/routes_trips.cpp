// Trip execution: the recorded GPS trace of a trip, the stop steps, the day's work order and
// the delivery refusal of an unloading stop. The backend checks every step itself: the client only hides buttons.

#include "devserver/dev_server.h"
#include "devserver/routes.h"
#include "devserver/routes_shell.h"
#include "devserver/seed.h"
#include "devserver/seed_incidents.h"
#include "devserver/seed_records.h"

#include <httplib.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <cmath>

namespace quorvane::devserver {

namespace {

using namespace shell;

namespace tripTexts {
// These texts go out in two ways: `badAction` and `reasonRule` as validation errors on the fields
// `action` and `reason`, the others as 409 conflicts. All hold accented UTF-8 or may come to, so
// each use passes through QString::fromUtf8.
constexpr const char *stepNotNow = "El viaje no admite pasos de parada en su estado actual.";
constexpr const char *stepOrder = "Registra antes los pasos de las paradas anteriores.";
constexpr const char *stepWrong = "Ese paso no corresponde ahora a la parada.";
constexpr const char *stepRefused = "La entrega está rechazada: espera a que tráfico reanude la descarga.";
constexpr const char *stepDeposit = "El remolque del viaje está en depósito.";
constexpr const char *badAction = "Paso de parada no válido.";
constexpr const char *orderChanged = "La lista de viajes ha cambiado. Actualiza e inténtalo de nuevo.";
constexpr const char *refusalNotNow = "Solo puedes rechazar la entrega de una descarga en curso.";
constexpr const char *refusalNone = "La descarga no tiene una devolución activa.";
constexpr const char *reasonRule = "Indica un motivo";
} // namespace tripTexts

// Time comes from the seed's clock, the one `gpsTrace` data is also built from, and is written in
// UTC with milliseconds, such as 2030-05-01T08:30:00.000Z.
QString nowIso(DevServer &server)
{
    return server.seed().now().toUTC().toString(Qt::ISODateWithMs);
}

// The index of the trip's stop of a path capture; answers 404 and returns -1 when the trip has no such stop.
int stopIndex(const SeedTrip &trip, const std::string &capture, httplib::Response &res)
{
    // Ids are compared as text, so a stop stored with the number 7 and one stored with "7" both
    // match the path segment 7. If two stops shared an id, the first would win.
    const QString id = QString::fromStdString(capture);
    for (int i = 0; i < trip.stops.size(); ++i)
        if (trip.stops[i].toObject().value("id").toVariant().toString() == id)
            return i;
    sendError(res, 404, devserver::texts::notFound);
    return -1;
}

// A JSON null counts as missing, just like an absent key; an empty string or false counts as
// present. The step logic relies on this to read unset timestamps.
bool has(const QJsonObject &stop, const char *key)
{
    const QJsonValue value = stop.value(key);
    return !value.isUndefined() && !value.isNull();
}

// A trip without a `deposit` object yields an empty state here and so is not in deposit.
bool inDeposit(const SeedTrip &trip)
{
    const QString state = trip.record.value("deposit").toObject().value("state").toString();
    return state == QLatin1String("en_route") || state == QLatin1String("stored");
}

// A paused trip is not runnable, although `activeTripIds` still lists it in the day's work.
bool runnable(const SeedTrip &trip)
{
    return trip.status == QLatin1String("scheduled") || trip.status == QLatin1String("in_progress");
}

// GET /trips/{id}/gps-trace: the positions recorded between the trip's first arrival and its last step (until now
// while the trip runs).
void gpsTrace(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    // The trip is looked up only once there is a caller; when either is missing the handler ends
    // without adding an answer of its own.
    const auto caller = member(server, req, res);
    const SeedTrip *trip = caller ? visibleTrip(server, *caller, req.matches[1], res) : nullptr;
    if (!trip)
        return;
    // Along the demo region's roads, with black stops and the trace hash (seed_records.cpp).
    const QJsonObject answer = recordedGpsTrace(server.seed(), *trip);
    sendJson(res, 200, answer);
}

// POST /trips/{id}/stops/{stopId}/progress {action}: the trip's own driver or contractor records the next step of
// the first unfinished stop.
void progress(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto write = tripWrite(server, req, res, crew);
    if (!write)
        return;
    SeedTrip *trip = write->trip;
    const QString action = write->body.value("action").toString();
    // The action is checked before the stop is looked up, so past this point it is one of three
    // known words and the later conditionals can treat "finish" as the remaining case.
    if (action != QLatin1String("arrived") && action != QLatin1String("start") && action != QLatin1String("finish"))
        return sendValidation(res, QStringLiteral("action"), QString::fromUtf8(tripTexts::badAction));
    const int index = stopIndex(*trip, req.matches[2], res);
    if (index < 0)
        return;
    if (!runnable(*trip))
        return sendError(res, 409, QString::fromUtf8(tripTexts::stepNotNow));
    if (inDeposit(*trip))
        return sendError(res, 409, QString::fromUtf8(tripTexts::stepDeposit));
    // Only `finished_at` of the earlier stops matters. With the first of three stops finished and
    // the second merely arrived at, any step on the third is refused at i = 1; the first stop has
    // nothing before it and skips the loop.
    for (int i = 0; i < index; ++i)
        if (!has(trip->stops[i].toObject(), "finished_at"))
            return sendError(res, 409, QString::fromUtf8(tripTexts::stepOrder));
    QJsonObject stop = trip->stops[index].toObject();
    // An active refusal blocks every step of the stop until `resume` sets `active` to false.
    if (stop.value("delivery_refusal").toObject().value("active").toBool())
        return sendError(res, 409, QString::fromUtf8(tripTexts::stepRefused));
    // The next step follows from the first missing timestamp. With `arrived_at` set and
    // `started_at` null, it is "start". A finished stop gives an empty string, which equals no
    // valid action, so repeating "finish" ends in a 409 and keeps the first timestamp.
    const QString next = has(stop, "finished_at") ? QString()
        : !has(stop, "arrived_at")                ? QStringLiteral("arrived")
        : !has(stop, "started_at")                ? QStringLiteral("start")
                                                  : QStringLiteral("finish");
    if (next != action)
        return sendError(res, 409, QString::fromUtf8(tripTexts::stepWrong));
    const char *key = action == QLatin1String("arrived") ? "arrived_at"
        : action == QLatin1String("start")               ? "started_at"
                                                         : "finished_at";
    stop.insert(key, nowIso(server));
    // `stop` is a copy taken out of the JSON array, so the new timestamp reaches the trip only
    // through this assignment.
    trip->stops[index] = stop;
    // The first accepted step turns a scheduled trip into one in progress; for later steps this
    // changes nothing.
    trip->status = QStringLiteral("in_progress");
    // The loop above has already proved the earlier stops finished, so finishing the last index, 2
    // of three stops, means the whole trip is done. The status set here is no longer runnable,
    // which shuts out further steps.
    if (action == QLatin1String("finish") && index == trip->stops.size() - 1) {
        // The last departure ends the trip: a driver's closes, a contractor's waits for its delivery notes.
        trip->status = write->caller.member->role == QLatin1String("contractor") ? QStringLiteral("open")
                                                                                 : QStringLiteral("closed");
        // Set for both outcomes, so a contractor's trip left "open" carries `closed_at` too.
        trip->record.insert("closed_at", nowIso(server));
    }
    sendJson(res, 200, stop);
}

// The member's active trips of a day's board, as the driver's day lists them.
QStringList activeTripIds(SeedData &seed, int memberId, const QDate &day)
{
    // These pointers refer into `seed.trips` and hold only while that list is not changed. The ids
    // come out in the list's own order, with no sorting.
    QList<const SeedTrip *> chosen;
    for (const SeedTrip &trip : seed.trips) {
        if (trip.driverId != memberId)
            continue;
        const bool active = trip.status == QLatin1String("scheduled") || trip.status == QLatin1String("in_progress")
            || trip.status == QLatin1String("paused");
        if (!active)
            continue;
        // A trip in progress is listed whatever its date; the others only when scheduled on or
        // before the day in local time. For 10 May, a trip scheduled for 8 May is still listed,
        // one for 11 May is not, and one in progress planned for 12 May is.
        if (trip.status != QLatin1String("in_progress") && trip.scheduledAt.toLocalTime().date() > day)
            continue;
        chosen.append(&trip);
    }
    QStringList ids;
    for (const SeedTrip *trip : chosen)
        ids << QString::number(trip->id);
    return ids;
}

// A member and day that `orderTarget` has already checked, so the code using them need not check
// again.
struct OrderTarget
{
    int memberId = 0;
    QDate day;
};

// Shared by reading and saving the work order. The day is checked first, then the member, then the
// caller's right to that member; the first failure is answered and nothing is returned.
std::optional<OrderTarget> orderTarget(
    const Caller &caller, SeedData &seed, const QString &member, const QString &dayText, httplib::Response &res)
{
    bool ok = false;
    const int memberId = member.toInt(&ok);
    const QDate day = QDate::fromString(dayText, QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid()) {
        sendBadRequest(res, QString::fromUtf8(errors::badDay));
        return std::nullopt;
    }
    // Text that is not a number skips the lookup instead of searching for member 0. A member of
    // another company gets the same 404 as an unknown id.
    const SeedMember *target = ok ? seed.memberById(memberId) : nullptr;
    if (!target || target->companyId != caller.company->id) {
        sendError(res, 404, devserver::texts::notFound);
        return std::nullopt;
    }
    // Traffic may work on any member of the company, others only on themselves; a driver asking
    // for a colleague gets 403.
    if (!isTraffic(*caller.member) && memberId != caller.member->id) {
        sendError(res, 403, devserver::texts::forbidden);
        return std::nullopt;
    }
    return OrderTarget { memberId, day };
}

// One entry per member and day, such as "7|2030-05-10". Reading and saving must build the key the
// same way to meet at the same entry.
QString orderKey(const OrderTarget &target)
{
    return QStringLiteral("%1|%2").arg(target.memberId).arg(target.day.toString(QStringLiteral("yyyy-MM-dd")));
}

// GET /trip-work-order?member_id=&day=: the saved order of the member's active trips of that day, with its
// revision; without a saved order, no `trip_ids`.
void workOrder(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    // A missing query parameter arrives as an empty string, so a request without `day` fails the
    // date check.
    const auto target = orderTarget(*caller, server.seed(), QString::fromStdString(req.get_param_value("member_id")),
        QString::fromStdString(req.get_param_value("day")), res);
    if (!target)
        return;
    QJsonObject answer { { "member_id", QString::number(target->memberId) },
        { "day", target->day.toString(QStringLiteral("yyyy-MM-dd")) }, { "revision", 0 } };
    // constFind looks the entry up without creating one, so reading leaves the store as it was.
    const auto saved = server.seed().workOrders.constFind(orderKey(*target));
    if (saved != server.seed().workOrders.constEnd()) {
        const QStringList active = activeTripIds(server.seed(), target->memberId, target->day);
        QJsonArray ids;
        // Saved trips that are no longer active drop out. Saved 8, 5, 3 with active 3, 8, 9 gives
        // 8, 3 here and then 9 at the end. The merged list is only answered, not stored, and the
        // revision stays the saved one.
        for (const QString &id : saved->tripIds)
            if (active.contains(id))
                ids.append(id);
        // Active trips the saved order does not know yet go after it.
        for (const QString &id : active)
            if (!saved->tripIds.contains(id))
                ids.append(id);
        answer.insert("trip_ids", ids);
        answer.insert("revision", saved->revision);
    }
    sendJson(res, 200, answer);
}

// PATCH /trip-work-order {member_id, day, revision, trip_ids}: saves a new order of exactly the member's active
// trips of the day, when the revision is still the saved one.
void saveWorkOrder(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    const auto body = jsonBody(req, res);
    if (!body)
        return;
    // `member_id` may be a JSON number or text, while `day` must be text; anything else reads as
    // empty and fails the date check.
    const auto target = orderTarget(
        *caller, server.seed(), body->value("member_id").toVariant().toString(), body->value("day").toString(), res);
    if (!target)
        return;
    if (!body->value("trip_ids").isArray())
        return sendValidation(res, QStringLiteral("trip_ids"), QStringLiteral("Lista de viajes no válida."));
    QStringList ids;
    // Numbers and text both become text here, since `activeTripIds` returns its ids that way.
    for (const QJsonValue &id : body->value("trip_ids").toArray())
        ids << id.toVariant().toString();
    SeedWorkOrder &order = server.seed().workOrders[orderKey(*target)];
    const QStringList active = activeTripIds(server.seed(), target->memberId, target->day);
    // The sets ignore order, which is what the caller may change; the size check catches
    // duplicates. With active 3, 8 and sent 3, 8, 8 the sets are equal but the sizes are 3 and 2,
    // so the list is refused.
    const bool sameSet = QSet<QString>(ids.cbegin(), ids.cend()) == QSet<QString>(active.cbegin(), active.cend())
        && ids.size() == active.size();
    // A missing or non-numeric revision reads as -1 rather than passing for 0. A stale revision
    // and a changed set of trips get the same 409, as both call for reloading the list.
    if (body->value("revision").toInt(-1) != order.revision || !sameSet)
        return sendError(res, 409, QString::fromUtf8(tripTexts::orderChanged));
    // `order` refers to the stored entry, so these two lines save it. Raising the revision makes a
    // second save based on the earlier one fail.
    order.tripIds = ids;
    ++order.revision;
    sendJson(res, 200,
        QJsonObject { { "member_id", QString::number(target->memberId) },
            { "day", target->day.toString(QStringLiteral("yyyy-MM-dd")) }, { "revision", order.revision },
            { "trip_ids", QJsonArray::fromStringList(ids) } });
}

// Shared by `refuse` and `resume`. The length is taken after trimming: "ab" with spaces around it
// is refused, "abc" passes, and 2000 is still accepted. A missing or non-text reason reads as
// empty and is refused.
std::optional<QString> reason(const QJsonObject &body, httplib::Response &res)
{
    const QString text = body.value("reason").toString().trimmed();
    if (text.size() < 3 || text.size() > 2000) {
        sendValidation(res, QStringLiteral("reason"), QString::fromUtf8(tripTexts::reasonRule));
        return std::nullopt;
    }
    return text;
}

// POST /trips/{id}/stops/{stopId}/delivery-refusal {reason}: the trip's driver records that the consignee refused
// the delivery at an unloading stop reached and not left.
void refuse(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto write = tripWrite(server, req, res, crew);
    if (!write)
        return;
    SeedTrip *trip = write->trip;
    const int index = stopIndex(*trip, req.matches[2], res);
    if (index < 0)
        return;
    QJsonObject stop = trip->stops[index].toObject();
    // Arrival is enough; unloading need not have started. A stop with no `delivery_refusal` reads
    // as not refused, and one whose refusal was resumed can be refused again.
    const bool allowed = runnable(*trip) && !inDeposit(*trip)
        && stop.value("kind").toString() == QLatin1String("unload") && has(stop, "arrived_at")
        && !has(stop, "finished_at") && !stop.value("delivery_refusal").toObject().value("active").toBool();
    if (!allowed)
        return sendError(res, 409, QString::fromUtf8(tripTexts::refusalNotNow));
    const auto text = reason(write->body, res);
    if (!text)
        return;
    // The object is replaced as a whole, so a new refusal does not keep the `resume_reason` of an
    // earlier one.
    stop.insert("delivery_refusal", QJsonObject { { "active", true }, { "reason", *text } });
    trip->stops[index] = stop;
    // The incident repeats the driver's reason and carries the stop's id, which ties it to this
    // stop of the trip.
    raiseIncident(server.seed(), *trip, write->caller.member->id, QStringLiteral("delivery_refused"), *text, 0,
        QStringLiteral("Entrega rechazada / Devolución"),
        { { "delivery_refusal", QJsonObject { { "stop_id", stop.value("id") } } } });
    sendJson(res, 200, stop);
}

// POST .../delivery-refusal/resume {reason}: traffic makes the unloading pending again; the refusal stays as history.
void resume(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto write = tripWrite(server, req, res, traffic);
    if (!write)
        return;
    SeedTrip *trip = write->trip;
    const int index = stopIndex(*trip, req.matches[2], res);
    if (index < 0)
        return;
    QJsonObject stop = trip->stops[index].toObject();
    QJsonObject refusal = stop.value("delivery_refusal").toObject();
    // A resumed refusal is no longer active, so a second resume gets this 409 and the first
    // `resume_reason` stays.
    if (!refusal.value("active").toBool())
        return sendError(res, 409, QString::fromUtf8(tripTexts::refusalNone));
    const auto text = reason(write->body, res);
    if (!text)
        return;
    // Only the refusal changes; the timestamps stay, so `progress` goes on where it stopped. A
    // stop already arrived at and started expects "finish" next.
    refusal.insert("active", false);
    refusal.insert("resume_reason", *text);
    stop.insert("delivery_refusal", refusal);
    trip->stops[index] = stop;
    sendJson(res, 200, stop);
}

} // namespace

// The first group of each pattern reaches the handlers as `matches[1]`, the trip, and the second
// as `matches[2]`, the stop, so the order of the groups matters.
void registerTripRoutes(DevServer &server)
{
    server.get(R"(/trips/([^/]+)/gps-trace)", gpsTrace);
    server.post(R"(/trips/([^/]+)/stops/([^/]+)/progress)", progress);
    // A group takes one path segment and the pattern must match the whole path, so this route does
    // not catch the longer one ending in /resume.
    server.post(R"(/trips/([^/]+)/stops/([^/]+)/delivery-refusal)", refuse);
    server.post(R"(/trips/([^/]+)/stops/([^/]+)/delivery-refusal/resume)", resume);
    server.get("/trip-work-order", workOrder);
    server.patch("/trip-work-order", saveWorkOrder);
}

} // namespace quorvane::devserver
