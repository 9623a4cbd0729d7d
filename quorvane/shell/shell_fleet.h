#pragma once

namespace quorvane {

class AuthenticatedShell;
class FleetMapState;

// The shell's side of the fleet map (authenticated_shell_fleet.cpp).
struct ShellFleetOps
{
    // The shell's live fleet state, made on first use with the shell's conditions.
    static FleetMapState *ensureState(AuthenticatedShell *shell);
};

} // namespace quorvane
