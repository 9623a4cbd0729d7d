#pragma once

#include "platform/map_view/marker_layer.h"

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QPixmap>

#include <optional>

namespace quorvane {

// The marker of a company place on the fleet map, none for the area pins of a facility (they carry
// `facility_pin_id`) and for places without a numeric position:
// - a parking: the parking pin of 48 (below) whose tip is on the place;
// - a place with a photo: the photo in a white ring of businessPinSize, centred in a box of 54 (familiar) or 44;
// - any other place: a blue location pin of 38 (familiar) or 26 in the same box.
// photo: the bytes the photo cache already holds (the fallback is drawn until then or when they do not decode).
std::optional<MapMarker> warehousePinMarker(const QJsonObject &pin, const std::optional<QByteArray> &photo, qreal ratio);
// The marker's box size: 48 for a parking, else 54 when familiar, else 44.
double warehousePinBoxSize(const QJsonObject &pin);

// The parking pin every map draws: a teardrop `size` wide and 7/6 of it high, filled with a blue gradient and edged
// in white, with a large white "P", or with the photo in a circle and a small "P" badge. Its tip is at the middle
// of its bottom edge.
inline constexpr double parkingMapPinSize = 48;
QPixmap parkingMapPin(double size, const std::optional<QImage> &photo, qreal ratio);
inline QSizeF parkingMapPinBox(double size)
{
    return QSizeF(size, size * 7 / 6);
}

} // namespace quorvane

namespace quorvane {

// The round marker of a place on the shared locations map: a white disc of businessPinSize with a soft shadow,
// holding the place's photo (when it has one and the bytes decode) or a blue parking or warehouse icon, centred in
// a box of 54 (familiar) or 44. None for facility areas and places without a numeric position.
std::optional<MapMarker> sharedLocationMarker(
    const QJsonObject &pin, const std::optional<QByteArray> &photo, qreal ratio, const MapCamera *camera);
// The round photo bubble alone, as the marker draws it (diameter in logical pixels).
QPixmap roundPlacePixmap(const QJsonObject &pin, double box, const std::optional<QByteArray> &photo, qreal ratio);

} // namespace quorvane
