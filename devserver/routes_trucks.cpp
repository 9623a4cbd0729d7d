// The truck directory of the traffic office: the company's truck catalog and the writes to its registry (register,
// change the plate, availability, assign and remove the driver, remove the truck). Traffic members only, own
// company only; every write to a truck carries the version read (`expected_version`) and a stale one is refused
// with 409. A plate is registered once per company, compared by its key: registering it again answers the existing
// truck.

#include "devserver/dev_server.h"

#include "devserver/request_checks.h"
#include "devserver/routes.h"
#include "devserver/routes_shell.h"
#include "devserver/seed.h"
#include "devserver/seed_trucks.h"
#include "devserver/server_store.h"

#include <httplib.h>

#include <QJsonArray>

namespace quorvane::devserver {

namespace {

using namespace shell;

namespace msg {
inline constexpr const char *plateRequired = "Escribe la matrícula.";
inline constexpr const char *plateTooLong = "La matrícula admite como máximo 20 caracteres.";
inline constexpr const char *stale
    = "El camión ha cambiado desde que cargaste la lista. Actualiza y vuelve a intentarlo.";
inline constexpr const char *broken = "El camión averiado no puede recibir asignaciones.";
inline constexpr const char *notAssignable = "Elige un conductor o autónomo activo de tu empresa.";
inline constexpr const char *plateTaken = "Ya hay un camión con esta matrícula.";
inline constexpr const char *invalidValue = "Valor no válido.";
} // namespace msg

TruckRegistry &registry(DevServer &server)
{
    return serverStore<TruckRegistry>(server, [&server]() { return TruckRegistry::demo(server.seed()); });
}

QJsonObject reference(const RegisteredTruck &truck)
{
    return QJsonObject { { "id", truck.id }, { "version", truck.version }, { "plate", truck.plate } };
}

// The plate of a body: a text, trimmed, not empty, at most 20 characters; otherwise answers 422.
std::optional<QString> plateOf(const QJsonObject &body, httplib::Response &res)
{
    const QJsonValue value = body.value(QStringLiteral("plate"));
    if (!value.isString() && !value.isUndefined() && !value.isNull()) {
        sendValidation(
            res, QStringLiteral("plate"), QString::fromUtf8(msg::plateRequired), QStringLiteral("string_type"));
        return std::nullopt;
    }
    const QString plate = value.toString().trimmed();
    if (plate.isEmpty() || truckPlateKey(plate).isEmpty()) {
        sendValidation(
            res, QStringLiteral("plate"), QString::fromUtf8(msg::plateRequired), QStringLiteral("string_too_short"));
        return std::nullopt;
    }
    if (plate.size() > 20) {
        sendValidation(
            res, QStringLiteral("plate"), QString::fromUtf8(msg::plateTooLong), QStringLiteral("string_too_long"));
        return std::nullopt;
    }
    return plate;
}

// The caller's truck of the path, when the body's `expected_version` is its version: otherwise answers 404 or 409
// and returns null.
RegisteredTruck *versionedTruck(DevServer &server, const Caller &caller, const httplib::Request &req,
    const QJsonObject &body, httplib::Response &res)
{
    bool ok = false;
    const int id = QString::fromStdString(req.matches[1]).toInt(&ok);
    RegisteredTruck *truck = ok ? registry(server).find(caller.company->id, id) : nullptr;
    if (!truck || truck->removed) {
        sendError(res, 404, QString::fromUtf8(texts::notFound));
        return nullptr;
    }
    const QJsonValue expected = body.value(QStringLiteral("expected_version"));
    if (!expected.isDouble() || qint64(expected.toDouble()) != truck->version) {
        sendError(res, 409, QString::fromUtf8(msg::stale));
        return nullptr;
    }
    return truck;
}

// A write on one of the caller's trucks: the traffic caller, the request's JSON body and the truck of the path at the
// body's `expected_version`; none once the first of them missing was answered (401 or 403, 422, 404 or 409).
struct TruckWrite
{
    Caller caller;
    QJsonObject body;
    RegisteredTruck *truck = nullptr;
};

std::optional<TruckWrite> truckWrite(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    if (!caller)
        return std::nullopt;
    const auto body = jsonBody(req, res);
    if (!body)
        return std::nullopt;
    RegisteredTruck *truck = versionedTruck(server, *caller, req, *body, res);
    if (!truck)
        return std::nullopt;
    return TruckWrite { *caller, *body, truck };
}

// A written change: the truck's version moves on and the answer is its new reference.
void sendChanged(RegisteredTruck &truck, httplib::Response &res)
{
    ++truck.version;
    sendJson(res, 200, reference(truck));
}

void catalog(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    if (!caller)
        return;
    sendJson(res, 200, truckCatalog(registry(server), server.seed(), caller->company->id, server.seed().now()));
}

void registerTruck(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    if (!caller)
        return;
    const auto body = jsonBody(req, res);
    if (!body)
        return;
    const auto plate = plateOf(*body, res);
    if (!plate)
        return;
    TruckRegistry &trucks = registry(server);
    // Never twice: a retry, or the same plate written otherwise, answers the truck already registered.
    if (RegisteredTruck *known = trucks.findByPlate(caller->company->id, truckPlateKey(*plate))) {
        if (known->removed) {
            known->removed = false;
            known->driverId = 0;
            ++known->version;
        }
        return sendJson(res, 200, reference(*known));
    }
    RegisteredTruck truck;
    truck.id = ++trucks.lastId;
    truck.companyId = caller->company->id;
    truck.plate = *plate;
    trucks.trucks.append(truck);
    sendJson(res, 201, reference(truck));
}

void changePlate(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto write = truckWrite(server, req, res);
    if (!write)
        return;
    RegisteredTruck *truck = write->truck;
    const auto plate = plateOf(write->body, res);
    if (!plate)
        return;
    const RegisteredTruck *other = registry(server).findByPlate(write->caller.company->id, truckPlateKey(*plate));
    if (other && other->id != truck->id && !other->removed) {
        return sendError(res, 409, QString::fromUtf8(msg::plateTaken));
    }
    truck->plate = *plate;
    sendChanged(*truck, res);
}

void availability(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto write = truckWrite(server, req, res);
    if (!write)
        return;
    RegisteredTruck *truck = write->truck;
    const QJsonValue operational = write->body.value(QStringLiteral("operational"));
    if (!operational.isBool())
        return sendValidation(
            res, QStringLiteral("operational"), QString::fromUtf8(msg::invalidValue), QStringLiteral("bool_type"));
    truck->operational = operational.toBool();
    sendChanged(*truck, res);
}

void assign(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto write = truckWrite(server, req, res);
    if (!write)
        return;
    RegisteredTruck *truck = write->truck;
    if (!truck->operational)
        return sendError(res, 409, QString::fromUtf8(msg::broken));
    const QJsonValue memberValue = write->body.value(QStringLiteral("member_id"));
    const int memberId = memberValue.isString() ? memberValue.toString().toInt() : memberValue.toInt();
    const SeedMember *driver = server.seed().memberById(memberId);
    if (!driver || driver->companyId != write->caller.company->id || driver->state != QLatin1String("active")
        || (driver->role != QLatin1String("driver") && driver->role != QLatin1String("contractor")))
        return sendValidation(res, QStringLiteral("member_id"), QString::fromUtf8(msg::notAssignable));
    // A driver drives one truck: the previous one is left without a driver.
    for (RegisteredTruck &other : registry(server).trucks) {
        if (other.companyId == truck->companyId && other.id != truck->id && other.driverId == memberId) {
            other.driverId = 0;
            ++other.version;
        }
    }
    truck->driverId = memberId;
    sendChanged(*truck, res);
}

void unassign(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto write = truckWrite(server, req, res);
    if (!write)
        return;
    RegisteredTruck *truck = write->truck;
    truck->driverId = 0;
    sendChanged(*truck, res);
}

void removeTruck(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto write = truckWrite(server, req, res);
    if (!write)
        return;
    RegisteredTruck *truck = write->truck;
    truck->removed = true;
    truck->driverId = 0;
    sendChanged(*truck, res);
}

} // namespace

void registerTruckRoutes(DevServer &server)
{
    forgetServerStore<TruckRegistry>(server);
    server.get("/fleet/catalog", catalog);
    server.post("/fleet/trucks", registerTruck);
    server.patch(R"(/fleet/trucks/([^/]+))", changePlate);
    server.post(R"(/fleet/trucks/([^/]+)/availability)", availability);
    server.post(R"(/fleet/trucks/([^/]+)/assign)", assign);
    server.post(R"(/fleet/trucks/([^/]+)/unassign)", unassign);
    server.post(R"(/fleet/trucks/([^/]+)/remove)", removeTruck);
}

} // namespace quorvane::devserver
