/*
 * Serves the company's member list, profile photos, the caller's language and the confirmation of
 * an assigned truck. Each handler admits the caller first and then reads or changes the seed's
 * members and vehicle assignments in place, so a later request sees the change. Ids from the path
 * go through pathId, and whatever the caller may not reach is answered as not found.
 */
#include "devserver/dev_server.h"
#include "devserver/legal_documents.h"
#include "devserver/routes_shell.h"
#include "devserver/seed.h"

#include <httplib.h>

#include <QJsonArray>

namespace quorvane::devserver {

namespace shell {

// Members in other states than deleted stay in the list, so traffic also sees those that
// trafficTeam leaves out for not being active.
void companyMembers(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    if (!caller)
        return;
    QJsonArray list;
    for (const SeedMember &m : server.seed().members) {
        if (m.companyId == caller->company->id && m.state != QLatin1String("deleted"))
            list.append(SeedData::memberJson(m));
    }
    sendJson(res, 200, list);
}

} // namespace shell

namespace {

using namespace shell;

// Any member of the company may see a colleague's photo (avatars in chats and lists).
void memberPhoto(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    const SeedMember *target = server.seed().memberById(pathId(req.matches[1]));
    // An unknown id, another company's member, a deleted one and a member without a photo get the
    // same 404, so the answer does not tell them apart.
    if (!target || target->companyId != caller->company->id || target->state == QLatin1String("deleted")
        || target->photo.isEmpty())
        return sendError(res, 404, devserver::texts::notFound);
    res.status = 200;
    // The browser must keep to the stored type and not guess another from the bytes; no-store
    // below keeps personal photos out of caches.
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "private, no-store");
    res.set_content(target->photo.toStdString(), target->photoContentType.toStdString());
}

void uploadPhoto(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    if (!req.is_multipart_form_data() || !req.has_file("file"))
        return sendBadRequest(res, errors::badPhoto);
    const QByteArray content = QByteArray::fromStdString(req.get_file_value("file").content);
    // The picker's name and declared type are not trusted: only the bytes tell an image.
    const QString type = sniffedType(content, { "image/png", "image/jpeg", "image/webp" });
    // Exactly 10,485,760 bytes still pass, one more is refused. An empty type means that the bytes
    // matched none of the three image formats.
    if (content.isEmpty() || content.size() > kMaxUploadBytes || type.isEmpty())
        return sendBadRequest(res, errors::badPhoto);
    // A reference and not a copy, so the assignments below change the stored member that
    // memberPhoto reads.
    SeedMember &me = *caller->member;
    me.photo = content;
    me.photoContentType = type;
    // The version is the server clock in milliseconds, so a later upload normally gets a new one
    // and clients can tell that the photo changed.
    me.photoVersion = QString::number(server.seed().now().toMSecsSinceEpoch());
    sendJson(res, 200, QJsonObject { { "has_profile_photo", true }, { "photo_version", me.photoVersion } });
}

// The interface language is the member's own setting; a contractor still in review may change it too.
void language(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = authenticate(server, req, res);
    if (!caller)
        return;
    const auto body = jsonBody(req, res);
    if (!body)
        return;
    const QJsonValue code = body->value("language");
    // A missing or null language is not a string and is refused before the lookup. The accepted
    // codes come from legalLanguages, so a new language has to be added there.
    if (!code.isString() || !legalLanguages().contains(code.toString()))
        return sendBadRequest(res, errors::badLanguage);
    caller->member->preferredLanguage = code.toString();
    sendJson(res, 200, SeedData::memberJson(*caller->member));
}

// Returns the first unconfirmed assignment in stored order, or null. If a member has two, the
// second shows up only once the first is acknowledged. The pointer leads into the seed's list and
// must not be kept across changes to that list.
SeedVehicleAssignment *pendingAssignment(SeedData &seed, int memberId)
{
    for (SeedVehicleAssignment &assignment : seed.vehicleAssignments) {
        if (assignment.memberId == memberId && !assignment.acknowledged)
            return &assignment;
    }
    return nullptr;
}

void vehicleAssignment(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    // Having nothing to confirm is a normal result: the answer is still 200, with a null
    // assignment beside the profile.
    const SeedVehicleAssignment *assignment = pendingAssignment(server.seed(), caller->member->id);
    sendJson(res, 200,
        QJsonObject {
            { "assignment",
                assignment ? QJsonValue(QJsonObject { { "id", assignment->id }, { "plate", assignment->plate } })
                           : QJsonValue() },
            { "profile", SeedData::memberJson(*caller->member) } });
}

void acknowledgeAssignment(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    const int id = pathId(req.matches[1]);
    for (SeedVehicleAssignment &assignment : server.seed().vehicleAssignments) {
        // The id alone is not enough: a colleague's assignment falls through to the 404 below.
        // Confirming the same assignment twice succeeds both times.
        if (assignment.id == id && assignment.memberId == caller->member->id) {
            assignment.acknowledged = true;
            return sendJson(res, 200, QJsonObject { { "id", assignment.id }, { "acknowledged", true } });
        }
    }
    sendError(res, 404, devserver::texts::notFound);
}

} // namespace

// The id patterns take any text without a slash, so a path such as /members/abc/photo still
// reaches its handler, where pathId turns the id into 0.
void registerShellMemberRoutes(DevServer &server)
{
    server.get("/members", companyMembers);
    server.get(R"(/members/([^/]+)/photo)", memberPhoto);
    server.post("/me/photo", uploadPhoto);
    server.patch("/me/language", language);
    server.get("/me/vehicle-assignment", vehicleAssignment);
    server.post(R"(/me/vehicle-assignment/([^/]+)/acknowledge)", acknowledgeAssignment);
}

} // namespace quorvane::devserver
