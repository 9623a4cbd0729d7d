/*
 * Makes up the recorded side of demo trips: GPS traces, road-matched traces, the schedule report
 * and its PDF. Points are computed on request: the trip's id picks the road and the step times in
 * its stops give the time span, so the same trip and clock give the same points. scheduleReport
 * builds the JSON that schedulePdf prints, and can add a route made with the same helpers as the
 * two trace calls. recordsStore remembers when a trip's road trace was first read, which decides
 * how long the answer stays pending.
 */
#include "devserver/seed_records.h"

#include "devserver/seed.h"
#include "devserver/seed_fleet.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFont>
#include <QJsonDocument>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace quorvane::devserver {

namespace {

// The point at a fraction (0 … 1) of the road's length.
QPointF along(const QList<QPointF> &road, double fraction)
{
    // Takes segment lengths off the distance left until one contains it. On segments of 4 and 6 km
    // a fraction of 0.7 means 7 km: 4 are used up, and the other 3 end halfway along the second.
    // Zero-length segments are passed over to avoid dividing by zero. A remainder left by rounding
    // ends at the last point, so the road must not be empty.
    double left = std::clamp(fraction, 0.0, 1.0) * demoRoadLength(road);
    for (qsizetype i = 1; i < road.size(); ++i) {
        const double step = demoKm(road[i - 1], road[i]);
        if (left <= step && step > 0)
            return road[i - 1] + (road[i] - road[i - 1]) * (left / step);
        left -= step;
    }
    return road.last();
}

// The road a trip drove: `conductora`'s trip from Barcelona comes in on the A-2, `conductor`'s running trip goes
// out on the A-3, every other trip on a radial picked by its id.
QList<QPointF> tripRoad(const SeedTrip &trip)
{
    // The id indexes this table and must not be negative: 104 % 7 is 6 and picks -110, 114 % 7 is
    // 2 and picks -30, the same radial as trip 101.
    static const double angles[] = { 80, 30, -30, -85, -150, 145, -110 };
    if (trip.id == 103) {
        QList<QPointF> road = demoRadial(30);
        std::reverse(road.begin(), road.end());
        return road;
    }
    if (trip.id == 101)
        return demoRadial(-30);
    return demoRadial(angles[trip.id % 7]);
}

// A paused trip counts as running, so its recording still extends to now.
bool running(const SeedTrip &trip)
{
    return trip.status == QLatin1String("in_progress") || trip.status == QLatin1String("paused");
}

// The first and last recorded step of the trip (a running trip records until now).
std::pair<QDateTime, QDateTime> recordedSpan(const SeedTrip &trip, const QDateTime &now)
{
    // Takes the earliest and latest step time over all stops; appointments do not count. Steps at
    // 08:00 and 09:10 with the clock at 11:00 give 08:00 to 09:10 for a finished trip and 08:00 to
    // 11:00 for a running one. With no valid step both ends stay invalid, even for a running trip.
    QDateTime first, last;
    for (const QJsonValue &value : trip.stops) {
        const QJsonObject stop = value.toObject();
        for (const char *key : { "arrived_at", "started_at", "finished_at" }) {
            const QDateTime time = QDateTime::fromString(stop.value(QLatin1String(key)).toString(), Qt::ISODateWithMs);
            if (!time.isValid())
                continue;
            if (!first.isValid() || time < first)
                first = time;
            if (!last.isValid() || time > last)
                last = time;
        }
    }
    if (running(trip) && first.isValid())
        last = now;
    return { first, last };
}

// How far along its road the truck is at the end of the recording.
double reachedFraction(const SeedTrip &trip)
{
    // gpsPoints and roadPoints both scale by this, so the raw and the matched line end at the same
    // place, apart from the scatter.
    return running(trip) ? 0.7 : 1.0;
}

QString iso(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// These fractions are of the whole road, not of the part driven; trip 101's stop at 0.4 lies
// within the 0.7 a running truck has covered. Other trips than 103 and 101 get an empty list.
QJsonArray blackStops(const SeedTrip &trip)
{
    const QList<QPointF> road = tripRoad(trip);
    QJsonArray stops;
    const auto add = [&](double fraction, double minutes) {
        const QPointF p = along(road, fraction);
        stops.append(QJsonObject { { "lat", p.y() }, { "lng", p.x() }, { "minutes", minutes } });
    };
    if (trip.id == 103) {
        add(0.35, 18);
        add(0.72, 12.5);
    } else if (trip.id == 101) {
        add(0.4, 9);
    }
    return stops;
}

// Spreads samples evenly in time and distance, the first at the start of the span and the last at
// its end. The result is either empty or at least two points long.
QJsonArray gpsPoints(const SeedTrip &trip, const QDateTime &now)
{
    const auto [first, last] = recordedSpan(trip, now);
    QJsonArray points;
    if (!first.isValid() || !(last > first))
        return points;
    const QList<QPointF> road = tripRoad(trip);
    const qint64 seconds = first.secsTo(last);
    // Roughly one point every two minutes: one hour gives 30, and from 13 h 20 min on the count
    // stays at 400 while the spacing grows. The floor of 2 keeps n - 1 above zero.
    const int n = int(std::clamp<qint64>(seconds / 120, 2, 400));
    for (int i = 0; i < n; ++i) {
        const double f = double(i) / (n - 1);
        // The scatter added next depends on the index alone, not on a random source, so repeated
        // reads of a finished trip give the same points and the same trace_hash.
        QPointF p = along(road, f * reachedFraction(trip));
        // A few metres of GPS scatter around the road.
        p += QPointF(0.00006 * std::sin(i * 1.7), 0.00005 * std::cos(i * 2.3));
        points.append(
            QJsonObject { { "lat", p.y() }, { "lng", p.x() }, { "at", iso(first.addSecs(qint64(seconds * f))) } });
    }
    return points;
}

// QJsonObject keeps its keys sorted, so the order of insertion does not change the hash. The first
// 32 of 64 hex digits are kept. A value that is neither array nor object would hash as an empty
// object.
QString hashOf(const QJsonValue &value)
{
    const QByteArray bytes = value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                                             : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(32));
}

// Samples the driven part about every 150 m, so 21 km gives about 140 points; f runs from 0 to 1
// over that part, not over the whole road.
QJsonArray roadPoints(const SeedTrip &trip)
{
    const QList<QPointF> road = tripRoad(trip);
    const double reach = reachedFraction(trip);
    const int n = std::max(2, int(demoRoadLength(road) * reach / 0.15));
    QJsonArray points;
    for (int i = 0; i < n; ++i) {
        const double f = double(i) / (n - 1);
        // A piece the matcher could not place: left out, the next point starts after a break.
        if (f > 0.78 && f < 0.82)
            continue;
        const QPointF p = along(road, f * reach);
        QJsonObject point { { "lat", p.y() }, { "lng", p.x() } };
        // Marks the first sample after the gap, whose predecessor, 1 / (n - 1) back, is still at
        // or below 0.82. With 141 samples, 110 to 114 are left out and 115, at about 0.821,
        // carries the break.
        if (f >= 0.82 && f - 1.0 / (n - 1) <= 0.82)
            point.insert("break_before", true);
        // Points outside the two traffic stretches lack these keys altogether instead of holding
        // false.
        if (f > 0.45 && f <= 0.52) {
            point.insert("traffic_verified", true);
            point.insert("congested", true);
        } else if (f > 0.6 && f <= 0.68) {
            point.insert("traffic_verified", true);
            point.insert("slowed", true);
        }
        points.append(point);
    }
    return points;
}

// With last set, later matches overwrite earlier ones; otherwise the first match ends the loop. No
// match gives an empty object, whose times read as invalid through timeOf.
QJsonObject stopByKind(const SeedTrip &trip, const QString &kind, bool last = false)
{
    QJsonObject found;
    for (const QJsonValue &value : trip.stops) {
        if (value.toObject().value("kind").toString() != kind)
            continue;
        found = value.toObject();
        if (!last)
            break;
    }
    return found;
}

// A missing or unreadable value gives an invalid time. It stays invalid when seconds are added,
// and iso turns it into an empty string.
QDateTime timeOf(const QJsonObject &stop, const char *key)
{
    return QDateTime::fromString(stop.value(QLatin1String(key)).toString(), Qt::ISODateWithMs);
}

// The vocabulary flips after each stop, even one without recorded steps: a load stop first in the
// list yields load_arrived, load_start and load_finish, and an unload stop after it
// arrived_unload, start_unload and finish_unload. Readers have to accept both spellings.
QJsonArray events(const SeedTrip &trip)
{
    QJsonArray list;
    bool newVocabulary = false;
    for (const QJsonValue &value : trip.stops) {
        const QJsonObject stop = value.toObject();
        const bool load = stop.value("kind").toString() == QLatin1String("load");
        const QString title = stop.value("business_name").toString().isEmpty() ? stop.value("place").toString()
                                                                                : stop.value("business_name").toString();
        // The two vocabularies of the same moments, one per stop.
        const QStringList kinds = newVocabulary
            ? QStringList { load ? "arrived_load" : "arrived_unload", load ? "start_load" : "start_unload",
                  load ? "finish_load" : "finish_unload" }
            : QStringList { load ? "load_arrived" : "unload_arrived", load ? "load_start" : "unload_start",
                  load ? "load_finish" : "unload_finish" };
        newVocabulary = !newVocabulary;
        const char *keys[] = { "arrived_at", "started_at", "finished_at" };
        for (int i = 0; i < 3; ++i) {
            // A step that has not happened has no string and yields no event. kinds and keys are
            // both read with i, so their orders must match.
            if (!stop.value(QLatin1String(keys[i])).isString())
                continue;
            list.append(QJsonObject { { "kind", kinds[i] }, { "title", title },
                { "source", i == 1 ? "driver" : "gps_zone" }, { "at", stop.value(QLatin1String(keys[i])) } });
        }
    }
    return list;
}

} // namespace

