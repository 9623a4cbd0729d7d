#include "devserver/seed_scale.h"

#include "devserver/seed.h"

#include <QJsonArray>

namespace quorvane::devserver {

void seedLargeCompany(SeedData &seed, int drivers)
{
    SeedCompany *company = seed.companyByCode(QStringLiteral("DEMO01"));
    if (!company || drivers <= 0)
        return;
    const int companyId = company->id;
    // The demo driver's password hash, shared: hashing the same password hundreds of times would only slow the
    // start (the salt still differs from every other seeded company's members).
    SecretHash password;
    for (const SeedMember &member : std::as_const(seed.members))
        if (member.companyId == companyId && member.role == QLatin1String("driver")) {
            password = member.password;
            break;
        }
    if (password.hash.isEmpty())
        password = SeedData::hashSecret(QStringLiteral("Demo1234"));
    static const char *const places[]
        = { "Zaragoza", "Huesca", "Teruel", "Lleida", "Pamplona", "Logroño", "Soria", "Valencia", "Bilbao", "Madrid" };
    int vehicleId = 50000;
    for (const SeedVehicle &vehicle : std::as_const(seed.vehicles))
        vehicleId = std::max(vehicleId, vehicle.id + 1);
    const QDateTime now = seed.now();
    for (int i = 1; i <= drivers; ++i) {
        SeedMember member;
        member.companyId = companyId;
        member.username = QStringLiteral("conductor%1").arg(i, 4, 10, QLatin1Char('0'));
        member.role = QStringLiteral("driver");
        member.fullName = QStringLiteral("Conductor %1").arg(i, 4, 10, QLatin1Char('0'));
        member.state = QStringLiteral("active");
        member.documentsApproved = true;
        member.preferredLanguage = QStringLiteral("es");
        member.plate = QStringLiteral("%1 LRG").arg(1000 + i);
        member.password = password;
        const int memberId = seed.addMember(member);
        seed.vehicles.append({ vehicleId++, companyId, member.plate, memberId });
        for (int t = 0; t < 10; ++t) {
            SeedTrip trip;
            trip.companyId = companyId;
            trip.reference = QStringLiteral("LRG-%1-%2").arg(i).arg(t);
            trip.status = QStringLiteral("closed");
            trip.origin = QString::fromUtf8(places[(i + t) % 10]);
            trip.destination = QString::fromUtf8(places[(i + 3 * t + 1) % 10]);
            trip.scheduledAt = now.addDays(-1 - (t * 3 + i % 3)).addSecs(-3600 * (i % 8));
            trip.driverId = memberId;
            trip.plate = member.plate;
            trip.references = { trip.reference };
            seed.addTrip(trip);
        }
    }
}

} // namespace quorvane::devserver
