#pragma once

// Session tokens of the development backend. Access tokens are short-lived and signed with HMAC-SHA256 under a
// key made at random on every start and kept in memory only (a restart ends every session). They carry the
// claims the client reads: iss "quorvane", aud "quorvane-api", sub, mid (the member id as text) and exp, plus the
// session they belong to (sid). Refresh tokens are random, kept only as SHA-256 digests, and rotate: each renewal
// spends the token it was given and hands out a new one. A spent token presented again ends the whole session
// (someone else holds a copy), and sign-out ends it as well; access tokens of an ended session stop working at once.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace quorvane::devserver {

class TokenService
{
public:
    explicit TokenService(int accessTtlSeconds, int refreshTtlSeconds = 30 * 24 * 3600);

    struct Tokens
    {
        QString accessToken;
        QString refreshToken;
    };

    int accessTtlSeconds() const { return m_accessTtl; }

    // A new session of the member.
    Tokens startSession(int memberId);
    // Rotates a refresh token; none when it is unknown, expired, spent or its session ended.
    std::optional<Tokens> refresh(const QString &refreshToken);
    // Ends the session of the refresh token (whatever its state); unknown tokens are ignored.
    void endSession(const QString &refreshToken);
    // Ends every session of the member (password change, account deletion).
    void endMemberSessions(int memberId);
    // The member id of a valid access token of a live session.
    std::optional<int> verifyAccess(const QString &accessToken) const;

private:
    struct Session
    {
        int memberId = 0;
        bool ended = false;
    };
    struct RefreshRecord
    {
        QString sessionId;
        qint64 expiresAt = 0;
        bool spent = false;
    };

    QString issueAccess(int memberId, const QString &sessionId) const;
    QString issueRefresh(const QString &sessionId);
    QByteArray sign(const QByteArray &signingInput) const;
    void prune();

    int m_accessTtl;
    int m_refreshTtl;
    QByteArray m_key;
    QHash<QString, Session> m_sessions;
    QHash<QByteArray, RefreshRecord> m_refreshTokens; // by SHA-256 of the token
};

} // namespace quorvane::devserver
