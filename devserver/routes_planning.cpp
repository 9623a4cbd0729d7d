// Trip planning: plans, dispatch of loaded trailers, contractor offers, the road estimate, saved businesses, the
// address search, saved plates, the driver and trailer of a trip with the trailer-assignment confirmation, and the
// reading of loading orders. Writes are traffic-only; every record is scoped to the caller's company.

#include "devserver/dev_server.h"

#include "devserver/routes.h"
#include "devserver/routes_shell.h"
#include "devserver/seed.h"
#include "devserver/seed_planning.h"
#include "devserver/server_store.h"

#include <httplib.h>

#include <QJsonArray>
#include <QRegularExpression>
#include <QTimeZone>
#include <QtMath>

#include <cmath>
#include <map>

namespace quorvane::devserver {

namespace {

using namespace shell;

namespace msg {
// These are UTF-8 bytes, so each use goes through QString::fromUtf8. Some texts serve several
// answers: badPlan covers both a missing reference and a plan with fewer than two stops.
const char *const badPlan = "Completa la referencia y al menos una carga y una descarga.";
const char *const badStops = "El viaje debe empezar en carga y terminar en descarga.";
const char *const badStop = "Cada parada necesita dirección y una cita válida.";
const char *const tooManyStops = "Un viaje admite como máximo 30 paradas.";
const char *const badReference = "Máximo 80 caracteres por referencia.";
const char *const badWeight = "Introduce un peso válido en kg (mayor que 0 y hasta 100000).";
const char *const badMember = "El conductor elegido no puede recibir viajes.";
const char *const notEditable = "El viaje ya no se puede modificar.";
const char *const lockedStop = "No se puede quitar una parada con actividad registrada.";
const char *const cargoNotLoaded = "Confirma que el remolque está cargado antes de asignar el viaje.";
const char *const trailerGone = "El remolque ya no está disponible en el muelle.";
const char *const badPrice = "Introduce un precio válido.";
const char *const badDistance = "Introduce kilómetros mayores que cero.";
const char *const badPublication = "Elige una fecha futura para publicar.";
const char *const staleOffer = "El viaje ha cambiado mientras lo editabas. Vuelve a abrirlo.";
const char *const offerAccepted = "El viaje ya fue aceptado y no se puede cambiar.";
const char *const badPoints = "Se necesitan al menos dos puntos con coordenadas válidas.";
const char *const badBusiness = "Completa el nombre y la dirección.";
const char *const badPlate = "Introduce una matrícula válida.";
const char *const badKind = "Tipo de matrícula no válido.";
const char *const staleDriver = "El conductor del viaje ha cambiado. Vuelve a cargar el viaje.";
const char *const stalePlate = "El remolque del viaje ha cambiado. Vuelve a cargar el viaje.";
const char *const trailerElsewhere = "El remolque está asignado a otro conductor. Confirma el cambio.";
const char *const trailerParked = "El remolque está aparcado en un depósito. Confirma la recogida.";
const char *const staleAssignment = "La asignación del remolque ha cambiado. Vuelve a intentarlo.";
const char *const notConfirmed = "Confirma el cambio de remolque.";
const char *const badDocument = "Selecciona una foto o PDF de hasta 10 MB.";
} // namespace msg

// Bounds the stops of a plan and also the points that estimate accepts.
constexpr int kMaxStops = 30;
// 2^53 - 1, the largest value below which a double still holds each whole number exactly;
// readOfferTerms checks the price as a double before it converts it to an integer.
constexpr qint64 kMaxPriceCents = 9007199254740991;
constexpr double kMaxDistanceKm = 40000;

// The lambda supplies the planning data from the server's seed. Handlers work on the returned
// reference, so a pointer taken from one of its lists must not be kept across an append to that
// same list.
PlanningData &store(DevServer &server)
{
    return serverStore<PlanningData>(server, [&server]() { return PlanningData::demo(server.seed()); });
}

// Accepts a string or a number, so an id may arrive as "42" or 42 and reads the same. Missing
// keys, null, booleans, arrays and objects come back as an empty string; a caller that must tell
// "missing" from "blank" has to test contains() itself, as readPlan does for the driver.
QString text(const QJsonObject &body, const char *key)
{
    const QJsonValue v = body.value(QLatin1String(key));
    if (v.isString())
        return v.toString().trimmed();
    if (v.isDouble())
        return QString::number(v.toInteger());
    return {};
}

// Optional texts leave as JSON null when empty, so a client never has to treat "" and null as two
// cases.
QJsonValue nullable(const QString &value)
{
    return value.isEmpty() ? QJsonValue() : QJsonValue(value);
}

// Removes inner blanks as well as outer ones: " 1234 bcd" becomes "1234BCD". Hyphens stay, so
// "R-1234" and "R1234" remain two plates. Plates are compared exactly elsewhere, so both sides
// have to pass through here first.
QString normalisedPlate(const QString &raw)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return raw.trimmed().toUpper().remove(blanks);
}

// Expects a plate that normalisedPlate has already treated, since lower case and blanks fail the
// pattern. An empty plate fails too, so callers where the plate is optional test for empty before
// calling this.
bool plausiblePlate(const QString &plate)
{
    static const QRegularExpression shape(QStringLiteral("^[A-Z0-9-]{3,24}$"));
    return shape.match(plate).hasMatch();
}

// Form D splits an accented letter into its base and a combining mark, and the marks are then
// removed: "Málaga" becomes "malaga" and "ñ" becomes "n". A search only works if the query and the
// stored text are both folded.
QString folded(const QString &value)
{
    QString out = value.normalized(QString::NormalizationForm_D).toCaseFolded();
    out.remove(QRegularExpression(QStringLiteral("\\p{Mn}")));
    return out;
}

// Great-circle distance between two points given in degrees. estimate calls it once per leg.
double haversineKm(double lat1, double lng1, double lat2, double lng2)
{
    constexpr double r = 6371.0;
    const double p1 = qDegreesToRadians(lat1);
    const double p2 = qDegreesToRadians(lat2);
    const double dp = p2 - p1;
    const double dl = qDegreesToRadians(lng2 - lng1);
    const double a
        = std::sin(dp / 2) * std::sin(dp / 2) + std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
    // Rounding can push the root slightly above 1 for points on opposite sides of the globe, and
    // asin would then return NaN; the min keeps it in range.
    return 2 * r * std::asin(std::min(1.0, std::sqrt(a)));
}

bool coordinatesOk(const QJsonValue &lat, const QJsonValue &lng)
{
    return lat.isDouble() && lng.isDouble() && std::isfinite(lat.toDouble()) && std::isfinite(lng.toDouble())
        && std::abs(lat.toDouble()) <= 90 && std::abs(lng.toDouble()) <= 180;
}

// Used for changing the plan and the driver. setTrailer has its own, wider test that only refuses
// closed, cancelled and transferred trips.
bool editableStatus(const QString &status)
{
    return status == QLatin1String("scheduled") || status == QLatin1String("in_progress")
        || status == QLatin1String("paused");
}

// One recorded time is enough to lock a stop. A key holding null counts the same as an absent key.
bool stopLocked(const QJsonObject &stop)
{
    for (const char *key : { "arrived_at", "started_at", "finished_at" }) {
        const QJsonValue v = stop.value(QLatin1String(key));
        if (!v.isUndefined() && !v.isNull())
            return true;
    }
    return false;
}

// A member of the caller's company who can drive: an active driver, or an admitted contractor.
SeedMember *assignableMember(DevServer &server, const Caller &caller, const QString &id)
{
    // An id that is not a number makes toInt return 0 and clear ok, so ok has to be tested along
    // with the pointer. Callers get the same null for an unknown id, another company's member, an
    // inactive one and a contractor without approved documents, and so answer them alike.
    bool ok = false;
    SeedMember *m = server.seed().memberById(id.toInt(&ok));
    if (!ok || !m || m->companyId != caller.company->id || m->state != QLatin1String("active"))
        return nullptr;
    if (m->role == QLatin1String("driver") || (m->role == QLatin1String("contractor") && m->documentsApproved))
        return m;
    return nullptr;
}

// A plan that has passed readPlan, on its way to applyPlan. It distinguishes "key not sent" from
// "sent empty" for the driver and the weight, because the first keeps the trip's value and the
// second clears it.
struct PlanInput
{
    QString reference;
    // The main reference comes first, followed by the additional ones.
    QStringList references;
    std::optional<int> memberId; // set: the key was given (0 for none)
    // Empty means no trailer. Unlike the driver and the weight there is no "not sent" state:
    // applyPlan writes this plate every time, so a plan without one clears the trailer of the
    // trip.
    QString trailerPlate;
    std::optional<double> weight; // set when the key was given
    // Also true when the key held null; weight is then empty and applyPlan stores -1.
    bool weightGiven = false;
    QJsonArray stops;
    // Kept as text, because ids may arrive as strings or numbers; patchPlan compares them with the
    // stored stop ids written as text.
    QStringList removedIds;
};

// Reads and checks a plan; answers 422 and returns none when it is not acceptable.
std::optional<PlanInput> readPlan(DevServer &server, const Caller &caller, const QJsonObject &plan,
    httplib::Response &res, const SeedTrip *existing = nullptr)
{
    // The first failing check sends the answer and ends the reading. Nothing here changes the seed
    // or the store, so callers can run it before they create or touch a trip. `existing` is the
    // trip being edited and only affects the driver check.
    PlanInput in;
    in.reference = text(plan, "reference");
    if (in.reference.isEmpty()) {
        sendValidation(res, QStringLiteral("reference"), QString::fromUtf8(msg::badPlan));
        return std::nullopt;
    }
    in.references << in.reference;
    // Blank entries and entries that are not strings are dropped without an error; the length
    // limit below applies to what remains, the main reference included.
    for (const QJsonValue &r : plan.value(QStringLiteral("additional_references")).toArray())
        if (r.isString() && !r.toString().trimmed().isEmpty())
            in.references << r.toString().trimmed();
    for (const QString &r : std::as_const(in.references))
        if (r.size() > 80) {
            sendValidation(res, QStringLiteral("reference"), QString::fromUtf8(msg::badReference));
            return std::nullopt;
        }
    const QString member = text(plan, "assigned_member_id");
    // Three cases: without the key memberId stays unset and the trip keeps its driver, null or
    // blank gives 0 and removes the driver, and an id must name someone who can drive.
    if (plan.contains(QStringLiteral("assigned_member_id"))) {
        if (member.isEmpty()) {
            in.memberId = 0;
        } else {
            SeedMember *m = assignableMember(server, caller, member);
            // The driver already on the trip is accepted even if he could not be chosen now, for
            // instance because he is no longer active. Otherwise a planner could not correct a
            // stop without also changing the driver.
            const bool current = existing && existing->driverId > 0 && QString::number(existing->driverId) == member;
            if (!m && !current) {
                sendValidation(res, QStringLiteral("assigned_member_id"), QString::fromUtf8(msg::badMember));
                return std::nullopt;
            }
            in.memberId = member.toInt();
        }
    }
    in.trailerPlate = normalisedPlate(text(plan, "trailer_plate"));
    if (!in.trailerPlate.isEmpty() && !plausiblePlate(in.trailerPlate)) {
        sendValidation(res, QStringLiteral("trailer_plate"), QString::fromUtf8(msg::badPlate));
        return std::nullopt;
    }
    if (plan.contains(QStringLiteral("cargo_weight_kg"))) {
        in.weightGiven = true;
        const QJsonValue w = plan.value(QStringLiteral("cargo_weight_kg"));
        if (!w.isNull()) {
            // A number in quotes is refused here, unlike the ids read by text(). 0 fails and
            // 100000 passes.
            if (!w.isDouble() || !std::isfinite(w.toDouble()) || w.toDouble() <= 0 || w.toDouble() > 100000) {
                sendValidation(res, QStringLiteral("cargo_weight_kg"), QString::fromUtf8(msg::badWeight));
                return std::nullopt;
            }
            in.weight = w.toDouble();
        }
    }
    const QJsonArray stops = plan.value(QStringLiteral("stops")).toArray();
    // A missing or malformed list reads as an empty array and ends here. This check must stay
    // ahead of the first() and last() calls below, which need a non-empty array.
    if (stops.size() < 2) {
        sendValidation(res, QStringLiteral("stops"), QString::fromUtf8(msg::badPlan));
        return std::nullopt;
    }
    if (stops.size() > kMaxStops) {
        sendValidation(res, QStringLiteral("stops"), QString::fromUtf8(msg::tooManyStops));
        return std::nullopt;
    }
    if (text(stops.first().toObject(), "kind") != QLatin1String("load")
        || text(stops.last().toObject(), "kind") != QLatin1String("unload")) {
        sendValidation(res, QStringLiteral("stops"), QString::fromUtf8(msg::badStops));
        return std::nullopt;
    }
    int order = 0;
    for (const QJsonValue &value : stops) {
        const QJsonObject s = value.toObject();
        const QString kind = text(s, "kind");
        // Milliseconds are optional. A time without a zone is read as the server's local time; the
        // stop below stores it converted to UTC.
        const QDateTime at = QDateTime::fromString(text(s, "appointment_at"), Qt::ISODateWithMs);
        // A value that is not an object would give empty texts, and isObject refuses it
        // explicitly. One bad stop rejects the whole plan.
        if (!value.isObject() || text(s, "place").size() < 2 || !at.isValid()
            || (kind != QLatin1String("load") && kind != QLatin1String("unload") && kind != QLatin1String("other"))) {
            sendValidation(res, QStringLiteral("stops"), QString::fromUtf8(msg::badStop));
            return std::nullopt;
        }
        // The stop is rebuilt from known keys, so anything else the client sends, such as progress
        // times, is left out. Braced lists are evaluated from left to right, so "position" sees
        // the number already raised by "order": the first stop gets 1 and 1. The place doubles as
        // the address, and as the name when no business name is given.
        QJsonObject stop {
            { "order", ++order },
            { "position", order },
            { "kind", kind },
            { "place", text(s, "place") },
            { "address", text(s, "place") },
            { "business_name", nullable(text(s, "business_name")) },
            { "name", text(s, "business_name").isEmpty() ? text(s, "place") : text(s, "business_name") },
            { "business_tax_id", nullable(text(s, "business_tax_id")) },
            { "appointment_at", at.toUTC().toString(Qt::ISODateWithMs) },
            { "reference", nullable(text(s, "reference")) },
            { "dock", nullable(text(s, "dock")) },
            { "notes", nullable(text(s, "notes")) },
            { "warehouse_phone", nullable(text(s, "warehouse_phone")) },
        };
        // Latitude and longitude are stored as a pair or not at all. Unusable coordinates do not
        // reject the stop; it just has no position.
        if (coordinatesOk(s.value(QStringLiteral("lat")), s.value(QStringLiteral("lng")))) {
            stop.insert(QStringLiteral("lat"), s.value(QStringLiteral("lat")));
            stop.insert(QStringLiteral("lng"), s.value(QStringLiteral("lng")));
        }
        // The id only claims to be a stored stop. installStops checks the claim, and text that is
        // not a number becomes 0 there and gets a new id.
        const QString id = text(s, "id");
        if (!id.isEmpty())
            stop.insert(QStringLiteral("id"), id.toInt());
        in.stops.append(stop);
    }
    for (const QJsonValue &id : plan.value(QStringLiteral("removed_stop_ids")).toArray())
        in.removedIds << (id.isString() ? id.toString() : QString::number(id.toInteger()));
    return in;
}

// Gives the new stops of a trip their ids (kept ones keep theirs and their progress).
void installStops(SeedTrip &trip, const QJsonArray &stops)
{
    // Expects a non-empty list, which readPlan guarantees with its minimum of two stops, because
    // the trip's ends are taken from first() and last().
    QHash<int, QJsonObject> old;
    // Holds the highest id in use, not the next free one. For trip 7 without stops it starts at
    // 700 and the first new stop gets 701; with stored stops 701 to 703 a new one gets 704. Stops
    // being dropped by this call still count, so their ids are not handed out again in it.
    int nextId = trip.id * 100;
    for (const QJsonValue &v : std::as_const(trip.stops)) {
        const int id = v.toObject().value(QStringLiteral("id")).toInt();
        old.insert(id, v.toObject());
        nextId = std::max(nextId, id);
    }
    QJsonArray out;
    for (QJsonValue v : stops) {
        QJsonObject s = v.toObject();
        const int id = s.value(QStringLiteral("id")).toInt();
        // An id the trip does not already have is ignored and replaced, so a client cannot choose
        // ids or point to another trip's stop.
        if (id > 0 && old.contains(id)) {
            const QJsonObject before = old.value(id);
            // Progress is copied from the stored stop, since readPlan passes none on. Without
            // this, any edit of the plan would erase recorded arrivals.
            for (const char *key : { "arrived_at", "started_at", "finished_at", "status" })
                if (before.contains(QLatin1String(key)))
                    s.insert(QLatin1String(key), before.value(QLatin1String(key)));
        } else {
            s.insert(QStringLiteral("id"), ++nextId);
        }
        out.append(s);
    }
    // The origin, destination and scheduled time are derived from the outer stops, so they have to
    // be refreshed whenever the list changes. The time is parsed back from the UTC text that
    // readPlan wrote.
    trip.stops = out;
    trip.origin = out.first().toObject().value(QStringLiteral("name")).toString();
    trip.destination = out.last().toObject().value(QStringLiteral("name")).toString();
    trip.scheduledAt = QDateTime::fromString(
        out.first().toObject().value(QStringLiteral("appointment_at")).toString(), Qt::ISODateWithMs);
}

// The trailer plate a trip shows: seeded trips carry theirs among their side records, which win over the field.
QString shownTrailerPlate(const SeedTrip &trip)
{
    const QJsonValue recorded = trip.record.value(QStringLiteral("trailer_plate"));
    return recorded.isString() ? recorded.toString() : trip.trailerPlate;
}

// The side record has to go: shownTrailerPlate prefers it, so a plate written only to the field
// would stay hidden behind the old one. Use this rather than assigning trailerPlate directly on a
// stored trip.
void setTrailerPlate(SeedTrip &trip, const QString &plate)
{
    trip.trailerPlate = plate;
    trip.record.remove(QStringLiteral("trailer_plate"));
}

// Cannot fail and checks nothing, so it must only receive input from readPlan and only run once
// every other check of the request has passed.
void applyPlan(SeedTrip &trip, const PlanInput &in)
{
    trip.reference = in.reference;
    trip.references = in.references;
    // Unset keeps the present driver; 0 is a real value here and leaves the trip without one.
    if (in.memberId)
        trip.driverId = *in.memberId;
    setTrailerPlate(trip, in.trailerPlate);
    if (in.weightGiven) {
        // -1 marks a trip without a weight. The side record is dropped as well, just as
        // setTrailerPlate does for the plate.
        trip.cargoWeightKg = in.weight.value_or(-1);
        trip.record.remove(QStringLiteral("cargo_weight_kg"));
    }
    installStops(trip, in.stops);
}

// ---- Plans -----------------------------------------------------------------------------------------------------

void createPlan(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    // The body is only read once the role check has passed, and the single test below then covers
    // both failures. The other writing handlers follow the same pattern.
    const auto body = caller ? jsonBody(req, res) : std::nullopt;
    if (!body)
        return;
    const auto in = readPlan(server, *caller, *body, res);
    if (!in)
        return;
    SeedTrip trip;
    trip.companyId = caller->company->id;
    trip.status = QStringLiteral("scheduled");
    // The trip is added first and filled afterwards, because installStops builds stop ids from the
    // trip id. The plan goes to the seed's own entry, not to the local variable, which is no
    // longer used after this.
    trip.id = server.seed().addTrip(trip);
    SeedTrip *added = server.seed().tripById(trip.id);
    applyPlan(*added, *in);
    sendJson(res, 201, tripJson(server.seed(), *added));
}

void patchPlan(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    // Role check, trip and body come in one step here; `traffic` is passed in as the check to
    // apply.
    const auto write = tripWrite(server, req, res, traffic);
    if (!write)
        return;
    SeedTrip *trip = write->trip;
    const QJsonObject &body = write->body;
    if (!editableStatus(trip->status))
        return sendError(res, 409, QString::fromUtf8(msg::notEditable));
    // Passing the trip lets its present driver through even if he could not be newly assigned.
    const auto in = readPlan(server, write->caller, body, res, trip);
    if (!in)
        return;
    // Looks through the stored stops, since the progress is recorded there and not in the request.
    // It runs before applyPlan, so a refusal leaves the trip as it was.
    for (const QJsonValue &v : std::as_const(trip->stops)) {
        const QJsonObject s = v.toObject();
        if (in->removedIds.contains(QString::number(s.value(QStringLiteral("id")).toInt())) && stopLocked(s))
            return sendError(res, 409, QString::fromUtf8(msg::lockedStop));
    }
    // A stop still listed keeps its place; one neither listed nor removed stays removed too (the planner lists all).
    applyPlan(*trip, *in);
    sendJson(res, 200, tripJson(server.seed(), *trip));
}

QJsonObject trailerJson(const EmptyTrailer &t)
{
    return QJsonObject { { "id", t.id }, { "trailer_plate", t.trailerPlate },
        { "dock_company_name", t.dockCompanyName }, { "parking_name", t.parkingName },
        { "parking_address", t.parkingAddress }, { "dock", t.dock } };
}

void emptyTrailers(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    if (!caller)
        return;
    QJsonArray list;
    // A dispatchedTripId of 0 means the trailer has not been sent out yet; dispatchTrailer sets
    // it, and the trailer then disappears from this list.
    for (const EmptyTrailer &t : store(server).emptyTrailers)
        if (t.companyId == caller->company->id && t.dispatchedTripId == 0)
            list.append(trailerJson(t));
    sendJson(res, 200, list);
}

void dispatchTrailer(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    const auto body = caller ? jsonBody(req, res) : std::nullopt;
    if (!body)
        return;
    // Points into the store's list and is used again at the end of the handler, so nothing in
    // between may add or remove empty trailers. Adding the trip is fine, as trips live in the
    // seed.
    EmptyTrailer *trailer = nullptr;
    for (EmptyTrailer &t : store(server).emptyTrailers)
        if (t.id == pathId(req.matches[1]) && t.companyId == caller->company->id)
            trailer = &t;
    if (!trailer)
        return sendError(res, 404, QStringLiteral("No encontrado."));
    if (trailer->dispatchedTripId)
        return sendError(res, 409, QString::fromUtf8(msg::trailerGone));
    // Only the JSON value true counts; "true" in quotes, 1 or a missing key are refused.
    if (body->value(QStringLiteral("cargo_loaded")) != QJsonValue(true))
        return sendValidation(res, QStringLiteral("cargo_loaded"), QString::fromUtf8(msg::cargoNotLoaded));
    const auto in = readPlan(server, *caller, *body, res);
    if (!in)
        return;
    // A loaded trailer cannot leave without a driver, although readPlan allows it: unset means the
    // key was missing, 0 that it was null or blank.
    if (!in->memberId || *in->memberId == 0)
        return sendValidation(res, QStringLiteral("assigned_member_id"), QString::fromUtf8(msg::badMember));
    SeedTrip trip;
    trip.companyId = caller->company->id;
    trip.status = QStringLiteral("scheduled");
    trip.id = server.seed().addTrip(trip);
    SeedTrip *added = server.seed().tripById(trip.id);
    PlanInput plan = *in;
    // The plate comes from the trailer being dispatched and replaces whatever the plan carried, so
    // the trip cannot name a different trailer.
    plan.trailerPlate = trailer->trailerPlate;
    applyPlan(*added, plan);
    // Set last, when nothing can fail any more. From here on a second dispatch of the same trailer
    // gets 409.
    trailer->dispatchedTripId = added->id;
    sendJson(res, 201, tripJson(server.seed(), *added));
}

// ---- Contractor offers -----------------------------------------------------------------------------------------

QString offerStatus(const AutonomousOffer &offer, const QDateTime &now)
{
    // Acceptance outranks the publication date. An invalid publishAt means "published at once",
    // and an offer whose time is exactly now is already available, in line with the test in
    // syncContractorBoard.
    if (offer.acceptedBy)
        return QStringLiteral("accepted");
    if (offer.publishAt.isValid() && offer.publishAt > now)
        return QStringLiteral("scheduled");
    return QStringLiteral("available");
}

QJsonObject offerJson(DevServer &server, const AutonomousOffer &offer)
{
    // The offer may outlive its trip; the texts are then empty and "trip" is an empty object.
    SeedTrip *trip = server.seed().tripById(offer.tripId);
    QJsonObject tripObject = trip ? tripJson(server.seed(), *trip) : QJsonObject {};
    const QDateTime now = server.seed().now();
    QJsonObject json {
        { "id", offer.id },
        { "version", offer.version },
        { "reference", trip ? trip->reference : QString() },
        { "origin", trip ? trip->origin : QString() },
        { "destination", trip ? trip->destination : QString() },
        { "scheduled_at", trip ? trip->scheduledAt.toUTC().toString(Qt::ISODateWithMs) : QString() },
        { "status", offerStatus(offer, now) },
        { "publish_at",
            offer.publishAt.isValid() ? QJsonValue(offer.publishAt.toUTC().toString(Qt::ISODateWithMs))
                                      : QJsonValue() },
        { "price_cents", offer.priceCents },
        { "distance_source", offer.automaticDistance ? QStringLiteral("osrm_driving") : QStringLiteral("manual") },
        { "trip", tripObject },
    };
    // A distance of -1 stands for unknown; both keys are then left out, which also avoids dividing
    // by it.
    if (offer.distanceKm > 0) {
        json.insert(QStringLiteral("distance_km"), offer.distanceKm);
        // Cents per kilometre are rounded first and then turned into euros, giving two decimals:
        // 125000 cents over 830 km is 150.6, rounded to 151, so 1.51.
        json.insert(QStringLiteral("eur_per_km"), std::round(double(offer.priceCents) / offer.distanceKm) / 100.0);
    }
    return json;
}

// GET /autonomous-trips?scope=available|scheduled|accepted. "scheduled" holds the unaccepted offers whose
// publication is still to come or whose load day is after today; "available" the published ones loading today
// or earlier; "accepted" the accepted ones.
void listOffers(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    if (!caller)
        return;
    // Must run before the offers are sorted, because acceptance happens on the contractor board
    // and only reaches acceptedBy through this call.
    syncContractorBoard(server);
    const QString scope = QString::fromStdString(req.get_param_value("scope"));
    if (scope != QLatin1String("available") && scope != QLatin1String("scheduled")
        && scope != QLatin1String("accepted"))
        return sendBadRequest(res, QStringLiteral("Sección no válida."));
    const QDateTime now = server.seed().now();
    QJsonArray list;
    for (const AutonomousOffer &offer : store(server).offers) {
        if (offer.companyId != caller->company->id || offer.withdrawn)
            continue;
        const SeedTrip *trip = server.seed().tripById(offer.tripId);
        // Compares calendar days in local time, not instants: a load later today does not count as
        // later, one at 00:30 tomorrow does.
        const bool later = trip && trip->scheduledAt.toLocalTime().date() > now.toLocalTime().date();
        const QString status = offerStatus(offer, now);
        // Each offer falls into exactly one section. The section can differ from the status in its
        // JSON: a published offer that loads tomorrow is listed under "scheduled" while
        // offerStatus still calls it available.
        const QString in = status == QLatin1String("accepted")
            ? status
            : (status == QLatin1String("scheduled") || later ? QStringLiteral("scheduled")
                                                             : QStringLiteral("available"));
        if (in == scope)
            list.append(offerJson(server, offer));
    }
    sendJson(res, 200, list);
}

// Replaces all four terms together and only after every check has passed, so on false the offer is
// unchanged and a 422 has been sent. A term left out of the request is reset, not kept: without
// publish_at an earlier publication date is gone.
bool readOfferTerms(DevServer &server, const QJsonObject &body, AutonomousOffer &offer, httplib::Response &res)
{
    const QJsonValue cents = body.value(QStringLiteral("price_cents"));
    // The comparison with floor refuses fractions of a cent, so 1250 passes and 1250.5 does not. A
    // price of 0 is allowed.
    if (!cents.isDouble() || cents.toDouble() != std::floor(cents.toDouble()) || cents.toDouble() < 0
        || cents.toDouble() > double(kMaxPriceCents)) {
        sendValidation(res, QStringLiteral("price_cents"), QString::fromUtf8(msg::badPrice));
        return false;
    }
    const QJsonValue km = body.value(QStringLiteral("distance_km"));
    // Null or a missing key means no known distance, which is acceptable; a distance that is given
    // must be above 0.
    if (!km.isNull() && !km.isUndefined()
        && (!km.isDouble() || !std::isfinite(km.toDouble()) || km.toDouble() <= 0 || km.toDouble() > kMaxDistanceKm)) {
        sendValidation(res, QStringLiteral("distance_km"), QString::fromUtf8(msg::badDistance));
        return false;
    }
    QDateTime publishAt;
    const QJsonValue publish = body.value(QStringLiteral("publish_at"));
    // Without a string here publishAt stays invalid, which offerStatus and syncContractorBoard
    // read as published right away. A given date must lie strictly after the seed's clock, the
    // same clock they compare with.
    if (publish.isString()) {
        publishAt = QDateTime::fromString(publish.toString(), Qt::ISODateWithMs);
        if (!publishAt.isValid() || publishAt <= server.seed().now()) {
            sendValidation(res, QStringLiteral("publish_at"), QString::fromUtf8(msg::badPublication));
            return false;
        }
    }
    offer.priceCents = cents.toInteger();
    offer.distanceKm = km.isDouble() ? km.toDouble() : -1;
    // The flag only counts together with a distance, so an offer without kilometres is never
    // marked as automatic.
    offer.automaticDistance = body.value(QStringLiteral("automatic_distance")).toBool(false) && km.isDouble();
    offer.publishAt = publishAt;
    return true;
}

void createOffer(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    const auto body = caller ? jsonBody(req, res) : std::nullopt;
    if (!body)
        return;
    QJsonObject plan = body->value(QStringLiteral("plan")).toObject();
    // Overwrites any driver the client sent. Null rather than a missing key makes readPlan return
    // 0, so applyPlan actively clears the driver.
    plan.insert(QStringLiteral("assigned_member_id"), QJsonValue());
    const auto in = readPlan(server, *caller, plan, res);
    if (!in)
        return;
    AutonomousOffer offer;
    // Both readings come before addTrip, so a refused price or date does not leave a trip without
    // an offer behind.
    if (!readOfferTerms(server, *body, offer, res))
        return;
    SeedTrip trip;
    trip.companyId = caller->company->id;
    trip.status = QStringLiteral("scheduled");
    trip.id = server.seed().addTrip(trip);
    SeedTrip *added = server.seed().tripById(trip.id);
    applyPlan(*added, *in);
    added->driverId = 0;
    added->contractorOffer = true;
    PlanningData &data = store(server);
    offer.id = data.nextOfferId++;
    offer.companyId = caller->company->id;
    offer.tripId = added->id;
    // The offer is not placed on the contractor board here; the next syncContractorBoard does that
    // once its publication time has come.
    data.offers << offer;
    sendJson(res, 201, offerJson(server, data.offers.last()));
}

// A withdrawn offer, or one of another company, looks the same as one that does not exist, so
// callers answer 404 for all of them.
AutonomousOffer *findOffer(DevServer &server, const Caller &caller, const std::string &id)
{
    for (AutonomousOffer &offer : store(server).offers)
        if (offer.id == pathId(id) && offer.companyId == caller.company->id && !offer.withdrawn)
            return &offer;
    return nullptr;
}

// The caller's offer of the path while nobody accepted it, when the body's `expected_version` is its version;
// otherwise answers 404 or 409 and returns null.
AutonomousOffer *openOffer(DevServer &server, const Caller &caller, const httplib::Request &req, const QJsonObject &body,
    httplib::Response &res)
{
    // Brings in an acceptance made on the board a moment ago; without it the acceptedBy test below
    // could miss it and let a taken offer be edited.
    syncContractorBoard(server);
    AutonomousOffer *offer = findOffer(server, caller, req.matches[1]);
    if (!offer) {
        sendError(res, 404, QStringLiteral("No encontrado."));
        return nullptr;
    }
    if (offer->acceptedBy) {
        sendError(res, 409, QString::fromUtf8(msg::offerAccepted));
        return nullptr;
    }
    // A missing or unusable expected_version reads as -1. Example: two planners open version 3,
    // the first saves and makes it 4, and the second, still sending 3, gets 409 instead of
    // overwriting the change.
    if (body.value(QStringLiteral("expected_version")).toInteger(-1) != offer->version) {
        sendError(res, 409, QString::fromUtf8(msg::staleOffer));
        return nullptr;
    }
    return offer;
}

void patchOffer(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    const auto body = caller ? jsonBody(req, res) : std::nullopt;
    if (!body)
        return;
    AutonomousOffer *offer = openOffer(server, *caller, req, *body, res);
    if (!offer)
        return;
    SeedTrip *trip = server.seed().tripById(offer->tripId);
    QJsonObject plan = body->value(QStringLiteral("plan")).toObject();
    plan.insert(QStringLiteral("assigned_member_id"), QJsonValue());
    const auto in = readPlan(server, *caller, plan, res, trip);
    if (!in || !trip)
        return;
    // Working on a copy keeps id, version, company, trip and acceptance, which readOfferTerms does
    // not touch, and leaves the stored offer alone until the terms are accepted.
    AutonomousOffer terms = *offer;
    if (!readOfferTerms(server, *body, terms, res))
        return;
    // From here on nothing can be refused, so trip and offer change together. Raising the version
    // makes every editor opened earlier stale. The board shows the new terms after the next sync.
    applyPlan(*trip, *in);
    trip->driverId = 0;
    *offer = terms;
    ++offer->version;
    sendJson(res, 200, offerJson(server, *offer));
}

void withdrawOffer(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    const auto body = caller ? jsonBody(req, res) : std::nullopt;
    if (!body)
        return;
    AutonomousOffer *offer = openOffer(server, *caller, req, *body, res);
    if (!offer)
        return;
    // The offer stays in the store with a flag: findOffer and listOffers skip it, and the next
    // sync takes it off the board. Its trip is cancelled rather than deleted.
    offer->withdrawn = true;
    if (SeedTrip *trip = server.seed().tripById(offer->tripId))
        trip->status = QStringLiteral("cancelled");
    sendJson(res, 200, QJsonObject { { "id", offer->id }, { "withdrawn", true } });
}

// A road-like estimate: the straight legs between the points, lengthened as roads are on average.
void estimate(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    const auto body = caller ? jsonBody(req, res) : std::nullopt;
    if (!body)
        return;
    const QJsonArray points = body->value(QStringLiteral("points")).toArray();
    if (points.size() < 2 || points.size() > kMaxStops)
        return sendValidation(res, QStringLiteral("points"), QString::fromUtf8(msg::badPoints));
    double km = 0;
    for (qsizetype i = 0; i < points.size(); ++i) {
        const QJsonObject p = points.at(i).toObject();
        if (!coordinatesOk(p.value(QStringLiteral("lat")), p.value(QStringLiteral("lng"))))
            return sendValidation(res, QStringLiteral("points"), QString::fromUtf8(msg::badPoints));
        if (i > 0) {
            // The previous point passed coordinatesOk in the last round, so it can be converted
            // without another check.
            const QJsonObject q = points.at(i - 1).toObject();
            const double leg = haversineKm(q.value("lat").toDouble(), q.value("lng").toDouble(),
                p.value("lat").toDouble(), p.value("lng").toDouble());
            // The factor is chosen per leg: a straight leg of 40 km counts as 54 km, one of 100 km
            // as 122 km. A leg of exactly 50 km already takes the lower factor.
            km += leg * (leg < 50 ? 1.35 : 1.22);
        }
    }
    // The time assumes 72 km/h and is taken from the unrounded distance: 176 km gives 147 minutes.
    // The source is the same name that offerJson reports for an automatic distance.
    sendJson(res, 200,
        QJsonObject { { "distance_km", std::round(km * 10) / 10 }, { "duration_min", int(std::round(km / 72 * 60)) },
            { "source", "osrm_driving" } });
}

// ---- Businesses ------------------------------------------------------------------------------------------------

QJsonObject businessJson(const PlanningBusiness &b)
{
    // A business without a position stores 0 for both coordinates, so hasPosition decides; null is
    // sent instead of a false point at 0,0.
    return QJsonObject { { "id", b.id }, { "name", b.name }, { "legal_name", nullable(b.legalName) },
        { "address", b.address }, { "fiscal_address", nullable(b.fiscalAddress) }, { "tax_id", nullable(b.taxId) },
        { "telephone", nullable(b.telephone) }, { "lat", b.hasPosition ? QJsonValue(b.lat) : QJsonValue() },
        { "lng", b.hasPosition ? QJsonValue(b.lng) : QJsonValue() } };
}

void listBusinesses(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    // The query is matched as one piece, not word by word as in searchAddresses, against name,
    // address or tax id. An empty query lists everything up to the limit.
    const QString query = folded(QString::fromStdString(req.get_param_value("q")).trimmed());
    QJsonArray list;
    for (const PlanningBusiness &b : store(server).businesses) {
        if (b.companyId != caller->company->id || b.archived)
            continue;
        if (!query.isEmpty() && !folded(b.name).contains(query) && !folded(b.address).contains(query)
            && !folded(b.taxId).contains(query))
            continue;
        list.append(businessJson(b));
        // Stops at the first 25 matches in stored order; the answer does not say whether there
        // were more.
        if (list.size() == 25)
            break;
    }
    sendJson(res, 200, list);
}

// Name and address are required and refused when too short or too long, with the error on "name"
// in either case; the optional texts are cut to length instead. All fields are replaced, so an
// edit that leaves out the coordinates removes the position.
bool readBusiness(const QJsonObject &body, PlanningBusiness &b, httplib::Response &res)
{
    const QString name = text(body, "name");
    const QString address = text(body, "address");
    if (name.size() < 2 || name.size() > 160 || address.size() < 3 || address.size() > 320) {
        sendValidation(res, QStringLiteral("name"), QString::fromUtf8(msg::badBusiness));
        return false;
    }
    b.name = name;
    b.address = address;
    b.legalName = text(body, "legal_name").left(160);
    b.fiscalAddress = text(body, "fiscal_address").left(350);
    b.taxId = text(body, "tax_id").toUpper().left(32);
    b.telephone = text(body, "telephone").left(40);
    b.hasPosition = coordinatesOk(body.value(QStringLiteral("lat")), body.value(QStringLiteral("lng")));
    b.lat = b.hasPosition ? body.value(QStringLiteral("lat")).toDouble() : 0;
    b.lng = b.hasPosition ? body.value(QStringLiteral("lng")).toDouble() : 0;
    return true;
}

void createBusiness(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    const auto body = caller ? jsonBody(req, res) : std::nullopt;
    if (!body)
        return;
    PlanningBusiness b;
    if (!readBusiness(*body, b, res))
        return;
    PlanningData &data = store(server);
    // The id is taken only after the fields were accepted, so a refused request does not use one
    // up.
    b.id = data.nextBusinessId++;
    b.companyId = caller->company->id;
    data.businesses << b;
    sendJson(res, 201, businessJson(b));
}

// Archived businesses are found too, as restoring one depends on it.
PlanningBusiness *findBusiness(DevServer &server, const Caller &caller, const std::string &id)
{
    for (PlanningBusiness &b : store(server).businesses)
        if (b.id == pathId(id) && b.companyId == caller.company->id)
            return &b;
    return nullptr;
}

void patchBusiness(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    const auto body = caller ? jsonBody(req, res) : std::nullopt;
    if (!body)
        return;
    PlanningBusiness *b = findBusiness(server, *caller, req.matches[1]);
    if (!b)
        return sendError(res, 404, QStringLiteral("No encontrado."));
    // Starts from the stored business so that id, company and archived state survive; readBusiness
    // only sets the fields a planner can edit.
    PlanningBusiness changed = *b;
    if (!readBusiness(*body, changed, res))
        return;
    *b = changed;
    sendJson(res, 200, businessJson(*b));
}

// Serves both archiving and restoring. A JSON body is required although no field of it is read.
// Repeating the call is harmless: the flag gets the same value and the answer is again 200.
void archiveBusiness(DevServer &server, const httplib::Request &req, httplib::Response &res, bool archived)
{
    const auto caller = traffic(server, req, res);
    if (!caller || !jsonBody(req, res))
        return;
    PlanningBusiness *b = findBusiness(server, *caller, req.matches[1]);
    if (!b)
        return sendError(res, 404, QStringLiteral("No encontrado."));
    b->archived = archived;
    sendJson(res, 200, businessJson(*b));
}

// ---- Addresses and plates --------------------------------------------------------------------------------------

void searchAddresses(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    // Blanks and commas both separate words, so "Mayor 12, Madrid" gives three. Each must occur
    // somewhere in the address, in any order and also as part of a longer word.
    const QStringList words = folded(QString::fromStdString(req.get_param_value("q")))
                                  .split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
    QJsonArray list;
    // all_of is true for an empty list, so without this test an empty search would return the
    // first eight addresses.
    if (!words.isEmpty()) {
        for (const GazetteerEntry &e : store(server).gazetteer) {
            const QString address = folded(e.address);
            if (!std::all_of(words.cbegin(), words.cend(), [&](const QString &w) { return address.contains(w); }))
                continue;
            list.append(
                QJsonObject { { "address", e.address }, { "lat", e.lat }, { "lng", e.lng }, { "source", e.source } });
            if (list.size() == 8)
                break;
        }
    }
    sendJson(res, 200, list);
}

void listPlates(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    const QString kind = QString::fromStdString(req.get_param_value("kind"));
    if (kind != QLatin1String("truck") && kind != QLatin1String("trailer"))
        return sendBadRequest(res, QString::fromUtf8(msg::badKind));
    // Normalised like the stored plates, so "12 34b" finds "1234BCD". An empty query is contained
    // in every plate and lists them all for that kind.
    const QString query = normalisedPlate(QString::fromStdString(req.get_param_value("q")));
    QJsonArray list;
    for (const PlanningPlate &p : store(server).plates)
        if (p.companyId == caller->company->id && p.kind == kind && p.plate.contains(query))
            list.append(QJsonObject { { "kind", p.kind }, { "plate", p.plate } });
    sendJson(res, 200, list);
}

void savePlate(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    // Saving asks for the same member check as listing, not the traffic check.
    const auto caller = member(server, req, res);
    const auto body = caller ? jsonBody(req, res) : std::nullopt;
    if (!body)
        return;
    const QString kind = text(*body, "kind");
    if (kind != QLatin1String("truck") && kind != QLatin1String("trailer"))
        return sendValidation(res, QStringLiteral("kind"), QString::fromUtf8(msg::badKind));
    const QString plate = normalisedPlate(text(*body, "plate"));
    if (!plausiblePlate(plate))
        return sendValidation(res, QStringLiteral("plate"), QString::fromUtf8(msg::badPlate));
    PlanningData &data = store(server);
    // Company, kind and plate together identify an entry, so the same plate may be saved once as
    // truck and once as trailer. Saving a known one adds nothing and answers 200 instead of 201.
    const bool known = std::any_of(data.plates.cbegin(), data.plates.cend(), [&](const PlanningPlate &p) {
        return p.companyId == caller->company->id && p.kind == kind && p.plate == plate;
    });
    if (!known)
        data.plates << PlanningPlate { caller->company->id, kind, plate };
    sendJson(res, known ? 200 : 201, QJsonObject { { "kind", kind }, { "plate", plate } });
}

// ---- Driver and trailer of a trip ------------------------------------------------------------------------------

void reassignDriver(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto write = tripWrite(server, req, res, traffic);
    if (!write)
        return;
    SeedTrip *trip = write->trip;
    const QJsonObject &body = write->body;
    if (!editableStatus(trip->status))
        return sendError(res, 409, QString::fromUtf8(msg::notEditable));
    // The client sends the driver it last saw, and blank, null or a missing key stands for none.
    // If someone else changed the driver meanwhile the texts differ and the request gets 409.
    const QString expected = text(body, "expected_member_id");
    const QString current = trip->driverId > 0 ? QString::number(trip->driverId) : QString();
    if (expected != current)
        return sendError(res, 409, QString::fromUtf8(msg::staleDriver));
    // A blank member_id fails here, so this route can replace a driver but not remove him;
    // patchPlan does that with a null assigned_member_id.
    SeedMember *m = assignableMember(server, write->caller, text(body, "member_id"));
    if (!m)
        return sendValidation(res, QStringLiteral("member_id"), QString::fromUtf8(msg::badMember));
    trip->driverId = m->id;
    QJsonObject answer = tripJson(server.seed(), *trip);
    // True for a trip in progress or paused, the only other states that editableStatus lets
    // through.
    answer.insert(QStringLiteral("document_revision_required"), trip->status != QLatin1String("scheduled"));
    sendJson(res, 200, answer);
}

// Compares exactly, so the plate must be normalised. Null means the plate has no record yet; a
// record with memberId 0 means the trailer is parked.
TrailerAssignment *assignmentOf(PlanningData &data, int companyId, const QString &plate)
{
    for (TrailerAssignment &a : data.trailerAssignments)
        if (a.companyId == companyId && a.plate == plate)
            return &a;
    return nullptr;
}

void setTrailer(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto write = tripWrite(server, req, res, traffic);
    if (!write)
        return;
    SeedTrip *trip = write->trip;
    const QJsonObject &body = write->body;
    if (trip->status == QLatin1String("closed") || trip->status == QLatin1String("cancelled")
        || trip->status == QLatin1String("transferred"))
        return sendError(res, 409, QString::fromUtf8(msg::notEditable));
    // Checked against the plate the trip shows, side record included, because that is what the
    // client saw. Both sides are normalised, so differences in case or blanks do not count as a
    // change.
    if (normalisedPlate(text(body, "expected_plate")) != normalisedPlate(shownTrailerPlate(*trip)))
        return sendError(res, 409, QString::fromUtf8(msg::stalePlate));
    const QString plate = normalisedPlate(text(body, "trailer_plate"));
    if (!plate.isEmpty() && !plausiblePlate(plate))
        return sendValidation(res, QStringLiteral("trailer_plate"), QString::fromUtf8(msg::badPlate));
    // A conflict is only possible when a plate goes to a trip that has a driver; a plate without a
    // record passes as well.
    if (!plate.isEmpty() && trip->driverId > 0) {
        const TrailerAssignment *a = assignmentOf(store(server), write->caller.company->id, plate);
        // Must come before the next test: 0 also differs from the driver's id, so a parked trailer
        // would otherwise be reported as being with another driver. The two codes let the client
        // ask the right question. After confirmAssignment the record names this driver, and the
        // same request passes.
        if (a && a->memberId == 0)
            return sendJson(res, 409,
                QJsonObject { { "detail",
                    QJsonObject { { "code", "trailer_already_parked" },
                        { "message", QString::fromUtf8(msg::trailerParked) } } } });
        if (a && a->memberId != trip->driverId)
            return sendJson(res, 409,
                QJsonObject { { "detail",
                    QJsonObject { { "code", "trailer_transfer_confirmation" },
                        { "message", QString::fromUtf8(msg::trailerElsewhere) } } } });
    }
    // Changes the trip only; the assignment records are written by confirmAssignment alone.
    setTrailerPlate(*trip, plate);
    QJsonObject answer = tripJson(server.seed(), *trip);
    answer.insert(QStringLiteral("document_revision_required"), trip->status != QLatin1String("scheduled"));
    sendJson(res, 200, answer);
}

void previewAssignment(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    const auto body = caller ? jsonBody(req, res) : std::nullopt;
    if (!body)
        return;
    SeedMember *target = assignableMember(server, *caller, text(*body, "member_id"));
    const QString plate = normalisedPlate(text(*body, "trailer_plate"));
    if (!target)
        return sendValidation(res, QStringLiteral("member_id"), QString::fromUtf8(msg::badMember));
    if (!plausiblePlate(plate))
        return sendValidation(res, QStringLiteral("trailer_plate"), QString::fromUtf8(msg::badPlate));
    PlanningData &data = store(server);
    const TrailerAssignment *a = assignmentOf(data, caller->company->id, plate);
    // Null both for a plate without a record and for a parked trailer, so "source_name" and
    // "remaining_delivery" only speak of a trailer that a member holds.
    const SeedMember *source = a && a->memberId ? server.seed().memberById(a->memberId) : nullptr;
    QString previous;
    for (const TrailerAssignment &other : data.trailerAssignments)
        if (other.companyId == caller->company->id && other.memberId == target->id)
            previous = other.plate;
    // "expected_state" is the version and holder of the record, which the client returns to
    // confirmAssignment unchanged. A trailer at version 3 held by member 12 gives "3:12", a parked
    // one at version 4 "4:0", and a plate without a record "0:-1".
    sendJson(res, 200,
        QJsonObject { { "trailer_plate", plate },
            { "source_name", source ? QJsonValue(source->fullName) : QJsonValue() },
            { "parking", a && !a->parking.isEmpty() ? QJsonValue(a->parking) : QJsonValue() },
            { "target_name", target->fullName }, { "previous_plate", nullable(previous) },
            { "remaining_delivery", source != nullptr },
            { "expected_state", QStringLiteral("%1:%2").arg(a ? a->version : 0).arg(a ? a->memberId : -1) } });
}

void confirmAssignment(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    const auto body = caller ? jsonBody(req, res) : std::nullopt;
    if (!body)
        return;
    if (body->value(QStringLiteral("confirmed")) != QJsonValue(true))
        return sendValidation(res, QStringLiteral("confirmed"), QString::fromUtf8(msg::notConfirmed));
    SeedMember *target = assignableMember(server, *caller, text(*body, "member_id"));
    const QString plate = normalisedPlate(text(*body, "trailer_plate"));
    if (!target)
        return sendValidation(res, QStringLiteral("member_id"), QString::fromUtf8(msg::badMember));
    if (!plausiblePlate(plate))
        return sendValidation(res, QStringLiteral("trailer_plate"), QString::fromUtf8(msg::badPlate));
    PlanningData &data = store(server);
    TrailerAssignment *a = assignmentOf(data, caller->company->id, plate);
    // Must be built exactly as in previewAssignment, or no confirmation would match. It is
    // compared before anything is written, so a record changed since the preview leads to 409 and
    // a fresh preview.
    const QString state = QStringLiteral("%1:%2").arg(a ? a->version : 0).arg(a ? a->memberId : -1);
    if (text(*body, "expected_state") != state)
        return sendError(res, 409, QString::fromUtf8(msg::staleAssignment));
    // The member's previous trailer is parked where the new one was.
    for (TrailerAssignment &other : data.trailerAssignments)
        if (other.companyId == caller->company->id && other.memberId == target->id && other.plate != plate) {
            // Runs before the new trailer's record is updated below, because its parking is still
            // needed here. If that trailer was not parked, the fixed name is used. Raising the
            // version invalidates previews of this other trailer too.
            other.memberId = 0;
            other.parking = a && !a->parking.isEmpty() ? a->parking : QStringLiteral("Aparcamiento Plaza");
            ++other.version;
        }
    // The pointer is taken after the append because the list may move its contents. The new record
    // starts at version 0 and is raised to 1 below, so the state "0:-1" shown in the preview can
    // be confirmed only once.
    if (!a) {
        data.trailerAssignments << TrailerAssignment { caller->company->id, plate, 0, QString(), 0 };
        a = &data.trailerAssignments.last();
    }
    // Each plate has a single record, so writing the new holder also takes the trailer away from
    // the former one. The parking is cleared because the trailer is now with a driver.
    a->memberId = target->id;
    a->parking.clear();
    ++a->version;
    sendJson(res, 200, QJsonObject { { "trailer_plate", plate }, { "member_id", QString::number(target->id) } });
}

// ---- Loading orders --------------------------------------------------------------------------------------------

// The text lines of a PDF whose content streams are not compressed: the strings shown by its text operators.
QStringList pdfTextLines(const QByteArray &pdf)
{
    // Matches a string in parentheses followed by the Tj operator: "(Peso: 24.000 kg) Tj" yields
    // "Peso: 24.000 kg". A backslash takes the next character with it, so an escaped parenthesis
    // does not end the string.
    static const QRegularExpression shown(QStringLiteral("\\(((?:\\\\.|[^\\\\)])*)\\)\\s*Tj"));
    QStringList lines;
    // Latin-1 maps each byte to one character, so binary parts of the file cannot upset the
    // conversion.
    const QString content = QString::fromLatin1(pdf);
    auto it = shown.globalMatch(content);
    while (it.hasNext()) {
        QString line = it.next().captured(1);
        line.replace(QStringLiteral("\\("), QStringLiteral("(")).replace(QStringLiteral("\\)"), QStringLiteral(")"));
        line.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
        lines << line.trimmed();
    }
    return lines;
}

// Returns an empty string both when the label is missing and when nothing follows it, so
// readServices treats a label without a value as an unrecognised line.
QString valueAfter(const QString &line, const QString &label)
{
    return line.startsWith(label, Qt::CaseInsensitive) ? line.mid(label.size()).trimmed() : QString();
}

// Reads the services of a loading order laid out as "Clave: valor" lines, one service per page ("Página N").
QJsonArray readServices(const QStringList &lines)
{
    // Works as a small state machine: `stop` collects the details of the stop being read, `stops`
    // the finished ones, `current` the fields of the service and `source` its raw lines. The two
    // flush lambdas close a level and reset it for the next one.
    QJsonArray candidates;
    QJsonObject current;
    QJsonArray stops;
    QJsonObject stop;
    QStringList source;
    auto flushStop = [&]() {
        if (!stop.isEmpty())
            stops.append(stop);
        stop = {};
    };
    // Closes the open stop first, as it belongs to the service being closed. A service with
    // nothing in `current` yields no candidate, so lines ahead of the first page heading, such as
    // a title, do not create an empty one.
    auto flushService = [&]() {
        flushStop();
        if (!current.isEmpty()) {
            current.insert(QStringLiteral("stops"), stops);
            current.insert(QStringLiteral("source_text"), source.join(QLatin1Char('\n')));
            QJsonArray warnings;
            for (const QJsonValue &s : std::as_const(stops))
                if (!s.toObject().contains(QStringLiteral("appointment_at")))
                    warnings.append(QStringLiteral("Falta la hora de alguna cita: revísala antes de guardar."));
            // Each stop without an exact time adds the same text, so only the first is kept. A
            // stop with just a date also counts as lacking one.
            if (!warnings.isEmpty())
                current.insert(QStringLiteral("warnings"), QJsonArray { warnings.first() });
            candidates.append(current);
        }
        current = {};
        stops = {};
        source.clear();
    };
    for (const QString &line : lines) {
        if (line.startsWith(QStringLiteral("Página "), Qt::CaseInsensitive)) {
            flushService();
            // "Página " is seven characters long, so "Página 2" gives 2. This sets a field in
            // `current`, so each page heading produces a candidate even if nothing else on the
            // page is recognised.
            current.insert(QStringLiteral("page"), line.mid(7).trimmed().toInt());
            continue;
        }
        // Recognised or not, the line is kept, so that a planner can compare the result with the
        // original text.
        source << line;
        QString v;
        // Each test assigns v and the first non-empty value wins. Labels must stand at the start
        // of the line, which keeps "Descarga:" and "Ref. carga:" from being taken for "Carga:".
        if (!(v = valueAfter(line, QStringLiteral("Referencia:"))).isEmpty()) {
            current.insert(QStringLiteral("reference"), v);
        } else if (!(v = valueAfter(line, QStringLiteral("Peso:"))).isEmpty()) {
            // JSON objects are values, so the nested one is taken out, extended and put back;
            // changing this copy alone would have no effect.
            QJsonObject fields = current.value(QStringLiteral("document_fields")).toObject();
            // Printed as 24.000 kg: points group thousands, a comma marks decimals.
            QString number = v.remove(QStringLiteral("kg")).trimmed().remove(QLatin1Char('.'));
            // The points must be gone before the comma becomes one, or the decimal point would be
            // removed as well: "24.000 kg" gives 24000 and "1.250,5 kg" gives 1250.5.
            number.replace(QLatin1Char(','), QLatin1Char('.'));
            bool ok = false;
            const double kg = number.toDouble(&ok);
            if (ok && kg > 0)
                fields.insert(QStringLiteral("cargo_weight_kg"), kg);
            current.insert(QStringLiteral("document_fields"), fields);
        } else if (!(v = valueAfter(line, QStringLiteral("Mercancía:"))).isEmpty()) {
            QJsonObject fields = current.value(QStringLiteral("document_fields")).toObject();
            fields.insert(QStringLiteral("goods"), v);
            current.insert(QStringLiteral("document_fields"), fields);
        } else if (!(v = valueAfter(line, QStringLiteral("Carga:"))).isEmpty()) {
            // A "Carga:" or "Descarga:" line opens a new stop and closes the one before. The
            // address, tax id, dock, reference, phone and date lines that follow go to whichever
            // stop is open.
            flushStop();
            stop = QJsonObject { { "kind", "load" }, { "business_name", v } };
        } else if (!(v = valueAfter(line, QStringLiteral("Descarga:"))).isEmpty()) {
            flushStop();
            stop = QJsonObject { { "kind", "unload" }, { "business_name", v } };
        } else if (!(v = valueAfter(line, QStringLiteral("Dirección:"))).isEmpty()) {
            stop.insert(QStringLiteral("place"), v);
        } else if (!(v = valueAfter(line, QStringLiteral("CIF:"))).isEmpty()) {
            stop.insert(QStringLiteral("business_tax_id"), v);
        } else if (!(v = valueAfter(line, QStringLiteral("Muelle:"))).isEmpty()) {
            stop.insert(QStringLiteral("dock"), v);
        } else if (!(v = valueAfter(line, QStringLiteral("Ref. carga:"))).isEmpty()) {
            stop.insert(QStringLiteral("reference"), v);
        } else if (!(v = valueAfter(line, QStringLiteral("Teléfono:"))).isEmpty()) {
            stop.insert(QStringLiteral("warehouse_phone"), v);
        } else if (!(v = valueAfter(line, QStringLiteral("Fecha:"))).isEmpty()) {
            // "dd/mm/yyyy hh:mm" or a bare "dd/mm/yyyy".
            // Printed in Spanish local time.
            QDateTime at = QDateTime::fromString(v, QStringLiteral("dd/MM/yyyy HH:mm"));
            // The parsed value carries the server's own zone, so the same date and time are set
            // again in the Madrid zone instead of being converted. "01/07/2025 08:00" becomes
            // 06:00 UTC, and the same hour in January 07:00 UTC.
            if (at.isValid())
                at = QDateTime(at.date(), at.time(), QTimeZone(QByteArrayLiteral("Europe/Madrid")));
            // Only the first ten characters are read, so a date followed by other text still gives
            // the day. It is stored under its own key, which leaves appointment_at missing and
            // triggers the warning in flushService.
            const QDate day = QDate::fromString(v.left(10), QStringLiteral("dd/MM/yyyy"));
            if (at.isValid())
                stop.insert(QStringLiteral("appointment_at"), at.toUTC().toString(Qt::ISODateWithMs));
            else if (day.isValid())
                stop.insert(QStringLiteral("appointment_date"), day.toString(Qt::ISODate));
        }
    }
    // The last service has no page heading after it to close it.
    flushService();
    return candidates;
}

void previewLoadingOrder(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    if (!caller)
        return;
    if (!req.is_multipart_form_data() || !req.has_file("file"))
        return sendBadRequest(res, QString::fromUtf8(msg::badDocument));
    const QByteArray content = QByteArray::fromStdString(req.get_file_value("file").content);
    // The type is judged from the bytes of the upload, limited to these four, rather than from its
    // file name.
    const QString type = sniffedType(content,
        { QStringLiteral("application/pdf"), QStringLiteral("image/png"), QStringLiteral("image/jpeg"),
            QStringLiteral("image/webp") });
    if (content.isEmpty() || content.size() > kMaxUploadBytes || type.isEmpty())
        return sendBadRequest(res, QString::fromUtf8(msg::badDocument));
    QJsonArray candidates;
    if (type == QLatin1String("application/pdf"))
        candidates = readServices(pdfTextLines(content));
    // Also reached by a PDF in which no service was recognised, so the client always gets at least
    // one candidate to fill in. Nothing is stored by this route; the trip is created later from
    // what the planner saves.
    if (candidates.isEmpty()) {
        // A photo or a scan without text: one service to complete by hand.
        candidates.append(QJsonObject {
            { "page", 1 },
            { "stops", QJsonArray { QJsonObject { { "kind", "load" } }, QJsonObject { { "kind", "unload" } } } },
            { "warnings",
                QJsonArray {
                    QStringLiteral("No se ha podido leer texto en el documento. Completa los datos a mano.") } },
            { "source_text", QString() },
        });
    }
    sendJson(res, 200, QJsonObject { { "candidates", candidates } });
}

} // namespace

