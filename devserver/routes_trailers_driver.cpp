// The driver's trailers: the situation at the place the driver's GPS is detected at (/me/trailers), taking and
// dropping a trailer there or at the roadside, the temporary deposit of a trip's loaded trailer, the trailers left at
// the roadside and a member's assigned trailer. Drivers act only on their own trips and trailers; a repeated
// `request_id` gets the first answer again; GPS refusals use the Spanish texts the client maps; bad input 422.

#include "devserver/dev_server.h"

#include "devserver/routes.h"
#include "devserver/routes_shell.h"
#include "devserver/seed.h"
#include "devserver/seed_planning.h"
#include "devserver/server_store.h"

#include <httplib.h>

#include <QHash>
#include <QJsonArray>
#include <QRegularExpression>

namespace quorvane::devserver {

namespace {

using namespace shell;

namespace msg {
const char *const noShift = "Inicia la jornada para recoger el remolque.";
const char *const noPosition = "Espera una posición GPS reciente y precisa para dejar el remolque en la calle.";
// Serves both kinds of drop: a `position_id` that is no longer current at the roadside, and a
// `location_pin_id` other than that of the place where the driver now stands.
const char *const positionChanged = "La posición ha cambiado. Actualiza y confirma de nuevo.";
const char *const tooFar = "Acércate al remolque para confirmar la recogida por GPS.";
const char *const notHere = "Solo puedes llevar un remolque del parking detectado por GPS.";
const char *const plateMismatch = "La matrícula no coincide con el remolque.";
const char *const noTrailer = "No tienes un remolque asignado para soltar.";
const char *const noDock = "Indica el muelle para dejar el remolque en esta empresa.";
const char *const badOption = "Elige el viaje para este remolque";
const char *const badRequestId = "Identificador de solicitud no válido.";
const char *const depositOpen = "El viaje ya tiene un traslado a depósito en curso.";
const char *const depositState = "El depósito no está en el estado esperado. Actualiza y vuelve a intentarlo.";
const char *const notRunning = "El viaje no está en curso.";
const char *const depositFields
    = "Completa matrícula, parking, dirección y motivo, y confirma que la mercancía sigue cargada.";
const char *const companies = "Completa las empresas y direcciones de carga y descarga.";
const char *const notFound = "No encontrado.";
} // namespace msg

// The id of the one member whose place changes as he acts; placeOf() gives the first place of the
// round to everyone else.
constexpr int kConductor = 3;

// A place of the demo driver's round: the place detected by GPS, or a street position.
struct DriverPlace
{
    QJsonValue parking; // null at the roadside
    // The accuracy is in metres, sent as `accuracy_m`; drop() refuses a street position when it is
    // above 50.
    double lat = 0, lng = 0, accuracy = 0;
};

// Entries come into being with these defaults the first time a member's id is looked up with
// `drivers[id]`, so a driver without a trip under way simply starts uncoupled at the first place.
struct DriverState
{
    // It grows without limit and is reduced only in placeOf(): with four places, step 5 gives 5 %
    // 4 = 1, the Conservas docks.
    int step = 0; // index into the round
    // Empty means nothing is coupled. The plate is kept in the form plateOf() gives, upper case
    // without blanks or hyphens, because drop() compares it directly with a normalised plate.
    QString current; // the coupled trailer's plate
    // Raised together with `step`, so that a drop confirmed on an older situation can be told from
    // a current one.
    int positionId = 7000;
};

struct DriverTrailerData
{
    // A trailer is either here or coupled to a driver: take() removes the entry and drop() appends
    // a new one with a new id. Plates must be stored already normalised, as take() normalises only
    // the plate in the request.
    QList<QJsonObject> items; // trailers at places, with `parking_pin_id` and `company_id`
    QList<QJsonObject> roadside; // with `company_id`
    QHash<int, DriverState> drivers;
    // The key is really "member:request id", for example "3:" followed by the 32 digits, so equal
    // request ids of two drivers do not meet.
    QHash<QString, QJsonObject> answered; // request id → first answer
    // Shared by parked and roadside trailers, and starting well above the demo ids (71 and 801 to
    // 805), so ids do not repeat between the two lists.
    int nextId = 5000;
    int nextDepositId = 300;
};

QJsonObject plazaParking()
{
    // The pin id is what ties trailers to the place. `requires_dock` decides two things: whether
    // drop() insists on a dock and whether situation() offers trips to load.
    return { { "parking_name", "Parking Plaza Zaragoza" }, { "parking_pin_id", 9002 }, { "location_type", "parking" },
        { "requires_dock", false } };
}

QJsonObject conservasParking()
{
    return { { "parking_name", "Conservas del Ebro" }, { "parking_pin_id", 9003 }, { "location_type", "dock" },
        { "requires_dock", true } };
}

// The demo driver's round: Parking Plaza, the Conservas docks, Parking Plaza again, then the N-232 roadside.
QList<DriverPlace> round()
{
    // The order is the order in which the demo driver meets the places, one per successful take or
    // drop. The last entry has a null parking, whose toObject() is an empty object; the handlers
    // rely on that to recognise the roadside.
    return { { plazaParking(), 41.6006, -0.9661, 6 }, { conservasParking(), 41.6702, -0.9853, 8 },
        { plazaParking(), 41.6006, -0.9661, 6 }, { QJsonValue(), 41.4902, -0.7951, 7.4 } };
}

QString stamp(const QDateTime &t)
{
    return t.toUTC().toString(Qt::ISODate);
}

// Builds the starting data from the seed's clock and trips: five trailers at Parking Plaza, one at
// the roadside, and the coupled trailer of each driver with a trip under way.
DriverTrailerData demo(SeedData &seed)
{
    const QDateTime now = seed.now();
    DriverTrailerData data;
    // Writes the place and the company into the item, so that an entry cannot disagree with the
    // parking it is listed under.
    const auto at = [&data](const QJsonObject &parking, QJsonObject item) {
        item.insert("parking_name", parking.value("parking_name"));
        item.insert("parking_pin_id", parking.value("parking_pin_id"));
        item.insert("company_id", 1);
        data.items.append(item);
    };
    const QJsonObject plaza = plazaParking();
    at(plaza, { { "id", 801 }, { "source", "loaded" }, { "trailer_plate", "R2211KLP" },
                  { "destination", "Hipermercados Centro" },
                  { "destination_address", "Avenida de Aragón 40, 28823 Coslada" },
                  { "stored_at", stamp(now.addSecs(-5 * 3600)) } });
    // An item with a `pickup_route` can be taken only with that route's token. This one is ready
    // to go, so "route-802" is enough.
    at(plaza, { { "id", 802 }, { "source", "loaded" }, { "trailer_plate", "R3322MNB" },
                  { "destination", "Cítricos del Turia" }, { "destination_address", "Calle Poeta Querol 2, Valencia" },
                  { "stored_at", stamp(now.addSecs(-2 * 3600)) },
                  { "pickup_route",
                      QJsonObject { { "available", true }, { "pending_loading", false }, { "token", "route-802" },
                          { "source", QJsonObject { { "name", "Parking Plaza Zaragoza" } } },
                          { "destination",
                              QJsonObject { { "name", "Cítricos del Turia" },
                                  { "address", "Calle Poeta Querol 2, Valencia" } } } } } });
    // Here the route is still pending loading, so take() wants `loaded_for_route` as well as the
    // token "route-803".
    at(plaza, { { "id", 803 }, { "source", "loaded" }, { "trailer_plate", "R4433PQR" }, { "awaiting_loading", true },
                  { "stored_at", stamp(now.addSecs(-90 * 60)) },
                  { "pickup_route",
                      QJsonObject { { "available", true }, { "pending_loading", true }, { "token", "route-803" },
                          { "source", QJsonObject { { "name", "Parking Plaza Zaragoza" } } },
                          { "destination",
                              QJsonObject { { "name", "Logística Ebro S.L." },
                                  { "address", "Calle Osca 6, 50197 Zaragoza" } } } } } });
    at(plaza, { { "id", 804 }, { "source", "empty" }, { "trailer_plate", "R5544STU" }, { "state", "available" },
                  { "stored_at", stamp(now.addSecs(-26 * 3600)) } });
    at(plaza, { { "id", 805 }, { "source", "empty" }, { "trailer_plate", "R6655VWX" }, { "state", "available" },
                  { "stored_at", stamp(now.addSecs(-4 * 3600)) } });
    data.roadside.append({ { "id", 71 }, { "trailer_plate", "R8899CDF" }, { "source", "loaded" },
        { "driver_name", "Diana Conductora" }, { "dropped_at", stamp(now.addSecs(-3 * 3600)) }, { "lat", 41.5069 },
        { "lng", -0.8405 }, { "accuracy_m", 9.6 }, { "company_id", 1 } });
    // Each driver starts coupled to the trailer of the trip under way, the one the trip screens show, so that the
    // drop can be tried at once.
    static const QRegularExpression blanks(QStringLiteral("[\\s-]+"));
    // The scheduled time of the trip chosen so far for each driver; needed because the trips may
    // come in any order.
    QHash<int, QDateTime> since;
    for (const SeedTrip &trip : seed.trips) {
        if (!trip.driverId || trip.status != QLatin1String("in_progress"))
            continue;
        // The plate in the trip's record wins over the seed field, which only fills in when the
        // record has none.
        QString plate = trip.record.value("trailer_plate").toString();
        if (plate.isEmpty())
            plate = trip.trailerPlate;
        // Must give the same form as plateOf(), or a drop with the right plate would be refused:
        // "r-1234 abc" becomes "R1234ABC".
        plate = plate.toUpper().remove(blanks);
        // The earliest scheduled trip wins. With trips at 10:00 and 08:00, the second replaces the
        // first; in the reverse order the 10:00 one is skipped, and on equal times the first seen
        // stays. A trip without a plate is passed over before it is noted in `since`, so it cannot
        // hide a later trip that has one.
        if (plate.isEmpty() || (since.contains(trip.driverId) && since.value(trip.driverId) <= trip.scheduledAt))
            continue;
        since.insert(trip.driverId, trip.scheduledAt);
        data.drivers[trip.driverId].current = plate;
    }
    return data;
}

DriverTrailerData &store(DevServer &server)
{
    return serverStore<DriverTrailerData>(server, [&server]() { return demo(server.seed()); });
}

// Where a driver stands: the demo driver follows the round; every other driver is at Parking Plaza.
DriverPlace placeOf(DriverTrailerData &data, int memberId)
{
    const QList<DriverPlace> places = round();
    if (memberId != kConductor)
        return places.first();
    // The remainder makes the round start again after the roadside: steps 0 to 3 are the four
    // places and step 4 is Parking Plaza once more.
    return places.value(data.drivers[memberId].step % places.size());
}

// Called once a take or drop has gone through, and not on a refusal, so that the driver stays
// where he is until something succeeds. For members other than the demo driver the place stays the
// same, but the position id still changes.
void advance(DriverTrailerData &data, int memberId)
{
    DriverState &state = data.drivers[memberId];
    ++state.step;
    ++state.positionId;
}

// Works on its own copy of the item, so removing `company_id`, which is only for filtering here,
// leaves the stored entry whole.
QJsonObject publicItem(QJsonObject item, const QJsonValue &pinHere)
{
    item.insert("can_take", item.value("parking_pin_id") == pinHere);
    item.remove("company_id");
    return item;
}

// Puts together what the client needs for its next request: the ids and plates for take(), and the
// position id, pin and loading tokens that drop() checks again.
QJsonObject situation(DevServer &server, const Caller &caller)
{
    DriverTrailerData &data = store(server);
    const int id = caller.member->id;
    const DriverPlace place = placeOf(data, id);
    const DriverState &state = data.drivers[id];
    QJsonObject record { { "shift_active", true }, { "parking", place.parking } };
    QJsonArray items;
    // At the roadside this is an undefined value, which is why the list below is filled only when
    // `parking` is an object.
    const QJsonValue pin = place.parking.toObject().value("parking_pin_id");
    if (place.parking.isObject())
        for (const QJsonObject &item : data.items)
            if (item.value("company_id").toInt() == caller.company->id && item.value("parking_pin_id") == pin)
                items.append(publicItem(item, pin));
    record.insert("items", items);
    // Null tells the client that there is nothing to drop.
    record.insert("current", state.current.isEmpty() ? QJsonValue() : QJsonObject { { "trailer_plate", state.current } });
    // Sent at parkings too, not just at the roadside. The position id travels as a string and has
    // to come back as one.
    record.insert("roadside_drop",
        QJsonObject { { "position_id", QString::number(state.positionId) }, { "lat", place.lat }, { "lng", place.lng },
            { "accuracy_m", place.accuracy } });
    QJsonArray options;
    // Loading is offered only where a dock is required, and only for the caller's own trips that
    // have not started.
    if (place.parking.toObject().value("requires_dock").toBool())
        for (SeedTrip &trip : server.seed().trips)
            if (trip.companyId == caller.company->id && trip.driverId == id && trip.status == "scheduled")
                options.append(QJsonObject { { "trip_id", trip.id }, { "stop_id", trip.id * 10 + 1 },
                    { "token", QStringLiteral("load-%1").arg(trip.id) }, { "reference", trip.reference },
                    { "loading_company", "Conservas del Ebro" }, { "destination", trip.destination } });
    record.insert("loading_options", options);
    return record;
}

// The answer already given to a request id, when there is one.
bool replayed(DriverTrailerData &data, const QJsonObject &body, int memberId, httplib::Response &res)
{
    // Without a `request_id` the key is just "3:" for member 3. It is never found, because
    // remember() does not store such answers. The rest of the body is not compared with the first
    // request.
    const QString key = QStringLiteral("%1:%2").arg(memberId).arg(body.value("request_id").toString());
    if (!data.answered.contains(key))
        return false;
    sendJson(res, 200, data.answered.value(key));
    return true;
}

// Called only after a successful drop, so a refused request can be sent again with the same id and
// is judged afresh.
void remember(DriverTrailerData &data, const QJsonObject &body, int memberId, const QJsonObject &answer)
{
    if (body.contains("request_id"))
        data.answered.insert(QStringLiteral("%1:%2").arg(memberId).arg(body.value("request_id").toString()), answer);
}

QString plateOf(const QJsonValue &value)
{
    // Removes runs of blanks and hyphens anywhere in the text, so drivers may type the plate as
    // they read it. A value that is missing or not a string becomes an empty plate, which matches
    // no trailer with a plate.
    static const QRegularExpression blanks(QStringLiteral("[\\s-]+"));
    return value.toString().toUpper().remove(blanks);
}

void getSituation(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    if (const auto caller = crew(server, req, res))
        sendJson(res, 200, situation(server, *caller));
}

// Finds the trailer by company, source and id, then checks place, plate and route in that order.
// Nothing is changed until all checks have passed, so a refusal leaves the trailer where it was.
void take(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = crew(server, req, res);
    const auto body = caller ? jsonBody(req, res) : std::nullopt;
    if (!body)
        return;
    DriverTrailerData &data = store(server);
    const QString source = body->value("source").toString();
    if (source != QLatin1String("loaded") && source != QLatin1String("empty"))
        return sendValidation(res, QStringLiteral("source"), QStringLiteral("Valor no válido."));
    const DriverPlace place = placeOf(data, caller->member->id);
    const QJsonValue pin = place.parking.toObject().value("parking_pin_id");
    for (qsizetype i = 0; i < data.items.size(); ++i) {
        // A copy, because the entry is removed from the list below while its plate is still needed
        // for the state and the answer.
        const QJsonObject item = data.items[i];
        // The ids are compared as text, so 801 and "801" both match. A trailer of another company
        // or with another source is skipped and ends in the same 404 as an unknown id.
        if (item.value("company_id").toInt() != caller->company->id || item.value("source").toString() != source
            || item.value("id").toVariant().toString() != body->value("id").toVariant().toString())
            continue;
        // The trailer exists but stands elsewhere, hence 409 and not 404. At the roadside no
        // listed trailer can be taken.
        if (!place.parking.isObject() || item.value("parking_pin_id") != pin)
            return sendError(res, 409, QString::fromUtf8(msg::notHere));
        if (plateOf(body->value("expected_plate")) != item.value("trailer_plate").toString())
            return sendError(res, 409, QString::fromUtf8(msg::plateMismatch));
        const QJsonObject route = item.value("pickup_route").toObject();
        // Items without a route, such as 801 or those left by drop(), need only the right place
        // and plate.
        if (!route.isEmpty()) {
            if (!route.value("available").toBool())
                return sendError(res, 409, QString::fromUtf8(msg::companies));
            if (body->value("route_token").toString() != route.value("token").toString())
                return sendValidation(res, QStringLiteral("route_token"), QStringLiteral("Valor no válido."));
            // Only the JSON value true counts as confirmation; the string "true" or the number 1
            // is refused.
            if (route.value("pending_loading").toBool() && body->value("loaded_for_route") != QJsonValue(true))
                return sendError(res, 409,
                    QStringLiteral("El remolque sigue pendiente de carga. Confirma la carga antes de recogerlo."));
        }
        // The list shrinks inside its own loop, which works because the function returns right
        // after and never uses the index again.
        data.items.removeAt(i);
        data.drivers[caller->member->id].current = item.value("trailer_plate").toString();
        advance(data, caller->member->id);
        return sendJson(res, 200, QJsonObject { { "trailer_plate", item.value("trailer_plate") }, { "taken", true } });
    }
    sendError(res, 404, QString::fromUtf8(msg::notFound));
}

// Leaves the coupled trailer at the roadside or at the detected parking, depending on
// `roadside_confirmed` and not on the place itself. Each branch makes its checks before it adds to
// a list; the driver's state changes only at the end.
void drop(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = crew(server, req, res);
    const auto body = caller ? jsonBody(req, res) : std::nullopt;
    if (!body)
        return;
    DriverTrailerData &data = store(server);
    const int id = caller->member->id;
    // Exactly 32 hexadecimal digits in lower case. The id may be missing for a plain drop at a
    // parking, but the roadside and loading drops below demand it.
    static const QRegularExpression requestId(QStringLiteral("^[0-9a-f]{32}$"));
    if (body->contains("request_id") && !requestId.match(body->value("request_id").toString()).hasMatch())
        return sendValidation(res, QStringLiteral("request_id"), QString::fromUtf8(msg::badRequestId));
    // Has to come before the check for a coupled trailer: the first drop cleared `current`, so a
    // repeat would otherwise get a 409 in place of its first answer.
    if (replayed(data, *body, id, res))
        return;
    // Refers into the hash, so nothing below may add another driver's entry, which could move this
    // one; placeOf() and advance() look up the same id.
    DriverState &state = data.drivers[id];
    const DriverPlace place = placeOf(data, id);
    if (state.current.isEmpty())
        return sendError(res, 409, QString::fromUtf8(msg::noTrailer));
    if (plateOf(body->value("expected_plate")) != state.current)
        return sendError(res, 409, QString::fromUtf8(msg::plateMismatch));
    const QString plate = state.current;
    QJsonObject answer;
    if (body->value("roadside_confirmed") == QJsonValue(true)) {
        if (!body->contains("request_id"))
            return sendValidation(res, QStringLiteral("request_id"), QString::fromUtf8(msg::badRequestId));
        // An accuracy of exactly 50 still passes; the places of the round, between 6 and 8, all
        // do.
        if (place.accuracy > 50)
            return sendError(res, 409, QString::fromUtf8(msg::noPosition));
        // After one take or drop the id goes from 7000 to 7001, and a confirmation still carrying
        // "7000" is refused. A JSON number reads as an empty string here and is refused too.
        if (body->value("position_id").toString() != QString::number(state.positionId))
            return sendError(res, 409, QString::fromUtf8(msg::positionChanged));
        data.roadside.append({ { "id", data.nextId++ }, { "trailer_plate", plate }, { "source", "loaded" },
            { "driver_name", caller->member->fullName }, { "dropped_at", stamp(server.seed().now()) },
            { "lat", place.lat }, { "lng", place.lng }, { "accuracy_m", place.accuracy },
            { "company_id", caller->company->id } });
        answer = { { "location_type", "roadside" }, { "trailer_plate", plate }, { "awaiting_loading", false } };
    } else {
        const QJsonObject parking = place.parking.toObject();
        // Without a detected parking the only way to drop is the confirmed roadside one above.
        if (parking.isEmpty())
            return sendError(res, 409, QString::fromUtf8(msg::noPosition));
        // Compares JSON values, so the pin must come as a number: "9002" as a string does not
        // equal 9002.
        if (body->value("location_pin_id") != parking.value("parking_pin_id"))
            return sendError(res, 409, QString::fromUtf8(msg::positionChanged));
        const QString dock = body->value("dock").toString().trimmed();
        // The length is taken after trimming, so blanks alone count as no dock; 1 to 80 characters
        // pass. Where no dock is required the text is stored as it comes, even empty.
        if (parking.value("requires_dock").toBool() && (dock.isEmpty() || dock.size() > 80))
            return sendValidation(res, QStringLiteral("dock"), QString::fromUtf8(msg::noDock));
        const bool forLoading = body->value("drop_for_loading") == QJsonValue(true);
        // The id is used up here, before the loading checks. If one of them refuses, 5000 is lost
        // and the next drop gets 5001: ids are unique but need not be consecutive.
        QJsonObject item { { "id", data.nextId++ }, { "source", forLoading ? "loaded" : "empty" },
            { "trailer_plate", plate }, { "dock", dock }, { "stored_at", stamp(server.seed().now()) } };
        if (forLoading) {
            if (!body->contains("request_id"))
                return sendValidation(res, QStringLiteral("request_id"), QString::fromUtf8(msg::badRequestId));
            // The option is checked against the trip itself: for trip 12 the body must bring stop
            // 121 and token "load-12", and the trip must belong to this driver and company. A
            // missing trip id reads as 0.
            const SeedTrip *trip = server.seed().tripById(body->value("loading_trip_id").toInt());
            if (!trip || trip->driverId != id || trip->companyId != caller->company->id
                || body->value("loading_token").toString() != QStringLiteral("load-%1").arg(trip->id)
                || body->value("loading_stop_id").toInt() != trip->id * 10 + 1)
                return sendValidation(res, QStringLiteral("loading_trip_id"), QString::fromUtf8(msg::badOption));
            item.insert("awaiting_loading", true);
            item.insert("destination", trip->destination);
        }
        item.insert("parking_name", parking.value("parking_name"));
        item.insert("parking_pin_id", parking.value("parking_pin_id"));
        item.insert("company_id", caller->company->id);
        data.items.append(item);
        answer = { { "location_type", parking.value("location_type") }, { "parking_name", parking.value("parking_name") },
            { "trailer_plate", plate }, { "awaiting_loading", forLoading } };
    }
    // Every refusal has returned by now, so coupling, place and remembered answer change together.
    state.current.clear();
    advance(data, id);
    remember(data, *body, id, answer);
    sendJson(res, 200, answer);
}

// The trip when the caller is its driver; 404 (not disclosed) or 409 (not running) otherwise.
SeedTrip *ownTrip(DevServer &server, const Caller &caller, const std::string &id, httplib::Response &res)
{
    // The pointer leads into the seed, so what the deposit handlers write to the trip's record
    // stays there for later requests. The trip's status is not looked at here; depositStart()
    // tests it after this call.
    SeedTrip *trip = server.seed().tripById(pathId(id));
    // An unknown trip, one of another company and one of another driver all give the same answer,
    // so the caller cannot learn which trips exist.
    if (!trip || trip->companyId != caller.company->id || trip->driverId != caller.member->id) {
        sendError(res, 404, QString::fromUtf8(msg::notFound));
        return nullptr;
    }
    return trip;
}

// Opens a deposit in the trip's own record, under "deposit", and not in the trailer lists;
// depositStep() then carries it on from there.
void depositStart(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = crew(server, req, res);
    const auto body = caller ? jsonBody(req, res) : std::nullopt;
    if (!body)
        return;
    SeedTrip *trip = ownTrip(server, *caller, req.matches[1], res);
    if (!trip)
        return;
    if (trip->status != QLatin1String("in_progress"))
        return sendError(res, 409, QString::fromUtf8(msg::notRunning));
    // A trip without a deposit gives an empty state and may start one. So may a trip whose deposit
    // was cancelled or collected; the new deposit then replaces the old one.
    const QString state = trip->record.value("deposit").toObject().value("state").toString();
    if (state == QLatin1String("en_route") || state == QLatin1String("stored"))
        return sendError(res, 409, QString::fromUtf8(msg::depositOpen));
    const QString plate = body->value("trailer_plate").toString().trimmed();
    const QString name = body->value("parking_name").toString().trimmed();
    const QString address = body->value("parking_address").toString().trimmed();
    const QString reason = body->value("reason").toString().trimmed();
    // Lengths are taken after trimming, and a missing text counts as empty. Whatever fails, the
    // one message is reported under `reason`, since it names all the fields.
    if (plate.size() < 3 || name.size() < 2 || name.size() > 200 || address.size() < 3 || address.size() > 300
        || reason.size() < 3 || reason.size() > 3000 || body->value("cargo_loaded") != QJsonValue(true))
        return sendValidation(res, QStringLiteral("reason"), QString::fromUtf8(msg::depositFields));
    // The plate is only put in upper case and keeps its hyphens and blanks, unlike those from
    // plateOf(): "r-12 ab" becomes "R-12 AB". A body without `parking_pin_id` gives a deposit
    // without that key.
    const QJsonObject deposit { { "id", store(server).nextDepositId++ }, { "state", "en_route" },
        { "trailer_plate", plate.toUpper() }, { "parking_name", name }, { "parking_address", address },
        { "parking_pin_id", body->value("parking_pin_id") }, { "reason", reason },
        { "started_at", stamp(server.seed().now()) } };
    trip->record.insert("deposit", deposit);
    sendJson(res, 200, deposit);
}

// Moves a deposit from en_route to stored and on to collected, or from en_route to cancelled. Once
// stored it can no longer be cancelled.
void depositStep(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = crew(server, req, res);
    const auto body = caller ? jsonBody(req, res) : std::nullopt;
    if (!body)
        return;
    SeedTrip *trip = ownTrip(server, *caller, req.matches[1], res);
    if (!trip)
        return;
    const std::string action = req.matches[2];
    // A copy: a refused step returns without touching the trip, and an accepted one takes effect
    // only when it is written back at the end.
    QJsonObject deposit = trip->record.value("deposit").toObject();
    const QString state = deposit.value("state").toString();
    const QString now = stamp(server.seed().now());
    if (action == "store" && state == QLatin1String("en_route")) {
        if (body->value("parked") != QJsonValue(true))
            return sendValidation(res, QStringLiteral("parked"), QStringLiteral("Confirma el movimiento."));
        deposit.insert("state", "stored");
        deposit.insert("stored_at", now);
    } else if (action == "cancel" && state == QLatin1String("en_route")) {
        deposit.insert("state", "cancelled");
    } else if (action == "collect" && state == QLatin1String("stored")) {
        if (body->value("collected") != QJsonValue(true))
            return sendValidation(res, QStringLiteral("collected"), QStringLiteral("Confirma el movimiento."));
        deposit.insert("state", "collected");
        deposit.insert("collected_at", now);
        // The name and truck plate are copied as they are now, so the deposit keeps them whatever
        // happens to the member later.
        deposit.insert("collected_driver_name", caller->member->fullName);
        deposit.insert("collected_truck_plate", caller->member->plate);
    } else {
        // The route lets through only the three known actions, so this means the wrong state, for
        // example storing twice or collecting a deposit still en route.
        return sendError(res, 409, QString::fromUtf8(msg::depositState));
    }
    trip->record.insert("deposit", deposit);
    sendJson(res, 200, deposit);
}

void roadsideList(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    QJsonArray list;
    // Each row is a copy, so the company can be taken out of the answer without losing it in the
    // store.
    for (QJsonObject row : store(server).roadside)
        if (row.value("company_id").toInt() == caller->company->id) {
            row.remove("company_id");
            list.append(row);
        }
    sendJson(res, 200, list);
}

void memberAssignment(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    const int id = pathId(req.matches[1]);
    const SeedMember *target = server.seed().memberById(id);
    // Traffic staff may ask about anyone in their company, other members only about themselves.
    // All refusals look like an unknown member.
    if (!target || target->companyId != caller->company->id || (!isTraffic(*caller->member) && id != caller->member->id))
        return sendError(res, 404, QString::fromUtf8(msg::notFound));
    // Read from the planning data and not from the driver's coupled trailer, so taking or dropping
    // one here does not change this answer.
    PlanningData &planning = serverStore<PlanningData>(server, [&server]() { return PlanningData::demo(server.seed()); });
    // Stays null when the member has no assignment; should several match, the last in the list is
    // the one sent.
    QJsonValue plate;
    for (const TrailerAssignment &a : planning.trailerAssignments)
        if (a.companyId == caller->company->id && a.memberId == id)
            plate = a.plate;
    sendJson(res, 200, QJsonObject { { "member_id", QString::number(id) }, { "trailer_plate", plate } });
}

} // namespace

void registerTrailerDriverRoutes(DevServer &server)
{
    forgetServerStore<DriverTrailerData>(server);
    server.get("/me/trailers", getSituation);
    server.post("/me/trailers/take", take);
    server.post("/me/trailers/drop", drop);
    server.post(R"(/trips/([^/]+)/deposit/start)", depositStart);
    // The handlers read these groups by number, the trip id as 1 and the action as 2, so a group
    // added before them would shift both. An action added here also needs its branch in
    // depositStep().
    server.post(R"(/trips/([^/]+)/deposit/(store|collect|cancel))", depositStep);
    server.get("/roadside-trailers", roadsideList);
    server.get(R"(/members/([^/]+)/trailer-assignment)", memberAssignment);
}

} // namespace quorvane::devserver
