// The trailer stock's registration and moves: the places a trailer may stand at, adding and editing empty and
// loaded trailers with their conflicts (already parked, coupled to a truck, standing in the empty stock), the stock
// move in two steps (preview with a state token, confirmation) and the relocation of a trailer under an incident.
// Traffic only, own company; conflicts answer 409 with a `detail` object, malformed or out-of-range input 422.

#include "devserver/dev_server.h"

#include "devserver/routes.h"
#include "devserver/routes_shell.h"
#include "devserver/seed.h"
#include "devserver/seed_trailers.h"

#include <httplib.h>

#include <QJsonArray>
#include <QRegularExpression>

namespace quorvane::devserver {

namespace {

using namespace shell;

namespace msg {
// User-facing texts kept as UTF-8 bytes. Several hold accented letters, so they go through
// QString::fromUtf8 before they are sent, as a Latin-1 conversion would garble them.
const char *const notFound = "No encontrado.";
const char *const badPlate = "Matrícula no válida.";
const char *const badPlace = "Elige un parking o muelle de la lista.";
const char *const noPlace = "Indica el nombre del parking.";
const char *const noDock = "Indica el muelle para dejar el remolque en esta empresa.";
const char *const badTitle = "Escribe un título para el remolque.";
const char *const tooLong = "Demasiado largo.";
const char *const tooShort = "Demasiado corto.";
const char *const badTime = "Fecha y hora no válidas.";
const char *const unloadingFirst = "La descarga no puede ser anterior a la carga.";
const char *const companies = "Completa las empresas y direcciones de carga y descarga.";
const char *const parked = "El remolque ya está registrado en el inventario.";
const char *const coupled = "El remolque está enganchado al camión de un conductor.";
const char *const empty = "El remolque figura vacío en disponibles.";
const char *const emptyChanged = "El remolque ya no está en disponibles. Actualiza y vuelve a intentarlo.";
const char *const couplingChanged = "El enganche del remolque ha cambiado. Actualiza y vuelve a intentarlo.";
const char *const stateChanged = "El remolque ha cambiado de ubicación. Actualiza y vuelve a intentarlo.";
const char *const needsIncident = "Este remolque solo se puede mover con una incidencia abierta.";
const char *const notInStock = "El remolque no está en el inventario.";
const char *const plateFixed = "La matrícula de este remolque no se puede cambiar.";
const char *const noTrailer = "La incidencia no tiene remolque.";
const char *const resolved = "La incidencia ya está resuelta.";
const char *const trailerChanged = "El remolque de la incidencia ha cambiado. Actualiza y vuelve a intentarlo.";
const char *const notParked = "Confirma que el remolque ya está desenganchado en esta ubicación.";
const char *const futureTime = "La hora declarada no puede ser posterior a la hora actual.";
const char *const earlyTime = "La hora declarada no puede ser anterior a 2024.";
const char *const unconfirmed = "Confirma el movimiento.";
const char *const badKind = "Tipo de ubicación no válido.";
} // namespace msg

// These limits are compared with QString::size() after trimming, so they count UTF-16 units: an
// emoji uses two. kMaxDescription also bounds the notes, and kMaxName bounds the parking and
// company names and addresses.
constexpr int kMaxTitle = 180;
constexpr int kMaxDescription = 3000;
constexpr int kMaxDock = 80;
constexpr int kMaxName = 200;
constexpr int kMaxTax = 20;
constexpr int kMaxReason = 2000;

// Reads a value as text whether it was stored as a number or a string, so 9001 and "9001" both
// give "9001". A missing key, null, boolean or object gives an empty string, and a number with a
// fraction gives "0".
QString text(const QJsonObject &data, const char *key)
{
    const QJsonValue v = data.value(QLatin1String(key));
    return v.isDouble() ? QString::number(v.toInteger()) : v.toString();
}

// The same conversion for a value already taken out of its object. Ids are compared in this text
// form, which lets a client send them as numbers or strings; the comparison is exact, so "09001"
// is not 9001.
QString idText(const QJsonValue &v)
{
    return v.isDouble() ? QString::number(v.toInteger()) : v.toString();
}

// Takes the time from the seed's clock, not the system clock, so stored times agree with the other
// times the server works with. The UTC form ends in "Z".
QString nowText(DevServer &server)
{
    return server.seed().now().toUTC().toString(Qt::ISODateWithMs);
}

// The form in which plates are compared: " 1234 bcd" becomes "1234BCD". Hyphens stay, so "R-1234"
// and "R1234" count as two different trailers.
QString normalisedPlate(const QString &raw)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return raw.trimmed().toUpper().remove(blanks);
}

// Expects a plate that normalisedPlate has already handled; lower-case letters or inner blanks
// fail here. 3 to 24 characters pass, and letters outside A to Z, such as Ñ, do not.
bool plausiblePlate(const QString &plate)
{
    static const QRegularExpression shape(QStringLiteral("^[A-Z0-9-]{3,24}$"));
    return shape.match(plate).hasMatch();
}

// The id lives in the struct and not in its data, so it is added to a copy for the answer. The
// row's bookkeeping fields, such as the version and the incident it waits for, are not added.
QJsonObject rowJson(const StockRow &row)
{
    QJsonObject json = row.data;
    json.insert("id", row.id);
    return json;
}

// The detail is taken by value so the message can be added to what the caller built. Callers put a
// `code` in it, which lets a client tell the conflicts apart without reading the text.
void sendConflict(httplib::Response &res, QJsonObject detail, const char *message)
{
    detail.insert("message", QString::fromUtf8(message));
    sendJson(res, 409, QJsonObject { { "detail", detail } });
}

// ---- Places ------------------------------------------------------------------------------------------------------

struct Place
{
    int pinId;
    const char *title;
    const char *address;
    // Decides more than a label: a dock place requires a dock text in the moves and new
    // registrations, and gives the row its storage_key and dock_company_name.
    bool dock;
};

// The list is built once and lives until the program ends, so the pointers placeOf returns stay
// valid for as long as a request needs them.
const QList<Place> &places()
{
    static const QList<Place> all {
        { 9001, "Depósito Coslada", "Avenida de la Industria 12, 28823 Coslada, Madrid", false },
        { 9002, "Parking Plaza Zaragoza", "Calle Bari 55, 50197 Zaragoza", false },
        { 9003, "Conservas del Ebro", "Carretera de Logroño km 8, 50011 Zaragoza", true },
        { 9004, "Parking Norte Alcalá", "Calle Río Henares 4, 28806 Alcalá de Henares", false },
        { 9005, "Parking Puerto Valencia", "Avenida del Puerto 300, 46024 Valencia", false },
        { 9006, "Hipermercados Centro", "Calle Mayor 140, 28850 Torrejón de Ardoz", true },
    };
    return all;
}

// The seeded places belong to the demo company.
constexpr int kPlacesCompany = 1;

// Null covers a foreign company, a value that is neither number nor string, and an unknown id; the
// callers answer these alike. 9003 and "9003" both find the place, while 9003.5 turns into "0" and
// finds none.
const Place *placeOf(const Caller &caller, const QJsonValue &pinId)
{
    if (caller.company->id != kPlacesCompany || !(pinId.isDouble() || pinId.isString()))
        return nullptr;
    for (const Place &place : places())
        if (QString::number(place.pinId) == idText(pinId))
            return &place;
    return nullptr;
}

// The choice id carries the kind as well as the number: pin 9003 gives "dock:9003" and pin 9001
// gives "parking:9001".
QJsonObject choiceJson(const Place &place, bool familiar)
{
    // Pin ids go out as numbers, as the map pins have them.
    return QJsonObject { { "choice_id",
                             QString::fromUtf8(place.dock ? "dock:" : "parking:") + QString::number(place.pinId) },
        { "pin_id", place.pinId }, { "title", QString::fromUtf8(place.title) },
        { "address", QString::fromUtf8(place.address) }, { "requires_dock", place.dock },
        { "storage_kind", place.dock ? "dock" : "parking" }, { "familiar", familiar } };
}

// A company without places gets an empty list rather than an error, so a client can show the
// choice as empty.
QJsonArray choicesFor(DevServer &server, const Caller &caller)
{
    QJsonArray list;
    if (caller.company->id != kPlacesCompany)
        return list;
    for (const Place &place : places()) {
        bool familiar = false;
        // A place is familiar once some row of the company names its pin. Rows marked removed are
        // not left out here, so a replaced trailer still counts for its place. A row at a
        // free-text place has no pin, reads as 0 and matches nothing.
        for (const StockRow &row : trailerStock(server).rows)
            familiar = familiar
                || (row.companyId == caller.company->id && text(row.data, "parking_pin_id").toInt() == place.pinId);
        list.append(choiceJson(place, familiar));
    }
    return list;
}

// Puts a row at a place, with its dock at a dock area.
void placeRow(StockRow &row, const Place &place, const QString &dock)
{
    // Changes only the row's data. The version is left to the callers: the moves raise it
    // afterwards, a registration does not.
    row.data.insert("parking_name", QString::fromUtf8(place.title));
    row.data.insert("parking_address", QString::fromUtf8(place.address));
    row.data.insert("parking_pin_id", place.pinId);
    row.data.insert("storage_kind", place.dock ? "dock" : "parking");
    if (place.dock) {
        row.data.insert("storage_key", QStringLiteral("dock:%1").arg(place.pinId));
        row.data.insert("dock_company_name", QString::fromUtf8(place.title));
        row.data.insert("dock", dock);
    } else {
        // Without these removals a trailer moved from dock 9003 to parking 9001 would keep the old
        // dock number and company beside its new address.
        row.data.remove("storage_key");
        row.data.remove("dock_company_name");
        row.data.remove("dock");
    }
}

// ---- Lookups -----------------------------------------------------------------------------------------------------

StockRow *stockRowOf(DevServer &server, int companyId, const QString &plate, int skipId = 0)
{
    // Finds the first live row of the company with this plate; the `plate` argument must already
    // be normalised, while the stored one is normalised here. Rows with the source "parking_site"
    // are passed over and so cause no conflict. `skipId` keeps a row that is being edited or
    // replaced from conflicting with itself. The pointer leads into the list and must not be used
    // after a row is appended.
    for (StockRow &row : trailerStock(server).rows)
        if (row.companyId == companyId && !row.removed && row.id != skipId
            && text(row.data, "source") != QLatin1String("parking_site")
            && normalisedPlate(text(row.data, "trailer_plate")) == plate)
            return &row;
    return nullptr;
}

// `plate` must be normalised by the caller. The pointer leads into the couplings list, so removing
// a coupling makes it unusable.
StockCoupling *couplingOf(DevServer &server, int companyId, const QString &plate)
{
    for (StockCoupling &c : trailerStock(server).couplings)
        if (c.companyId == companyId && normalisedPlate(c.plate) == plate)
            return &c;
    return nullptr;
}

// The source keeps the two edit routes apart: a loaded row's id sent to the empty-trailer route
// finds nothing. A removed row or one of another company gives the same null, so the caller
// answers 404 without telling which it was.
StockRow *companyRow(DevServer &server, const Caller &caller, const std::string &id, const char *source)
{
    const int wanted = pathId(id);
    for (StockRow &row : trailerStock(server).rows)
        if (row.id == wanted && row.companyId == caller.company->id && !row.removed
            && text(row.data, "source") == QLatin1String(source))
            return &row;
    return nullptr;
}

// Fields the row does not have go out as empty strings. addLoaded overwrites the `code` when the
// parked trailer is an empty one.
QJsonObject parkedDetail(const StockRow &row)
{
    return QJsonObject { { "code", "trailer_already_parked" }, { "trailer_plate", text(row.data, "trailer_plate") },
        { "parking_name", text(row.data, "parking_name") }, { "parking_address", text(row.data, "parking_address") },
        { "dock", text(row.data, "dock") }, { "load_state", text(row.data, "load_state") },
        { "state", text(row.data, "state") } };
}

// The coupling, member and trip ids are what a client sends back as `expected_...` when it
// confirms parking a coupled trailer in addLoaded. An unknown driver gives an empty name, an
// unknown trip a null reference.
QJsonObject coupledDetail(DevServer &server, const StockCoupling &c)
{
    const SeedMember *driver = server.seed().memberById(c.memberId);
    const SeedTrip *trip = server.seed().tripById(c.tripId);
    return QJsonObject { { "code", "trailer_already_coupled" }, { "trailer_plate", c.plate },
        { "driver_name", driver ? driver->fullName : QString() },
        { "trip_reference", trip ? QJsonValue(trip->reference) : QJsonValue() }, { "coupling_id", c.id },
        { "member_id", c.memberId }, { "trip_id", c.tripId } };
}

// ---- Input -------------------------------------------------------------------------------------------------------

// A trimmed text of at most `max` characters (and at least `min`); answers 422 otherwise.
std::optional<QString> boundedText(const QJsonObject &body, const char *field, int min, int max, httplib::Response &res,
    const char *shortMessage = msg::tooShort)
{
    // An empty result means the response is already written, so the caller must return without
    // sending anything else.
    const auto raw = textField(body, QLatin1String(field), res);
    if (!raw)
        return std::nullopt;
    // Trimming comes before both length checks, so blanks cannot fill up a minimum: a title of "
    // A " counts as one character and fails a minimum of 2. With a minimum of 0 an empty text
    // passes.
    const QString value = raw->trimmed();
    if (value.size() > max) {
        sendValidation(res, QLatin1String(field), QString::fromUtf8(msg::tooLong), QStringLiteral("string_too_long"));
        return std::nullopt;
    }
    if (value.size() < min) {
        sendValidation(res, QLatin1String(field), QString::fromUtf8(shortMessage), QStringLiteral("string_too_short"));
        return std::nullopt;
    }
    return value;
}

// An optional ISO-8601 time: none when absent, an invalid time (after answering 422) when unreadable.
std::optional<QDateTime> timeField(const QJsonObject &body, const char *field, bool &failed, httplib::Response &res)
{
    // The result is empty both for an absent time and for an unreadable one. Only `failed` tells
    // them apart, so callers must test it before they go on; it is set but never reset here.
    const QJsonValue v = body.value(QLatin1String(field));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    // A number or object reads as an empty string here and so is invalid as well. A time without
    // an offset is taken as local time.
    const QDateTime at = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    if (!v.isString() || !at.isValid()) {
        failed = true;
        sendValidation(res, QLatin1String(field), QString::fromUtf8(msg::badTime), QStringLiteral("datetime_parsing"));
        return std::nullopt;
    }
    return at;
}

// The company object of a loaded registration: name and address of 2 to 200, tax number up to 20, id as given.
std::optional<QJsonObject> companyField(const QJsonObject &body, const char *field, httplib::Response &res)
{
    // The result holds just the three checked parts, so other keys in the client's object do not
    // reach the row.
    const QJsonValue v = body.value(QLatin1String(field));
    if (!v.isObject()) {
        sendValidation(res, QLatin1String(field), QString::fromUtf8(msg::companies), QStringLiteral("model_type"));
        return std::nullopt;
    }
    const QJsonObject company = v.toObject();
    // Each part is read only if the one before it passed, so a request gets one 422 at most. That
    // is also why testing the last part is enough.
    const auto name = boundedText(company, "name", 2, kMaxName, res, msg::companies);
    const auto address = name ? boundedText(company, "address", 2, kMaxName, res, msg::companies) : std::nullopt;
    const auto tax = address ? boundedText(company, "tax_id", 0, kMaxTax, res) : std::nullopt;
    if (!tax)
        return std::nullopt;
    return QJsonObject { { "name", *name }, { "address", *address }, { "tax_id", *tax } };
}

// What a registration body says, checked.
struct Registration
{
    QString plate, title, description, notes, parkingName, parkingAddress, dock;
    // Null when the place was given as free text; then parkingName and parkingAddress describe it.
    const Place *place = nullptr;
    // The companies and times stay empty for an empty trailer, as readRegistration returns before
    // it reads them.
    QJsonObject loading, unloading;
    std::optional<QDateTime> loadingAt, unloadingAt;
};

// Checks the body alone and leaves the stock untouched, so callers can look for conflicts
// afterwards with nothing to undo. `loaded` adds the times and companies. `dockAsked` demands a
// dock text at a dock place; the edits pass false and judge by where the row already stands. An
// empty result means the 422 is sent.
std::optional<Registration> readRegistration(
    const Caller &caller, const QJsonObject &body, bool loaded, bool dockAsked, httplib::Response &res)
{
    Registration r;
    const auto plate = textField(body, QStringLiteral("trailer_plate"), res);
    if (!plate)
        return std::nullopt;
    // Normalising comes before the shape check, so "1234 bcd" is accepted and kept as "1234BCD".
    r.plate = normalisedPlate(*plate);
    if (!plausiblePlate(r.plate)) {
        sendValidation(res, QStringLiteral("trailer_plate"), QString::fromUtf8(msg::badPlate));
        return std::nullopt;
    }
    // A chain like the one in companyField: the first bad field answers and the rest are skipped,
    // so the last value stands for all of them.
    const auto title = boundedText(body, "title", 2, kMaxTitle, res, msg::badTitle);
    const auto description = title ? boundedText(body, "description", 0, kMaxDescription, res) : std::nullopt;
    const auto notes = description ? boundedText(body, "notes", 0, kMaxDescription, res) : std::nullopt;
    const auto name = notes ? boundedText(body, "parking_name", 0, kMaxName, res) : std::nullopt;
    const auto address = name ? boundedText(body, "parking_address", 0, kMaxName, res) : std::nullopt;
    const auto dock = address ? boundedText(body, "dock", 0, kMaxDock, res) : std::nullopt;
    if (!dock)
        return std::nullopt;
    r.title = *title;
    r.description = *description;
    r.notes = *notes;
    r.parkingName = *name;
    r.parkingAddress = *address;
    r.dock = *dock;
    // A pin takes precedence over the free text: an unknown pin is refused even if a parking name
    // came with it. The name needs its two characters only when there is no pin, since a known
    // place supplies its own title and address.
    const QJsonValue pin = body.value(QStringLiteral("parking_pin_id"));
    if (!pin.isUndefined() && !pin.isNull()) {
        r.place = placeOf(caller, pin);
        if (!r.place) {
            sendValidation(res, QStringLiteral("parking_pin_id"), QString::fromUtf8(msg::badPlace));
            return std::nullopt;
        }
    } else if (r.parkingName.size() < 2) {
        sendValidation(res, QStringLiteral("parking_name"), QString::fromUtf8(msg::noPlace));
        return std::nullopt;
    }
    // A free-text place leaves r.place null and so never asks for a dock.
    if (dockAsked && r.place && r.place->dock && r.dock.isEmpty()) {
        sendValidation(res, QStringLiteral("dock"), QString::fromUtf8(msg::noDock));
        return std::nullopt;
    }
    if (!loaded)
        return r;
    bool failed = false;
    r.loadingAt = timeField(body, "loading_at", failed, res);
    if (failed)
        return std::nullopt;
    r.unloadingAt = timeField(body, "unloading_at", failed, res);
    if (failed)
        return std::nullopt;
    // Equal times pass, and so does a body with only one of the two.
    if (r.loadingAt && r.unloadingAt && *r.unloadingAt < *r.loadingAt) {
        sendValidation(res, QStringLiteral("unloading_at"), QString::fromUtf8(msg::unloadingFirst));
        return std::nullopt;
    }
    const auto loading = companyField(body, "loading_company", res);
    const auto unloading = loading ? companyField(body, "unloading_company", res) : std::nullopt;
    if (!unloading)
        return std::nullopt;
    r.loading = *loading;
    r.unloading = *unloading;
    return r;
}

// Writes the registration's data into a row; a new row also takes the place.
void applyRegistration(StockRow &row, const Registration &r, bool loaded, bool placeIt, bool dockAsked)
{
    // Both edits pass `placeIt` as false, so they leave the parking name, address and pin alone;
    // changing those is left to the moves, which also raise the version.
    row.data.insert("trailer_plate", r.plate);
    row.data.insert("title", r.title);
    row.data.insert("description", r.description);
    row.data.insert("notes", r.notes);
    if (placeIt) {
        if (r.place) {
            placeRow(row, *r.place, r.dock);
        } else {
            // No pin id is written, so this row makes no listed place familiar.
            row.data.insert("parking_name", r.parkingName);
            row.data.insert("parking_address", r.parkingAddress);
            row.data.insert("storage_kind", "parking");
        }
    }
    // Runs after placeRow, which drops the dock at a parking place, so a dock text sent for such a
    // place is still stored. An empty text leaves the row's dock as it is instead of clearing it.
    if (dockAsked && !r.dock.isEmpty())
        row.data.insert("dock", r.dock);
    if (!loaded)
        return;
    // The company addresses go into trip_origin and trip_destination, replacing what the row had
    // there.
    row.data.insert("loading_company", r.loading.value("name"));
    row.data.insert("trip_origin", r.loading.value("address"));
    row.data.insert("loading_tax_id", r.loading.value("tax_id"));
    row.data.insert("unloading_company", r.unloading.value("name"));
    row.data.insert("trip_destination", r.unloading.value("address"));
    row.data.insert("unloading_tax_id", r.unloading.value("tax_id"));
    for (const auto &[key, at] :
        { std::pair { "loading_at", r.loadingAt }, std::pair { "unloading_at", r.unloadingAt } }) {
        // A missing time removes the stored one, so an edit has to send both times again to keep
        // them. Times are stored in UTC: 10:00+02:00 becomes 08:00Z.
        if (at)
            row.data.insert(QLatin1String(key), at->toUTC().toString(Qt::ISODateWithMs));
        else
            row.data.remove(QLatin1String(key));
    }
}

// Appends a row without plate or place; the caller fills these in through the returned reference.
// Appending can move the whole list in memory, so row pointers taken earlier must not be used
// afterwards.
StockRow &newRow(DevServer &server, const Caller &caller, bool loaded)
{
    TrailerStock &stock = trailerStock(server);
    StockRow row;
    // nextId holds the last id given out, not the next one: at 7, the new row gets 8 and the
    // counter stays at 8.
    row.id = ++stock.nextId;
    row.companyId = caller.company->id;
    row.data = QJsonObject { { "source", loaded ? "loaded" : "empty" }, { "load_state", loaded ? "loaded" : "empty" },
        { "state", loaded ? "stored" : "available" }, { "assignment_version", 0 } };
    // A loaded trailer records when it was stored, an empty one when its entry was created.
    if (loaded) {
        row.data.insert("stored_at", nowText(server));
        row.data.insert("editable_inventory", true);
    } else {
        row.data.insert("created_at", nowText(server));
    }
    stock.rows.append(row);
    return stock.rows.last();
}

// ---- Registration ------------------------------------------------------------------------------------------------

void addEmpty(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    // The helper answers for itself when the caller is refused, and the body is then not read.
    // Each handler here starts this way and just returns when the body is missing.
    const auto caller = traffic(server, req, res);
    const auto body = caller ? jsonBody(req, res) : std::nullopt;
    if (!body)
        return;
    const auto r = readRegistration(*caller, *body, false, true, res);
    if (!r)
        return;
    // Both conflict checks come before newRow, so a refused registration uses no id and leaves no
    // half-filled row. A parked trailer is reported before a coupled one.
    if (const StockRow *existing = stockRowOf(server, caller->company->id, r->plate))
        return sendConflict(res, parkedDetail(*existing), msg::parked);
    if (const StockCoupling *c = couplingOf(server, caller->company->id, r->plate))
        return sendConflict(res, coupledDetail(server, *c), msg::coupled);
    StockRow &row = newRow(server, *caller, false);
    applyRegistration(row, *r, false, true, true);
    sendJson(res, 201, rowJson(row));
}

void addLoaded(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    // Everything that can refuse the request runs before the first change. A 409 therefore leaves
    // the trip, its coupling and the empty entry as they were, and the client can send the request
    // again with its confirmations.
    const auto caller = traffic(server, req, res);
    const auto body = caller ? jsonBody(req, res) : std::nullopt;
    if (!body)
        return;
    const auto r = readRegistration(*caller, *body, true, true, res);
    if (!r)
        return;
    const int companyId = caller->company->id;
    // The empty-stock entry this registration replaces must still be that trailer's.
    StockRow *replaced = nullptr;
    const QJsonValue replaceId = body->value("replace_empty_id");
    if (!replaceId.isUndefined() && !replaceId.isNull()) {
        // The id alone is not enough: the row must still be live, empty and carry the same plate.
        // If it was replaced or given another plate since the client saw it, the client gets
        // "trailer_empty_changed" and must reload.
        for (StockRow &row : trailerStock(server).rows)
            if (row.companyId == companyId && !row.removed && QString::number(row.id) == idText(replaceId)
                && text(row.data, "source") == QLatin1String("empty")
                && normalisedPlate(text(row.data, "trailer_plate")) == r->plate)
                replaced = &row;
        if (!replaced)
            return sendConflict(res, QJsonObject { { "code", "trailer_empty_changed" } }, msg::emptyChanged);
    }
    // The row to be replaced is skipped, or it would be reported as a conflict with its own
    // replacement.
    if (StockRow *existing = stockRowOf(server, companyId, r->plate, replaced ? replaced->id : 0)) {
        // An empty entry is a conflict the client can settle: it sends the `empty_id` from this
        // answer back as replace_empty_id. Other parked rows get the plain "already parked"
        // answer.
        if (text(existing->data, "source") == QLatin1String("empty")) {
            QJsonObject detail = parkedDetail(*existing);
            detail.insert("code", "trailer_empty");
            detail.insert("empty_id", existing->id);
            return sendConflict(res, detail, msg::empty);
        }
        return sendConflict(res, parkedDetail(*existing), msg::parked);
    }
    StockCoupling *coupling = couplingOf(server, companyId, r->plate);
    if (coupling) {
        // Only the JSON value true confirms; "true" or 1 does not, because the comparison also
        // looks at the type. The first answer carries the coupling's details for the client to
        // confirm.
        if (body->value("confirm_coupled_parking") != QJsonValue(true))
            return sendConflict(res, coupledDetail(server, *coupling), msg::coupled);
        // The confirmation holds for the coupling the client saw. If it saw trip 40 and the
        // trailer is now coupled for trip 41, the ids differ and nothing is uncoupled.
        if (idText(body->value("expected_coupling_id")) != QString::number(coupling->id)
            || idText(body->value("expected_member_id")) != QString::number(coupling->memberId)
            || idText(body->value("expected_trip_id")) != QString::number(coupling->tripId))
            return sendConflict(res, QJsonObject { { "code", "coupling_changed" } }, msg::couplingChanged);
    }
    // Kept aside because the coupling is gone by the time the new row exists.
    QJsonObject tripKeys;
    if (coupling) {
        // Left loaded at the place, uncoupled; its trip goes on.
        if (SeedTrip *trip = server.seed().tripById(coupling->tripId)) {
            tripKeys = QJsonObject { { "trip_id", trip->id }, { "trip_reference", trip->reference } };
            trip->trailerPlate.clear();
        }
        // The id is copied first: removeIf shifts the list's elements while it runs, so reading it
        // through `coupling` inside the test would be unreliable. `coupling` must not be read
        // after this.
        const int couplingId = coupling->id;
        trailerStock(server).couplings.removeIf([couplingId](const StockCoupling &c) { return c.id == couplingId; });
    }
    // Has to happen before newRow, whose append can move the list and leave `replaced` dangling.
    if (replaced)
        replaced->removed = true;
    StockRow &row = newRow(server, *caller, true);
    for (auto it = tripKeys.begin(); it != tripKeys.end(); ++it)
        row.data.insert(it.key(), it.value());
    // Comes after the trip keys and does not touch them, so the row keeps its link to the trip
    // while origin and destination come from the companies in the body.
    applyRegistration(row, *r, true, true, true);
    sendJson(res, 201, rowJson(row));
}

void editEmpty(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    const auto body = caller ? jsonBody(req, res) : std::nullopt;
    if (!body)
        return;
    // This path appends nothing, so the pointer holds until the answer is sent.
    StockRow *row = companyRow(server, *caller, req.matches[1], "empty");
    if (!row)
        return sendError(res, 404, QString::fromUtf8(msg::notFound));
    // A row that has a coupled_member_id neither needs a dock here nor has its dock changed.
    const bool dockAsked = !row->data.contains("coupled_member_id");
    // The body must still name a valid place, though an edit does not store it. The dock rule is
    // switched off because it would judge the place in the body; the check below uses the row's
    // own storage kind.
    const auto r = readRegistration(*caller, *body, false, false, res);
    if (!r)
        return;
    if (dockAsked && text(row->data, "storage_kind") == QLatin1String("dock") && r->dock.isEmpty())
        return sendValidation(res, QStringLiteral("dock"), QString::fromUtf8(msg::noDock));
    // The plate of an empty trailer may change, so the new one is checked against the other rows
    // and the couplings. The row's own id is skipped, or saving with the same plate would conflict
    // with itself.
    if (const StockRow *existing = stockRowOf(server, caller->company->id, r->plate, row->id))
        return sendConflict(res, parkedDetail(*existing), msg::parked);
    if (const StockCoupling *c = couplingOf(server, caller->company->id, r->plate))
        return sendConflict(res, coupledDetail(server, *c), msg::coupled);
    applyRegistration(*row, *r, false, false, dockAsked);
    sendJson(res, 200, rowJson(*row));
}

void editLoaded(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    const auto body = caller ? jsonBody(req, res) : std::nullopt;
    if (!body)
        return;
    StockRow *row = companyRow(server, *caller, req.matches[1], "loaded");
    if (!row)
        return sendError(res, 404, QString::fromUtf8(msg::notFound));
    const auto r = readRegistration(*caller, *body, true, false, res);
    if (!r)
        return;
    // Compared in normalised form, so other spacing or case is no change. As the plate stays the
    // same, no parked or coupled check follows.
    if (r->plate != normalisedPlate(text(row->data, "trailer_plate")))
        return sendValidation(res, QStringLiteral("trailer_plate"), QString::fromUtf8(msg::plateFixed));
    if (text(row->data, "storage_kind") == QLatin1String("dock") && r->dock.isEmpty())
        return sendValidation(res, QStringLiteral("dock"), QString::fromUtf8(msg::noDock));
    applyRegistration(*row, *r, true, false, true);
    sendJson(res, 200, rowJson(*row));
}

// ---- Stock moves -------------------------------------------------------------------------------------------------

void destinations(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    // When the caller is refused, `traffic` has already answered and nothing more is sent.
    const auto caller = traffic(server, req, res);
    if (caller)
        sendJson(res, 200, choicesFor(server, *caller));
}

QString stateToken(const StockRow &row)
{
    // Row 12 at version 3 gives "12.3". Moves raise the version and so outdate the token; the
    // edits do not, so a preview stays valid when only a title or note has changed.
    return QStringLiteral("%1.%2").arg(row.id).arg(row.version);
}

// The open incident of a trip under which its trailer is moved: one opened for that purpose (kind "gps").
int openMoveIncident(DevServer &server, int companyId, int tripId)
{
    // The trip id is read as a string and the company id as a number, because incidents hold them
    // that way. The first match wins, and 0 means none.
    for (const QJsonObject &incident : server.seed().incidents)
        if (incident.value("company_id").toInt() == companyId && incident.value("trip_id").toString().toInt() == tripId
            && incident.value("kind").toString() == QLatin1String("gps")
            && incident.value("status").toString() == QLatin1String("open"))
            return incident.value("id").toInt();
    return 0;
}

// The checks shared by the preview and the confirmation; the row to move, or none after answering.
StockRow *moveTarget(DevServer &server, const Caller &caller, const QJsonObject &body, const Place *&place,
    QString &dock, httplib::Response &res)
{
    // Preview and confirmation both send the full body through these checks, so a confirmation
    // does not rely on what the preview found. `place` and `dock` are set along the way and are
    // meant for use only when a row is returned.
    const auto plate = textField(body, QStringLiteral("trailer_plate"), res);
    if (!plate)
        return nullptr;
    place = placeOf(caller, body.value("destination_pin_id"));
    if (!place) {
        sendValidation(res, QStringLiteral("destination_pin_id"), QString::fromUtf8(msg::badPlace));
        return nullptr;
    }
    const auto dockText = boundedText(body, "dock", 0, kMaxDock, res);
    if (!dockText)
        return nullptr;
    dock = *dockText;
    if (place->dock && dock.isEmpty()) {
        sendValidation(res, QStringLiteral("dock"), QString::fromUtf8(msg::noDock));
        return nullptr;
    }
    const int companyId = caller.company->id;
    const QString wanted = normalisedPlate(*plate);
    // A stock row is looked for first; a coupling counts only if no live row has the plate.
    StockRow *row = stockRowOf(server, companyId, wanted);
    if (!row) {
        // A trailer coupled for a trip is moved under that trip's incident.
        if (const StockCoupling *c = couplingOf(server, companyId, wanted)) {
            QJsonObject detail { { "code", "trailer_move_incident_required" } };
            const int incident = openMoveIncident(server, companyId, c->tripId);
            // With no "gps" incident open, any other open incident of the trip is named instead.
            // Each insert overwrites the one before, so the last one found stays.
            if (incident == 0) {
                for (const QJsonObject &i : server.seed().incidents)
                    if (i.value("trip_id").toString().toInt() == c->tripId
                        && i.value("status").toString() == QLatin1String("open"))
                        detail.insert("incident_id", i.value("id").toInt());
            } else {
                detail.insert("incident_id", incident);
            }
            // With no open incident at all, the client gets the trip, so it knows where one has to
            // be opened.
            if (!detail.contains("incident_id"))
                detail.insert("trip_id", c->tripId);
            sendConflict(res, detail, msg::needsIncident);
            return nullptr;
        }
        sendError(res, 404, QString::fromUtf8(msg::notInStock));
        return nullptr;
    }
    // A row waiting for an incident may not be moved from here, as that would skip the incident's
    // own record. moveUnderIncident clears both marks, after which plain moves work again.
    if (row->moveIncidentId != 0) {
        sendConflict(res,
            QJsonObject { { "code", "trailer_move_incident_required" }, { "incident_id", row->moveIncidentId } },
            msg::needsIncident);
        return nullptr;
    }
    // The row waits for some incident on its trip, not a particular one. The incident is named if
    // one is open, otherwise the trip.
    if (row->moveTripId != 0) {
        QJsonObject detail { { "code", "trailer_move_incident_required" } };
        if (const int incident = openMoveIncident(server, companyId, row->moveTripId))
            detail.insert("incident_id", incident);
        else
            detail.insert("trip_id", QString::number(row->moveTripId));
        sendConflict(res, detail, msg::needsIncident);
        return nullptr;
    }
    return row;
}

void movePreview(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    const auto body = caller ? jsonBody(req, res) : std::nullopt;
    if (!body)
        return;
    const Place *place = nullptr;
    QString dock;
    // The destination is checked here but neither stored nor sent back, so the client must send it
    // again with the confirmation.
    const StockRow *row = moveTarget(server, *caller, *body, place, dock, res);
    if (!row)
        return;
    sendJson(res, 200,
        QJsonObject { { "trailer_plate", text(row->data, "trailer_plate") },
            { "parking_name", text(row->data, "parking_name") }, { "load_state", text(row->data, "load_state") },
            { "expected_state", stateToken(*row) } });
}

void moveConfirm(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    const auto body = caller ? jsonBody(req, res) : std::nullopt;
    if (!body)
        return;
    const Place *place = nullptr;
    QString dock;
    StockRow *row = moveTarget(server, *caller, *body, place, dock, res);
    if (!row)
        return;
    // Asked for only now: a preview needs no reason.
    const auto reason = boundedText(*body, "reason", 3, kMaxReason, res);
    if (!reason)
        return;
    if (body->value("confirmed") != QJsonValue(true))
        return sendValidation(res, QStringLiteral("confirmed"), QString::fromUtf8(msg::unconfirmed));
    // Guards against a move made between the two steps. If the preview gave "12.3" and someone
    // moved the trailer since, the token is now "12.4" and this request is refused. A missing
    // token is refused the same way.
    if (body->value("expected_state") != QJsonValue(stateToken(*row)))
        return sendConflict(res, QJsonObject { { "code", "trailer_state_changed" } }, msg::stateChanged);
    placeRow(*row, *place, dock);
    // Outdates the other previews of this row, including the token just used, so sending the same
    // confirmation twice moves the trailer once.
    ++row->version;
    // Replaces an earlier correction; the row keeps only the latest.
    row->data.insert("location_correction", QJsonObject { { "recorded_at", nowText(server) }, { "reason", *reason } });
    sendJson(res, 200, rowJson(*row));
}

// ---- Relocation under an incident --------------------------------------------------------------------------------

QJsonObject *companyIncident(DevServer &server, const Caller &caller, const std::string &capture)
{
    const int id = pathId(capture);
    // The id > 0 test matters because an incident without a numeric id reads as 0. The pointer is
    // writable: moveUnderIncident records the move through it.
    for (QJsonObject &incident : server.seed().incidents)
        if (id > 0 && incident.value("id").toInt() == id && incident.value("company_id").toInt() == caller.company->id)
            return &incident;
    return nullptr;
}

// The trailer an incident moves: a stock row waiting for it (or for an incident on its trip), else the trailer
// coupled for the incident's trip.
struct IncidentTrailer
{
    // One of the two pointers is set, never both. plate() relies on that: with no row it reads the
    // coupling without a check. Both lead into the stock's lists and last only until those change.
    StockRow *row = nullptr;
    StockCoupling *coupling = nullptr;
    QString plate() const
    {
        return row ? normalisedPlate(text(row->data, "trailer_plate")) : normalisedPlate(coupling->plate);
    }
};

std::optional<IncidentTrailer> incidentTrailer(DevServer &server, const QJsonObject &incident)
{
    // Needs an incident whose id is above 0, as companyIncident ensures. With 0, each row that
    // waits for no incident would match the first search.
    const int id = incident.value("id").toInt();
    const int tripId = incident.value("trip_id").toString().toInt();
    const int companyId = incident.value("company_id").toInt();
    TrailerStock &stock = trailerStock(server);
    // A row tied to this very incident goes before one that merely waits on the same trip, so the
    // searches are separate passes over the stock. The tie may stand in the field or in the row's
    // data.
    for (StockRow &row : stock.rows)
        if (row.companyId == companyId && !row.removed
            && (row.moveIncidentId == id || text(row.data, "move_incident_id").toInt() == id))
            return IncidentTrailer { &row, nullptr };
    // The test for 0 is needed because an incident without a trip reads as trip 0, the same value
    // as in rows that wait for no trip.
    for (StockRow &row : stock.rows)
        if (row.companyId == companyId && !row.removed && row.moveTripId != 0 && row.moveTripId == tripId)
            return IncidentTrailer { &row, nullptr };
    for (StockCoupling &c : stock.couplings)
        if (c.companyId == companyId && c.tripId == tripId)
            return IncidentTrailer { nullptr, &c };
    return std::nullopt;
}

void moveOptions(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    if (!caller)
        return;
    const QJsonObject *incident = companyIncident(server, *caller, req.matches[1]);
    if (!incident)
        return sendError(res, 404, QString::fromUtf8(msg::notFound));
    // Only "resolved" closes the way; an incident with another status can still move its trailer.
    if (incident->value("status").toString() == QLatin1String("resolved"))
        return sendConflict(res, QJsonObject { { "code", "incident_resolved" } }, msg::resolved);
    const auto trailer = incidentTrailer(server, *incident);
    if (!trailer)
        return sendError(res, 404, QString::fromUtf8(msg::noTrailer));
    // The reason recorded with the trailer, else what the incident says.
    QString reason = trailer->row ? text(trailer->row->data, "reason") : QString();
    if (reason.isEmpty())
        reason = incident->value("details").toString();
    sendJson(res, 200,
        QJsonObject { { "trailer_plate", trailer->plate() }, { "reason", reason },
            { "destinations", choicesFor(server, *caller) } });
}

void moveUnderIncident(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    const auto body = caller ? jsonBody(req, res) : std::nullopt;
    if (!body)
        return;
    QJsonObject *incident = companyIncident(server, *caller, req.matches[1]);
    if (!incident)
        return sendError(res, 404, QString::fromUtf8(msg::notFound));
    if (incident->value("status").toString() == QLatin1String("resolved"))
        return sendConflict(res, QJsonObject { { "code", "incident_resolved" } }, msg::resolved);
    // Looked up again from the incident instead of taken from the body; the client's plate is
    // compared with it further down.
    auto trailer = incidentTrailer(server, *incident);
    if (!trailer)
        return sendError(res, 404, QString::fromUtf8(msg::noTrailer));
    const Place *place = placeOf(*caller, body->value("destination_pin_id"));
    if (!place)
        return sendValidation(res, QStringLiteral("destination_pin_id"), QString::fromUtf8(msg::badPlace));
    // The client states the kind it believes it chose, and it has to agree with the place: pin
    // 9003 needs "dock", pin 9001 "parking".
    if (body->value("storage_kind") != QJsonValue(place->dock ? "dock" : "parking"))
        return sendValidation(res, QStringLiteral("storage_kind"), QString::fromUtf8(msg::badKind));
    const auto reason = boundedText(*body, "reason", 3, kMaxReason, res);
    const auto dock = reason ? boundedText(*body, "dock", 0, kMaxDock, res) : std::nullopt;
    if (!dock)
        return;
    if (place->dock && dock->isEmpty())
        return sendValidation(res, QStringLiteral("dock"), QString::fromUtf8(msg::noDock));
    // The move records something that has already happened on site, so it needs an explicit JSON
    // true.
    if (body->value("physically_parked") != QJsonValue(true))
        return sendValidation(res, QStringLiteral("physically_parked"), QString::fromUtf8(msg::notParked));
    bool failed = false;
    const auto declared = timeField(*body, "declared_stored_at", failed, res);
    if (failed)
        return;
    // Read once, so the future check, the recorded time and the default storage time all use the
    // same moment.
    const QDateTime now = server.seed().now();
    if (declared && *declared > now)
        return sendValidation(res, QStringLiteral("declared_stored_at"), QString::fromUtf8(msg::futureTime));
    // The date is taken in UTC: 2024-01-01T00:30+01:00 is still 31 December 2023 there and is
    // refused.
    if (declared && declared->toUTC().date() < QDate(2024, 1, 1))
        return sendValidation(res, QStringLiteral("declared_stored_at"), QString::fromUtf8(msg::earlyTime));
    // The last check before anything changes. It catches an incident whose trailer became another
    // one after the client loaded the options; a missing plate reads as empty and fails too.
    if (normalisedPlate(text(*body, "expected_plate")) != trailer->plate())
        return sendConflict(res, QJsonObject { { "code", "trailer_changed" } }, msg::trailerChanged);

    StockRow *row = trailer->row;
    if (!row) {
        // The coupled trailer is left loaded at the place, uncoupled from the truck.
        const StockCoupling coupling = *trailer->coupling;
        // The coupling was copied beforehand because its entry is removed below while its values
        // are still needed. Appending is harmless here, as this branch runs only when no stock row
        // was found.
        row = &newRow(server, *caller, true);
        row->data.insert("trailer_plate", coupling.plate);
        // newRow marks loaded rows as editable; a trailer left here in the middle of its trip does
        // not keep that mark.
        row->data.remove("editable_inventory");
        // Origin and destination come from the trip, as no company details are entered here.
        // Clearing the trip's plate keeps it from naming a trailer that now stands in the stock.
        if (SeedTrip *trip = server.seed().tripById(coupling.tripId)) {
            row->data.insert("trip_id", trip->id);
            row->data.insert("trip_reference", trip->reference);
            row->data.insert("trip_origin", trip->origin);
            row->data.insert("trip_destination", trip->destination);
            trip->trailerPlate.clear();
        }
        // The lambda refers to the local copy, not to an element of the list, so the id stays
        // readable while the list shifts.
        trailerStock(server).couplings.removeIf([&coupling](const StockCoupling &c) { return c.id == coupling.id; });
    }
    placeRow(*row, *place, *dock);
    // Outdates stock-move previews made before this relocation.
    ++row->version;
    // All three marks have to go. If one stayed, the row would still be found as waiting for the
    // incident, and a number left in either field would also keep blocking plain stock moves.
    row->moveIncidentId = 0;
    row->moveTripId = 0;
    row->data.remove("move_incident_id");
    const QString recorded = now.toUTC().toString(Qt::ISODateWithMs);
    // stored_at takes the declared time if there is one, while the correction keeps the moment of
    // entry. A trailer parked at 08:00 and entered at 10:00 is stored since 08:00 and recorded at
    // 10:00.
    row->data.insert("stored_at", declared ? declared->toUTC().toString(Qt::ISODateWithMs) : recorded);
    row->data.insert("location_correction", QJsonObject { { "recorded_at", recorded }, { "reason", *reason } });
    const SeedMember *actor = caller->member;
    // The dock is null at a parking place even if the client sent one, and declared_stored_at is
    // null when the time was not declared.
    QJsonObject move { { "trailer_plate", text(row->data, "trailer_plate") },
        { "parking_name", QString::fromUtf8(place->title) }, { "dock", place->dock ? QJsonValue(*dock) : QJsonValue() },
        { "actor_name", actor->fullName }, { "recorded_at", recorded }, { "reason", *reason },
        { "declared_stored_at", declared ? QJsonValue(declared->toUTC().toString(Qt::ISODateWithMs)) : QJsonValue() } };
    incident->insert("trailer_move", move);
    // Starts the list afresh with the acting member alone, so earlier viewers no longer count as
    // having seen the incident in its new state. The incident's status is left as it is.
    incident->insert("seen_by", QJsonArray { actor->id });
    sendJson(res, 200, move);
}

} // namespace

