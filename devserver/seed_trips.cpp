// The drivers' working day of the demo company: believable stops with their recorded times, the side records the
// trip screens read (empty-trailer movement, paused cargo, carta de porte), and a few more trips of today and the
// coming days.

#include "devserver/seed.h"

#include <QJsonArray>
#include <QTimeZone>

namespace quorvane::devserver {

namespace {

// One row of the plan tables below. The rows fill it by position, so a field added anywhere but at
// the end would shift the values of every row.
struct StopSpec
{
    QString kind; // "load", "unload", "other"
    QString business;
    QString place;
    QString reference;
    QString dock;
    QString phone;
    // Zero is a real appointment, at the planned start itself, so code that reads this must test
    // for a negative value and not for zero.
    int appointmentMinutes = -1; // minutes after the trip's planned start, -1 for none
    // The steps add up: a stop at 2 has an arrival and a start, a stop at 3 has all three times.
    int reached = 0; // 0 nothing, 1 arrived, 2 started, 3 finished
};

// Converts to UTC first, so that all stamps made here share one form whatever time zone the input
// carries.
QString iso(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// The recorded times of a stop reached so far: arrival, start and finish a little apart, ending `endsAgo` minutes
// before `now` for the last recorded step.
QJsonObject stopJson(int id, int order, const StopSpec &spec, const QDateTime &planned, const QDateTime &stepEnd)
{
    // These four keys are present on every stop. The optional texts below are left out when empty,
    // so a reader sees a missing key and not an empty string.
    QJsonObject stop { { "id", id }, { "order", order }, { "kind", spec.kind }, { "place", spec.place } };
    if (!spec.business.isEmpty())
        stop.insert("business_name", spec.business);
    if (!spec.reference.isEmpty())
        stop.insert("reference", spec.reference);
    if (!spec.dock.isEmpty())
        stop.insert("dock", spec.dock);
    if (!spec.phone.isEmpty())
        stop.insert("warehouse_phone", spec.phone);
    // The minutes count from the planned start: 150 on a trip planned for 12:30 gives 15:00.
    if (spec.appointmentMinutes >= 0)
        stop.insert("appointment_at", iso(planned.addSecs(qint64(spec.appointmentMinutes) * 60)));
    // The steps lie before stepEnd: finish at stepEnd, start 55 minutes before, arrival 20 minutes before that.
    QDateTime arrived = stepEnd.addSecs(-75 * 60);
    // The three offsets above and below fit a finished stop. A stop that got less far is corrected
    // next, because its last recorded step must fall on stepEnd.
    QDateTime started = stepEnd.addSecs(-55 * 60);
    QDateTime finished = stepEnd;
    if (spec.reached == 1)
        arrived = stepEnd;
    // The start is now the last step, and the arrival keeps the same 20 minutes before it that a
    // finished stop has.
    if (spec.reached == 2) {
        arrived = stepEnd.addSecs(-20 * 60);
        started = stepEnd;
    }
    if (spec.reached >= 1)
        stop.insert("arrived_at", iso(arrived));
    if (spec.reached >= 2)
        stop.insert("started_at", iso(started));
    if (spec.reached >= 3) {
        stop.insert("finished_at", iso(finished));
        if (spec.appointmentMinutes >= 0) {
            // Measured from the appointment to the arrival, not to the finish. An arrival at
            // minute 205 for an appointment at minute 210 gives -5, which is stored as 0: being
            // early is not recorded as a negative delay.
            const qint64 late = planned.addSecs(qint64(spec.appointmentMinutes) * 60).secsTo(arrived) / 60;
            stop.insert("late_minutes", late > 0 ? late : 0);
        }
        // The fixed gap between arrival and start, 75 - 55 minutes. It has to change together with
        // those offsets.
        stop.insert("waiting_minutes", 20);
    }
    return stop;
}

// Counts days on the local calendar and then sets the wall-clock time, so 7:15 two days ahead
// stays 7:15 local even if the clocks change in between.
QDateTime localAt(const QDateTime &start, int dayOffset, int hour, int minute)
{
    return QDateTime(start.toLocalTime().date().addDays(dayOffset), QTime(hour, minute)).toUTC();
}

} // namespace

// The order of the passes matters: the new trips are added first so that the plans can find them
// by id, the stops are filled next, and the side records come last because they read the finish
// time of the last stop.
void SeedData::seedTripDay(const QDateTime &start)
{
    const QDateTime now = start.toUTC();
    // Year and month of the local date: in March 2026 this is "2603", and trip 120 gets the
    // reference "TS-2603-040".
    const QString ref = start.toLocalTime().toString(QStringLiteral("yyMM"));

    // More trips of the demo drivers: an empty-trailer movement and a paused trip today, a closed one this
    // morning, and trips of the coming days.
    auto add = [&](int id, int driver, const QString &reference, const QString &status, const QString &origin,
                   const QString &destination, const QDateTime &scheduled) {
        SeedTrip trip;
        trip.id = id;
        trip.companyId = 1;
        trip.reference = reference;
        trip.status = status;
        trip.origin = origin;
        trip.destination = destination;
        trip.scheduledAt = scheduled;
        trip.driverId = driver;
        // The plate is taken from the driver's member record. When no member has that id, the trip
        // keeps its default plate.
        if (const SeedMember *m = memberById(driver))
            trip.plate = m->plate;
        addTrip(trip);
    };
    add(120, 3, QStringLiteral("TS-%1-040").arg(ref), QStringLiteral("scheduled"), QStringLiteral("Zaragoza (Plaza)"),
        QStringLiteral("Zaragoza (Logística Ebro)"), localAt(start, 0, 12, 30));
    add(121, 3, QStringLiteral("TS-%1-041").arg(ref), QStringLiteral("paused"), QStringLiteral("Huesca (Walqa)"),
        QStringLiteral("Pamplona (Landaben)"), localAt(start, 0, 17, 30));
    add(123, 3, QStringLiteral("TS-%1-030").arg(ref), QStringLiteral("closed"), QStringLiteral("Zaragoza (PLA-ZA)"),
        QStringLiteral("Zaragoza (Plaza)"), localAt(start, 0, 4, 0));
    add(122, 3, QStringLiteral("TS-%1-042").arg(ref), QStringLiteral("paused"), QStringLiteral("Zaragoza (Plaza)"),
        QStringLiteral("Logroño (El Sequero)"), localAt(start, 2, 7, 15));

    struct Plan
    {
        int tripId;
        QList<StopSpec> stops;
    };
    // Each plan names a trip by id, including trips that are not added here. Within a list the
    // reached values never rise, as in 3, 3, 1 for trip 101, since the time calculation below
    // takes the last reached stop as the most recent one.
    const QList<Plan> plans {
        { 101,
            { { "load", "Logística Ebro S.L.", "Calle Osca 6, 50197 Zaragoza", "CG-55120", "Muelle 12", "976 45 12 30",
                  0, 3 },
                { "load", "Conservas Turolenses S.A.", "Polígono Platea, 44195 Teruel", "CG-55121", "", "", 150, 3 },
                { "unload", "Terminal Príncipe Felipe", "Muelle Príncipe Felipe, 46024 Valencia", "DS-88410",
                    "Muelle 4", "963 93 90 00", 330, 1 } } },
        { 102,
            { { "load", "Naviera del Turia", "Avenida del Puerto 332, 46024 Valencia", "CG-55200", "Muelle 7", "", 0,
                  0 },
                { "unload", "Distribuciones Coslada S.L.", "Calle San Pablo 12, 28823 Coslada", "DS-88500", "", "", 240,
                    0 } } },
        { 120,
            { { "other", "Parking Plaza Norte", "Calle Río de la Plata 18, 50197 Zaragoza", "RECOGIDA_REMOLQUE", "", "",
                  0, 0 },
                { "load", "Logística Ebro S.L.", "Calle Osca 6, 50197 Zaragoza", "EMPTY_AT_LOAD", "Muelle 3", "", 45,
                    0 } } },
        { 121,
            { { "load", "Agropecuaria Walqa", "Parque Tecnológico Walqa, 22197 Huesca", "CG-55310", "", "", 0, 0 },
                { "unload", "Componentes Landaben", "Polígono Landaben, 31012 Pamplona", "DS-88620", "Muelle B", "",
                    180, 0 } } },
        { 123,
            { { "load", "Almacenes PLA-ZA", "Calle Bari 55, 50197 Zaragoza", "CG-55001", "", "", 0, 3 },
                { "unload", "Logística Ebro S.L.", "Calle Osca 6, 50197 Zaragoza", "DS-88001", "Muelle 2", "", 60,
                    3 } } },
        { 113,
            { { "load", "Logística Ebro S.L.", "Calle Osca 6, 50197 Zaragoza", "CG-55400", "Muelle 5", "", 0, 0 },
                { "unload", "Componentes Landaben", "Polígono Landaben, 31012 Pamplona", "DS-88700", "", "", 180,
                    0 } } },
        { 122,
            { { "load", "Logística Ebro S.L.", "Calle Osca 6, 50197 Zaragoza", "CG-55450", "", "", 0, 0 },
                { "unload", "Bodegas El Sequero", "Polígono El Sequero, 26509 Agoncillo", "DS-88750", "", "", 150,
                    0 } } },
        { 103,
            { { "load", "Mercabarna Logística", "Zona Franca, 08040 Barcelona", "CG-54980", "Muelle 21", "", 0, 3 },
                { "unload", "Logística Ebro S.L.", "Calle Osca 6, 50197 Zaragoza", "DS-87900", "", "", 210, 3 } } },
        { 104,
            { { "load", "Logística Ebro S.L.", "Calle Osca 6, 50197 Zaragoza", "CG-55210", "Muelle 3", "", 0, 3 },
                { "unload", "Puerto de Bilbao · Muelle AZ-1", "Zierbena, 48508 Bizkaia", "DS-88520", "AZ-1", "", 240,
                    0 } } },
        { 105,
            { { "load", "Puerto de Bilbao", "Zierbena, 48508 Bizkaia", "CG-55230", "", "", 0, 0 },
                { "unload", "Villalonquéjar Logística", "Polígono Villalonquéjar, 09001 Burgos", "DS-88530", "", "",
                    150, 0 } } },
        { 107,
            { { "load", "Mercamurcia", "Carretera de Mazarrón km 2, 30120 Murcia", "CG-55240", "", "", 0, 3 },
                { "unload", "Terminal Escombreras", "Valle de Escombreras, 30350 Cartagena", "DS-88540", "", "", 90,
                    3 } } },
        { 201,
            { { "load", "Mercavalencia", "Carrer del Rèquiem 1, 46013 Valencia", "FT-1201", "", "", 0, 3 },
                { "unload", "Mercabarna", "Calle Longitudinal 6, 08040 Barcelona", "FT-1202", "", "", 240, 0 } } },
        { 202,
            { { "load", "Mercabarna", "Calle Longitudinal 6, 08040 Barcelona", "FT-1203", "", "", 0, 0 },
                { "unload", "Mercavalencia", "Carrer del Rèquiem 1, 46013 Valencia", "FT-1204", "", "", 240, 0 } } },
    };

    for (const Plan &plan : plans) {
        // A plan whose trip is not in the seed is skipped without an error.
        SeedTrip *trip = tripById(plan.tripId);
        if (!trip)
            continue;
        QJsonArray stops;
        // A finished trip's steps lie around its planned times; a running trip's last step is recent.
        const bool running = trip->status == QLatin1String("in_progress") || trip->status == QLatin1String("paused");
        int order = 1;
        for (int i = 0; i < plan.stops.size(); ++i) {
            const StopSpec &spec = plan.stops[i];
            // Finishing 70 minutes after the appointment puts the arrival 5 minutes before it,
            // given the 75 minutes in stopJson. An appointment at 150 ends at minute 220 with the
            // arrival at 145. The max makes a stop without appointment (-1) count from the planned
            // start.
            QDateTime stepEnd = trip->scheduledAt.addSecs(qint64(std::max(spec.appointmentMinutes, 0) + 70) * 60);
            if (running && spec.reached > 0) {
                // Later stops were reached more recently.
                int lastReached = 0;
                // Finds the index of the last stop reached, which the formula below places 25
                // minutes before now.
                for (int j = 0; j < plan.stops.size(); ++j)
                    if (plan.stops[j].reached > 0)
                        lastReached = j;
                // For a running trip with reached values 3, 3, 1, the last steps lie 325, 175 and
                // 25 minutes before now. The spacing of 150 minutes is wider than the 75 a
                // finished stop takes, so consecutive stops don't overlap.
                stepEnd = now.addSecs(-qint64(25 + (lastReached - i) * 150) * 60);
            }
            // Stop ids come from the trip id: trip 101 gets 1011, 1012 and 1013. They stay unique
            // only while a trip has at most nine stops.
            stops.append(stopJson(plan.tripId * 10 + i + 1, order++, spec, trip->scheduledAt, stepEnd));
        }
        trip->stops = stops;
    }

    // Every other finished trip: its origin and destination as a load and an unload stop, both reached. (The
    // unfinished ones without stops stay so: the shell shows them in its trip sheet.)
    for (SeedTrip &trip : trips) {
        // Stops built by stopJson carry "order", so this key marks the trips already handled by a
        // plan. Stops without it are replaced or cleared below.
        if (!trip.stops.isEmpty() && trip.stops.first().toObject().contains("order"))
            continue;
        // Here "open" counts as finished, just like "closed"; the running states are "in_progress"
        // and "paused".
        const bool done = trip.status == QLatin1String("closed") || trip.status == QLatin1String("open");
        if (!done) {
            // Also drops any earlier stops that lack an order, so after this loop a trip has
            // either complete stops or none.
            trip.stops = QJsonArray {};
            continue;
        }
        const StopSpec load { "load", {}, trip.origin, {}, {}, {}, 0, done ? 3 : 0 };
        const StopSpec unload { "unload", {}, trip.destination, {}, {}, {}, 180, done ? 3 : 0 };
        // The load ends at minute 70 (arrival -5, start 15) and the unload, with its appointment
        // at 180, ends at minute 250 (arrival 175, start 195). Both count as on time. The ids
        // follow the same scheme as the planned stops.
        trip.stops
            = QJsonArray { stopJson(trip.id * 10 + 1, 1, load, trip.scheduledAt, trip.scheduledAt.addSecs(70 * 60)),
                  stopJson(trip.id * 10 + 2, 2, unload, trip.scheduledAt, trip.scheduledAt.addSecs(250 * 60)) };
    }

    // Side records.
    for (SeedTrip &trip : trips) {
        // A reference into the trip, so the inserts change the seed itself and replace values
        // already stored under the same keys.
        QJsonObject &r = trip.record;
        r.insert("activity_kind", QStringLiteral("cargo_transport"));
        // Derived from the id so that it is the same in every run: trip 101 gets "R-4901-BCD".
        r.insert("trailer_plate", QStringLiteral("R-%1-BCD").arg(4800 + trip.id));
        // Spreads the weights from 18000 to 25500 kg in steps of 1250: for trip 101, 101 % 7 is 3,
        // which gives 21750.
        r.insert("cargo_weight_kg", 18000 + (trip.id % 7) * 1250);
        if (trip.status == QLatin1String("closed") || trip.status == QLatin1String("open")) {
            const QJsonArray stops = trip.stops;
            const QString last = stops.isEmpty() ? QString() : stops.last().toObject().value("finished_at").toString();
            // A last stop without a finish time leaves "closed_at" unset, while the carta is still
            // marked as issued below.
            if (!last.isEmpty())
                r.insert("closed_at", last);
            trip.cartaIssued = true;
        }
    }
    // Trips 101 and 104 get the carta by id, whatever their status.
    if (SeedTrip *t = tripById(101))
        t->cartaIssued = true;
    if (SeedTrip *t = tripById(104))
        t->cartaIssued = true;
    // Must follow the loop above, which would otherwise put back the cargo activity and the
    // derived plate "R-4920-BCD".
    if (SeedTrip *t = tripById(120)) {
        t->record.insert("activity_kind", QStringLiteral("empty_trailer_movement"));
        t->record.insert("counts_as_freight", false);
        t->record.insert("trailer_plate", QStringLiteral("R-7731-BBX"));
    }
    // Trip 121 was added as paused, so this key also carries the reason for a pause.
    if (SeedTrip *t = tripById(121))
        t->record.insert("cancellation_reason", QStringLiteral("El cliente pide aplazar la carga hasta el lunes."));
    if (SeedTrip *t = tripById(106))
        t->record.insert("cancellation_reason", QStringLiteral("Carga aplazada por el cliente."));
    // The trip's own reference comes first in the list, followed by one more.
    if (SeedTrip *t = tripById(102))
        t->record.insert("references", QJsonArray { t->reference, QStringLiteral("PED-20931") });
    // Extra work of the demo driver's first trip: a day of extra hours that leaves the loaded trailer at a parking
    // on its way to the port.
    if (SeedTrip *t = tripById(101))
        t->record.insert("extra_work",
            QJsonObject { { "work_type", "jornada" }, { "start_time", "06:00" }, { "end_time", "14:00" },
                { "route_data",
                    QJsonObject { { "origin", QJsonObject { { "name", "Logística Ebro S.L." } } },
                        { "parking", QJsonObject { { "name", "Parking Plaza Zaragoza" } } },
                        { "destination", QJsonObject { { "name", "Terminal Príncipe Felipe" } } } } } });
}

} // namespace quorvane::devserver
