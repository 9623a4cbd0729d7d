/*
 * Takes a contractor from invitation to active member. Traffic staff create an invitation code,
 * and join turns it into a member who waits in pending_review. That contractor uploads documents,
 * staff accept or reject them one by one, and approve activates the member once the required kinds
 * are in order. Invitations, members and documents live in the shared seed data, and handlers
 * change them there through pointers. Two gates guard the signed-in routes: contractor for a
 * contractor's own data and reviewedContractor for staff looking at one.
 */
#include "devserver/dev_server.h"
#include "devserver/legal_documents.h"
#include "devserver/request_checks.h"
#include "devserver/routes.h"
#include "devserver/seed.h"

#include <httplib.h>

#include <QJsonArray>
#include <QRegularExpression>
#include <QUrl>

#include <openssl/rand.h>

namespace quorvane::devserver {

namespace {

// The compliance documents a contractor may upload.
const QStringList contractorDocumentTypes { QStringLiteral("application/pdf"), QStringLiteral("image/png"),
    QStringLiteral("image/jpeg") };

// Unknown, used and expired codes share this text, so the answer does not reveal which case it
// was.
constexpr const char *kInvalidInvitation = "La invitación no es válida o ha caducado.";
constexpr const char *kJoinForm
    = "Completa nombre, usuario y contraseña de al menos 8 caracteres, con mayúscula, minúscula y número.";
constexpr const char *kUsernameTaken = "Ese nombre de usuario ya existe en la empresa.";
constexpr const char *kMissingDocuments = "Faltan documentos obligatorios aprobados y vigentes.";
// The types and the size in this text repeat contractorDocumentTypes and kMaxDocumentBytes, so a
// change to either belongs here as well.
constexpr const char *kBadFile = "El documento debe ser un PDF o una imagen JPG o PNG de hasta 10 MB.";
// 10,485,760 bytes. A file of exactly this size is still accepted.
constexpr qsizetype kMaxDocumentBytes = 10 * 1024 * 1024;

// Each of these needs an approved, unexpired document before approve lets a contractor in.
const QStringList kRequiredKinds = { "transport_authorization", "vehicle_insurance", "itv", "cargo_insurance" };
// What may be uploaded: the required kinds plus identity_proof, which approval does not wait for.
// It is built from the list above and must stay below it, because these constants are initialised
// in order.
const QStringList kAllKinds = kRequiredKinds + QStringList { "identity_proof" };

// Finds an invitation that can still be redeemed, ignoring letter case and outer blanks in the
// typed code. The result points into seed.invitations so that join can mark it used, and it must
// not be kept across an append, which may move the elements. Gives null when nothing fits.
SeedInvitation *usableInvitation(SeedData &seed, const QString &code)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (SeedInvitation &invitation : seed.invitations) {
        if (!invitation.used && invitation.expiresAt > now
            && invitation.code.compare(code.trimmed(), Qt::CaseInsensitive) == 0)
            return &invitation;
    }
    return nullptr;
}

// Draws 12 characters from an alphabet of 32 that leaves out I, O, 0 and 1, which are easily
// confused when a code is read aloud or typed.
QString newInvitationCode(const SeedData &seed)
{
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    for (;;) {
        unsigned char bytes[12];
        // Without this check a failed call would leave the bytes unset and the code predictable,
        // so it throws instead.
        if (RAND_bytes(bytes, sizeof bytes) != 1)
            throw std::runtime_error("RAND_bytes failed");
        QString code;
        // 256 is a multiple of 32, so the remainder favours no character. A byte of 200 gives 200
        // % 32 = 8, which is J.
        for (const unsigned char b : bytes)
            code += QLatin1Char(alphabet[b % 32]);
        // Compares with all stored invitations, used and expired ones too, so a code stays unique
        // for as long as its record exists. A clash leads to a new draw.
        bool taken = false;
        for (const SeedInvitation &invitation : seed.invitations)
            taken = taken || invitation.code == code;
        if (!taken)
            return code;
    }
}

// A document without an end date does not expire, and neither does one whose date cannot be
// parsed. uploadDocument stores either an empty string or a valid UTC date.
bool expired(const ContractorDocument &document)
{
    if (document.validUntil.isEmpty())
        return false;
    const QDateTime until = QDateTime::fromString(document.validUntil, Qt::ISODateWithMs);
    return until.isValid() && until < QDateTime::currentDateTimeUtc();
}

// Every required kind has an approved document that has not expired.
bool documentsReady(const SeedData &seed, int memberId)
{
    // One good document per kind is enough: a rejected "itv" does no harm beside an approved one.
    // Expiry is judged at the moment of the call, so the result can turn from true to false with
    // time alone.
    for (const QString &kind : kRequiredKinds) {
        bool found = false;
        for (const ContractorDocument &doc : seed.documents)
            found = found
                || (doc.memberId == memberId && doc.kind == kind && doc.status == QLatin1String("approved")
                    && !expired(doc));
        if (!found)
            return false;
    }
    return true;
}

// Keeps the stored order and gives an empty array for a member without documents.
QJsonArray documentsOf(const SeedData &seed, int memberId)
{
    QJsonArray list;
    for (const ContractorDocument &doc : seed.documents) {
        if (doc.memberId == memberId)
            list.append(SeedData::documentJson(doc));
    }
    return list;
}

void sendDocumentFile(httplib::Response &res, const ContractorDocument &document)
{
    // The name is ours (cleaned at upload); quotes and control characters never reach the header.
    QString name = document.filename;
    // Replaces double quotes, backslashes and control characters, line breaks among them, by an
    // underscore: a"b.pdf becomes a_b.pdf.
    name.replace(QRegularExpression(QStringLiteral("[\"\\\\\\x00-\\x1f\\x7f]")), QStringLiteral("_"));
    res.status = 200;
    // The filename* form carries UTF-8 as percent escapes, so accented names survive in an ASCII
    // header: año.pdf is sent as a%C3%B1o.pdf.
    res.set_header(
        "Content-Disposition", ("attachment; filename*=UTF-8''" + QUrl::toPercentEncoding(name)).toStdString());
    // Tells browsers to keep to the stored content type, which was found from the file's own bytes
    // at upload, and not to guess another.
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(document.content.toStdString(), document.contentType.toStdString());
}

// A contractor of the caller's company, for traffic only. Answers 403/404 and returns null otherwise.
SeedMember *reviewedContractor(DevServer &server, const Caller &caller, const std::string &id, httplib::Response &res)
{
    // The role comes first, so a caller who is not traffic gets the same 403 for any id, whether
    // or not it exists.
    if (!isTraffic(*caller.member)) {
        sendError(res, 403, texts::forbidden);
        return nullptr;
    }
    // The route lets only digits through, but a number too large for int turns into 0 here and
    // then goes through the same lookup and checks.
    SeedMember *member = server.seed().memberById(QString::fromStdString(id).toInt());
    // Members of other companies are reported as missing, so their existence is not disclosed.
    if (!member || member->companyId != caller.member->companyId || member->role != QLatin1String("contractor")
        || member->state == QLatin1String("deleted")) {
        sendError(res, 404, texts::notFound);
        return nullptr;
    }
    return member;
}

// Like authenticate, but for contractors only. An empty result means the error has been answered
// and the handler just returns. The role is tested here and not the state, because a contractor
// still in pending_review has to be able to upload documents.
std::optional<Caller> contractor(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    auto caller = authenticate(server, req, res);
    if (caller && caller->member->role != QLatin1String("contractor")) {
        sendError(res, 403, texts::forbidden);
        return std::nullopt;
    }
    return caller;
}

// Works without a session, since the invited person has no account yet. It only reads the
// invitation, so looking at it does not use it up.
void previewInvitation(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto body = jsonBody(req, res);
    if (!body)
        return;
    const SeedInvitation *invitation = usableInvitation(server.seed(), body->value("code").toString());
    // A missing invitation and a missing company both end as a null company, and so in the same
    // 404.
    const SeedCompany *company = invitation ? server.seed().companyById(invitation->companyId) : nullptr;
    if (!company)
        return sendError(res, 404, kInvalidInvitation);
    sendJson(res, 200,
        QJsonObject { { "company_name", company->name }, { "email", invitation->email },
            { "expires_at", invitation->expiresAt.toString(Qt::ISODate) } });
}

// Looks the code up again instead of relying on an earlier preview, as it may have expired or been
// used since. The code is spent only after the member is stored, so a refused form can be
// corrected and sent again with the same code.
void join(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto body = jsonBody(req, res);
    if (!body)
        return;
    SeedInvitation *invitation = usableInvitation(server.seed(), body->value("code").toString());
    if (!invitation)
        return sendError(res, 404, kInvalidInvitation);
    const QString fullName = body->value("full_name").toString().trimmed();
    const QString username = body->value("username").toString().trimmed();
    const QString password = body->value("password").toString();
    // A field that is missing or not text reads as an empty string, so it fails here too, and one
    // message covers all three.
    if (fullName.size() < 2 || username.size() < 3 || !validNewPassword(password))
        return sendError(res, 422, kJoinForm);
    // Usernames are checked within the inviting company, because login always pairs a username
    // with a company code.
    if (server.seed().usernameTaken(invitation->companyId, username))
        return sendError(res, 409, kUsernameTaken);

    // Company comes from the invitation and role is fixed, so the request body cannot choose
    // either. The state and documentsApproved set here stay until approve changes both.
    SeedMember member;
    member.companyId = invitation->companyId;
    member.username = username;
    member.role = QStringLiteral("contractor");
    member.fullName = fullName;
    member.state = QStringLiteral("pending_review");
    member.documentsApproved = false;
    const QString language = body->value("preferred_language").toString();
    member.preferredLanguage = legalLanguages().contains(language) ? language : QStringLiteral("es");
    // Optional details are cut to length rather than refused. A plate typed as " 1234abc " is
    // stored as "1234ABC".
    member.telephone = body->value("telephone").toString().trimmed().left(40);
    member.plate = body->value("plate").toString().trimmed().toUpper().left(20);
    member.password = SeedData::hashSecret(password);
    // The id is taken from the return value, and the answer below uses it in place of anything in
    // the local member.
    const int id = server.seed().addMember(member);
    invitation->used = true; // an invitation serves once
    const SeedCompany *company = server.seed().companyById(invitation->companyId);
    // Includes the company code because the contractor needs it, along with the username, to sign
    // in.
    sendJson(
        res, 201, QJsonObject { { "company_code", company->code }, { "member_id", id }, { "state", member.state } });
}

// Open to traffic only. The invitation is tied to the caller's own company, whatever the body
// says, and join later passes that company on to the new member.
void createInvitation(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = authenticate(server, req, res);
    if (!caller)
        return;
    if (!isTraffic(*caller->member))
        return sendError(res, 403, texts::forbidden);
    const auto body = jsonBody(req, res);
    if (!body)
        return;
    const QString email = body->value("email").toString().trimmed();
    if (!validEmailAddress(email))
        return sendError(res, 422, "Introduce un correo electrónico válido.");
    const QString language = body->value("language").toString();
    // Filled by position, so the order must follow the fields of SeedInvitation. The lifetime is
    // 72 * 3600 = 259,200 seconds, or three days, and the last value marks it unused.
    SeedInvitation invitation { newInvitationCode(server.seed()), caller->company->id, email,
        legalLanguages().contains(language) ? language : QStringLiteral("es"),
        QDateTime::currentDateTimeUtc().addSecs(72 * 3600), false };
    server.seed().invitations.append(invitation);
    // No e-mail leaves the development backend: traffic passes the code on itself.
    sendJson(res, 201,
        QJsonObject { { "status", "created" }, { "invitation_code", invitation.code },
            { "invitation_url", "quorvane://autonomos/registro?codigo=" + invitation.code },
            { "email", invitation.email }, { "expires_at", invitation.expiresAt.toString(Qt::ISODate) } });
}

// Lets a contractor read the current membership record, where the change from pending_review to
// active shows up after approval.
void contractorSession(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    if (const auto caller = contractor(server, req, res))
        sendJson(res, 200,
            QJsonObject { { "membership", SeedData::memberJson(*caller->member) },
                { "company", SeedData::companyJson(*caller->company) } });
}

// The member id comes from the session and not from the request, so a contractor can list only
// their own documents.
void ownDocuments(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    if (const auto caller = contractor(server, req, res))
        sendJson(res, 200, documentsOf(server.seed(), caller->member->id));
}

// Kind and end date are read as request parameters, the file as a multipart part. An upload is
// stored as pending_review and counts towards approval only after a decision through decide.
void uploadDocument(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = contractor(server, req, res);
    if (!caller)
        return;
    const QString kind = QString::fromStdString(req.get_param_value("kind"));
    if (!kAllKinds.contains(kind))
        return sendValidation(res, "kind", "Tipo de documento desconocido.", "enum");
    // Stays empty when no date is sent, which expired reads as having no end.
    QString validUntil;
    if (req.has_param("valid_until")) {
        const QDateTime until
            = QDateTime::fromString(QString::fromStdString(req.get_param_value("valid_until")), Qt::ISODateWithMs);
        if (!until.isValid())
            return sendValidation(res, "valid_until", "Fecha no válida.", "datetime_parsing");
        // Stored in UTC so that the text no longer depends on the sender's offset:
        // 2030-05-01T00:00:00+02:00 becomes 2030-04-30T22:00:00Z.
        validUntil = until.toUTC().toString(Qt::ISODate);
    }
    if (!req.is_multipart_form_data() || !req.has_file("file"))
        return sendValidation(res, "file", "Falta el archivo.", "missing");
    const httplib::MultipartFormData file = req.get_file_value("file");
    const QByteArray content = QByteArray::fromStdString(file.content);
    // The type is worked out from the bytes, and the one declared by the client is not used. An
    // empty result means it is none of the permitted types.
    const QString type = sniffedType(content, contractorDocumentTypes);
    if (content.isEmpty() || content.size() > kMaxDocumentBytes || type.isEmpty())
        return sendError(res, 422, kBadFile);

    ContractorDocument document;
    document.memberId = caller->member->id;
    document.kind = kind;
    document.filename = cleanFileName(QString::fromStdString(file.filename), QStringLiteral("documento"));
    document.status = QStringLiteral("pending_review");
    document.validUntil = validUntil;
    document.contentType = type;
    document.content = content;
    document.uploadedAt = QDateTime::currentDateTimeUtc();
    // The id goes back into the local copy so that the answer carries it, and the client can then
    // ask for the file by that number.
    document.id = server.seed().addDocument(document);
    sendJson(res, 201, SeedData::documentJson(document));
}

// Looks the document up by the caller's id together with its own number, so the number of another
// contractor's document ends in a 404.
void ownDocumentFile(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = contractor(server, req, res);
    if (!caller)
        return;
    const ContractorDocument *document
        = server.seed().document(caller->member->id, QString::fromStdString(req.matches[1]).toInt());
    if (!document)
        return sendError(res, 404, texts::notFound);
    sendDocumentFile(res, *document);
}

// When either gate fails, member is null and the error has already been sent. "ready" is the same
// test approve makes, so staff can see beforehand whether approval would go through.
void review(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = authenticate(server, req, res);
    SeedMember *member = caller ? reviewedContractor(server, *caller, req.matches[1], res) : nullptr;
    if (!member)
        return;
    sendJson(res, 200,
        QJsonObject { { "member", SeedData::memberJson(*member) },
            { "documents", documentsOf(server.seed(), member->id) },
            { "ready", documentsReady(server.seed(), member->id) } });
}

// The first number in the path is the contractor and the second the document, which must belong to
// that contractor.
void reviewFile(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = authenticate(server, req, res);
    SeedMember *member = caller ? reviewedContractor(server, *caller, req.matches[1], res) : nullptr;
    if (!member)
        return;
    const ContractorDocument *document
        = server.seed().document(member->id, QString::fromStdString(req.matches[2]).toInt());
    if (!document)
        return sendError(res, 404, texts::notFound);
    sendDocumentFile(res, *document);
}

// Sets the status of a single document. The contractor's own state is left alone, even when this
// was the last document needed, since activation is a separate step in approve.
void decide(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = authenticate(server, req, res);
    SeedMember *member = caller ? reviewedContractor(server, *caller, req.matches[1], res) : nullptr;
    if (!member)
        return;
    ContractorDocument *document = server.seed().document(member->id, QString::fromStdString(req.matches[2]).toInt());
    if (!document)
        return sendError(res, 404, texts::notFound);
    const auto body = jsonBody(req, res);
    if (!body)
        return;
    // toBool would read a missing value or the string "true" as false and so reject the document
    // by mistake, hence the strict type test first.
    if (!body->value("accepted").isBool())
        return sendValidation(res, "accepted", "Se esperaba true o false.", "bool_type");
    const bool accepted = body->value("accepted").toBool();
    // An expired document cannot be accepted but can still be rejected.
    if (accepted && expired(*document))
        return sendError(res, 409, "El documento ha caducado.");
    document->status = accepted ? QStringLiteral("approved") : QStringLiteral("rejected");
    sendJson(res, 200, SeedData::documentJson(*document));
}

// Tests the documents again at this moment, because one approved earlier may have expired since
// the staff member opened the review.
void approve(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = authenticate(server, req, res);
    SeedMember *member = caller ? reviewedContractor(server, *caller, req.matches[1], res) : nullptr;
    if (!member)
        return;
    if (!documentsReady(server.seed(), member->id))
        return sendError(res, 409, kMissingDocuments);
    // State and documentsApproved were both set to waiting in join, so they have to change
    // together.
    member->state = QStringLiteral("active");
    member->documentsApproved = true;
    sendJson(res, 200, QJsonObject { { "membership", SeedData::memberJson(*member) } });
}

} // namespace

// The bracketed groups reach the handlers as matches[1] and matches[2], in path order:
// /contractors/review/12/documents/5 gives "12" and "5". Since \d+ admits only digits, other text
// in those places does not match the route.
void registerContractorRoutes(DevServer &server)
{
    server.post("/contractors/invitations/preview", previewInvitation);
    server.post("/contractors/join", join);
    server.post("/contractors/invitations", createInvitation);
    server.get("/contractors/session", contractorSession);
    server.get("/contractors/documents", ownDocuments);
    server.post("/contractors/documents", uploadDocument);
    server.get(R"(/contractors/documents/(\d+)/file)", ownDocumentFile);
    server.get(R"(/contractors/review/(\d+))", review);
    server.get(R"(/contractors/review/(\d+)/documents/(\d+)/file)", reviewFile);
    server.post(R"(/contractors/review/(\d+)/documents/(\d+))", decide);
    server.post(R"(/contractors/review/(\d+)/approve)", approve);
}

} // namespace quorvane::devserver
