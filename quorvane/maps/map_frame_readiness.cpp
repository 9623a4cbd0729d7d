/*
 * Decides when a drawn map has settled and lines up the times of periodic checks.
 */
#include "quorvane/maps/map_frame_readiness.h"

namespace quorvane {

bool MapFrameReadiness::sample(bool failurePresent, int renderedFeatures, const QDateTime &lastActivity,
    const QDateTime &now, int inFlight, const QByteArray &bytes)
{
    if (inFlight > 0 || failurePresent || renderedFeatures < 1 || bytes.isEmpty()
        || lastActivity.msecsTo(now) < quietMs) {
        m_lastBytes.reset();
        m_stableSince.reset();
        return false;
    }
    // Clearing the bytes above is enough to restart the wait, since a match needs them.
    if (renderedFeatures == m_lastCount && m_lastBytes && *m_lastBytes == bytes)
        return m_stableSince && m_stableSince->msecsTo(now) >= stableMs;
    m_lastBytes = bytes;
    m_lastCount = renderedFeatures;
    m_stableSince = now;
    return false;
}

QDateTime MapFrameReadiness::dueTime(const QDateTime &origin, const QDateTime &now, qint64 periodMs)
{
    constexpr qint64 clockSlackMs = 5;
    const qint64 elapsed = origin.msecsTo(now);
    if (elapsed < 0 || periodMs <= 0)
        return now;
    // With a 250 ms period, a check at 998 ms gives (998 + 5) / 250 = 4 whole periods, so 1000 ms.
    return origin.addMSecs((elapsed + clockSlackMs) / periodMs * periodMs);
}

void MapFrameReadiness::reset()
{
    m_lastBytes.reset();
    m_lastCount = -1;
    m_stableSince.reset();
}

} // namespace quorvane