// Created on the first call and shared by the whole process; callers get a reference and change it
// in place.
RecordsStore &recordsStore()
{
    static RecordsStore store;
    return store;
}

QJsonObject recordedGpsTrace(SeedData &seed, const SeedTrip &trip)
{
    const QJsonArray points = gpsPoints(trip, seed.now());
    const SeedMember *driver = seed.memberById(trip.driverId);
    QJsonObject answer { { "points", points }, { "black_stops", points.isEmpty() ? QJsonArray {} : blackStops(trip) },
        { "vehicle",
            QJsonObject { { "driver_name", driver ? driver->fullName : QString() }, { "plate", trip.plate } } } };
    // The status open counts as finished here. A running trace gets no hash, since its points
    // change as the clock moves on.
    const bool finished = trip.status == QLatin1String("closed") || trip.status == QLatin1String("open")
        || trip.status == QLatin1String("transferred");
    if (finished && points.size() >= 2)
        answer.insert("trace_hash", hashOf(points));
    return answer;
}

// The first read stores now, and reads within roadTracePendingSeconds of it answer pending, so a
// client has to ask again. After that the answer is ready, or unavailable if nothing was recorded.
// Cancelled trips are answered before the store is touched and get no entry there.
QJsonObject roadTrace(SeedData &seed, const SeedTrip &trip, const QDateTime &now)
{
    Q_UNUSED(seed);
    // Road matching is switched off for cancelled trips.
    if (trip.status == QLatin1String("cancelled"))
        return QJsonObject { { "status", "disabled" }, { "points", QJsonArray {} }, { "unmatched_chunks", 0 } };
    RecordsStore &store = recordsStore();
    if (!store.firstRoadTraceRead.contains(trip.id))
        store.firstRoadTraceRead.insert(trip.id, now);
    if (store.firstRoadTraceRead.value(trip.id).secsTo(now) < roadTracePendingSeconds)
        return QJsonObject { { "status", "pending" }, { "points", QJsonArray {} }, { "unmatched_chunks", 0 } };
    if (gpsPoints(trip, now).size() < 2)
        return QJsonObject { { "status", "unavailable" }, { "points", QJsonArray {} }, { "unmatched_chunks", 0 } };
    // The one unmatched chunk is the gap roadPoints leaves between 0.78 and 0.82.
    return QJsonObject { { "status", "ready" }, { "points", roadPoints(trip) }, { "unmatched_chunks", 1 } };
}

