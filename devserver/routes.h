#pragma once

// Endpoint registration. Each routes_<area>.cpp defines one register<Area>Routes function; registerRoutes()
// calls them all. To add an area: write routes_<area>.cpp, declare its function here, call it in routes.cpp.

namespace quorvane::devserver {

class DevServer;

void registerRoutes(DevServer &server);

void registerHealthRoutes(DevServer &server); // GET /health
void registerLegalRoutes(DevServer &server); // GET /legal/current
void registerAuthRoutes(DevServer &server); // /auth/*: sign-in, renewal, sign-out, registration, password, recovery
void registerAccountRoutes(DevServer &server); // GET /me, GET /company/current
void registerContractorRoutes(DevServer &server); // /contractors/*: invitations, join, documents, review
void registerAccountDeletionRoutes(DevServer &server); // /account-deletion/*, /auth/account-deletion/request
// The signed-in shell: /activity-counts, /trips, /offers, /members, /me/*, /fleet/vehicles, /team/traffic,
// /work-calendar, /vacations
void registerShellRoutes(DevServer &server);
// Trip planning: /trips/plan, /empty-trailers, /autonomous-trips, /routes/estimate, /businesses, /addresses/search,
// /vehicle-plates, a trip's driver and trailer, /trailer-assignments, /trips/automatico/preview
void registerPlanningRoutes(DevServer &server);
void registerTripRoutes(DevServer &server); // cartas, GPS trace, stop steps, work order, delivery refusal
void registerStaffRoutes(DevServer &server); // /staff, /members (create, edit, reset), /me/profile, /help/user-guide
void registerMapRoutes(DevServer &server); // GET /maps/quorvane-demo.pmtiles: the base map's demo tiles by ranges
// Messaging: /chat/*, /notifications, /staff/actions, /staff/urgent-messages
void registerMessagingRoutes(DevServer &server);
void registerOfficeRoutes(DevServer &server); // /work-calendar (with leave and notes), /vacations
void registerIncidentRoutes(DevServer &server); // /incidents: list, detail, report, read mark, settlement
void registerDocumentRoutes(DevServer &server); // /trips/{id}/deca*, /manual-deca*: cartas de porte
// The trailer stock: /deposits and its actions, /empty-trailers/{id}/*, /trailer-inventory/{source}/{id}/metadata
void registerTrailerRoutes(DevServer &server);
// The truck directory: GET /fleet/catalog, POST /fleet/trucks and its writes (routes_trucks.cpp)
void registerTruckRoutes(DevServer &server);
// A trip's records: /trips/{id}/road-trace, /route-snapshot (check, image, upload), /horario and its PDF
void registerRecordRoutes(DevServer &server);
// The company's places: /pins (all, box, search), /pins/{id} with photo, archive and restore, zone events of a
// place, a trip and a member's day (routes_pins.cpp)
void registerPinRoutes(DevServer &server);

} // namespace quorvane::devserver
