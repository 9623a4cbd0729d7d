#pragma once

#include "platform/map_view/lat_lng.h"
#include "platform/map_view/map_camera.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace quorvane {

// A place is familiar when it is a parking or has been visited (a missing `visited` counts as visited).
bool familiarMapPin(const QJsonObject &pin);
// Marker size of a non-parking place with a photo.
int businessPinSize(const QJsonObject &pin);
// The marker key of a place pin ("warehouse-pin:" and the id); empty (no key) when a camera is given whose world
// is at most as wide as its view plus the marker, where the same place may be drawn twice.
QString stablePinMarkerKey(const QString &id, const MapCamera *camera = nullptr, double markerWidth = 0);
// The alternate-names texts in the interface language (own table of eight languages): 0 the field's label, 1 its
// hint, 2 the line under it, 3 the place sheet's prefix, 4 the validation message.
QString pinAliasLabel(int index);
QString pinAliasLabel(int index, const QString &language);
// The text items of `alternate_names`, in order; other items are dropped.
QStringList pinAliasNames(const QJsonObject &pin);
// The names of the alternate-names field: one per line, trimmed, inner blanks collapsed, empty lines and exact
// repeats dropped (the first is kept).
QStringList parsePinAliasNames(const QString &text);
// A new client id "pin_" and 32 lowercase hexadecimal digits from the system's secure random source.
QString newPinShareId();
// The pin's zone outline: every item of `zone` that is a list of at least two numbers gives one point; shorter or
// non-numeric items are skipped. Empty when `zone` is not a list.
QList<LatLng> pinZoneOutline(const QJsonObject &pin);
// The place's position, none when `lat` or `lng` is not a number.
std::optional<LatLng> pinPosition(const QJsonObject &pin);
// The map service's web directions link to the place.
std::optional<QUrl> pinDirectionsLink(const QJsonObject &pin);
// The messaging service's share link: the place's title (else `fallbackTitle`), a line break and the map search
// link, as one query-encoded text.
std::optional<QUrl> pinShareLink(const QJsonObject &pin, const QString &fallbackTitle);
// Backend paths of a place, the id percent-encoded as one segment.
QString pinPath(const QJsonValue &id);
QString pinThumbnailPath(const QJsonValue &id);

} // namespace quorvane
