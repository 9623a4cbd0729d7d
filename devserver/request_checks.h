#pragma once

// Checks shared by the route files: the bearer token and the caller's role, JSON bodies, the password and e-mail
// rules the client also applies, and password checks under the lock-out.

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace quorvane::devserver {

class DevServer;
struct SeedCompany;
struct SeedMember;
struct SecretHash;

// Texts the backend sends as `detail`. The client shows them translated, so they are rows of its table.
namespace texts {
inline constexpr const char *signInAgain = "Vuelve a iniciar sesión.";
inline constexpr const char *wrongCredentials = "Código de empresa, usuario o contraseña incorrectos.";
inline constexpr const char *wrongCurrentPassword = "La contraseña actual no es correcta.";
inline constexpr const char *forbidden = "No tienes permiso para esta operación.";
inline constexpr const char *notFound = "No se encontró lo solicitado.";
inline constexpr const char *passwordRule = "Usa entre 8 y 256 caracteres, con mayúscula, minúscula y número.";
inline constexpr const char *invalidEmail = "Escribe una dirección de correo electrónico válida.";
} // namespace texts

struct Caller
{
    SeedMember *member = nullptr;
    SeedCompany *company = nullptr;
};

// The caller of a request with a valid bearer token of a live session of an existing member; otherwise answers
// 401 and returns none.
std::optional<Caller> authenticate(DevServer &server, const httplib::Request &req, httplib::Response &res);
// Owners and dispatchers.
bool isTraffic(const SeedMember &member);
// A contractor that traffic has not admitted yet (not active, or documents not approved).
bool isPendingContractor(const SeedMember &member);

// The body as a JSON object; otherwise answers 422 and returns none.
std::optional<QJsonObject> jsonBody(const httplib::Request &req, httplib::Response &res);
// A 422 answer with one validation item for `field`.
void sendValidation(httplib::Response &res, const QString &field, const QString &message,
    const QString &type = QStringLiteral("value_error"));
// A text field of a body; answers 422 and returns none when present with another type (absent reads as empty).
std::optional<QString> textField(const QJsonObject &body, const QString &field, httplib::Response &res);

// The content type that an uploaded file's first bytes prove, among the given ones ("application/pdf",
// "image/png", "image/jpeg", "image/webp"); empty for anything else. The name and type the client sends are never
// trusted.
QString sniffedType(const QByteArray &bytes, const QStringList &allowed);
// The last segment of an uploaded file's name without control characters; `fallback` when nothing is left.
QString cleanFileName(const QString &raw, const QString &fallback);

// 429 with Retry-After and the client's own waiting text.
void sendLocked(httplib::Response &res, int seconds);

// Checks a password under the lock-out of `throttleKey`. `hash` may be null (unknown account): the check then takes
// as long and fails. On failure answers 429 (locked) or `wrongStatus` with `wrongText`, and returns false.
bool checkPassword(DevServer &server, const QString &throttleKey, const SecretHash *hash, const QString &password,
    httplib::Response &res, int wrongStatus, const QString &wrongText);

int codePointCount(const QString &text);
bool validNewPassword(const QString &password);
bool validEmailAddress(const QString &text);

} // namespace quorvane::devserver
