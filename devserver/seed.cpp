/*
 * Builds the development backend's data in memory from a JSON file and answers lookups, additions
 * and credential checks on it. load() reads companies first, then members, invitations and
 * contractor documents, hands the same JSON root and one start time to loadWorkingDay(), and then
 * lets the trip-day, staff, incident and trailer seeders extend the result. That order matters,
 * since members are checked against companies, and trips against both. Records sit in plain lists
 * searched from the front, and the lookups return pointers into them, so appending to a list can
 * invalidate pointers taken from it earlier.
 */
#include "devserver/seed.h"
#include "devserver/seed_incidents.h"
#include "devserver/seed_staff.h"
#include "devserver/seed_trailers.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace quorvane::devserver {

namespace {

// SecretHash stores neither this count nor the digest name, so a hash made under one value no
// longer matches once the value changes. load() pays the full cost once for each member.
constexpr int kIterations = 60000;
constexpr int kHashLength = 32;

// hashSecret() and checkSecret() both go through here, which is what makes their results
// comparable: same encoding, iteration count, digest and length.
QByteArray derive(const QString &secret, const QByteArray &salt)
{
    // The length handed to OpenSSL is the byte count of the UTF-8 form, not the number of
    // characters; "ñ" counts as 2.
    const QByteArray utf8 = secret.toUtf8();
    QByteArray out(kHashLength, '\0');
    if (PKCS5_PBKDF2_HMAC(utf8.constData(), int(utf8.size()), reinterpret_cast<const unsigned char *>(salt.constData()),
            int(salt.size()), kIterations, EVP_sha256(), kHashLength, reinterpret_cast<unsigned char *>(out.data()))
        != 1)
        throw std::runtime_error("PBKDF2 failed");
    return out;
}

// Throws when the generator fails, so a caller never receives the zero-filled buffer as if it were
// random.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), size) != 1)
        throw std::runtime_error("RAND_bytes failed");
    return bytes;
}

// A small valid PDF whose one page names the document, served for seeded documents that come without a file.
QByteArray placeholderPdf(const QString &title)
{
    // Keeps printable ASCII only and drops parentheses and backslashes, which delimit or escape a
    // PDF string and would break the content stream. "Año (1).pdf" becomes "Ao 1.pdf"; a title
    // with nothing left gives a blank page.
    QString safe;
    for (const QChar c : title) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f && c != '(' && c != ')' && c != '\\')
            safe += c;
    }
    const QByteArray stream = "BT /F1 18 Tf 72 720 Td (" + safe.toLatin1() + ") Tj ET";
    // The position in this list is the object number: index 0 is written as object 1. References
    // such as "4 0 R" for the content stream and "5 0 R" for the font rely on it, so inserting or
    // moving an entry means renumbering them.
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + QByteArray::number(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    QByteArray pdf = "%PDF-1.4\n";
    // Byte positions for the cross-reference table, each taken just before its object is written.
    // The first is 9, the length of the header line with its newline.
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // The count includes entry 0, the head of the free list, so five objects give "0 6".
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    // Each entry must be exactly 20 bytes, because readers compute its position. Offset 9 becomes
    // "0000000009 00000 n " plus the newline, and the space before the newline is part of that
    // length.
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// Being noreturn, it lets callers use what they have just checked without an else branch.
[[noreturn]] void fail(const QString &what)
{
    throw std::runtime_error(what.toStdString());
}

// A local time `dayOffset` days after the start day, at "HH:mm" (midnight when unreadable), in UTC.
QDateTime startRelative(
    const QDateTime &start, const QJsonObject &o, const QString &offsetKey = QStringLiteral("day_offset"))
{
    // The day is counted on the local calendar. With a start of 23:30 UTC in a zone one hour
    // ahead, offset 0 is already the next UTC date. A missing offset counts as 0, a negative one
    // goes back.
    const QDate day = start.toLocalTime().date().addDays(o.value(offsetKey).toInt());
    QTime time = QTime::fromString(o.value("time").toString(), QStringLiteral("HH:mm"));
    if (!time.isValid())
        time = QTime(0, 0);
    return QDateTime(day, time).toUTC();
}

// "{yymm}" in a reference becomes the start's year and month, so references look current ("TS-2412-031").
QString currentReference(const QString &pattern, const QDateTime &start)
{
    // replace() changes the string in place, hence the copy. A pattern without the placeholder
    // comes back unchanged.
    QString reference = pattern;
    return reference.replace(QStringLiteral("{yymm}"), start.toLocalTime().toString(QStringLiteral("yyMM")));
}

// The record with the id, or null.
template<typename Record> Record *findById(QList<Record> &records, int id)
{
    // Iterating by reference is essential: the address returned must be that of the list's own
    // element. If two records share an id, the first one wins.
    for (Record &record : records) {
        if (record.id == id)
            return &record;
    }
    return nullptr;
}

// Appends the record under its own id when it has one (the seed's), else under the next free id; the next free id
// stays above every id in use.
template<typename Record> int appendWithId(QList<Record> &records, Record record, int &nextId)
{
    // With nextId at 4, a record with id 9 keeps it and moves nextId to 10; a following record
    // with id 0 then gets 10. An id already in the list is not detected here.
    if (record.id <= 0)
        record.id = nextId;
    nextId = std::max(nextId, record.id + 1);
    records.append(record);
    return record.id;
}

} // namespace

