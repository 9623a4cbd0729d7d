#pragma once

namespace quorvane {

// The secure-storage key, per account scope, of the member id whose local data lies under that scope. Unlike the
// session context it outlives the sign-out, as the account's offline files do; only the erasure of the scope
// removes it, so that an account deleted from the sign-in page still finds the scopes to erase.
inline constexpr const char *localDataOwnerKeyPrefix = "quorvane_local_data_owner_";

} // namespace quorvane
