// The trailer stock: the deposits directory and its actions (assignment of a stored trailer, loading
// confirmation, inventory correction, coupling, removal and restore of empty trailers, title and description).
// Everybody of the company reads the directory; only traffic writes, and only its own company's rows (another
// company's row reads as missing). Version guards answer 409 with a `detail` object.

#include "devserver/dev_server.h"

#include "devserver/routes.h"
#include "devserver/routes_shell.h"
#include "devserver/seed.h"
#include "devserver/seed_trailers.h"
#include "devserver/server_store.h"

#include <httplib.h>

#include <QJsonArray>

namespace quorvane::devserver {

namespace {

using namespace shell;

namespace msg {
const char *const notFound = "No encontrado.";
const char *const staleAssignment = "La asignación del remolque ha cambiado. Actualiza y vuelve a intentarlo.";
const char *const staleLoading = "La carga del remolque ha cambiado. Actualiza y vuelve a intentarlo.";
const char *const notStored = "El remolque no está en depósito.";
const char *const notAwaiting = "El remolque no está pendiente de carga.";
// Blocks an assignment while the load is unconfirmed; `notAwaiting` is the opposite case, a
// confirmation with nothing pending.
const char *const awaiting = "El remolque sigue pendiente de carga. Confirma la carga antes de recogerlo.";
const char *const pickupAssigned = "El remolque tiene una recogida asignada. Confirma su cancelación.";
const char *const notAvailable = "El remolque no está disponible.";
const char *const notRemoved = "El remolque no está retirado.";
const char *const badMember = "Elige un conductor activo de tu empresa.";
} // namespace msg

constexpr int kMaxReason = 3000;
constexpr int kMaxTitle = 180;
constexpr int kMaxDescription = 3000;

TrailerStock &store(DevServer &server)
{
    return trailerStock(server);
}

// Lets ids be compared whether they are stored as numbers or texts: 12 and "12" both give "12". A
// missing key, a null or a boolean gives "".
QString text(const QJsonObject &data, const char *key)
{
    const QJsonValue v = data.value(QLatin1String(key));
    return v.isDouble() ? QString::number(v.toInteger()) : v.toString();
}

// The id is kept beside the data and added to a copy, so the stored row does not change. An "id"
// inside the data would be overwritten by the row's own.
QJsonObject rowJson(const StockRow &row)
{
    QJsonObject json = row.data;
    json.insert("id", row.id);
    return json;
}

// The key under which rows of one place are grouped, from the strongest identifier to the weakest:
// storage key, then pin id, then name and address. "Norte" with "Calle 1" gives "norte|calle 1",
// so a difference in capitals does not split a place. A null counts as absent.
QString placeKey(const QJsonObject &row)
{
    if (row.contains("storage_key") && !row.value("storage_key").isNull())
        return text(row, "storage_key");
    if (row.contains("parking_pin_id") && !row.value("parking_pin_id").isNull())
        return text(row, "parking_pin_id");
    return (text(row, "parking_name") + u'|' + text(row, "parking_address")).toLower().trimmed();
}

// The company's row of a path id with the given source ("loaded" or "empty"); 404 otherwise.
StockRow *companyRow(
    DevServer &server, const Caller &caller, const std::string &id, const QString &source, httplib::Response &res)
{
    const int wanted = pathId(id);
    for (StockRow &row : store(server).rows) {
        // All four conditions must hold and all fail with the same 404. A loaded row asked for
        // through an empty-trailer route is thus not found, and a removed row is reachable only by
        // restoreEmpty(), which searches by itself.
        if (row.id == wanted && row.companyId == caller.company->id && !row.removed
            && text(row.data, "source") == source)
            return &row;
    }
    sendError(res, 404, QString::fromUtf8(msg::notFound));
    return nullptr;
}

// A traffic write on one of the company's rows: the caller, the request's JSON body and the row of the path id with
// the given source; none once the first of them missing was answered (401 or 403, 400, 404).
struct RowWrite
{
    Caller caller;
    QJsonObject body;
    // Points into the store and owns nothing. Handlers change the stock through it directly, so it
    // must not outlive the request or a change to the list of rows.
    StockRow *row = nullptr;
    int expectedVersion = 0; // the body's `expected_version`, read by loadedRowWrite()
};

std::optional<RowWrite> rowWrite(DevServer &server, const httplib::Request &req, httplib::Response &res,
    const std::string &id, const QString &source)
{
    const auto caller = traffic(server, req, res);
    // The order fixes which error wins: an unauthorised caller gets no hint about the body, and a
    // bad body is reported before the row is looked up.
    const auto body = caller ? jsonBody(req, res) : std::nullopt;
    if (!body)
        return std::nullopt;
    StockRow *row = companyRow(server, *caller, id, source, res);
    if (!row)
        return std::nullopt;
    return RowWrite { *caller, *body, row };
}

// The code is for the client to branch on, the message for the user. Several different conflicts
// share status 409, so a new one needs a code of its own.
void sendConflict(httplib::Response &res, const QString &code, const char *message)
{
    sendJson(res, 409,
        QJsonObject { { "detail", QJsonObject { { "code", code }, { "message", QString::fromUtf8(message) } } } });
}

// A whole number field; absent reads as `fallback`, any other type is refused with 422.
std::optional<int> intField(const QJsonObject &body, const QString &field, int fallback, httplib::Response &res)
{
    const QJsonValue v = body.value(field);
    if (v.isUndefined() || v.isNull())
        return fallback;
    // JSON has a single number type, so wholeness is tested by converting back: 3.0 passes as 3,
    // while 2.5 does not survive the conversion and is refused.
    if (!v.isDouble() || v.toDouble() != double(v.toInteger())) {
        sendValidation(res, field, QStringLiteral("Debe ser un número entero."), QStringLiteral("int_type"));
        return std::nullopt;
    }
    return int(v.toInteger());
}

// A write on a loaded row that carries the version it read: the row write with the body's whole `expected_version`
// (0 when absent); none once answered, a version of another type with 422.
std::optional<RowWrite> loadedRowWrite(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    auto write = rowWrite(server, req, res, req.matches[1], QStringLiteral("loaded"));
    if (!write)
        return std::nullopt;
    // The default of 0 pairs with the handlers reading a missing version as 0: a row that has
    // never been assigned accepts a request without the field.
    const auto expected = intField(write->body, QStringLiteral("expected_version"), 0, res);
    if (!expected)
        return std::nullopt;
    write->expectedVersion = *expected;
    return write;
}

// Absent and null both mean false. An empty optional means a 422 was sent, so callers test the
// optional first and then its value; mixing the two would turn a plain "no" into a silent stop.
std::optional<bool> boolField(const QJsonObject &body, const QString &field, httplib::Response &res)
{
    const QJsonValue v = body.value(field);
    if (v.isUndefined() || v.isNull())
        return false;
    if (!v.isBool()) {
        sendValidation(res, field, QStringLiteral("Debe ser verdadero o falso."), QStringLiteral("bool_type"));
        return std::nullopt;
    }
    return v.toBool();
}

std::optional<QString> reasonField(const QJsonObject &body, httplib::Response &res)
{
    const auto raw = textField(body, QStringLiteral("reason"), res);
    if (!raw)
        return std::nullopt;
    const QString reason = raw->trimmed();
    // Measured after trimming, so "a  " counts as one character and is refused. The accepted range
    // is 3 to 3000.
    if (reason.size() < 3) {
        sendValidation(res, QStringLiteral("reason"), QStringLiteral("Demasiado corto."),
            QStringLiteral("string_too_short"));
        return std::nullopt;
    }
    if (reason.size() > kMaxReason) {
        sendValidation(
            res, QStringLiteral("reason"), QStringLiteral("Demasiado largo."), QStringLiteral("string_too_long"));
        return std::nullopt;
    }
    return reason;
}

// An active driver or contractor of the caller's company, by a member id given as a number or a text.
SeedMember *crewMember(DevServer &server, const Caller &caller, const QJsonValue &id)
{
    bool ok = false;
    // `ok` is set only on the text path, hence the test of isDouble() beside it. "12" gives 12,
    // while "12a", "" and a missing field give null and end as the caller's 422.
    const int memberId = id.isDouble() ? int(id.toInteger()) : id.toString().toInt(&ok);
    if (!id.isDouble() && !ok)
        return nullptr;
    SeedMember *member = server.seed().memberById(memberId);
    // All reasons give the same null, so the caller's reply does not tell whether the id belongs
    // to another company, is blocked or has the wrong role.
    if (!member || member->companyId != caller.company->id || member->state != QLatin1String("active")
        || (member->role != QLatin1String("driver") && member->role != QLatin1String("contractor")))
        return nullptr;
    return member;
}

void directory(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    // Only the exact text "true" opens the whole directory with its empty trailers. Without it the
    // list holds loaded rows alone.
    const bool whole = req.get_param_value("directory") == "true";
    const QString key = QString::fromStdString(req.get_param_value("parking_key"));
    QJsonArray list;
    for (const StockRow &row : store(server).rows) {
        if (row.companyId != caller->company->id || row.removed)
            continue;
        const QString source = text(row.data, "source");
        if (!whole && source != QLatin1String("loaded"))
            continue;
        // A row with a storage key is filed under that key, so its pin id is compared as well.
        // With storage key "S1" and pin 7, both `parking_key=S1` and `parking_key=7` find it. An
        // empty key filters nothing.
        if (!key.isEmpty() && placeKey(row.data) != key && text(row.data, "parking_pin_id") != key)
            continue;
        list.append(rowJson(row));
    }
    sendJson(res, 200, list);
}

// Gives a stored, loaded trailer to a driver or contractor. The crew member is checked first, then
// the row's state, then the loading, and the version last, so a stale request on a trailer that
// has left hears the more useful reason.
void assign(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto write = loadedRowWrite(server, req, res);
    if (!write)
        return;
    StockRow *row = write->row;
    const QJsonObject &body = write->body;
    SeedMember *chosen = crewMember(server, write->caller, body.value(QStringLiteral("member_id")));
    if (!chosen)
        return sendValidation(res, QStringLiteral("member_id"), QString::fromUtf8(msg::badMember));
    if (text(row->data, "state") != QLatin1String("stored"))
        return sendConflict(res, QStringLiteral("trailer_not_stored"), msg::notStored);
    if (row->data.value("awaiting_loading").toBool())
        return sendConflict(res, QStringLiteral("loading_pending"), msg::awaiting);
    const int version = row->data.value("assignment_version").toInt();
    // Two callers both read version 3. The first write makes it 4; the second still sends 3 and
    // gets 409 instead of overwriting the first choice.
    if (write->expectedVersion != version)
        return sendConflict(res, QStringLiteral("assignment_changed"), msg::staleAssignment);
    // The four values change together. The name is a copy taken now, for display, so the id is the
    // one to rely on; the raised version makes older readings stale.
    row->data.insert("assigned", true);
    row->data.insert("assigned_member_id", chosen->id);
    row->data.insert("assigned_driver_name", chosen->fullName);
    row->data.insert("assignment_version", version + 1);
    sendJson(res, 200, rowJson(*row));
}

// Confirms that the cargo is on board, which opens the trailer to assign(). Its `expected_version`
// is compared with the version inside `loading_handover`, not with `assignment_version`.
void loadingReady(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto write = loadedRowWrite(server, req, res);
    if (!write)
        return;
    StockRow *row = write->row;
    const QJsonObject &body = write->body;
    if (body.value(QStringLiteral("cargo_loaded")) != QJsonValue(true))
        return sendValidation(res, QStringLiteral("cargo_loaded"), QStringLiteral("Confirma la carga."),
            QStringLiteral("literal_error"));
    // Comes before the version test because a confirmed row has no handover left. A repeated
    // confirmation is therefore told that nothing is pending, not that its version is old.
    if (!row->data.value("awaiting_loading").toBool())
        return sendConflict(res, QStringLiteral("not_awaiting_loading"), msg::notAwaiting);
    const int version = row->data.value("loading_handover").toObject().value("version").toInt();
    if (write->expectedVersion != version)
        return sendConflict(res, QStringLiteral("loading_changed"), msg::staleLoading);
    row->data.insert("awaiting_loading", false);
    // The handover goes together with the flag, as its version only makes sense while the loading
    // is pending. `assignment_version` stays as it was.
    row->data.remove("loading_handover");
    sendJson(res, 200, rowJson(*row));
}

// The checks shared by a correction and a removal: reason, the pickup cancellation and the assignment version.
bool correctionChecks(const StockRow &row, const QJsonObject &body, httplib::Response &res)
{
    // True means nothing was sent and the caller may go on; false means a reply was already
    // written. The checks change nothing on the row.
    if (!reasonField(body, res))
        return false;
    const auto cancel = boolField(body, QStringLiteral("cancel_pickup"), res);
    if (!cancel)
        return false;
    const auto expected = intField(body, QStringLiteral("expected_assignment_version"), 0, res);
    if (!expected)
        return false;
    if (*expected != row.data.value("assignment_version").toInt()) {
        sendConflict(res, QStringLiteral("assignment_changed"), msg::staleAssignment);
        return false;
    }
    // Whether a pickup exists is read from the presence of `assigned_member_id`. An assigned row
    // needs an explicit `cancel_pickup` of true; on a row without a pickup that flag makes no
    // difference.
    if (row.data.contains("assigned_member_id") && !*cancel) {
        sendConflict(res, QStringLiteral("pickup_assigned"), msg::pickupAssigned);
        return false;
    }
    return true;
}

// Corrects a loaded row that no longer matches the yard: "empty_here" turns it into an empty
// trailer, "left_depot" takes it out of stock. It uses plain rowWrite() because the version comes
// in `expected_assignment_version`, which correctionChecks() reads.
void inventoryCorrection(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto write = rowWrite(server, req, res, req.matches[1], QStringLiteral("loaded"));
    if (!write)
        return;
    StockRow *row = write->row;
    const QJsonObject &body = write->body;
    const auto mode = textField(body, QStringLiteral("mode"), res);
    if (!mode)
        return;
    if (*mode != QLatin1String("empty_here") && *mode != QLatin1String("left_depot"))
        return sendValidation(
            res, QStringLiteral("mode"), QStringLiteral("Modo no válido."), QStringLiteral("literal_error"));
    if (!correctionChecks(*row, body, res))
        return;
    if (*mode == QLatin1String("left_depot")) {
        // The source stays "loaded", so restoreEmpty(), which looks for empty rows only, does not
        // bring this one back.
        row->removed = true;
    } else {
        // Unloaded on the spot: it stays there as an empty trailer.
        QJsonObject data = row->data;
        // Everything tied to the trip, the cargo and the pickup has to go, or the empty trailer
        // would still look assigned. What is not listed stays, such as the place fields and
        // `assignment_version`, so the counter runs on instead of starting over.
        for (const char *key : { "trip_id", "pickup_trip_id", "trip_reference", "trip_origin", "trip_destination",
                 "loading_company", "unloading_company", "loading_at", "unloading_at", "assigned",
                 "assigned_member_id", "assigned_driver_name", "awaiting_loading", "loading_handover",
                 "editable_inventory" })
            data.remove(QLatin1String(key));
        // Changing the source moves the row, under the same id, from the loaded routes to the
        // empty-trailer ones. "available" is the state removeEmpty() asks for, and the creation
        // time restarts from the server's clock.
        data.insert("source", "empty");
        data.insert("load_state", "empty");
        data.insert("state", "available");
        data.insert("created_at", server.seed().now().toUTC().toString(Qt::ISODateWithMs));
        row->data = data;
    }
    // Applies to both modes. A request that still holds the earlier version is then refused with
    // 409.
    row->data.insert("assignment_version", row->data.value("assignment_version").toInt() + 1);
    sendJson(res, 200, QJsonObject { { "ok", true } });
}

void couple(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto write = rowWrite(server, req, res, req.matches[1], QStringLiteral("empty"));
    if (!write)
        return;
    StockRow *row = write->row;
    const QJsonObject &body = write->body;
    SeedMember *chosen = crewMember(server, write->caller, body.value(QStringLiteral("member_id")));
    if (!chosen)
        return sendValidation(res, QStringLiteral("member_id"), QString::fromUtf8(msg::badMember));
    // One member per trailer: a second coupling replaces the first. There is no version to match
    // here, so the last request wins.
    row->data.insert("coupled_member_id", chosen->id);
    sendJson(res, 200, rowJson(*row));
}

void uncouple(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto write = rowWrite(server, req, res, req.matches[1], QStringLiteral("empty"));
    if (!write)
        return;
    StockRow *row = write->row;
    // Removing an absent key does nothing, so uncoupling twice answers 200 both times. The request
    // still needs a JSON body, because rowWrite() parses one.
    row->data.remove("coupled_member_id");
    sendJson(res, 200, rowJson(*row));
}

void removeEmpty(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto write = rowWrite(server, req, res, req.matches[1], QStringLiteral("empty"));
    if (!write)
        return;
    StockRow *row = write->row;
    const QJsonObject &body = write->body;
    if (!correctionChecks(*row, body, res))
        return;
    if (text(row->data, "state") != QLatin1String("available"))
        return sendConflict(res, QStringLiteral("trailer_not_available"), msg::notAvailable);
    // The row is only flagged and keeps its data, which is what lets restoreEmpty() bring it back.
    // From here on the directory and companyRow() skip it.
    row->removed = true;
    row->data.insert("assignment_version", row->data.value("assignment_version").toInt() + 1);
    sendJson(res, 200, QJsonObject { { "ok", true } });
}

// Cannot go through rowWrite(), since companyRow() passes over removed rows and those are the ones
// wanted here. It repeats the same caller, body and company checks.
void restoreEmpty(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    const auto body = caller ? jsonBody(req, res) : std::nullopt;
    if (!body)
        return;
    const int wanted = pathId(req.matches[1]);
    for (StockRow &row : store(server).rows) {
        if (row.id != wanted || row.companyId != caller->company->id || text(row.data, "source") != "empty")
            continue;
        // A row that is still in stock gets 409 rather than 404, so a repeated restore can be told
        // from a wrong id.
        if (!row.removed)
            return sendConflict(res, QStringLiteral("trailer_not_removed"), msg::notRemoved);
        // Only the flag is turned back. The row returns with the state and the version that the
        // removal left.
        row.removed = false;
        return sendJson(res, 200, rowJson(row));
    }
    sendError(res, 404, QString::fromUtf8(msg::notFound));
}

void metadata(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    // The path names the source first and the id second, so here the id is `matches[2]`, unlike in
    // the other routes.
    const QString source = QString::fromStdString(req.matches[1]);
    const auto write = rowWrite(server, req, res, req.matches[2], source);
    if (!write)
        return;
    if (source != QLatin1String("loaded") && source != QLatin1String("empty"))
        return sendError(res, 404, QString::fromUtf8(msg::notFound));
    StockRow *row = write->row;
    const QJsonObject &body = write->body;
    // Refuses any key but the two editable ones, so a client cannot slip in a state or a version.
    // The first foreign key is named in the reply.
    for (const QString &key : body.keys())
        if (key != QLatin1String("title") && key != QLatin1String("description"))
            return sendValidation(
                res, key, QStringLiteral("Campo no permitido."), QStringLiteral("extra_forbidden"));
    const auto title = textField(body, QStringLiteral("title"), res);
    if (!title)
        return;
    const auto description = textField(body, QStringLiteral("description"), res);
    if (!description)
        return;
    // The title needs 2 to 180 characters after trimming. One message serves both ends, and the
    // error code says which was missed.
    if (title->trimmed().size() < 2 || title->trimmed().size() > kMaxTitle)
        return sendValidation(res, QStringLiteral("title"), QStringLiteral("Escribe un título para el remolque."),
            title->trimmed().size() < 2 ? QStringLiteral("string_too_short") : QStringLiteral("string_too_long"));
    // Measured before trimming, unlike the title, so spaces at the ends count towards the 3000.
    if (description->size() > kMaxDescription)
        return sendValidation(res, QStringLiteral("description"), QStringLiteral("Demasiado largo."),
            QStringLiteral("string_too_long"));
    row->data.insert("title", title->trimmed());
    row->data.insert("description", description->trimmed());
    sendJson(res, 200, rowJson(*row));
}

} // namespace

TrailerStock &trailerStock(DevServer &server)
{
    // The stock starts as demo rows built from this server's seed. It stands outside the unnamed
    // namespace so that other trailer code can work on the same rows.
    return serverStore<TrailerStock>(server, [&server]() { return TrailerStock::demo(server.seed()); });
}

void registerTrailerStockRoutes(DevServer &server); // routes_trailers_stock.cpp
void registerTrailerDriverRoutes(DevServer &server); // routes_trailers_driver.cpp

void registerTrailerRoutes(DevServer &server)
{
    // Comes before the route groups are registered, so no handler works on rows kept from earlier
    // and the demo stock is built anew.
    forgetServerStore<TrailerStock>(server);
    registerTrailerStockRoutes(server);
    registerTrailerDriverRoutes(server);
    server.get("/deposits", directory);
    server.post(R"(/deposits/([^/]+)/assign)", assign);
    server.post(R"(/deposits/([^/]+)/loading-ready)", loadingReady);
    server.post(R"(/deposits/([^/]+)/inventory-correction)", inventoryCorrection);
    server.post(R"(/empty-trailers/([^/]+)/couple)", couple);
    server.post(R"(/empty-trailers/([^/]+)/uncouple)", uncouple);
    server.post(R"(/empty-trailers/([^/]+)/remove)", removeEmpty);
    server.post(R"(/empty-trailers/([^/]+)/restore)", restoreEmpty);
    server.patch(R"(/trailer-inventory/([^/]+)/([^/]+)/metadata)", metadata);
}

} // namespace quorvane::devserver
