#pragma once

// A traffic colleague's profile as another traffic user sees it: loaded from the backend, accepted only for an
// owner or dispatcher, refreshed every 15 s while current and in the foreground, and shown through the member
// profile hub with the colleague's shift card, assigned trips, archive and month summary.

#include <QCoro/QCoroTask>

#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedLayout;

namespace quorvane {

class ForegroundPoller;
class QuorvaneApi;
class SelectedDriverProfilePage;

class StaffProfilePage : public QWidget
{
    Q_OBJECT
public:
    struct Callbacks
    {
        std::function<void()> onChat;
        std::function<void()> onCall;
        std::function<void()> onWorkCalendar;
        std::function<QCoro::Task<>(QJsonObject)> onOpenTrip;
        std::function<void(QJsonObject)> onTripDocuments;
        std::function<void(QJsonObject)> onProfileLoaded;
    };

    StaffProfilePage(QuorvaneApi *api, const QJsonObject &member, Callbacks callbacks, QWidget *parent = nullptr);
    ~StaffProfilePage() override;

    QCoro::Task<> load();
    QCoro::Task<> summary();
    QCoro::Task<> documents();
    QCoro::Task<> trip(QJsonObject trip);

    // State, for tests.
    QString memberId() const { return m_memberId; }
    const std::optional<QJsonObject> &profile() const { return m_profile; }
    QString error() const { return m_error; }
    bool firstLoad() const { return m_firstLoad; }
    bool loadInFlight() const { return m_loadInFlight; }
    SelectedDriverProfilePage *hub() const { return m_hub; }
    QPushButton *retryButton() const { return m_retry; }

private:
    void render();
    bool current() const;

    QPointer<QuorvaneApi> m_api;
    QString m_memberId;
    Callbacks m_callbacks;
    std::optional<QJsonObject> m_profile;
    QString m_error;
    bool m_firstLoad = true;
    bool m_loadInFlight = false;
    ForegroundPoller *m_poller = nullptr;

    QStackedLayout *m_stack = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_retry = nullptr;
    SelectedDriverProfilePage *m_hub = nullptr;
};

} // namespace quorvane
