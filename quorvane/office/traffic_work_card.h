#pragma once

// The working shift of a traffic member: the current or last shift with its duration and, on the member's own card,
// the button that starts or finishes it. Refreshed every 15 s while its page is current and in the foreground.

#include <QCoro/QCoroTask>

#include <QDateTime>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace quorvane {

class ForegroundPoller;
class QuorvaneApi;

// "{0} h" for a whole number of hours (0 included), else "{0} h {1} min"; minutes are kept within 0 … 1,000,000.
QString shiftDuration(qint64 minutes);

// The minutes a shift has lasted at `now`: from `started_at` to `finished_at` (or to `now` while it is active), in
// whole minutes, within 0 … 1,000,000; 0 when a time is missing or unreadable.
qint64 shiftMinutes(const QJsonObject &shift, const QDateTime &now);

class TrafficWorkCard : public QWidget
{
    Q_OBJECT
public:
    // `memberId` none: the signed-in member's own card, with the start and finish button.
    TrafficWorkCard(QuorvaneApi *api, std::optional<QString> memberId, QWidget *parent = nullptr);
    ~TrafficWorkCard() override;

    QCoro::Task<> load();
    // Starts (true) or finishes (false) the own shift; finishing asks first.
    QCoro::Task<> act(bool start);

    // State, for tests.
    QJsonObject shift() const { return m_shift; }
    bool firstLoad() const { return m_firstLoad; }
    bool acting() const { return m_acting; }
    bool loadInFlight() const { return m_loadInFlight; }
    QString error() const { return m_error; }

private:
    bool own() const { return !m_memberId.has_value(); }
    bool active() const;
    bool current() const;
    void render();

    QPointer<QuorvaneApi> m_api;
    std::optional<QString> m_memberId;
    QJsonObject m_shift;
    bool m_firstLoad = true;
    bool m_acting = false;
    bool m_loadInFlight = false;
    QString m_error;
    int m_generation = 0;
    ForegroundPoller *m_poller = nullptr;

    QProgressBar *m_progress = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_retry = nullptr;
    QPushButton *m_button = nullptr;
};

} // namespace quorvane
