#pragma once

// The driver's side of the trailers: the roadside texts (a table of their own in the eight interface languages) and
// the mapping of the GPS refusals to them, the times of the trailer lists, the bodies of a take, a drop and a
// deposit start, which drops are held for an unchanged resend, and the links of a trailer left at the roadside.

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <exception>
#include <optional>

namespace quorvane {

// ---- Roadside texts ------------------------------------------------------------------------------------------------

enum class RoadsideText {
    RoadsideTrailer = 0,
    LeaveQuestion,
    LeaveExplanation,
    WaitForGps,
    TrailersOnMap,
    ShareLocation,
    CopyLink,
    LinkCopied,
    Loaded,
    Empty,
    LeftBy,
    Directions,
    GpsAccuracy,
    NoneAtRoadside,
    RefreshFailed,
    PositionChanged,
    ApproachTrailer,
};
inline constexpr int roadsideTextCount = 17;

// The text in the current interface language (Spanish for a language outside the eight).
QString roadsideLabel(RoadsideText entry);
// All the roadside texts of one language code (none for a code outside the eight).
QStringList roadsideTexts(const QString &language);
// The text of a failed roadside or handover request: the backend's known GPS refusals in the table's wording (the
// missing position first, then the changed position, then the distance), anything else its own display text.
QString roadsideError(const std::exception &error);

// ---- Times ---------------------------------------------------------------------------------------------------------

// "05/03 18:05" in local time; "—" for a missing or unreadable value.
QString movementTime(const QJsonValue &value);
// The local short date and the 24-hour time; "—" for a missing or unreadable value.
QString storedTime(const QJsonValue &value);

// ---- Take and drop -------------------------------------------------------------------------------------------------

// 32 lower-case hexadecimal digits from the secure random source: the id that lets the backend drop a resent drop.
QString newRequestId();

// The take of one listed trailer; the route's answer and token only when the trailer has a pickup route.
QJsonObject trailerTakeBody(const QJsonObject &item, std::optional<bool> loadedForRoute);

// The objects of a list value (anything else is left out).
QList<QJsonObject> jsonObjects(const QJsonValue &list);

// Whether the driver's situation leads to a roadside drop: no place detected, or a street position.
bool isRoadsideDrop(const QJsonObject &record);
// The body of a confirmed roadside drop.
QJsonObject roadsideDropBody(const QJsonObject &roadside, const QString &requestId);
// The place part of a drop: the dock (trimmed) when the place needs one, else null, and the loading keys of the
// chosen option when the trailer is left for loading.
QJsonObject placeDropBody(const QJsonObject &parking, const QString &dock, const std::optional<QJsonObject> &option,
    const QString &requestId);
// The complete body: the expected plate and, at a place, the place's pin.
QJsonObject completeDropBody(QJsonObject body, const QJsonObject &record, bool roadside);
// Whether a body is held for an unchanged resend until the backend answers it: roadside drops and drops for loading.
bool holdsDropBody(const QJsonObject &body, bool roadside);
// Whether a failure discards a held body: only a backend answer below 500 does; no answer or a server fault keeps it.
bool discardsHeldDrop(const std::exception &error);
// Metres rounded to a whole number, halves away from zero.
qint64 roundedMetres(double metres);
// "lat, lng" as the numbers were written.
QString positionText(const QJsonObject &point);

// ---- Temporary deposit ---------------------------------------------------------------------------------------------

// The local refusal of a deposit start, or none when it may be sent.
std::optional<QString> depositStartRefusal(
    const QString &plate, const QString &parkingName, const QString &address, const QString &reason, bool loaded);
QJsonObject depositStartBody(const QString &plate, const QString &parkingName, const QString &address,
    const std::optional<QString> &pinId, const QString &reason);
// The card's title for a deposit.
QString depositCardTitle(const QJsonObject &deposit);
// Whether a held deposit survives a new trip object: the `id` and `state` of both trips' deposits are equal.
bool keepsHeldDeposit(const QJsonObject &previousTrip, const QJsonObject &newTrip);

// ---- Roadside trailers ---------------------------------------------------------------------------------------------

// Whether a roadside record carries the numbers a marker, a camera move and the sheet need.
bool roadsidePlaceable(const QJsonObject &trailer);
// The placeable objects of the list, in order.
QList<QJsonObject> roadsideRecords(const QJsonArray &answer);
// The link to the trailer's position (search), or directions to it.
QUrl roadsideMapLink(const QJsonObject &trailer, bool directions = false);
// "Quorvane · {plate}\n{search link}".
QString roadsideShareText(const QJsonObject &trailer);
QUrl roadsideShareLink(const QJsonObject &trailer);

} // namespace quorvane
