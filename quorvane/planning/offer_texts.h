#pragma once

// The texts under which an extra-work offer is shown (offers board, extras report, the driver's day cards) and the
// reading and writing of its price. Places inside `route_data` are maps whose `name` is shown.

#include <QJsonObject>
#include <QString>

#include <optional>

namespace quorvane {

// The largest price accepted by the price reader, in cents: the largest whole number a JSON number carries exactly.
inline constexpr qint64 maxOfferPriceCents = 9007199254740991;

// Reads a price typed in euros and returns it in cents. Only a plain decimal number is read: digits with at most one
// "," or "." separator (blanks around it ignored). Anything else ("nan", "inf", "1e3", signs, a negative number, an
// empty text, a price above maxOfferPriceCents) is refused. The cents are rounded to the nearest, halves up,
// exactly on the decimal digits: "0,005" is 1 cent, "1,005" is 101, "12,5" is 1250.
std::optional<qint64> parseOfferPrice(const QString &text);

// Cents as euros with exactly two decimals and a point, whatever the interface language: 1250 -> "12.50".
QString formatEuroCents(qint64 cents);

// The offer's `route_data` when it is an object; an empty map otherwise.
QJsonObject extraRoute(const QJsonObject &offer);

// "Horario por confirmar" without a `start_time`; else "start – end" (an end that is missing is left empty).
QString extraHours(const QJsonObject &offer);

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
