#pragma once

// The endpoints of the signed-in shell: the working day (trips, activity counts), offers, members and trucks, the
// member's own photo, language and truck assignment, the traffic contacts, conversations, work calendar and
// vacation requests. Every one checks the session and answers only with data of the caller's own company; ids of
// other companies read as missing (404), so their existence is never disclosed.

#include "devserver/request_checks.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

namespace quorvane::devserver {

class DevServer;
class SeedData;
struct SeedOffer;
struct SeedTrip;

void registerShellTripRoutes(DevServer &server); // /trips
void registerShellOfferRoutes(DevServer &server); // /offers
void registerShellMemberRoutes(DevServer &server); // /members, /me/*, /fleet/vehicles, /team/traffic

namespace shell {

// Texts the backend sends as `detail`; rows of the client's translation table.
namespace errors {
inline constexpr const char *contractorPending = "Tu cuenta de autónomo está pendiente de revisión.";
inline constexpr const char *badFile = "El documento debe ser un PDF o una imagen JPG o PNG de hasta 10 MB.";
inline constexpr const char *badPhoto = "La foto debe ser una imagen JPG, PNG o WEBP de hasta 10 MB.";
inline constexpr const char *badDay = "Fecha no válida.";
inline constexpr const char *badMonth = "Mes no válido.";
inline constexpr const char *badLanguage = "Idioma no disponible.";
inline constexpr const char *cancelNoteRequired = "Escribe el motivo de la cancelación.";
inline constexpr const char *tripFinished = "El viaje ya está cerrado o cancelado.";
inline constexpr const char *closeOnlyOpen = "Solo puedes cerrar un viaje abierto.";
inline constexpr const char *deliveryNoteRequired = "Sube al menos un albarán antes de cerrar el viaje.";
inline constexpr const char *unknownEvent = "Evento de viaje no válido.";
inline constexpr const char *unloadNotPossible = "El viaje no admite el fin de descarga en su estado actual.";
inline constexpr const char *offerTaken = "La oferta ya no está disponible.";
inline constexpr const char *returnWindowOver = "El plazo para devolver la oferta ha terminado.";
inline constexpr const char *badPrice = "Indica el precio en céntimos, como número entero no negativo.";
inline constexpr const char *badOffer = "Completa los datos de la oferta.";
} // namespace errors

inline constexpr qsizetype kMaxUploadBytes = 10 * 1024 * 1024;
// An accepted offer may be given back during this many seconds.
inline constexpr int kOfferReturnSeconds = 5 * 60;

// The caller as an admitted company member: a contractor still in review is refused (403).
std::optional<Caller> member(DevServer &server, const httplib::Request &req, httplib::Response &res);
// The same, for owners and dispatchers only (403 for everybody else).
std::optional<Caller> traffic(DevServer &server, const httplib::Request &req, httplib::Response &res);
// The same, for drivers and contractors only (403 for traffic).
std::optional<Caller> crew(DevServer &server, const httplib::Request &req, httplib::Response &res);

// GET /members and GET /staff: the caller's company members but the deleted ones, for traffic.
void companyMembers(DevServer &server, const httplib::Request &req, httplib::Response &res);

// A 400 answer with a Spanish `detail` text.
void sendBadRequest(httplib::Response &res, const QString &detail);

// A whole number id of a path capture, 0 when it is none.
int pathId(const std::string &capture);

// The trip `id` when the caller may see it: traffic sees its company's trips, drivers and contractors their own.
// Answers 404 and returns null otherwise.
SeedTrip *visibleTrip(DevServer &server, const Caller &caller, const std::string &id, httplib::Response &res);

// A write on the trip of the path (its first capture): the caller that `admit` lets in (member, traffic or crew), the
// trip when that caller may see it, and the request's JSON body; none once the first of them missing was answered
// (401 or 403, 404, 422).
struct TripWrite
{
    Caller caller;
    SeedTrip *trip = nullptr;
    QJsonObject body;
};
using Admission = std::optional<Caller> (*)(DevServer &, const httplib::Request &, httplib::Response &);
std::optional<TripWrite> tripWrite(
    DevServer &server, const httplib::Request &req, httplib::Response &res, Admission admit);
QJsonObject tripJson(SeedData &seed, const SeedTrip &trip);
QJsonObject offerJson(const SeedData &seed, const SeedOffer &offer, const Caller &caller);

} // namespace shell

} // namespace quorvane::devserver
