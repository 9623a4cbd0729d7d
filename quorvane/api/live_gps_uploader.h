#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

class QTimer;

namespace quorvane {

// A GPS fix filter that accepts fixes at most every `minimumIntervalMs`. The desktop captures no positions, so it
// only holds its interval.
class GpsQualityFilter
{
public:
    explicit GpsQualityFilter(int minimumIntervalMs) : m_minimumIntervalMs(minimumIntervalMs) { }
    int minimumIntervalMs() const { return m_minimumIntervalMs; }

private:
    int m_minimumIntervalMs;
};

// The cadence of live sending, with its 750 ms fix filter.
class LiveGpsCadence
{
public:
    LiveGpsCadence() : m_filter(750) { }
    const GpsQualityFilter &filter() const { return m_filter; }

private:
    GpsQualityFilter m_filter;
};

// The state of the live GPS sender. The desktop captures no positions and so never feeds it; stop() still resets it
// whenever the session changes.
class LiveGpsUploader
{
public:
    using Send = std::function<QCoro::Task<>(QString shiftId, QJsonArray points)>;
    using Now = std::function<QDateTime()>;

    LiveGpsUploader(Send send, Now now);
    ~LiveGpsUploader();

    // Stops live sending: a new generation, no timer, nothing waiting, the counters back to 0.
    void stop();

    quint64 generation() const { return m_generation; }
    qsizetype waiting() const { return m_waiting.size(); }

private:
    Send m_send;
    Now m_now;
    QJsonArray m_waiting;
    QString m_shiftId;
    std::optional<QDateTime> m_lastSentAt;
    std::optional<QDateTime> m_lastFixAt;
    QTimer *m_timer = nullptr;
    quint64 m_generation = 0;
    int m_sent = 0;
    int m_failures = 0;
};

} // namespace quorvane
