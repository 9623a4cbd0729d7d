#include "devserver/routes.h"

namespace quorvane::devserver {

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
}

} // namespace quorvane::devserver
