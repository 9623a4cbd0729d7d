// The traffic office's own records: the working shifts that traffic members start and finish themselves, the
// extra-work offers they publish for the drivers, and the report of the accepted extras.

#include "devserver/dev_server.h"

#include "devserver/request_checks.h"
#include "devserver/routes.h"
#include "devserver/routes_shell.h"
#include "devserver/seed.h"
#include "devserver/seed_fleet.h"
#include "devserver/seed_office.h"
#include "devserver/seed_planning.h"
#include "devserver/server_store.h"

#include <httplib.h>

#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace quorvane::devserver {

namespace {

using namespace shell;

namespace msg {
// The same text goes out as the 409 of shiftStart while the caller's own shift is still open.
inline constexpr const char *shiftRunning = "Ya tienes una jornada activa.";
inline constexpr const char *shiftFinished = "La jornada ya está finalizada.";
inline constexpr const char *badDate = "Fecha no válida.";
inline constexpr const char *reversed = "La fecha final no puede ser anterior a la inicial.";
inline constexpr const char *required = "Completa este campo";
// The bounds 1 and 20 are written here and checked as literals in publishExtra, so a change to one
// has to reach the other.
inline constexpr const char *runs = "Indica entre 1 y 20 viajes";
inline constexpr const char *price = "Indica un importe válido";
inline constexpr const char *interval = "Indica un intervalo válido de inicio y fin.";
inline constexpr const char *deliveryBefore = "La descarga no puede ser anterior a la carga.";
inline constexpr const char *pastService = "No se pueden pedir días pasados.";
inline constexpr const char *unknownPlace = "El lugar elegido no existe.";
inline constexpr const char *badWorkType = "Tipo de trabajo no válido.";
inline constexpr const char *tooLong = "El texto es demasiado largo.";
} // namespace msg

// Highest price of an extra, in cents and inclusive: 10000000 cents are 100000.00 in whole
// currency units. One cent more is answered with 422.
constexpr qint64 kMaxExtraCents = 10000000;

// Hands out a reference, so shifts and extras changed through it stay changed for later requests.
// Pointers taken into its lists are valid only until the list grows.
OfficeData &store(DevServer &server)
{
    return officeStore(server);
}

// Qt writes no offset for a plain local time in ISO format. Converting to a fixed offset equal to
// the current one keeps the same wall clock and makes the offset part of the text.
QString isoTime(const QDateTime &at)
{
    return at.toOffsetFromUtc(at.offsetFromUtc()).toString(Qt::ISODate);
}

// A date in the strict form of four, two and two digits; an invalid QDate otherwise. The pattern
// checks the shape and Qt checks the calendar, so month 13 or 30 February passes the first test
// and still comes back invalid. A value that is not a text reads as empty and fails as well.
QDate dayValue(const QJsonValue &value)
{
    static const QRegularExpression form(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}$)"));
    const QString text = value.toString();
    return form.match(text).hasMatch() ? QDate::fromString(text, Qt::ISODate) : QDate();
}

// "HH:MM" of a 24-hour clock; an invalid time otherwise.
QTime clockValue(const QJsonValue &value)
{
    // Two digits are required for the hour, so "07:05" is read and "7:05" is not. "23:59" is the
    // last time accepted; "24:00" is invalid.
    static const QRegularExpression form(QStringLiteral(R"(^([01]\d|2[0-3]):([0-5]\d)$)"));
    const QRegularExpressionMatch match = form.match(value.toString());
    return match.hasMatch() ? QTime(match.captured(1).toInt(), match.captured(2).toInt()) : QTime();
}

// A whole number of a JSON value (a number without fraction, or a text of digits); none otherwise.
std::optional<qint64> wholeNumber(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        // 9007199254740991 is 2^53 - 1, the largest range in which a double holds each whole
        // number exactly. So 3.0 gives 3, while 2.5, an infinity or a larger magnitude gives none.
        // The range test has to come before the cast, which is undefined for a double that does
        // not fit.
        if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9007199254740991.0)
            return std::nullopt;
        return qint64(number);
    }
    if (value.isString()) {
        bool ok = false;
        const qint64 number = value.toString().toLongLong(&ok);
        if (ok)
            return number;
    }
    return std::nullopt;
}

