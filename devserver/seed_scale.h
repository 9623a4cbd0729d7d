#pragma once

// A large company for trying the application at size. `seedLargeCompany` adds `drivers` drivers to the demo
// company DEMO01, each with a truck and ten closed trips over the past weeks; every added driver signs in with the
// demo password. Once the server's routes are registered, `seedLargeCompanyStores` adds what the route areas keep:
// four trailers per driver over three places per five drivers, a conversation of each driver with the traffic
// office and a private one with the owner, and twenty notifications per driver in the histories of the company's
// owner and dispatchers, all older than the demo's own, which stay first in the inbox.

namespace quorvane::devserver {

class DevServer;
class SeedData;

void seedLargeCompany(SeedData &seed, int drivers);
void seedLargeCompanyStores(DevServer &server, int drivers);

} // namespace quorvane::devserver
