// The root builds the authenticated shell for a signed-in member, and the shell's sign-out returns to sign-in with
// the shell's periodic work stopped.

#include "quorvane/shell/authenticated_shell.h"
#include "root/root_test_support.h"

#include <QPushButton>
#include <QToolButton>

using namespace quorvane;
using namespace quorvane::test;

// One slot walks a single fixture through the whole life of a shell: a stored session, the shell
// built by the root, sign-out from the menu, and the Login screen. The app's lifecycle state is
// shared through one instance, so the slot sets it first and puts it back to Unknown as its last
// step.
class TestShellRoot : public QObject
{
    Q_OBJECT

private slots:
    void rootBuildsTheShellAndSignOutLeavesIt()
    {
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Resumed);
        RootFixture f;
        f.storeSession();
        f.serveMember(member("1", "dispatcher"));
        f.backend.on("POST", "/auth/logout", [](const FakeRequest &) { return FakeResponse::json(200, {}); });
        f.backend.on("GET", "/activity-counts", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "chat", 2 } });
        });
        RootScreens screens = f.screens.factory();
        // The fixture's factory supplies the screens, and the shell alone is swapped for the
        // default one. The cast below needs a real AuthenticatedShell, while the Login check after
        // sign-out still reads the fixture's screen record.
        screens.shell = defaultRootScreens().shell;
        f.root = new QuorvaneProductionApp(f.options(), screens);
        f.navigator->setRoot(f.root);
        WAIT_SETTLED(f);
        // A QPointer turns null when its object is destroyed, so the last wait on it can observe
        // the shell's deletion without touching a dangling pointer.
        QPointer<AuthenticatedShell> shell = qobject_cast<AuthenticatedShell *>(f.root->currentScreen());
        QVERIFY(shell);
        QVERIFY(shell->traffic());
        QTRY_COMPARE(shell->chatCount(), 2);
        QTRY_VERIFY(!shell->refreshing());

        shell->findChild<QToolButton *>(QStringLiteral("trafficProfile"))->click();
        QCOMPARE(shell->section(), ShellSection::profile);
        shell->runOwnMenuEntry(QStringLiteral("logout"));
        QTRY_VERIFY(f.screen() && f.screen()->kind == FirstScreen::Login);
        QCOMPARE(f.count("POST", "/auth/logout"), 1);
        QVERIFY(!f.stored(QStringLiteral("quorvane_access_token")));
        QTRY_VERIFY(!shell);

        // No request of the closed shell follows the sign-out.
        f.backend.clearLog();
        // Passing through Paused makes the following Resumed a real change of state. The fixed
        // wait is needed because a polled comparison with 0 would pass at once.
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Paused);
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Resumed);
        QTest::qWait(100);
        QCOMPARE(f.count("GET", "/activity-counts"), 0);
        QCOMPARE(f.count("POST", "/activity/heartbeat"), 0);
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Unknown);
    }
};

QTEST_MAIN(TestShellRoot)
#include "test_shell_root.moc"
