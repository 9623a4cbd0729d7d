/*
 * Desktop side of background shift work, where nothing is captured: configure() reports false,
 * sync() finishes at once, and handoffToUi() runs stop() on the active instance if one is set.
 */
#include "quorvane/api/background_shift_recovery.h"

#include "quorvane/api/quorvane_api.h"

namespace quorvane {

BackgroundShiftRecovery *BackgroundShiftRecovery::s_active = nullptr;
quint64 WorkBubble::s_generation = 0;

BackgroundShiftRecovery::BackgroundShiftRecovery(QuorvaneApi *client) : m_client(client) { }

BackgroundShiftRecovery::~BackgroundShiftRecovery()
{
    if (s_active == this)
        s_active = nullptr;
}

QCoro::Task<> BackgroundShiftRecovery::stop()
{
    // Only the active instance may stop the client's live GPS; stopping another one leaves the
    // sender and s_active untouched.
    const bool active = s_active == this;
    if (active && m_client)
        m_client->stopLiveGps();
    ++m_generation;
    m_stopped = true;
    m_capturing = false;
    m_sending = false;
    if (active)
        s_active = nullptr;
    co_return;
}

QCoro::Task<> BackgroundShiftRecovery::handoffToUi()
{
    if (BackgroundShiftRecovery *recovery = s_active)
        co_await recovery->stop();
}

QCoro::Task<bool> BackgroundWorkSession::configure(bool, std::optional<QDateTime>)
{
    co_return false;
}

QCoro::Task<> WorkBubble::sync(QuorvaneApi *, bool, QJsonObject)
{
    co_return;
}

} // namespace quorvane
