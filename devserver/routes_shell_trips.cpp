#include "devserver/dev_server.h"
#include "devserver/routes_shell.h"
#include "devserver/seed.h"

#include <httplib.h>

#include <QJsonArray>
#include <QSet>

#include <algorithm>

namespace quorvane::devserver {

namespace {

using namespace shell;

bool finished(const SeedTrip &trip)
{
    return trip.status == QLatin1String("closed") || trip.status == QLatin1String("cancelled");
}

bool finishedForBoard(const SeedTrip &trip)
{
    return trip.status == QLatin1String("open") || trip.status == QLatin1String("closed")
        || trip.status == QLatin1String("cancelled") || trip.status == QLatin1String("transferred");
}

// The local days on which something happened on a finished trip: its closing and its stops' recorded times.
QSet<QDate> activityDays(const SeedTrip &trip)
{
    QSet<QDate> days;
    auto add = [&](const QJsonValue &value) {
        const QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
        if (time.isValid())
            days.insert(time.toLocalTime().date());
    };
    add(trip.record.value("closed_at"));
    for (const QJsonValue &stop : trip.stops)
        for (const char *key : { "arrived_at", "started_at", "finished_at" })
            add(stop.toObject().value(key));
    return days;
}

// Whether the trip shows on the working board of the day: an unfinished trip from its planned day on (a running
// one always), a finished one on the days it had activity (its planned day when it had none).
bool onDailyBoard(const SeedTrip &trip, const QDate &day)
{
    const QDate planned = trip.scheduledAt.toLocalTime().date();
    if (!finishedForBoard(trip))
        return trip.status == QLatin1String("in_progress") || planned <= day;
    const QSet<QDate> days = activityDays(trip);
    return days.isEmpty() ? planned == day : days.contains(day);
}

// GET /trips: with `day` (YYYY-MM-DD) the trips planned on that local day, or with `daily_board=true` the trips of
// that day's working board; with `member_id` and `upcoming_after` (a day) the member's scheduled or paused trips of
// later days; without either, every trip. Traffic sees its company's trips (`member_id` narrows them to one
// member), drivers and contractors only their own.
void trips(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    auto dayParam = [&](const char *name) {
        return QDate::fromString(QString::fromStdString(req.get_param_value(name)), QStringLiteral("yyyy-MM-dd"));
    };
    QDate day;
    if (req.has_param("day")) {
        day = dayParam("day");
        if (!day.isValid())
            return sendBadRequest(res, errors::badDay);
    }
    QDate upcomingAfter;
    if (req.has_param("upcoming_after")) {
        upcomingAfter = dayParam("upcoming_after");
        if (!upcomingAfter.isValid())
            return sendBadRequest(res, errors::badDay);
    }
    int memberId = 0;
    if (req.has_param("member_id")) {
        memberId = pathId(req.get_param_value("member_id"));
        const SeedMember *target = server.seed().memberById(memberId);
        if (!target || target->companyId != caller->company->id)
            return sendError(res, 404, devserver::texts::notFound);
        if (!isTraffic(*caller->member) && memberId != caller->member->id)
            return sendError(res, 403, devserver::texts::forbidden);
    }
    const bool board = req.get_param_value("daily_board") == "true";
    const bool withStops = !req.has_param("include_stops") || req.get_param_value("include_stops") == "true";
    QList<const SeedTrip *> chosen;
    for (const SeedTrip &trip : server.seed().trips) {
        if (trip.companyId != caller->company->id
            || (!isTraffic(*caller->member) && trip.driverId != caller->member->id) || trip.contractorOffer)
            continue;
        if (memberId && trip.driverId != memberId)
            continue;
        const QDate planned = trip.scheduledAt.toLocalTime().date();
        if (upcomingAfter.isValid()
            && (planned <= upcomingAfter
                || (trip.status != QLatin1String("scheduled") && trip.status != QLatin1String("paused"))))
            continue;
        if (day.isValid() && !(board ? onDailyBoard(trip, day) : planned == day))
            continue;
        chosen.append(&trip);
    }
    std::stable_sort(chosen.begin(), chosen.end(),
        [](const SeedTrip *a, const SeedTrip *b) { return a->scheduledAt < b->scheduledAt; });
    QJsonArray list;
    for (const SeedTrip *trip : chosen) {
        QJsonObject json = tripJson(server.seed(), *trip);
        if (!withStops)
            json.remove("stops");
        list.append(json);
    }
    sendJson(res, 200, list);
}

void trip(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    if (const SeedTrip *found = visibleTrip(server, *caller, req.matches[1], res))
        sendJson(res, 200, tripJson(server.seed(), *found));
}

void stops(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    if (const SeedTrip *found = visibleTrip(server, *caller, req.matches[1], res))
        sendJson(res, 200, found->stops);
}

// Traffic cancels a trip, always with a reason.
void cancel(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto write = tripWrite(server, req, res, traffic);
    if (!write)
        return;
    SeedTrip *found = write->trip;
    const QJsonValue note = write->body.value("note");
    const QString reason = note.isString() ? note.toString().trimmed() : QString();
    if (reason.isEmpty())
        return sendBadRequest(res, errors::cancelNoteRequired);
    if (finished(*found))
        return sendError(res, 409, errors::tripFinished);
    found->status = QStringLiteral("cancelled");
    found->closingNote = reason.left(500);
    sendJson(res, 200, tripJson(server.seed(), *found));
}

// A contractor closes an own open trip once its delivery notes are uploaded.
void close(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    if (caller->member->role != QLatin1String("contractor"))
        return sendError(res, 403, devserver::texts::forbidden);
    SeedTrip *found = visibleTrip(server, *caller, req.matches[1], res);
    if (!found || !jsonBody(req, res))
        return;
    if (found->status != QLatin1String("open"))
        return sendError(res, 409, errors::closeOnlyOpen);
    const bool noted = std::any_of(server.seed().tripDocuments.cbegin(), server.seed().tripDocuments.cend(),
        [&](const TripDocument &doc) { return doc.tripId == found->id; });
    if (!noted)
        return sendError(res, 409, errors::deliveryNoteRequired);
    found->status = QStringLiteral("closed");
    sendJson(res, 200, tripJson(server.seed(), *found));
}

// The driver's or contractor's own trip events. "finish_unload" ends a driver's trip; a contractor's trip stays
// open until its delivery notes are sent.
void event(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto write = tripWrite(server, req, res, crew);
    if (!write)
        return;
    SeedTrip *found = write->trip;
    if (write->body.value("event") != QJsonValue(QStringLiteral("finish_unload")))
        return sendBadRequest(res, errors::unknownEvent);
    if (found->status != QLatin1String("scheduled") && found->status != QLatin1String("in_progress"))
        return sendError(res, 409, errors::unloadNotPossible);
    found->status
        = write->caller.member->role == QLatin1String("contractor") ? QStringLiteral("open") : QStringLiteral("closed");
    sendJson(res, 200, tripJson(server.seed(), *found));
}

// A delivery note or other trip file: a PDF, JPG or PNG of at most 10 MB, by the trip's driver or by traffic.
void uploadDocument(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    SeedTrip *found = caller ? visibleTrip(server, *caller, req.matches[1], res) : nullptr;
    if (!found)
        return;
    if (!req.is_multipart_form_data() || !req.has_file("file"))
        return sendBadRequest(res, errors::badFile);
    const httplib::MultipartFormData file = req.get_file_value("file");
    const QByteArray content = QByteArray::fromStdString(file.content);
    const QString type = sniffedType(
        content, { QStringLiteral("application/pdf"), QStringLiteral("image/png"), QStringLiteral("image/jpeg"),
                     QStringLiteral("image/webp") });
    if (content.isEmpty() || content.size() > kMaxUploadBytes || type.isEmpty())
        return sendBadRequest(res, errors::badFile);

    TripDocument document;
    document.tripId = found->id;
    document.memberId = caller->member->id;
    document.filename = cleanFileName(QString::fromStdString(file.filename), QStringLiteral("albaran"));
    document.contentType = type;
    document.content = content;
    document.uploadedAt = server.seed().now();
    document.id = server.seed().addTripDocument(document);
    sendJson(res, 201,
        QJsonObject { { "id", document.id }, { "trip_id", document.tripId }, { "filename", document.filename },
            { "content_type", document.contentType },
            { "uploaded_at", document.uploadedAt.toUTC().toString(Qt::ISODate) } });
}

} // namespace

void registerShellTripRoutes(DevServer &server)
{
    server.get("/trips", trips);
    server.get(R"(/trips/([^/]+))", trip);
    server.get(R"(/trips/([^/]+)/stops)", stops);
    server.post(R"(/trips/([^/]+)/cancel)", cancel);
    server.post(R"(/trips/([^/]+)/close)", close);
    server.post(R"(/trips/([^/]+)/events)", event);
    server.post(R"(/trips/([^/]+)/documents)", uploadDocument);
}

} // namespace quorvane::devserver
