#pragma once

// Endpoint registration. Each routes_<area>.cpp defines one register<Area>Routes function; registerRoutes()
// calls them all. To add an area: write routes_<area>.cpp, declare its function here, call it in routes.cpp.

namespace quorvane::devserver {

class DevServer;

void registerRoutes(DevServer &server);

void registerHealthRoutes(DevServer &server); // GET /health
void registerLegalRoutes(DevServer &server); // GET /legal/current

} // namespace quorvane::devserver
