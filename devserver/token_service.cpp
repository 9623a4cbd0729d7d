/*
 * Issues, renews and checks the session tokens, with all state in two tables: sessions by id, and
 * refresh tokens by digest, each pointing to its session. Both kinds of token lead back to a
 * session entry, so marking that entry as ended stops them together. Renewal marks the old refresh
 * token as spent instead of deleting it, which is how a second use is noticed. Old entries are
 * cleared only when a new session starts.
 */
#include "devserver/token_service.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMessageAuthenticationCode>
#include <QSet>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace quorvane::devserver {

namespace {

// Encoding and decoding must use the same options. This alphabet contains no dot, so the dots of
// an access token can only be separators.
constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, '\0');
    // RAND_bytes reports success only with 1. Anything else throws, so the zero-filled buffer is
    // never used as a key or token.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), size) != 1)
        throw std::runtime_error("RAND_bytes failed");
    return bytes;
}

// The argument counts random bytes, not characters: 12 bytes become 16 characters and 32 become
// 43.
QString randomText(int bytes)
{
    return QString::fromLatin1(randomBytes(bytes).toBase64(kBase64Url));
}

qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

QByteArray digest(const QString &token)
{
    return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256);
}

} // namespace

TokenService::TokenService(int accessTtlSeconds, int refreshTtlSeconds)
    : m_accessTtl(accessTtlSeconds), m_refreshTtl(refreshTtlSeconds), m_key(randomBytes(32))
{ }

TokenService::Tokens TokenService::startSession(int memberId)
{
    // Runs before the new session is inserted: a session without a refresh token would be taken
    // for a leftover and erased.
    prune();
    const QString sessionId = randomText(12);
    m_sessions.insert(sessionId, { memberId, false });
    return { issueAccess(memberId, sessionId), issueRefresh(sessionId) };
}

std::optional<TokenService::Tokens> TokenService::refresh(const QString &refreshToken)
{
    const auto found = m_refreshTokens.find(digest(refreshToken));
    if (found == m_refreshTokens.end())
        return std::nullopt;
    auto session = m_sessions.find(found->sessionId);
    if (session == m_sessions.end() || session->ended)
        return std::nullopt;
    // Tested before the expiry, so a spent token ends the session even after its lifetime, as long
    // as its record is still in the table.
    if (found->spent) {
        // A spent token comes back: a copy is in other hands. End the session for everyone.
        session->ended = true;
        return std::nullopt;
    }
    if (found->expiresAt <= nowSeconds())
        return std::nullopt;
    // The record stays in the table as spent until it expires; if it were erased, a second use
    // would look like an unknown token and the session would go on.
    found->spent = true;
    const QString sessionId = found->sessionId; // `found` is invalid once a new token is inserted
    const int memberId = session->memberId;
    return Tokens { issueAccess(memberId, sessionId), issueRefresh(sessionId) };
}

void TokenService::endSession(const QString &refreshToken)
{
    const auto found = m_refreshTokens.constFind(digest(refreshToken));
    if (found == m_refreshTokens.constEnd())
        return;
    const auto session = m_sessions.find(found->sessionId);
    if (session != m_sessions.end())
        session->ended = true;
}

// Only sets the flag. The entries stay until pruning finds no unexpired refresh token for them.
void TokenService::endMemberSessions(int memberId)
{
    for (Session &session : m_sessions) {
        if (session.memberId == memberId)
            session.ended = true;
    }
}

