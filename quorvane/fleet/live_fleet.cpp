/*
 * Turns the fleet's JSON rows into validated positions, coloured trails and traffic circles for
 * the map. LiveFleetPositions holds live rows by shift and overlays their motion on the listed
 * rows when it is at least as recent. FleetTrailColours gives vehicles lasting palette slots,
 * which must be assigned before a colour is asked for. The trail builders do this first and then
 * cut each trail into polylines; LiveRoadTrailCache also reuses the lines of unchanged trails.
 * Coordinates pass through fleetCoordinate, so malformed ones are left out instead of drawn.
 */
#include "quorvane/fleet/live_fleet.h"

#include "quorvane/core/json_values.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace quorvane {

// Accepts JSON numbers only, so a coordinate sent as text is refused. The limits are inclusive: 90
// and 180 pass, 90.1 and 180.1 do not.
std::optional<LatLng> fleetCoordinate(const QJsonValue &lat, const QJsonValue &lng)
{
    if (!lat.isDouble() || !lng.isDouble())
        return std::nullopt;
    const double a = lat.toDouble();
    const double o = lng.toDouble();
    if (!std::isfinite(a) || !std::isfinite(o) || std::abs(a) > 90 || std::abs(o) > 180)
        return std::nullopt;
    return LatLng { a, o };
}

std::optional<LatLng> fleetPoint(const QJsonValue &object)
{
    if (!object.isObject())
        return std::nullopt;
    const QJsonObject o = object.toObject();
    return fleetCoordinate(o.value(QStringLiteral("lat")), o.value(QStringLiteral("lng")));
}

// A time without an offset is read as UTC, not as the workstation's local time.
std::optional<QDateTime> fleetTime(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return parseIsoDateTime(value.toString(), OffsetlessTime::Utc);
}

// ---- Live positions -------------------------------------------------------------------------------------------

namespace {

std::optional<QDateTime> roadTime(const QJsonObject &motion)
{
    const QJsonValue position = motion.value(QStringLiteral("road_position"));
    if (!position.isObject())
        return std::nullopt;
    return fleetTime(position.toObject().value(QStringLiteral("at")));
}

} // namespace

// Stores the incoming row under its shift, replacing the one held before. Rows without a text
// shift id or a motion object are skipped; the age of the position is not looked at until apply.
void LiveFleetPositions::update(const QJsonArray &rows)
{
    for (const QJsonValue &value : rows) {
        if (!value.isObject())
            continue;
        const QJsonObject row = value.toObject();
        const QJsonValue shift = row.value(QStringLiteral("shift_id"));
        if (!shift.isString() || !row.value(QStringLiteral("motion")).isObject())
            continue;
        m_entries.insert(shift.toString(), row);
    }
}

// First removes the held entries that have no time or lie outside the age limits, then returns the
// rows in their order, merged where a live entry fits. Values that are not objects pass through
// unchanged, so the result has as many items as the input.
QJsonArray LiveFleetPositions::apply(const QJsonArray &rows, const QDateTime &now)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const std::optional<QDateTime> at = roadTime(it->value(QStringLiteral("motion")).toObject());
        // Positive for a position in the past, negative for one ahead of now. The 0 for a missing
        // time is a placeholder, as the next check removes that entry anyway.
        const qint64 age = at ? at->msecsTo(now) : 0;
        if (!at || age > maxAgeMs || age < -maxAheadMs)
            it = m_entries.erase(it);
        else
            ++it;
    }
    QJsonArray result;
    for (const QJsonValue &value : rows) {
        if (!value.isObject()) {
            result.append(value);
            continue;
        }
        const QJsonObject row = value.toObject();
        const QJsonValue shift = row.value(QStringLiteral("shift_id"));
        const auto entry = shift.isString() ? m_entries.constFind(shift.toString()) : m_entries.constEnd();
        // The member must match as well as the shift, so one driver's live motion is not put on
        // another's row.
        if (entry == m_entries.constEnd()
            || entry->value(QStringLiteral("member_id")) != row.value(QStringLiteral("member_id"))) {
            result.append(row);
            continue;
        }
        const QJsonObject liveMotion = entry->value(QStringLiteral("motion")).toObject();
        const std::optional<QDateTime> liveAt = roadTime(liveMotion);
        if (!fleetPoint(liveMotion.value(QStringLiteral("road_position"))) || !liveAt) {
            result.append(row);
            continue;
        }
        QJsonObject motion = row.value(QStringLiteral("motion")).toObject();
        const std::optional<QDateTime> ownAt = roadTime(motion);
        // The row keeps its own motion when that is strictly newer. With equal times, or no time
        // in the row, the live motion wins.
        if (ownAt && *liveAt < *ownAt) {
            result.append(row);
            continue;
        }
        // Overlays key by key: a live road_position replaces the row's, while a road_trail that
        // only the row has survives.
        for (auto it = liveMotion.begin(); it != liveMotion.end(); ++it)
            motion.insert(it.key(), it.value());
        QJsonObject merged = row;
        merged.insert(QStringLiteral("motion"), motion);
        result.append(merged);
    }
    return result;
}

