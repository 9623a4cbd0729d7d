// The main window decides whether the application is in the foreground: a minimised window stops the signed-in
// member's periodic work and the heartbeat, and restoring it sends one heartbeat at once.

#include "host/main_window.h"
#include "platform/clock.h"
#include "quorvane/shell/service_activity.h"
#include "shell/shell_fixture.h"

#include <QLayout>
#include <QNetworkReply>
#include <QSignalSpy>

using namespace quorvane;
using namespace quorvane::test;
using quorvane::host::MainWindow;

class TestHostLifecycle : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("QuorvaneTests"));
        QCoreApplication::setApplicationName(QStringLiteral("test_host_lifecycle"));
    }

    void minimisedWindowSendsNothingAndRestoringSendsOneHeartbeat()
    {
        Clock::setNowForTesting(Clock::now());
        MainWindow window;
        ShellFixture fx;
        window.appView()->layout()->addWidget(fx.navigator->host());
        // Every period short, so that the timers tick many times while the window is minimised.
        auto *shell = new AuthenticatedShell(
            fx.f.api.get(), member("driver"), { { "id", 5 } }, [] {}, [](const QString &) {},
            ShellTimings { 20, 20, 20 });
        fx.shell = shell;
        fx.navigator->setRoot(shell);
        window.show();
        QVERIFY(AppLifecycle::instance().isForeground());
        QTRY_VERIFY(shell->started() && !shell->refreshing() && !shell->loadingOffers());
        QTRY_COMPARE(fx.count("POST", "/activity/heartbeat"), 1);
        QTRY_VERIFY(fx.count("GET", "/activity-counts") >= 2); // the counts timer runs

        window.showMinimized();
        QVERIFY(!AppLifecycle::instance().isForeground());
        QVERIFY(!shell->resumed());
        QTRY_VERIFY(!shell->countsLoading() && !shell->loadingOffers() && !shell->activity()->inFlight());
        // Requests sent before the window went down may still be on their way: the count starts once they ended.
        const auto nothingRunning = [&fx]() {
            const QList<QNetworkReply *> replies = fx.f.api->findChildren<QNetworkReply *>();
            return std::none_of(replies.cbegin(), replies.cend(), [](QNetworkReply *reply) { return reply->isRunning(); });
        };
        QTRY_VERIFY(nothingRunning());
        const int requests = fx.f.backend.requestCount();
        // A minute goes by while every timer ticks over and over: nothing is sent.
        QSignalSpy offersTicks(shell->offersTimer(), &QTimer::timeout);
        QSignalSpy countsTicks(shell->countsTimer(), &QTimer::timeout);
        for (int second = 0; second < 61; ++second)
            Clock::advanceForTesting(1000);
        QTRY_VERIFY(offersTicks.size() >= 10 && countsTicks.size() >= 10);
        QCoreApplication::processEvents();
        const QList<FakeRequest> sent = fx.f.backend.requests().mid(requests);
        QStringList sentPaths;
        for (const FakeRequest &request : sent)
            sentPaths << request.method + QLatin1Char(' ') + request.path;
        QVERIFY2(sent.isEmpty(), qPrintable(sentPaths.join(QStringLiteral(", "))));
        QCOMPARE(fx.count("POST", "/activity/heartbeat"), 1);

        // Restored: one heartbeat at once, and the polls resume.
        const int counts = fx.count("GET", "/activity-counts");
        window.showNormal();
        QVERIFY(AppLifecycle::instance().isForeground());
        QTRY_COMPARE(fx.count("POST", "/activity/heartbeat"), 2);
        QTRY_VERIFY(fx.count("GET", "/activity-counts") > counts + 1);
        QCOMPARE(fx.count("POST", "/activity/heartbeat"), 2); // at most one every 30 s

        AppLifecycle::instance().attachWindow(nullptr);
        Clock::resetForTesting();
    }
};

QTEST_MAIN(TestHostLifecycle)
#include "test_host_lifecycle.moc"
