// The dispatcher office: the monthly work calendar with shifts, notes, trips and leave, the leave requests and
// their decisions, and the day notes.

#include "devserver/dev_server.h"

#include "devserver/request_checks.h"
#include "devserver/routes.h"
#include "devserver/routes_shell.h"
#include "devserver/seed.h"
#include "devserver/seed_office.h"
#include "devserver/server_store.h"

#include <httplib.h>

#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>
#include <map>

namespace quorvane::devserver {

// Returns a reference into the per-server store, so what a handler changes through it is seen by
// later requests. The lambda supplies the starting data from the server's own seed.
OfficeData &officeStore(DevServer &server)
{
    return serverStore<OfficeData>(server, [&server]() { return seedOffice(server.seed()); });
}

namespace {

using namespace shell;

namespace msg {
// These texts hold accented letters in UTF-8, which is why callers wrap them in QString::fromUtf8;
// a Latin-1 conversion would garble them. badDate also answers an end date too far in the future.
inline constexpr const char *badDate = "Fecha no válida.";
inline constexpr const char *pastDate = "No se pueden pedir días pasados.";
inline constexpr const char *reversed = "La fecha final no puede ser anterior a la inicial.";
inline constexpr const char *overlap = "Ya hay una solicitud en esas fechas.";
inline constexpr const char *badKind = "Tipo de ausencia no válido.";
inline constexpr const char *notPending = "La solicitud ya no está pendiente.";
inline constexpr const char *changed = "La solicitud cambió mientras tanto. Vuelve a cargar el calendario.";
// The limit quoted here is enforced in addNote, so both must change together.
inline constexpr const char *noteLength = "La observación debe tener entre 1 y 1500 caracteres.";
inline constexpr const char *badStatus = "Estado no válido.";
} // namespace msg

OfficeData &store(DevServer &server)
{
    return officeStore(server);
}

// Uses the seed's clock, not the system clock, so the past-date checks and the calendar agree on
// which day it is.
QDate today(DevServer &server)
{
    return server.seed().now().toLocalTime().date();
}

// The pattern fixes the exact digit layout and QDate then rejects impossible days, so "2025-02-30"
// passes the first test and still comes back invalid. A missing or non-string value turns into
// empty text and also gives an invalid date, which callers test with isValid().
QDate dateValue(const QJsonValue &value)
{
    static const QRegularExpression form(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}$)"));
    const QString text = value.toString();
    return form.match(text).hasMatch() ? QDate::fromString(text, Qt::ISODate) : QDate();
}

// ISO text of a plain local QDateTime carries no offset, so the value is first rebuilt with its
// offset stated. The offset is the one the value already has; nothing is converted to the local
// zone here.
QString localIso(const QDateTime &at)
{
    return at.toOffsetFromUtc(at.offsetFromUtc()).toString(Qt::ISODate);
}

// Worked minutes of a past working day: between 7 and 10 hours, varying by member and day.
int workedMinutes(int memberId, const QDate &day)
{
    // The remainder lies between 0 and 180, which gives 420 to 600 minutes. Member 3 on the 10th:
    // 370 + 159 = 529, remainder 167, so 587 minutes. No random source is involved, so repeated
    // requests for a day show the same figure.
    return 420 + (day.day() * 37 + memberId * 53) % 181;
}

// The owner's name is looked up at each call and not stored with the request; an owner that cannot
// be found gives an empty name.
QJsonObject vacationJson(DevServer &server, const OfficeVacation &vacation)
{
    const SeedMember *owner = server.seed().memberById(vacation.memberId);
    return QJsonObject { { "id", vacation.id }, { "member_id", vacation.memberId },
        { "driver_name", owner ? owner->fullName : QString() },
        { "from_date", vacation.fromDate.toString(Qt::ISODate) }, { "to_date", vacation.toDate.toString(Qt::ISODate) },
        { "kind", vacation.kind }, { "status", vacation.status } };
}

// A pending request already holds its dates. Rejected and cancelled ones release them, because
// overlaps() and the day marks in workCalendar skip whatever is not live.
bool live(const OfficeVacation &vacation)
{
    return vacation.status == QLatin1String("pending") || vacation.status == QLatin1String("approved");
}

// Both ends are inclusive: leave from the 10th to the 14th clashes with one starting on the 14th,
// but not with one starting on the 15th. `except` keeps an edited request from clashing with
// itself; a new request passes 0.
bool overlaps(const OfficeData &data, int memberId, const QDate &from, const QDate &to, int except)
{
    return std::any_of(data.vacations.begin(), data.vacations.end(), [&](const OfficeVacation &other) {
        return other.id != except && other.memberId == memberId && live(other) && other.fromDate <= to
            && from <= other.toDate;
    });
}

// The member a request is about: the caller, or (traffic only) another member of the company. Answers 404 or 403
// and returns null otherwise.
const SeedMember *subjectOf(DevServer &server, const Caller &caller, const QString &memberId, httplib::Response &res)
{
    if (memberId.isEmpty())
        return caller.member;
    const SeedMember *asked = server.seed().memberById(pathId(memberId.toStdString()));
    // Unknown, deleted and other-company members get the same 404, so the answer does not tell the
    // caller which case it was.
    if (!asked || asked->companyId != caller.company->id || asked->state == QLatin1String("deleted")) {
        sendError(res, 404, devserver::texts::notFound);
        return nullptr;
    }
    // Members are compared by address, so a driver who names their own id passes only because both
    // pointers lead to the same seed record.
    if (asked != caller.member && !isTraffic(*caller.member)) {
        sendError(res, 403, devserver::texts::forbidden);
        return nullptr;
    }
    return asked;
}

// Finds the request named in the path, or returns null when it is absent, belongs to another
// company, or is someone else's and the caller is not traffic. Callers turn each case into a 404.
// The pointer leads into the stored list, so writes through it last, and it must not be kept
// across an append.
OfficeVacation *vacationOf(DevServer &server, const Caller &caller, const std::string &capture)
{
    const int id = pathId(capture);
    for (OfficeVacation &vacation : store(server).vacations) {
        if (vacation.id != id)
            continue;
        const SeedMember *owner = server.seed().memberById(vacation.memberId);
        if (!owner || owner->companyId != caller.company->id)
            return nullptr;
        if (!isTraffic(*caller.member) && owner->id != caller.member->id)
            return nullptr;
        return &vacation;
    }
    return nullptr;
}

void workCalendar(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    static const QRegularExpression monthForm(QStringLiteral(R"(^(\d{4})-(\d{2})$)"));
    const QRegularExpressionMatch match = monthForm.match(QString::fromStdString(req.get_param_value("month")));
    // The pattern admits "2025-13", but QDate finds no such month and the invalid result ends in
    // the bad-month answer.
    const QDate first = match.hasMatch() ? QDate(match.captured(1).toInt(), match.captured(2).toInt(), 1) : QDate();
    if (!first.isValid())
        return sendBadRequest(res, errors::badMonth);
    const SeedMember *subject
        = subjectOf(server, *caller, QString::fromStdString(req.get_param_value("member_id")), res);
    if (!subject)
        return;

    OfficeData &data = store(server);
    const bool subjectTraffic = isTraffic(*subject);
    const QDateTime now = server.seed().now().toLocalTime();
    QJsonArray days;
    // Stops when the month number changes, so month lengths and leap years need no handling.
    for (QDate day = first; day.month() == first.month(); day = day.addDays(1)) {
        QJsonObject entry { { "date", day.toString(Qt::ISODate) } };
        int minutes = 0;
        QJsonArray shifts;
        if (subjectTraffic) {
            // A traffic member's day is the shifts the member started and finished.
            for (const OfficeShift &shift : data.trafficShifts) {
                // A shift belongs whole to the local day it started on: 22:00 to 06:00 adds 480
                // minutes to the first day and none to the second.
                if (shift.memberId != subject->id || shift.startedAt.toLocalTime().date() != day)
                    continue;
                const bool active = !shift.finishedAt.isValid();
                const QDateTime end = active ? server.seed().now() : shift.finishedAt;
                // A shift still running is measured up to the seed's present moment. The clamp
                // turns a start in the future into 0 and caps each single shift at one day; the
                // day's sum is not capped.
                minutes += int(std::clamp<qint64>(shift.startedAt.secsTo(end) / 60, 0, 24 * 60));
                QJsonObject record { { "started_at", localIso(shift.startedAt) }, { "source", QStringLiteral("traffic") },
                    { "active", active } };
                if (!active)
                    record.insert("finished_at", localIso(shift.finishedAt));
                shifts.append(record);
            }
        } else {
            // Qt numbers Monday as 1, so below 6 means Monday to Friday. Weekends and future days
            // keep 0 minutes and therefore get no shift.
            if (day <= now.date() && day.dayOfWeek() < 6) {
                minutes = workedMinutes(subject->id, day);
                // With a day's figure of 587, 09:30 gives 210 minutes and 20:00 gives 587 instead
                // of 840. Before 06:00 the result is 0, so no shift appears yet.
                if (day == now.date()) // today counts from a 06:00 start
                    minutes = std::clamp(int(QTime(6, 0).secsTo(now.time()) / 60), 0, minutes);
            }
            if (minutes > 0) {
                const QDateTime start(day, QTime(6, 0));
                QJsonObject shift { { "started_at", start.toOffsetFromUtc(start.offsetFromUtc()).toString(Qt::ISODate) },
                    { "source", QStringLiteral("truck") },
                    { "plate", subject->plate } };
                // Today's shift stays active for the whole day, even once its minutes have reached
                // the cap, and so carries no finish time.
                const bool active = day == now.date();
                shift.insert("active", active);
                if (!active) {
                    // A past day of 587 minutes ends at 15:47.
                    const QDateTime end = start.addSecs(minutes * 60LL);
                    shift.insert("finished_at", end.toOffsetFromUtc(end.offsetFromUtc()).toString(Qt::ISODate));
                }
                shifts.append(shift);
            }
        }
        // The shift test matters for a traffic shift under a minute old, which has 0 minutes but
        // still counts as worked.
        entry.insert("worked", minutes > 0 || !shifts.isEmpty());
        entry.insert("work_minutes", minutes);
        entry.insert("shifts", shifts);
        QJsonArray notes;
        for (const OfficeNote &note : data.notes)
            if (note.memberId == subject->id && note.day == day)
                notes.append(QJsonObject { { "body", note.body }, { "author_name", note.authorName },
                    { "created_at",
                        note.createdAt.toOffsetFromUtc(note.createdAt.offsetFromUtc()).toString(Qt::ISODate) } });
        entry.insert("notes", notes);
        QJsonArray trips;
        int performed = 0;
        int movements = 0;
        for (const SeedTrip &trip : server.seed().trips) {
            if (trip.driverId != subject->id || trip.contractorOffer || trip.status == QLatin1String("cancelled")
                || trip.scheduledAt.toLocalTime().date() != day)
                continue;
            QJsonObject record = tripJson(server.seed(), trip);
            // Cancelled trips are already filtered out, so every other status than scheduled
            // counts as performed.
            const bool activity = trip.status != QLatin1String("scheduled");
            record.insert("activity_recorded", activity);
            performed += activity ? 1 : 0;
            // The kind is read back from the output of tripJson, so this count depends on that key
            // and value. Movements are counted even while still scheduled.
            if (record.value("activity_kind").toString() == QLatin1String("empty_trailer_movement"))
                ++movements;
            trips.append(record);
        }
        entry.insert("trips", trips);
        entry.insert("performed_trip_count", performed);
        entry.insert("trailer_movement_count", movements);
        // Days without live leave lack the key altogether. If two live requests covered one day
        // the later in the list would win, though validRange refuses such overlaps.
        if (subject->role != QLatin1String("contractor")) {
            for (const OfficeVacation &vacation : data.vacations)
                if (vacation.memberId == subject->id && live(vacation) && vacation.fromDate <= day
                    && day <= vacation.toDate)
                    entry.insert("vacation_status", vacation.status);
        }
        days.append(entry);
    }
    // This list holds the member's requests in every status and is not limited to the month shown.
    QJsonArray vacations;
    if (subject->role != QLatin1String("contractor"))
        for (const OfficeVacation &vacation : data.vacations)
            if (vacation.memberId == subject->id)
                vacations.append(vacationJson(server, vacation));
    const bool own = subject == caller->member;
    const bool contractor = subject->role == QLatin1String("contractor");
    // The flags mirror what the handlers enforce: createVacation refuses contractors and
    // changeVacation demands traffic. Change them together, or the client will offer actions that
    // get refused.
    sendJson(res, 200,
        QJsonObject { { "month", first.toString(QStringLiteral("yyyy-MM")) }, { "member_id", subject->id },
            { "days", days }, { "vacations", vacations },
            { "can_request_vacation", own && !contractor && caller->member->role != QLatin1String("contractor") },
            { "can_manage_vacations", isTraffic(*caller->member) && !contractor },
            { "can_add_notes", own || isTraffic(*caller->member) } });
}

// Returns the whole list for the subject, whatever the status or date, and an empty array when
// there is none.
void vacationList(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    const SeedMember *subject
        = subjectOf(server, *caller, QString::fromStdString(req.get_param_value("member_id")), res);
    if (!subject)
        return;
    QJsonArray list;
    for (const OfficeVacation &vacation : store(server).vacations)
        if (vacation.memberId == subject->id)
            list.append(vacationJson(server, vacation));
    sendJson(res, 200, list);
}

void vacationRecord(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    const OfficeVacation *vacation = vacationOf(server, *caller, req.matches[1]);
    if (!vacation)
        return sendError(res, 404, devserver::texts::notFound);
    sendJson(res, 200, vacationJson(server, *vacation));
}

// Checks a new date range of `memberId`: valid, ordered, not past, not overlapping; answers 422 otherwise.
bool validRange(DevServer &server, const QJsonObject &body, int memberId, int except, QDate &from, QDate &to,
    httplib::Response &res)
{
    // Both outputs are written before any check, so callers may use them only when the result is
    // true.
    from = dateValue(body.value("from_date"));
    to = dateValue(body.value("to_date"));
    if (!from.isValid()) {
        sendValidation(res, QStringLiteral("from_date"), QString::fromUtf8(msg::badDate));
        return false;
    }
    if (!to.isValid()) {
        sendValidation(res, QStringLiteral("to_date"), QString::fromUtf8(msg::badDate));
        return false;
    }
    if (to < from) {
        sendValidation(res, QStringLiteral("to_date"), QString::fromUtf8(msg::reversed));
        return false;
    }
    // A range starting today is still accepted.
    if (from < today(server)) {
        sendValidation(res, QStringLiteral("from_date"), QString::fromUtf8(msg::pastDate));
        return false;
    }
    // In 2025 the last accepted end date is 2030-12-31.
    if (to > QDate(today(server).year() + 5, 12, 31)) {
        sendValidation(res, QStringLiteral("to_date"), QString::fromUtf8(msg::badDate));
        return false;
    }
    if (overlaps(store(server), memberId, from, to, except)) {
        sendValidation(res, QStringLiteral("from_date"), QString::fromUtf8(msg::overlap));
        return false;
    }
    return true;
}

void createVacation(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    if (caller->member->role == QLatin1String("contractor"))
        return sendError(res, 403, devserver::texts::forbidden);
    const auto body = jsonBody(req, res);
    if (!body)
        return;
    // Leave is always asked for oneself: a member id in the body is not read.
    const QString kind = body->value("kind").toString(QStringLiteral("vacation"));
    // A missing or non-string kind has already become "vacation" through the default, so only an
    // unknown string is refused here.
    if (kind != QLatin1String("vacation") && kind != QLatin1String("medical") && kind != QLatin1String("day_off"))
        return sendValidation(res, QStringLiteral("kind"), QString::fromUtf8(msg::badKind));
    QDate from;
    QDate to;
    if (!validRange(server, *body, caller->member->id, 0, from, to, res))
        return;
    OfficeData &data = store(server);
    // The counter only moves forward, so an id is not handed out twice while this store lives.
    data.vacations.append({ data.nextVacationId++, caller->member->id, from, to, kind, QStringLiteral("pending") });
    sendJson(res, 201, vacationJson(server, data.vacations.last()));
}

// Serves two actions of the traffic office: deciding a request, or moving its dates. Both need a
// pending request and the dates the client last saw.
void changeVacation(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    if (!caller)
        return;
    OfficeVacation *vacation = vacationOf(server, *caller, req.matches[1]);
    if (!vacation)
        return sendError(res, 404, devserver::texts::notFound);
    const auto body = jsonBody(req, res);
    if (!body)
        return;
    if (vacation->status != QLatin1String("pending"))
        return sendError(res, 409, QString::fromUtf8(msg::notPending));
    // Guards against deciding on stale data: if the dates were edited after the client loaded
    // them, the answer is 409. Leaving out an expected date gives an invalid date, which does not
    // match a valid stored one either.
    if (dateValue(body->value("expected_from_date")) != vacation->fromDate
        || dateValue(body->value("expected_to_date")) != vacation->toDate)
        return sendError(res, 409, QString::fromUtf8(msg::changed));
    // The mere presence of "status" selects the decision, and any new dates in the same body are
    // then ignored.
    if (body->contains("status")) {
        const QString status = body->value("status").toString();
        if (status != QLatin1String("approved") && status != QLatin1String("rejected"))
            return sendValidation(res, QStringLiteral("status"), QString::fromUtf8(msg::badStatus));
        vacation->status = status;
    } else {
        QDate from;
        QDate to;
        // An edit may keep a start that already passed.
        QJsonObject checked = *body;
        // For leave from the 10th to the 14th edited on the 12th, the copy is checked as starting
        // on the 12th, so the past-date rule passes. The end must then be today or later.
        if (dateValue(body->value("from_date")) == vacation->fromDate && vacation->fromDate < today(server))
            checked.insert("from_date", today(server).toString(Qt::ISODate));
        if (!validRange(server, checked, vacation->memberId, vacation->id, from, to, res))
            return;
        // The start comes from the original body, because the checked copy may hold today's date
        // in its place.
        vacation->fromDate = dateValue(body->value("from_date"));
        vacation->toDate = to;
    }
    sendJson(res, 200, vacationJson(server, *vacation));
}

void cancelVacation(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    OfficeVacation *vacation = vacationOf(server, *caller, req.matches[1]);
    if (!vacation)
        return sendError(res, 404, devserver::texts::notFound);
    // Traffic can find other members' requests through vacationOf, so ownership needs its own
    // test. Traffic rejects such a request through changeVacation instead.
    if (vacation->memberId != caller->member->id)
        return sendError(res, 403, devserver::texts::forbidden);
    if (vacation->status != QLatin1String("pending"))
        return sendError(res, 409, QString::fromUtf8(msg::notPending));
    // The record stays in the list; the new status alone frees its dates for another request.
    vacation->status = QStringLiteral("cancelled");
    sendJson(res, 200, vacationJson(server, *vacation));
}

void addNote(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    const auto body = jsonBody(req, res);
    if (!body)
        return;
    const QJsonValue memberValue = body->value("member_id");
    // Accepts the id as a JSON number or as text. A missing id becomes empty text, which subjectOf
    // takes as the caller.
    const QString memberId = memberValue.isDouble() ? QString::number(memberValue.toInteger()) : memberValue.toString();
    const SeedMember *subject = subjectOf(server, *caller, memberId, res);
    if (!subject)
        return;
    const QDate day = dateValue(body->value("day"));
    if (!day.isValid())
        return sendValidation(res, QStringLiteral("day"), QString::fromUtf8(msg::badDate));
    // Trimming comes first, so a note of blanks counts as empty. The size is in UTF-16 units, so
    // an emoji outside the basic plane uses two of the 1500.
    const QString text = body->value("body").toString().trimmed();
    if (text.isEmpty() || text.size() > 1500)
        return sendValidation(res, QStringLiteral("body"), QString::fromUtf8(msg::noteLength));
    // The author's name is saved as text, not as a member id, so the note keeps the name it was
    // written under.
    store(server).notes.append({ subject->id, day, text, caller->member->fullName, server.seed().now() });
    sendJson(res, 201, QJsonObject { { "day", day.toString(Qt::ISODate) }, { "body", text } });
}

} // namespace

void registerOfficeRoutes(DevServer &server)
{
    // Must come before the store() call below, which then seeds afresh; the other way round, the
    // newly built data would be dropped.
    forgetServerStore<OfficeData>(server);
    // The office's demo trips join the working day before any request reads it.
    store(server);
    registerOfficeTripRoutes(server);
    registerOfficeCalendarRoutes(server);
    server.get("/work-calendar", workCalendar);
    server.post("/work-calendar/notes", addNote);
    server.get("/vacations", vacationList);
    server.post("/vacations", createVacation);
    // The group stops at a slash, so "/vacations/5/cancel" does not fit this pattern. Handlers
    // read the captured id as req.matches[1].
    server.get(R"(/vacations/([^/]+))", vacationRecord);
    server.patch(R"(/vacations/([^/]+))", changeVacation);
    server.post(R"(/vacations/([^/]+)/cancel)", cancelVacation);
}

} // namespace quorvane::devserver
