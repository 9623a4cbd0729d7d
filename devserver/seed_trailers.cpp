#include "devserver/seed_trailers.h"

#include "devserver/seed.h"

#include <QDateTime>

namespace quorvane::devserver {

namespace {

QString at(const QDateTime &now, qint64 minutesAgo)
{
    return now.addSecs(-60 * minutesAgo).toUTC().toString(Qt::ISODateWithMs);
}

QJsonObject merged(QJsonObject base, const QJsonObject &more)
{
    for (auto it = more.begin(); it != more.end(); ++it)
        base.insert(it.key(), it.value());
    return base;
}

} // namespace

TrailerStock TrailerStock::demo(SeedData &seed)
{
    const QDateTime now = seed.now();
    const QJsonObject coslada { { "parking_name", "Depósito Coslada" },
        { "parking_address", "Avenida de la Industria 12, 28823 Coslada, Madrid" }, { "parking_pin_id", 9001 },
        { "storage_kind", "parking" } };
    const QJsonObject plaza { { "parking_name", "Parking Plaza Zaragoza" },
        { "parking_address", "Calle Bari 55, 50197 Zaragoza" }, { "parking_pin_id", 9002 },
        { "storage_kind", "parking" } };
    const QJsonObject conservas { { "parking_name", "Conservas del Ebro" },
        { "parking_address", "Carretera de Logroño km 8, 50011 Zaragoza" }, { "parking_pin_id", 9003 },
        { "storage_key", "dock:9003" }, { "storage_kind", "dock" }, { "dock_company_name", "Conservas del Ebro" } };
    const QJsonObject norte { { "parking_name", "Parking Norte Alcalá" },
        { "parking_address", "Calle Río Henares 4, 28806 Alcalá de Henares" }, { "parking_pin_id", 9004 },
        { "storage_kind", "parking" } };

    const auto trip = [&seed](int id) {
        QJsonObject keys { { "trip_id", id } };
        if (SeedTrip *t = seed.tripById(id)) {
            keys.insert("trip_reference", t->reference);
            keys.insert("trip_origin", t->origin);
            keys.insert("trip_destination", t->destination);
        }
        return keys;
    };
    const auto loaded = [](const QString &plate) {
        return QJsonObject { { "source", "loaded" }, { "load_state", "loaded" }, { "trailer_plate", plate } };
    };
    const auto empty = [](const QString &plate) {
        return QJsonObject { { "source", "empty" }, { "load_state", "empty" }, { "trailer_plate", plate } };
    };

    TrailerStock stock;
    const auto add = [&stock](int id, const QJsonObject &data) { stock.rows.append(StockRow { id, 1, false, data }); };

    // Loaded: stored at Coslada for a scheduled trip, unassigned.
    add(501,
        merged(merged(merged(loaded("R4521BCF"), coslada), trip(102)),
            { { "state", "stored" }, { "stored_at", at(now, 26 * 60) }, { "loading_company", "Cítricos del Turia" },
                { "unloading_company", "Hipermercados Centro" }, { "assignment_version", 1 } }));
    // Loaded: stored at Coslada, assigned to Carlos for a paused trip.
    add(502,
        merged(merged(merged(loaded("R7788DKL"), coslada), trip(104)),
            { { "state", "stored" }, { "stored_at", at(now, 5 * 60) }, { "assigned", true },
                { "assigned_member_id", 3 }, { "assigned_driver_name", "Carlos Conductor" },
                { "assignment_version", 2 }, { "title", "Refrigerado 13,6 m" },
                { "reason", "Descanso semanal del conductor" } }));
    // Loaded: on its way to Parking Plaza.
    add(503,
        merged(merged(merged(loaded("R1122FGH"), plaza), trip(101)),
            { { "state", "en_route" }, { "started_at", at(now, 40) }, { "assignment_version", 0 } }));
    // Loaded: left at the Conservas docks, awaiting the loading confirmation.
    add(504,
        merged(merged(merged(loaded("R3344JKL"), conservas), trip(105)),
            { { "state", "stored" }, { "dock", "3" }, { "awaiting_loading", true }, { "stored_at", at(now, 90) },
                { "loading_handover", QJsonObject { { "version", 1 } } }, { "loading_company", "Conservas del Ebro" },
                { "loading_at", at(now, -120) }, { "assignment_version", 0 } }));
    // Loaded, registered by traffic in the stock itself.
    add(505,
        merged(merged(loaded("R9090MNP"), plaza),
            { { "state", "stored" }, { "editable_inventory", true }, { "title", "Palets de cerámica" },
                { "stored_at", at(now, 3 * 24 * 60) },
                { "location_correction", QJsonObject { { "recorded_at", at(now, 3 * 24 * 60) } } } }));
    // Empty at the Conservas docks with a load estimate; it is the trailer the planner dispatches by id 1.
    add(1,
        merged(merged(empty("R1357KLM"), conservas),
            { { "state", "available" }, { "dock", "7" }, { "created_at", at(now, 5 * 60) },
                { "load_estimate", QJsonObject { { "percent", 72 }, { "confirmed", false } } } }));
    // Empty, available at Coslada.
    add(601, merged(merged(empty("R2468QRS"), coslada), { { "state", "available" }, { "created_at", at(now, 300) } }));
    // Empty, coupled to Diana's truck, standing at Parking Plaza.
    add(602,
        merged(merged(empty("R1470TUV"), plaza),
            { { "state", "available" }, { "coupled_member_id", 4 }, { "created_at", at(now, 2 * 24 * 60) },
                { "title", "Lona 13,6 m" } }));
    // Empty, to be relocated under an open incident.
    add(603,
        merged(merged(empty("R5511WXY"), plaza),
            { { "state", "available" }, { "move_incident_id", 1 }, { "created_at", at(now, 600) },
                { "reason", "Dejado fuera de la zona del parking" } }));
    // Empty, on its way to Coslada.
    add(604, merged(merged(empty("R8642ZAB"), coslada), { { "state", "in_transit" }, { "created_at", at(now, 30) } }));
    // Loaded, at Parking Plaza: moved only under the open incident of its trip.
    add(605,
        merged(merged(merged(loaded("R7007EFG"), plaza), trip(101)),
            { { "state", "stored" }, { "stored_at", at(now, 8 * 60) }, { "loading_company", "Cítricos del Turia" },
                { "assignment_version", 0 } }));
    for (const QJsonObject &incident : seed.incidents)
        if (incident.value("trip_id").toString() == QLatin1String("101")
            && incident.value("kind").toString() == QLatin1String("late_arrival"))
            stock.rows.last().moveIncidentId = incident.value("id").toInt();
    // Loaded, at Coslada: its trip has no incident about it yet; a move opens one first.
    add(606,
        merged(merged(merged(loaded("R8118GHJ"), coslada), trip(102)),
            { { "state", "stored" }, { "stored_at", at(now, 12 * 60) }, { "assignment_version", 0 } }));
    stock.rows.last().moveTripId = 102;
    // Coupled to Diana's truck for her paused trip; not in the stock.
    if (const SeedTrip *t = seed.tripById(104))
        stock.couplings.append(StockCoupling { 8104, t->companyId, t->trailerPlate, t->driverId, t->id });
    // A parking without trailers.
    add(700, merged(norte, { { "source", "parking_site" } }));
    return stock;
}

void seedTrailerTrips(SeedData &seed)
{
    if (SeedTrip *t = seed.tripById(104))
        t->trailerPlate = QStringLiteral("R6060CDE");
    // `conductor`'s running trip carries the trailer traffic assigned to him (the one trip planning shows).
    if (SeedTrip *t = seed.tripById(101); t && t->trailerPlate.isEmpty())
        t->trailerPlate = QStringLiteral("R1234BCD");
}

} // namespace quorvane::devserver