// Assembles the report in layers: the basic fields, extras for trips 103 and 114, the hash, and
// the route if asked for. Inserting a key again replaces its value, which is how the empty
// deposits and site visits get filled.
QJsonObject scheduleReport(SeedData &seed, const SeedTrip &trip, bool includeRoute, const QDateTime &now)
{
    const SeedMember *driver = seed.memberById(trip.driverId);
    const QString driverName = driver ? driver->fullName : QString();
    const QString trailerPlate = trip.record.value("trailer_plate").toString();
    QJsonObject report { { "reference", trip.reference },
        { "activity_kind", trip.record.value("activity_kind").toString(QStringLiteral("cargo_transport")) },
        { "active", running(trip) }, { "status", trip.status } };

    QJsonArray stops;
    for (const QJsonValue &value : trip.stops) {
        const QJsonObject s = value.toObject();
        QJsonObject stop { { "kind", s.value("kind") }, { "place", s.value("place") } };
        for (const char *key : { "business_name", "arrived_at", "started_at", "finished_at", "reference" })
            if (s.contains(QLatin1String(key)))
                stop.insert(QLatin1String(key), s.value(QLatin1String(key)));
        stops.append(stop);
    }
    QJsonObject segment { { "reference", trip.reference }, { "driver_name", driverName }, { "plate", trip.plate },
        { "trailer_plate", trailerPlate }, { "status", trip.status }, { "stops", stops } };
    report.insert("segments", QJsonArray { segment });
    report.insert("deposits", QJsonArray {});
    report.insert("site_visits", QJsonArray {});
    report.insert("events", events(trip));

    const QJsonObject load = stopByKind(trip, QStringLiteral("load"));
    const QJsonObject unload = stopByKind(trip, QStringLiteral("unload"), true);
    // Repeats the offsets of the parking with seed id 4 in demoPlaces, whose name and address are
    // copied below; nothing links them.
    const QPointF parking = demoOffsetKm(9.5, 5.6);
    if (trip.id == 103) {
        // A deposit on the way, the customer sites entered and left, and where the trailer stands now.
        const QDateTime stored = timeOf(load, "finished_at").addSecs(40 * 60);
        // With loading finished at 08:00 the trailer is stored at 08:40 and collected at 09:15.
        const QDateTime collected = stored.addSecs(35 * 60);
        report.insert("deposits",
            QJsonArray { QJsonObject { { "plate", trailerPlate }, { "parking_name", "Parking A-2 Camiones" },
                { "stored_at", iso(stored) }, { "collected_at", iso(collected) } } });
        QJsonArray visits;
        for (const QJsonObject &stop : { load, unload }) {
            // The visit starts five minutes before arrival and ends four after finishing: 10:00 to
            // 10:30 becomes 09:55 to 10:34, or 2340 seconds. A stop lacking either time gives no
            // visit.
            const QDateTime in = timeOf(stop, "arrived_at").addSecs(-5 * 60);
            const QDateTime out = timeOf(stop, "finished_at").addSecs(4 * 60);
            if (!in.isValid() || !out.isValid())
                continue;
            visits.append(QJsonObject { { "company_name", stop.value("business_name").toString(stop.value("place").toString()) },
                { "entered_at", iso(in) }, { "exited_at", iso(out) }, { "duration_seconds", double(in.secsTo(out)) } });
        }
        report.insert("site_visits", visits);
        report.insert("trailer_location",
            QJsonObject { { "plate", trailerPlate }, { "parking_name", "Parking A-2 Camiones" },
                { "parking_address", "Autovía del Nordeste km 12" },
                { "stored_at", iso(timeOf(unload, "finished_at").addSecs(50 * 60)) },
                { "last_position", QJsonObject { { "lat", parking.y() }, { "lng", parking.x() } } } });
    }
    if (trip.id == 114) {
        // A transport with its stages: loaded, stored in a parking overnight, picked up by another driver,
        // delivered.
        const QDateTime loaded = timeOf(load, "finished_at");
        // Loading finished at 20:00 gives storage at 21:30 and collection at 02:30. The storage
        // and pickup stages share the collection time, so one ends as the other begins.
        const QDateTime stored = loaded.addSecs(90 * 60);
        const QDateTime collected = stored.addSecs(5 * 3600);
        report.insert("transport",
            QJsonObject { { "reference", trip.reference }, { "driver_name", driverName }, { "plate", trip.plate },
                { "trailer_plate", trailerPlate },
                { "stages",
                    QJsonArray { QJsonObject { { "stage_kind", "origin" }, { "kind", "load" },
                                     { "business_name", load.value("business_name").toString(load.value("place").toString()) },
                                     { "place", load.value("place") }, { "arrived_at", load.value("arrived_at") },
                                     { "started_at", load.value("started_at") },
                                     { "finished_at", load.value("finished_at") } },
                        QJsonObject { { "stage_kind", "storage" }, { "parking_name", "Parking A-2 Camiones" },
                            { "place", "Autovía del Nordeste km 12" }, { "stored_at", iso(stored) },
                            { "collected_at", iso(collected) }, { "dock", "P-4" } },
                        QJsonObject { { "stage_kind", "pickup" }, { "parking_name", "Parking A-2 Camiones" },
                            { "driver_name", "Javier Prieto" }, { "plate", "3322CCD" },
                            { "collected_at", iso(collected) } },
                        QJsonObject { { "stage_kind", "destination" }, { "kind", "unload" },
                            { "place", unload.value("place") }, { "arrived_at", unload.value("arrived_at") },
                            { "started_at", unload.value("started_at") },
                            { "finished_at", unload.value("finished_at") } } } } });
    }
    // Replaces the segment written above with one of trailer plate and stops alone. It has to
    // happen before the hash is taken.
    if (report.value("activity_kind").toString() == QLatin1String("empty_trailer_movement")) {
        QJsonObject movement { { "trailer_plate", trailerPlate }, { "stops", stops } };
        report.insert("segments", QJsonArray { movement });
    }
    report.insert("map_vehicle",
        QJsonObject { { "driver_name", driverName }, { "plate", trip.plate }, { "trailer_plate", trailerPlate } });
    // The fingerprint covers what the PDF prints (not the route).
    report.insert("report_hash", hashOf(report));
    // Added after the hash, so report_hash is the same with and without the route. The call to
    // roadTrace also starts the waiting period if the road trace has not been read yet, and
    // road_points is empty while pending is true.
    if (includeRoute) {
        const QJsonObject road = roadTrace(seed, trip, now);
        const QJsonArray points = gpsPoints(trip, now);
        report.insert("route",
            QJsonObject { { "points", points }, { "black_stops", points.isEmpty() ? QJsonArray {} : blackStops(trip) },
                { "road_points", road.value("points") },
                { "pending", road.value("status").toString() == QLatin1String("pending") } });
    }
    return report;
}