// Uses the same trip searches as incidentTrailer, so a true here means an incident on this trip
// would find a trailer to move. Rows tied only to a particular incident, with no trip to wait for,
// do not count.
bool trailerMoveAwaitsIncident(DevServer &server, int companyId, int tripId)
{
    for (const StockRow &row : trailerStock(server).rows)
        if (row.companyId == companyId && !row.removed && row.moveTripId != 0 && row.moveTripId == tripId)
            return true;
    for (const StockCoupling &c : trailerStock(server).couplings)
        if (c.companyId == companyId && c.tripId == tripId)
            return true;
    return false;
}

void registerTrailerStockRoutes(DevServer &server)
{
    server.get("/trailer-stock-moves/destinations", destinations);
    server.post("/trailer-stock-moves/preview", movePreview);
    server.post("/trailer-stock-moves/confirm", moveConfirm);
    server.post("/empty-trailers", addEmpty);
    server.post("/loaded-trailers", addLoaded);
    // In these patterns the bracketed part takes one path segment, which the handlers read as
    // req.matches[1]. It accepts any text without a slash, so turning it into an id is left to the
    // lookups.
    server.patch(R"(/empty-trailers/([^/]+))", editEmpty);
    server.patch(R"(/loaded-trailers/([^/]+))", editLoaded);
    server.get(R"(/incidents/([^/]+)/trailer-move-options)", moveOptions);
    server.post(R"(/incidents/([^/]+)/move-trailer)", moveUnderIncident);
}

} // namespace quorvane::devserver