// Keeps two lists in step: the planner's offers in the store and the contractor board in the seed,
// linked by boardOfferId. Acceptance flows from the board to the planner; price, distance and trip
// data flow the other way. Code that depends on acceptedBy has to call this first.
void syncContractorBoard(DevServer &server)
{
    PlanningData &data = store(server);
    SeedData &seed = server.seed();
    const QDateTime now = seed.now();
    QList<int> leaving;
    for (AutonomousOffer &offer : data.offers) {
        // 0 means the offer is not on the board.
        SeedOffer *shown = offer.boardOfferId ? seed.offerById(offer.boardOfferId) : nullptr;
        if (shown)
            offer.acceptedBy = shown->acceptedBy; // taken or given back on the board
        const bool published = !offer.publishAt.isValid() || offer.publishAt <= now;
        const SeedTrip *trip = seed.tripById(offer.tripId);
        // An accepted offer stays on the board whatever its publication date or withdrawn flag
        // say; only a missing trip removes it. This relies on acceptedBy having been refreshed
        // just above.
        if (!trip || (!offer.acceptedBy && (offer.withdrawn || !published))) {
            if (shown)
                leaving << shown->id;
            // Without this reset the offer would keep pointing to a board entry that is about to
            // be removed. With 0 it gets a new entry if it is published later.
            offer.boardOfferId = 0;
            continue;
        }
        if (!shown) {
            SeedOffer board;
            board.companyId = offer.companyId;
            board.audience = QStringLiteral("contractors");
            board.acceptedBy = offer.acceptedBy;
            board.acceptedAt = offer.acceptedBy ? now : QDateTime();
            offer.boardOfferId = seed.addOffer(board);
            // Looked up again by id, since the offer was handed to the seed and the local `board`
            // is not the entry on show.
            shown = seed.offerById(offer.boardOfferId);
        }
        // Written on every run, for new and existing entries alike, so an edit made with
        // patchOffer reaches the board here.
        shown->priceCents = offer.priceCents;
        shown->distanceKm = offer.distanceKm;
        shown->scheduledAt = trip->scheduledAt.toUTC();
        shown->origin = trip->origin;
        shown->destination = trip->destination;
        shown->reference = trip->reference;
    }
    // Removal waits until the loop is over, so that no board entry moves while `shown` points to
    // one.
    seed.offers.removeIf([&leaving](const SeedOffer &o) { return leaving.contains(o.id); });
}

