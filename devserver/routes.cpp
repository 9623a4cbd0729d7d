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
}

} // namespace quorvane::devserver
