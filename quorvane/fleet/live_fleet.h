#pragma once

#include "platform/map_view/circle_layer.h"
#include "platform/map_view/lat_lng.h"
#include "platform/map_view/polyline_layer.h"
#include "quorvane/fleet/truck_record.h"

#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace quorvane {

// A pair of WGS-84 degrees read from JSON: both numbers, finite, |lat| <= 90 and |lng| <= 180.
std::optional<LatLng> fleetCoordinate(const QJsonValue &lat, const QJsonValue &lng);
// The `lat`/`lng` pair of an object value (none when it is not an object or the pair is invalid).
std::optional<LatLng> fleetPoint(const QJsonValue &object);
// An ISO-8601 date-time text; none when missing or unparsable.
std::optional<QDateTime> fleetTime(const QJsonValue &value);

// The latest live position per shift, laid over the fleet rows inside the freshness window. "Now" is the backend's
// time as the caller knows it (the workstation clock corrected by the backend's Date header), so a workstation
// clock that is off does not throw every live row out of the window.
class LiveFleetPositions
{
public:
    static constexpr qint64 maxAgeMs = 8000;
    static constexpr qint64 maxAheadMs = 5000;

    void update(const QJsonArray &rows);
    QJsonArray apply(const QJsonArray &rows, const QDateTime &now);
    qsizetype size() const { return m_entries.size(); }

private:
    QHash<QString, QJsonObject> m_entries;
};

// Stable colour slots per vehicle for the life of the object.
class FleetTrailColours
{
public:
    static QString colourKey(const QJsonObject &row);
    static QColor paletteColour(int slot);
    void assign(const QJsonArray &rows);
    // -1 for an unknown key.
    int slot(const QString &key) const { return m_slots.value(key, -1); }
    // The vehicle colour of a row (palette colour at opacity 0.9); the row's key must have been assigned.
    QColor colourOf(const QJsonObject &row) const;

private:
    QHash<QString, int> m_slots;
};

// The trail polylines of one vehicle, shared by identity while the trail does not change.
using TrailLines = std::shared_ptr<const QList<MapPolyline>>;

inline const QColor congestedColour { 0xE5, 0x39, 0x35 };
inline const QColor slowedColour { 0xFF, 0xB3, 0x00 };

QList<MapPolyline> buildLiveRoadTrails(const QJsonArray &rows, FleetTrailColours &colours);

class LiveRoadTrailCache
{
public:
    static QString trailKey(const QJsonObject &row);
    // All rows' polylines, in row order; unchanged trails keep their cached lines.
    QList<MapPolyline> build(const QJsonArray &rows);
    // The cached lines of one row (an empty list object when none).
    TrailLines cachedFor(const QJsonObject &row) const;
    const FleetTrailColours &colours() const { return m_colours; }

private:
    struct Entry
    {
        QColor colour;
        QList<double> geometry;
        TrailLines lines;
    };
    FleetTrailColours m_colours;
    QHash<QString, Entry> m_entries;
};

// The circles of the verified traffic waits of the rows (at least 120 between start and end).
QList<MapCircle> recordedTrafficWaits(const QJsonArray &rows);

} // namespace quorvane