// ---- Colours --------------------------------------------------------------------------------------------------

QString FleetTrailColours::colourKey(const QJsonObject &row)
{
    // The plate comes first, so a vehicle keeps its colour across shifts and drivers.
    const QString plate = vehicleKey(row.value(QStringLiteral("plate")));
    if (!plate.isEmpty())
        return QStringLiteral("plate:") + plate;
    for (const char *name : { "truck_id", "vehicle_id", "member_id", "shift_id", "id" }) {
        const QString value = jsonText(row.value(QLatin1String(name))).trimmed();
        // The field name is part of the key, so member 7 and truck 7 stay apart. Rows with no
        // identifier at all share the key "unknown".
        if (!value.isEmpty())
            return QString::fromLatin1(name) + QLatin1Char(':') + value;
    }
    return QStringLiteral("unknown");
}

QColor FleetTrailColours::paletteColour(int slot)
{
    static const QRgb palette[] = { 0xFF2E9CF8, 0xFF168A45, 0xFF7C3AED, 0xFF008F99, 0xFFB32BA8 };
    return QColor::fromRgba(palette[std::clamp(slot, 0, 4)]);
}

// Gives each new key one of the least used slots and leaves keys already placed as they are, so a
// vehicle does not change colour between updates.
void FleetTrailColours::assign(const QJsonArray &rows)
{
    QStringList fresh;
    for (const QJsonValue &value : rows) {
        if (!value.isObject())
            continue;
        const QString key = colourKey(value.toObject());
        if (!m_slots.contains(key) && !fresh.contains(key))
            fresh.append(key);
    }
    if (fresh.isEmpty())
        return;
    // Sorting makes the outcome independent of the order in which the new rows arrive.
    std::sort(fresh.begin(), fresh.end());
    int counts[5] = { 0, 0, 0, 0, 0 };
    for (const int slot : std::as_const(m_slots))
        ++counts[slot];
    for (const QString &key : std::as_const(fresh)) {
        // The mask keeps 31 bits, so adding up to 4 below cannot overflow. Unsigned wrap-around in
        // the product is well defined and does not disturb the bits kept.
        quint32 hash = 0;
        for (const QChar c : key)
            hash = (hash * 31 + c.unicode()) & 0x7FFFFFFF;
        const int least = *std::min_element(std::begin(counts), std::end(counts));
        // Starts at the slot the hash points to and takes the first one with the lowest count.
        // With counts 1, 1, 0, 1, 0 and a hash that gives 3, slot 3 is passed over and slot 4 is
        // taken.
        for (int i = 0; i < 5; ++i) {
            const int slot = int((hash + quint32(i)) % 5);
            if (counts[slot] == least) {
                m_slots.insert(key, slot);
                ++counts[slot];
                break;
            }
        }
    }
}

QColor FleetTrailColours::colourOf(const QJsonObject &row) const
{
    // A negative slot falls back to the first palette colour.
    QColor colour = paletteColour(std::max(0, slot(colourKey(row))));
    colour.setAlphaF(0.9f);
    return colour;
}

