/*
 * Grows the demo company to a chosen size in two passes. The first writes drivers, trucks and
 * closed trips into SeedData; the second, given the DevServer, finds those drivers again by
 * username and fills the trailer stock and the messaging store. The username pattern and the trip
 * reference format tie the passes together, so a change to either must be made in both. Generated
 * times lie before seed.now().
 */
#include "devserver/seed_scale.h"

#include "devserver/dev_server.h"
#include "devserver/seed.h"
#include "devserver/seed_messaging.h"
#include "devserver/seed_trailers.h"
#include "devserver/server_store.h"

#include <QJsonArray>

#include <algorithm>

namespace quorvane::devserver {

// Nothing here looks for drivers added by an earlier call, so call it once per SeedData. A missing
// company or a count of zero or less leaves the seed untouched.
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
    // Ids start at 50000, or one past the highest existing vehicle id if that is larger, so new
    // trucks never reuse an id.
    int vehicleId = 50000;
    for (const SeedVehicle &vehicle : std::as_const(seed.vehicles))
        vehicleId = std::max(vehicleId, vehicle.id + 1);
    const QDateTime now = seed.now();
    for (int i = 1; i <= drivers; ++i) {
        SeedMember member;
        member.companyId = companyId;
        // Driver 7 becomes conductor0007. Up to driver 9999 the name has 13 characters, the length
        // addedDrivers matches on.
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
            // The two indexes differ by 2t + 1, which is odd and so never a multiple of 10: origin
            // and destination are always different places. For i = 1, t = 2 they are 3 and 8,
            // Lleida to Bilbao.
            trip.origin = QString::fromUtf8(places[(i + t) % 10]);
            trip.destination = QString::fromUtf8(places[(i + 3 * t + 1) % 10]);
            // Between 1 and 30 days back, and up to 7 hours more. For i = 4, t = 2 that is 8 days
            // and 4 hours before now.
            trip.scheduledAt = now.addDays(-1 - (t * 3 + i % 3)).addSecs(-3600 * (i % 8));
            trip.driverId = memberId;
            trip.plate = member.plate;
            trip.references = { trip.reference };
            seed.addTrip(trip);
        }
    }
}

namespace {

// The drivers seedLargeCompany added, in order.
QList<const SeedMember *> addedDrivers(SeedData &seed, int companyId)
{
    // The pointers lead into seed.members itself and hold only while that container is left
    // unmodified. The length test below keeps out shorter names with the same prefix, such as
    // conductor and conductora.
    QList<const SeedMember *> drivers;
    for (const SeedMember &member : std::as_const(seed.members))
        if (member.companyId == companyId && member.username.startsWith(QLatin1String("conductor"))
            && member.username.size() == 13)
            drivers.append(&member);
    return drivers;
}

} // namespace

