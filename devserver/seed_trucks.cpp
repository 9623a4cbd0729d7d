/*
 * Builds the demo truck registry from the seeded vehicles and joins it with the demo fleet's
 * working days into one catalog. The two sources share no id, so rows are matched by a normalised
 * plate key, and every lookup is also limited to one company. A catalog is made in two passes:
 * registered trucks first, each with its working day merged in, then the plates that only the
 * working days know.
 */
#include "devserver/seed_trucks.h"

#include "devserver/seed.h"
#include "devserver/seed_fleet.h"

#include <QHash>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <set>

namespace quorvane::devserver {

// "9090 KBD", "9090-kbd" and "9090KBD" all give "9090KBD". A plate without any letter A-Z or digit
// gives an empty key.
QString truckPlateKey(const QString &plate)
{
    QString key;
    for (const QChar c : plate.toUpper()) {
        if ((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            key.append(c);
    }
    return key;
}

TruckRegistry TruckRegistry::demo(SeedData &seed)
{
    TruckRegistry registry;
    std::set<int> companies; // in id order, so that the broken-down trucks' ids are the same in every run
    for (const SeedVehicle &vehicle : seed.vehicles) {
        RegisteredTruck truck;
        truck.id = vehicle.id;
        truck.companyId = vehicle.companyId;
        truck.plate = vehicle.plate;
        truck.driverId = vehicle.driverId;
        // Gives versions from 1 to 3, so that clients don't meet the same number on every truck:
        // id 5 starts at 3.
        truck.version = 1 + vehicle.id % 3;
        registry.trucks.append(truck);
        registry.lastId = std::max(registry.lastId, vehicle.id);
        companies.insert(vehicle.companyId);
    }
    // Each company also has a broken-down truck whose last working day ended yesterday.
    for (const int company : companies) {
        RegisteredTruck broken;
        // The jump keeps these ids apart from the seeded ones. With 12 as the highest vehicle id,
        // the first company's truck gets 113 and the next company's 214.
        broken.id = ++registry.lastId + 100;
        registry.lastId = broken.id;
        broken.companyId = company;
        broken.plate = QStringLiteral("9090 KBD");
        broken.operational = false;
        broken.version = 4;
        broken.finishedAt = seed.now().addSecs(-20 * 3600);
        registry.trucks.append(broken);
    }
    return registry;
}

// The pointer leads into the list itself, so changes through it are kept, but adding or removing
// trucks may invalidate it. An id of another company gives null.
RegisteredTruck *TruckRegistry::find(int companyId, int id)
{
    for (RegisteredTruck &truck : trucks) {
        if (truck.companyId == companyId && truck.id == id)
            return &truck;
    }
    return nullptr;
}

RegisteredTruck *TruckRegistry::findByPlate(int companyId, const QString &plateKey)
{
    // Without this check an empty key would match a truck whose own plate normalises to nothing.
    if (plateKey.isEmpty())
        return nullptr;
    for (RegisteredTruck &truck : trucks) {
        if (truck.companyId == companyId && truckPlateKey(truck.plate) == plateKey)
            return &truck;
    }
    return nullptr;
}

namespace {

// What the demo fleet knows of a plate's working day: the catalog row's day keys.
void mergeWorkingDay(QJsonObject &row, const QJsonObject &day)
{
    // A key missing from the day yields an undefined value, and inserting that removes the key
    // from the row, even the "active" default set earlier.
    for (const char *key : { "active", "trailer_plate", "shift_id", "member_id", "last_position" })
        row.insert(QLatin1String(key), day.value(QLatin1String(key)));
    if (!day.value(QStringLiteral("active")).toBool()) {
        const QJsonObject last = day.value(QStringLiteral("last_position")).toObject();
        row.insert(QStringLiteral("finished_at"), last.value(QStringLiteral("recorded_at")));
    }
}

} // namespace

QJsonArray truckCatalog(TruckRegistry &registry, SeedData &seed, int companyId, const QDateTime &now)
{
    QHash<QString, QJsonObject> days;
    QStringList seenOrder;
    for (const DemoTruck &truck : demoFleet(seed, companyId)) {
        const QString key = truckPlateKey(truck.plate);
        // The hash has no stable order, so the first sighting of each key is noted here. If a
        // plate occurs twice, its place is that of the first row and its data that of the last.
        if (!days.contains(key))
            seenOrder << key;
        days.insert(key, demoCatalogRow(truck, now));
    }
    QJsonArray list;
    QSet<QString> registered;
    for (const RegisteredTruck &truck : std::as_const(registry.trucks)) {
        if (truck.companyId != companyId)
            continue;
        const QString key = truckPlateKey(truck.plate);
        // A removed truck leaves the list; its working days stay in the history.
        registered.insert(key);
        // The key is registered before this check; otherwise a removed truck with a working day
        // would come back in the last loop as an unregistered plate.
        if (truck.removed)
            continue;
        QJsonObject row { { "truck_id", truck.id }, { "vehicle_version", truck.version }, { "plate", truck.plate },
            { "active", false }, { "operational", truck.operational } };
        // The driver must belong to the same company, so no name of another company's member shows
        // up here.
        if (const SeedMember *driver = seed.memberById(truck.driverId); driver && driver->companyId == companyId)
            row.insert("driver_name", driver->fullName);
        if (days.contains(key)) {
            mergeWorkingDay(row, days.value(key));
            // Must come after the merge, which copies the day's own member: the registry's
            // assignment wins, and a truck without a driver gets null.
            row.insert("member_id", truck.driverId ? QJsonValue(truck.driverId) : QJsonValue());
        } else if (truck.finishedAt.isValid()) {
            const QString at = truck.finishedAt.toUTC().toString(Qt::ISODateWithMs);
            row.insert("finished_at", at);
            row.insert("last_position",
                QJsonObject { { "lat", 40.3890 }, { "lng", -3.7260 }, { "recorded_at", at },
                    { "shift_id", QStringLiteral("done-%1").arg(truck.id) } });
        }
        list.append(row);
    }
    // Plates seen in a working day that nobody registered: no truck id, no version.
    for (const QString &key : std::as_const(seenOrder)) {
        if (!registered.contains(key))
            list.append(days.value(key));
    }
    return list;
}

} // namespace quorvane::devserver
