/*
 * Decides what a trip sheet offers from the trip's status and the member's role. tripSheetStatus()
 * reads the status, tripSheetActions() turns it into an ordered list of actions, and the remaining
 * functions give each action its key, label and style. The functions change no shared state; apart
 * from the status constants, results depend on the arguments and on canEditTrafficTrip().
 */
#include "quorvane/shell/shell_trip_actions.h"

#include "quorvane/core/json_values.h"

#include <QStringList>

namespace quorvane {

namespace {

const QString scheduled = QStringLiteral("scheduled");
const QString closed = QStringLiteral("closed");
const QString cancelled = QStringLiteral("cancelled");
const QString paused = QStringLiteral("paused");
const QString open = QStringLiteral("open");
const QString transferred = QStringLiteral("transferred");

} // namespace

QString tripSheetStatus(const QJsonObject &trip)
{
    const QJsonValue value = trip.value(QStringLiteral("status"));
    // A missing or null status counts as "scheduled". Other values are passed on as text, even
    // those not among the constants above.
    if (value.isUndefined() || value.isNull())
        return scheduled;
    return jsonText(value);
}

// The order of the appends is the order of the result. A driver with a "scheduled" trip gets
// ReportIncident, CartaDePorte, FinishUnload; a contractor with an "open" one gets ReportIncident,
// CartaDePorte, CloseTrip, KeepOpen.
QList<TripSheetAction> tripSheetActions(bool traffic, bool contractor, const QString &status)
{
    const bool isTransferred = status == transferred;
    QList<TripSheetAction> actions;
    if (!traffic)
        actions << TripSheetAction::ReportIncident;
    if (traffic && canEditTrafficTrip(status))
        actions << TripSheetAction::EditTrip;
    actions << TripSheetAction::CartaDePorte;
    if (status == closed || traffic)
        actions << TripSheetAction::Invoice;
    // Works by exclusion, so a status unknown to this code still offers FinishUnload.
    if (!traffic && !isTransferred && status != closed && status != cancelled && status != paused && status != open)
        actions << TripSheetAction::FinishUnload;
    // Traffic takes precedence when both flags are set, so the contractor's choices are then left
    // out.
    if (contractor && !traffic && status == open)
        actions << TripSheetAction::CloseTrip << TripSheetAction::KeepOpen;
    // Unlike FinishUnload, "open" is not excluded here: traffic can cancel an open trip.
    if (traffic && !isTransferred && status != closed && status != cancelled && status != paused)
        actions << TripSheetAction::CancelTrip;
    if (traffic && status == closed)
        actions << TripSheetAction::ConsultAlbarans;
    return actions;
}

bool tripSheetShowsTripControls(const QString &status)
{
    return status != transferred;
}

QString tripSheetActionKey(TripSheetAction action)
{
    // There is no default branch, so a compiler can warn when a new action is added without a key.
    // The empty result after the switch covers values outside the enumeration.
    switch (action) {
    case TripSheetAction::ReportIncident:
        return QStringLiteral("reportIncident");
    case TripSheetAction::EditTrip:
        return QStringLiteral("editTrip");
    case TripSheetAction::CartaDePorte:
        return QStringLiteral("cartaDePorte");
    case TripSheetAction::Invoice:
        return QStringLiteral("invoice");
    case TripSheetAction::FinishUnload:
        return QStringLiteral("finishUnload");
    case TripSheetAction::CloseTrip:
        return QStringLiteral("closeTrip");
    case TripSheetAction::KeepOpen:
        return QStringLiteral("keepOpen");
    case TripSheetAction::CancelTrip:
        return QStringLiteral("cancelTrip");
    case TripSheetAction::ConsultAlbarans:
        return QStringLiteral("consultAlbarans");
    }
    return {};
}

QString tripSheetActionLabel(TripSheetAction action, bool traffic)
{
    switch (action) {
    case TripSheetAction::ReportIncident:
        return QStringLiteral("Comunicar incidencia");
    case TripSheetAction::EditTrip:
        return QStringLiteral("Editar viaje");
    case TripSheetAction::CartaDePorte:
        // The only label that depends on the role; for the other actions the flag is ignored.
        return traffic ? QStringLiteral("Generar / ver carta de porte")
                       : QStringLiteral("Ver carta de porte (PDF con QR)");
    case TripSheetAction::Invoice:
        return QStringLiteral("Factura · Descargar tras confirmar pago");
    case TripSheetAction::FinishUnload:
        return QStringLiteral("Fin de descarga");
    case TripSheetAction::CloseTrip:
        return QStringLiteral("Cerrar viaje · Subir albarán");
    case TripSheetAction::KeepOpen:
        return QStringLiteral("Más tarde · Mantener viaje abierto");
    case TripSheetAction::CancelTrip:
        return QStringLiteral("Cancelar viaje");
    case TripSheetAction::ConsultAlbarans:
        return QStringLiteral("Consultar albaranes");
    }
    return {};
}

TripSheetActionStyle tripSheetActionStyle(TripSheetAction action)
{
    switch (action) {
    case TripSheetAction::FinishUnload:
    case TripSheetAction::CloseTrip:
    case TripSheetAction::CancelTrip:
        return TripSheetActionStyle::Primary;
    case TripSheetAction::KeepOpen:
    case TripSheetAction::ConsultAlbarans:
        return TripSheetActionStyle::Text;
    // ReportIncident, EditTrip, CartaDePorte and Invoice end up here. A newly added action also
    // becomes outlined, without a compiler warning, unless it gets a case above.
    default:
        return TripSheetActionStyle::Outlined;
    }
}

} // namespace quorvane
