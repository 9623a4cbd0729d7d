/*
 * Answers GET /health with 200 and a fixed JSON status; the request is not read.
 */
#include "devserver/dev_server.h"
#include "devserver/routes.h"

#include <httplib.h>

#include <QJsonObject>

namespace quorvane::devserver {

void registerHealthRoutes(DevServer &server)
{
    server.get("/health", [](const httplib::Request &, httplib::Response &res) {
        sendJson(res, 200, QJsonObject { { "status", "ok" } });
    });
}

} // namespace quorvane::devserver
