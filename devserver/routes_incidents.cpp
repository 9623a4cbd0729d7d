// Incidents: the list of the caller's incidents, one incident, a driver's report, the read mark and traffic's
// settlement (resolve, payment marked paid, payment confirmed by the reporter). Every action checks the caller's role,
// the company (another company's incident reads as missing) and the state the action needs.

#include "devserver/dev_server.h"
#include "devserver/routes.h"
#include "devserver/routes_shell.h"
#include "devserver/seed.h"
#include "devserver/seed_incidents.h"
#include "devserver/seed_trailers.h"

#include <httplib.h>

#include <QJsonArray>

namespace quorvane::devserver {

namespace {

using namespace shell;

namespace incidentTexts {
constexpr const char *alreadyResolved = "La incidencia ya está resuelta.";
constexpr const char *notPayment = "La incidencia no es de pago.";
constexpr const char *notAwaitingPayment = "El pago no está pendiente de confirmación.";
constexpr const char *useSpecialAction = "Esta incidencia se resuelve con su acción propia.";
constexpr const char *detailsRule = "Describe qué ha ocurrido (mínimo 3 caracteres).";
constexpr const char *badKind = "Motivo de incidencia no válido.";
constexpr const char *noteRule = "Indica un motivo (entre 3 y 2000 caracteres).";
constexpr const char *notPaused = "El viaje no está en pausa.";
constexpr const char *cannotPause = "El viaje no se puede poner en pausa en su estado actual.";
constexpr const char *cannotCancel = "El viaje no se puede cancelar en su estado actual.";
constexpr const char *unknownChange = "Cambio de viaje no válido.";
} // namespace incidentTexts

// Kinds that can be reported through POST /incidents. cargo_cancellation, delivery_refused and
// unpaid are not among them, so report() refuses those as a validation error; cargo_cancellation
// is raised by cancellation() instead.
const QStringList kReportable { "gps", "unloading", "late_arrival", "incorrect_appointment", "other" };

// Read marks live in the incident itself, as the seen_by array of member ids. A missing array
// reads as empty, so nobody has seen the incident yet.
bool seenBy(const QJsonObject &incident, int memberId)
{
    for (const QJsonValue &v : incident.value("seen_by").toArray())
        if (v.toInt() == memberId)
            return true;
    return false;
}

// Traffic sees the company's incidents; anybody else the ones they reported or that concern their own trips.
bool visibleTo(SeedData &seed, const QJsonObject &incident, const Caller &caller)
{
    // The company is compared first, because the traffic test below would otherwise let another
    // company's incidents through.
    if (incident.value("company_id").toInt() != caller.company->id)
        return false;
    if (isTraffic(*caller.member))
        return true;
    if (incident.value("reporter_id").toInt() == caller.member->id)
        return true;
    // trip_id is kept as a string in the incident, hence the two conversions; text that is no
    // number becomes 0. When the trip is not found, a driver who did not report the incident does
    // not see it.
    const SeedTrip *trip = seed.tripById(incident.value("trip_id").toString().toInt());
    return trip && trip->driverId == caller.member->id;
}

// Builds one caller's view of a stored incident: company_id and seen_by come out, unseen is worked
// out for this caller, and the trip's current data is joined in at each call. The result depends
// on the caller, so it cannot be reused for another member. When the trip is not found, its fields
// are absent.
QJsonObject incidentJson(SeedData &seed, const QJsonObject &stored, const Caller &caller)
{
    QJsonObject json = stored;
    json.remove("company_id");
    json.remove("seen_by");
    json.insert("unseen", !seenBy(stored, caller.member->id));
    const SeedTrip *trip = seed.tripById(stored.value("trip_id").toString().toInt());
    if (trip) {
        const SeedMember *driver = seed.memberById(trip->driverId);
        json.insert("driver_name", driver ? QJsonValue(driver->fullName) : QJsonValue());
        json.insert("plate", trip->plate.isEmpty() ? QJsonValue() : QJsonValue(trip->plate));
        json.insert("trip_reference", trip->reference);
        json.insert("origin", trip->origin);
        json.insert("destination", trip->destination);
        json.insert("trip_status", trip->status);
        json.insert("scheduled_at", trip->scheduledAt.toUTC().toString(Qt::ISODate));
        // A refusal's copy follows the stop: after traffic resumed the unloading it reads as history.
        const QJsonValue stopId = stored.value("delivery_refusal").toObject().value("stop_id");
        // Undefined means the incident carries no delivery_refusal with a stop_id, so there is no
        // copy to refresh. If no stop matches, the copy stored in the incident goes out as it is.
        if (!stopId.isUndefined()) {
            for (const QJsonValue &s : trip->stops) {
                const QJsonObject stop = s.toObject();
                // Ids are compared as text, so a stop id held as the number 7 still matches one
                // held as the string "7".
                if (stop.value("id").toVariant().toString() != stopId.toVariant().toString())
                    continue;
                QJsonObject refusal = stop.value("delivery_refusal").toObject();
                refusal.insert("stop_id", stopId);
                json.insert("delivery_refusal", refusal);
            }
        }
        // True just for traffic, with a trailer on the trip and an incident not yet resolved. The
        // key is missing when the trip is not found.
        json.insert("can_move_trailer",
            isTraffic(*caller.member) && !trip->trailerPlate.isEmpty()
                && stored.value("status").toString() != QLatin1String("resolved"));
    }
    const SeedMember *reporter = seed.memberById(stored.value("reporter_id").toInt());
    json.insert(
        "telephone", reporter && !reporter->telephone.isEmpty() ? QJsonValue(reporter->telephone) : QJsonValue());
    return json;
}

// The stored incident of the path when the caller may see it; 404 otherwise.
QJsonObject *findIncident(DevServer &server, const Caller &caller, const std::string &capture, httplib::Response &res)
{
    // The pointer returned goes into the seed's own list, so what a handler writes through it is
    // the stored state. An incident the caller may not see is passed over like an unknown id,
    // which is why both end in the same 404.
    const int id = pathId(capture);
    for (QJsonObject &incident : server.seed().incidents)
        if (id > 0 && incident.value("id").toInt() == id && visibleTo(server.seed(), incident, caller))
            return &incident;
    sendError(res, 404, devserver::texts::notFound);
    return nullptr;
}

void markSeen(QJsonObject &incident, int memberId)
{
    if (seenBy(incident, memberId))
        return;
    QJsonArray seen = incident.value("seen_by").toArray();
    seen.append(memberId);
    incident.insert("seen_by", seen);
}

// After a change the incident is new again for everybody but the one who made it.
void touched(QJsonObject &incident, int memberId)
{
    // Replacing the array drops the earlier readers: with seen_by [3, 8], a change by member 8
    // leaves [8], and member 3 gets unseen as true again.
    incident.insert("seen_by", QJsonArray { memberId });
}

void list(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    QJsonArray answer;
    for (const QJsonObject &incident : server.seed().incidents)
        if (visibleTo(server.seed(), incident, *caller))
            answer.append(incidentJson(server.seed(), incident, *caller));
    sendJson(res, 200, answer);
}

void one(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    // An empty caller means member() has already written the answer, and findIncident does the
    // same for a missing incident, so nothing more may be sent here.
    const auto caller = member(server, req, res);
    QJsonObject *incident = caller ? findIncident(server, *caller, req.matches[1], res) : nullptr;
    if (incident)
        sendJson(res, 200, incidentJson(server.seed(), *incident, *caller));
}

// POST /incidents {trip_id, kind, details}: the trip's driver or contractor reports an incident; traffic only opens
// the GPS incident under which a trailer of the trip is moved.
void report(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    const auto body = jsonBody(req, res);
    if (!body)
        return;
    // The trip id may arrive as a JSON number or as a string; both become the text that
    // visibleTrip and pathId take. A value of another type turns into an empty string.
    const QJsonValue tripValue = body->value("trip_id");
    const std::string tripId
        = (tripValue.isDouble() ? QString::number(tripValue.toInteger()) : tripValue.toString()).toStdString();
    // For traffic the kind is checked before the trip and the details: anything but gps, or a trip
    // for which trailerMoveAwaitsIncident is false, ends in 403.
    if (isTraffic(*caller->member)
        && (body->value("kind") != QJsonValue("gps")
            || !trailerMoveAwaitsIncident(server, caller->company->id, pathId(tripId))))
        return sendError(res, 403, devserver::texts::forbidden);
    SeedTrip *trip = visibleTrip(server, *caller, tripId, res);
    if (!trip)
        return;
    const auto kind = textField(*body, "kind", res);
    if (!kind)
        return;
    if (!kReportable.contains(*kind))
        return sendValidation(res, "kind", QString::fromUtf8(incidentTexts::badKind));
    const auto details = textField(*body, "details", res);
    if (!details)
        return;
    // Length is measured after trimming, and the trimmed text is what gets stored: " ok " has 2
    // characters left and is refused.
    const QString trimmed = details->trimmed();
    if (trimmed.size() < 3 || trimmed.size() > 3000)
        return sendValidation(res, "details", QString::fromUtf8(incidentTexts::detailsRule));
    // unloading and incorrect_appointment get priority 0, the value a cancellation request uses
    // too; gps, late_arrival and other get 1.
    const int priority = *kind == QLatin1String("unloading") || *kind == QLatin1String("incorrect_appointment") ? 0 : 1;
    const QJsonObject incident = raiseIncident(server.seed(), *trip, caller->member->id, *kind, trimmed, priority);
    sendJson(res, 201, incidentJson(server.seed(), incident, *caller));
}

void markRead(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    QJsonObject *incident = caller ? findIncident(server, *caller, req.matches[1], res) : nullptr;
    if (!incident)
        return;
    markSeen(*incident, caller->member->id);
    sendJson(res, 200, incidentJson(server.seed(), *incident, *caller));
}

// POST /incidents/{id}/resolve: traffic closes a plain incident.
void resolve(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    QJsonObject *incident = caller ? findIncident(server, *caller, req.matches[1], res) : nullptr;
    if (!incident)
        return;
    if (incident->value("status").toString() == QLatin1String("resolved"))
        return sendError(res, 409, QString::fromUtf8(incidentTexts::alreadyResolved));
    const QString kind = incident->value("kind").toString();
    // A cargo_cancellation closed here would leave its trip paused. It is settled by
    // cancellation(), which changes the trip and closes the incident together; delivery_refused is
    // turned away in the same manner.
    if (kind == QLatin1String("delivery_refused") || kind == QLatin1String("cargo_cancellation"))
        return sendError(res, 409, QString::fromUtf8(incidentTexts::useSpecialAction));
    incident->insert("status", "resolved");
    touched(*incident, caller->member->id);
    sendJson(res, 200, incidentJson(server.seed(), *incident, *caller));
}

// POST /incidents/{id}/mark-paid: traffic marks an outstanding payment paid; the reporter's confirmation is awaited.
void markPaid(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    QJsonObject *incident = caller ? findIncident(server, *caller, req.matches[1], res) : nullptr;
    if (!incident)
        return;
    if (incident->value("kind").toString() != QLatin1String("unpaid"))
        return sendError(res, 409, QString::fromUtf8(incidentTexts::notPayment));
    if (incident->value("status").toString() != QLatin1String("open"))
        return sendError(res, 409, QString::fromUtf8(incidentTexts::alreadyResolved));
    // An unpaid incident goes from open to pending_confirmation here, and from there to resolved
    // or back to open in confirmPayment.
    incident->insert("status", "pending_confirmation");
    touched(*incident, caller->member->id);
    sendJson(res, 200, incidentJson(server.seed(), *incident, *caller));
}

// POST /incidents/{id}/confirm-payment {received}: the trip's driver or contractor says whether the payment arrived.
void confirmPayment(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = crew(server, req, res);
    QJsonObject *incident = caller ? findIncident(server, *caller, req.matches[1], res) : nullptr;
    if (!incident)
        return;
    const auto body = jsonBody(req, res);
    if (!body)
        return;
    if (incident->value("kind").toString() != QLatin1String("unpaid"))
        return sendError(res, 409, QString::fromUtf8(incidentTexts::notPayment));
    if (incident->value("status").toString() != QLatin1String("pending_confirmation"))
        return sendError(res, 409, QString::fromUtf8(incidentTexts::notAwaitingPayment));
    const QJsonValue received = body->value("received");
    // A missing received counts as true, so the field may be left out to confirm. null, numbers
    // and strings are refused.
    if (!received.isUndefined() && !received.isBool())
        return sendValidation(res, "received", QStringLiteral("Valor no válido."), "bool_type");
    // false puts the incident back to open, so that traffic can mark it paid again.
    incident->insert("status", received.toBool(true) ? "resolved" : "open");
    touched(*incident, caller->member->id);
    sendJson(res, 200, incidentJson(server.seed(), *incident, *caller));
}

// Settles the trip's open cargo incidents once traffic has decided.
void settleCargoIncidents(SeedData &seed, int tripId, int actorId)
{
    for (QJsonObject &incident : seed.incidents) {
        if (incident.value("trip_id").toString().toInt() != tripId
            || incident.value("kind").toString() != QLatin1String("cargo_cancellation")
            || incident.value("status").toString() == QLatin1String("resolved"))
            continue;
        incident.insert("status", "resolved");
        touched(incident, actorId);
    }
}

// POST /trips/{id}/cancellation/{request|cancel|confirm|resume}: the trip's driver or contractor asks for a pause
// with a reason; traffic cancels a running trip with a reason, or resumes or cancels a paused one.
void cancellation(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const std::string change = req.matches[2];
    const bool request = change == "request";
    // An unknown change is refused before tripWrite, so it gets 404 whatever the caller's role or
    // the trip.
    if (!request && change != "cancel" && change != "confirm" && change != "resume")
        return sendError(res, 404, QString::fromUtf8(incidentTexts::unknownChange));
    // The role depends on the change: request is for the crew, the other three are for traffic. An
    // empty result means the answer is already written.
    const auto write = tripWrite(server, req, res, request ? crew : traffic);
    if (!write)
        return;
    SeedTrip *trip = write->trip;
    const QString status = trip->status;
    const bool paused = status == QLatin1String("paused");
    // in_depot is looked up in the trip's record, not in its status field, and counts as finished
    // like the three end states.
    const bool finished = status == QLatin1String("closed") || status == QLatin1String("cancelled")
        || status == QLatin1String("transferred") || trip->record.value("status").toString() == QLatin1String("in_depot");
    // Only request and cancel need a reason. confirm and resume act on a pause that was asked for
    // with one, and a note in their body is not read here.
    QString note;
    if (request || change == "cancel") {
        const QJsonValue value = write->body.value("note");
        note = value.isString() ? value.toString().trimmed() : QString();
        if (note.size() < 3 || note.size() > 2000)
            return sendValidation(res, "note", QString::fromUtf8(incidentTexts::noteRule));
    }
    if (request) {
        if (paused || finished)
            return sendError(res, 409, QString::fromUtf8(incidentTexts::cannotPause));
        // The status must be saved before it is overwritten below, as resume reads paused_from to
        // put the trip back: a scheduled trip that was paused returns to scheduled.
        trip->record.insert("paused_from", status);
        trip->record.insert("cancellation_reason", note);
        trip->status = QStringLiteral("paused");
        raiseIncident(server.seed(), *trip, write->caller.member->id, QStringLiteral("cargo_cancellation"), note, 0,
            QStringLiteral("Pausa o cancelación de la carga"));
    } else if (change == "cancel") {
        // A paused trip is refused here; it is cancelled with confirm, which also settles its open
        // cargo incidents.
        if (status != QLatin1String("scheduled") && status != QLatin1String("in_progress"))
            return sendError(res, 409, QString::fromUtf8(incidentTexts::cannotCancel));
        trip->status = QStringLiteral("cancelled");
        // The reason may have up to 2000 characters, but the closing note keeps the first 500.
        trip->closingNote = note.left(500);
    } else {
        if (!paused)
            return sendError(res, 409, QString::fromUtf8(incidentTexts::notPaused));
        if (change == "resume") {
            // Without a saved paused_from the trip resumes as in_progress.
            const QString before = trip->record.value("paused_from").toString();
            trip->status = before.isEmpty() ? QStringLiteral("in_progress") : before;
        } else {
            trip->status = QStringLiteral("cancelled");
        }
        // Removed only after resume has read paused_from. Both ways out of a pause drop the two
        // fields and settle its cargo incidents, so none of them outlives the pause.
        trip->record.remove("paused_from");
        trip->record.remove("cancellation_reason");
        settleCargoIncidents(server.seed(), trip->id, write->caller.member->id);
    }
    sendJson(res, 200, tripJson(server.seed(), *trip));
}

} // namespace

// The groups in the patterns are what the handlers read back as req.matches: 1 is the id and, for
// cancellation, 2 is the change. [^/]+ ends a capture at the next slash.
void registerIncidentRoutes(DevServer &server)
{
    server.get("/incidents", list);
    server.post("/incidents", report);
    server.get(R"(/incidents/([^/]+))", one);
    server.post(R"(/incidents/([^/]+)/read)", markRead);
    server.post(R"(/incidents/([^/]+)/resolve)", resolve);
    server.post(R"(/incidents/([^/]+)/mark-paid)", markPaid);
    server.post(R"(/incidents/([^/]+)/confirm-payment)", confirmPayment);
    server.post(R"(/trips/([^/]+)/cancellation/([^/]+))", cancellation);
}

} // namespace quorvane::devserver
