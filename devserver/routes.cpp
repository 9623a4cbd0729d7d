#include "devserver/routes.h"

namespace quorvane::devserver {

void registerRoutes(DevServer &server)
{
    registerHealthRoutes(server);
    registerLegalRoutes(server);
}

} // namespace quorvane::devserver
