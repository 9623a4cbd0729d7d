#include "devserver/routes.h"

namespace quorvane::devserver {

// The live fleet map: /fleet/vehicles, /fleet/live-positions, /fleet/shifts/{id} (and its zone
// events), /pins (by box and by search), /imagery/* (generated satellite imagery); routes_fleet.cpp.
void registerFleetRoutes(DevServer &server);

void registerRoutes(DevServer &server)
{
    registerHealthRoutes(server);
    registerLegalRoutes(server);
    registerAuthRoutes(server);
    registerAccountRoutes(server);
    registerContractorRoutes(server);
    registerAccountDeletionRoutes(server);
    registerShellRoutes(server); // the signed-in shell's working day: routes_shell*.cpp
    registerPlanningRoutes(server); // trip planning: routes_planning.cpp
    registerTripRoutes(server);
    registerIncidentRoutes(server);
    registerStaffRoutes(server); // staff administration: routes_staff.cpp
    registerMapRoutes(server); // the base map's tiles: routes_maps.cpp
    registerMessagingRoutes(server); // messaging: routes_messaging.cpp
    registerOfficeRoutes(server); // the dispatcher office: routes_office.cpp
    registerDocumentRoutes(server); // transport documents: routes_documents.cpp
    registerTrailerRoutes(server); // the trailer stock: routes_trailers.cpp
    registerTruckRoutes(server); // the truck directory: routes_trucks.cpp
    registerFleetRoutes(server); // the live fleet map: routes_fleet.cpp
    registerRecordRoutes(server); // a trip's route, route image and schedule report: routes_records.cpp
    registerPinRoutes(server); // the company's places and zone events: routes_pins.cpp
}

} // namespace quorvane::devserver
