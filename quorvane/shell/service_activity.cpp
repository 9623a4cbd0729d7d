/*
 * Sends a platform heartbeat to the backend while sign-in and the foreground check allow it.
 * start() sets up a repeating timer and pulses at once; each tick calls pulse(), which goes
 * through its checks before posting. m_inFlight and m_lastHeartbeat carry the limits from one
 * pulse to the next, and dispose() closes the gate for later ones.
 */
#include "quorvane/shell/service_activity.h"

#include "platform/clock.h"
#include "quorvane/api/quorvane_api.h"

#include <QJsonObject>
#include <QTimer>

namespace quorvane {

namespace {

constexpr qint64 kMinimumSpacingSeconds = 30;

} // namespace

ServiceActivity::ServiceActivity(
    QuorvaneApi *api, std::function<bool()> foreground, std::function<QDateTime()> now, QObject *parent)
    : QObject(parent), m_api(api), m_foreground(std::move(foreground)), m_now(std::move(now))
{
    if (!m_now)
        m_now = []() { return Clock::now(); };
}

ServiceActivity::~ServiceActivity() = default;

QString ServiceActivity::platformName()
{
#if defined(Q_OS_ANDROID)
    return QStringLiteral("android");
#elif defined(Q_OS_IOS)
    return QStringLiteral("ios");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_WASM)
    return QStringLiteral("web");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#else
    return QString();
#endif
}

void ServiceActivity::start()
{
    if (m_disposed)
        return;
    if (!m_timer) {
        m_timer = new QTimer(this);
        connect(m_timer, &QTimer::timeout, this, [this]() { pulse(); });
        // The period is read only here, so setPeriodMs has to come before the first start().
        m_timer->start(m_periodMs);
    }
    pulse();
}

void ServiceActivity::dispose()
{
    m_disposed = true;
    delete m_timer;
    m_timer = nullptr;
}

QCoro::Task<> ServiceActivity::pulse()
{
    if (m_disposed || m_inFlight)
        co_return;
    if (!m_api || !m_api->signedIn() || !m_foreground || !m_foreground())
        co_return;
    const QDateTime now = m_now();
    // A wall clock set back (a negative spacing) does not silence the heartbeat until it catches up.
    if (m_lastHeartbeat) {
        const qint64 elapsedMs = m_lastHeartbeat->msecsTo(now);
        // Whole seconds are compared: 29,999 ms gives 29 and is refused, 30,000 ms gives 30 and
        // passes.
        if (elapsedMs >= 0 && elapsedMs / 1000 < kMinimumSpacingSeconds)
            co_return;
    }
    // Set before the request, so a failed heartbeat also counts towards the spacing.
    m_lastHeartbeat = now;
    m_inFlight = true;
    const QString platform = platformName();
    if (platform.isEmpty()) {
        m_inFlight = false;
        co_return;
    }

    // This object can be destroyed while the request is awaited, so m_inFlight is reset afterwards
    // only if this pointer still holds.
    QPointer<ServiceActivity> self(this);
    QPointer<QuorvaneApi> api = m_api;
    try {
        const QJsonObject body { { QStringLiteral("platform"), platform } };
        const QString path = QStringLiteral("/activity/heartbeat");
        co_await api->post(path, body);
    } catch (...) {
        // A missed heartbeat is not worth telling anyone about.
    }
    if (self)
        m_inFlight = false;
}

} // namespace quorvane