// A shift has no separate flag for its state: an invalid finishedAt means it is still running.
// That one test drives both "active" and the null "finished_at", so the two cannot disagree.
QJsonObject shiftJson(const OfficeShift &shift)
{
    const bool active = !shift.finishedAt.isValid();
    return QJsonObject { { "id", shift.id }, { "member_id", shift.memberId }, { "active", active },
        { "started_at", isoTime(shift.startedAt) },
        { "finished_at", active ? QJsonValue() : QJsonValue(isoTime(shift.finishedAt)) } };
}

// The member whose shift is asked for: the caller, or another traffic member of the caller's company (404 for
// anybody else, so that members of other companies read as missing).
const SeedMember *shiftOwner(DevServer &server, const Caller &caller, const std::string &memberId,
    httplib::Response &res)
{
    if (memberId.empty())
        return caller.member;
    const SeedMember *asked = server.seed().memberById(pathId(memberId));
    // The role test gives a driver's id the same 404 as an unknown one. The answer is sent here,
    // so a caller that gets null must return without writing another.
    if (!asked || asked->companyId != caller.company->id || asked->state == QLatin1String("deleted")
        || !isTraffic(*asked)) {
        sendError(res, 404, devserver::texts::notFound);
        return nullptr;
    }
    return asked;
}

// The running shift of a member, else the one that finished last; null when the member has none.
const OfficeShift *currentShift(const OfficeData &data, int memberId)
{
    const OfficeShift *found = nullptr;
    for (const OfficeShift &shift : data.trafficShifts) {
        if (shift.memberId != memberId)
            continue;
        // A running shift wins at once, wherever it stands in the list, so the comparison below
        // sees finished shifts only.
        if (!shift.finishedAt.isValid())
            return &shift;
        // The comparison is strict, so of two shifts finished at the same instant the earlier one
        // in the list is kept.
        if (!found || found->finishedAt < shift.finishedAt)
            found = &shift;
    }
    return found;
}

// Reads the caller's shift, or that of a traffic colleague named by member_id. A member without
// shifts is no error: the answer is 200 with an empty object, which a client can tell from a shift
// by the absent id.
void shiftCurrent(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    if (!caller)
        return;
    const SeedMember *owner = shiftOwner(server, *caller, req.get_param_value("member_id"), res);
    if (!owner)
        return;
    const OfficeShift *shift = currentShift(store(server), owner->id);
    sendJson(res, 200, shift ? shiftJson(*shift) : QJsonObject());
}

// Starts a shift for the caller and nobody else; no member_id is read here. Testing for a running
// one first keeps at most one open shift per member, which currentShift relies on when it returns
// the first open one it meets.
void shiftStart(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    if (!caller)
        return;
    OfficeData &data = store(server);
    const OfficeShift *running = currentShift(data, caller->member->id);
    if (running && !running->finishedAt.isValid())
        return sendError(res, 409, QString::fromUtf8(msg::shiftRunning));
    // The invalid QDateTime in the last place marks the shift as running. The append may move the
    // list, so `running` must not be used from here on; the answer reads the new last element
    // instead.
    data.trafficShifts.append({ data.nextShiftId++, caller->member->id, server.seed().now(), QDateTime() });
    sendJson(res, 201, shiftJson(data.trafficShifts.last()));
}

// Ends a shift by its id. The tests go from the least to the most revealing: an unknown id or
// another company's shift gives 404, a colleague's shift 403, and the caller's own finished shift
// 409.
void shiftFinish(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    if (!caller)
        return;
    const int id = pathId(req.matches[1]);
    // The loop variable is a reference because the end time is written straight into the stored
    // shift.
    for (OfficeShift &shift : store(server).trafficShifts) {
        if (shift.id != id)
            continue;
        const SeedMember *owner = server.seed().memberById(shift.memberId);
        // Leaving the loop leads to the 404 below, so a shift of another company looks exactly
        // like one that does not exist.
        if (!owner || owner->companyId != caller->company->id)
            break;
        if (owner->id != caller->member->id)
            return sendError(res, 403, devserver::texts::forbidden);
        if (shift.finishedAt.isValid())
            return sendError(res, 409, QString::fromUtf8(msg::shiftFinished));
        // The end is never earlier than the start: with a start of 10:00 and a clock that reads
        // 09:58, the shift ends at 10:00 with zero length.
        shift.finishedAt = std::max(server.seed().now(), shift.startedAt);
        return sendJson(res, 200, shiftJson(shift));
    }
    sendError(res, 404, devserver::texts::notFound);
}

