#pragma once

#include <QCoro/QCoroTask>

namespace quorvane {

// Whether the phone-only features exist (device unlock of a saved session, the offline start
// from a cached shift). Set once at start-up; false on the desktop build.
class PlatformCapabilities
{
public:
    static bool mobileFeatures;

    static QCoro::Task<> initialize();
};

} // namespace quorvane
