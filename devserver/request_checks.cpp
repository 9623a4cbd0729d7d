/*
 * Turns raw requests into checked values for the route handlers. The checks that are given a
 * response write the error answer themselves before they return none or false, so the handler only
 * has to return and must not answer again. Authentication and password checks work on the tokens,
 * seed data and throttle that the server shares between requests; the rest look at nothing but
 * their arguments.
 */
#include "devserver/request_checks.h"

#include "devserver/dev_server.h"
#include "devserver/seed.h"

#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace quorvane::devserver {

// The token yields just a member id, and the member is looked up again on each request, so
// blocking or deleting someone takes effect even while a token still verifies. Caller holds plain
// pointers and owns nothing.
std::optional<Caller> authenticate(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    const std::string header = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    std::optional<int> memberId;
    if (header.size() > prefix.size() && header.compare(0, prefix.size(), prefix) == 0)
        memberId = server.tokens().verifyAccess(QString::fromStdString(header.substr(prefix.size())));
    SeedMember *member = memberId ? server.seed().memberById(*memberId) : nullptr;
    SeedCompany *company = member ? server.seed().companyById(member->companyId) : nullptr;
    if (!member || !company || member->state == QLatin1String("deleted") || member->state == QLatin1String("blocked")) {
        res.set_header("WWW-Authenticate", "Bearer");
        sendError(res, 401, texts::signInAgain);
        return std::nullopt;
    }
    return Caller { member, company };
}

bool isTraffic(const SeedMember &member)
{
    return member.role == QLatin1String("owner") || member.role == QLatin1String("dispatcher");
}

bool isPendingContractor(const SeedMember &member)
{
    // Both conditions are needed to be admitted: an active contractor without approved documents
    // is still pending. Other roles are never pending.
    return member.role == QLatin1String("contractor")
        && (member.state != QLatin1String("active") || !member.documentsApproved);
}

std::optional<QJsonObject> jsonBody(const httplib::Request &req, httplib::Response &res)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(req.body), &error);
    // Malformed text, an empty body and a JSON array all end here; an empty object {} passes, so
    // handlers must check their fields themselves.
    if (!document.isObject()) {
        sendValidation(res, QString(), QStringLiteral("Se esperaba un objeto JSON."), QStringLiteral("json_invalid"));
        return std::nullopt;
    }
    return document.object();
}

void sendValidation(httplib::Response &res, const QString &field, const QString &message, const QString &type)
{
    // For the field "email" the location is ["body", "email"]; without a field it is ["body"].
    QJsonArray location { QStringLiteral("body") };
    if (!field.isEmpty())
        location.append(field);
    sendJson(res, 422,
        QJsonObject {
            { "detail", QJsonArray { QJsonObject { { "loc", location }, { "msg", message }, { "type", type } } } } });
}

std::optional<QString> textField(const QJsonObject &body, const QString &field, httplib::Response &res)
{
    const QJsonValue value = body.value(field);
    // An empty text in the result means absent or null, while no result means that a 422 has been
    // sent. Callers must test the optional, not the text.
    if (value.isUndefined() || value.isNull())
        return QString();
    if (!value.isString()) {
        sendValidation(res, field, QStringLiteral("Se esperaba un texto."), QStringLiteral("string_type"));
        return std::nullopt;
    }
    return value.toString();
}

void sendLocked(httplib::Response &res, int seconds)
{
    res.set_header("Retry-After", std::to_string(seconds));
    sendError(res, 429, QStringLiteral("Espera %1 segundos antes de reintentar.").arg(seconds));
}

bool checkPassword(DevServer &server, const QString &throttleKey, const SecretHash *hash, const QString &password,
    httplib::Response &res, int wrongStatus, const QString &wrongText)
{
    // Asked before the hash is looked at, so during a lock even the right password gets 429.
    if (const int locked = server.throttle().lockedFor(throttleKey)) {
        sendLocked(res, locked);
        return false;
    }
    bool ok = false;
    if (hash)
        ok = SeedData::checkSecret(*hash, password);
    else
        SeedData::checkNothing(password);
    if (ok) {
        server.throttle().recordSuccess(throttleKey);
        return true;
    }
    // Failures one to four in a row answer wrongStatus; the fifth starts the lock and answers 429
    // at once.
    if (const int lockedNow = server.throttle().recordFailure(throttleKey))
        sendLocked(res, lockedNow);
    else
        sendError(res, wrongStatus, wrongText);
    return false;
}

int codePointCount(const QString &text)
{
    // Counts characters outside the basic plane once, where QString::size() counts two: an emoji
    // is 1 here.
    return int(text.toUcs4().size());
}

bool validNewPassword(const QString &password)
{
    const QList<uint> points = password.toUcs4();
    if (points.size() < 8 || points.size() > 256)
        return false;
    bool upper = false;
    bool lower = false;
    bool digit = false;
    for (const uint point : points) {
        const QString one = QString::fromUcs4(reinterpret_cast<const char32_t *>(&point), 1);
        const QString up = one.toUpper();
        const QString down = one.toLower();
        // Characters without case, such as digits and hyphens, count as neither; accented letters
        // do count. "Demo1234" passes with 8 characters: D is upper, e is lower, 1 is a digit.
        if (up != down) {
            upper = upper || one == up;
            lower = lower || one == down;
        }
        digit = digit || (point >= '0' && point <= '9');
    }
    return upper && lower && digit;
}

bool validEmailAddress(const QString &text)
{
    static const QRegularExpression form(QStringLiteral(
        R"(^[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+(\.[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+)*@[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?\.[A-Za-z]{2,63}$)"));
    const QString address = text.trimmed();
    if (address.size() > 254 || !form.match(address).hasMatch())
        return false;
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    // The index of the @ equals the length of the part before it, so 64 characters pass and 65 do
    // not.
    if (at > 64)
        return false;
    // The pattern allows dots and hyphens anywhere inside the domain, so it lets through
    // "a@b..c.com" and "a@b-.c.com"; the empty label and the trailing hyphen are caught here.
    for (const QString &label : address.mid(at + 1).split(QLatin1Char('.'))) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-'))
            || label.endsWith(QLatin1Char('-')))
            return false;
    }
    return true;
}

QString sniffedType(const QByteArray &bytes, const QStringList &allowed)
{
    QString type;
    if (bytes.startsWith("%PDF-"))
        type = QStringLiteral("application/pdf");
    else if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        type = QStringLiteral("image/png");
    else if (bytes.startsWith("\xff\xd8\xff"))
        type = QStringLiteral("image/jpeg");
    else if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        type = QStringLiteral("image/webp");
    return allowed.contains(type) ? type : QString();
}

QString cleanFileName(const QString &raw, const QString &fallback)
{
    QString name = raw;
    // Backslashes become slashes first, so both path styles are cut alike: "C:\docs\a.pdf" gives
    // "a.pdf". A name that ends in a slash leaves nothing and gives the fallback.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    QString clean;
    for (const QChar c : name) {
        if (c.unicode() >= 0x20 && c.unicode() != 0x7f)
            clean += c;
    }
    clean = clean.trimmed().left(200);
    // "." and ".." are directory names rather than file names, so they count as nothing left.
    return clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String("..") ? fallback : clean;
}

} // namespace quorvane::devserver
