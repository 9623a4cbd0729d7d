#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace quorvane {

// The labels of an extra-work offer, read from its `route_data`, `run_count` and `work_type`. Places inside
// `route_data` are maps whose `name` is shown.

// "A → B": A is the name of route_data.origin (else the offer's `origin`), B the name of route_data.parking, else of
// route_data.destination, else the offer's `destination`; a missing part is empty.
QString extraRouteLabel(const QJsonObject &offer);

// "Cargada para {0}" with the destination's name when the route has both a parking and a destination; none
// otherwise.
std::optional<QString> extraCargoLabel(const QJsonObject &offer);

// "Fecha de descarga: {0}" with the long date of route_data.delivery_date, followed by " · " and
// route_data.delivery_time when there is one; none without a readable delivery date.
std::optional<QString> extraDeliveryLabel(const QJsonObject &offer);

// The kind of extra work: "{0} viajes" with `run_count` (1 when missing) for "viajes", "Jornada extra" for
// "jornada", "Viaje extra" otherwise.
QString extraDescription(const QJsonObject &offer);

} // namespace quorvane
