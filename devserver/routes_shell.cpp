#include "devserver/routes_shell.h"

#include "devserver/dev_server.h"
#include "devserver/seed.h"

#include <httplib.h>

#include <QJsonArray>
#include <QRegularExpression>

namespace quorvane::devserver {

namespace shell {

std::optional<Caller> member(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    auto caller = authenticate(server, req, res);
    if (caller && isPendingContractor(*caller->member)) {
        sendError(res, 403, errors::contractorPending);
        return std::nullopt;
    }
    return caller;
}

std::optional<Caller> traffic(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    auto caller = member(server, req, res);
    if (caller && !isTraffic(*caller->member)) {
        sendError(res, 403, devserver::texts::forbidden);
        return std::nullopt;
    }
    return caller;
}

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

int pathId(const std::string &capture)
{
    bool ok = false;
    const int id = QString::fromStdString(capture).toInt(&ok);
    return ok && id > 0 ? id : 0;
}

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

QJsonObject tripJson(SeedData &seed, const SeedTrip &trip)
{
    const SeedMember *driver = seed.memberById(trip.driverId);
    return QJsonObject {
        { "id", trip.id },
        { "reference", trip.reference },
        { "status", trip.status },
        { "origin", trip.origin },
        { "destination", trip.destination },
        { "scheduled_at", trip.scheduledAt.toUTC().toString(Qt::ISODate) },
        { "driver_id", trip.driverId },
        { "driver_name", driver ? driver->fullName : QString() },
        { "plate", trip.plate },
        { "stops", trip.stops },
        { "closing_note", trip.closingNote },
        { "assigned_member_id", trip.driverId > 0 ? QJsonValue(QString::number(trip.driverId)) : QJsonValue() },
        { "trailer_plate", trip.trailerPlate.isEmpty() ? QJsonValue() : QJsonValue(trip.trailerPlate) },
        { "cargo_weight_kg", trip.cargoWeightKg > 0 ? QJsonValue(trip.cargoWeightKg) : QJsonValue() },
        { "references", QJsonArray::fromStringList(trip.references.isEmpty() ? QStringList { trip.reference } : trip.references) },
    };
}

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
    const SeedActivityCounts counts = server.seed().activityCounts.value(caller->member->id);
    QJsonObject byTrip;
    for (auto it = counts.incidentsByTrip.begin(); it != counts.incidentsByTrip.end(); ++it) {
        const SeedTrip *trip = server.seed().tripById(it.key());
        if (trip && trip->companyId == caller->company->id
            && (isTraffic(*caller->member) || trip->driverId == caller->member->id))
            byTrip.insert(QString::number(it.key()), it.value());
    }
    sendJson(res, 200,
        QJsonObject { { "incidents", counts.incidents }, { "notifications", counts.notifications },
            { "chat", counts.chat }, { "incidents_by_trip", byTrip } });
}

void heartbeat(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    // Pending contractors keep a session too; their activity is noted like everybody's.
    if (!authenticate(server, req, res))
        return;
    const auto body = jsonBody(req, res);
    if (!body || !textField(*body, QStringLiteral("platform"), res))
        return;
    sendJson(res, 200, QJsonObject {});
}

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

// Traffic talks in its staff conversation and with each driver and contractor; drivers and contractors talk with
// the traffic office and with each traffic member.
void conversations(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    const bool trafficSide = isTraffic(*caller->member);
    QJsonArray list;
    list.append(trafficSide ? QJsonObject { { "id", "traffic-staff" }, { "full_name", "Equipo de tráfico" } }
                            : QJsonObject { { "id", "traffic" }, { "full_name", "Tráfico" } });
    for (const SeedMember &m : server.seed().members) {
        if (m.companyId != caller->company->id || m.id == caller->member->id || m.state != QLatin1String("active")
            || isTraffic(m) == trafficSide)
            continue;
        list.append(QJsonObject { { "id", QStringLiteral("private-%1").arg(m.id) }, { "full_name", m.fullName } });
    }
    sendJson(res, 200, list);
}

// Worked minutes of a past working day: between 7 and 10 hours, varying by member and day, so that calendars of
// different drivers differ but stay the same across restarts.
int workedMinutes(int memberId, const QDate &day)
{
    return 420 + (day.day() * 37 + memberId * 53) % 181;
}

void workCalendar(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    static const QRegularExpression monthForm(QStringLiteral(R"(^(\d{4})-(\d{2})$)"));
    const QRegularExpressionMatch match = monthForm.match(QString::fromStdString(req.get_param_value("month")));
    const QDate first = match.hasMatch() ? QDate(match.captured(1).toInt(), match.captured(2).toInt(), 1) : QDate();
    if (!first.isValid())
        return sendBadRequest(res, errors::badMonth);

    // Traffic may read any calendar of its company; everybody else only the own one.
    const SeedMember *subject = caller->member;
    if (req.has_param("member_id")) {
        const SeedMember *asked = server.seed().memberById(pathId(req.get_param_value("member_id")));
        if (!asked || asked->companyId != caller->company->id || asked->state == QLatin1String("deleted"))
            return sendError(res, 404, devserver::texts::notFound);
        if (asked != caller->member && !isTraffic(*caller->member))
            return sendError(res, 403, devserver::texts::forbidden);
        subject = asked;
    }

    const QDateTime now = server.seed().now().toLocalTime();
    QJsonArray days;
    for (QDate day = first; day.month() == first.month(); day = day.addDays(1)) {
        QJsonObject entry { { "date", day.toString(Qt::ISODate) } };
        if (day > now.date()) {
            entry.insert("worked", false);
        } else if (day.dayOfWeek() >= 6) {
            entry.insert("worked", false);
            entry.insert("work_minutes", 0);
        } else {
            int minutes = workedMinutes(subject->id, day);
            if (day == now.date()) // today counts from a 06:00 start
                minutes = std::clamp(int(QTime(6, 0).secsTo(now.time()) / 60), 0, minutes);
            entry.insert("worked", minutes > 0);
            entry.insert("work_minutes", minutes);
        }
        days.append(entry);
    }
    sendJson(res, 200,
        QJsonObject {
            { "month", first.toString(QStringLiteral("yyyy-MM")) }, { "member_id", subject->id }, { "days", days } });
}

void vacation(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    const SeedVacation *request = server.seed().vacationById(pathId(req.matches[1]));
    const SeedMember *owner = request ? server.seed().memberById(request->memberId) : nullptr;
    if (!owner || owner->companyId != caller->company->id
        || (!isTraffic(*caller->member) && owner->id != caller->member->id))
        return sendError(res, 404, devserver::texts::notFound);
    sendJson(res, 200,
        QJsonObject { { "id", request->id }, { "member_id", request->memberId }, { "driver_name", owner->fullName },
            { "from_date", request->fromDate.toString(Qt::ISODate) },
            { "to_date", request->toDate.toString(Qt::ISODate) }, { "status", request->status } });
}

// Development switch: moves the server's clock forward, so that time limits (the offer return window) can be
// tried without waiting. Registered only when QUORVANE_DEV_SETTABLE_CLOCK is 1.
void advanceClock(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto body = jsonBody(req, res);
    if (!body)
        return;
    const QJsonValue seconds = body->value("advance_seconds");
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
    server.get("/chat/conversations", conversations);
    server.get("/work-calendar", workCalendar);
    server.get(R"(/vacations/([^/]+))", vacation);
    if (qgetenv("QUORVANE_DEV_SETTABLE_CLOCK") == "1")
        server.post("/dev/clock", advanceClock);

    registerShellTripRoutes(server);
    registerShellOfferRoutes(server);
    registerShellMemberRoutes(server);
}

} // namespace quorvane::devserver
