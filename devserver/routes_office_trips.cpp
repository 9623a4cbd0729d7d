// The dispatcher office around trips: completion by traffic, the contractors' trip invoices, the trips a traffic
// member assigned (one day or all dates) and the day board of every driver and contractor. Every endpoint answers
// only with data of the caller's company.

#include "devserver/dev_server.h"

#include "devserver/request_checks.h"
#include "devserver/routes.h"
#include "devserver/routes_shell.h"
#include "devserver/seed.h"
#include "devserver/seed_office.h"

#include <httplib.h>

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace quorvane::devserver {

namespace {

using namespace shell;

namespace msg {
// completeByTraffic checks 3 and 2000 as literals, so this text has to change with them.
inline constexpr const char *noteLength = "Indica un motivo de entre 3 y 2000 caracteres.";
inline constexpr const char *notDriverTrip = "Solo se completan así los viajes de un conductor.";
inline constexpr const char *notCompletable = "El viaje no se puede completar en su estado actual.";
inline constexpr const char *noInvoice = "El viaje no tiene factura.";
inline constexpr const char *invoiceExists = "El viaje ya tiene una factura.";
inline constexpr const char *notClosed = "El viaje debe cerrarse primero con el albarán.";
inline constexpr const char *notCarrier = "Solo el autónomo del viaje gestiona su factura.";
// The size in this text is fixed, while invoiceUpload compares with kMaxUploadBytes; a new limit
// needs both.
inline constexpr const char *badPdf = "La factura debe ser un PDF de hasta 10 MB.";
inline constexpr const char *badNumber = "Indica el número de factura (hasta 40 caracteres).";
inline constexpr const char *wrongState = "La factura no está en un estado que permita esta acción.";
inline constexpr const char *badDay = "Fecha no válida.";
} // namespace msg

// The "day" parameter in strict year-month-day form. A missing one reads as empty and gives an
// invalid QDate, like a malformed or impossible date; both callers turn that into a 400.
QDate dayParam(const httplib::Request &req)
{
    static const QRegularExpression form(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}$)"));
    const QString text = QString::fromStdString(req.get_param_value("day"));
    return form.match(text).hasMatch() ? QDate::fromString(text, Qt::ISODate) : QDate();
}

// The statuses for which the day board looks at what happened instead of what was planned. "open"
// belongs here, and dailyActivity counts it as completed too; "scheduled", "in_progress" and
// "paused" do not.
bool finishedStatus(const QString &status)
{
    return status == QLatin1String("open") || status == QLatin1String("closed")
        || status == QLatin1String("cancelled") || status == QLatin1String("transferred");
}

// The local days on which something was recorded for the trip: its closing, its deposit and the
// times of its stops. Being a set, it holds a day once however many stops fall on it. It is empty
// when no time could be read, and onBoard then falls back to the planned day.
QSet<QDate> activityDays(const SeedTrip &trip)
{
    QSet<QDate> days;
    auto add = [&](const QJsonValue &value) {
        const QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
        // An absent key reads as an empty text, gives an invalid time and is skipped. The day is
        // taken in local time: with a clock two hours ahead, 22:30 UTC on the 3rd belongs to the
        // 4th.
        if (time.isValid())
            days.insert(time.toLocalTime().date());
    };
    add(trip.record.value("closed_at"));
    const QJsonObject deposit = trip.record.value("deposit").toObject();
    // The deposit names the trip it belongs to, and its time counts only when that is this trip.
    // The ids are compared as texts, so an id stored as a JSON number would read as empty and not
    // match.
    if (deposit.value("trip_id").toString() == QString::number(trip.id))
        add(deposit.value("stored_at"));
    for (const QJsonValue &stop : trip.stops)
        for (const char *key : { "arrived_at", "started_at", "finished_at" })
            add(stop.toObject().value(key));
    return days;
}

// Decides whether a trip is shown on a given day. An unfinished trip is carried forward: planned
// for the 3rd, it is shown on the 3rd, the 4th and later, but not on the 2nd. One in progress is
// shown whatever day is asked.
bool onBoard(const SeedTrip &trip, const QDate &day)
{
    const QDate planned = trip.scheduledAt.toLocalTime().date();
    if (!finishedStatus(trip.status))
        return trip.status == QLatin1String("in_progress") || planned <= day;
    const QSet<QDate> days = activityDays(trip);
    // A finished trip belongs to its days of activity: planned for the 3rd but with all its times
    // on the 5th, it is shown on the 5th alone. The planned day counts only when there are no such
    // times.
    return days.isEmpty() ? planned == day : days.contains(day);
}

// The PDF itself is not part of the answer. "download_available" repeats the state test of
// invoiceDownload, so the two have to change together.
QJsonObject invoiceJson(const OfficeInvoice &invoice)
{
    return QJsonObject { { "state", invoice.state }, { "invoice_number", invoice.number },
        { "filename", invoice.filename }, { "download_available", invoice.state == QLatin1String("paid_confirmed") } };
}

// The first dispatcher of the company: the assigner of every trip without a recorded one.
int defaultAssigner(DevServer &server, int companyId)
{
    for (const SeedMember &m : server.seed().members)
        if (m.companyId == companyId && m.role == QLatin1String("dispatcher"))
            return m.id;
    return 0;
}

// ---- Completion by traffic ---------------------------------------------------------------------------------------

void completeByTraffic(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto write = tripWrite(server, req, res, traffic);
    if (!write)
        return;
    SeedTrip *trip = write->trip;
    const std::optional<QString> note = textField(write->body, QStringLiteral("note"), res);
    if (!note)
        return;
    const QString reason = note->trimmed();
    // Length is counted in code points after trimming, so an emoji counts as one and a note of
    // spaces counts as empty.
    if (codePointCount(reason) < 3 || codePointCount(reason) > 2000)
        return sendValidation(res, QStringLiteral("note"), QString::fromUtf8(msg::noteLength), QStringLiteral("string_length"));
    const SeedMember *assignee = server.seed().memberById(trip->driverId);
    // A trip without a known assignee, or one held by a contractor, is refused with 409 here,
    // before its status is looked at.
    if (!assignee || assignee->role != QLatin1String("driver"))
        return sendError(res, 409, QString::fromUtf8(msg::notDriverTrip));
    // A cancelled or open trip can still be completed this way. "closed" is not in the list, so
    // repeating the request gives 409 and keeps the first note and closing time.
    static const QStringList allowed { "scheduled", "in_progress", "paused", "open", "cancelled" };
    if (!allowed.contains(trip->status))
        return sendError(res, 409, QString::fromUtf8(msg::notCompletable));
    trip->status = QStringLiteral("closed");
    trip->closingNote = reason;
    // activityDays reads this key, so the trip appears on the day board under the day of its
    // completion even if it was planned for another. The time is written in UTC and turned back
    // into local time there.
    trip->record.insert("closed_at", server.seed().now().toUTC().toString(Qt::ISODate));
    trip->record.insert("completed_by_traffic", true);
    sendJson(res, 200, tripJson(server.seed(), *trip));
}

// ---- Trip invoice ------------------------------------------------------------------------------------------------

// The trip's own contractor, or a 403.
bool isCarrier(const Caller &caller, const SeedTrip &trip, httplib::Response &res)
{
    if (caller.member->role == QLatin1String("contractor") && trip.driverId == caller.member->id)
        return true;
    sendError(res, 403, QString::fromUtf8(msg::notCarrier));
    return false;
}

void invoiceRead(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    // visibleTrip is asked only when there is a caller, so a single null test covers a refused
    // caller and a trip that cannot be seen.
    SeedTrip *trip = caller ? visibleTrip(server, *caller, req.matches[1], res) : nullptr;
    if (!trip)
        return;
    // constFind and constEnd read without detaching the container. The two have to be used as a
    // pair, because mixing them with find or end could compare iterators of different copies.
    const auto found = officeStore(server).invoices.constFind(trip->id);
    if (found == officeStore(server).invoices.constEnd())
        return sendError(res, 404, QString::fromUtf8(msg::noInvoice));
    sendJson(res, 200, invoiceJson(*found));
}

// Stores the contractor's invoice for a closed trip. A trip holds one invoice at most: a second
// upload gives 409 and does not replace the first. The state tests run before the file is read, so
// a trip that is not closed is reported as such even when the file is bad too.
void invoiceUpload(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    SeedTrip *trip = caller ? visibleTrip(server, *caller, req.matches[1], res) : nullptr;
    if (!trip || !isCarrier(*caller, *trip, res))
        return;
    OfficeData &data = officeStore(server);
    if (trip->status != QLatin1String("closed"))
        return sendError(res, 409, QString::fromUtf8(msg::notClosed));
    if (data.invoices.contains(trip->id))
        return sendError(res, 409, QString::fromUtf8(msg::invoiceExists));
    if (!req.is_multipart_form_data() || !req.has_file("file"))
        return sendValidation(res, QStringLiteral("file"), QString::fromUtf8(msg::badPdf));
    const httplib::MultipartFormData file = req.get_file_value("file");
    const QByteArray content = QByteArray::fromStdString(file.content);
    // The type is judged from the bytes of the file; the type and the name declared by the client
    // play no part in this test. A file of exactly kMaxUploadBytes is still accepted.
    if (content.isEmpty() || content.size() > kMaxUploadBytes
        || sniffedType(content, { QStringLiteral("application/pdf") }).isEmpty())
        return sendValidation(res, QStringLiteral("file"), QString::fromUtf8(msg::badPdf));
    // The number may come as a part of the form or as an ordinary parameter. The form part wins
    // whenever it is present, so an empty part gives 422 even if the parameter holds a number.
    const QString number = req.has_file("invoice_number")
        ? QString::fromStdString(req.get_file_value("invoice_number").content).trimmed()
        : QString::fromStdString(req.get_param_value("invoice_number")).trimmed();
    if (number.isEmpty() || codePointCount(number) > 40)
        return sendValidation(res, QStringLiteral("invoice_number"), QString::fromUtf8(msg::badNumber));
    // A new invoice starts as "issued", the state from which invoiceMarkPaid can take it on.
    OfficeInvoice invoice { QStringLiteral("issued"), number,
        cleanFileName(QString::fromStdString(file.filename), QStringLiteral("factura.pdf")), content };
    data.invoices.insert(trip->id, invoice);
    sendJson(res, 201, invoiceJson(invoice));
}

// The traffic side of the payment exchange. An invoice goes from "issued" to
// "pending_confirmation", and the contractor's reply in invoiceConfirm makes it "paid_confirmed"
// or "payment_disputed". From a dispute it can be marked as paid again; from "paid_confirmed" no
// handler here leads on.
void invoiceMarkPaid(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    SeedTrip *trip = caller ? visibleTrip(server, *caller, req.matches[1], res) : nullptr;
    if (!trip)
        return;
    auto found = officeStore(server).invoices.find(trip->id);
    if (found == officeStore(server).invoices.end())
        return sendError(res, 404, QString::fromUtf8(msg::noInvoice));
    if (found->state != QLatin1String("issued") && found->state != QLatin1String("payment_disputed"))
        return sendError(res, 409, QString::fromUtf8(msg::wrongState));
    // The iterator comes from the non-const find, so this changes the stored invoice and not a
    // copy.
    found->state = QStringLiteral("pending_confirmation");
    sendJson(res, 200, invoiceJson(*found));
}

// The contractor's reply to a payment marked by traffic. It is taken only in
// "pending_confirmation", so a second reply gives 409 and cannot overturn the first.
void invoiceConfirm(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    SeedTrip *trip = caller ? visibleTrip(server, *caller, req.matches[1], res) : nullptr;
    if (!trip || !isCarrier(*caller, *trip, res))
        return;
    const std::string received = req.get_param_value("received");
    // The value must be exactly "true" or "false". Something like "1", "TRUE" or a missing
    // parameter gives 422, which keeps it from being taken for a dispute below.
    if (received != "true" && received != "false")
        return sendValidation(res, QStringLiteral("received"), QStringLiteral("Valor no válido."));
    auto found = officeStore(server).invoices.find(trip->id);
    if (found == officeStore(server).invoices.end())
        return sendError(res, 404, QString::fromUtf8(msg::noInvoice));
    if (found->state != QLatin1String("pending_confirmation"))
        return sendError(res, 409, QString::fromUtf8(msg::wrongState));
    found->state = received == "true" ? QStringLiteral("paid_confirmed") : QStringLiteral("payment_disputed");
    sendJson(res, 200, invoiceJson(*found));
}

void invoiceDownload(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    SeedTrip *trip = caller ? visibleTrip(server, *caller, req.matches[1], res) : nullptr;
    if (!trip)
        return;
    const auto found = officeStore(server).invoices.constFind(trip->id);
    if (found == officeStore(server).invoices.constEnd())
        return sendError(res, 404, QString::fromUtf8(msg::noInvoice));
    // Until the contractor has confirmed the payment the file is withheld with 409, from the
    // contractor who uploaded it as well.
    if (found->state != QLatin1String("paid_confirmed"))
        return sendError(res, 409, QString::fromUtf8(msg::wrongState));
    res.status = 200;
    res.set_content(found->content.toStdString(), "application/pdf");
}

// ---- Trips assigned by a traffic member --------------------------------------------------------------------------

void assignedTrips(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    if (!caller)
        return;
    int assigner = caller->member->id;
    if (req.has_param("member_id")) {
        const SeedMember *asked = server.seed().memberById(pathId(req.get_param_value("member_id")));
        if (!asked || asked->companyId != caller->company->id || !isTraffic(*asked))
            return sendError(res, 404, devserver::texts::notFound);
        assigner = asked->id;
    }
    // Only the exact text "true" lifts the date filter, and "day" is then not read. In all other
    // cases a valid day is required.
    const bool allDates = req.get_param_value("all_dates") == "true";
    QDate day;
    if (!allDates) {
        day = dayParam(req);
        if (!day.isValid())
            return sendBadRequest(res, QString::fromUtf8(msg::badDay));
    }
    const OfficeData &data = officeStore(server);
    const int fallback = defaultAssigner(server, caller->company->id);
    QJsonArray items;
    QList<const SeedTrip *> chosen;
    for (const SeedTrip &trip : server.seed().trips) {
        if (trip.companyId != caller->company->id || trip.contractorOffer)
            continue;
        // A trip without a record counts as assigned by the fallback dispatcher. If member 4 is
        // the company's first dispatcher, such a trip is listed for 4 and not for dispatcher 5.
        const OfficeAssignment assignment = data.assignments.value(trip.id, { fallback, QString(), QString() });
        if (assignment.assignedBy != assigner)
            continue;
        if (!allDates && trip.scheduledAt.toLocalTime().date() != day)
            continue;
        chosen.append(&trip);
    }
    // The stable sort keeps trips of the same time in the order of the trip list, so repeated
    // requests give the same order.
    std::stable_sort(chosen.begin(), chosen.end(),
        [](const SeedTrip *a, const SeedTrip *b) { return a->scheduledAt < b->scheduledAt; });
    for (const SeedTrip *trip : chosen) {
        // The lookup must use the same fallback as the one that chose the trip. An empty source is
        // reported as "assigned" and an empty parking as null.
        const OfficeAssignment assignment = data.assignments.value(trip->id, { fallback, QString(), QString() });
        QJsonObject json = tripJson(server.seed(), *trip);
        const SeedMember *assignee = server.seed().memberById(trip->driverId);
        json.insert("assigned_driver_name", assignee ? QJsonValue(assignee->fullName) : QJsonValue());
        json.insert("assignment_source",
            assignment.source.isEmpty() ? QJsonValue(QStringLiteral("assigned")) : QJsonValue(assignment.source));
        json.insert("pending_parking",
            assignment.pendingParking.isEmpty() ? QJsonValue() : QJsonValue(assignment.pendingParking));
        items.append(json);
    }
    sendJson(res, 200, QJsonObject { { "items", items } });
}

// ---- Day board ---------------------------------------------------------------------------------------------------

void dailyActivity(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    if (!caller)
        return;
    const QDate day = dayParam(req);
    if (!day.isValid())
        return sendBadRequest(res, QString::fromUtf8(msg::badDay));
    const OfficeData &data = officeStore(server);
    const bool today = day == server.seed().now().toLocalTime().date();
    QJsonArray drivers;
    for (const SeedMember &m : server.seed().members) {
        if (m.companyId != caller->company->id || m.state == QLatin1String("deleted")
            || (m.role != QLatin1String("driver") && m.role != QLatin1String("contractor")))
            continue;
        int completed = 0, inProgress = 0, pending = 0, paused = 0;
        QJsonArray trips;
        for (const SeedTrip &trip : server.seed().trips) {
            if (trip.driverId != m.id || trip.contractorOffer || !onBoard(trip, day))
                continue;
            // Cancelled and transferred trips match none of these branches. They are listed but
            // not counted, so one closed and one cancelled trip give two entries and a completed
            // count of 1.
            if (trip.status == QLatin1String("closed") || trip.status == QLatin1String("open"))
                ++completed;
            else if (trip.status == QLatin1String("in_progress"))
                ++inProgress;
            else if (trip.status == QLatin1String("scheduled"))
                ++pending;
            else if (trip.status == QLatin1String("paused"))
                ++paused;
            const QJsonObject json = tripJson(server.seed(), trip);
            QJsonObject brief;
            // Only these keys of the full trip are passed on. A key that tripJson left out stays
            // out and is not sent as null.
            for (const char *key : { "id", "reference", "status", "origin", "destination", "deposit", "activity_kind",
                     "counts_as_freight", "scheduled_at" })
                if (json.contains(QLatin1String(key)))
                    brief.insert(QLatin1String(key), json.value(QLatin1String(key)));
            trips.append(brief);
        }
        // The stored shift state describes the present, so it is used for today only. For a past
        // day the state is derived: "finished" if the member has trips on the board, null if not.
        // A future day gives null.
        QString shift = today ? data.shiftStates.value(m.id) : QString();
        if (!today && day < server.seed().now().toLocalTime().date() && !trips.isEmpty())
            shift = QStringLiteral("finished");
        drivers.append(QJsonObject { { "id", m.id }, { "full_name", m.fullName }, { "plate", m.plate },
            { "role", m.role }, { "telephone", m.telephone }, { "state", m.state },
            { "has_profile_photo", !m.photo.isEmpty() }, { "photo_version", m.photoVersion }, { "completed", completed }, { "in_progress", inProgress }, { "pending", pending },
            { "paused", paused }, { "shift_state", shift.isEmpty() ? QJsonValue() : QJsonValue(shift) },
            { "trips", trips } });
    }
    sendJson(res, 200, QJsonObject { { "day", day.toString(Qt::ISODate) }, { "drivers", drivers } });
}

} // namespace

// Group 1 of the patterns is the trip id that the handlers read from req.matches. It covers a
// single path segment and a pattern has to match the whole path, so "/invoice" does not take the
// requests meant for "/invoice/download".
void registerOfficeTripRoutes(DevServer &server)
{
    server.post(R"(/trips/([^/]+)/complete-by-traffic)", completeByTraffic);
    server.get(R"(/trips/([^/]+)/invoice)", invoiceRead);
    server.post(R"(/trips/([^/]+)/invoice)", invoiceUpload);
    server.post(R"(/trips/([^/]+)/invoice/mark-paid)", invoiceMarkPaid);
    server.post(R"(/trips/([^/]+)/invoice/confirm-payment)", invoiceConfirm);
    server.get(R"(/trips/([^/]+)/invoice/download)", invoiceDownload);
    server.get("/traffic/my-assigned-trips", assignedTrips);
    server.get("/fleet/daily-activity", dailyActivity);
}

} // namespace quorvane::devserver