// Besides an unreadable file, a member without a company or user name and a trip without a driver
// of its company also end the load with an exception, so no partly filled data is returned.
SeedData SeedData::load(const QString &path, const QString &password)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read the seed data %1: %2").arg(path, file.errorString()));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // A parse error leaves a null document, so this one test covers both malformed JSON and a
    // top-level array.
    if (!document.isObject())
        fail(QStringLiteral("the seed data %1 is not a JSON object: %2").arg(path, error.errorString()));
    const QJsonObject root = document.object();

    SeedData data;
    // A section absent from the file reads as an empty array, so leaving one out gives no records
    // and no error. The same holds for the loops that follow.
    for (const QJsonValue &value : root.value("companies").toArray()) {
        const QJsonObject o = value.toObject();
        // The values are matched to SeedCompany by position. Four of the fields are strings, so
        // reordering the struct would still compile and mix them up.
        data.addCompany({ o.value("id").toInt(), o.value("code").toString(), o.value("name").toString(),
            o.value("tax_id").toString(), o.value("address").toString() });
    }
    for (const QJsonValue &value : root.value("members").toArray()) {
        const QJsonObject o = value.toObject();
        SeedMember member;
        member.id = o.value("id").toInt();
        member.companyId = o.value("company_id").toInt();
        member.username = o.value("username").toString();
        member.role = o.value("role").toString();
        member.fullName = o.value("full_name").toString();
        member.state = o.value("state").toString(QStringLiteral("active"));
        // The default depends on the role, which must therefore be read first: contractors start
        // unapproved unless the file says otherwise, everyone else approved.
        member.documentsApproved = o.value("documents_approved").toBool(member.role != QLatin1String("contractor"));
        member.initialPasswordChangeRequired = o.value("initial_password_change_required").toBool();
        member.preferredLanguage = o.value("preferred_language").toString(QStringLiteral("es"));
        member.telephone = o.value("telephone").toString();
        member.plate = o.value("plate").toString();
        member.email = o.value("email").toString();
        member.canCreatePins = o.value("can_create_pins").toBool();
        member.canEditPins = o.value("can_edit_pins").toBool();
        // A missing company_id reads as 0, which no company has, as addCompany() replaces ids of 0
        // or less.
        if (!data.companyById(member.companyId) || member.username.isEmpty())
            fail(QStringLiteral("the seed data %1 has a member without a company or user name").arg(path));
        // Each member gets its own salt, so that equal passwords never give equal hashes.
        member.password = hashSecret(password);
        data.addMember(member);
    }
    // Taken once, so invitations, document uploads and the working day all start from the same
    // moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QJsonValue &value : root.value("invitations").toArray()) {
        const QJsonObject o = value.toObject();
        // Seeded invitations are fresh at every start: 72 hours, one use.
        data.invitations.append(
            { o.value("code").toString(), o.value("company_id").toInt(), o.value("email").toString(),
                o.value("language").toString(QStringLiteral("es")), now.addSecs(72 * 3600), false });
    }
    for (const QJsonValue &value : root.value("contractor_documents").toArray()) {
        const QJsonObject o = value.toObject();
        // No id is read from the file: addDocument() numbers the documents in file order.
        ContractorDocument doc;
        doc.memberId = o.value("member_id").toInt();
        doc.kind = o.value("kind").toString();
        doc.filename = o.value("filename").toString();
        doc.status = o.value("status").toString(QStringLiteral("pending_review"));
        doc.validUntil = o.value("valid_until").toString();
        doc.contentType = QStringLiteral("application/pdf");
        doc.content = placeholderPdf(doc.filename);
        doc.uploadedAt = now;
        data.addDocument(doc);
    }
    // Has to follow the member and company loops, because every trip is checked against both.
    data.loadWorkingDay(root, now);
    data.seedTripDay(now);
    seedStaff(data, password);
    seedIncidents(data);
    seedTrailerTrips(data);
    return data;
}

