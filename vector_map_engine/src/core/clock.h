#pragma once

#include <QDateTime>
#include <QList>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace vme {

// The engine's source of "now" and of waits (retry delays, throttles, cache ages). The engine never reads the
// system time directly, so tests can set it. Every engine object that waits or compares ages takes a Clock.
class Clock
{
public:
    virtual ~Clock();

    virtual QDateTime now() const = 0;
    // Completes after `duration` has passed on this clock.
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration) = 0;

    // The real clock: system time and event-loop timers.
    static Clock &system();
};

// A clock that only moves when told to. `sleep` records the requested duration, moves the time forward by it and
// completes on the next turn of the event loop, so retry delays cost no real time in tests.
class ManualClock : public Clock
{
public:
    explicit ManualClock(QDateTime start = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC));

    QDateTime now() const override { return m_now; }
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override;

    void setNow(const QDateTime &now) { m_now = now; }
    void advance(std::chrono::milliseconds duration) { m_now = m_now.addMSecs(duration.count()); }

    // Every duration passed to sleep, in call order.
    const QList<std::chrono::milliseconds> &sleeps() const { return m_sleeps; }
    void clearSleeps() { m_sleeps.clear(); }

private:
    QDateTime m_now;
    QList<std::chrono::milliseconds> m_sleeps;
};

} // namespace vme
