#pragma once

#include "quorvane/auth/root_callbacks.h"
#include "quorvane/ui/root_icon.h"

#include <QJsonObject>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>

namespace quorvane {

class QuorvaneApi;

// How the root makes each of its first screens, one factory per screen, with the inputs the root hands that screen.
// The root owns what a factory returns (it is shown in the root and deleted when the screen changes), except the
// contractor join page, which is pushed onto the navigator. Tests give the root fake screens through this.
struct RootScreens
{
    // The saved-session unlock: the client, onLogin, the unlocked callback and the switch-user callback.
    std::function<QWidget *(QuorvaneApi *api, LoginCallback onLogin, AsyncAction onUnlocked, AsyncAction onSwitchUser)>
        savedAccountUnlock;
    // The start page when the backend could not be reached: the client, the message and the retry callback.
    std::function<QWidget *(QuorvaneApi *api, QString message, std::function<void()> onRetry)> offlineStartup;
    // The sign-in page: the client, onLogin, onLanguageChanged and whether the session was refused.
    std::function<QWidget *(
        QuorvaneApi *api, LoginCallback onLogin, LanguageCallback onLanguageChanged, bool sessionExpired)>
        login;
    // The first password change: the client and onLogout.
    std::function<QWidget *(QuorvaneApi *api, LogoutCallback onLogout)> initialPasswordChange;
    // The contractor's documents in own mode: the client, the member's full name, the gate flag, onLogin, onLogout.
    std::function<QWidget *(
        QuorvaneApi *api, QString fullName, bool gate, LoginCallback onLogin, LogoutCallback onLogout)>
        contractorDocuments;
    // The signed-in application: the client, the membership, the company, onLogout and onLanguageChanged.
    std::function<QWidget *(QuorvaneApi *api, QJsonObject membership, QJsonObject company, LogoutCallback onLogout,
        LanguageCallback onLanguageChanged)>
        shell;
    // The offline shift: the client, the member id, the cached shift, the reconnect action and the pending-end flag.
    std::function<QWidget *(
        QuorvaneApi *api, QString memberId, QJsonObject shift, AsyncAction onReconnect, bool pendingEnd)>
        offlineShift;
    // Contractor sign-up by invitation: the client, onLogin and the invitation code.
    std::function<QWidget *(QuorvaneApi *api, LoginCallback onLogin, QString code)> contractorJoin;
};

// The application's screens, the signed-in shell among them.
RootScreens defaultRootScreens();

} // namespace quorvane
