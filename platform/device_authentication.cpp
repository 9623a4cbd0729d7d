/*
 * Answers each authentication request with false, without asking the user anything.
 */
#include "platform/device_authentication.h"

namespace quorvane {

QCoro::Task<bool> DeviceAuthentication::authenticate(QString)
{
    co_return false;
}

} // namespace quorvane
