#pragma once

// The shell's messaging sections: the notification inbox and the chat inbox, each wired to the shell's own
// operations.

#include <QJsonObject>

#include <QCoro/QCoroTask>

#include <functional>

class QWidget;

namespace quorvane {

class AuthenticatedShell;

struct ShellSectionOps
{
    // The "notifications" section, with its back button.
    static QWidget *notifications(AuthenticatedShell *shell);
    // The "chat" section: the conversations, each opening.
    static QWidget *chat(AuthenticatedShell *shell);
    // Opens a row of a conversation list through the shell; completes when the conversation closes.
    static std::function<QCoro::Task<>(QJsonObject)> conversationOpener(AuthenticatedShell *shell);
};

} // namespace quorvane
