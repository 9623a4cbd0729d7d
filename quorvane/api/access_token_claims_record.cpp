/*
 * Reads claims from a three-part token and derives from them a key that separates accounts.
 * payload decodes the middle part to a JSON object, and expiry and membershipIdentity each pick
 * their claims from it. accountScope hashes the base URL with the identity found;
 * accountScopeForMember does the same from a known subject and member.
 */
#include "quorvane/api/access_token_claims_record.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <cmath>

namespace quorvane {

std::optional<QJsonObject> AccessTokenClaimsRecord::payload(const QString &token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return std::nullopt;
    QByteArray encoded = parts[1].toLatin1();
    // Four base64 characters hold three bytes; a single left-over character carries only 6 bits
    // and cannot form a byte.
    if (encoded.size() % 4 == 1)
        return std::nullopt;
    // Restores omitted padding: 10 characters get two equals signs, 11 get one.
    while (encoded.size() % 4 != 0)
        encoded.append('=');
    const auto decoded = QByteArray::fromBase64Encoding(
        encoded, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*decoded, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<qint64> AccessTokenClaimsRecord::expiry(const QString &token)
{
    const auto claims = payload(token);
    if (!claims)
        return std::nullopt;
    const QJsonValue exp = claims->value(QLatin1String("exp"));
    // A missing claim or a number written as a string is refused here.
    if (!exp.isDouble() || !std::isfinite(exp.toDouble()))
        return std::nullopt;
    // A fraction is cut off, so 1700000000.9 becomes 1700000000.
    return qint64(std::trunc(exp.toDouble()));
}

std::optional<QString> AccessTokenClaimsRecord::membershipIdentity(const QString &token)
{
    const auto claims = payload(token);
    if (!claims)
        return std::nullopt;
    const QJsonValue sub = claims->value(QLatin1String("sub"));
    const QJsonValue mid = claims->value(QLatin1String("mid"));
    if (claims->value(QLatin1String("iss")) != QJsonValue(QStringLiteral("quorvane"))
        || claims->value(QLatin1String("aud")) != QJsonValue(QStringLiteral("quorvane-api")) || !sub.isString()
        || sub.toString().isEmpty() || !mid.isString() || mid.toString().isEmpty())
        return std::nullopt;
    // The JSON array keeps the boundary between the two values, whereas joining "a" with "bc"
    // would equal joining "ab" with "c".
    return QString::fromUtf8(QJsonDocument(QJsonArray { sub, mid }).toJson(QJsonDocument::Compact));
}

namespace {

QString scopeOf(const QString &baseUrl, const QString &identity)
{
    const QByteArray digest
        = QCryptographicHash::hash((baseUrl + QLatin1Char('|') + identity).toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex());
}

} // namespace

QString accountScope(const QString &baseUrl, const std::optional<QString> &token)
{
    // Without membership claims the token text itself is the identity, so the scope changes with
    // the token; with them, tokens for the same sub and mid share one scope. No token gives the
    // same scope as an empty one.
    QString identity = token.value_or(QString());
    if (token) {
        if (auto membership = AccessTokenClaimsRecord::membershipIdentity(*token))
            identity = *membership;
    }
    return scopeOf(baseUrl, identity);
}

// The array must keep the form and order used in membershipIdentity, or the same member would get
// a different scope here than from a token.
QString accountScopeForMember(const QString &baseUrl, const QString &sub, const QString &memberId)
{
    return scopeOf(
        baseUrl, QString::fromUtf8(QJsonDocument(QJsonArray { sub, memberId }).toJson(QJsonDocument::Compact)));
}

} // namespace quorvane
