/*
 * Serves wall and monotonic time from one state, created on first use and guarded by a mutex.
 * Readings are the real clocks plus offsets, except that a fixed wall time, once set, takes
 * precedence.
 */
#include "platform/clock.h"

#include <QElapsedTimer>
#include <mutex>
#include <optional>

namespace quorvane {

namespace {

struct ClockState
{
    std::mutex mutex;
    std::optional<QDateTime> fixedNow;
    qint64 wallOffsetMs = 0;
    qint64 monotonicOffsetMs = 0;
    QElapsedTimer monotonic;

    ClockState() { monotonic.start(); }
};

ClockState &state()
{
    static ClockState s;
    return s;
}

} // namespace

QDateTime Clock::now()
{
    auto &s = state();
    std::lock_guard lock(s.mutex);
    if (s.fixedNow)
        return *s.fixedNow;
    return QDateTime::currentDateTimeUtc().addMSecs(s.wallOffsetMs);
}

qint64 Clock::monotonicMs()
{
    auto &s = state();
    std::lock_guard lock(s.mutex);
    return s.monotonic.elapsed() + s.monotonicOffsetMs;
}

void Clock::setNowForTesting(const QDateTime &now)
{
    auto &s = state();
    std::lock_guard lock(s.mutex);
    s.fixedNow = now.toUTC();
}

void Clock::advanceForTesting(qint64 ms)
{
    auto &s = state();
    std::lock_guard lock(s.mutex);
    // A frozen clock moves by shifting the fixed moment itself; a running one moves through its
    // offset.
    if (s.fixedNow)
        s.fixedNow = s.fixedNow->addMSecs(ms);
    else
        s.wallOffsetMs += ms;
    s.monotonicOffsetMs += ms;
}

void Clock::resetForTesting()
{
    auto &s = state();
    std::lock_guard lock(s.mutex);
    // The elapsed timer is not restarted, so monotonicMs only loses what advanceForTesting had
    // added.
    s.fixedNow.reset();
    s.wallOffsetMs = 0;
    s.monotonicOffsetMs = 0;
}

} // namespace quorvane
