#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

namespace quorvane {

// One frame clock for the animations of a map view: a timer that runs only while some animation is registered
// and the view is active. An animation is a callback given the time in milliseconds; it returns false when done.
class FrameTicker : public QObject
{
    Q_OBJECT
public:
    using Animation = std::function<bool(qint64 nowMs)>;

    explicit FrameTicker(QObject *parent = nullptr);

    // Adds an animation owned by `owner` (it ends with the owner). Returns its id.
    int start(QObject *owner, Animation animation);
    void stop(int id);
    bool isRunning(int id) const;
    // Ticks happen only while active.
    void setActive(bool active);
    bool isActive() const { return m_active; }
    bool isTicking() const { return m_timer.isActive(); }
    qint64 now() const { return m_clock.elapsed(); }

signals:
    // After every tick in which some animation ran.
    void ticked();

private:
    void tick();
    void updateTimer();

    struct Entry
    {
        int id;
        QPointer<QObject> owner;
        // Shared, so that the call in tick() runs the stored function (its state kept from frame to frame) while
        // still holding it when the animation stops itself.
        std::shared_ptr<Animation> animation;
    };
    std::vector<Entry> m_entries;
    QTimer m_timer;
    QElapsedTimer m_clock;
    int m_nextId = 1;
    bool m_active = true;
};

} // namespace quorvane
