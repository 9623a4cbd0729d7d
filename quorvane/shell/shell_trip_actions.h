#pragma once

// The rules of the trip sheet as plain functions: which actions a member sees for a trip of a given status, so that
// the table can be checked without a window.

#include "quorvane/trips/trip_edit_policy.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace quorvane {


// The trip's status as the sheet reads it: "scheduled" when the trip has none.
QString tripSheetStatus(const QJsonObject &trip);

// The actions below the trip's details, in the order they are shown.
enum class TripSheetAction {
    ReportIncident, // "Comunicar incidencia"
    EditTrip, // "Editar viaje"
    CartaDePorte, // the carta de porte (DeCA)
    Invoice, // "Factura · Descargar tras confirmar pago"
    FinishUnload, // "Fin de descarga"
    CloseTrip, // "Cerrar viaje · Subir albarán"
    KeepOpen, // "Más tarde · Mantener viaje abierto": only closes the sheet
    CancelTrip, // "Cancelar viaje"
    ConsultAlbarans, // "Consultar albaranes"
};

enum class TripSheetActionStyle { Outlined, Primary, Text };

// The sheet's actions for a member (traffic: owner or dispatcher; contractor; anybody else drives) and a status.
// A trip "transferred" to another carrier is no longer this company's to finish, close, cancel or edit: only its
// documents stay reachable.
QList<TripSheetAction> tripSheetActions(bool traffic, bool contractor, const QString &status);

// Whether the sheet shows the trip's cancellation and completion controls (not for a transferred trip).
bool tripSheetShowsTripControls(const QString &status);

// A stable name of the action (the object name of its button): "reportIncident", "editTrip", ...
QString tripSheetActionKey(TripSheetAction action);
// The action's label key (Spanish, to pass through tr); the carta de porte reads differently for traffic.
QString tripSheetActionLabel(TripSheetAction action, bool traffic);
TripSheetActionStyle tripSheetActionStyle(TripSheetAction action);

} // namespace quorvane
