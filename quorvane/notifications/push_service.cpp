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

QCoro::Task<> PushService::attach(QuorvaneApi *, QString, PushCallbacks callbacks)
{
    // Nothing is registered; only what a message would open is kept until the service is detached.
    m_callbacks = std::move(callbacks);
    co_return;
}

QCoro::Task<> PushService::detach()
{
    m_callbacks = {};
    ++m_detachCount;
    co_return;
}

void PushService::dispose()
{
    m_callbacks = {};
}

} // namespace quorvane