// ---- Trails ---------------------------------------------------------------------------------------------------

namespace {

// A missing or mistyped level yields an empty array, so callers need no checks of their own.
QJsonArray trailOf(const QJsonObject &row)
{
    return row.value(QStringLiteral("motion")).toObject().value(QStringLiteral("road_trail")).toArray();
}

// Walks the trail segment by segment and collects neighbours of one colour into a run. The colour
// of a segment comes from its end point, where congested outranks slowed.
QList<MapPolyline> trailLines(const QJsonArray &trail, const QColor &vehicle)
{
    QList<MapPolyline> lines;
    QList<LatLng> run;
    std::optional<QColor> runColour;
    const auto flush = [&]() {
        // A line needs two points; flushing an empty run just resets the state, so flush can be
        // called freely.
        if (run.size() >= 2) {
            MapPolyline line;
            line.points = run;
            line.color = runColour.value_or(vehicle);
            line.strokeWidth = 5;
            line.borderWidth = 1.5;
            QColor border(Qt::white);
            border.setAlphaF(0.8f);
            line.borderColor = border;
            lines.append(line);
        }
        run.clear();
        runColour.reset();
    };
    // Entries that are not objects are removed first, so the points on either side of one become
    // neighbours.
    QList<QJsonObject> points;
    for (const QJsonValue &value : trail) {
        if (value.isObject())
            points.append(value.toObject());
    }
    for (qsizetype j = 1; j < points.size(); ++j) {
        const QJsonObject &p = points[j - 1];
        const QJsonObject &q = points[j];
        const auto a = fleetCoordinate(p.value(QStringLiteral("lat")), p.value(QStringLiteral("lng")));
        const auto b = fleetCoordinate(q.value(QStringLiteral("lat")), q.value(QStringLiteral("lng")));
        // A break or a bad coordinate leaves a gap. A bad point spoils both segments it belongs
        // to, and the next good segment starts a new run.
        if (!a || !b || q.value(QStringLiteral("break_before")).toBool()) {
            flush();
            continue;
        }
        const QColor colour = q.value(QStringLiteral("congested")).toBool() ? congestedColour
            : q.value(QStringLiteral("slowed")).toBool()                    ? slowedColour
                                                                            : vehicle;
        // For A, B, C, D with only D slowed, the run A-B-C is closed here and C-D begins a new
        // one. C belongs to both, so the colours meet without a gap.
        if (runColour && *runColour != colour)
            flush();
        runColour = colour;
        if (run.isEmpty())
            run.append(*a);
        run.append(*b);
    }
    // The last run has no following segment to close it.
    flush();
    return lines;
}

// Reduces a trail to the values that decide its drawing, so the cache can compare two trails as
// plain numbers. Changes to other fields of a point do not force a rebuild.
QList<double> geometryOf(const QJsonArray &trail)
{
    QList<double> geometry;
    for (const QJsonValue &value : trail) {
        if (!value.isObject())
            continue;
        const QJsonObject p = value.toObject();
        const auto point = fleetCoordinate(p.value(QStringLiteral("lat")), p.value(QStringLiteral("lng")));
        // The flags add up: 1 for a break, 2 for congested or else 4 for slowed, 8 for a valid
        // point. A valid congested point after a break gives 1 + 2 + 8 = 11.
        int flags = p.value(QStringLiteral("break_before")).toBool() ? 1 : 0;
        if (p.value(QStringLiteral("congested")).toBool())
            flags += 2;
        else if (p.value(QStringLiteral("slowed")).toBool())
            flags += 4;
        // Tells a real point at 0, 0 from an invalid one, which is stored with the same two zeros.
        if (point)
            flags += 8;
        geometry << (point ? point->lat : 0.0) << (point ? point->lon : 0.0) << double(flags);
    }
    return geometry;
}

} // namespace