// An offer counts as an extra when it is addressed to drivers and carries a work type.
// publishExtra sets both; an offer for drivers with an empty work type stays out of the report.
bool isExtra(const SeedOffer &offer)
{
    return offer.audience == QLatin1String("drivers") && !offer.workType.isEmpty();
}

// One row of the report, joined from the offer, its OfficeExtra and the member who accepted it. If
// that member is not found, name and plate are empty texts and the row is still shown. Missing
// times and a trip id of 0 become null, so a client need not treat "" or 0 as special.
QJsonObject extraItem(DevServer &server, const SeedOffer &offer, const OfficeExtra &extra)
{
    const SeedMember *driver = server.seed().memberById(offer.acceptedBy);
    QJsonObject item { { "id", offer.id }, { "title", extra.title }, { "reference", offer.reference },
        { "service_date", offer.scheduledAt.toLocalTime().date().toString(Qt::ISODate) },
        { "start_time", offer.startTime.isEmpty() ? QJsonValue() : QJsonValue(offer.startTime) },
        { "end_time", offer.endTime.isEmpty() ? QJsonValue() : QJsonValue(offer.endTime) },
        { "driver_name", driver ? driver->fullName : QString() }, { "plate", driver ? driver->plate : QString() },
        { "member_id", offer.acceptedBy }, { "price_cents", offer.priceCents }, { "completed", extra.completed },
        { "counted", extra.counted }, { "description", offer.description }, { "work_type", offer.workType },
        { "run_count", offer.runCount }, { "origin", offer.origin }, { "destination", offer.destination },
        { "route_data", offer.routeData } };
    item.insert("trip_id", extra.tripId ? QJsonValue(extra.tripId) : QJsonValue());
    return item;
}

// Reports accepted extras between two dates, both ends included, so equal dates ask for one day.
// Traffic members see the whole company or one member; anybody else sees only their own. Two
// scopes run side by side: the list and its totals follow the dates asked for, while the month
// figure follows the current month.
void extrasReport(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    const QDate from = dayValue(QString::fromStdString(req.get_param_value("from_date")));
    const QDate to = dayValue(QString::fromStdString(req.get_param_value("to_date")));
    if (!from.isValid())
        return sendValidation(res, QStringLiteral("from_date"), QString::fromUtf8(msg::badDate));
    if (!to.isValid())
        return sendValidation(res, QStringLiteral("to_date"), QString::fromUtf8(msg::badDate));
    if (to < from)
        return sendValidation(res, QStringLiteral("to_date"), QString::fromUtf8(msg::reversed));
    // 0 stands for no filter by member. It remains 0 only for a traffic member who sent no
    // member_id; the branches below set it or end the request.
    int memberId = 0;
    const std::string asked = req.get_param_value("member_id");
    if (!asked.empty()) {
        const SeedMember *subject = server.seed().memberById(pathId(asked));
        if (!subject || subject->companyId != caller->company->id || subject->state == QLatin1String("deleted"))
            return sendError(res, 404, devserver::texts::notFound);
        // The company test above comes first, so a driver asking for a member of another company
        // gets 404 and one asking for a colleague gets 403.
        if (!isTraffic(*caller->member) && subject != caller->member)
            return sendError(res, 403, devserver::texts::forbidden);
        memberId = subject->id;
    } else if (!isTraffic(*caller->member)) {
        memberId = caller->member->id; // drivers and contractors read only their own extras
    }

    const OfficeData &data = store(server);
    const QDate today = server.seed().now().toLocalTime().date();
    QJsonArray items;
    int total = 0;
    int completed = 0;
    int monthTotal = 0;
    qint64 cents = 0;
    for (const SeedOffer &offer : server.seed().offers) {
        // An acceptedBy of 0 means nobody has taken the offer yet, and such offers are not
        // reported.
        if (offer.companyId != caller->company->id || !isExtra(offer) || !offer.acceptedBy
            || (memberId && offer.acceptedBy != memberId))
            continue;
        const OfficeExtra extra = data.extras.value(offer.id);
        const QDate day = offer.scheduledAt.toLocalTime().date();
        // This count must stay ahead of the date filter. If today is in May and the range covers
        // April, a counted extra of 3 May raises the month figure although it appears in neither
        // the items nor the totals.
        if (extra.counted && day.year() == today.year() && day.month() == today.month())
            ++monthTotal;
        if (day < from || to < day)
            continue;
        // Rows that are not counted are still listed; they only stay out of the number, the
        // completed count and the cents. The list can therefore be longer than "total_extras".
        items.append(extraItem(server, offer, extra));
        if (!extra.counted)
            continue;
        ++total;
        completed += extra.completed ? 1 : 0;
        cents += offer.priceCents;
    }
    sendJson(res, 200,
        QJsonObject { { "from_date", from.toString(Qt::ISODate) }, { "to_date", to.toString(Qt::ISODate) },
            { "total_extras", total }, { "total_cents", cents }, { "completed_extras", completed },
            { "month_total_extras", monthTotal }, { "items", items } });
}

