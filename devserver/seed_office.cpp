/*
 * Builds the demo office of the server from already loaded seed data, with its dates counted from
 * the seed's clock. seedOffice takes over the seed's vacations, adds leave and day notes, then has
 * the trips made and after them the shifts and extras. That order matters, because the Saturday
 * extra looks up a closed trip among those present by then. Trips and offers go into SeedData
 * itself, while OfficeData keeps what belongs to them (invoices, assignments, extras) under their
 * ids. Days and hours are chosen in local time; trips and offers are stored in UTC.
 */
#include "devserver/seed_office.h"

#include "devserver/seed.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace quorvane::devserver {

namespace {

// The title ends up on a line starting with a percent sign, which PDF readers take for a comment,
// so it is in the bytes but not in the document's objects.
QByteArray demoPdf(const QString &title)
{
    // QString::arg replaces a percent sign followed by a digit, so the header, the doubled signs
    // and the end marker pass through unchanged.
    return QStringLiteral("%PDF-1.4\n%% %1\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n")
        .arg(title)
        .toUtf8();
}

// The offset moves the calendar date and the hour is set afterwards, so 08:00 two days ago stays
// 08:00 local even across a clock change; subtracting seconds from now would shift it.
QDateTime localAt(const QDateTime &now, int dayOffset, int hour, int minute = 0)
{
    return QDateTime(now.toLocalTime().date().addDays(dayOffset), QTime(hour, minute)).toUTC();
}

// Converting to UTC first makes Qt::ISODate end the text with Z, so a client reads the same
// instant in whatever zone it runs.
QString iso(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODate);
}

// A load and an unload stop; `reached` of them finished (0, 1 or 2).
QJsonArray twoStops(int tripId, const QString &origin, const QString &destination, const QDateTime &start, int reached)
{
    QJsonArray stops;
    const QStringList places { origin, destination };
    for (int i = 0; i < 2; ++i) {
        // The unload is planned three hours after the load: a trip scheduled at 06:00 unloads at
        // 09:00.
        const QDateTime planned = start.addSecs(qint64(i) * 3 * 3600);
        // Stop ids derive from the trip id, so trip 401 has stops 4011 and 4012 and two trips
        // cannot share one.
        QJsonObject stop { { "id", tripId * 10 + i + 1 }, { "order", i + 1 }, { "kind", i == 0 ? "load" : "unload" },
            { "place", places[i] }, { "business_name", i == 0 ? "Logística Ebro S.L." : "Distribuciones Coslada S.L." },
            { "appointment_at", iso(planned) } };
        // A finished stop arrives 10 minutes early, starts 5 minutes late and ends 40 minutes
        // after its appointment: 05:50, 06:05 and 06:40 for one planned at 06:00. Stops not
        // reached lack these keys altogether instead of holding nulls.
        if (i < reached) {
            stop.insert("arrived_at", iso(planned.addSecs(-600)));
            stop.insert("started_at", iso(planned.addSecs(300)));
            stop.insert("finished_at", iso(planned.addSecs(2400)));
        }
        stops.append(stop);
    }
    return stops;
}

} // namespace

