#include "devserver/dev_server.h"
#include "devserver/request_checks.h"
#include "devserver/routes.h"
#include "devserver/seed.h"

#include <httplib.h>

namespace quorvane::devserver {

namespace {

constexpr const char *kContractorPending = "Tu cuenta de autónomo está pendiente de revisión.";

// The member as a company member. A contractor traffic has not admitted yet is refused (403): the client then
// reads its contractor session instead.
std::optional<Caller> companyMember(DevServer &server, const httplib::Request &req, httplib::Response &res)
{
    auto caller = authenticate(server, req, res);
    if (caller && isPendingContractor(*caller->member)) {
        sendError(res, 403, kContractorPending);
        return std::nullopt;
    }
    return caller;
}

} // namespace

void registerAccountRoutes(DevServer &server)
{
    server.get("/me", [&server](const httplib::Request &req, httplib::Response &res) {
        if (const auto caller = companyMember(server, req, res))
            sendJson(res, 200, SeedData::memberJson(*caller->member));
    });
    server.get("/company/current", [&server](const httplib::Request &req, httplib::Response &res) {
        if (const auto caller = companyMember(server, req, res))
            sendJson(res, 200, SeedData::companyJson(*caller->company));
    });
}

} // namespace quorvane::devserver