// A trimmed text of the body within `limit` characters; answers 422 (and returns none) when it is longer or not a
// text. A missing value reads as empty.
std::optional<QString> boundedText(const QJsonObject &body, const char *key, int limit, httplib::Response &res)
{
    const QJsonValue value = body.value(QLatin1String(key));
    if (!value.isUndefined() && !value.isNull() && !value.isString()) {
        sendValidation(res, QString::fromLatin1(key), QString::fromUtf8(msg::tooLong));
        return std::nullopt;
    }
    const QString text = value.toString().trimmed();
    // The limit applies after trimming and counts UTF-16 units, so 160 letters with a space on
    // both sides fit a limit of 160, while a character outside the basic plane uses two.
    if (text.size() > limit) {
        sendValidation(res, QString::fromLatin1(key), QString::fromUtf8(msg::tooLong));
        return std::nullopt;
    }
    return text;
}

// A place of the route: its name, and the saved business it names when `idKey` is given and belongs to the company.
// Answers 422 and returns none for an unknown business.
std::optional<QJsonObject> businessPlace(DevServer &server, int companyId, const QJsonObject &body, const QString &name,
    const char *idKey, httplib::Response &res)
{
    QJsonObject place { { "name", name } };
    const QJsonValue idValue = body.value(QLatin1String(idKey));
    if (idValue.isUndefined() || idValue.isNull())
        return place;
    // An id that is not a whole number gives none here, matches no business in the loop and ends
    // in the same 422 as an unknown id.
    const std::optional<qint64> id = wholeNumber(idValue);
    const PlanningData &planning = serverStore<PlanningData>(
        server, [&server]() { return PlanningData::demo(server.seed()); });
    for (const PlanningBusiness &business : planning.businesses) {
        // The company is part of the match, so the id of another company's business is refused
        // like one that does not exist. The name typed by the caller is kept; only the id and a
        // non-empty address are added.
        if (id && business.id == *id && business.companyId == companyId) {
            place.insert("business_id", business.id);
            if (!business.address.isEmpty())
                place.insert("address", business.address);
            return place;
        }
    }
    sendValidation(res, QString::fromLatin1(idKey), QString::fromUtf8(msg::unknownPlace));
    return std::nullopt;
}

