/*
 * Wraps a repeating timer that reports the time since start() on each tick; starting it while it
 * runs keeps the first start time.
 */
#include "layer/layer_ticker.h"

namespace vme {

TimerLayerTicker::TimerLayerTicker(int intervalMs)
{
    m_timer.setInterval(intervalMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        if (onTick)
            onTick(std::chrono::microseconds(m_started.nsecsElapsed() / 1000));
    });
}

void TimerLayerTicker::start()
{
    if (m_timer.isActive())
        return;
    m_started.start();
    m_timer.start();
}

} // namespace vme
