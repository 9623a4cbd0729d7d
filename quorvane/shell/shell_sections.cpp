/*
 * Builds the notification inbox and the chat inbox and connects them to the shell's operations.
 * The callbacks hold a guarded pointer to the shell, so they do nothing once it is destroyed.
 * Those that open something return a task that finishes when the shell's own task does, which lets
 * the inbox wait for it and receive its exceptions. The chat inbox gets its opener from
 * conversationOpener(), which turns a conversation row into the id and optional name the shell
 * takes.
 */
#include "quorvane/shell/shell_sections.h"

#include "platform/navigator.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/core/json_values.h"
#include "quorvane/shell/authenticated_shell.h"
#include "quorvane/messaging/chat_inbox_page.h"
#include "quorvane/messaging/notification_inbox.h"
#include "quorvane/api/api_path.h"

#include <QLayout>
#include <QPointer>
#include <QToolButton>

namespace quorvane {

QWidget *ShellSectionOps::notifications(AuthenticatedShell *shell)
{
    using Shell = QPointer<AuthenticatedShell>;
    Shell guard(shell);
    NotificationCallbacks callbacks;
    // The outer lambda only forwards. The inner one, which is the coroutine, captures nothing and
    // receives copies as parameters; these live in its frame, so the running task does not depend
    // on the stored callback staying alive. The other task callbacks here follow the same pattern.
    callbacks.openConversationAt = [guard](QString conversation, QString message) -> QCoro::Task<> {
        return [](Shell shell, QString conversation, QString message) -> QCoro::Task<> {
            if (shell)
                co_await shell->openConversation(conversation, std::nullopt, message);
        }(guard, conversation, message);
    };
    callbacks.unreadCount = [guard](int count) {
        // An unchanged count stops here, so repeated reports of the same number do not rebuild the
        // shell.
        if (!guard || guard->m_counts.notifications == count)
            return;
        guard->m_counts.notifications = count;
        guard->rebuild();
    };
    callbacks.close = [guard]() {
        if (!guard)
            return;
        guard->backSection();
        guard->refreshIncidentBadge();
    };
    callbacks.openConversation = [guard](QString conversation) -> QCoro::Task<> {
        return [](Shell shell, QString conversation) -> QCoro::Task<> {
            if (shell)
                co_await shell->openConversation(conversation);
        }(guard, conversation);
    };
    // The trip is read first; a failure of that read reaches the notification history.
    callbacks.openTrip = [guard](QString tripId) -> QCoro::Task<> {
        return [](Shell shell, QString tripId) -> QCoro::Task<> {
            // Without a shell or a client the task completes normally and no trip is opened.
            if (!shell || !shell->api())
                co_return;
            const QJsonObject trip = co_await shell->api()->get(QStringLiteral("/trips/") + ApiPath::segment(tripId));
            // The shell may have been destroyed while the trip was being read, so the check before
            // the request is not enough.
            if (shell)
                co_await shell->openTrip(trip);
        }(guard, tripId);
    };
    callbacks.openIncident = [guard](QString incident) -> QCoro::Task<> {
        return [](Shell shell, QString incident) -> QCoro::Task<> {
            if (shell)
                co_await shell->openIncidentDetails(incident);
        }(guard, incident);
    };
    callbacks.openCarrierDocuments = [guard](QString member, QString name) -> QCoro::Task<> {
        return [](Shell shell, QString member, QString name) -> QCoro::Task<> {
            if (shell)
                co_await shell->openCarrierDocuments(member, name);
        }(guard, member, name);
    };
    callbacks.openVacation = [guard](QJsonObject notification) -> QCoro::Task<> {
        return [](Shell shell, QJsonObject notification) -> QCoro::Task<> {
            if (shell)
                co_await shell->openVacationCalendar(notification);
        }(guard, notification);
    };
    return new NotificationInbox(shell->api(), callbacks);
}

QWidget *ShellSectionOps::chat(AuthenticatedShell *shell)
{
    QPointer<AuthenticatedShell> guard(shell);
    // Stays an empty function for traffic, and the chat page is given it in that state.
    std::function<void()> receivedPins;
    if (!shell->traffic()) {
        // The addresses traffic sent, on their own page.
        receivedPins = [guard]() {
            if (guard)
                guard->showReceivedPins();
        };
    }
    return new ChatInboxPage(shell->api(), conversationOpener(shell), receivedPins, false);
}

ChatInboxPage::OpenConversation ShellSectionOps::conversationOpener(AuthenticatedShell *shell)
{
    // The returned function can be kept longer than the shell lives, so it holds a guarded pointer
    // rather than the raw one.
    QPointer<AuthenticatedShell> guard(shell);
    return [guard](ConversationRecord row) -> QCoro::Task<> {
        return [](QPointer<AuthenticatedShell> shell, ConversationRecord row) -> QCoro::Task<> {
            if (!shell)
                co_return;
            // A missing or null name is passed on as "no name" (nullopt) instead of as text; other
            // values go through jsonText().
            const QJsonValue name = row.value(QStringLiteral("full_name"));
            std::optional<QString> memberName;
            if (!name.isUndefined() && !name.isNull())
                memberName = jsonText(name);
            co_await shell->openConversation(jsonText(row.value(QStringLiteral("id"))), memberName);
        }(guard, std::move(row));
    };
}

} // namespace quorvane
