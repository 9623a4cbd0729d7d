#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QTimer;

namespace quorvane {

class QuorvaneApi;

// The heartbeat that tells the backend, about once a minute, that a signed-in member has the application open in
// the foreground: POST /activity/heartbeat {"platform": ...}, at most every 30 s, never two at once.
class ServiceActivity : public QObject
{
    Q_OBJECT
public:
    // `foreground`: whether the owner is shown and the application in the foreground. `now`: the current time
    // (Clock::now when none).
    ServiceActivity(QuorvaneApi *api, std::function<bool()> foreground, std::function<QDateTime()> now = {},
        QObject *parent = nullptr);
    ~ServiceActivity() override;

    // Starts the 60 s timer (when there is none) and sends a heartbeat at once when allowed.
    void start();
    // Sends one heartbeat when allowed; its failures are ignored.
    QCoro::Task<> pulse();
    // Stops for good; a heartbeat in flight completes but no new one starts.
    void dispose();

    void setPeriodMs(int periodMs) { m_periodMs = periodMs; }
    bool disposed() const { return m_disposed; }
    bool inFlight() const { return m_inFlight; }
    std::optional<QDateTime> lastHeartbeat() const { return m_lastHeartbeat; }

    // The operating system's name as the backend knows it: "web", "android", "windows", "ios", "macos" or "linux";
    // empty for any other system, which sends no heartbeat.
    static QString platformName();

private:
    QPointer<QuorvaneApi> m_api;
    std::function<bool()> m_foreground;
    std::function<QDateTime()> m_now;
    QTimer *m_timer = nullptr;
    int m_periodMs = 60000;
    bool m_disposed = false;
    bool m_inFlight = false;
    std::optional<QDateTime> m_lastHeartbeat;
};

} // namespace quorvane
