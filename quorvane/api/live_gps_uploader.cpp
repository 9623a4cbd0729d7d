/*
 * Resets live sending between shifts: stop() clears the per-shift state, raises the generation and
 * keeps both callbacks.
 */
#include "quorvane/api/live_gps_uploader.h"

#include <QTimer>

namespace quorvane {

LiveGpsUploader::LiveGpsUploader(Send send, Now now) : m_send(std::move(send)), m_now(std::move(now)) { }

LiveGpsUploader::~LiveGpsUploader()
{
    delete m_timer;
}

void LiveGpsUploader::stop()
{
    ++m_generation;
    delete m_timer;
    // Nulled so that the destructor or another stop() cannot delete it twice.
    m_timer = nullptr;
    m_shiftId.clear();
    m_lastSentAt.reset();
    m_lastFixAt.reset();
    m_waiting = QJsonArray();
    m_sent = 0;
    m_failures = 0;
}

} // namespace quorvane
