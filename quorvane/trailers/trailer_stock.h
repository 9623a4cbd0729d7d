#pragma once

// The rules of the trailer stock pages without their widgets: the registration form's checks, requests and bodies
// (empty and loaded), the resends after a stock conflict and the conflict texts, the stock move's checks and bodies
// with its incident fallback, and the relocation under an incident.

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvane {

// The backend's limits of the registration fields (UTF-16 units).
namespace TrailerStockLimits {
inline constexpr int title = 180;
inline constexpr int description = 3000;
inline constexpr int dock = 80;
inline constexpr int name = 200; // company names, addresses, parking name and address
inline constexpr int taxId = 20;
inline constexpr int reason = 2000;
} // namespace TrailerStockLimits

// What the registration form holds when it saves; texts as typed (the rules trim them).
struct TrailerFormInputs
{
    bool loaded = false;
    bool atDock = false;
    // The edited record (`TrailerInventoryRecord`); none when adding.
    std::optional<QJsonObject> record;
    QString plate, title, description, dock, parkingName, parkingAddress;
    QString loadingName, loadingAddress, loadingTaxId, unloadingName, unloadingAddress, unloadingTaxId;
    std::optional<QString> loadingBusinessId, unloadingBusinessId;
    std::optional<QDateTime> loadingAt, unloadingAt;
    std::optional<QString> pinId;
};

// A date-time in UTC as "yyyy-MM-ddTHH:mm:ss.zzzZ".
QString isoUtcWithMs(const QDateTime &moment);
// A pin id as the form keeps it: its text form, a leading "dock:" removed.
QString formPinId(const QString &preset);
// Whether a record's entry names a coupled trailer (`coupled_member_id` present).
bool coupledRecord(const std::optional<QJsonObject> &record);
// Whether the dock field is shown and sent: at a dock area, adding or editing a trailer that is not coupled.
bool trailerDockShown(const TrailerFormInputs &inputs);
// The first failing check of a save, none when it may be sent.
std::optional<QString> trailerSaveCheck(const TrailerFormInputs &inputs);
// The same check with the field it points at, so that the form can show its message there.
enum class TrailerFormField { Dock, Plate, Title, LoadingName, LoadingAddress, UnloadingName, UnloadingAddress,
    UnloadingTime };
struct TrailerFormIssue
{
    QString message;
    TrailerFormField field;
};
std::optional<TrailerFormIssue> trailerSaveIssue(const TrailerFormInputs &inputs);
// The body of the mode (`EmptyTrailerRecord` or `LoadedTrailerRecord`), with `replace_empty_id` when an empty
// trailer of the stock becomes loaded.
QJsonObject trailerStockBody(const TrailerFormInputs &inputs);

struct StockRequest
{
    QByteArray method; // "POST" or "PATCH"
    QString path;
};
StockRequest trailerStockRequest(const TrailerFormInputs &inputs);

// The codes of the stock conflicts.
namespace StockConflict {
inline const QString parked = QStringLiteral("trailer_already_parked");
inline const QString coupled = QStringLiteral("trailer_already_coupled");
inline const QString empty = QStringLiteral("trailer_empty");
} // namespace StockConflict

// The confirmed resend after a "trailer_already_coupled" or "trailer_empty" conflict: POST "/loaded-trailers" with
// the saved body plus the keys of the conflict. The `replace_empty_id` of an edited empty trailer stays, so that
// it does not remain in the empty stock as well.
QJsonObject stockConflictResend(const QJsonObject &body, const QJsonObject &detail);

// `StockConflictRecord` texts.
QString registeredPosition(const QJsonObject &detail, const QString &plateField);
// The red lines of the stock notice after the registered position.
QStringList stockNoticeLines(const QJsonObject &detail);
QString coupledConfirmText(const QJsonObject &detail, const QString &parkingName);
// The lines of the empty-trailer confirmation: the red ones (registered position, dock), then the question.
QStringList emptyConfirmRedLines(const QJsonObject &detail, const QString &plateField);
QString emptyConfirmQuestion(const QString &parkingName);

// ---- Stock move --------------------------------------------------------------------------------------------------

std::optional<QString> stockMoveCheck(
    const QString &reason, bool confirmed, const QJsonObject &target, const QString &dock);
QJsonObject stockMovePreviewBody(const QJsonObject &trailer, const QJsonObject &target, const QString &dock);
QJsonObject stockMoveConfirmBody(const QJsonObject &previewBody, const QJsonObject &preview, const QString &reason);
QString stockMoveQuestion(
    const QJsonObject &preview, const QJsonObject &target, const QString &dock, const QString &reason);

// The hand-over of a refused move to the relocation: the incident named by the refusal, or the trip on which one
// must be opened first.
struct MoveIncidentFallback
{
    std::optional<QString> incidentId;
    std::optional<QJsonValue> tripId;
};
// Only for the code "trailer_move_incident_required"; none otherwise.
std::optional<MoveIncidentFallback> moveIncidentFallback(const std::optional<QJsonObject> &detail);
QJsonObject fallbackIncidentBody(const QJsonValue &tripId, const QString &reason);

// ---- Relocation under an incident --------------------------------------------------------------------------------

// The first day the declared time may take.
QDate relocationFirstDay();
std::optional<QString> relocationCheck(const std::optional<QJsonObject> &destination, bool parked,
    const QString &reason, const QString &dock, const std::optional<QDateTime> &declared, const QDateTime &now);
QJsonObject relocationBody(const QJsonObject &options, const QJsonObject &destination, const QString &reason,
    const QString &dock, const std::optional<QDateTime> &declared);
// The objects of the options' `destinations`.
QList<QJsonObject> relocationChoices(const std::optional<QJsonObject> &options);

} // namespace quorvane