// Expects the members to be loaded, since each trip takes its company and plate from its driver.
// The assignments and shift states at the end are recorded by fixed id, whether or not the trip or
// member was found.
void seedOfficeTrips(SeedData &seed, OfficeData &data)
{
    const QDateTime now = seed.now();
    // Two-digit year and month for the trip references: in May 2025 "TS-%1-401" becomes
    // TS-2505-401.
    const QString ref = now.toLocalTime().toString(QStringLiteral("yyMM"));
    // Returns the trip as stored in the seed, so that a caller can still alter it, or null when
    // nothing was added. Callers use the pointer before the next add.
    auto add = [&](int id, int member, const QString &reference, const QString &status, const QString &origin,
                   const QString &destination, const QDateTime &scheduled, int reached) -> SeedTrip * {
        const SeedMember *m = seed.memberById(member);
        // A trip already in the seed under this id wins and stays untouched.
        if (!m || seed.tripById(id))
            return nullptr;
        SeedTrip trip;
        trip.id = id;
        trip.companyId = m->companyId;
        trip.reference = reference.arg(ref);
        trip.status = status;
        trip.origin = origin;
        trip.destination = destination;
        trip.scheduledAt = scheduled;
        trip.driverId = member;
        trip.plate = m->plate;
        trip.stops = twoStops(id, origin, destination, scheduled, reached);
        trip.record.insert("activity_kind", QStringLiteral("cargo_transport"));
        trip.record.insert("trailer_plate", QStringLiteral("R-%1-OFC").arg(5000 + id));
        // The closing time is the moment the unload finished, so it exists only with both stops
        // done: trip 406, scheduled at 05:00, gets 08:40 local.
        if ((status == QLatin1String("closed") || status == QLatin1String("open")) && reached == 2)
            trip.record.insert("closed_at", trip.stops.last().toObject().value("finished_at"));
        seed.addTrip(trip);
        return seed.tripById(id);
    };

    // The first demo driver's day: a trip under way, an empty-trailer movement between two freight trips, a
    // segment that ended with the loaded trailer in a deposit, and tomorrow's trip.
    add(401, 3, QStringLiteral("TS-%1-401"), QStringLiteral("in_progress"), QStringLiteral("Zaragoza (PLA-ZA)"),
        QStringLiteral("Huesca (Walqa)"), localAt(now, 0, 6), 1);
    // Starts as an ordinary freight trip from add; the inserts then replace its activity and take
    // it out of the freight count.
    if (SeedTrip *t = add(402, 3, QStringLiteral("TS-%1-402"), QStringLiteral("scheduled"),
            QStringLiteral("Huesca (Walqa)"), QStringLiteral("Huesca (Agropecuaria Walqa)"), localAt(now, 0, 10), 0)) {
        t->record.insert("activity_kind", QStringLiteral("empty_trailer_movement"));
        t->record.insert("counts_as_freight", false);
        // Replaces the generated load and unload pair: first the trailer pickup, then arrival at
        // the loading place an hour later. The ids keep the pattern of trip id times ten plus
        // order.
        t->stops = QJsonArray { QJsonObject { { "id", 4021 }, { "order", 1 }, { "kind", "other" },
                                    { "reference", "RECOGIDA_REMOLQUE" }, { "place", "Parking Walqa" },
                                    { "appointment_at", iso(localAt(now, 0, 10)) } },
            QJsonObject { { "id", 4022 }, { "order", 2 }, { "kind", "load" }, { "reference", "EMPTY_AT_LOAD" },
                { "place", "Agropecuaria Walqa" }, { "appointment_at", iso(localAt(now, 0, 11)) } } };
    }
    add(403, 3, QStringLiteral("TS-%1-403"), QStringLiteral("scheduled"), QStringLiteral("Huesca (Walqa)"),
        QStringLiteral("Lleida (Mercolleida)"), localAt(now, 0, 12), 0);
    if (SeedTrip *t = add(404, 3, QStringLiteral("TS-%1-404"), QStringLiteral("transferred"),
            QStringLiteral("Teruel (Platea)"), QStringLiteral("Valencia (Puerto)"), localAt(now, 0, 4), 1)) {
        // Stored at 05:40, between the end of the load at 04:40 and the unload planned for 07:00,
        // which stays unfinished.
        t->record.insert("deposit", QJsonObject { { "trip_id", QString::number(t->id) }, { "state", "stored" },
                                        { "stored_at", iso(localAt(now, 0, 5, 40)) },
                                        { "parking_name", "Parking Plaza Norte" },
                                        { "parking_address", "Calle Río de la Plata 18, Zaragoza" } });
    }
    add(405, 3, QStringLiteral("TS-%1-405"), QStringLiteral("scheduled"), QStringLiteral("Zaragoza (Plaza)"),
        QStringLiteral("Bilbao (Puerto)"), localAt(now, 1, 7), 0);
    // Two more trips the first demo driver completed today: three in all with this morning's.
    add(406, 3, QStringLiteral("TS-%1-406"), QStringLiteral("closed"), QStringLiteral("Zaragoza (Plaza)"),
        QStringLiteral("Zaragoza (PLA-ZA)"), localAt(now, 0, 5), 2);
    add(407, 3, QStringLiteral("TS-%1-407"), QStringLiteral("closed"), QStringLiteral("Zaragoza (PLA-ZA)"),
        QStringLiteral("Calatayud"), localAt(now, 0, 7), 2);

    // The admitted demo contractor: closed trips, one per invoice state and one without an invoice, and an open one.
    const QStringList states { QString(), QStringLiteral("issued"), QStringLiteral("pending_confirmation"),
        QStringLiteral("payment_disputed"), QStringLiteral("paid_confirmed") };
    // The position in the list fixes the trip id: 410 has no invoice, 411 is issued, up to 414,
    // paid. The offer assignments below name 411 and 412, so reordering the states changes which
    // invoices those trips carry.
    for (int i = 0; i < states.size(); ++i) {
        const int id = 410 + i;
        // When the trip was not added its invoice is skipped too, so an existing trip with this id
        // gets none from here.
        if (!add(id, 6, QStringLiteral("TS-%1-") + QString::number(id), QStringLiteral("closed"),
                QStringLiteral("Valencia (Puerto)"), QStringLiteral("Madrid (Coslada)"),
                localAt(now, -2 - i, 8), 2))
            continue;
        if (!states[i].isEmpty()) {
            // One number serves as invoice number, file name and PDF title, for example
            // F-2025-411.
            const QString number = QStringLiteral("F-%1-%2").arg(now.toLocalTime().date().year()).arg(id);
            data.invoices.insert(id, { states[i], number, number + QStringLiteral(".pdf"), demoPdf(number) });
        }
    }
    // Both stops are finished but the status is still open, so this trip has a closing time
    // without being closed.
    add(415, 6, QStringLiteral("TS-%1-415"), QStringLiteral("open"), QStringLiteral("Madrid (Coslada)"),
        QStringLiteral("Guadalajara (Cabanillas)"), localAt(now, 0, 6), 2);
    // The contractor whose documents wait for review works tomorrow only.
    add(420, 5, QStringLiteral("TS-%1-420"), QStringLiteral("scheduled"), QStringLiteral("Murcia (Mercamurcia)"),
        QStringLiteral("Alicante (Puerto)"), localAt(now, 1, 9), 0);

    // Closed trips of the past weeks, assigned by the dispatcher.
    for (int i = 0; i < 16; ++i) {
        // Ids 430 to 445, one trip every second day from 3 to 33 days back, with odd steps for
        // member 3 and even ones for member 4. Step 5 is trip 435: member 3, Zaragoza to Pamplona,
        // 13 days ago at 06:15.
        const int id = 430 + i;
        add(id, i % 2 ? 3 : 4, QStringLiteral("TS-%1-") + QString::number(id), QStringLiteral("closed"),
            i % 3 ? QStringLiteral("Zaragoza (Plaza)") : QStringLiteral("Barcelona (Zona Franca)"),
            i % 2 ? QStringLiteral("Pamplona (Landaben)") : QStringLiteral("Logroño (El Sequero)"),
            localAt(now, -3 - i * 2, 6 + i % 5, 15), 2);
    }

    // Who assigned what: the owner two of today's trips; the contractors took some by offer.
    data.assignments.insert(406, { 1, QString(), QString() });
    data.assignments.insert(407, { 1, QString(), QString() });
    data.assignments.insert(411, { 2, QStringLiteral("offer_accepted"), QString() });
    data.assignments.insert(412, { 2, QStringLiteral("offer_accepted"), QString() });
    data.assignments.insert(420, { 2, QStringLiteral("offer_returned"), QString() });
    // The parking matches the name in trip 404's deposit record; change both together.
    data.assignments.insert(404, { 2, QString(), QStringLiteral("Parking Plaza Norte") });
    data.assignments.insert(432, { 2, QString(), QStringLiteral("Parking Walqa") });
    data.shiftStates.insert(3, QStringLiteral("active"));
    data.shiftStates.insert(4, QStringLiteral("active"));
    data.shiftStates.insert(5, QStringLiteral("finished"));
}

