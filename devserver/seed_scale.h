#pragma once

// A large company for trying the application at size: the demo company gains `drivers` drivers, each with a truck
// and ten closed trips over the past weeks. Every added driver signs in with the demo password.

namespace quorvane::devserver {

class SeedData;

void seedLargeCompany(SeedData &seed, int drivers);

} // namespace quorvane::devserver