// `start` is a UTC moment, but all day offsets are applied to its local date. Trips are the
// section whose company and driver are verified; the other sections are stored as the file gives
// them.
void SeedData::loadWorkingDay(const QJsonObject &root, const QDateTime &start)
{
    for (const QJsonValue &value : root.value("vehicles").toArray()) {
        const QJsonObject o = value.toObject();
        // Vehicles, assignments and vacations bypass appendWithId(), so an id left out of the file
        // stays 0.
        vehicles.append({ o.value("id").toInt(), o.value("company_id").toInt(), o.value("plate").toString(),
            o.value("driver_id").toInt() });
    }
    for (const QJsonValue &value : root.value("trips").toArray()) {
        const QJsonObject o = value.toObject();
        SeedTrip trip;
        trip.id = o.value("id").toInt();
        trip.companyId = o.value("company_id").toInt();
        trip.reference = currentReference(o.value("reference").toString(), start);
        trip.status = o.value("status").toString(QStringLiteral("scheduled"));
        trip.origin = o.value("origin").toString();
        trip.destination = o.value("destination").toString();
        trip.scheduledAt = startRelative(start, o);
        trip.driverId = o.value("driver_id").toInt();
        const SeedMember *driver = memberById(trip.driverId);
        // A driver of another company is refused as well: a trip of company 1 naming a driver of
        // company 2 stops the load. The pointer stays usable below, since adding a trip does not
        // touch the member list.
        if (!companyById(trip.companyId) || !driver || driver->companyId != trip.companyId)
            fail(QStringLiteral("the seed trip %1 has no driver of its company").arg(trip.id));
        // The driver's plate is used only when the trip has no plate string at all; an empty
        // string in the file is kept as empty.
        trip.plate = o.value("plate").toString(driver->plate);
        trip.stops = o.value("stops").toArray();
        trip.closingNote = o.value("closing_note").toString();
        addTrip(trip);
    }
    for (const QJsonValue &value : root.value("offers").toArray()) {
        const QJsonObject o = value.toObject();
        SeedOffer offer;
        offer.id = o.value("id").toInt();
        offer.companyId = o.value("company_id").toInt();
        offer.audience = o.value("audience").toString(QStringLiteral("drivers"));
        // Read as a 64-bit integer to match priceCents; toInt() would turn an amount beyond the
        // int range into 0.
        offer.priceCents = o.value("price_cents").toInteger();
        // A missing distance becomes -1, which keeps "not known yet" apart from a real 0.
        offer.distanceKm = o.value("distance_km").toDouble(-1);
        offer.scheduledAt = startRelative(start, o);
        offer.startTime = o.value("start_time").toString();
        offer.endTime = o.value("end_time").toString();
        offer.description = o.value("description").toString();
        offer.workType = o.value("work_type").toString();
        offer.routeData = o.value("route_data").toObject();
        // take() removes the offset as it reads it, so the route data ends up with the computed
        // date alone. An offset of 1 with a start on 30 December gives a delivery_date on the
        // 31st.
        if (offer.routeData.contains("delivery_day_offset")) {
            const QDate delivery
                = start.toLocalTime().date().addDays(offer.routeData.take("delivery_day_offset").toInt());
            offer.routeData.insert("delivery_date", delivery.toString(Qt::ISODate));
        }
        offer.runCount = o.value("run_count").toInt(1);
        offer.origin = o.value("origin").toString();
        offer.destination = o.value("destination").toString();
        offer.reference = currentReference(o.value("reference").toString(), start);
        addOffer(offer);
    }
    for (const QJsonValue &value : root.value("activity_counts").toArray()) {
        const QJsonObject o = value.toObject();
        SeedActivityCounts counts;
        counts.incidents = o.value("incidents").toInt();
        counts.notifications = o.value("notifications").toInt();
        counts.chat = o.value("chat").toInt();
        // JSON object keys are strings, so the trip ids are converted back to numbers: "101"
        // becomes 101.
        const QJsonObject byTrip = o.value("incidents_by_trip").toObject();
        for (auto it = byTrip.begin(); it != byTrip.end(); ++it)
            counts.incidentsByTrip.insert(it.key().toInt(), it.value().toInt());
        // A second entry for the same member replaces the first; counts are not added up.
        activityCounts.insert(o.value("member_id").toInt(), counts);
    }
    for (const QJsonValue &value : root.value("vehicle_assignments").toArray()) {
        const QJsonObject o = value.toObject();
        vehicleAssignments.append(
            { o.value("id").toInt(), o.value("member_id").toInt(), o.value("plate").toString(), false });
    }
    for (const QJsonValue &value : root.value("vacations").toArray()) {
        const QJsonObject o = value.toObject();
        const QDate today = start.toLocalTime().date();
        // With a start on 10 March, offsets 3 and 10 give 13 and 20 March; a missing offset means
        // the start day.
        vacations.append({ o.value("id").toInt(), o.value("member_id").toInt(),
            today.addDays(o.value("from_day_offset").toInt()), today.addDays(o.value("to_day_offset").toInt()),
            o.value("status").toString(QStringLiteral("pending")) });
    }
}