namespace {

// The traffic members' finished shifts of the past five weeks (weekdays, 08:00 to about 16:00), and the accepted
// extras of the demo drivers: a Saturday extra of two runs through a parking, done, and a working day still to come.
void seedOfficeShiftsAndExtras(SeedData &seed, OfficeData &data)
{
    const QDateTime now = seed.now().toLocalTime();
    const QDate today = now.date();
    for (const SeedMember &member : seed.members) {
        const bool traffic = member.role == QLatin1String("owner") || member.role == QLatin1String("dispatcher");
        if (!traffic || member.state == QLatin1String("deleted"))
            continue;
        // Runs from the oldest day to yesterday, so shift ids rise with the date and today gets no
        // finished shift. Five whole weeks give 25 weekdays per member.
        for (int back = 35; back >= 1; --back) {
            const QDate day = today.addDays(-back);
            if (day.dayOfWeek() > 5)
                continue;
            // Start minute and length vary by a fixed formula, so every run gives the same
            // pattern: 35 days back starts at 08:05 and, lasting 8 hours 30, ends at 16:35.
            const QDateTime start(day, QTime(8, (back * 7) % 30));
            data.trafficShifts.append({ data.nextShiftId++, member.id, start, start.addSecs(8 * 3600 + (back % 4) * 600) });
        }
    }
    const SeedMember *conductor = nullptr;
    const SeedMember *conductora = nullptr;
    for (const SeedMember &member : seed.members) {
        if (member.username == QLatin1String("conductor"))
            conductor = &member;
        if (member.username == QLatin1String("conductora"))
            conductora = &member;
    }
    // The extras need both drivers; the shifts above are kept even when one is missing.
    if (!conductor || !conductora)
        return;
    const int companyId = conductor->companyId;
    const int conductorId = conductor->id;
    const int conductoraId = conductora->id;
    // The last Saturday before today, kept within this month so that the month's count shows it.
    QDate saturday = today.addDays(-1);
    // The search begins yesterday, so on a Saturday it finds the one a week earlier.
    while (saturday.dayOfWeek() != 6)
        saturday = saturday.addDays(-1);
    // The fallback need not be a Saturday: on Wednesday 4 June 2025 the last one was 31 May, so
    // the extra moves to Sunday 1 June.
    if (saturday.month() != today.month())
        saturday = QDate(today.year(), today.month(), 1);
    int closedTrip = 0;
    // Takes the driver's first closed trip in list order; 0 stays when there is none, which the
    // extra reads as no trip yet.
    for (const SeedTrip &trip : seed.trips)
        if (trip.driverId == conductorId && trip.status == QLatin1String("closed") && !closedTrip)
            closedTrip = trip.id;

    SeedOffer saturdayExtra;
    saturdayExtra.companyId = companyId;
    saturdayExtra.audience = QStringLiteral("drivers");
    saturdayExtra.priceCents = 24050;
    saturdayExtra.scheduledAt = QDateTime(saturday, QTime(6, 0)).toUTC();
    saturdayExtra.startTime = QStringLiteral("06:00");
    saturdayExtra.endTime = QStringLiteral("14:00");
    saturdayExtra.description = QStringLiteral("Dos vueltas de palés; el segundo remolque queda cargado en el parking.");
    saturdayExtra.workType = QStringLiteral("viajes");
    // Agrees with the two runs named in the description.
    saturdayExtra.runCount = 2;
    saturdayExtra.origin = QStringLiteral("Zaragoza (Plaza)");
    saturdayExtra.destination = QStringLiteral("Huesca (Walqa)");
    saturdayExtra.routeData = QJsonObject { { "origin", QJsonObject { { "name", saturdayExtra.origin } } },
        { "parking", QJsonObject { { "name", QStringLiteral("Parking A-2 Camiones") } } },
        { "destination", QJsonObject { { "name", saturdayExtra.destination } } },
        { "delivery_date", saturday.addDays(2).toString(Qt::ISODate) }, { "delivery_time", QStringLiteral("07:30") } };
    saturdayExtra.reference = QStringLiteral("EX-%1-01").arg(saturday.toString(QStringLiteral("yyMM")));
    saturdayExtra.acceptedBy = conductorId;
    saturdayExtra.acceptedAt = QDateTime(saturday.addDays(-2), QTime(18, 5)).toUTC();
    const int saturdayId = seed.addOffer(saturdayExtra);
    // The id returned by addOffer is the key that ties the report's additions to the offer.
    data.extras.insert(saturdayId, { QStringLiteral("Extra de sábado"), closedTrip, true, true });

    SeedOffer dayExtra;
    dayExtra.companyId = companyId;
    dayExtra.audience = QStringLiteral("drivers");
    dayExtra.priceCents = 16000;
    dayExtra.scheduledAt = QDateTime(today.addDays(1), QTime(7, 0)).toUTC();
    dayExtra.description = QStringLiteral("Jornada extra de reparto en la ciudad.");
    dayExtra.workType = QStringLiteral("jornada");
    dayExtra.origin = QStringLiteral("Zaragoza (Plaza)");
    dayExtra.destination = QStringLiteral("Zaragoza (Centro)");
    dayExtra.reference = QStringLiteral("EX-%1-02").arg(today.toString(QStringLiteral("yyMM")));
    dayExtra.acceptedBy = conductoraId;
    dayExtra.acceptedAt = now.addSecs(-3 * 3600).toUTC();
    const int dayId = seed.addOffer(dayExtra);
    // Still to come: no title, no trip and not completed, yet counted because it was accepted and
    // not withdrawn.
    data.extras.insert(dayId, { QString(), 0, false, true });
}

} // namespace

