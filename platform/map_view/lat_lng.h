#pragma once

#include <QMetaType>

namespace quorvane {

// A geographic point in degrees (WGS 84).
struct LatLng
{
    double lat = 0.0;
    double lon = 0.0;

    friend bool operator==(const LatLng &, const LatLng &) = default;
};

// A geographic box. `east` is below `west` when the box crosses the antimeridian.
struct LatLngBounds
{
    double south = 0.0;
    double west = 0.0;
    double north = 0.0;
    double east = 0.0;

    // The smallest box holding every point (none: an invalid, empty box).
    static LatLngBounds fromPoints(const QList<LatLng> &points);

    bool isValid() const { return north >= south; }
    bool crossesAntimeridian() const { return east < west; }
    bool contains(const LatLng &point) const;
    bool intersects(const LatLngBounds &other) const;
    LatLng center() const;

    friend bool operator==(const LatLngBounds &, const LatLngBounds &) = default;
};

} // namespace quorvane

Q_DECLARE_METATYPE(quorvane::LatLng)
