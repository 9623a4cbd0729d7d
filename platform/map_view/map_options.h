#pragma once

#include "platform/map_view/lat_lng.h"

#include <QColor>
#include <QFlags>

namespace quorvane {

// The gestures a map accepts; each can be switched off per map or per mode.
enum class MapInteraction {
    None = 0,
    Drag = 1 << 0,
    Fling = 1 << 1,
    ScrollWheelZoom = 1 << 2,
    DoubleClickZoom = 1 << 3,
    PinchZoom = 1 << 4,
    Rotate = 1 << 5,
    All = Drag | Fling | ScrollWheelZoom | DoubleClickZoom | PinchZoom | Rotate,
};
Q_DECLARE_FLAGS(MapInteractions, MapInteraction)
Q_DECLARE_OPERATORS_FOR_FLAGS(MapInteractions)

// The settings a map is created with.
struct MapOptions
{
    LatLng initialCenter;
    double initialZoom = 2.0;
    double initialRotation = 0.0;
    double minZoom = 0.0;
    double maxZoom = 22.0;
    QColor backgroundColor = QColor(0xE0, 0xE0, 0xE0);
    MapInteractions interactions = MapInteraction::All;
};

} // namespace quorvane