OfficeData seedOffice(SeedData &seed)
{
    OfficeData data;
    for (const SeedVacation &vacation : seed.vacations) {
        data.vacations.append({ vacation.id, vacation.memberId, vacation.fromDate, vacation.toDate,
            QStringLiteral("vacation"), vacation.status });
        // Keeps the next id above the highest one copied, so the leave added below cannot collide
        // with the seed's.
        data.nextVacationId = std::max(data.nextVacationId, vacation.id + 1);
    }
    const QDate today = seed.now().toLocalTime().date();
    for (const SeedMember &member : seed.members) {
        if (member.username == QLatin1String("conductora")) {
            data.vacations.append({ data.nextVacationId++, member.id, today.addDays(-12), today.addDays(-10),
                QStringLiteral("medical"), QStringLiteral("approved") });
            // A single day off has the same first and last day.
            data.vacations.append({ data.nextVacationId++, member.id, today.addDays(9), today.addDays(9),
                QStringLiteral("day_off"), QStringLiteral("rejected") });
            // The holidays whose approval the messaging seed notifies (id 5).
            data.vacations.append({ data.nextVacationId++, member.id, today.addDays(40), today.addDays(44),
                QStringLiteral("vacation"), QStringLiteral("approved") });
        }
        if (member.username == QLatin1String("conductor") || member.username == QLatin1String("conductora")) {
            // On a Monday the note goes back to Friday, on other days to yesterday.
            const QDate day = today.addDays(today.dayOfWeek() == 1 ? -3 : -1);
            data.notes.append({ member.id, day, QStringLiteral("Descarga lenta en el puerto"),
                QStringLiteral("Tráfico Demo"), QDateTime(day, QTime(17, 40)) });
            // Written by the driver, unlike the note above, which carries the traffic office's
            // name.
            data.notes.append({ member.id, today.addDays(-7), QStringLiteral("Cambio de remolque en la base"),
                member.fullName, QDateTime(today.addDays(-7), QTime(9, 15)) });
        }
    }
    seedOfficeTrips(seed, data);
    seedOfficeShiftsAndExtras(seed, data);
    return data;
}

} // namespace quorvane::devserver
