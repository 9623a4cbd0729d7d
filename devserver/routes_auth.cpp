/*
 * Serves the account side of the backend over HTTP: signing in and out, registering a company, and
 * changing or recovering a password. A handler reads its JSON body, runs its checks in order,
 * answers at the first one that fails, and changes stored data only once they have passed.
 * Handlers for signed-in members begin with authenticate and work on the member record it found.
 * They share the seed data, the token service and the throttle held by the DevServer. A password
 * change or reset also ends the member's sessions, so those tokens have to be obtained anew
 * through login.
 */
#include "devserver/dev_server.h"
#include "devserver/legal_documents.h"
#include "devserver/request_checks.h"
#include "devserver/routes.h"
#include "devserver/seed.h"

#include <httplib.h>

#include <QJsonArray>

namespace quorvane::devserver {

namespace {

// The limits named in this text are the ones validRecoveryKeys enforces, so the two must change
// together.
constexpr const char *kRecoveryKeysRule
    = "Elige dos claves de recuperación distintas de al menos 8 caracteres y diferentes de tu contraseña.";
// One text covers an unknown company, an unknown user and a wrong key, so the answer does not tell
// which of them failed.
constexpr const char *kWrongRecoveryKey = "Código de empresa, usuario o clave de recuperación incorrectos.";
constexpr const char *kEmailTaken = "Ese correo electrónico ya está registrado.";
constexpr const char *kMailUnavailable = "El servicio de correo no está disponible. Inténtalo más tarde.";
// Goes out with 409 when the language, version or hash a client sends does not match the documents
// that apply now.
constexpr const char *kLegalChanged = "Los documentos legales han cambiado. Revísalos y acéptalos de nuevo.";

// Folds blanks and letter case so that different spellings of one login share a single throttle
// entry. For example, " ab12 " and "Ana " give "login|AB12|ana".
QString loginThrottleKey(const QString &companyCode, const QString &username)
{
    return QStringLiteral("login|") + companyCode.trimmed().toUpper() + QLatin1Char('|') + username.trimmed().toLower();
}

// Member 7 gives "member|7". Changing the password, setting up e-mail and setting up recovery keys
// all use this key for the current-password check, so changing endpoint does not give a fresh
// entry.
QString memberThrottleKey(const SeedMember &member)
{
    return QStringLiteral("member|") + QString::number(member.id);
}

// Here "detail" is an object with a fixed code beside the text, so a client can recognise this
// conflict without comparing Spanish wording.
void sendEmailTaken(httplib::Response &res)
{
    sendJson(res, 409,
        QJsonObject {
            { "detail", QJsonObject { { "message", kEmailTaken }, { "code", "email_already_registered" } } } });
}

// Two distinct keys of at least 8 code points (surrounding blanks aside), neither equal to the password.
bool validRecoveryKeys(const QString &one, const QString &two, const QString &password)
{
    // Lengths are counted on the trimmed keys, so "  abcdefg  " has 7 and fails. The comparisons
    // respect letter case, so two keys that differ only in case count as distinct.
    const QString a = one.trimmed();
    const QString b = two.trimmed();
    return codePointCount(a) >= 8 && codePointCount(b) >= 8 && a != b && a != password && b != password;
}

// Keys are trimmed before hashing, and recoveryReset trims what the user types before comparing.
// Both sides must keep doing so, or a key entered with an outer blank would stop matching. The two
// keys share one expiry a year ahead in UTC and start unused.
QList<RecoveryKey> makeRecoveryKeys(const QString &one, const QString &two)
{
    const QDateTime expiry = QDateTime::currentDateTimeUtc().addYears(1);
    return { { SeedData::hashSecret(one.trimmed()), expiry, false },
        { SeedData::hashSecret(two.trimmed()), expiry, false } };
}

// Used and expired keys stay in the member's list, so the list's size is not the answer. With two
// keys of which one is used, this gives 1.
int remainingRecoveryKeys(const SeedMember &member)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    int n = 0;
    // The condition is a bool that adds 1 for a key that still works and 0 otherwise.
    for (const RecoveryKey &key : member.recoveryKeys)
        n += !key.used && key.expiresAt > now;
    return n;
}

// A language outside the legal documents' list falls back to Spanish instead of failing the
// registration.
QString knownLanguage(const QString &code)
{
    return legalLanguages().contains(code) ? code : QStringLiteral("es");
}

// The body of a successful login. refresh sends just the token part of it, under the same names,
// so a client can read both answers alike. The lifetime is in seconds.
QJsonObject sessionAnswer(
    const TokenService::Tokens &tokens, int accessTtl, const SeedMember &member, const SeedCompany &company)
{
    return QJsonObject { { "access_token", tokens.accessToken }, { "refresh_token", tokens.refreshToken },
        { "token_type", "bearer" }, { "expires_in", accessTtl }, { "membership", SeedData::memberJson(member) },
        { "company", SeedData::companyJson(company) } };
}

// All text fields of a body at once; answers 422 and returns false on the first of another type.
bool readTexts(
    const QJsonObject &body, std::initializer_list<std::pair<const char *, QString *>> fields, httplib::Response &res)
{
    // Fields are read in the order given and written straight into the caller's strings. On a
    // failure the earlier targets are already filled, so callers must return at once and not use
    // them. The error answer has then been written to res by textField.
    for (const auto &[name, target] : fields) {
        const std::optional<QString> value = textField(body, QString::fromLatin1(name), res);
        if (!value)
            return false;
        *target = *value;
    }
    return true;
}

// Looks the member up by company code and username, checks the password under the login throttle
// key, then opens a session. Nothing about an earlier session is touched until the password has
// been accepted.
void login(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto body = jsonBody(req, res);
    QString companyCode, username, password, previousRefresh;
    if (!body
        || !readTexts(*body,
            { { "company_code", &companyCode }, { "username", &username }, { "password", &password },
                { "previous_refresh_token", &previousRefresh } },
            res))
        return;
    SeedMember *member = server.seed().memberByLogin(companyCode, username);
    // An unknown login passes a null secret instead of returning early, so it takes the same path
    // and gets the same 401 text as a wrong password. The code below dereferences member, which
    // relies on checkPassword returning false for a null secret.
    if (!checkPassword(server, loginThrottleKey(companyCode, username), member ? &member->password : nullptr, password,
            res, 401, texts::wrongCredentials))
        return;
    // The session the client held before it had to sign in again ends now.
    if (!previousRefresh.isEmpty())
        server.tokens().endSession(previousRefresh);
    // Relies on every stored member belonging to a stored company. registerCompany keeps to that
    // by adding the company first.
    const SeedCompany *company = server.seed().companyById(member->companyId);
    sendJson(res, 200,
        sessionAnswer(server.tokens().startSession(member->id), server.tokens().accessTtlSeconds(), *member, *company));
}

// Needs no access token, since that one may already have expired when a client comes here. The
// answer carries a refresh token as well as an access token, and the client should keep both from
// the newest answer.
void refresh(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto body = jsonBody(req, res);
    QString token;
    if (!body || !readTexts(*body, { { "refresh_token", &token } }, res))
        return;
    const auto tokens = server.tokens().refresh(token);
    if (!tokens) {
        sendError(res, 401, texts::signInAgain);
        return;
    }
    sendJson(res, 200,
        QJsonObject { { "access_token", tokens->accessToken }, { "refresh_token", tokens->refreshToken },
            { "token_type", "bearer" }, { "expires_in", server.tokens().accessTtlSeconds() } });
}

// Asks only for the refresh token, so a client whose access token has run out can still sign out.
// The answer is the same whether or not the token named a live session, which makes repeating the
// call harmless for the client.
void logout(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto body = jsonBody(req, res);
    QString token;
    if (!body || !readTexts(*body, { { "refresh_token", &token } }, res))
        return;
    if (!token.isEmpty())
        server.tokens().endSession(token);
    sendJson(res, 200, QJsonObject { { "status", "ok" } });
}

// Checks the form first, then the consents, the legal documents and the e-mail address. The first
// write to the seed data comes after the last check, so a refused registration leaves no company
// or owner behind.
void registerCompany(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto body = jsonBody(req, res);
    QString companyName, taxId, address, ownerName, username, password, legalVersion, legalLanguage, legalHash,
        ownerEmail, language, recoveryOne, recoveryTwo;
    if (!body
        || !readTexts(*body,
            { { "company_name", &companyName }, { "tax_id", &taxId }, { "address", &address },
                { "owner_name", &ownerName }, { "username", &username }, { "password", &password },
                { "legal_language", &legalLanguage }, { "legal_bundle_hash", &legalHash },
                { "owner_email", &ownerEmail }, { "language", &language }, { "recovery_one", &recoveryOne },
                { "recovery_two", &recoveryTwo } },
            res))
        return;
    // Read apart from the other texts because it may arrive as a JSON number or as a string: going
    // through QVariant turns both 3 and "3" into "3". A missing value becomes empty and is refused
    // by the version comparison below.
    legalVersion = body->value("legal_version").toVariant().toString();
    // A second owner is optional. Anything but a JSON object, null included, means there is none.
    // Inside the object a value of the wrong type reads as an empty string, which the length and
    // password checks then refuse.
    const QJsonObject second = body->value("second_owner").toObject();
    const bool withSecond = body->value("second_owner").isObject();
    const QString secondName = second.value("full_name").toString().trimmed();
    const QString secondUser = second.value("username").toString().trimmed();
    const QString secondPassword = second.value("password").toString();

    // Lengths are taken after trimming, so blanks cannot fill up a short value: " A " counts as 1
    // and is refused.
    if (companyName.trimmed().size() < 2)
        return sendValidation(res, "company_name", "Escribe al menos 2 caracteres.", "string_too_short");
    if (taxId.trimmed().size() < 5)
        return sendValidation(res, "tax_id", "El NIF/CIF debe tener al menos 5 caracteres.", "string_too_short");
    // A fault in the second owner's name is reported under the same field as the first owner's.
    // The username check does likewise.
    if (ownerName.trimmed().size() < 2 || (withSecond && secondName.size() < 2))
        return sendValidation(res, "owner_name", "Escribe al menos 2 caracteres.", "string_too_short");
    if (username.trimmed().size() < 3 || (withSecond && secondUser.size() < 3))
        return sendValidation(
            res, "username", "El nombre de usuario debe tener al menos 3 caracteres.", "string_too_short");
    if (!validNewPassword(password) || (withSecond && !validNewPassword(secondPassword)))
        return sendError(res, 422, texts::passwordRule);
    // "Ana" and "ana" count as the same user, in line with the lower-cased username in the
    // throttle keys. The company is new, so the two owners can clash only with each other.
    if (withSecond && secondUser.compare(username.trimmed(), Qt::CaseInsensitive) == 0)
        return sendError(res, 422, "Los propietarios deben tener usuarios diferentes.");
    if (!validRecoveryKeys(recoveryOne, recoveryTwo, password))
        return sendError(res, 422, kRecoveryKeysRule);
    if (!validEmailAddress(ownerEmail))
        return sendError(res, 422, texts::invalidEmail);
    // Comparing with a JSON true accepts nothing else: a missing field, 1 or the string "true" is
    // refused, so consent has to be explicit.
    if (body->value("terms_accepted") != QJsonValue(true) || body->value("authority_confirmed") != QJsonValue(true))
        return sendError(res, 422, "Acepta los términos y confirma que representas a la empresa.");
    if (body->value("privacy_acknowledged") != QJsonValue(true))
        return sendError(res, 422, "Confirma que has leído la información de privacidad.");
    // The owner must have accepted the documents that apply now.
    if (!legalLanguages().contains(legalLanguage) || legalVersion != QLatin1String(kLegalVersion)
        || legalHash != legalDocuments(legalLanguage).value("bundle_hash").toString())
        return sendError(res, 409, kLegalChanged);
    if (server.seed().emailTaken(ownerEmail))
        return sendEmailTaken(res);

    SeedData &seed = server.seed();
    // The id 0 is a placeholder until addCompany returns the real one. That has to happen before
    // the owners are built, because they carry the company's id, and the answer uses this local
    // copy too.
    SeedCompany company { 0, seed.newCompanyCode(), companyName.trimmed(), taxId.trimmed(), address.trimmed() };
    company.id = seed.addCompany(company);

    // Unlike a contractor who joins by invitation, an owner starts active with documents approved,
    // so no review stands before the first login.
    SeedMember owner;
    owner.companyId = company.id;
    owner.username = username.trimmed();
    owner.role = QStringLiteral("owner");
    owner.fullName = ownerName.trimmed();
    owner.state = QStringLiteral("active");
    owner.documentsApproved = true;
    owner.preferredLanguage = knownLanguage(language);
    // No e-mail leaves the development backend, so the address stays unconfirmed.
    owner.pendingEmail = ownerEmail.trimmed();
    owner.canCreatePins = true;
    owner.canEditPins = true;
    owner.password = SeedData::hashSecret(password);
    owner.recoveryKeys = makeRecoveryKeys(recoveryOne, recoveryTwo);
    seed.addMember(owner);
    if (withSecond) {
        // Copying the first owner carries over the company, role, state, language and permissions.
        // Everything personal must then be replaced or cleared: recovery keys left in the copy
        // would let the first owner's keys reset this account. A new personal field in SeedMember
        // needs a line here as well.
        SeedMember other = owner;
        other.id = 0;
        other.username = secondUser;
        other.fullName = secondName;
        other.pendingEmail.clear();
        other.recoveryKeys.clear();
        other.password = SeedData::hashSecret(secondPassword);
        other.initialPasswordChangeRequired = true; // the first owner chose this password
        seed.addMember(other);
    }
    // The answer holds no tokens, so an owner still has to sign in through login.
    sendJson(res, 201, QJsonObject { { "company", SeedData::companyJson(company) }, { "email_queued", false } });
}

// The new password is checked against the rule before the current one is verified, so a badly
// chosen new password does not reach the throttled check.
void changePassword(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = authenticate(server, req, res);
    if (!caller)
        return;
    const auto body = jsonBody(req, res);
    QString current, next;
    if (!body || !readTexts(*body, { { "current_password", &current }, { "new_password", &next } }, res))
        return;
    if (!validNewPassword(next))
        return sendError(res, 422, texts::passwordRule);
    // A reference, not a copy: the assignments below must reach the record that authenticate
    // found.
    SeedMember &member = *caller->member;
    if (!checkPassword(
            server, memberThrottleKey(member), &member.password, current, res, 400, texts::wrongCurrentPassword))
        return;
    member.password = SeedData::hashSecret(next);
    // Lifts the demand set in registerCompany for a second owner, whose first password was chosen
    // by someone else.
    member.initialPasswordChangeRequired = false;
    // Every device signs in again with the new password.
    server.tokens().endMemberSessions(member.id);
    sendJson(res, 200, QJsonObject { { "status", "ok" } });
}

// A default QJsonValue is JSON null, so a client sees null rather than "" for an address that is
// not set.
QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

// An address counts as verified by being in email rather than pendingEmail. An owner fresh from
// registration therefore reads a null email, the registered address as pending, and verified
// false.
void emailStatus(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = authenticate(server, req, res);
    if (!caller)
        return;
    const SeedMember &member = *caller->member;
    sendJson(res, 200,
        QJsonObject { { "email", textOrNull(member.email) }, { "pending_email", textOrNull(member.pendingEmail) },
            { "verified", !member.email.isEmpty() }, { "available", false } });
}

// Runs the full set of checks so that a client meets the usual errors, but stores nothing: a
// request that passes them all ends in 503. The language is checked only for its type.
void emailSetup(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = authenticate(server, req, res);
    if (!caller)
        return;
    const auto body = jsonBody(req, res);
    QString email, current, language;
    if (!body
        || !readTexts(*body, { { "email", &email }, { "current_password", &current }, { "language", &language } }, res))
        return;
    if (!validEmailAddress(email))
        return sendError(res, 422, texts::invalidEmail);
    SeedMember &member = *caller->member;
    if (!checkPassword(
            server, memberThrottleKey(member), &member.password, current, res, 400, texts::wrongCurrentPassword))
        return;
    if (server.seed().emailTaken(email, member.id))
        return sendEmailTaken(res);
    // Nothing can confirm an address here, since no e-mail leaves the development backend.
    sendError(res, 503, kMailUnavailable);
}

// Looks no account up, which is why the server parameter has no name. Apart from the address
// format, the fields are checked only for being text.
void emailRecover(DevServer &, const httplib::Request &req, httplib::Response &res)
{
    const auto body = jsonBody(req, res);
    QString email, language, companyCode;
    if (!body
        || !readTexts(*body, { { "email", &email }, { "language", &language }, { "company_code", &companyCode } }, res))
        return;
    if (!validEmailAddress(email))
        return sendError(res, 422, texts::invalidEmail);
    // The same answer whether or not an account has that address; no e-mail is sent from here.
    sendJson(res, 200, QJsonObject { { "status", "accepted" } });
}

// Gives only a count, since the keys are stored as hashes and cannot be shown again.
void recoveryStatus(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = authenticate(server, req, res);
    if (!caller)
        return;
    sendJson(res, 200, QJsonObject { { "remaining", remainingRecoveryKeys(*caller->member) } });
}

// Replaces the whole list, so unused older keys stop working as soon as new ones are saved. The
// count in the answer is then 2.
void recoverySetup(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto caller = authenticate(server, req, res);
    if (!caller)
        return;
    const auto body = jsonBody(req, res);
    QString current, one, two;
    if (!body
        || !readTexts(
            *body, { { "current_password", &current }, { "recovery_one", &one }, { "recovery_two", &two } }, res))
        return;
    SeedMember &member = *caller->member;
    if (!checkPassword(
            server, memberThrottleKey(member), &member.password, current, res, 400, texts::wrongCurrentPassword))
        return;
    // Comes after the password check on purpose. The stored password is a hash, so the keys can be
    // compared only with the typed one, and that comparison means something only once it is known
    // to be correct.
    if (!validRecoveryKeys(one, two, current))
        return sendError(res, 422, kRecoveryKeysRule);
    member.recoveryKeys = makeRecoveryKeys(one, two);
    sendJson(res, 200, QJsonObject { { "status", "ok" }, { "remaining", remainingRecoveryKeys(member) } });
}

// Sets a new password without a session, on the strength of one recovery key. It handles the
// throttle itself because the typed key may match any one of several stored secrets, while
// checkPassword takes a single one.
void recoveryReset(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const auto body = jsonBody(req, res);
    QString companyCode, username, key, next;
    if (!body
        || !readTexts(*body,
            { { "company_code", &companyCode }, { "username", &username }, { "recovery_password", &key },
                { "new_password", &next } },
            res))
        return;
    if (!validNewPassword(next))
        return sendError(res, 422, texts::passwordRule);
    // The "recovery|" prefix keeps these failures apart from login's, so the two are recorded
    // under separate keys for the same user.
    const QString throttleKey = QStringLiteral("recovery|") + companyCode.trimmed().toUpper() + QLatin1Char('|')
        + username.trimmed().toLower();
    // Asked before any key is compared, so during a lock even a correct key is refused.
    if (const int locked = server.throttle().lockedFor(throttleKey))
        return sendLocked(res, locked);
    SeedMember *member = server.seed().memberByLogin(companyCode, username);
    RecoveryKey *match = nullptr;
    if (member) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Iterates by reference so that match points at the stored key and marking it used lasts.
        // Used or expired keys are skipped before their hash is compared.
        for (RecoveryKey &candidate : member->recoveryKeys) {
            if (!candidate.used && candidate.expiresAt > now && SeedData::checkSecret(candidate.secret, key.trimmed()))
                match = &candidate;
        }
    } else {
        SeedData::checkNothing(key);
    }
    // An unknown account arrives here with no match too, so it is recorded as a failure and
    // answered just like a wrong key.
    if (!match) {
        // A nonzero result means this failure brought on a lock, and the client is told about the
        // lock instead of the wrong key.
        if (const int lockedNow = server.throttle().recordFailure(throttleKey))
            return sendLocked(res, lockedNow);
        return sendError(res, 400, kWrongRecoveryKey);
    }
    server.throttle().recordSuccess(throttleKey);
    match->used = true; // each key serves once
    member->password = SeedData::hashSecret(next);
    member->initialPasswordChangeRequired = false;
    // Sessions opened under the old password must not outlive the reset. This answer brings no new
    // tokens, so the user signs in again.
    server.tokens().endMemberSessions(member->id);
    sendJson(res, 200, QJsonObject { { "status", "ok" } });
}

} // namespace

// The handlers are local to this namespace block and become reachable only through this function.
// The table does not show which routes need a signed-in member: that is decided inside each
// handler by its call to authenticate.
void registerAuthRoutes(DevServer &server)
{
    server.post("/auth/login", login);
    server.post("/auth/refresh", refresh);
    server.post("/auth/logout", logout);
    server.post("/auth/register-company", registerCompany);
    server.post("/auth/change-password", changePassword);
    server.get("/auth/email/status", emailStatus);
    server.post("/auth/email/setup", emailSetup);
    server.post("/auth/email/recover", emailRecover);
    server.get("/auth/recovery/status", recoveryStatus);
    server.post("/auth/recovery/setup", recoverySetup);
    server.post("/auth/recovery/reset", recoveryReset);
}

} // namespace quorvane::devserver