// Codes match exactly, in lower case. The list has to stay in step with the word table in
// schedulePdf, where an unknown code falls back to Spanish.
bool scheduleLanguage(const QString &code)
{
    static const QStringList codes { "es", "ro", "en", "fr", "it", "bg", "de", "pl" };
    return codes.contains(code);
}

// Prints the reference, segments and events as one running column. If painting cannot start, the
// result is an empty array.
QByteArray schedulePdf(const QJsonObject &report, const QString &language)
{
    // The report's own headings in the eight languages.
    static const QHash<QString, QStringList> words {
        { "es", { "Horario del viaje", "Llegada", "Entrada", "Salida", "Carga", "Descarga", "Llegadas y salidas automáticas", "Camión", "Remolque" } },
        { "ro", { "Programul cursei", "Sosire", "Intrare", "Ieșire", "Încărcare", "Descărcare", "Sosiri și plecări automate", "Camion", "Remorcă" } },
        { "en", { "Trip schedule", "Arrival", "Entry", "Exit", "Loading", "Unloading", "Automatic arrivals and departures", "Truck", "Trailer" } },
        { "fr", { "Horaire du trajet", "Arrivée", "Entrée", "Sortie", "Chargement", "Déchargement", "Arrivées et départs automatiques", "Camion", "Remorque" } },
        { "it", { "Orario del viaggio", "Arrivo", "Entrata", "Uscita", "Carico", "Scarico", "Arrivi e partenze automatici", "Camion", "Rimorchio" } },
        { "bg", { "График на курса", "Пристигане", "Влизане", "Излизане", "Товарене", "Разтоварване", "Автоматични пристигания и заминавания", "Камион", "Ремарке" } },
        { "de", { "Zeitplan der Fahrt", "Ankunft", "Einfahrt", "Ausfahrt", "Beladung", "Entladung", "Automatische Ankünfte und Abfahrten", "Lkw", "Auflieger" } },
        { "pl", { "Harmonogram kursu", "Przyjazd", "Wjazd", "Wyjazd", "Załadunek", "Rozładunek", "Automatyczne przyjazdy i wyjazdy", "Ciężarówka", "Naczepa" } },
    };
    // Words are read by index: 0 title, 1 to 3 step labels, 4 and 5 loading and unloading, 6
    // events heading, 7 truck, 8 trailer. Each language needs all nine in this order.
    const QStringList w = words.value(language, words.value("es"));
    // Times print in Madrid time: 07:05 UTC reads 09:05 in July and 08:05 in January. A missing
    // time prints a dash.
    const auto time = [](const QJsonValue &value) {
        const QDateTime at = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
        return at.isValid() ? at.toTimeZone(QTimeZone("Europe/Madrid")).toString("dd/MM HH:mm") : QStringLiteral("—");
    };
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner block destroys the writer before bytes is returned, so the document is
        // complete by then.
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        // Sets the unit of the positions and sizes below: at 96 dpi A4 is about 794 by 1123 before
        // margins.
        writer.setResolution(96);
        writer.setTitle(w[0] + QStringLiteral(" · ") + report.value("reference").toString());
        writer.setCreator(QStringLiteral("Quorvane"));
        QPainter p;
        if (!p.begin(&writer))
            return {};
        const int width = writer.width();
        const int pageHeight = writer.height();
        int y = 20;
        // Draws one wrapped paragraph at y and moves y below it, so the order of calls is the
        // order on paper. The font is set before measuring because the height depends on it.
        const auto write = [&](const QString &text, int size, bool bold = false, const QColor &colour = Qt::black) {
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPixelSize(size);
            font.setBold(bold);
            p.setFont(font);
            const QRect box = p.boundingRect(QRect(30, y, width - 60, 1000), Qt::TextWordWrap, text);
            // A paragraph moves whole to the next page if it would end within 30 units of the
            // bottom: on a page 1000 high, a box of 25 at y 950 ends at 975, past 970.
            if (y + box.height() > pageHeight - 30) {
                writer.newPage();
                y = 20;
            }
            p.setPen(colour);
            p.drawText(QRect(30, y, width - 60, box.height()), Qt::TextWordWrap, text);
            y += box.height() + 6;
        };
        write(w[0], 26, true, QColor(0x1E, 0x5A, 0xA8));
        write(report.value("reference").toString(), 20, true);
        for (const QJsonValue &value : report.value("segments").toArray()) {
            const QJsonObject segment = value.toObject();
            write(w[7] + QStringLiteral(": ") + segment.value("plate").toString() + QStringLiteral(" · ") + w[8]
                    + QStringLiteral(": ") + segment.value("trailer_plate").toString(),
                13);
            for (const QJsonValue &s : segment.value("stops").toArray()) {
                const QJsonObject stop = s.toObject();
                y += 6;
                write((stop.value("kind").toString() == QLatin1String("load") ? w[4] : w[5]) + QStringLiteral(" · ")
                        + stop.value("business_name").toString(stop.value("place").toString()),
                    15, true);
                // Steps not yet recorded show as dashes, so the line keeps its three labels.
                write(w[1] + QStringLiteral(": ") + time(stop.value("arrived_at")) + QStringLiteral("   ") + w[2]
                        + QStringLiteral(": ") + time(stop.value("started_at")) + QStringLiteral("   ") + w[3]
                        + QStringLiteral(": ") + time(stop.value("finished_at")),
                    13);
            }
        }
        y += 12;
        write(w[6], 16, true);
        for (const QJsonValue &value : report.value("events").toArray()) {
            const QJsonObject event = value.toObject();
            write(time(event.value("at")) + QStringLiteral("  ") + event.value("title").toString(), 12, false,
                QColor(0x37, 0x47, 0x4F));
        }
        // Painting must end while the writer still exists.
        p.end();
    }
    return bytes;
}

} // namespace quorvane::devserver
