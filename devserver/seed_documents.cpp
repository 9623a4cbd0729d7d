/*
 * Creates the demo's DecaVersion records and delivery notes on first use. decaStore() holds one
 * store per server and seeds its first entries, and the other two seeding functions go through it
 * to reach the flags that stop them from running twice. demoDecaFields() builds the field object
 * for both kinds of version from the member, company and trip in SeedData, and its callers then
 * overwrite single fields. The delivery notes go into SeedData itself, with only their flag in the
 * store.
 */
#include "devserver/seed_documents.h"

#include "devserver/dev_server.h"
#include "devserver/seed.h"

#include <QHash>

namespace quorvane::devserver {

// The store is keyed by the server's address and created on the first call. The reference points
// into the hash, so do not hold it across a call for a different server, which may insert and move
// entries.
DecaStore &decaStore(DevServer &server)
{
    static QHash<DevServer *, DecaStore> stores;
    DecaStore &store = stores[&server];
    if (!store.seeded) {
        store.seeded = true;
        SeedData &seed = server.seed();
        for (const SeedMember &member : seed.members) {
            // Matches by user name alone, so a member of that name in each company would get a
            // version.
            if (member.username != QLatin1String("conductora"))
                continue;
            DecaVersion version;
            version.id = store.nextId++;
            version.companyId = member.companyId;
            // Refers to the version's own id, which must therefore be assigned first.
            version.rootId = version.id;
            version.memberId = member.id;
            // Trip id 0 means no trip, so route and cargo are filled in by hand below; insert()
            // replaces a key that is already there.
            version.fields = demoDecaFields(server, 0, member.id);
            version.fields.insert("trip_reference", QStringLiteral("MAN-2026-014"));
            version.fields.insert("origin", QStringLiteral("Polígono Plaza, Zaragoza"));
            version.fields.insert("destination", QStringLiteral("Mercabarna, Barcelona"));
            version.fields.insert("cargo_description", QStringLiteral("Fruta fresca refrigerada"));
            version.fields.insert("cargo_weight_kg", 8400);
            version.createdAt = seed.now().addDays(-2);
            store.versions.append(version);
        }
    }
    return store;
}

// An unknown member is tolerated: the driver and carrier fields are then simply absent, while the
// shipper and package fields are set regardless.
QJsonObject demoDecaFields(DevServer &server, int tripId, int memberId)
{
    SeedData &seed = server.seed();
    const SeedMember *driver = seed.memberById(memberId);
    QJsonObject fields;
    if (driver) {
        fields.insert("driver_name", driver->fullName);
        fields.insert("driver_identity_number",
            driver->identityNumber.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(driver->identityNumber));
        fields.insert("driver_telephone",
            driver->telephone.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(driver->telephone));
        if (const SeedCompany *company = seed.companyById(driver->companyId)) {
            fields.insert("actual_carrier_name", company->name);
            fields.insert("actual_carrier_tax_id", company->taxId);
            fields.insert("actual_carrier_address", company->address);
        }
    }
    fields.insert("contractual_shipper_name", QStringLiteral("Frutas del Ebro S.L."));
    fields.insert("contractual_shipper_tax_id", QStringLiteral("B50123456"));
    fields.insert("contractual_shipper_address", QStringLiteral("Calle Mayor 12, 50001 Zaragoza"));
    fields.insert("cargo_package_count", 26);
    fields.insert("cargo_package_unit", QStringLiteral("palés"));
    // An id of 0 skips the lookup, and an id that finds no trip ends in the same else branch.
    if (const SeedTrip *trip = tripId ? seed.tripById(tripId) : nullptr) {
        fields.insert("trip_reference", trip->reference);
        fields.insert("origin", trip->origin);
        fields.insert("destination", trip->destination);
        fields.insert("tractor_plate", trip->plate.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(trip->plate));
        fields.insert("trailer_plate",
            trip->trailerPlate.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(trip->trailerPlate));
        // The local date: a trip at 23:30 UTC in a zone one hour ahead is dated the next day.
        fields.insert("transport_date", trip->scheduledAt.toLocalTime().date().toString(Qt::ISODate));
        fields.insert("cargo_description", QStringLiteral("Fruta de hueso en cajas"));
        // SeedTrip uses a negative weight for "not given"; the key is then left out, not set to
        // null.
        if (trip->cargoWeightKg > 0)
            fields.insert("cargo_weight_kg", trip->cargoWeightKg);
    } else {
        fields.insert("tractor_plate", driver && !driver->plate.isEmpty() ? driver->plate : QStringLiteral("1234LKM"));
    }
    return fields;
}

// The trip id is recorded before the trip is examined. A trip without an issued carta on the first
// call therefore gets no seeded versions later either, even if cartaIssued becomes true.
void seedTripDecas(DevServer &server, int tripId)
{
    DecaStore &store = decaStore(server);
    if (store.seededTrips.contains(tripId))
        return;
    store.seededTrips.insert(tripId);
    SeedTrip *trip = server.seed().tripById(tripId);
    if (!trip || !trip->cartaIssued)
        return;
    const SeedMember *driver = server.seed().memberById(trip->driverId);
    const bool demoDriver = driver && driver->username == QLatin1String("conductor");
    // `hoursAgo` is positive and counts back from the server's time: 20 gives 72000 seconds
    // earlier.
    const auto add = [&](const QString &shipment, int revision, int pages, qint64 hoursAgo) {
        DecaVersion version;
        version.id = store.nextId++;
        version.companyId = trip->companyId;
        version.tripId = tripId;
        version.shipmentRef = shipment;
        version.revision = revision;
        version.pages = pages;
        version.fields = demoDecaFields(server, tripId, trip->driverId);
        if (!shipment.isEmpty())
            version.fields.insert("cargo_description", QStringLiteral("Material de riego"));
        // A later revision carries a reason, and its weight replaces the one taken from the trip.
        if (revision > 1) {
            version.reason = QStringLiteral("Cambio de peso tras la pesada en báscula");
            version.fields.insert("cargo_weight_kg", 12850.5);
        }
        version.createdAt = server.seed().now().addSecs(-3600 * hoursAgo);
        store.versions.append(version);
    };
    // The calls run from oldest to newest, 20, 6 and 5 hours ago, so ids and list order follow
    // time. The last one is revision 1 again because it belongs to a separate shipment.
    add(QString(), 1, 1, 20);
    if (demoDriver) {
        add(QString(), 2, 2, 6);
        add(QStringLiteral("EXP-4471"), 1, 1, 5);
    }
}

void seedTripDocuments(DevServer &server)
{
    DecaStore &store = decaStore(server);
    if (store.notesSeeded)
        return;
    store.notesSeeded = true;
    SeedData &seed = server.seed();
    // The delivery notes of `conductor`'s trip to Valencia: the signed note as a PDF and a photo of the copy.
    const SeedTrip *trip = seed.tripById(101);
    // With a data file that has no such trip nothing is added, and the flag set above prevents
    // another try.
    if (!trip)
        return;
    TripDocument pdf;
    pdf.tripId = trip->id;
    pdf.memberId = trip->driverId;
    pdf.filename = QStringLiteral("Albaran-%1.pdf").arg(trip->reference);
    pdf.contentType = QStringLiteral("application/pdf");
    pdf.content = simplePdf({ QStringLiteral("ALBARAN DE ENTREGA"), QStringLiteral("Viaje %1").arg(trip->reference),
                                QStringLiteral("%1 - %2").arg(trip->origin, trip->destination),
                                QStringLiteral("Recibido conforme") },
        1);
    pdf.uploadedAt = seed.now().addSecs(-3600);
    seed.addTripDocument(pdf);
    // Copied once the PDF's record is complete, so trip, member and upload time carry over and
    // only name, type and content change. Both still get their own ids, as addTripDocument()
    // numbers its own copy.
    TripDocument photo = pdf;
    photo.filename = QStringLiteral("Albaran-%1-foto.jpg").arg(trip->reference);
    photo.contentType = QStringLiteral("image/jpeg");
    photo.content = demoDeliveryNoteJpeg();
    seed.addTripDocument(photo);
}

} // namespace quorvane::devserver