// Publishes an extra for the drivers of the company. The fields are tested one after another and
// the first bad one ends the request with its own field name. Nothing is stored until all have
// passed, so a refused request leaves neither an offer nor an extra behind.
void publishExtra(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    if (!caller)
        return;
    const auto body = jsonBody(req, res);
    if (!body)
        return;
    const QString workType = body->value("work_type").toString();
    if (workType != QLatin1String("jornada") && workType != QLatin1String("viajes"))
        return sendValidation(res, QStringLiteral("work_type"), QString::fromUtf8(msg::badWorkType));
    // Work of type "jornada" has a run count of 1, and a run_count sent with it is not read. For
    // "viajes" the field is required.
    int runCount = 1;
    if (workType == QLatin1String("viajes")) {
        const std::optional<qint64> runs = wholeNumber(body->value("run_count"));
        if (!runs || *runs < 1 || *runs > 20)
            return sendValidation(res, QStringLiteral("run_count"), QString::fromUtf8(msg::runs));
        runCount = int(*runs);
    }
    const auto title = boundedText(*body, "title", 160, res);
    if (!title)
        return;
    const auto description = boundedText(*body, "description", 3000, res);
    if (!description)
        return;
    const auto origin = boundedText(*body, "origin", 200, res);
    if (!origin)
        return;
    if (origin->size() < 2)
        return sendValidation(res, QStringLiteral("origin"), QString::fromUtf8(msg::required));
    const auto destination = boundedText(*body, "destination", 200, res);
    if (!destination)
        return;
    if (destination->size() < 2)
        return sendValidation(res, QStringLiteral("destination"), QString::fromUtf8(msg::required));

    // The past is judged by the local date of the server's clock, so an extra for today is
    // accepted even if its start time has gone by.
    const QDate today = server.seed().now().toLocalTime().date();
    const QDate serviceDate = dayValue(body->value("service_date"));
    if (!serviceDate.isValid())
        return sendValidation(res, QStringLiteral("service_date"), QString::fromUtf8(msg::badDate));
    if (serviceDate < today)
        return sendValidation(res, QStringLiteral("service_date"), QString::fromUtf8(msg::pastService));
    const QJsonValue startValue = body->value("start_time");
    const QJsonValue endValue = body->value("end_time");
    // The window is optional as a whole: both times missing or null is fine, one without the other
    // is not. Because start must be before end on one clock, 08:00 to 16:00 passes, while 22:00 to
    // 06:00 and 08:00 to 08:00 are refused.
    const bool noWindow = (startValue.isNull() || startValue.isUndefined()) && (endValue.isNull() || endValue.isUndefined());
    const QTime start = clockValue(startValue);
    const QTime end = clockValue(endValue);
    if (!noWindow && (!start.isValid() || !end.isValid() || !(start < end)))
        return sendValidation(res, QStringLiteral("start_time"), QString::fromUtf8(msg::interval));
    QDate deliveryDate;
    if (body->contains("delivery_date") && !body->value("delivery_date").isNull()) {
        deliveryDate = dayValue(body->value("delivery_date"));
        if (!deliveryDate.isValid())
            return sendValidation(res, QStringLiteral("delivery_date"), QString::fromUtf8(msg::badDate));
        if (deliveryDate < serviceDate)
            return sendValidation(res, QStringLiteral("delivery_date"), QString::fromUtf8(msg::deliveryBefore));
    }
    QTime deliveryTime;
    if (body->contains("delivery_time") && !body->value("delivery_time").isNull()) {
        deliveryTime = clockValue(body->value("delivery_time"));
        // A delivery time needs a delivery date, which is why the date is read first. An invalid
        // QDate here means that none was sent.
        if (!deliveryTime.isValid() || !deliveryDate.isValid())
            return sendValidation(res, QStringLiteral("delivery_time"), QString::fromUtf8(msg::badDate));
    }
    const std::optional<qint64> cents = wholeNumber(body->value("price_cents"));
    // wholeNumber also accepts digits in a text, so the extra isDouble test is what refuses "5000"
    // while 5000 passes. A price of 0 is allowed.
    if (!cents || *cents < 0 || *cents > kMaxExtraCents || !body->value("price_cents").isDouble())
        return sendValidation(res, QStringLiteral("price_cents"), QString::fromUtf8(msg::price));

    const int companyId = caller->company->id;
    const auto originPlace = businessPlace(server, companyId, *body, *origin, "origin_business_id", res);
    if (!originPlace)
        return;
    const auto destinationPlace
        = businessPlace(server, companyId, *body, *destination, "destination_business_id", res);
    if (!destinationPlace)
        return;
    QJsonObject route { { "origin", *originPlace }, { "destination", *destinationPlace } };
    // A missing delivery_mode, or one that is not a text, falls back to "direct". Any other
    // unknown text is refused in the last branch.
    const QString mode = body->value("delivery_mode").toString(QStringLiteral("direct"));
    if (mode == QLatin1String("parking")) {
        const auto parkingName = boundedText(*body, "parking_name", 180, res);
        if (!parkingName)
            return;
        if (parkingName->size() < 2)
            return sendValidation(res, QStringLiteral("parking_name"), QString::fromUtf8(msg::required));
        const auto parkingAddress = boundedText(*body, "parking_address", 350, res);
        if (!parkingAddress)
            return;
        QJsonObject parking { { "name", *parkingName } };
        if (!parkingAddress->isEmpty())
            parking.insert("address", *parkingAddress);
        const QJsonValue pinValue = body->value("parking_pin_id");
        if (!pinValue.isUndefined() && !pinValue.isNull()) {
            const std::optional<qint64> pinId = wholeNumber(pinValue);
            bool known = false;
            // The pin must be one of the company's places and of kind "parking"; an id of another
            // kind of place is refused. `known` can become true only when pinId holds a value,
            // which makes reading *pinId after the test valid.
            for (const QJsonValue &pin : demoPlaces(companyId)) {
                const QJsonObject place = pin.toObject();
                if (pinId && place.value("kind").toString() == QLatin1String("parking")
                    && place.value("id").toInteger() == *pinId)
                    known = true;
            }
            if (!known)
                return sendValidation(res, QStringLiteral("parking_pin_id"), QString::fromUtf8(msg::unknownPlace));
            parking.insert("pin_id", *pinId);
        }
        route.insert("parking", parking);
    } else if (mode != QLatin1String("direct")) {
        return sendValidation(res, QStringLiteral("delivery_mode"), QString::fromUtf8(msg::badWorkType));
    }
    if (deliveryDate.isValid())
        route.insert("delivery_date", deliveryDate.toString(Qt::ISODate));
    if (deliveryTime.isValid())
        route.insert("delivery_time", deliveryTime.toString(QStringLiteral("HH:mm")));

    SeedOffer offer;
    offer.companyId = companyId;
    offer.audience = QStringLiteral("drivers");
    offer.priceCents = *cents;
    // Without a start time the offer is set at local midnight. With a clock two hours ahead of
    // UTC, the 3rd is then stored as 22:00 UTC of the 2nd, and extrasReport gets the 3rd back by
    // converting to local time. The empty startTime tells this case from a real start at 00:00.
    offer.scheduledAt = QDateTime(serviceDate, start.isValid() ? start : QTime(0, 0)).toUTC();
    offer.startTime = start.isValid() ? start.toString(QStringLiteral("HH:mm")) : QString();
    offer.endTime = end.isValid() ? end.toString(QStringLiteral("HH:mm")) : QString();
    offer.description = *description;
    offer.workType = workType;
    offer.routeData = route;
    offer.runCount = runCount;
    offer.origin = *origin;
    offer.destination = *destination;
    // The id returned by the store has to be put into the local offer first: it is the key of the
    // extras entry and is what the report uses to find the title.
    offer.id = server.seed().addOffer(offer);
    store(server).extras.insert(offer.id, { *title, 0, false, true });
    QJsonObject answer = offerJson(server.seed(), offer, *caller);
    answer.insert("title", *title);
    answer.insert("service_date", serviceDate.toString(Qt::ISODate));
    sendJson(res, 201, answer);
}

} // namespace

// The handlers share no state beyond the store of the server. The finish pattern captures one path
// segment as the shift id, and its closing "/finish" keeps it apart from the "current" and "start"
// routes.
void registerOfficeCalendarRoutes(DevServer &server)
{
    server.get("/traffic/shifts/current", shiftCurrent);
    server.post("/traffic/shifts/start", shiftStart);
    server.post(R"(/traffic/shifts/([^/]+)/finish)", shiftFinish);
    server.get("/extras/report", extrasReport);
    server.post("/extra-offers", publishExtra);
}

} // namespace quorvane::devserver