// A positive offset moves the clock forward: 3600 makes everything timed by it see one hour later.
// load() reads the real clock, which agrees because the offset is still 0 then.
QDateTime SeedData::now() const
{
    return QDateTime::currentDateTimeUtc().addSecs(clockOffsetSeconds);
}

SeedTrip *SeedData::tripById(int id)
{
    return findById(trips, id);
}

SeedOffer *SeedData::offerById(int id)
{
    return findById(offers, id);
}

SeedVacation *SeedData::vacationById(int id)
{
    return findById(vacations, id);
}

// Returns the id the trip really received, which differs from the one passed in when that was 0 or
// less.
int SeedData::addTrip(SeedTrip trip)
{
    return appendWithId(trips, std::move(trip), m_nextTripId);
}

// Overwrites whatever id the argument carries, so a copy of a stored document can be added again
// as a new one.
int SeedData::addTripDocument(TripDocument document)
{
    document.id = m_nextTripDocumentId++;
    tripDocuments.append(document);
    return document.id;
}

int SeedData::addOffer(SeedOffer offer)
{
    return appendWithId(offers, std::move(offer), m_nextOfferId);
}

SeedCompany *SeedData::companyById(int id)
{
    return findById(companies, id);
}

// Only the argument is trimmed: " abc12 " finds "ABC12", but spaces in a stored code would count.
SeedCompany *SeedData::companyByCode(const QString &code)
{
    for (SeedCompany &company : companies) {
        if (company.code.compare(code.trimmed(), Qt::CaseInsensitive) == 0)
            return &company;
    }
    return nullptr;
}

SeedMember *SeedData::memberById(int id)
{
    return findById(members, id);
}

// Finds the company first, because a user name is looked up within one company and may recur in
// another. Both an unknown company and an unknown name give null. Paused or blocked members are
// still returned, so the caller has to look at `state`.
SeedMember *SeedData::memberByLogin(const QString &companyCode, const QString &username)
{
    const SeedCompany *company = companyByCode(companyCode);
    if (!company)
        return nullptr;
    for (SeedMember &member : members) {
        if (member.companyId == company->id && member.state != QLatin1String("deleted")
            && member.username.compare(username.trimmed(), Qt::CaseInsensitive) == 0)
            return &member;
    }
    return nullptr;
}

