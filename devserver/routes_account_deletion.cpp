/*
 * Takes requests to delete an account, from a signed-in member or from someone who gives company
 * code, user name and password, and reports on a request later. Both ways check the body first,
 * then the password under the throttle, and meet in deleteAccount, which records the request and
 * empties the member in the shared seed data. The client supplies a receipt token, of which the
 * record keeps just the SHA-256 digest. That token alone finds the request again, since the member
 * can no longer sign in.
 */
#include "devserver/dev_server.h"
#include "devserver/request_checks.h"
#include "devserver/routes.h"
#include "devserver/seed.h"

#include <httplib.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QRegularExpression>

namespace quorvane::devserver {

namespace {

constexpr const char *kIncomplete = "Comprueba la contraseña y confirma la eliminación.";
constexpr const char *kUnknownReceipt = "No hay ninguna solicitud de eliminación con ese justificante.";

QByteArray receiptDigest(const QString &token)
{
    return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256);
}

// The device makes the token: 32 random bytes in base64url without padding. Anything of that alphabet from 32 to
// 128 characters is accepted, so that the lookup needs no session and cannot be guessed.
bool validReceiptToken(const QString &token)
{
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_-]{32,128}$"));
    return form.match(token).hasMatch();
}

// Hashes the token and compares digests, as the token itself is not in the record. The pointer
// leads into the list, so it must not be kept across an append or removal.
DeletionRequest *requestByToken(SeedData &seed, const QString &token)
{
    const QByteArray digest = receiptDigest(token);
    for (DeletionRequest &request : seed.deletionRequests) {
        if (request.receiptDigest == digest)
            return &request;
    }
    return nullptr;
}

QJsonObject receiptJson(const DeletionRequest &request)
{
    // Ids go out as strings: member 17 becomes "17".
    QJsonArray ids;
    for (const int id : request.memberIds)
        ids.append(QString::number(id));
    return QJsonObject {
        { "status", request.status },
        { "requested_at", request.requestedAt.toString(Qt::ISODate) },
        { "due_at", request.dueAt.toString(Qt::ISODate) },
        { "completed_at", QJsonValue() },
        { "retained_categories", QJsonArray::fromStringList(request.retainedCategories) },
        { "retention_review_at", request.retentionReviewAt.toString(Qt::ISODate) },
        { "member_ids", ids },
    };
}

// Checks the confirmation and the receipt token of a request body; answers 422 and returns false otherwise.
bool validRequest(const QJsonObject &body, httplib::Response &res)
{
    // The comparison is by type as well as value: true passes, "true" and 1 do not. A password
    // that is not a string reads as empty and is refused too.
    if (body.value("confirm") != QJsonValue(true) || body.value("current_password").toString().isEmpty()) {
        sendError(res, 422, kIncomplete);
        return false;
    }
    // Both handlers run these checks before the password check, so a malformed body does not count
    // as a failed attempt.
    if (!validReceiptToken(body.value("receipt_token").toString())) {
        sendValidation(res, "receipt_token", "Justificante no válido.", "string_pattern_mismatch");
        return false;
    }
    return true;
}

