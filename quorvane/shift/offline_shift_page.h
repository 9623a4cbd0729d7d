#pragma once

#include "quorvane/core/json_values.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QTimer;

namespace quorvane {

class QuorvaneApi;


// The whole screen while a shift runs on this device and the backend cannot be reached: the member can end the
// shift offline (the end is kept until it can be sent), and the page asks the root to reconnect every 30 s.
class OfflineShiftPage : public QWidget
{
    Q_OBJECT
public:
    OfflineShiftPage(QuorvaneApi *api, QString memberId, QJsonObject shift, std::function<QCoro::Task<>()> onReconnect,
        bool pendingEnd, QWidget *parent = nullptr);
    ~OfflineShiftPage() override;

    QString memberId() const { return m_memberId; }
    const QJsonObject &shift() const { return m_shift; }
    bool pendingEnd() const { return m_pendingEnd; }
    bool finished() const { return m_finished; }
    bool reconnecting() const { return m_reconnecting; }
    bool locationPending() const { return m_locationPending; }
    // The shift's end (`ends_at`, in UTC); none when it cannot be read.
    std::optional<QDateTime> shiftEnd() const { return m_shiftEnd; }

    // Ends the shift offline: at most once, by the button or when the shift's time is over.
    QCoro::Task<> finish();
    // Asks the root to leave the offline screen; a second call while one runs does nothing.
    QCoro::Task<> reconnect();
    // (Re)starts position capture; there is none on the desktop build.
    void begin();

    // The timers' steps: every 30 s a reconnection, every 5 s the check of the shift's end.
    QCoro::Task<> reconnectTick();
    void endTick();

    static constexpr int reconnectPeriodMs = 30000;
    static constexpr int endCheckPeriodMs = 5000;

private:
    void refresh();
    QCoro::Task<> confirmFinish();
    QCoro::Task<> reconnectQuietly();

    QuorvaneApi *m_api = nullptr;
    QString m_memberId;
    QJsonObject m_shift;
    QString m_shiftId;
    std::optional<QDateTime> m_shiftEnd;
    std::function<QCoro::Task<>()> m_onReconnect;
    bool m_pendingEnd = false;

    bool m_finished = false;
    bool m_reconnecting = false;
    bool m_locationPending = false;
    bool m_positionSubscription = false; // never held on the desktop build
    QTimer *m_reconnectTimer = nullptr;
    QTimer *m_endTimer = nullptr;

    QLabel *m_title = nullptr;
    QWidget *m_guideButton = nullptr;
    QWidget *m_libraryButton = nullptr;
    QLabel *m_gpsIcon = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_laterNote = nullptr;
    QLabel *m_warning = nullptr;
    QPushButton *m_finishButton = nullptr;
    QPushButton *m_retryButton = nullptr;
};

} // namespace quorvane
