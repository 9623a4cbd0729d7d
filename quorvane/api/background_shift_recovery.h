#pragma once

#include "quorvane/api/live_gps_uploader.h"

#include <QDateTime>
#include <QJsonObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <optional>

namespace quorvane {

class QuorvaneApi;

// Background capture for a running shift after the screens are gone. The desktop captures no positions: an
// instance never becomes the active one, and stopping it only records that it stopped.
class BackgroundShiftRecovery
{
public:
    explicit BackgroundShiftRecovery(QuorvaneApi *client);
    ~BackgroundShiftRecovery();

    QCoro::Task<> stop();
    bool stopped() const { return m_stopped; }
    quint64 generation() const { return m_generation; }

    // Stops the active instance, if any, so that the screens take the shift over.
    static QCoro::Task<> handoffToUi();
    static BackgroundShiftRecovery *active() { return s_active; }

private:
    QPointer<QuorvaneApi> m_client;
    GpsQualityFilter m_filter { 4750 };
    LiveGpsCadence m_cadence;
    bool m_capturing = false;
    bool m_sending = false;
    bool m_stopped = true;
    quint64 m_generation = 0;

    static BackgroundShiftRecovery *s_active;
};

// The operating system's background session for a running shift: none on the desktop.
class BackgroundWorkSession
{
public:
    static QCoro::Task<bool> configure(bool enabled, std::optional<QDateTime> endsAt = std::nullopt);
};

// The floating work indicator: none on the desktop.
class WorkBubble
{
public:
    static QCoro::Task<> sync(QuorvaneApi *client, bool shiftActive, QJsonObject shift);
    static void stop() { ++s_generation; }
    static quint64 generation() { return s_generation; }

private:
    static quint64 s_generation;
};

} // namespace quorvane
