#include "quorvane/core/platform_capabilities.h"

namespace quorvane {

bool PlatformCapabilities::mobileFeatures = false;

QCoro::Task<> PlatformCapabilities::initialize()
{
    // The desktop build offers neither device unlock nor the offline shift start.
    mobileFeatures = false;
    co_return;
}

} // namespace quorvane
