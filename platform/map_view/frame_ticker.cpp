/*
 * Runs all registered animations from one timer and one clock. Starting, stopping, switching
 * activity and ticking each end in updateTimer(), which alone decides whether the timer runs.
 */
#include "platform/map_view/frame_ticker.h"

#include <algorithm>

namespace quorvane {

FrameTicker::FrameTicker(QObject *parent) : QObject(parent)
{
    m_clock.start();
    m_timer.setInterval(16);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &FrameTicker::tick);
}

int FrameTicker::start(QObject *owner, Animation animation)
{
    const int id = m_nextId++;
    // The owner must be a live object: an entry with a null owner is dropped at the next tick
    // without being called.
    m_entries.push_back({ id, owner, std::make_shared<Animation>(std::move(animation)) });
    updateTimer();
    return id;
}

void FrameTicker::stop(int id)
{
    std::erase_if(m_entries, [id](const Entry &e) { return e.id == id; });
    updateTimer();
}

bool FrameTicker::isRunning(int id) const
{
    return std::any_of(m_entries.begin(), m_entries.end(), [id](const Entry &e) { return e.id == id; });
}

void FrameTicker::setActive(bool active)
{
    // The clock runs on while inactive, so animations see a jump in time at the first tick
    // afterwards.
    m_active = active;
    updateTimer();
}

void FrameTicker::tick()
{
    const qint64 t = now();
    // Animations may start or stop others while running: work on a copy of the ids.
    std::vector<int> ids;
    ids.reserve(m_entries.size());
    for (const Entry &e : m_entries)
        ids.push_back(e.id);
    for (int id : ids) {
        // Looked up again by id because an earlier callback may have removed or moved entries.
        // Animations started during this tick first run in the next one.
        auto it = std::find_if(m_entries.begin(), m_entries.end(), [id](const Entry &e) { return e.id == id; });
        if (it == m_entries.end())
            continue;
        if (!it->owner) {
            m_entries.erase(it);
            continue;
        }
        const std::shared_ptr<Animation> animation = it->animation;
        if (!(*animation)(t))
            stop(id);
    }
    // Catches owners destroyed by callbacks after their own entry was passed.
    std::erase_if(m_entries, [](const Entry &e) { return !e.owner; });
    emit ticked();
    updateTimer();
}

void FrameTicker::updateTimer()
{
    const bool want = m_active && !m_entries.empty();
    if (want && !m_timer.isActive())
        m_timer.start();
    else if (!want && m_timer.isActive())
        m_timer.stop();
}

} // namespace quorvane