// Returns whether the board offer belongs to a planned trip, not whether anything changed: it is
// true even if that trip no longer exists, and false for board offers that were not created by a
// planner. The offer's own acceptedBy is not set here; the next sync copies it from the board.
bool handOverPlannedTrip(DevServer &server, int boardOfferId, const SeedMember &member, bool accept)
{
    for (const AutonomousOffer &offer : store(server).offers) {
        if (offer.boardOfferId != boardOfferId)
            continue;
        SeedTrip *trip = server.seed().tripById(offer.tripId);
        if (!trip)
            return true;
        // Accepting puts the contractor and his plate on the trip; giving it back clears both and
        // makes the trip an open offer again.
        trip->driverId = accept ? member.id : 0;
        trip->plate = accept ? member.plate : QString();
        trip->contractorOffer = !accept; // an accepted offer is the contractor's working trip
        return true;
    }
    return false;
}

void registerPlanningRoutes(DevServer &server)
{
    // The old data is dropped first and the new set is built at once from the current seed, so
    // registering the routes again starts afresh.
    forgetServerStore<PlanningData>(server);
    store(server);
    server.post("/trips/plan", createPlan);
    // The bracketed group in each path is what the handlers read as req.matches[1]; a pattern
    // without it would leave them without an id.
    server.patch(R"(/trips/([^/]+)/plan)", patchPlan);
    server.get("/empty-trailers", emptyTrailers);
    server.post(R"(/empty-trailers/([^/]+)/dispatch)", dispatchTrailer);
    server.get("/autonomous-trips", listOffers);
    server.post("/autonomous-trips", createOffer);
    server.patch(R"(/autonomous-trips/([^/]+))", patchOffer);
    server.post(R"(/autonomous-trips/([^/]+)/withdraw)", withdrawOffer);
    server.post("/routes/estimate", estimate);
    server.get("/businesses", listBusinesses);
    server.post("/businesses", createBusiness);
    server.patch(R"(/businesses/([^/]+))", patchBusiness);
    // The lambdas supply the flag that separates archiving from restoring, as archiveBusiness
    // takes one argument more than the other handlers.
    server.post(R"(/businesses/([^/]+)/archive)",
        [&server](const httplib::Request &req, httplib::Response &res) { archiveBusiness(server, req, res, true); });
    server.post(R"(/businesses/([^/]+)/restore)",
        [&server](const httplib::Request &req, httplib::Response &res) { archiveBusiness(server, req, res, false); });
    server.get("/addresses/search", searchAddresses);
    server.get("/vehicle-plates", listPlates);
    server.post("/vehicle-plates", savePlate);
    server.post(R"(/trips/([^/]+)/reassign-driver)", reassignDriver);
    server.patch(R"(/trips/([^/]+)/trailer)", setTrailer);
    server.post("/trailer-assignments/preview", previewAssignment);
    server.post("/trailer-assignments/confirm", confirmAssignment);
    server.post("/trips/automatico/preview", previewLoadingOrder);
}

} // namespace quorvane::devserver
