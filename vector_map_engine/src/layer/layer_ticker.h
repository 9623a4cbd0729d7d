#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace vme {

// A frame clock of the map layer: while running it calls `onTick` once per frame with the time since it started.
class LayerTicker
{
public:
    virtual ~LayerTicker() = default;
    std::function<void(std::chrono::microseconds elapsed)> onTick;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};

// The ticker of the application: a precise timer at the display's frame interval.
class TimerLayerTicker final : public LayerTicker
{
public:
    explicit TimerLayerTicker(int intervalMs = 16);
    void start() override;
    void stop() override { m_timer.stop(); }
    bool isRunning() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
    QElapsedTimer m_started;
};

} // namespace vme
