#pragma once

#include "quorvane/api/quorvane_api.h"
#include "quorvane/app/root_screens.h"

#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace quorvane {

class BackgroundShiftRecovery;
class Navigator;

// What the root holds for the life of the application (besides its client).
struct QuorvaneProductionAppState
{
    std::optional<QJsonObject> membership; // the signed-in member
    std::optional<QJsonObject> company; // the member's company
    bool loading = true; // a session load is running
    bool unlockRequired = false; // the saved session must be unlocked on this device first
    std::optional<QString> offlineMessage; // the backend could not be reached: the offline start page's text
    std::optional<QJsonObject> offlineContext; // {member_id, shift, pending_end} for the offline shift page
    bool reconnecting = false; // reconnectOffline is running
    QString language; // the interface language code
    bool languageChosen
        = false; // stored on this device or chosen in this run: the member's preference no longer applies
    bool sessionExpired = false; // the sign-in page shows that the session was refused
    bool reauthenticating = false; // requirePasswordLogin is running
    quint64 generation = 0; // raised by every session change; late results of an earlier one are dropped
};

// The first screens, in the order the root chooses them.
enum class FirstScreen {
    Loading,
    SavedAccountUnlock,
    OfflineStartup,
    Login,
    InitialPasswordChange,
    ContractorDocuments,
    Shell,
    OfflineShift,
};

// The first screen for a state: the first matching row of the root's table decides.
FirstScreen chooseFirstScreen(const QuorvaneProductionAppState &state);

// The root of the application's screens. It owns the one REST client, loads the stored session at start, chooses
// the first screen from what it holds, and hands every screen the client and its callbacks onLogin, onLogout and
// onLanguageChanged. It is the first page of the main window's navigator.
class QuorvaneProductionApp : public QWidget
{
    Q_OBJECT
public:
    explicit QuorvaneProductionApp(QWidget *parent = nullptr);
    // A root with its own client settings and screens (tests).
    QuorvaneProductionApp(QuorvaneApiOptions options, RootScreens screens, QWidget *parent = nullptr);
    ~QuorvaneProductionApp() override;

    QuorvaneApi *api() const { return m_api; }
    const QuorvaneProductionAppState &state() const { return m_state; }
    // The first screen shown now, and which one it is.
    QWidget *currentScreen() const { return m_screen; }
    FirstScreen currentScreenKind() const { return m_screenKind; }
    // The navigator the root is the first page of.
    Navigator *navigatorKey();

    // Loads the stored session and chooses the screen that follows; `unlocked` skips the device-unlock check.
    QCoro::Task<> loadSession(bool unlocked = false);
    void onLogin(const QJsonObject &session);
    void onLogout();
    void onLanguageChanged(const QString &code);
    // The client's forced return to sign-in after the backend refused the session.
    void requirePasswordLogin();
    // The offline shift page's way back once the backend answers again.
    QCoro::Task<> reconnectOffline();
    // The context of a shift that runs on this device while the backend cannot be reached; none on the desktop.
    QCoro::Task<std::optional<QJsonObject>> recoverOfflineContext();

    // Opens an in-application route: "/autonomos/registro?codigo=..." (or host "autonomos", path "/registro")
    // pushes contractor sign-up with the code. Returns the page pushed; nothing for any other name.
    QWidget *openRoute(const QString &name);

private:
    void start();
    void build();
    void showScreen(FirstScreen kind, const QString &identity, QWidget *screen);
    QCoro::Task<> localErasure();
    QCoro::Task<> unlocked();
    QCoro::Task<> switchUser();
    void stopBackgroundWork();
    BackgroundShiftRecovery &backgroundRecovery();

    LoginCallback loginCallback();
    LogoutCallback logoutCallback();
    LanguageCallback languageCallback();

    QuorvaneApi *m_api = nullptr;
    std::unique_ptr<BackgroundShiftRecovery> m_backgroundRecovery; // background shift work; stopped on sign-out
    RootScreens m_screens;
    QuorvaneProductionAppState m_state;
    QPointer<QWidget> m_screen;
    FirstScreen m_screenKind = FirstScreen::Loading;
    QString m_screenIdentity;
    QString m_appliedLocale;
};

} // namespace quorvane
