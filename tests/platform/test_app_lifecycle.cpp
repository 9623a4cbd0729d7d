/*
 * Checks how AppLifecycle turns the state of an attached window, or a state set by a test, into
 * its own state and its resumed and stateChanged signals. The tests share one singleton, so init()
 * puts it back to a known start before each of them. Signal spies are created only after the
 * starting state is in place, so the counts cover just the steps under test.
 */
#include "platform_tests.h"

#include "platform/app_lifecycle.h"

#include <QSignalSpy>
#include <QTest>
#include <QWidget>

using namespace quorvane;

class AppLifecycleTest : public QObject
{
    Q_OBJECT
private slots:
    // QtTest calls this before each test function and each data row, so no state or window is
    // carried over from the one before.
    void init()
    {
        AppLifecycle::instance().attachWindow(nullptr);
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Unknown);
    }

    void followsTheMainWindow()
    {
        auto &lifecycle = AppLifecycle::instance();
        QWidget window;
        window.resize(400, 300);
        lifecycle.attachWindow(&window);
        QCOMPARE(lifecycle.state(), AppLifecycle::State::Paused); // attached before it is shown
        QVERIFY(!lifecycle.isForeground());

        QSignalSpy resumed(&lifecycle, &AppLifecycle::resumed);
        QSignalSpy changed(&lifecycle, &AppLifecycle::stateChanged);
        window.show();
        QCOMPARE(lifecycle.state(), AppLifecycle::State::Resumed);
        // The step from Paused to Resumed counts as a return, even though the window had never
        // been shown before.
        QCOMPARE(resumed.size(), 1);

        window.showMinimized();
        QCOMPARE(lifecycle.state(), AppLifecycle::State::Paused);
        QVERIFY(!lifecycle.isForeground());

        window.showNormal();
        QCOMPARE(lifecycle.state(), AppLifecycle::State::Resumed);
        QCOMPARE(resumed.size(), 2);

        window.hide();
        QCOMPARE(lifecycle.state(), AppLifecycle::State::Paused);
        // One change each for show, minimise, restore and hide; attaching came before the spy and
        // is not counted.
        QCOMPARE(changed.size(), 4);
        // The singleton outlives this local window, so the window is detached before it is
        // destroyed.
        lifecycle.attachWindow(nullptr);
    }

    void losingFocusStaysInTheForeground()
    {
        auto &lifecycle = AppLifecycle::instance();
        QWidget window;
        window.show();
        lifecycle.attachWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The spy starts once the window is active, so only the loss of focus to the other window
        // could add a change.
        QSignalSpy changed(&lifecycle, &AppLifecycle::stateChanged);

        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QVERIFY(!window.isActiveWindow());
        QCOMPARE(lifecycle.state(), AppLifecycle::State::Resumed);
        QVERIFY(lifecycle.isForeground());
        QCOMPARE(changed.size(), 0);
        lifecycle.attachWindow(nullptr);
    }

    // The resumed signal is expected only when the state before was a background one: Paused to
    // Resumed gives 1, Unknown to Resumed gives 0.
    void testModeSetsTheStateDirectly_data()
    {
        QTest::addColumn<AppLifecycle::State>("from");
        QTest::addColumn<AppLifecycle::State>("to");
        QTest::addColumn<bool>("foreground");
        QTest::addColumn<int>("resumedSignals");
        QTest::newRow("unknown is foreground")
            << AppLifecycle::State::Paused << AppLifecycle::State::Unknown << true << 0;
        QTest::newRow("start is no return")
            << AppLifecycle::State::Unknown << AppLifecycle::State::Resumed << true << 0;
        QTest::newRow("return from paused") << AppLifecycle::State::Paused << AppLifecycle::State::Resumed << true << 1;
        QTest::newRow("return from hidden") << AppLifecycle::State::Hidden << AppLifecycle::State::Resumed << true << 1;
        QTest::newRow("inactive is background")
            << AppLifecycle::State::Resumed << AppLifecycle::State::Inactive << false << 0;
    }

    void testModeSetsTheStateDirectly()
    {
        QFETCH(AppLifecycle::State, from);
        QFETCH(AppLifecycle::State, to);
        QFETCH(bool, foreground);
        QFETCH(int, resumedSignals);
        auto &lifecycle = AppLifecycle::instance();
        lifecycle.setStateForTesting(from);
        QSignalSpy resumed(&lifecycle, &AppLifecycle::resumed);
        QSignalSpy changed(&lifecycle, &AppLifecycle::stateChanged);
        lifecycle.setStateForTesting(to);
        QCOMPARE(lifecycle.isForeground(), foreground);
        QCOMPARE(resumed.size(), resumedSignals);
        // Each row has different from and to states, so exactly one change is due.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().first().value<AppLifecycle::State>(), to);
    }
};

PLATFORM_TEST(AppLifecycleTest)
#include "test_app_lifecycle.moc"
