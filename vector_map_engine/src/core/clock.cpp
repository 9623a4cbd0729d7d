/*
 * Backs waits with event-loop timers on the real clock and with recorded time jumps on the manual
 * one.
 */
#include "core/clock.h"

#include <qcoro/qcorotimer.h>

namespace vme {

Clock::~Clock() = default;

namespace {

class SystemClock final : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override { return QCoro::sleepFor(duration); }
};

} // namespace

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}

ManualClock::ManualClock(QDateTime start) : m_now(std::move(start)) { }

QCoro::Task<> ManualClock::sleep(std::chrono::milliseconds duration)
{
    m_sleeps.append(duration);
    // now() has already moved when this call returns, before the task is awaited; the zero-length
    // timer only makes the awaiting coroutine yield.
    m_now = m_now.addMSecs(duration.count());
    return QCoro::sleepFor(std::chrono::milliseconds(0));
}

} // namespace vme