// Ends the member's access at once and erases its personal data; records the request under the receipt token.
void deleteAccount(DevServer &server, SeedMember &member, const QString &receiptToken, httplib::Response &res)
{
    SeedData &seed = server.seed();
    // Lookup returns the first record with a matching digest, so a second request under the same
    // token could never be found. A reused token gets the same answer as a malformed one, and the
    // account stays as it was.
    if (requestByToken(seed, receiptToken)) {
        sendValidation(res, "receipt_token", "Justificante no válido.", "string_pattern_mismatch");
        return;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    DeletionRequest request;
    request.receiptDigest = receiptDigest(receiptToken);
    request.memberIds = { member.id };
    request.status = QStringLiteral("processing");
    request.requestedAt = now;
    request.dueAt = now.addDays(30);
    // What must be kept by law depends on the work the member did.
    if (member.role == QLatin1String("driver") || member.role == QLatin1String("contractor"))
        request.retainedCategories = { "issued_transport_documents", "work_time_records" };
    // Added for every role: a driver or contractor ends up with three categories, an owner or
    // dispatcher with this one.
    request.retainedCategories.append(QStringLiteral("security_and_acceptance_records"));
    request.retentionReviewAt = now.addYears(4);
    // The list gets a copy; the local request is used again for the answer below.
    seed.deletionRequests.append(request);

    server.tokens().endMemberSessions(member.id);
    // The record stays in the seed data with its id and this state, which authenticate refuses, so
    // a token that still verified would get 401.
    member.state = QStringLiteral("deleted");
    member.fullName.clear();
    member.telephone.clear();
    member.plate.clear();
    member.email.clear();
    member.pendingEmail.clear();
    member.password = {};
    member.recoveryKeys.clear();
    // Removes the contractor documents filed under this member's id and leaves those of other
    // members.
    seed.documents.removeIf([&member](const ContractorDocument &doc) { return doc.memberId == member.id; });
    sendJson(res, 200, receiptJson(request));
}

void requestSignedOut(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto body = jsonBody(req, res);
    if (!body || !validRequest(*body, res))
        return;
    const QString companyCode = body->value("company_code").toString();
    const QString username = body->value("username").toString();
    if (companyCode.trimmed().isEmpty() || username.trimmed().isEmpty())
        return sendError(res, 422, kIncomplete);
    // An unknown login is not answered here: it goes on with a null hash, so it costs the same
    // time and counts towards the same lock as a wrong password.
    SeedMember *member = server.seed().memberByLogin(companyCode, username);
    // The same lock-out as signing in, so this road cannot be used to try passwords.
    const QString throttleKey
        = QStringLiteral("login|") + companyCode.trimmed().toUpper() + QLatin1Char('|') + username.trimmed().toLower();
    // A null hash never passes, so member is not null once this returns true, and the dereference
    // below relies on that. The key is normalised: " demo01" with "Owner" gives
    // "login|DEMO01|owner", so changing case or outer spaces does not start a new count.
    if (!checkPassword(server, throttleKey, member ? &member->password : nullptr,
            body->value("current_password").toString(), res, 401, texts::wrongCredentials))
        return;
    deleteAccount(server, *member, body->value("receipt_token").toString(), res);
}

// The session is checked before the body, so a bad token gets 401 whatever was sent with it.
void requestSignedIn(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = authenticate(server, req, res);
    if (!caller)
        return;
    const auto body = jsonBody(req, res);
    if (!body || !validRequest(*body, res))
        return;
    SeedMember &member = *caller->member;
    // Counted by member id, apart from the "login|" keys, so failures here do not lock signing in.
    // A wrong password answers 400, which keeps it distinct from the 401 for a session that has
    // ended.
    if (!checkPassword(server, QStringLiteral("member|") + QString::number(member.id), &member.password,
            body->value("current_password").toString(), res, 400, texts::wrongCurrentPassword))
        return;
    deleteAccount(server, member, body->value("receipt_token").toString(), res);
}

void status(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto body = jsonBody(req, res);
    if (!body)
        return;
    const QString token = body->value("receipt_token").toString();
    // A malformed token skips the search and gets the same 404 as an unknown one.
    const DeletionRequest *request = validReceiptToken(token) ? requestByToken(server.seed(), token) : nullptr;
    if (!request)
        return sendError(res, 404, kUnknownReceipt);
    sendJson(res, 200, receiptJson(*request));
}

} // namespace

// Just the last route needs a bearer token. The status route is a POST because the receipt token
// travels in the body, which keeps it out of the URL.
void registerAccountDeletionRoutes(DevServer &server)
{
    server.post("/account-deletion/request", requestSignedOut);
    server.post("/account-deletion/status", status);
    server.post("/auth/account-deletion/request", requestSignedIn);
}

} // namespace quorvane::devserver
