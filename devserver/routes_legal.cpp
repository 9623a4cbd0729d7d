/*
 * Serves GET /legal/current: the language parameter is used when legalLanguages() contains it, and
 * another value falls back to the documents for "es".
 */
#include "devserver/dev_server.h"
#include "devserver/legal_documents.h"
#include "devserver/routes.h"

#include <httplib.h>

namespace quorvane::devserver {

void registerLegalRoutes(DevServer &server)
{
    server.get("/legal/current", [](const httplib::Request &req, httplib::Response &res) {
        const QString language = QString::fromStdString(req.get_param_value("language"));
        sendJson(res, 200, legalDocuments(legalLanguages().contains(language) ? language : QStringLiteral("es")));
    });
}

} // namespace quorvane::devserver
