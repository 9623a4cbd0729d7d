#pragma once

#include "platform/map_view/map_camera.h"

#include <QMetaType>

namespace quorvane {

// What moved the camera.
enum class MapEventSource {
    Move, // drag
    Fling, // the glide after a drag
    ScrollWheel, // wheel or touchpad zoom
    DoubleClick, // double-click zoom
    Pinch, // pinch zoom and move
    Rotate, // rotation gesture
    Controller, // MapController commands
    SizeChanged, // the view was resized
};

// One camera change: the new camera and what caused it.
struct MapEvent
{
    MapEventSource source = MapEventSource::Controller;
    MapCamera camera;
    MapCamera oldCamera;
};

} // namespace quorvane

Q_DECLARE_METATYPE(quorvane::MapEvent)
