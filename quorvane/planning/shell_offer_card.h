#pragma once

#include "quorvane/planning/offer_texts.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace quorvane {

// What the offers board shows for a role: traffic (owner, dispatcher) publishes and prices offers, drivers and
// contractors accept them.
enum class OffersBoardRole { Traffic, Driver, Contractor };

// The offer's `price_cents` as whole cents (a fractional number is rounded; missing reads 0).
qint64 offerPriceCents(const QJsonObject &offer);

// An offer's `distance_km` as its card shows it: the number as the server wrote it, with the fewest digits that read
// back to it and a point as decimal separator (309.4, never 309.39999999999998); a text as it came; empty when missing.
QString offerDistanceText(const QJsonValue &distanceKm);

// The price per kilometre in euros with two decimals, when the distance is a number above 0; none otherwise.
std::optional<QString> eurosPerKm(qint64 cents, const QJsonValue &distanceKm);

// One line of an offer card. `kind` names what the line shows ("route", "cargo", "delivery", "scheduled", "kind",
// "hours", "description", "price", "distance", "perKm", "places", "reference", "hint", "returnNotice").
struct OfferLine
{
    QString kind;
    QString text;
    bool emphasised = false;
    bool operator==(const OfferLine &) const = default;
};

enum class OfferActionKind { EditPrice, Accept, GiveBack, ViewProfile };

// A button of an offer card; the label is a translation key.
struct OfferAction
{
    OfferActionKind kind = OfferActionKind::Accept;
    QString labelKey;
    bool operator==(const OfferAction &) const = default;
};

// Everything an offer card shows; two equal cards look the same.
struct OfferCard
{
    QString id;
    bool accepted = false;
    QJsonObject offer;
    QList<OfferLine> lines;
    QList<OfferAction> actions;
    bool operator==(const OfferCard &) const = default;
};

// The information lines of an open offer, in order (without the action).
QList<OfferLine> offerCardLines(const QJsonObject &offer, bool contractor);

// The card of an open offer with its action: traffic edits the price; drivers and contractors accept it (a busy
// label while their request runs), or read a hint when they may not accept offers.
OfferCard openOfferCard(const QJsonObject &offer, OffersBoardRole role, bool busy);

// Whether an accepted offer may still be given back at `now`: `can_return` is not false and `return_before` is a
// readable time after now.
bool offerReturnable(const QJsonObject &offer, const QDateTime &now);

// The card of an accepted offer: the agreed price, the route (drivers) or places, date and reference (contractors,
// with a way to their profile), and the give-back action while it is allowed at `now`.
OfferCard acceptedOfferCard(const QJsonObject &offer, OffersBoardRole role, bool busy, const QDateTime &now);

} // namespace quorvane
