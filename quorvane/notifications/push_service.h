#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

namespace quorvane {

class QuorvaneApi;

// Starts the push back end. Push messaging exists only on phones: on the desktop it returns at once
// and does nothing.
QCoro::Task<> initializeQuorvaneFirebase();

// Handler for a push message that arrives in the background; only starts the push back end.
// Nothing on the desktop registers it.
QCoro::Task<> quorvaneBackgroundMessage();

// Forgets this installation's push registration after a sign-out (nothing to forget on the desktop).
QCoro::Task<> clearPushInstallation();

// What a push message can open; the shell hands these over when it attaches the service.
struct PushCallbacks
{
    std::function<void(const QString &tripId)> openTrip;
    std::function<void()> reloadActivityCounts;
    std::function<void(const QString &vacationId)> openVacationRequest;
    std::function<void(const QString &conversationId)> openConversation;
    std::function<void(const QString &conversationId, const QString &messageId)> openConversationAt;
    std::function<void(const QString &memberId)> openContractorDocuments;
    std::function<void(const QString &incidentId)> openIncidentDetails;
    std::function<void()> renewHome;
};

// The push registration of a signed-in member. On the desktop it never holds a client, a token,
// a timer or a subscription, and sends no request.
class PushService
{
public:
    PushService() = default;
    PushService(const PushService &) = delete;
    PushService &operator=(const PushService &) = delete;

    QCoro::Task<> attach(QuorvaneApi *api, QString memberId, PushCallbacks callbacks);
    QCoro::Task<> detach();
    void dispose();

    // The push token held by this service; always empty on the desktop.
    QString token() const { return {}; }
    bool attached() const { return false; }
    // What a push message would open, as the last attach gave it; emptied by detach and dispose. Nothing on the
    // desktop calls them.
    const PushCallbacks &callbacks() const { return m_callbacks; }
    // How many times the service was detached.
    int detachCount() const { return m_detachCount; }

private:
    PushCallbacks m_callbacks;
    int m_detachCount = 0;
};

} // namespace quorvane
