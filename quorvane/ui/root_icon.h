#pragma once

#include <QColor>
#include <QIcon>

namespace quorvane {

// The small symbols of the start-up and shift screens, drawn in one colour.
enum class RootIcon { Play, Stop, GpsFixed, GpsOff, Book, OfflinePin };
QIcon rootIcon(RootIcon icon, const QColor &colour, int size = 24);

} // namespace quorvane
