/*
 * Runs the offer board: traffic publishes offers and sets prices, drivers and contractors accept
 * them and may give them back for a short time. An offer is open while acceptedBy is 0; accept and
 * giveBack move it between the two states together with acceptedAt. For contractors, acceptance
 * also yields a trip, either a planned one handed over or a new one linked by offerId, and giving
 * back undoes that. Handlers change the seed's offers through the pointer from companyOffer and
 * answer with offerJson, which reads the state just written.
 */
#include "devserver/dev_server.h"
#include "devserver/routes_shell.h"
#include "devserver/seed.h"
#include "devserver/seed_planning.h"

#include <httplib.h>

#include <QJsonArray>

#include <cmath>

namespace quorvane::devserver {

namespace {

using namespace shell;

constexpr qint64 kMaxPriceCents = 100'000'000; // one million euros

// Traffic passes for any audience, which gives it the whole board in openOffers. In accept that
// branch is never reached, since crew has already refused traffic.
bool forRole(const SeedOffer &offer, const SeedMember &member)
{
    if (isTraffic(member))
        return true;
    return (offer.audience == QLatin1String("drivers") && member.role == QLatin1String("driver"))
        || (offer.audience == QLatin1String("contractors") && member.role == QLatin1String("contractor"));
}

// A price in whole cents: a JSON number without a fraction, from 0 to kMaxPriceCents.
std::optional<qint64> priceCents(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The range is checked before the cast, because converting a double that does not fit a qint64
    // is undefined. 1250 passes as it is; 12.5 is refused, as truncating it gives 12.
    if (!std::isfinite(number) || number < 0 || number > double(kMaxPriceCents) || std::trunc(number) != number)
        return std::nullopt;
    return qint64(number);
}

// Checks the company only. Whether the audience fits or who accepted the offer is left to the
// handlers, which need different answers for those cases.
SeedOffer *companyOffer(DevServer &server, const Caller &caller, const std::string &id, httplib::Response &res)
{
    SeedOffer *offer = server.seed().offerById(pathId(id));
    if (!offer || offer->companyId != caller.company->id) {
        sendError(res, 404, devserver::texts::notFound);
        return nullptr;
    }
    return offer;
}

// The open offers the caller may see: traffic all of its company's, drivers the extras, contractors the trips
// offered to contractors.
void openOffers(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    // The sync runs before the offers are read, so the loop below works on the board as the sync
    // leaves it. In accept and giveBack it also has to come before a pointer to an offer is taken,
    // as a change to the list could invalidate that pointer.
    syncContractorBoard(server);
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    QJsonArray list;
    for (const SeedOffer &offer : server.seed().offers) {
        if (offer.companyId == caller->company->id && offer.acceptedBy == 0 && forRole(offer, *caller->member))
            list.append(offerJson(server.seed(), offer, *caller));
    }
    sendJson(res, 200, list);
}

// Acceptance alone decides here, without forRole or a time limit, so an offer stays in the list
// after its return window has passed. As the caller is the one who accepted, offerJson adds the
// return times.
void ownOffers(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    syncContractorBoard(server);
    const auto caller = crew(server, req, res);
    if (!caller)
        return;
    QJsonArray list;
    for (const SeedOffer &offer : server.seed().offers) {
        if (offer.companyId == caller->company->id && offer.acceptedBy == caller->member->id)
            list.append(offerJson(server.seed(), offer, *caller));
    }
    sendJson(res, 200, list);
}

void accept(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    syncContractorBoard(server);
    const auto caller = crew(server, req, res);
    SeedOffer *offer = caller ? companyOffer(server, *caller, req.matches[1], res) : nullptr;
    if (!offer)
        return;
    // Comes before the test for a taken offer, so a driver who tries a contractors' offer gets 403
    // whether or not it is still open.
    if (!forRole(*offer, *caller->member))
        return sendError(res, 403, devserver::texts::forbidden);
    // This also stops the same member from accepting twice, which would otherwise restart the
    // return window.
    if (offer->acceptedBy != 0)
        return sendError(res, 409, errors::offerTaken);
    // Member and time are set together, since offerJson and giveBack work out the end of the
    // window from acceptedAt once acceptedBy is set.
    offer->acceptedBy = caller->member->id;
    offer->acceptedAt = server.seed().now();
    // A trip offered to contractors becomes the contractor's trip at once: the planned trip of an offer made in the
    // planner, otherwise a new trip.
    if (offer->workType.isEmpty() && caller->member->role == QLatin1String("contractor")
        && !handOverPlannedTrip(server, offer->id, *caller->member, true)) {
        // Reached only when the hand-over returned false. For a driver, or an offer with a work
        // type, the condition fails earlier and the hand-over is not even tried.
        SeedTrip trip;
        trip.companyId = offer->companyId;
        trip.reference = offer->reference;
        trip.status = QStringLiteral("scheduled");
        trip.origin = offer->origin;
        trip.destination = offer->destination;
        trip.scheduledAt = offer->scheduledAt;
        trip.driverId = caller->member->id;
        trip.plate = caller->member->plate;
        // This link is how giveBack finds the trip again; without it the trip would stay with the
        // contractor after the offer went back.
        trip.offerId = offer->id;
        server.seed().addTrip(trip);
    }
    sendJson(res, 200, offerJson(server.seed(), *offer, *caller));
}

// An accepted offer goes back to the board, but only within the first minutes after its acceptance.
void giveBack(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    syncContractorBoard(server);
    const auto caller = crew(server, req, res);
    SeedOffer *offer = caller ? companyOffer(server, *caller, req.matches[1], res) : nullptr;
    if (!offer)
        return;
    // An open offer ends here too, as its acceptedBy is 0 and matches no member's id.
    if (offer->acceptedBy != caller->member->id)
        return sendError(res, 404, devserver::texts::notFound);
    // Measured on the server's clock, which the development switch can move. Accepted at 10:00:00,
    // the offer can go back at 10:04:59 but no longer at 10:05:00.
    if (server.seed().now() >= offer->acceptedAt.addSecs(kOfferReturnSeconds))
        return sendError(res, 409, errors::returnWindowOver);
    // Clearing both fields reopens the offer, so openOffers lists it again and the answers below
    // carry no acceptance times.
    offer->acceptedBy = 0;
    offer->acceptedAt = QDateTime();
    // A planned trip is handed back and not deleted, so the handler must return before the removal
    // below, which is meant for trips that accept created.
    if (handOverPlannedTrip(server, offer->id, *caller->member, false))
        return sendJson(res, 200, offerJson(server.seed(), *offer, *caller));
    QList<SeedTrip> &trips = server.seed().trips;
    // Removing by offerId is harmless when no trip matches, as with a driver's extra. Pointers
    // into the trips list must not be used after this.
    trips.removeIf([offer](const SeedTrip &trip) { return trip.offerId == offer->id; });
    sendJson(res, 200, offerJson(server.seed(), *offer, *caller));
}

void changePrice(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    SeedOffer *offer = caller ? companyOffer(server, *caller, req.matches[1], res) : nullptr;
    if (!offer)
        return;
    const auto body = jsonBody(req, res);
    if (!body)
        return;
    // The price is checked before the offer is touched, so a refused request leaves the old price
    // in place.
    const std::optional<qint64> price = priceCents(body->value("price_cents"));
    if (!price)
        return sendBadRequest(res, errors::badPrice);
    offer->priceCents = *price;
    sendJson(res, 200, offerJson(server.seed(), *offer, *caller));
}

// Traffic publishes an offer: an extra for its drivers or a trip for its contractors.
void publish(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    if (!caller)
        return;
    const auto body = jsonBody(req, res);
    if (!body)
        return;
    const std::optional<qint64> price = priceCents(body->value("price_cents"));
    if (!price)
        return sendBadRequest(res, errors::badPrice);
    // The default also applies when the audience is present but not a string; any other text is
    // refused below.
    const QString audience = body->value("audience").toString(QStringLiteral("drivers"));
    const QString origin = body->value("origin").toString().trimmed();
    const QString destination = body->value("destination").toString().trimmed();
    const QJsonValue distance = body->value("distance_km");
    const QJsonValue runCount = body->value("run_count");
    const QString workType = body->value("work_type").toString();
    // Without a date the offer is set for one day after the server's current time. A date that is
    // present but unreadable, null included, stays invalid and is refused below, not replaced by
    // the default.
    const QDateTime scheduledAt = body->contains("scheduled_at")
        ? QDateTime::fromString(body->value("scheduled_at").toString(), Qt::ISODateWithMs)
        : server.seed().now().addDays(1);
    // Distance may be missing or null, but run_count only missing. A run_count of 3 passes; 0, 51
    // and 2.5 fail, because toInt gives 0 for a fraction.
    const bool valid = (audience == QLatin1String("drivers") || audience == QLatin1String("contractors"))
        && !origin.isEmpty() && !destination.isEmpty() && origin.size() <= 200 && destination.size() <= 200
        && (distance.isUndefined() || distance.isNull() || (distance.isDouble() && distance.toDouble() >= 0))
        && (runCount.isUndefined() || (runCount.isDouble() && runCount.toInt() >= 1 && runCount.toInt() <= 50))
        && (workType.isEmpty() || QStringList { "viaje", "viajes", "jornada" }.contains(workType))
        && scheduledAt.isValid();
    if (!valid)
        return sendBadRequest(res, errors::badOffer);

    SeedOffer offer;
    offer.companyId = caller->company->id;
    offer.audience = audience;
    offer.priceCents = *price;
    // The -1 marks an unknown distance, which offerJson turns into null.
    offer.distanceKm = distance.isDouble() ? distance.toDouble() : -1;
    offer.scheduledAt = scheduledAt.toUTC();
    // Overlong texts are cut here, unlike origin and destination, which are refused above 200
    // characters. A start of "08:30:00" is kept as "08:30".
    offer.startTime = body->value("start_time").toString().left(5);
    offer.endTime = body->value("end_time").toString().left(5);
    offer.description = body->value("description").toString().trimmed().left(1000);
    // Left empty, this later makes accept give a contractor a trip; with a work type no trip is
    // made.
    offer.workType = workType;
    offer.routeData = body->value("route_data").toObject();
    offer.runCount = runCount.isDouble() ? runCount.toInt() : 1;
    offer.origin = origin;
    offer.destination = destination;
    offer.reference = body->value("reference").toString().trimmed().left(40);
    // The local copy needs the new id as well, since the answer is built from it and not from the
    // stored offer.
    offer.id = server.seed().addOffer(offer);
    sendJson(res, 201, offerJson(server.seed(), offer, *caller));
}

} // namespace

// Handlers read the offer id as the first capture, so a new group placed before it in a pattern
// would shift the id.
void registerShellOfferRoutes(DevServer &server)
{
    server.get("/offers", openOffers);
    server.get("/offers/mine", ownOffers);
    server.post("/offers", publish);
    server.post(R"(/offers/([^/]+)/accept)", accept);
    server.post(R"(/offers/([^/]+)/return)", giveBack);
    server.patch(R"(/offers/([^/]+)/price)", changePrice);
}

} // namespace quorvane::devserver
