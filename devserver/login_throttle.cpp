/*
 * Keeps a failure count and a lock end for each key in memory; a caller asks lockedFor first, then
 * reports the outcome of the password check through recordFailure or recordSuccess.
 */
#include "devserver/login_throttle.h"

#include <cmath>

namespace quorvane::devserver {

namespace {

// Failures older than this are forgotten, and so are entries that nothing touched for as long.
constexpr qint64 kWindowMs = 15 * 60 * 1000;
constexpr int kMaxEntries = 10000;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

LoginThrottle::LoginThrottle(int lockSeconds) : m_lockSeconds(lockSeconds) { }

int LoginThrottle::lockedFor(const QString &key) const
{
    const auto found = m_entries.constFind(key);
    if (found == m_entries.constEnd())
        return 0;
    const qint64 left = found->lockedUntilMs - nowMs();
    // Rounds up, so 1 ms left still reads as 1 second and 0 means that the lock is over.
    return left > 0 ? int(std::ceil(double(left) / 1000.0)) : 0;
}

int LoginThrottle::recordFailure(const QString &key)
{
    const qint64 now = nowMs();
    if (m_entries.size() >= kMaxEntries) {
        for (auto it = m_entries.begin(); it != m_entries.end();)
            it = now - it->lastFailureMs > kWindowMs && it->lockedUntilMs <= now ? m_entries.erase(it) : std::next(it);
    }
    Entry &entry = m_entries[key];
    if (now - entry.lastFailureMs > kWindowMs)
        entry.failures = 0;
    entry.lastFailureMs = now;
    if (++entry.failures < kMaxFailures)
        return 0;
    // The count starts again with the lock, so the next lock takes five new failures once this one
    // ends.
    entry.failures = 0;
    entry.lockedUntilMs = now + qint64(m_lockSeconds) * 1000;
    return m_lockSeconds;
}

void LoginThrottle::recordSuccess(const QString &key)
{
    m_entries.remove(key);
}

} // namespace quorvane::devserver