std::optional<int> TokenService::verifyAccess(const QString &accessToken) const
{
    const QList<QByteArray> parts = accessToken.toLatin1().split('.');
    if (parts.size() != 3 || accessToken.size() > 4096)
        return std::nullopt;
    // The signature is computed over the text as received and compared before the claims are
    // parsed. The token's header is not consulted: its "alg" has no influence on the method used.
    const QByteArray expected = sign(parts[0] + '.' + parts[1]);
    const auto signature
        = QByteArray::fromBase64Encoding(parts[2], kBase64Url | QByteArray::AbortOnBase64DecodingErrors);
    // The sizes must be compared first, because CRYPTO_memcmp reads the expected number of bytes
    // from both buffers. Its running time doesn't depend on where they differ.
    if (!signature || signature.decoded.size() != expected.size()
        || CRYPTO_memcmp(signature.decoded.constData(), expected.constData(), size_t(expected.size())) != 0)
        return std::nullopt;
    const auto payload = QByteArray::fromBase64Encoding(parts[1], kBase64Url | QByteArray::AbortOnBase64DecodingErrors);
    if (!payload)
        return std::nullopt;
    const QJsonObject claims = QJsonDocument::fromJson(payload.decoded).object();
    // A missing "exp" reads as 0 and so counts as expired; a token is also refused in the very
    // second it expires.
    if (claims.value("iss").toString() != QLatin1String("quorvane")
        || claims.value("aud").toString() != QLatin1String("quorvane-api")
        || qint64(claims.value("exp").toDouble()) <= nowSeconds())
        return std::nullopt;
    const auto session = m_sessions.constFind(claims.value("sid").toString());
    bool ok = false;
    const int memberId = claims.value("mid").toString().toInt(&ok);
    // The member id must be text, as issueAccess writes it: a JSON number reads as an empty string
    // and fails the conversion. The session lookup is what makes an ended session take effect
    // before the token expires.
    if (!ok || session == m_sessions.constEnd() || session->ended || session->memberId != memberId)
        return std::nullopt;
    return memberId;
}

QString TokenService::issueAccess(int memberId, const QString &sessionId) const
{
    const qint64 now = nowSeconds();
    const QJsonObject header { { "alg", "HS256" }, { "typ", "JWT" } };
    const QJsonObject claims {
        { "iss", "quorvane" },
        { "aud", "quorvane-api" },
        { "sub", QString::number(memberId) },
        { "mid", QString::number(memberId) },
        { "sid", sessionId },
        { "iat", double(now) },
        { "exp", double(now + m_accessTtl) },
        { "jti", randomText(9) },
    };
    // This is exactly the text before the second dot, which verifyAccess signs again, so the two
    // must keep building it in the same way.
    const QByteArray input = QJsonDocument(header).toJson(QJsonDocument::Compact).toBase64(kBase64Url) + '.'
        + QJsonDocument(claims).toJson(QJsonDocument::Compact).toBase64(kBase64Url);
    return QString::fromLatin1(input + '.' + sign(input).toBase64(kBase64Url));
}

QString TokenService::issueRefresh(const QString &sessionId)
{
    const QString token = randomText(32);
    // The lifetime counts from now, so each renewal gives a full new period and a session lasts as
    // long as it keeps being renewed.
    m_refreshTokens.insert(digest(token), { sessionId, nowSeconds() + m_refreshTtl, false });
    return token;
}

QByteArray TokenService::sign(const QByteArray &signingInput) const
{
    return QMessageAuthenticationCode::hash(signingInput, m_key, QCryptographicHash::Sha256);
}

// Tokens go first, noting which sessions still have one, then the sessions without any. Erasing a
// session also invalidates its remaining access tokens, since verifyAccess no longer finds it.
void TokenService::prune()
{
    // Forget expired refresh tokens and sessions that nothing refers to any more, so memory stays bounded.
    const qint64 now = nowSeconds();
    QSet<QString> referenced;
    for (auto it = m_refreshTokens.begin(); it != m_refreshTokens.end();) {
        if (it->expiresAt <= now) {
            it = m_refreshTokens.erase(it);
        } else {
            referenced.insert(it->sessionId);
            ++it;
        }
    }
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        // An ended session is kept while its tokens live, so that a reused token is still recognised.
        it = referenced.contains(it.key()) ? std::next(it) : m_sessions.erase(it);
    }
}

} // namespace quorvane::devserver
