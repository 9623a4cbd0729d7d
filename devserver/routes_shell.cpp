/*
 * Admits callers, decides which trips they may see and turns trips and offers into the JSON that
 * the shell's endpoints answer with. A handler first runs member, traffic or crew (or plain
 * authenticate); when nothing comes back, the error is already in the response and the handler
 * just returns. For writes on a trip, tripWrite chains admission, visibleTrip and the body check
 * in that order. The data, and the clock that time limits are measured against, live in
 * server.seed(). registerShellRoutes binds the handlers here and then calls the trip, offer and
 * member registrations.
 */
#include "devserver/routes_shell.h"

#include "devserver/dev_server.h"
#include "devserver/seed.h"
#include "devserver/seed_messaging.h"

#include <httplib.h>

#include <QJsonArray>
#include <QRegularExpression>

namespace quorvane::devserver {

namespace shell {

// Builds on authenticate, which has already answered when it returns nothing, so only the pending
// contractor is answered here. Handlers that must also serve a pending contractor call
// authenticate directly.
std::optional<Caller> member(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    auto caller = authenticate(server, req, res);
    if (caller && isPendingContractor(*caller->member)) {
        sendError(res, 403, errors::contractorPending);
        return std::nullopt;
    }
    return caller;
}

// Runs member first, so a pending contractor gets the text about the review and not the general
// refusal.
std::optional<Caller> traffic(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    auto caller = member(server, req, res);
    if (caller && !isTraffic(*caller->member)) {
        sendError(res, 403, devserver::texts::forbidden);
        return std::nullopt;
    }
    return caller;
}

// The exact complement of traffic: whoever isTraffic refuses counts as crew, so a new role lands
// here unless isTraffic is extended to cover it.
std::optional<Caller> crew(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    auto caller = member(server, req, res);
    if (caller && isTraffic(*caller->member)) {
        sendError(res, 403, devserver::texts::forbidden);
        return std::nullopt;
    }
    return caller;
}

void sendBadRequest(httplib::Response &res, const QString &detail)
{
    sendError(res, 400, detail);
}

// Zero stands for any capture that is no positive int: "12" gives 12, while "12a", "-3" and
// "99999999999" (too large for an int) give 0. No caller has to handle a parse error separately.
int pathId(const std::string &capture)
{
    bool ok = false;
    const int id = QString::fromStdString(capture).toInt(&ok);
    return ok && id > 0 ? id : 0;
}

// The pointer leads to the stored trip, and handlers change the trip through it. On null the 404
// is already in the response, so a caller must not answer again.
SeedTrip *visibleTrip(DevServer &server, const Caller &caller, const std::string &id, httplib::Response &res)
{
    SeedTrip *trip = server.seed().tripById(pathId(id));
    // Another company's trip and another driver's trip read alike: as missing.
    if (!trip || trip->companyId != caller.company->id
        || (!isTraffic(*caller.member) && trip->driverId != caller.member->id)) {
        sendError(res, 404, devserver::texts::notFound);
        return nullptr;
    }
    return trip;
}

// The order decides which error wins: a caller who may not see the trip gets the 404 even when the
// body is broken too. The route's pattern needs the trip id as its first capture group.
std::optional<TripWrite> tripWrite(
    DevServer &server, const httplib::Request &req, httplib::Response &res, Admission admit)
{
    const auto caller = admit(server, req, res);
    SeedTrip *trip = caller ? visibleTrip(server, *caller, req.matches[1], res) : nullptr;
    if (!trip)
        return std::nullopt;
    const auto body = jsonBody(req, res);
    if (!body)
        return std::nullopt;
    return TripWrite { *caller, trip, *body };
}

QJsonObject tripJson(SeedData &seed, const SeedTrip &trip)
{
    // The driver may be null, for instance on a trip without one; name and role then fall back to
    // empty strings.
    const SeedMember *driver = seed.memberById(trip.driverId);
    QJsonObject json {
        { "id", trip.id },
        { "reference", trip.reference },
        { "status", trip.status },
        { "origin", trip.origin },
        { "destination", trip.destination },
        { "scheduled_at", trip.scheduledAt.toUTC().toString(Qt::ISODate) },
        { "driver_id", trip.driverId },
        { "driver_name", driver ? driver->fullName : QString() },
        { "assigned_member_id", trip.driverId },
        { "assigned_member_role", driver ? driver->role : QString() },
        { "plate", trip.plate },
        { "stops", trip.stops },
        { "closing_note", trip.closingNote },
        { "assigned_member_id", trip.driverId > 0 ? QJsonValue(QString::number(trip.driverId)) : QJsonValue() },
        { "trailer_plate", trip.trailerPlate.isEmpty() ? QJsonValue() : QJsonValue(trip.trailerPlate) },
        { "cargo_weight_kg", trip.cargoWeightKg > 0 ? QJsonValue(trip.cargoWeightKg) : QJsonValue() },
        { "references", QJsonArray::fromStringList(trip.references.isEmpty() ? QStringList { trip.reference } : trip.references) },
    };
    // The record's keys go in after the fixed ones, so a record entry with the same key replaces
    // the value built above. The work order is inserted later still and wins over both.
    for (auto it = trip.record.constBegin(); it != trip.record.constEnd(); ++it)
        json.insert(it.key(), it.value());
    // The trip's place in its driver's saved order of the day whose list holds it. Orders are saved per day of the
    // list: an active trip planned on an earlier day (or already running) is on today's list, not its planned day's.
    const QDate planned = trip.scheduledAt.toLocalTime().date();
    const QDate today = seed.now().toLocalTime().date();
    const bool active = trip.status == QLatin1String("scheduled") || trip.status == QLatin1String("in_progress")
        || trip.status == QLatin1String("paused");
    // A scheduled trip planned yesterday looks in today's order, and so does a running one planned
    // tomorrow. A scheduled or paused trip planned tomorrow keeps tomorrow, and a closed one keeps
    // its planned day.
    const QDate listDay = active && (planned < today || trip.status == QLatin1String("in_progress")) ? today : planned;
    const QString key
        = QStringLiteral("%1|%2").arg(trip.driverId).arg(listDay.toString(QStringLiteral("yyyy-MM-dd")));
    const auto order = seed.workOrders.constFind(key);
    if (order != seed.workOrders.constEnd()) {
        // Saved orders hold trip ids as strings, hence the conversion. Positions count from 1:
        // with the list "12", "9", trip 9 is at index 1 and gets work_order 2. A trip that is not
        // in the list gets no work_order key at all.
        const qsizetype at = order->tripIds.indexOf(QString::number(trip.id));
        if (at >= 0)
            json.insert("work_order", int(at) + 1);
    }
    return json;
}

// The answer depends on who asks: can_accept needs an open offer whose audience fits the caller's
// role, so it is false for traffic. A negative distance means unknown and becomes null, while 0 km
// is sent as 0.
QJsonObject offerJson(const SeedData &seed, const SeedOffer &offer, const Caller &caller)
{
    const QString role = caller.member->role;
    const bool audienceMatches = (offer.audience == QLatin1String("drivers") && role == QLatin1String("driver"))
        || (offer.audience == QLatin1String("contractors") && role == QLatin1String("contractor"));
    QJsonObject json {
        { "id", offer.id },
        { "audience", offer.audience },
        { "price_cents", offer.priceCents },
        { "distance_km", offer.distanceKm >= 0 ? QJsonValue(offer.distanceKm) : QJsonValue() },
        { "scheduled_at", offer.scheduledAt.toUTC().toString(Qt::ISODate) },
        { "start_time", offer.startTime.isEmpty() ? QJsonValue() : QJsonValue(offer.startTime) },
        { "end_time", offer.endTime.isEmpty() ? QJsonValue() : QJsonValue(offer.endTime) },
        { "description", offer.description },
        { "route_data", offer.routeData },
        { "run_count", offer.runCount },
        { "origin", offer.origin },
        { "destination", offer.destination },
        { "reference", offer.reference },
        { "status", offer.acceptedBy ? QStringLiteral("accepted") : QStringLiteral("open") },
        { "can_accept", offer.acceptedBy == 0 && audienceMatches },
    };
    if (!offer.workType.isEmpty())
        json.insert("work_type", offer.workType);
    // Only the member who accepted the offer sees the return times. Accepted at 10:00:00, it has
    // return_before 10:05:00, and can_return is already false at that exact moment. giveBack draws
    // the same limit, so the two must change together.
    if (offer.acceptedBy != 0 && offer.acceptedBy == caller.member->id) {
        const QDateTime returnBefore = offer.acceptedAt.addSecs(kOfferReturnSeconds);
        json.insert("accepted_at", offer.acceptedAt.toUTC().toString(Qt::ISODateWithMs));
        json.insert("return_before", returnBefore.toUTC().toString(Qt::ISODateWithMs));
        json.insert("can_return", seed.now() < returnBefore);
    }
    return json;
}

} // namespace shell

namespace {

using namespace shell;

void activityCounts(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    // A member without an entry gets a default value with an empty trip map, so the loop below
    // simply adds nothing.
    const SeedActivityCounts counts = server.seed().activityCounts.value(caller->member->id);
    QJsonObject byTrip;
    for (auto it = counts.incidentsByTrip.begin(); it != counts.incidentsByTrip.end(); ++it) {
        // An incident may point to a trip that no longer exists, belongs to another company or has
        // passed to another driver; such entries are left out by the same rule as in visibleTrip.
        const SeedTrip *trip = server.seed().tripById(it.key());
        if (trip && trip->companyId == caller->company->id
            && (isTraffic(*caller->member) || trip->driverId == caller->member->id))
            byTrip.insert(QString::number(it.key()), it.value());
    }
    // Chat and notification counts come from the messaging stores.
    const MessagingCounts messaging = messagingCounts(server, *caller->member);
    sendJson(res, 200,
        QJsonObject { { "incidents", counts.incidents }, { "notifications", messaging.notifications },
            { "chat", messaging.chat }, { "incidents_by_trip", byTrip } });
}

void heartbeat(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    // Pending contractors keep a session too; their activity is noted like everybody's.
    if (!authenticate(server, req, res))
        return;
    const auto body = jsonBody(req, res);
    // The body is tested before it is dereferenced, and textField answers by itself when the
    // platform is unusable. The value is required but not used any further here.
    if (!body || !textField(*body, QStringLiteral("platform"), res))
        return;
    sendJson(res, 200, QJsonObject {});
}

// Open to drivers and contractors too, as it asks for member and not traffic. Only active
// colleagues are listed, with no more than id, name and telephone.
void trafficTeam(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    QJsonArray list;
    for (const SeedMember &m : server.seed().members) {
        if (m.companyId == caller->company->id && isTraffic(m) && m.state == QLatin1String("active"))
            list.append(QJsonObject { { "id", m.id }, { "name", m.fullName }, { "telephone", m.telephone } });
    }
    sendJson(res, 200, list);
}

// Development switch: moves the server's clock forward, so that time limits (the offer return window) can be
// tried without waiting. Registered only when QUORVANE_DEV_SETTABLE_CLOCK is 1.
void advanceClock(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto body = jsonBody(req, res);
    if (!body)
        return;
    const QJsonValue seconds = body->value("advance_seconds");
    // A fraction fails the comparison, because toInteger gives 0 for it: 1.5 is not 0. One request
    // moves the clock by at most 366 days, or 31,622,400 seconds, and never back; several requests
    // add up.
    if (!seconds.isDouble() || seconds.toDouble() != double(seconds.toInteger()) || seconds.toInteger() < 0
        || seconds.toInteger() > 366LL * 24 * 3600)
        return sendBadRequest(res, QStringLiteral("advance_seconds"));
    server.seed().clockOffsetSeconds += seconds.toInteger();
    sendJson(res, 200, QJsonObject { { "now", server.seed().now().toString(Qt::ISODateWithMs) } });
}

} // namespace

void registerShellRoutes(DevServer &server)
{
    server.get("/activity-counts", activityCounts);
    server.post("/activity/heartbeat", heartbeat);
    server.get("/team/traffic", trafficTeam);
    // The variable is read once, at registration, so setting it later does not add the route to a
    // running server.
    if (qgetenv("QUORVANE_DEV_SETTABLE_CLOCK") == "1")
        server.post("/dev/clock", advanceClock);

    registerShellTripRoutes(server);
    registerShellOfferRoutes(server);
    registerShellMemberRoutes(server);
}

} // namespace quorvane::devserver