void seedLargeCompanyStores(DevServer &server, int drivers)
{
    SeedData &seed = server.seed();
    SeedCompany *company = seed.companyByCode(QStringLiteral("DEMO01"));
    if (!company || drivers <= 0)
        return;
    const int companyId = company->id;
    const QList<const SeedMember *> added = addedDrivers(seed, companyId);
    const QDateTime now = seed.now();

    // Trailers: loaded ones stored for a trip and empty ones available, spread over the places.
    TrailerStock &stock = trailerStock(server);
    // Ten drivers give 6 places. One driver would give 0, and the lower bound of 1 keeps the
    // remainder below from dividing by zero.
    const int places = std::max(1, drivers * 3 / 5);
    int stockId = 100000;
    for (int i = 0; i < drivers * 4; ++i) {
        const int place = i % places;
        const bool loaded = i % 3 == 0;
        // The load decides the state and also which time key exists: stored_at for loaded
        // trailers, created_at for empty ones. With 6 places, i = 7 is an empty trailer at Parking
        // 002, created 37 minutes ago.
        QJsonObject data { { "source", loaded ? "loaded" : "empty" }, { "load_state", loaded ? "loaded" : "empty" },
            { "trailer_plate", QStringLiteral("R%1LRG").arg(1000 + i) },
            { "parking_name", QStringLiteral("Parking %1").arg(place + 1, 3, 10, QLatin1Char('0')) },
            { "parking_address", QStringLiteral("Polígono Industrial %1, nave %2").arg(place + 1).arg(i % 40 + 1) },
            { "parking_pin_id", 200000 + place }, { "storage_kind", "parking" },
            { "state", loaded ? "stored" : "available" },
            { loaded ? "stored_at" : "created_at", now.addSecs(-60 * (30 + i % 2000)).toUTC().toString(Qt::ISODate) },
            { "assignment_version", 0 } };
        stock.rows.append(StockRow { ++stockId, companyId, false, data });
    }
    stock.nextId = std::max(stock.nextId, stockId);

    // Conversations and notification histories.
    MessagingData &messaging
        = serverStore<MessagingData>(server, [&server]() { return MessagingData::demo(server.seed()); });
    QList<int> traffic;
    // Zero means no active owner was found, and the private conversations are then skipped. With
    // several owners the first one gets them, while all of them are in traffic.
    int owner = 0;
    for (const SeedMember &member : std::as_const(seed.members)) {
        if (member.companyId != companyId || member.state != QLatin1String("active"))
            continue;
        if (member.role == QLatin1String("owner") && !owner)
            owner = member.id;
        if (member.role == QLatin1String("owner") || member.role == QLatin1String("dispatcher"))
            traffic.append(member.id);
    }
    const auto message = [&](const QString &thread, int sender, const QString &body, int minutesAgo) {
        ChatMessageData m;
        m.id = messaging.nextMessageId++;
        m.companyId = companyId;
        m.thread = thread;
        m.senderId = sender;
        m.body = body;
        m.sentAt = now.addSecs(-60 * minutesAgo);
        messaging.messages.append(m);
    };
    // The added histories lie behind the demo's own: a page of the inbox still opens with the notifications that
    // lead somewhere (an incident, a holiday request, a message), not with hundreds of completed trips.
    QDateTime oldest = now;
    for (const NotificationData &n : std::as_const(messaging.notifications))
        if (traffic.contains(n.memberId) && n.createdAt.isValid())
            oldest = std::min(oldest, n.createdAt);
    int notificationId = 100000;
    for (int i = 0; i < added.size(); ++i) {
        const SeedMember &driver = *added[i];
        message(QStringLiteral("office:%1").arg(driver.id), driver.id,
            QStringLiteral("Salgo de la descarga, llego a la base en una hora."), 5 + i * 7);
        // The lower id comes first, so a pair of members has one thread name whoever writes.
        if (owner)
            message(QStringLiteral("pair:%1:%2").arg(std::min(owner, driver.id)).arg(std::max(owner, driver.id)),
                driver.id, QStringLiteral("¿Mañana empiezo a las 6:00?"), 11 + i * 5);
        for (const int member : std::as_const(traffic))
            for (int n = 0; n < 20; ++n) {
                NotificationData notification;
                notification.id = ++notificationId;
                notification.memberId = member;
                notification.kind = QStringLiteral("trip_completed");
                // i + 1 and n % 10 rebuild the references made by seedLargeCompany, so 20
                // notifications name each of a driver's ten trips twice.
                notification.title
                    = QStringLiteral("%1 completó el viaje LRG-%2-%3").arg(driver.fullName).arg(i + 1).arg(n % 10);
                // Starts an hour before the oldest existing notification and goes back 3 minutes
                // per entry: i = 1, n = 5 lies 135 minutes before it.
                notification.createdAt = oldest.addSecs(-60 * (60 + (i * 20 + n) * 3));
                // One in four stays unread, 5 of each driver's 20.
                notification.read = (i + n) % 4 != 0;
                messaging.notifications.append(notification);
            }
    }
}

} // namespace quorvane::devserver
