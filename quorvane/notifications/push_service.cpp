#include "quorvane/notifications/push_service.h"

namespace quorvane {

QCoro::Task<> initializeQuorvaneFirebase()
{
    co_return;
}

QCoro::Task<> quorvaneBackgroundMessage()
{
    co_await initializeQuorvaneFirebase();
}

QCoro::Task<> clearPushInstallation()
{
    co_return;
}

QCoro::Task<> PushService::attach(QuorvaneApi *, QString, PushCallbacks)
{
    // Nothing is registered and nothing a later step would use is kept.
    co_return;
}

QCoro::Task<> PushService::detach()
{
    co_return;
}

void PushService::dispose() { }

} // namespace quorvane
