#pragma once

// The shell's sections whose pages belong to features not built yet: the notification inbox and the chat inbox,
// each a stand-in wired to the shell's own operations.

#include <QJsonObject>

#include <QCoro/QCoroTask>

#include <functional>

class QWidget;

namespace quorvane {

class AuthenticatedShell;

struct ShellStandInOps
{
    // The "notifications" section, with its back button.
    static QWidget *notifications(AuthenticatedShell *shell);
    // The "chat" section: the conversations, each opening.
    static QWidget *chat(AuthenticatedShell *shell);
    // Opens a row of a conversation list through the shell; completes when the conversation closes.
    static std::function<QCoro::Task<>(QJsonObject)> conversationOpener(AuthenticatedShell *shell);
    // The trip callbacks of a page (open, documents, incidents, edit) hand over the first trip of the shell's day,
    // the first one of that driver when a driver id is given.
    static void handDayTrips(AuthenticatedShell *shell, QWidget *page, const QString &driverId = {});
    // The values the shell hands the section's stand-in at each update.
    static void update(AuthenticatedShell *shell, QWidget *page);
};

} // namespace quorvane
