#pragma once
// The company's truck registry of the development backend: the seeded vehicles with a version each, a broken-down
// truck whose last working day ended, a truck without a driver, and the catalog the truck directory reads, which
// adds the plates seen in the demo fleet's working days that were never registered.

#include <QDateTime>
#include <QJsonArray>
#include <QList>
#include <QString>

namespace quorvane::devserver {

class SeedData;

struct RegisteredTruck
{
    int id = 0;
    int companyId = 0;
    QString plate;
    qint64 version = 1;
    int driverId = 0; // 0: no driver
    bool operational = true;
    bool removed = false;
    QDateTime finishedAt; // the end of its last working day outside the demo fleet; invalid when none
};

struct TruckRegistry
{
    QList<RegisteredTruck> trucks;
    int lastId = 0;

    static TruckRegistry demo(SeedData &seed);
    // The registered truck of a company by id (removed ones included); null when none.
    RegisteredTruck *find(int companyId, int id);
    // The registered truck of a company with that plate key (removed ones included); null when none.
    RegisteredTruck *findByPlate(int companyId, const QString &plateKey);
};

// A plate as the registry compares it: upper case, only A-Z and 0-9 kept (the client's rule).
QString truckPlateKey(const QString &plate);

// GET /fleet/catalog: the company's registered trucks (with `truck_id` and `vehicle_version`), then the plates of
// the demo fleet's working days that are not registered (without them); working-day data merged by plate key.
QJsonArray truckCatalog(TruckRegistry &registry, SeedData &seed, int companyId, const QDateTime &now);

} // namespace quorvane::devserver