QList<MapPolyline> buildLiveRoadTrails(const QJsonArray &rows, FleetTrailColours &colours)
{
    // Must precede colourOf, which only looks slots up and does not assign them.
    colours.assign(rows);
    QList<MapPolyline> lines;
    for (const QJsonValue &value : rows) {
        if (!value.isObject())
            continue;
        const QJsonObject row = value.toObject();
        lines += trailLines(trailOf(row), colours.colourOf(row));
    }
    return lines;
}

// Identifies a trail by shift, then by member, then by plate. Unlike the colour key it changes
// with the shift, so a new shift gets its own entry.
QString LiveRoadTrailCache::trailKey(const QJsonObject &row)
{
    for (const char *name : { "shift_id", "member_id" }) {
        const QJsonValue value = row.value(QLatin1String(name));
        if (!value.isNull() && !value.isUndefined())
            return jsonText(value);
    }
    const QJsonValue plate = row.value(QStringLiteral("plate"));
    return plate.isNull() || plate.isUndefined() ? QStringLiteral("null") : jsonText(plate);
}

// Returns the lines of the rows in their order, rebuilding a trail only when its key is new or its
// colour or geometry has changed.
QList<MapPolyline> LiveRoadTrailCache::build(const QJsonArray &rows)
{
    m_colours.assign(rows);
    QSet<QString> seen;
    QList<MapPolyline> result;
    for (const QJsonValue &value : rows) {
        if (!value.isObject())
            continue;
        const QJsonObject row = value.toObject();
        const QString key = trailKey(row);
        seen.insert(key);
        const QJsonArray trail = trailOf(row);
        const QColor colour = m_colours.colourOf(row);
        const QList<double> geometry = geometryOf(trail);
        auto it = m_entries.find(key);
        // Replaces the shared list instead of editing it, so a holder of an earlier cachedFor
        // result keeps its lines intact.
        if (it == m_entries.end() || it->colour != colour || it->geometry != geometry)
            it = m_entries.insert(
                key, Entry { colour, geometry, std::make_shared<const QList<MapPolyline>>(trailLines(trail, colour)) });
        result += *it->lines;
    }
    // Drops the trails of rows no longer listed, which keeps the cache no larger than the current
    // fleet.
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (seen.contains(it.key()))
            ++it;
        else
            it = m_entries.erase(it);
    }
    return result;
}

// Returns the lines from the last build without checking them against the row's present trail. An
// unknown row gets a shared empty list, so the result can be dereferenced either way.
TrailLines LiveRoadTrailCache::cachedFor(const QJsonObject &row) const
{
    static const TrailLines none = std::make_shared<const QList<MapPolyline>>();
    const auto it = m_entries.constFind(trailKey(row));
    return it == m_entries.constEnd() ? none : it->lines;
}

QList<MapCircle> recordedTrafficWaits(const QJsonArray &rows)
{
    QList<MapCircle> circles;
    QColor border(Qt::white);
    border.setAlphaF(0.8f);
    for (const QJsonValue &value : rows) {
        if (!value.isObject())
            continue;
        const QJsonArray waits = value.toObject()
                                     .value(QStringLiteral("motion"))
                                     .toObject()
                                     .value(QStringLiteral("traffic_waits"))
                                     .toArray();
        for (const QJsonValue &w : waits) {
            if (!w.isObject())
                continue;
            const QJsonObject wait = w.toObject();
            const auto point = fleetCoordinate(wait.value(QStringLiteral("lat")), wait.value(QStringLiteral("lng")));
            const QJsonValue start = wait.value(QStringLiteral("start"));
            const QJsonValue end = wait.value(QStringLiteral("end"));
            // Requires a literal true, so 1 or "true" does not count as verified. The wait must
            // last at least 120: from 1000 to 1119 is left out, to 1120 is drawn, and an end
            // before the start is left out too.
            if (wait.value(QStringLiteral("traffic_verified")) != QJsonValue(true) || !point || !start.isDouble()
                || !end.isDouble() || end.toDouble() - start.toDouble() < 120)
                continue;
            circles.append(MapCircle { *point, 4,
                wait.value(QStringLiteral("congested")).toBool() ? congestedColour : slowedColour, 1.5, border });
        }
    }
    return circles;
}

} // namespace quorvane
