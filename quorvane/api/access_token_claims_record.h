#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace quorvane {

// The claims the client reads from the payload of an access token. The signature is never checked: the claims
// only time the renewal and name the account's local data.
struct AccessTokenClaimsRecord
{
    // The payload of a token made of exactly three dot-separated parts whose middle part is base64url (padding
    // optional) of a UTF-8 JSON object; none otherwise.
    static std::optional<QJsonObject> payload(const QString &token);
    // The `exp` claim truncated to whole seconds; none when the payload or a numeric `exp` is missing.
    static std::optional<qint64> expiry(const QString &token);
    // [sub, mid] as compact JSON when `iss` is "quorvane", `aud` "quorvane-api" and both are non-empty texts.
    static std::optional<QString> membershipIdentity(const QString &token);
};

// The scope that names everything an account leaves on the device: the lower-case hexadecimal SHA-256 of the
// base address, "|" and the identity (the token's membership identity, else the whole token, else empty).
QString accountScope(const QString &baseUrl, const std::optional<QString> &token);
// The scope of the membership [sub, memberId] on that backend.
QString accountScopeForMember(const QString &baseUrl, const QString &sub, const QString &memberId);

} // namespace quorvane
