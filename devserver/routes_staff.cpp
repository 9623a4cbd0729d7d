// Staff administration: the directory, a colleague's profile, blocking, removal and silencing, account creation,
// profile edits (own and another member's), password resets and the user guide with its reading. Every write on a
// member goes through the management rule; every member is scoped to the caller's company.

#include "devserver/dev_server.h"

#include "devserver/legal_documents.h"
#include "devserver/routes.h"
#include "devserver/routes_shell.h"
#include "devserver/seed.h"
#include "devserver/seed_staff.h"
#include "devserver/server_store.h"

#include <httplib.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <map>

namespace quorvane::devserver {

namespace {

using namespace shell;

namespace msg {
const char *const notManageable = "No puedes administrar a este miembro.";
const char *const ownerOnly = "Solo el líder puede crear cuentas de coordinación.";
const char *const usernameTaken = "Ese nombre de usuario ya existe en la empresa.";
const char *const emailTaken = "Ese correo electrónico ya está registrado.";
const char *const duringShift = "No se puede restablecer la contraseña durante una jornada activa.";
const char *const wrongTrafficPassword = "Tu contraseña de tráfico no es correcta.";
const char *const staleGuide = "La guía ha cambiado. Actualiza y vuelve a leerla.";
const char *const noGuide = "La guía de uso no está disponible.";
} // namespace msg

// Upper bounds in characters for boundedText(), counted after trimming. The reason bound serves
// the state changes; the name and telephone bounds are shared by account creation and the profile
// edits, so changing one changes all of those routes.
constexpr int kMaxReason = 2000;
constexpr int kMaxName = 160;
constexpr int kMaxTelephone = 40;

// The guide readings live here, apart from the seed. The factory supplies an empty StaffData, so
// no member starts with a confirmed reading.
StaffData &store(DevServer &server)
{
    return serverStore<StaffData>(server, []() { return StaffData {}; });
}

// Who may write on whom, decided by the two roles alone; the company check belongs to
// companyMember(), which managed() runs first. A dispatcher can write on a driver or a contractor,
// but not on another dispatcher nor on their own account.
bool manageable(const SeedMember &viewer, const SeedMember &member)
{
    // Tested before the viewer's role, so an owner account is out of reach even for an owner, who
    // therefore cannot block, remove or reset their own account through these routes.
    if (member.role == QLatin1String("owner"))
        return false;
    if (viewer.role == QLatin1String("owner"))
        return true;
    if (viewer.role == QLatin1String("dispatcher"))
        return member.role == QLatin1String("driver") || member.role == QLatin1String("contractor");
    // Any role not named above manages nobody, so a new role starts without rights until it gets a
    // case here.
    return false;
}

// The company member of a path id; another company's member or a removed one reads as missing.
SeedMember *companyMember(DevServer &server, const Caller &caller, const std::string &id, httplib::Response &res)
{
    SeedMember *member = server.seed().memberById(pathId(id));
    // Another company's member gets the same 404 as an unknown id, so the reply does not reveal
    // that the id exists. Since "deleted" counts as missing too, a removed member can no longer be
    // viewed, edited or unblocked here.
    if (!member || member->companyId != caller.company->id || member->state == QLatin1String("deleted")) {
        sendError(res, 404, texts::notFound);
        return nullptr;
    }
    return member;
}

// The member a traffic caller may administer: 404 when missing, 403 when the management rule refuses.
SeedMember *managed(DevServer &server, const Caller &caller, const std::string &id, httplib::Response &res)
{
    SeedMember *member = companyMember(server, caller, id, res);
    // A null member was already answered with 404 by companyMember(). Testing the pointer first
    // keeps a second reply from being written over that one.
    if (member && !manageable(*caller.member, *member)) {
        sendError(res, 403, msg::notManageable);
        return nullptr;
    }
    return member;
}

// Empty text passes, which lets a caller clear the number. Otherwise 5 to 24 letters, digits or
// hyphens: "12345678Z" passes, while "1234" is too short and "1234 5678" fails on the space. Only
// the shape is tested, not a check letter.
bool validIdentityNumber(const QString &text)
{
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9-]{5,24}$"));
    return text.isEmpty() || shape.match(text).hasMatch();
}

// A trimmed text field of at most `max` characters (and at least `min` when given); answers 422 otherwise.
std::optional<QString> boundedText(
    const QJsonObject &body, const QString &field, int min, int max, httplib::Response &res)
{
    const auto raw = textField(body, field, res);
    if (!raw)
        return std::nullopt;
    // Both bounds apply to the trimmed text, and that text is what the caller gets. Three spaces
    // become "", which passes with min 0 and is refused as too short with min 1. The size counts
    // UTF-16 units, so a character outside the basic plane counts as two.
    const QString text = raw->trimmed();
    if (text.size() < min) {
        sendValidation(res, field, QStringLiteral("Demasiado corto."), QStringLiteral("string_too_short"));
        return std::nullopt;
    }
    if (text.size() > max) {
        sendValidation(res, field, QStringLiteral("Demasiado largo."), QStringLiteral("string_too_long"));
        return std::nullopt;
    }
    return text;
}

// Empty optional and empty text mean different things here: the first says a 422 was already sent,
// the second is a valid, blank number. The case is kept as typed; callers that want capitals
// convert it themselves.
std::optional<QString> identityNumber(const QJsonObject &body, httplib::Response &res)
{
    const auto text = boundedText(body, QStringLiteral("identity_number"), 0, 24, res);
    if (text && !validIdentityNumber(*text)) {
        sendValidation(res, QStringLiteral("identity_number"), QStringLiteral("DNI/NIE no válido."),
            QStringLiteral("string_pattern_mismatch"));
        return std::nullopt;
    }
    return text;
}

// Trimmed and put in capitals so that one plate has one spelling: " 1234 bcd " is stored as "1234
// BCD". An empty plate is accepted.
std::optional<QString> plate(const QJsonObject &body, httplib::Response &res)
{
    const auto text = boundedText(body, QStringLiteral("plate"), 0, 24, res);
    if (!text)
        return std::nullopt;
    return text->toUpper();
}

// Whether the member is in a working shift: one of the member's trips runs.
bool inShift(SeedData &seed, const SeedMember &member)
{
    // Walks every trip of the seed and stops at the first match. A member without trips, or with
    // only trips in other states, is not in a shift.
    for (const SeedTrip &trip : seed.trips) {
        if (trip.driverId == member.id && trip.status == QLatin1String("in_progress"))
            return true;
    }
    return false;
}

void staffProfile(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    if (!caller)
        return;
    // Reading needs only the company check, not the management rule: a dispatcher may open an
    // owner's profile but gets 403 when trying to change it.
    if (const SeedMember *member = companyMember(server, *caller, req.matches[1], res))
        sendJson(res, 200, SeedData::memberJson(*member));
}

// Takes name and telephone in each request, with the identity number optional. All fields are
// checked before the first one is written, so a refused request leaves the member as it was.
void staffEdit(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    if (!caller)
        return;
    SeedMember *member = managed(server, *caller, req.matches[1], res);
    // The body is read only once the member is settled. Whichever step fails has already answered,
    // so the single test on `body` covers both and no second reply is sent.
    const auto body = member ? jsonBody(req, res) : std::nullopt;
    if (!body)
        return;
    const auto name = boundedText(*body, QStringLiteral("full_name"), 2, kMaxName, res);
    const auto telephone = name ? boundedText(*body, QStringLiteral("telephone"), 0, kMaxTelephone, res) : std::nullopt;
    if (!name || !telephone)
        return;
    // Unset means the request did not name the field and the stored number stays. A field sent as
    // "" is set and clears the number.
    std::optional<QString> identity;
    if (body->contains(QStringLiteral("identity_number"))) {
        identity = identityNumber(*body, res);
        if (!identity)
            return;
    }
    // `member` points into the seed, so these assignments are the save itself; there is no later
    // commit step and no undo.
    member->fullName = *name;
    member->telephone = *telephone;
    if (identity)
        member->identityNumber = *identity;
    sendJson(res, 200, SeedData::memberJson(*member));
}

// Shared path of block, unblock and remove, which differ only in the target state. It goes caller,
// managed member, body, reason, then the write. Even an unblock must carry a JSON body, although
// nothing is read from it.
void stateChange(DevServer &server, const httplib::Request &req, httplib::Response &res, const QString &state)
{
    const auto caller = traffic(server, req, res);
    if (!caller)
        return;
    SeedMember *member = managed(server, *caller, req.matches[1], res);
    const auto body = member ? jsonBody(req, res) : std::nullopt;
    if (!body)
        return;
    QString reason;
    // Leaving the active state needs a reason of 1 to 2000 characters. Going back to active asks
    // for none and stores the empty `reason`, which wipes the text of the earlier block.
    if (state != QLatin1String("active")) {
        const auto text = boundedText(*body, QStringLiteral("reason"), 1, kMaxReason, res);
        if (!text)
            return;
        reason = *text;
    }
    member->state = state;
    member->stateReason = reason;
    // The state alone does not close sessions that are already open, so they are ended here for a
    // block or a removal. An unblock leaves the tokens alone.
    if (state != QLatin1String("active"))
        server.tokens().endMemberSessions(member->id);
    sendJson(res, 200, SeedData::memberJson(*member));
}

void block(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    stateChange(server, req, res, QStringLiteral("blocked"));
}

// Sets "active" whatever the present state is, so it also lifts "paused" and "pending_review". A
// removed member is answered with 404 before that.
void unblock(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    stateChange(server, req, res, QStringLiteral("active"));
}

// A soft removal: the record stays in the seed with state "deleted", so data that refers to its id
// still resolves. These routes offer no way back, because companyMember() then reads the member as
// missing.
void remove(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    stateChange(server, req, res, QStringLiteral("deleted"));
}

// Mutes for a fixed number of minutes or ends the mute. It touches neither state nor sessions, so
// the member stays signed in.
void silence(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    if (!caller)
        return;
    SeedMember *member = managed(server, *caller, req.matches[1], res);
    const auto body = member ? jsonBody(req, res) : std::nullopt;
    if (!body)
        return;
    const QJsonValue minutes = body->value(QStringLiteral("minutes"));
    // toInt() falls back to -1 when the value is not a whole number, and -1 is not an accepted
    // choice. So 15 passes, while 15.5, "15" and a missing field all end in 422.
    const int value = minutes.toInt(-1);
    if (!minutes.isDouble() || minutes.toDouble() != value || (value != 0 && value != 15 && value != 20))
        return sendValidation(
            res, QStringLiteral("minutes"), QStringLiteral("Minutos: 0, 15 o 20."), QStringLiteral("literal_error"));
    // The end is counted from the server's own clock: 15 gives now plus 900 seconds. Zero stores a
    // null date, meaning no mute. A new request replaces the earlier end instead of adding to it.
    member->mutedUntil = value ? server.seed().now().addSecs(value * 60) : QDateTime();
    sendJson(res, 200, SeedData::memberJson(*member));
}

// Creates dispatcher accounts in the owner's own company. createMember() makes drivers and
// contractors and has no owner check, so the two routes accept separate sets of roles.
void createStaffAccount(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    if (!caller)
        return;
    // Checked before the body is read, so a caller who is not an owner gets 403 whatever was sent.
    if (caller->member->role != QLatin1String("owner"))
        return sendError(res, 403, msg::ownerOnly);
    const auto body = jsonBody(req, res);
    if (!body)
        return;
    const auto username = boundedText(*body, QStringLiteral("username"), 3, 64, res);
    const auto name = username ? boundedText(*body, QStringLiteral("full_name"), 2, kMaxName, res) : std::nullopt;
    const auto telephone = name ? boundedText(*body, QStringLiteral("telephone"), 0, kMaxTelephone, res) : std::nullopt;
    // Each field is read only if the one before it passed, so at most one 422 is written and
    // testing the last link is enough. The password is not trimmed: spaces at its ends are part of
    // it.
    const auto password = telephone ? textField(*body, QStringLiteral("password"), res) : std::nullopt;
    if (!password)
        return;
    if (!validNewPassword(*password))
        return sendValidation(res, QStringLiteral("password"), QString::fromUtf8(texts::passwordRule));
    // The role must be stated even though only one value is accepted. A missing role reads as ""
    // and is refused like a wrong one.
    if (body->value(QStringLiteral("role")).toString() != QLatin1String("dispatcher"))
        return sendValidation(
            res, QStringLiteral("role"), QStringLiteral("Rol no válido."), QStringLiteral("literal_error"));
    // Names are looked up with the company id. This comes after the field checks, so a malformed
    // request gets 422 rather than 409.
    if (server.seed().usernameTaken(caller->company->id, *username))
        return sendError(res, 409, msg::usernameTaken);
    SeedMember member;
    member.companyId = caller->company->id;
    member.username = *username;
    member.fullName = *name;
    member.telephone = *telephone;
    member.role = QStringLiteral("dispatcher");
    member.state = QStringLiteral("active");
    // The new account starts in the language of the owner who creates it, as the request has no
    // language field.
    member.preferredLanguage = caller->member->preferredLanguage;
    member.canCreatePins = true;
    member.canEditPins = true;
    // The creator knows this first password, so the account is marked to have it changed by its
    // holder.
    member.initialPasswordChangeRequired = true;
    member.password = SeedData::hashSecret(*password);
    // addMember() returns the id, and the reply is built from the record looked up by it. The
    // local `member` is only the draft and never had that id set here.
    const int id = server.seed().addMember(member);
    sendJson(res, 201, SeedData::memberJson(*server.seed().memberById(id)));
}

void createMember(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    if (!caller)
        return;
    const auto body = jsonBody(req, res);
    if (!body)
        return;
    const auto username = boundedText(*body, QStringLiteral("username"), 3, 64, res);
    const auto name = username ? boundedText(*body, QStringLiteral("full_name"), 2, kMaxName, res) : std::nullopt;
    const auto email = name ? textField(*body, QStringLiteral("email"), res) : std::nullopt;
    const auto password = email ? textField(*body, QStringLiteral("password"), res) : std::nullopt;
    // Last link of the chain: `truck` is set only if all five fields passed. The rules on their
    // content follow, from email to language, and the lookups for duplicates come at the end.
    const auto truck = password ? plate(*body, res) : std::nullopt;
    if (!truck)
        return;
    if (!validEmailAddress(*email))
        return sendValidation(res, QStringLiteral("email"), QString::fromUtf8(texts::invalidEmail));
    if (!validNewPassword(*password))
        return sendValidation(res, QStringLiteral("password"), QString::fromUtf8(texts::passwordRule));
    const QString role = body->value(QStringLiteral("role")).toString();
    if (role != QLatin1String("driver") && role != QLatin1String("contractor"))
        return sendValidation(
            res, QStringLiteral("role"), QStringLiteral("Rol no válido."), QStringLiteral("literal_error"));
    const QString language = body->value(QStringLiteral("preferred_language")).toString();
    if (!legalLanguages().contains(language))
        return sendValidation(res, QStringLiteral("preferred_language"), QString::fromUtf8(errors::badLanguage),
            QStringLiteral("literal_error"));
    if (server.seed().usernameTaken(caller->company->id, *username))
        return sendError(res, 409, msg::usernameTaken);
    // Unlike the username, the email is looked up without a company. Both clashes answer 409, so
    // this one carries a code inside `detail` that lets the client tell them apart.
    if (server.seed().emailTaken(email->trimmed()))
        return sendJson(res, 409,
            QJsonObject {
                { "detail", QJsonObject { { "message", msg::emailTaken }, { "code", "email_already_registered" } } } });
    SeedMember member;
    member.companyId = caller->company->id;
    member.username = *username;
    member.fullName = *name;
    member.email = email->trimmed();
    member.plate = *truck;
    member.role = role;
    member.preferredLanguage = language;
    // A contractor joins with the compliance documents still to be sent and reviewed.
    member.state = role == QLatin1String("contractor") ? QStringLiteral("pending_review") : QStringLiteral("active");
    member.initialPasswordChangeRequired = true;
    member.password = SeedData::hashSecret(*password);
    const int id = server.seed().addMember(member);
    // The reply is the stored member plus the caller's company and a flag that a temporary
    // password was set. The password itself is not sent back.
    QJsonObject reply = SeedData::memberJson(*server.seed().memberById(id));
    reply.insert("company", SeedData::companyJson(*caller->company));
    reply.insert("temporary_password_set", true);
    sendJson(res, 201, reply);
}

// Edits the caller's own record, so there is no path id and no management rule. Name and plate may
// be left out and then keep their values; telephone and identity number are read in each request.
void ownProfile(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    const auto body = jsonBody(req, res);
    if (!body)
        return;
    SeedMember &me = *caller->member;
    // Preloaded with the stored name so that an absent field passes through the same chain as a
    // valid one. Only a field that was sent and failed leaves it empty.
    std::optional<QString> name = me.fullName;
    if (body->contains(QStringLiteral("full_name")))
        name = boundedText(*body, QStringLiteral("full_name"), 0, kMaxName, res);
    const auto telephone = name ? boundedText(*body, QStringLiteral("telephone"), 0, kMaxTelephone, res) : std::nullopt;
    const auto identity = telephone ? identityNumber(*body, res) : std::nullopt;
    if (!identity)
        return;
    std::optional<QString> truck = me.plate;
    if (body->contains(QStringLiteral("plate"))) {
        truck = plate(*body, res);
        if (!truck)
            return;
    }
    me.fullName = *name;
    me.telephone = *telephone;
    me.identityNumber = identity->toUpper();
    me.plate = *truck;
    sendJson(res, 200, SeedData::memberJson(me));
}

// The fuller edit by traffic: identity, plate, permissions and access state in one request.
// Everything is gathered in locals and checked first; the member is written only after the last
// check, so a bad state does not leave a new name behind.
void editMember(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    if (!caller)
        return;
    SeedMember *member = managed(server, *caller, req.matches[1], res);
    const auto body = member ? jsonBody(req, res) : std::nullopt;
    if (!body)
        return;
    std::optional<QString> name = member->fullName;
    if (body->contains(QStringLiteral("full_name")))
        name = boundedText(*body, QStringLiteral("full_name"), 2, kMaxName, res);
    const auto telephone = name ? boundedText(*body, QStringLiteral("telephone"), 0, kMaxTelephone, res) : std::nullopt;
    const auto identity = telephone ? identityNumber(*body, res) : std::nullopt;
    const auto truck = identity ? plate(*body, res) : std::nullopt;
    if (!truck)
        return;
    const QJsonValue extras = body->value(QStringLiteral("extras_allowed"));
    const QJsonValue assignments = body->value(QStringLiteral("assignments_allowed"));
    // Three cases: absent keeps the stored permission, true or false sets it, and anything else is
    // refused. An explicit null falls in the last group, since it is neither undefined nor a
    // boolean.
    if (!extras.isUndefined() && !extras.isBool())
        return sendValidation(res, QStringLiteral("extras_allowed"), QStringLiteral("Se esperaba un booleano."),
            QStringLiteral("bool_type"));
    if (!assignments.isUndefined() && !assignments.isBool())
        return sendValidation(res, QStringLiteral("assignments_allowed"), QStringLiteral("Se esperaba un booleano."),
            QStringLiteral("bool_type"));
    QString state = member->state;
    if (body->contains(QStringLiteral("state"))) {
        state = body->value(QStringLiteral("state")).toString();
        // "deleted" is left out on purpose of the list, so a removal has to go through its own
        // route, which demands a reason.
        static const QStringList states { "active", "paused", "blocked", "pending_review" };
        if (!states.contains(state))
            return sendValidation(
                res, QStringLiteral("state"), QStringLiteral("Estado no válido."), QStringLiteral("literal_error"));
    }
    member->fullName = *name;
    member->telephone = *telephone;
    member->identityNumber = identity->toUpper();
    member->plate = *truck;
    if (extras.isBool())
        member->extrasAllowed = extras.toBool();
    if (assignments.isBool())
        member->assignmentsAllowed = assignments.toBool();
    // Compared with the stored value, so a form that sends the unchanged state back does not sign
    // the member out.
    if (state != member->state) {
        member->state = state;
        // A changed access state signs the member in again.
        server.tokens().endMemberSessions(member->id);
    }
    sendJson(res, 200, SeedData::memberJson(*member));
}

// Sets a temporary password for another member. The caller proves themself with their own password
// in `current_password`; the member's old password is not asked for.
void resetPassword(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    if (!caller)
        return;
    SeedMember *member = managed(server, *caller, req.matches[1], res);
    const auto body = member ? jsonBody(req, res) : std::nullopt;
    if (!body)
        return;
    const auto current = textField(*body, QStringLiteral("current_password"), res);
    const auto next = current ? textField(*body, QStringLiteral("new_password"), res) : std::nullopt;
    if (!next)
        return;
    // A new password that breaks the rule is refused before the caller's password is checked, so
    // such a slip does not count as an attempt under the lock-out.
    if (!validNewPassword(*next))
        return sendValidation(res, QStringLiteral("new_password"), QString::fromUtf8(texts::passwordRule));
    // The viewer's own password, under the same lock-out as the viewer's sign-in.
    const QString throttleKey = QStringLiteral("member|") + QString::number(caller->member->id);
    if (!checkPassword(server, throttleKey, &caller->member->password, *current, res, 400, msg::wrongTrafficPassword))
        return;
    // Ending the sessions below would sign a driver out in the middle of a running trip, so the
    // reset is refused until no trip is in progress.
    if (inShift(server.seed(), *member))
        return sendError(res, 409, msg::duringShift);
    // The three steps belong together: the new hash replaces the old one, the member has to choose
    // their own password, and sessions opened under the old one end.
    member->password = SeedData::hashSecret(*next);
    member->initialPasswordChangeRequired = true;
    server.tokens().endMemberSessions(member->id);
    sendJson(res, 200, QJsonObject { { "status", "ok" } });
}

// ---- User guide ---------------------------------------------------------------------------------------------------

QString guidePath()
{
    // Joined at compile time from adjacent literals, so the macro must expand to a string literal.
    // The guide is read from the source tree, two levels above the data directory.
    return QStringLiteral(QUORVANE_DEVSERVER_SOURCE_DATA_DIR "/../../assets/help/user_guide.json");
}

// Opens the file anew for each request, so an edited guide shows up without a restart. A file that
// cannot be opened, broken JSON and JSON that is not an object all give none, which the handlers
// turn into 503.
std::optional<QJsonObject> guideAsset()
{
    QFile file(guidePath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

void userGuide(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    if (!authenticate(server, req, res))
        return;
    const auto asset = guideAsset();
    if (!asset)
        return sendError(res, 503, msg::noGuide);
    QString language = QString::fromStdString(req.get_param_value("language"));
    const QJsonObject languages = asset->value(QStringLiteral("languages")).toObject();
    // An absent parameter reads as "" and an unknown language is not in the asset; both fall back
    // to Spanish, so the asset must have an "es" entry. The reply names the language actually
    // served.
    if (!languages.contains(language))
        language = QStringLiteral("es");
    sendJson(res, 200,
        QJsonObject { { "version", asset->value(QStringLiteral("version")) },
            { "guide_hash", asset->value(QStringLiteral("guide_hash")) }, { "language", language },
            { "sections", languages.value(language).toObject().value(QStringLiteral("sections")) } });
}

// Takes null for a member who has not confirmed yet. The nulls keep the main keys present in both
// shapes, so a client can test `confirmed` alone; `language` appears only with a real reading.
QJsonObject readingJson(const GuideReading *reading)
{
    if (!reading)
        return QJsonObject { { "version", QJsonValue() }, { "guide_hash", QJsonValue() }, { "confirmed", false },
            { "read_at", QJsonValue() } };
    return QJsonObject { { "version", reading->version }, { "guide_hash", reading->guideHash }, { "confirmed", true },
        { "language", reading->language }, { "read_at", reading->readAt.toUTC().toString(Qt::ISODateWithMs) } };
}

void guideReading(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = authenticate(server, req, res);
    if (!caller)
        return;
    const StaffData &data = store(server);
    const auto it = data.guideReadings.constFind(caller->member->id);
    sendJson(res, 200, readingJson(it == data.guideReadings.constEnd() ? nullptr : &*it));
}

// Records that the caller has read the guide as it stands now. The client sends back the version
// and hash it got from userGuide(), and both must still match the file.
void confirmGuideReading(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = authenticate(server, req, res);
    if (!caller)
        return;
    const auto body = jsonBody(req, res);
    if (!body)
        return;
    const auto asset = guideAsset();
    if (!asset)
        return sendError(res, 503, msg::noGuide);
    // Going through QVariant lets a version be a number or a text: 3 and "3" both become "3", so
    // the comparison below does not depend on the JSON type.
    const QString version = body->value(QStringLiteral("version")).toVariant().toString();
    const QString hash = body->value(QStringLiteral("guide_hash")).toString();
    // Compared with a JSON true, so 1, "true" and a missing field are all refused.
    if (body->value(QStringLiteral("confirmed")) != QJsonValue(true))
        return sendValidation(
            res, QStringLiteral("confirmed"), QStringLiteral("Confirma la lectura."), QStringLiteral("literal_error"));
    if (hash != asset->value(QStringLiteral("guide_hash")).toString()
        || version != asset->value(QStringLiteral("version")).toVariant().toString())
        return sendError(res, 409, msg::staleGuide);
    QString language = body->value(QStringLiteral("language")).toString();
    if (!legalLanguages().contains(language))
        return sendValidation(
            res, QStringLiteral("language"), QString::fromUtf8(errors::badLanguage), QStringLiteral("literal_error"));
    GuideReading reading { version, hash, language, server.seed().now() };
    // One reading per member: confirming a newer guide replaces the earlier entry, and no list of
    // past readings is kept.
    store(server).guideReadings.insert(caller->member->id, reading);
    QJsonObject reply = readingJson(&reading);
    // The reading holds the version as text. The asset's own value is put back so that this reply
    // has the same JSON type as userGuide() sends.
    reply.insert("version", asset->value(QStringLiteral("version")));
    sendJson(res, 200, reply);
}

} // namespace

void registerStaffRoutes(DevServer &server)
{
    // Done before the routes are added, so handlers start from an empty StaffData rather than from
    // readings kept under this server earlier.
    forgetServerStore<StaffData>(server);
    server.get("/staff", companyMembers);
    // `[^/]+` takes exactly one path segment, which the handlers read as `matches[1]` and pathId()
    // turns into a number. The brackets are therefore part of the contract with each handler.
    server.get(R"(/staff/members/([^/]+)/profile)", staffProfile);
    server.patch(R"(/staff/members/([^/]+)/profile)", staffEdit);
    server.post(R"(/staff/members/([^/]+)/block)", block);
    server.post(R"(/staff/members/([^/]+)/unblock)", unblock);
    server.post(R"(/staff/members/([^/]+)/remove)", remove);
    server.post(R"(/staff/members/([^/]+)/silence)", silence);
    server.post("/staff/accounts", createStaffAccount);
    server.post("/members", createMember);
    server.patch("/me/profile", ownProfile);
    server.patch(R"(/members/([^/]+))", editMember);
    server.post(R"(/members/([^/]+)/reset-password)", resetPassword);
    server.get("/help/user-guide", userGuide);
    server.get("/help/user-guide/reading", guideReading);
    server.post("/help/user-guide/reading", confirmGuideReading);
}

} // namespace quorvane::devserver
