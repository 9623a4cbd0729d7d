// The company's places (/pins): every member reads them; traffic and members allowed to edit places write them.
// Each answer carries the caller's own rights on the place (`can_edit`, `can_edit_details`, `can_automate`), and
// every write is checked against them. Zone events of a place, a trip and a member's day are derived from today's
// demo trips at the company's automated facility.

#include "devserver/dev_server.h"

#include "devserver/request_checks.h"
#include "devserver/routes.h"
#include "devserver/routes_shell.h"
#include "devserver/seed.h"
#include "devserver/seed_fleet.h"
#include "devserver/server_store.h"

#include <httplib.h>

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QSet>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace quorvane::devserver {

namespace {

using namespace shell;

namespace pinErrors {
inline constexpr const char *badPhoto = "La foto debe ser una imagen JPG, PNG o WEBP de hasta 10 MB.";
inline constexpr const char *title = "Escribe el nombre de la empresa o almacén.";
inline constexpr const char *names = "Otros nombres no válidos.";
inline constexpr const char *position = "Posición no válida.";
// The limits in this text are the ones checkBody tests for a zone, 3 to 512 points, so the two
// have to change together.
inline constexpr const char *zone = "La zona debe tener entre 3 y 512 puntos.";
inline constexpr const char *kind = "Tipo de ubicación no válido.";
inline constexpr const char *role = "Etapa de automatización no válida.";
inline constexpr const char *facility = "Elige una empresa con recinto completo.";
} // namespace pinErrors

struct StoredPhoto
{
    // `bytes` holds the upload exactly as received. `type` is the MIME type found from those
    // bytes, and photo() sends it back as the content type.
    QByteArray bytes;
    QString type;
};

struct PinStore
{
    // Only the places themselves are split by company. The other members are keyed by place id
    // alone, so an id has to be unique across companies.
    QHash<int, QList<QJsonObject>> places; // by company, seeded on first use
    // Archiving records the id here and leaves the place in its list, so restoring it only has to
    // take the id out again.
    QSet<int> archived;
    // Holds uploaded photos only. A place can have `has_photo` set and no entry here, in which
    // case photo() draws a picture for it.
    QHash<int, StoredPhoto> photos;
    QHash<int, int> createdBy; // place → member that created it
    // The counter is raised before use, so the first created place gets 100001. Places looked up
    // by dayEvents have ids of the form company * 100 + n, such as 305 for company 3, far below
    // this range for small company numbers.
    int nextId = 100000;
};

PinStore &store(DevServer &server)
{
    return serverStore<PinStore>(server, []() { return PinStore {}; });
}

// Returns the live list, so changes made through the reference are kept. The reference points into
// a hash: calling this for a company not yet seeded inserts an entry and may move the others, so
// don't hold a reference across such a call.
QList<QJsonObject> &companyPlaces(DevServer &server, int companyId)
{
    PinStore &s = store(server);
    auto it = s.places.find(companyId);
    if (it == s.places.end()) {
        QList<QJsonObject> list;
        for (const QJsonValue &pin : demoPlaces(companyId))
            list.append(pin.toObject());
        it = s.places.insert(companyId, list);
    }
    return *it;
}

// Searches the given company's list only, so another company's place looks the same as one that
// doesn't exist. Archived places are found too, which is what lets a restore reach them. The
// pointer aims into the stored list and holds only until a place is appended to it.
QJsonObject *findPlace(DevServer &server, int companyId, const std::string &capture)
{
    const int id = pathId(capture);
    for (QJsonObject &pin : companyPlaces(server, companyId)) {
        // An id of 0 matches nothing. Without this test it would match a place with a missing or
        // non-numeric `id`, because toInt() gives 0 for those.
        if (id && pin.value("id").toInt() == id)
            return &pin;
    }
    return nullptr;
}

bool mayEditPins(const SeedMember &member)
{
    return isTraffic(member) || member.canEditPins;
}

// `details` covers the title and notes alone, `edit` covers the whole place, and `automate` covers
// the keys in automationKeys and reading the place's zone events.
struct Rights
{
    bool edit = false;
    bool details = false;
    bool automate = false;
};

Rights rightsOn(DevServer &server, const SeedMember &member, const QJsonObject &pin)
{
    Rights r;
    r.edit = mayEditPins(member);
    r.automate = r.edit;
    // The creator keeps the right to change the details without the general edit right. A place
    // with no recorded creator yields 0 here, so it gives this right to no member with a nonzero
    // id.
    r.details = r.edit || store(server).createdBy.value(pin.value("id").toInt()) == member.id;
    return r;
}

// Takes the place by value, so the caller's rights go into the answer and not into the stored
// place, where they would be wrong for the next reader.
QJsonObject outward(DevServer &server, const SeedMember &member, QJsonObject pin)
{
    const Rights r = rightsOn(server, member, pin);
    pin["can_edit"] = r.edit;
    pin["can_edit_details"] = r.details;
    pin["can_automate"] = r.automate;
    return pin;
}

// Common start of the handlers that work on one place. On success `*pin` points at the stored
// object, so assigning through it changes the store. When the result is empty the handler must
// just return, as the 404 for an unknown place has already been written to `res`.
std::optional<Caller> place(DevServer &server, const httplib::Request &req, httplib::Response &res, QJsonObject **pin)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return std::nullopt;
    *pin = findPlace(server, caller->company->id, req.matches[1]);
    if (!*pin) {
        sendError(res, 404, texts::notFound);
        return std::nullopt;
    }
    return caller;
}

// GET /pins: inside a box, matching a search text (title, address or another name), or all of them.
void list(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    const QString search = QString::fromStdString(req.get_param_value("search")).trimmed().toLower();
    const auto number = [&](const char *key, double fallback) {
        bool ok = false;
        const double value = QString::fromStdString(req.get_param_value(key)).toDouble(&ok);
        return ok && std::isfinite(value) ? value : fallback;
    };
    const double south = number("min_lat", -90), north = number("max_lat", 90);
    const double west = number("min_lng", -180), east = number("max_lng", 180);
    QJsonArray answer;
    for (const QJsonObject &pin : companyPlaces(server, caller->company->id)) {
        if (store(server).archived.contains(pin.value("id").toInt()))
            continue;
        const double lat = pin["lat"].toDouble(), lng = pin["lng"].toDouble();
        if (lat < south || lat > north || lng < west || lng > east)
            continue;
        // Title, address and other names are joined into one text, and the search is a
        // case-insensitive substring test on it. An empty search skips the test.
        QString text = pin["title"].toString() + QLatin1Char(' ') + pin["address"].toString();
        for (const QJsonValue &name : pin["alternate_names"].toArray())
            text += QLatin1Char(' ') + name.toString();
        if (!search.isEmpty() && !text.toLower().contains(search))
            continue;
        answer.append(outward(server, *caller->member, pin));
    }
    sendJson(res, 200, answer);
}

void one(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    QJsonObject *pin = nullptr;
    const auto caller = place(server, req, res, &pin);
    if (!caller)
        return;
    sendJson(res, 200, outward(server, *caller->member, *pin));
}

// Checks the keys of a write body that are present; answers 422 and returns false on the first fault.
bool checkBody(DevServer &server, int companyId, const QJsonObject &body, int ownId, httplib::Response &res)
{
    // A key that is present must hold one of the two values: null becomes an empty string here and
    // is refused. Absent keys are skipped throughout this function, which is why create() tests
    // its required keys itself.
    if (body.contains("kind")) {
        const QString kind = body.value("kind").toString();
        if (kind != "warehouse" && kind != "parking") {
            sendValidation(res, "kind", pinErrors::kind);
            return false;
        }
    }
    if (body.contains("title")) {
        const QJsonValue title = body.value("title");
        // The lower limit counts the trimmed text and the upper one the text as sent, so "  a  "
        // is refused for having one letter.
        if (!title.isString() || title.toString().trimmed().size() < 2 || title.toString().size() > 200) {
            sendValidation(res, "title", pinErrors::title);
            return false;
        }
    }
    for (const char *key : { "address", "notes" }) {
        const QJsonValue v = body.value(key);
        // Null is accepted for these two and applied() turns it into an empty string, so sending
        // null clears the text.
        if (!v.isUndefined() && !v.isNull() && (!v.isString() || v.toString().size() > 2000)) {
            sendValidation(res, key, "Texto no válido.");
            return false;
        }
    }
    if (body.contains("alternate_names")) {
        const QJsonValue names = body.value("alternate_names");
        // For a value that isn't an array, toArray() is empty and the loop below doesn't run, so
        // the refusal rests on isArray() here. An empty array passes and clears the names.
        bool ok = names.isArray() && names.toArray().size() <= 20;
        for (const QJsonValue &name : names.toArray()) {
            const QString text = name.toString().trimmed();
            ok = ok && name.isString() && text.size() >= 2 && text.size() <= 180;
        }
        if (!ok) {
            sendValidation(res, "alternate_names", pinErrors::names);
            return false;
        }
    }
    for (const auto &[key, limit] : { std::pair { "lat", 90.0 }, { "lng", 180.0 } }) {
        const QJsonValue v = body.value(key);
        // Null is not the same as undefined, so a null coordinate is refused while a missing one
        // is left alone. A place can therefore be moved but not stripped of its position. Both
        // limits are inclusive.
        if (!v.isUndefined() && (!v.isDouble() || !std::isfinite(v.toDouble()) || std::abs(v.toDouble()) > limit)) {
            sendValidation(res, key, pinErrors::position);
            return false;
        }
    }
    // Null passes and removes the zone. Otherwise each point is a pair of latitude and longitude
    // in that order: [40.4, -3.7] passes, while [120, 40] fails because the first number exceeds
    // 90.
    if (body.contains("zone") && !body.value("zone").isNull()) {
        const QJsonArray zone = body.value("zone").toArray();
        bool ok = body.value("zone").isArray() && zone.size() >= 3 && zone.size() <= 512;
        for (const QJsonValue &pair : zone) {
            const QJsonArray p = pair.toArray();
            ok = ok && p.size() == 2 && p[0].isDouble() && p[1].isDouble() && std::isfinite(p[0].toDouble())
                && std::isfinite(p[1].toDouble()) && std::abs(p[0].toDouble()) <= 90 && std::abs(p[1].toDouble()) <= 180;
        }
        if (!ok) {
            sendValidation(res, "zone", pinErrors::zone);
            return false;
        }
    }
    if (body.contains("automation_role") && !body.value("automation_role").isNull()) {
        const QString role = body.value("automation_role").toString();
        if (role != "facility" && role != "dock" && role != "waiting" && role != "exit") {
            sendValidation(res, "automation_role", pinErrors::role);
            return false;
        }
    }
    if (body.contains("facility_pin_id") && !body.value("facility_pin_id").isNull()) {
        const QJsonValue id = body.value("facility_pin_id");
        // The id may come as a number or as text, so 305 and "305" are equal here. Anything that
        // isn't a whole number, such as 305.5 or "abc", becomes 0 and is refused below.
        const int facility = id.isDouble() ? id.toInt() : id.toString().toInt();
        // A place can't be its own facility. create() passes 0 as `ownId` because the new place
        // has no id yet, and 0 is already ruled out by the first test.
        bool ok = facility != 0 && facility != ownId;
        if (ok) {
            ok = false;
            for (const QJsonObject &pin : companyPlaces(server, companyId)) {
                // The facility has to belong to the same company, have the role "facility" at this
                // moment and not be archived. This is tested when the link is written; archiving
                // the facility later leaves existing links in place.
                if (pin.value("id").toInt() == facility && pin.value("automation_role").toString() == "facility"
                    && !store(server).archived.contains(facility))
                    ok = true;
            }
        }
        if (!ok) {
            sendValidation(res, "facility_pin_id", pinErrors::facility);
            return false;
        }
    }
    return true;
}

// The list of keys a client can set. applied() copies nothing else, so a body with `id`,
// `has_photo` or `can_edit` can't overwrite those fields. A new writable field needs an entry here
// and a test in checkBody().
const QStringList writableKeys { "kind", "title", "address", "automation_role", "facility_pin_id", "notes", "lat",
    "lng", "zone", "alternate_names" };
// These keys need the `automate` right in update(), and create() refuses them with a value from
// members who may only create places.
const QStringList automationKeys { "zone", "automation_role", "facility_pin_id" };

// Merges a body into a copy of the place and returns it. It validates nothing itself, so
// checkBody() has to pass first.
QJsonObject applied(QJsonObject pin, const QJsonObject &body)
{
    for (const QString &key : writableKeys) {
        if (!body.contains(key))
            continue;
        QJsonValue v = body.value(key);
        if (key == "title" || key == "address" || key == "notes")
            v = v.toString().trimmed();
        // Ids are stored as numbers, because placeEvents() compares `facility_pin_id` through
        // toInt(), which gives 0 for a JSON string. "305" is therefore stored as 305.
        if (key == "facility_pin_id" && v.isString())
            v = v.toString().toInt();
        if (key == "alternate_names") {
            QJsonArray names;
            for (const QJsonValue &name : v.toArray())
                names.append(name.toString().trimmed());
            v = names;
        }
        pin[key] = v;
    }
    // A parking place holds no automation role or facility link. This runs on the merged result,
    // so it also clears values sent in the same body, and those kept from when the place was a
    // warehouse. The zone is left as it is.
    if (pin.value("kind").toString() == "parking") {
        pin["automation_role"] = QJsonValue();
        pin["facility_pin_id"] = QJsonValue();
    }
    return pin;
}

void create(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    const SeedMember &me = *caller->member;
    // Three separate grounds allow creating a place. A member with only `canCreatePins` passes
    // here but is held back from the automation keys just below.
    if (!isTraffic(me) && !me.canCreatePins && !me.canEditPins)
        return sendError(res, 403, texts::forbidden);
    const auto body = jsonBody(req, res);
    if (!body)
        return;
    if (!mayEditPins(me)) {
        for (const QString &key : automationKeys) {
            // Null counts as not set, so a form that sends every key with empty automation fields
            // still passes.
            if (!body->value(key).isNull() && !body->value(key).isUndefined())
                return sendError(res, 403, texts::forbidden);
        }
    }
    // checkBody() skips keys that are absent, so the three required ones are tested first. If both
    // coordinates are missing, the answer names "lat".
    if (!body->value("title").isString()) {
        sendValidation(res, "title", pinErrors::title);
        return;
    }
    if (!body->value("lat").isDouble() || !body->value("lng").isDouble()) {
        sendValidation(res, body->value("lat").isDouble() ? "lng" : "lat", pinErrors::position);
        return;
    }
    if (!checkBody(server, caller->company->id, *body, 0, res))
        return;
    PinStore &s = store(server);
    const int id = ++s.nextId;
    // Defaults for every field the body may leave out. applied() then writes the sent values over
    // them, so the order of these two steps matters.
    QJsonObject pin { { "id", id }, { "kind", "warehouse" }, { "address", "" }, { "notes", "" },
        { "automation_role", QJsonValue() }, { "facility_pin_id", QJsonValue() }, { "zone", QJsonValue() },
        { "alternate_names", QJsonArray() }, { "has_photo", false }, { "photo_version", QJsonValue() },
        { "visited", true } };
    pin = applied(pin, *body);
    // The creator must be recorded before outward() runs, or a member without the edit right would
    // get `can_edit_details` as false on the place just created.
    s.createdBy.insert(id, me.id);
    companyPlaces(server, caller->company->id).append(pin);
    sendJson(res, 200, outward(server, me, pin));
}

void update(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    QJsonObject *pin = nullptr;
    const auto caller = place(server, req, res, &pin);
    if (!caller)
        return;
    const auto body = jsonBody(req, res);
    if (!body)
        return;
    const Rights r = rightsOn(server, *caller->member, *pin);
    bool detailsOnly = true;
    bool automation = false;
    for (const QString &key : body->keys()) {
        // One key other than title or notes is enough to require the full edit right, and that
        // includes keys applied() would ignore. A creator without that right can send a title and
        // notes, but title and address together get 403 and nothing is changed.
        detailsOnly = detailsOnly && (key == "title" || key == "notes");
        automation = automation || automationKeys.contains(key);
    }
    if (!r.edit && !(r.details && detailsOnly))
        return sendError(res, 403, texts::forbidden);
    if (automation && !r.automate)
        return sendError(res, 403, texts::forbidden);
    // The place's own id goes in so that it can't be named as its own facility. The stored object
    // is replaced only after the whole body has passed, so a refused request leaves it untouched.
    if (!checkBody(server, caller->company->id, *body, pin->value("id").toInt(), res))
        return;
    *pin = applied(*pin, *body);
    sendJson(res, 200, outward(server, *caller->member, *pin));
}

// Draws a 320 by 240 JPEG for places that are marked as having a photo but have no uploaded one.
QByteArray generatedPhoto()
{
    QImage image(320, 240, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The pale area ends at row 100 in the middle column and at row 153 at the left edge
            // (160 / 3 = 53), so the darker shape below rises to a point like a gable. The
            // gradient stays within a byte: at x = 319 red is 90 + 106 = 196.
            const bool roof = y < 100 + std::abs(x - 160) / 3;
            image.setPixel(x, y, roof ? qRgb(200, 210, 225) : qRgb(90 + x / 3, 80 + y / 3, 70));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

// GET /pins/{id}/photo (?thumbnail=true for a 96-pixel thumbnail).
void photo(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    QJsonObject *pin = nullptr;
    const auto caller = place(server, req, res, &pin);
    if (!caller)
        return;
    // The flag decides, not the photo store: a place without it gets 404, and one with it but no
    // upload gets the drawn picture.
    if (!pin->value("has_photo").toBool())
        return sendError(res, 404, texts::notFound);
    const StoredPhoto stored = store(server).photos.value(pin->value("id").toInt(),
        StoredPhoto { generatedPhoto(), QStringLiteral("image/jpeg") });
    // The browser has to keep to the content type sent here and must not guess another from the
    // bytes.
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "private, no-store");
    if (req.get_param_value("thumbnail") == "true") {
        QImage image = QImage::fromData(stored.bytes);
        if (!image.isNull()) {
            // The shorter side becomes 96 and nothing is cropped, so a 320 by 240 photo turns into
            // 128 by 96. The thumbnail is a JPEG whatever the type of the original. If the bytes
            // can't be decoded, the full photo is sent instead.
            image = image.scaled(96, 96, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "JPEG", 80);
            res.status = 200;
            res.set_content(bytes.toStdString(), "image/jpeg");
            return;
        }
    }
    res.status = 200;
    res.set_content(stored.bytes.toStdString(), stored.type.toStdString());
}

void uploadPhoto(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    QJsonObject *pin = nullptr;
    const auto caller = place(server, req, res, &pin);
    if (!caller)
        return;
    // Photos need the full edit right; having created the place is not enough, unlike for its
    // title and notes.
    if (!rightsOn(server, *caller->member, *pin).edit)
        return sendError(res, 403, texts::forbidden);
    if (!req.is_multipart_form_data() || !req.has_file("file"))
        return sendValidation(res, "file", pinErrors::badPhoto);
    const QByteArray content = QByteArray::fromStdString(req.get_file_value("file").content);
    // The declared name and type are not trusted: only the bytes tell an image.
    const QString type = sniffedType(content, { "image/png", "image/jpeg", "image/webp" });
    // An empty `type` means the bytes matched none of the three accepted formats. Every refusal
    // happens before the store is touched, so a failed upload keeps the earlier photo.
    if (content.isEmpty() || content.size() > kMaxUploadBytes || type.isEmpty())
        return sendValidation(res, "file", pinErrors::badPhoto);
    const int id = pin->value("id").toInt();
    // Insert replaces an earlier photo of the same place. The flag and version on the place have
    // to change with it, since photo() looks at the flag first.
    store(server).photos.insert(id, StoredPhoto { content, type });
    (*pin)["has_photo"] = true;
    (*pin)["photo_version"] = QString::number(server.seed().now().toMSecsSinceEpoch());
    sendJson(res, 200, QJsonObject { { "has_photo", true }, { "photo_version", pin->value("photo_version") } });
}

void removePhoto(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    QJsonObject *pin = nullptr;
    const auto caller = place(server, req, res, &pin);
    if (!caller)
        return;
    if (!rightsOn(server, *caller->member, *pin).edit)
        return sendError(res, 403, texts::forbidden);
    // Removing the bytes alone would not be enough: with `has_photo` still true, photo() would
    // answer with the drawn picture. Clearing the flag also makes this work for places that had no
    // upload.
    store(server).photos.remove(pin->value("id").toInt());
    (*pin)["has_photo"] = false;
    (*pin)["photo_version"] = QJsonValue();
    sendJson(res, 200, QJsonObject { { "has_photo", false } });
}

// POST /pins/{id}/archive and /restore: removal and its undo need the right to edit places.
void archive(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    QJsonObject *pin = nullptr;
    const auto caller = place(server, req, res, &pin);
    if (!caller)
        return;
    if (!mayEditPins(*caller->member) || !rightsOn(server, *caller->member, *pin).edit)
        return sendError(res, 403, texts::forbidden);
    // The route pattern lets through only "archive" and "restore", so the other branch means
    // restore. The ids form a set, so repeating either call changes nothing and still answers ok.
    if (req.matches[2] == "archive")
        store(server).archived.insert(pin->value("id").toInt());
    else
        store(server).archived.remove(pin->value("id").toInt());
    sendJson(res, 200, QJsonObject { { "ok", true } });
}

// POST /pins/{id}/distribute: traffic sends a place to one of its members.
void distribute(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = traffic(server, req, res);
    if (!caller)
        return;
    if (!findPlace(server, caller->company->id, req.matches[1]))
        return sendError(res, 404, texts::notFound);
    sendJson(res, 200, QJsonObject { { "ok", true } });
}

// The zone events of today's demo trips: every trip of the day with a truck enters the facility's site, waits in
// its parking, docks, leaves the docks and the site, then arrives at and leaves a customer's warehouse.
QJsonArray dayEvents(DevServer &server, int companyId, const std::function<bool(const SeedTrip &)> &keep)
{
    SeedData &seed = server.seed();
    // The day is counted in Madrid time, not UTC. In summer a trip at 23:30 UTC on the 1st is
    // 01:30 on the 2nd there and belongs to the 2nd.
    const QDate today = seed.now().toTimeZone(QTimeZone("Europe/Madrid")).date();
    const QList<QJsonObject> &places = companyPlaces(server, companyId);
    auto title = [&](int seedId) {
        for (const QJsonObject &pin : places) {
            // Demo places are found by company * 100 + n: for company 3 the facility, number 5, is
            // place 305. A place that isn't in the list gives an empty title.
            if (pin.value("id").toInt() == companyId * 100 + seedId)
                return pin.value("title").toString();
        }
        return QString();
    };
    const QString facility = title(5);
    struct Step
    {
        const char *kind;
        const char *role;
        int place;
        // Minutes after the trip's scheduled time.
        int minutes;
    };
    // The steps must stay in ascending order of minutes, because the loop below stops at the first
    // one still to come. Place 10 is the customer's warehouse, which has no area role.
    static const Step steps[] = { { "site_enter", "facility", 5, 0 }, { "arrival", "waiting", 7, 2 },
        { "departure", "waiting", 7, 25 }, { "dock_enter", "dock", 6, 27 }, { "dock_exit", "dock", 6, 70 },
        { "site_exit", "facility", 5, 78 }, { "arrival", nullptr, 10, 120 }, { "departure", nullptr, 10, 165 } };
    QJsonArray events;
    int serial = 0;
    // A truck is in one place at a time: trips of the same truck at the same time share their events.
    QSet<QString> runs;
    for (const SeedTrip &trip : seed.trips) {
        // `keep` is tested before the truck's run is recorded. Otherwise a trip that was filtered
        // out could claim the run, and asking for the events of another trip sharing it would give
        // an empty list.
        if (trip.companyId != companyId || trip.plate.isEmpty() || !trip.scheduledAt.isValid()
            || trip.scheduledAt.toTimeZone(QTimeZone("Europe/Madrid")).date() != today || !keep(trip))
            continue;
        const QString run = trip.plate + QLatin1Char('@') + trip.scheduledAt.toUTC().toString(Qt::ISODate);
        if (runs.contains(run))
            continue;
        runs.insert(run);
        for (const Step &step : steps) {
            const QDateTime at = trip.scheduledAt.addSecs(qint64(step.minutes) * 60);
            // Only steps that have already happened are reported. For a trip at 10:00 seen at
            // 10:30 these are the ones at 10:00, 10:02, 10:25 and 10:27; docking out is due at
            // 11:10 and ends the loop.
            if (at > seed.now())
                break;
            const bool facilityStep = step.place != 10;
            // The ids count from 1 within one answer and are given before sorting, so they neither
            // follow the time order nor identify an event across requests.
            events.append(QJsonObject { { "id", ++serial }, { "kind", step.kind },
                { "area_role", step.role ? QJsonValue(step.role) : QJsonValue() },
                { "company_name", facilityStep ? QJsonValue(facility) : QJsonValue() },
                { "title", title(step.place) }, { "label", title(step.place) }, { "plate", trip.plate },
                { "pin_id", companyId * 100 + step.place }, { "trip_id", trip.id },
                { "occurred_at", at.toUTC().toString(Qt::ISODate) } });
        }
    }
    // The events of all trips in the order they happened.
    QList<QJsonValue> ordered(events.begin(), events.end());
    // The times are UTC texts in one fixed ISO layout, so comparing them as strings gives the
    // order in time. The stable sort keeps events of the same second in the order they were added.
    std::stable_sort(ordered.begin(), ordered.end(), [](const QJsonValue &a, const QJsonValue &b) {
        return a["occurred_at"].toString() < b["occurred_at"].toString();
    });
    QJsonArray sorted;
    for (const QJsonValue &event : ordered)
        sorted.append(event);
    return sorted;
}

void placeEvents(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    QJsonObject *pin = nullptr;
    const auto caller = place(server, req, res, &pin);
    if (!caller)
        return;
    // The events follow the automation right, so a member who can merely read the place gets 403.
    if (!rightsOn(server, *caller->member, *pin).automate)
        return sendError(res, 403, texts::forbidden);
    const int id = pin->value("id").toInt();
    QJsonArray events;
    for (const QJsonValue &e : dayEvents(server, caller->company->id, [](const SeedTrip &) { return true; })) {
        const int at = e["pin_id"].toInt();
        bool mine = at == id;
        for (const QJsonObject &area : companyPlaces(server, caller->company->id)) {
            // A facility also shows the events of the areas linked to it. If dock 306 has
            // `facility_pin_id` 305, its events appear under both 306 and 305.
            if (area.value("id").toInt() == at && area.value("facility_pin_id").toInt() == id)
                mine = true;
        }
        if (mine)
            events.append(e);
    }
    sendJson(res, 200, events);
}

void tripEvents(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    SeedTrip *trip = visibleTrip(server, *caller, req.matches[1], res);
    if (!trip)
        return;
    const int id = trip->id;
    // The filter lets one trip through, so the answer holds at most the eight steps of a single
    // run.
    sendJson(res, 200, dayEvents(server, caller->company->id, [id](const SeedTrip &t) { return t.id == id; }));
}

void memberEvents(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = member(server, req, res);
    if (!caller)
        return;
    const int id = pathId(req.matches[1]);
    SeedMember *target = server.seed().memberById(id);
    // A member of another company gets the same 404 as an unknown id. This comes before the rights
    // check, so the 403 below is given only for members of the caller's own company.
    if (!target || target->companyId != caller->company->id)
        return sendError(res, 404, texts::notFound);
    // Traffic may read any member's day in the company; other members may read only their own.
    if (!isTraffic(*caller->member) && caller->member->id != id)
        return sendError(res, 403, texts::forbidden);
    const QString day = QString::fromStdString(req.get_param_value("day"));
    const QDate date = QDate::fromString(day, Qt::ISODate);
    // A missing `day` arrives as an empty text, which is no valid date, so it is refused here too
    // and doesn't default to today.
    if (!date.isValid())
        return sendBadRequest(res, errors::badDay);
    const QDate today = server.seed().now().toTimeZone(QTimeZone("Europe/Madrid")).date();
    // Events are derived from today's trips alone, so any other valid day gets an empty list and
    // not an error.
    if (date != today)
        return sendJson(res, 200, QJsonArray());
    sendJson(res, 200, dayEvents(server, caller->company->id, [id](const SeedTrip &t) { return t.driverId == id; }));
}

} // namespace

void registerPinRoutes(DevServer &server)
{
    forgetServerStore<PinStore>(server);
    server.get("/pins", list);
    server.post("/pins", create);
    // The group matches one path segment and the whole path has to match, so /pins/5/photo doesn't
    // land here. The captured segment reaches the handlers as `req.matches[1]`.
    server.get(R"(/pins/([^/]+))", one);
    server.patch(R"(/pins/([^/]+))", update);
    server.get(R"(/pins/([^/]+)/photo)", photo);
    server.post(R"(/pins/([^/]+)/photo)", uploadPhoto);
    server.post(R"(/pins/([^/]+)/photo/remove)", removePhoto);
    // The second group is the action, which archive() reads as `req.matches[2]`. Adding a word
    // here would make it act as a restore unless the handler changes too.
    server.post(R"(/pins/([^/]+)/(archive|restore))", archive);
    server.post(R"(/pins/([^/]+)/distribute)", distribute);
    server.get(R"(/pins/([^/]+)/zone-events)", placeEvents);
    server.get(R"(/trips/([^/]+)/zone-events)", tripEvents);
    server.get(R"(/members/([^/]+)/zone-events)", memberEvents);
}

} // namespace quorvane::devserver
