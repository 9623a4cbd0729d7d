/*
 * Places a company's demo trucks on the map from the clock alone: a position follows from the
 * truck's road, speed and starting offset, and nothing is stored between reads. demoFleet builds
 * the trucks, and the row functions turn one of them into JSON for a given time. Positions go
 * through distanceAt, which gives the kilometres driven, and demoRoadPoint, which folds them onto
 * the road. Rows built with the same `now` therefore agree with one another.
 */
#include "devserver/seed_fleet.h"

#include "devserver/seed.h"

#include <QTimeZone>

#include <cmath>

namespace quorvane::devserver {

namespace {

constexpr double centreLat = 40.4168;
constexpr double centreLon = -3.7038;

// Kilometres driven since midnight UTC plus the truck's offset. With an offset of 3.1 km and 79
// km/h, 02:00 UTC gives 3.1 + 158 = 161.1 km. A speed of 0 leaves just the offset, so a parked
// truck stays put.
double distanceAt(const DemoTruck &truck, const QDateTime &at)
{
    const double hours = double(at.toMSecsSinceEpoch() % (24LL * 3600 * 1000)) / 3600000.0;
    return truck.phaseKm + truck.speedKmh * hours;
}

QString iso(const QDateTime &at)
{
    return at.toUTC().toString(Qt::ISODateWithMs);
}

QJsonObject point(const DemoTruck &truck, const QDateTime &at)
{
    const QPointF p = demoRoadPoint(truck.road, distanceAt(truck, at));
    return QJsonObject { { "lat", p.y() }, { "lng", p.x() }, { "at", iso(at) } };
}

// Whole seconds, so that every read within the same second gives the same fix.
QDateTime fixTime(const QDateTime &now)
{
    return QDateTime::fromMSecsSinceEpoch(now.toMSecsSinceEpoch() / 1000 * 1000, Qt::UTC);
}

QJsonObject motion(const DemoTruck &truck, const QDateTime &now)
{
    const QDateTime at = fixTime(now);
    QJsonArray trail;
    // The trail runs from 180 seconds ago to now, oldest first. On a congested truck the points
    // from 120 to 40 seconds ago are congested, the older ones slowed, and the last 30 seconds
    // carry neither mark.
    for (int i = 18; i >= 0; --i) {
        QJsonObject p = point(truck, at.addSecs(-10 * i));
        if (truck.mode == DemoTruck::Mode::Congested && i <= 12 && i >= 4)
            p.insert("congested", true);
        else if (truck.mode == DemoTruck::Mode::Congested && i > 12)
            p.insert("slowed", true);
        trail.append(p);
    }
    QJsonArray live;
    for (int i = 4; i >= 0; --i)
        live.append(point(truck, at.addSecs(-i)));
    const bool congested = truck.mode == DemoTruck::Mode::Congested;
    QJsonObject m { { "road_position", point(truck, at) }, { "road_trail", trail }, { "live_positions", live },
        { "position_source", "gps-live" }, { "stale", false }, { "in_facility_zone", false },
        { "in_traffic", congested }, { "speed_kmh", int(std::round(truck.speedKmh)) } };
    if (congested) {
        const QPointF wait = demoRoadPoint(truck.road, distanceAt(truck, at) - 1.0);
        // Unix seconds, unlike the ISO text of the other times. The wait began 15 minutes ago and
        // lasted 420 seconds, so it ended 8 minutes ago.
        const double start = double(at.toSecsSinceEpoch() - 900);
        m.insert("traffic_waits",
            QJsonArray { QJsonObject { { "lat", wait.y() }, { "lng", wait.x() }, { "start", start },
                { "end", start + 420 }, { "congested", true }, { "traffic_verified", true } } });
    }
    return m;
}

} // namespace

QPointF demoOffsetKm(double eastKm, double northKm)
{
    // A degree of longitude shrinks with the cosine of the centre's latitude, to about 84.75 km
    // here. demoKm uses the same factors; change both together or road lengths stop matching the
    // offsets.
    return QPointF(centreLon + eastKm / (111.32 * std::cos(centreLat * M_PI / 180)), centreLat + northKm / 110.57);
}

// Thirteen points from 4 to 28 km out, with the angle counted anticlockwise from east (90 is
// north). Each is pushed sideways by at most 0.3 km, and the angle also shifts that wave, so the
// roads bend differently.
QList<QPointF> demoRadial(double angleDegrees)
{
    QList<QPointF> line;
    const double a = angleDegrees * M_PI / 180;
    for (int i = 0; i <= 12; ++i) {
        const double d = 4 + i * 2.0;
        const double bend = 0.3 * std::sin(i * 0.7 + angleDegrees);
        line.append(demoOffsetKm(std::cos(a) * d - std::sin(a) * bend, std::sin(a) * d + std::cos(a) * bend));
    }
    return line;
}

double demoKm(QPointF a, QPointF b)
{
    const double dx = (b.x() - a.x()) * 111.32 * std::cos(centreLat * M_PI / 180);
    const double dy = (b.y() - a.y()) * 110.57;
    return std::hypot(dx, dy);
}

double demoRoadLength(const QList<QPointF> &road)
{
    double sum = 0;
    for (qsizetype i = 1; i < road.size(); ++i)
        sum += demoKm(road[i - 1], road[i]);
    return sum;
}

// Folds the distance into a drive there and back. On a 24 km road, 30 km is 6 km into the return
// leg, so d becomes 48 - 30 = 18. An empty road gives a null point, and a road without length its
// first point.
QPointF demoRoadPoint(const QList<QPointF> &road, double distanceKm)
{
    const double length = demoRoadLength(road);
    if (road.size() < 2 || length <= 0)
        return road.isEmpty() ? QPointF() : road.first();
    double d = std::fmod(distanceKm, 2 * length);
    // fmod keeps the sign, so a negative distance is moved up by one round trip: -5 on a 24 km
    // road becomes 43, then 5.
    if (d < 0)
        d += 2 * length;
    if (d > length)
        d = 2 * length - d;
    for (qsizetype i = 1; i < road.size(); ++i) {
        const double step = demoKm(road[i - 1], road[i]);
        // Repeated points have no length and are passed over, as f would divide by zero.
        if (d <= step && step > 0) {
            const double f = d / step;
            return road[i - 1] + (road[i] - road[i - 1]) * f;
        }
        d -= step;
    }
    // Reached when rounding leaves d slightly beyond the last segment.
    return road.last();
}

QList<DemoTruck> demoFleet(SeedData &seed, int companyId)
{
    static const double angles[] = { 80, 30, -30, -85, -150, 145, -110, 80, -30, -150, 30, -85 };
    static const char *names[] = { "Lucía Navarro", "Javier Prieto", "Marta Gil", "Andrés Molina", "Elena Rubio",
        "Sergio Ortega", "Nuria Serrano", "Pablo Castro", "Irene Delgado", "Raúl Méndez", "Alba Vidal", "Hugo Cano" };
    static const char *plates[] = { "2211BBC", "3322CCD", "4433DDF", "5544FFG", "6655GGH", "7766HHJ", "8877JJK",
        "9988KKL", "1099LLM", "2100MMN", "3201NNP", "4302PPR" };
    QList<DemoTruck> fleet;
    for (const SeedVehicle &vehicle : seed.vehicles) {
        if (vehicle.companyId != companyId)
            continue;
        DemoTruck t;
        t.vehicleId = vehicle.id;
        t.plate = vehicle.plate;
        const SeedMember *driver = seed.memberById(vehicle.driverId);
        // A driver of another company is ignored: memberId stays 0 and the name empty, which the
        // rows send as null.
        if (driver && driver->companyId == companyId) {
            t.memberId = driver->id;
            t.driverName = driver->fullName;
        }
        fleet.append(t);
    }
    // Made-up trucks fill the fleet up to twelve. i counts only these, so it stays within the
    // twelve plates and names even when no truck is seeded.
    for (int i = 0; fleet.size() < 12; ++i) {
        DemoTruck t;
        t.vehicleId = 900 + i;
        t.plate = QString::fromLatin1(plates[i]);
        t.driverName = QString::fromUtf8(names[i]);
        fleet.append(t);
    }
    // Road, speed and mode go by the place in the list, so reordering the seeded vehicles hands
    // them to other trucks.
    for (qsizetype i = 0; i < fleet.size(); ++i) {
        DemoTruck &t = fleet[i];
        t.shiftId = QStringLiteral("demo-%1-%2").arg(companyId).arg(t.vehicleId);
        t.trailerPlate = QStringLiteral("R-%1").arg(4100 + i * 37);
        if (i == 9) {
            // The central avenue.
            t.road = { demoOffsetKm(0.2, -4), demoOffsetKm(0.3, -1), demoOffsetKm(0.5, 0), demoOffsetKm(0.8, 2),
                demoOffsetKm(1.0, 4) };
            t.speedKmh = 35;
        } else {
            t.road = demoRadial(angles[i % 12]);
            // Gives 72 to 93 km/h: index 4 gets 72 + 28 % 22 = 78.
            t.speedKmh = 72 + (i * 7) % 22;
        }
        t.phaseKm = 3.1 * double(i);
        // The modes come after the speeds because two of them replace the speed set above.
        if (i == 2) {
            t.mode = DemoTruck::Mode::Congested;
            t.speedKmh = 14;
        } else if (i == 5) {
            t.mode = DemoTruck::Mode::Parked;
            t.speedKmh = 0;
        } else if (i == 7) {
            t.mode = DemoTruck::Mode::Pending;
        }
    }
    return fleet;
}

QJsonObject demoFleetRow(const DemoTruck &truck, const QDateTime &now)
{
    // A driver who is not a member gets a text id made from the plate. demoLiveRow has to build
    // the same value for the two rows to match.
    const QJsonValue member = truck.memberId ? QJsonValue(truck.memberId) : QJsonValue(QString("demo-") + truck.plate);
    QJsonObject row { { "id", truck.vehicleId }, { "plate", truck.plate }, { "trailer_plate", truck.trailerPlate },
        { "driver_id", truck.memberId ? QJsonValue(truck.memberId) : QJsonValue() }, { "member_id", member },
        { "driver_name", truck.driverName.isEmpty() ? QJsonValue() : QJsonValue(truck.driverName) },
        { "shift_id", truck.shiftId }, { "active", true } };
    QJsonObject last = point(truck, fixTime(now).addSecs(-1));
    last.insert("recorded_at", last.take("at"));
    row.insert("last_position", last);
    if (truck.mode != DemoTruck::Mode::Pending)
        row.insert("motion", motion(truck, now));
    if (truck.vehicleId % 4 == 1)
        row.insert("facility_presence", QJsonObject { { "role", "waiting" }, { "company_name", "Logística Centro" } });
    return row;
}

QJsonObject demoLiveRow(const DemoTruck &truck, const QDateTime &now)
{
    const QJsonValue member = truck.memberId ? QJsonValue(truck.memberId) : QJsonValue(QString("demo-") + truck.plate);
    QJsonObject m = motion(truck, now);
    m.remove("road_trail");
    m.remove("traffic_waits");
    return QJsonObject { { "shift_id", truck.shiftId }, { "member_id", member }, { "motion", m } };
}

QJsonObject demoCatalogRow(const DemoTruck &truck, const QDateTime &now)
{
    // A parked truck was last recorded 90 minutes ago; with a speed of 0 that is the place where
    // it still stands.
    QJsonObject last = point(truck, fixTime(now).addSecs(truck.mode == DemoTruck::Mode::Parked ? -5400 : -1));
    last.insert("recorded_at", last.take("at"));
    last.insert("shift_id", truck.shiftId);
    return QJsonObject { { "plate", truck.plate },
        { "driver_name", truck.driverName.isEmpty() ? QJsonValue() : QJsonValue(truck.driverName) },
        { "active", truck.mode != DemoTruck::Mode::Parked }, { "trailer_plate", truck.trailerPlate },
        { "shift_id", truck.shiftId }, { "member_id", truck.memberId ? QJsonValue(truck.memberId) : QJsonValue() },
        { "last_position", last } };
}

QJsonObject demoShiftDetail(const DemoTruck &truck, const QDateTime &now)
{
    QJsonArray stops;
    const double here = distanceAt(truck, now);
    // Stop i lies 6 * i km back, began i hours ago and lasted 12 * i minutes: the second ran from
    // 120 to 96 minutes ago. Soon after midnight UTC the distance can be negative, which
    // demoRoadPoint accepts.
    for (int i = 1; i <= 2; ++i) {
        const QPointF p = demoRoadPoint(truck.road, here - 6.0 * i);
        stops.append(QJsonObject { { "lat", p.y() }, { "lng", p.x() }, { "minutes", 12 * i },
            { "from", iso(now.addSecs(-3600 * i)) }, { "to", iso(now.addSecs(-3600 * i + 720 * i)) } });
    }
    QJsonArray points;
    for (int i = 30; i >= 0; --i)
        points.append(point(truck, fixTime(now).addSecs(-60 * i)));
    return QJsonObject { { "black_stops", stops }, { "points", points }, { "trip_points", QJsonArray() } };
}

} // namespace quorvane::devserver