// Unlike memberByLogin(), this also counts deleted members, so their user names stay reserved
// within the company.
bool SeedData::usernameTaken(int companyId, const QString &username) const
{
    for (const SeedMember &member : members) {
        if (member.companyId == companyId && member.username.compare(username.trimmed(), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Looks across all companies and at unconfirmed addresses too, while a deleted member's address is
// free again. Passing the member's own id lets them keep their address. An empty address equals
// the empty field of a member without one and so counts as taken.
bool SeedData::emailTaken(const QString &email, int exceptMemberId) const
{
    const QString wanted = email.trimmed();
    for (const SeedMember &member : members) {
        if (member.id == exceptMemberId || member.state == QLatin1String("deleted"))
            continue;
        if (member.email.compare(wanted, Qt::CaseInsensitive) == 0
            || member.pendingEmail.compare(wanted, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Both ids must match, so a document id belonging to another member gives null, just like an
// unknown one.
ContractorDocument *SeedData::document(int memberId, int documentId)
{
    for (ContractorDocument &doc : documents) {
        if (doc.memberId == memberId && doc.id == documentId)
            return &doc;
    }
    return nullptr;
}

int SeedData::addCompany(SeedCompany company)
{
    return appendWithId(companies, std::move(company), m_nextCompanyId);
}

int SeedData::addMember(SeedMember member)
{
    return appendWithId(members, std::move(member), m_nextMemberId);
}

int SeedData::addDocument(ContractorDocument document)
{
    document.id = m_nextDocumentId++;
    documents.append(document);
    return document.id;
}

// Does not reserve the code: it counts as taken only once a company carrying it is in the list.
QString SeedData::newCompanyCode() const
{
    // Letters and digits that cannot be mistaken for each other when read aloud or typed.
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    // Draws again on a collision. Six characters out of 32 allow about a billion codes, so repeats
    // are rare.
    for (;;) {
        const QByteArray bytes = randomBytes(6);
        QString code;
        // 256 is a multiple of 32, so the remainder favours no character; changing the alphabet's
        // length would break that. Byte 200 gives index 8, "J". The cast matters where char is
        // signed, as a negative byte would index before the array.
        for (const char b : bytes)
            code += QLatin1Char(alphabet[static_cast<unsigned char>(b) % 32]);
        bool taken = false;
        for (const SeedCompany &company : companies)
            taken = taken || company.code == code;
        if (!taken)
            return code;
    }
}

// Each call draws a new 16-byte salt, so hashing the same secret twice gives different results;
// compare through checkSecret(), not by hashing again.
SecretHash SeedData::hashSecret(const QString &secret)
{
    const QByteArray salt = randomBytes(16);
    return { salt, derive(secret, salt) };
}

bool SeedData::checkSecret(const SecretHash &stored, const QString &candidate)
{
    // An empty salt means no secret was ever set, as in a default SecretHash, and then no
    // candidate matches.
    if (stored.salt.isEmpty())
        return false;
    const QByteArray hash = derive(candidate, stored.salt);
    // The sizes are compared first because CRYPTO_memcmp reads the given number of bytes from both
    // sides. Its running time does not depend on where the hashes differ.
    return hash.size() == stored.hash.size()
        && CRYPTO_memcmp(hash.constData(), stored.hash.constData(), size_t(hash.size())) == 0;
}

void SeedData::checkNothing(const QString &candidate)
{
    // The salt has the length hashSecret() uses, so the derivation costs the same; its result is
    // dropped, so the value is irrelevant.
    static const QByteArray salt(16, '\x5a');
    derive(candidate, salt);
}

// Leaves out the tax id and the address.
QJsonObject SeedData::companyJson(const SeedCompany &company)
{
    return QJsonObject { { "id", company.id }, { "code", company.code }, { "name", company.name } };
}

QJsonObject SeedData::memberJson(const SeedMember &member)
{
    // The fields built here are passed on together with the member, and staffMemberJson() decides
    // the final object. An empty plate or photo version goes out as JSON null, and the photo
    // itself only as a flag.
    return staffMemberJson(member, QJsonObject {
        { "id", member.id },
        { "company_id", member.companyId },
        { "username", member.username },
        { "role", member.role },
        { "full_name", member.fullName },
        { "state", member.state },
        { "documents_approved", member.documentsApproved },
        { "initial_password_change_required", member.initialPasswordChangeRequired },
        { "preferred_language", member.preferredLanguage },
        { "telephone", member.telephone },
        { "plate", member.plate.isEmpty() ? QJsonValue() : QJsonValue(member.plate) },
        { "can_create_pins", member.canCreatePins },
        { "can_edit_pins", member.canEditPins },
        { "photo_version", member.photoVersion.isEmpty() ? QJsonValue() : QJsonValue(member.photoVersion) },
        { "has_profile_photo", !member.photo.isEmpty() },
    });
}

// The document id goes out as a string while member_id stays a number, so clients must not treat
// them alike. The file's bytes are not included.
QJsonObject SeedData::documentJson(const ContractorDocument &document)
{
    return QJsonObject {
        { "id", QString::number(document.id) },
        { "member_id", document.memberId },
        { "kind", document.kind },
        { "filename", document.filename },
        { "status", document.status },
        { "valid_until", document.validUntil.isEmpty() ? QJsonValue() : QJsonValue(document.validUntil) },
        { "uploaded_at", document.uploadedAt.toString(Qt::ISODate) },
    };
}

} // namespace quorvane::devserver
