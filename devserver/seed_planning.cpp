/*
 * Builds the planner's demo data and changes the seed passed in along the way. PlanningData::demo
 * first fills its own lists of addresses, businesses, plates and trailers, then completes the
 * stops and trailer plates of trips the seed already holds, and last adds a new trip to the seed
 * for each contractor offer. The offers' trips are written with full stop records, so they come
 * after the pass through addStopRecords. Each offer keeps the id of its trip, which ties the two
 * sets of data together. A second call on the same seed would add the offer trips again.
 */
#include "devserver/seed_planning.h"

#include "devserver/seed.h"

namespace quorvane::devserver {

namespace {

const QString kCarto = QStringLiteral("CartoCiudad · IGN");
const QString kPhoton = QStringLiteral("Photon");

// The addresses of the saved businesses and offers below appear here too, with the same
// coordinates, and nothing links the copies: a new point for Calle Taormina 10 here would leave
// its business and offer AUT-2403 at 41.6312, -0.9901.
QList<GazetteerEntry> demoGazetteer()
{
    return {
        { QStringLiteral("Calle Osca 6, 50197 Zaragoza"), 41.6263, -1.0046, kCarto },
        { QStringLiteral("Plataforma Logística PLAZA, Calle Taormina 10, 50197 Zaragoza"), 41.6312, -0.9901, kCarto },
        { QStringLiteral("Polígono Platea, Calle Berlín 3, 44195 Teruel"), 40.3700, -1.1100, kCarto },
        { QStringLiteral("Muelle Príncipe Felipe, 46024 Valencia"), 39.4440, -0.3170, kCarto },
        { QStringLiteral("Avenida del Puerto 120, 46023 Valencia"), 39.4620, -0.3400, kCarto },
        { QStringLiteral("Polígono Walqa, Carretera N-330 km 566, 22197 Cuarte, Huesca"), 42.1180, -0.4390, kCarto },
        { QStringLiteral("Calle de la Logística 4, 28906 Getafe, Madrid"), 40.3050, -3.7100, kCarto },
        { QStringLiteral("Mercamadrid, Calle Eje 6, 28053 Madrid"), 40.3660, -3.6580, kCarto },
        { QStringLiteral("Zona Franca, Carrer 60 núm. 19, 08040 Barcelona"), 41.3400, 2.1300, kCarto },
        { QStringLiteral("Polígono Plaza, Calle Bari 55, 50197 Zaragoza"), 41.6350, -0.9950, kCarto },
        { QStringLiteral("Puerto de Tarragona, Moll de Castella, 43004 Tarragona"), 41.1000, 1.2300, kCarto },
        { QStringLiteral("Calle Mayor 12, 31001 Pamplona"), 42.8180, -1.6440, kPhoton },
        { QStringLiteral("Polígono Industrial Landaben, Calle E, 31012 Pamplona"), 42.8050, -1.6900, kPhoton },
        { QStringLiteral("Avenida de Madrid 45, 50010 Zaragoza"), 41.6480, -0.9120, kPhoton },
        { QStringLiteral("Calle Industria 22, 12006 Castellón de la Plana"), 39.9900, -0.0400, kCarto },
        { QStringLiteral("Polígono El Segre, Calle Enginyer Mias 2, 25191 Lleida"), 41.6000, 0.6300, kCarto },
    };
}

// Stops the planner reads, added beside the keys the seed already has.
void addStopRecords(SeedTrip &trip)
{
    // The loop edits copies of the stops, so they are collected here and assigned back at the end.
    // Keys already present keep their values. If the source key is missing too, the new key stays
    // absent, because inserting an undefined value stores nothing.
    QJsonArray stops;
    int order = 0;
    for (const QJsonValue &value : std::as_const(trip.stops)) {
        QJsonObject stop = value.toObject();
        ++order;
        if (!stop.contains(QStringLiteral("place")))
            stop.insert(QStringLiteral("place"), stop.value(QStringLiteral("address")));
        if (!stop.contains(QStringLiteral("business_name")))
            stop.insert(QStringLiteral("business_name"), stop.value(QStringLiteral("name")));
        // A numeric position wins; otherwise the stop's place in the list, counted from 1, is
        // used.
        if (!stop.contains(QStringLiteral("order")))
            stop.insert(QStringLiteral("order"), stop.value(QStringLiteral("position")).toInt(order));
        // Spaced by place in the list, not by the order key: a trip scheduled at 08:00 gets
        // appointments at 08:00, 11:00 and 14:00, written in UTC.
        if (!stop.contains(QStringLiteral("appointment_at")))
            stop.insert(QStringLiteral("appointment_at"),
                trip.scheduledAt.addSecs(qint64(order - 1) * 3 * 3600).toUTC().toString(Qt::ISODateWithMs));
        // Has to follow the appointment step, whose value it copies for a done stop that lacks a
        // finishing time.
        if (stop.value(QStringLiteral("status")) == QJsonValue(QStringLiteral("done"))
            && !stop.contains(QStringLiteral("finished_at")))
            stop.insert(QStringLiteral("finished_at"), stop.value(QStringLiteral("appointment_at")));
        stops.append(stop);
    }
    trip.stops = stops;
}

} // namespace

PlanningData PlanningData::demo(SeedData &seed)
{
    PlanningData data;
    data.gazetteer = demoGazetteer();
    // Columns are name, legal name, address, tax id, telephone, latitude and longitude. They are
    // read by index below, so a row needs all seven, with an empty string for a missing telephone.
    const QList<QStringList> businesses {
        { "Plataforma Logística Plaza", "Plaza Logística Zaragoza S.L.",
            "Plataforma Logística PLAZA, Calle Taormina 10, 50197 Zaragoza", "B50111222", "+34976100200", "41.6312",
            "-0.9901" },
        { "Terminal Príncipe Felipe", "Terminales Portuarias de Levante S.A.", "Muelle Príncipe Felipe, 46024 Valencia",
            "A46333444", "+34963200300", "39.4440", "-0.3170" },
        { "Frutas Walqa", "Frutas del Alto Aragón S.Coop.",
            "Polígono Walqa, Carretera N-330 km 566, 22197 Cuarte, Huesca", "F22555666", "+34974300400", "42.1180",
            "-0.4390" },
        { "Almacenes Getafe Sur", "Almacenes Getafe Sur S.L.", "Calle de la Logística 4, 28906 Getafe, Madrid",
            "B28777888", "", "40.3050", "-3.7100" },
        { "Bebidas del Ebro", "Bebidas del Ebro S.A.", "Polígono Plaza, Calle Bari 55, 50197 Zaragoza", "A50999000",
            "+34976500600", "41.6350", "-0.9950" },
        { "Cerámicas Castellón", "Cerámicas de la Plana S.L.", "Calle Industria 22, 12006 Castellón de la Plana",
            "B12121212", "+34964700800", "39.9900", "-0.0400" },
    };
    for (const QStringList &b : businesses) {
        PlanningBusiness business;
        business.id = data.nextBusinessId++;
        business.companyId = 1;
        business.name = b[0];
        business.legalName = b[1];
        business.address = b[2];
        business.taxId = b[3];
        business.telephone = b[4];
        business.lat = b[5].toDouble();
        business.lng = b[6].toDouble();
        business.hasPosition = true;
        data.businesses << business;
    }
    for (const char *plate : { "R1234BCD", "R5678FGH", "R2468HJK", "R1357KLM", "R8024PRS", "R9900TTT" })
        data.plates << PlanningPlate { 1, QStringLiteral("trailer"), QString::fromLatin1(plate) };
    for (const char *plate : { "1234BCD", "5678FGH", "2468HJK", "1357KLM", "8024PRS" })
        data.plates << PlanningPlate { 1, QStringLiteral("truck"), QString::fromLatin1(plate) };
    // Members 3 and 4 have a trailer hooked; the third row has member 0 and so names a parking.
    data.trailerAssignments << TrailerAssignment { 1, QStringLiteral("R1234BCD"), 3, QString(), 1 }
                            << TrailerAssignment { 1, QStringLiteral("R5678FGH"), 4, QString(), 1 }
                            << TrailerAssignment { 1, QStringLiteral("R2468HJK"), 0,
                                   QStringLiteral("Aparcamiento Plaza · Plaza 14"), 1 };
    data.emptyTrailers << EmptyTrailer { 1, 1, QStringLiteral("R1357KLM"), QStringLiteral("Bebidas del Ebro"),
        QStringLiteral("Aparcamiento Plaza"), QStringLiteral("Polígono Plaza, Calle Bari 55, 50197 Zaragoza"),
        QStringLiteral("Muelle 7"), 0 };

    // Trips that already name a trailer keep it; blank ones of members 3 and 4 repeat the
    // assignments above, so change both together. The loop holds references into seed.trips and
    // must end before addTrip below can alter that list.
    for (SeedTrip &trip : seed.trips) {
        addStopRecords(trip);
        if (trip.companyId == 1 && trip.trailerPlate.isEmpty() && trip.driverId == 3)
            trip.trailerPlate = QStringLiteral("R1234BCD");
        if (trip.companyId == 1 && trip.trailerPlate.isEmpty() && trip.driverId == 4)
            trip.trailerPlate = QStringLiteral("R5678FGH");
    }

    // Offers for the contractors: one published for tomorrow, one waiting for its publication, one accepted.
    const QDateTime now = seed.now();
    // In this table publishInHours 0 means no publication time, acceptedBy 0 means nobody, and a
    // negative km means no distance. 65000 cents are 650.00.
    struct OfferSeed
    {
        const char *reference;
        const char *origin;
        const char *originAddress;
        double oLat, oLng;
        const char *destination;
        const char *destinationAddress;
        double dLat, dLng;
        int dayOffset;
        qint64 cents;
        double km;
        int publishInHours;
        int acceptedBy;
    };
    const QList<OfferSeed> offers {
        { "AUT-2401", "Bebidas del Ebro", "Polígono Plaza, Calle Bari 55, 50197 Zaragoza", 41.6350, -0.9950,
            "Terminal Príncipe Felipe", "Muelle Príncipe Felipe, 46024 Valencia", 39.4440, -0.3170, 0, 65000, 309.4, 0,
            0 },
        { "AUT-2402", "Frutas Walqa", "Polígono Walqa, Carretera N-330 km 566, 22197 Cuarte, Huesca", 42.1180, -0.4390,
            "Almacenes Getafe Sur", "Calle de la Logística 4, 28906 Getafe, Madrid", 40.3050, -3.7100, 3, 98000, -1, 30,
            0 },
        { "AUT-2403", "Cerámicas Castellón", "Calle Industria 22, 12006 Castellón de la Plana", 39.9900, -0.0400,
            "Plataforma Logística Plaza", "Plataforma Logística PLAZA, Calle Taormina 10, 50197 Zaragoza", 41.6312,
            -0.9901, 0, 52000, 260.0, 0, 6 },
    };
    for (const OfferSeed &o : offers) {
        SeedTrip trip;
        trip.companyId = 1;
        trip.reference = QString::fromUtf8(o.reference);
        trip.status = QStringLiteral("scheduled");
        trip.origin = QString::fromUtf8(o.origin);
        trip.destination = QString::fromUtf8(o.destination);
        // Today's offers load in the evening; later ones first thing in the morning.
        const QDateTime load(
            now.toLocalTime().date().addDays(o.dayOffset), o.dayOffset == 0 ? QTime(19, 0) : QTime(7, 30));
        trip.scheduledAt = load;
        trip.driverId = o.acceptedBy;
        // Loading at 19:00 puts unloading at midnight, loading at 07:30 puts it at 12:30.
        const QDateTime unload = load.addSecs(5 * 3600);
        // The stop ids stay 0 until addTrip has given the trip its id.
        trip.stops = QJsonArray {
            QJsonObject { { "id", 0 }, { "order", 1 }, { "kind", "load" }, { "business_name", trip.origin },
                { "place", QString::fromUtf8(o.originAddress) }, { "lat", o.oLat }, { "lng", o.oLng },
                { "appointment_at", load.toUTC().toString(Qt::ISODateWithMs) } },
            QJsonObject { { "id", 0 }, { "order", 2 }, { "kind", "unload" }, { "business_name", trip.destination },
                { "place", QString::fromUtf8(o.destinationAddress) }, { "lat", o.dLat }, { "lng", o.dLng },
                { "appointment_at", unload.toUTC().toString(Qt::ISODateWithMs) } },
        };
        trip.references = { trip.reference };
        trip.contractorOffer = true;
        const int tripId = seed.addTrip(trip);
        // Stop ids derive from the trip id, so they are set on the seed's own trip and not on the
        // local copy. Trip 120 would get stops 12001 and 12002.
        if (SeedTrip *added = seed.tripById(tripId)) {
            QJsonArray numbered;
            int n = 0;
            for (QJsonValue v : std::as_const(added->stops)) {
                QJsonObject s = v.toObject();
                s.insert(QStringLiteral("id"), tripId * 100 + ++n);
                numbered.append(s);
            }
            added->stops = numbered;
        }
        AutonomousOffer offer;
        offer.id = data.nextOfferId++;
        offer.companyId = 1;
        offer.tripId = tripId;
        offer.priceCents = o.cents;
        offer.distanceKm = o.km;
        // AUT-2402 keeps -1 as its distance and is not flagged; 309.4 is flagged as automatic.
        offer.automaticDistance = o.km > 0;
        // Without hours publishAt stays invalid, which stands for published at once. AUT-2402 gets
        // a time 30 hours, or 108000 seconds, after the seed's clock.
        if (o.publishInHours > 0)
            offer.publishAt = now.addSecs(qint64(o.publishInHours) * 3600);
        offer.acceptedBy = o.acceptedBy;
        data.offers << offer;
    }
    return data;
}

} // namespace quorvane::devserver
