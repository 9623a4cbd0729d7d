// The foreground poller, the activity heartbeat and the comparison of UI data.

#include "api/api_test_support.h"

#include "platform/app_lifecycle.h"
#include "quorvane/core/foreground_poller.h"
#include "quorvane/core/same_ui_data.h"
#include "quorvane/shell/service_activity.h"

#include <QJsonArray>
#include <QTest>

using namespace quorvane;
using namespace quorvane::test;

namespace {

using State = AppLifecycle::State;

// Wraps the text in brackets and takes the first element, because QJsonDocument accepts only an
// array or object at the top. "1" is parsed as "[1]".
QJsonValue parse(const char *text)
{
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().first();
}

// Counts what a poller calls. The callbacks capture this probe by address, so it must stay in
// place and outlive the poller; the tests declare it first for that reason.
struct PollerProbe
{
    int ticks = 0;
    int resumes = 0;
    // Read anew at every check, so a test can flip it while the poller runs.
    bool allow = true;

    std::unique_ptr<ForegroundPoller> make(int periodMs)
    {
        return std::make_unique<ForegroundPoller>(
            periodMs, [this] { return allow; }, [this] { ++ticks; }, [this] { ++resumes; });
    }
};

// A heartbeat client against the fake backend, with a settable "now".
struct HeartbeatFixture : ApiFixture
{
    HeartbeatFixture()
    {
        backend.on("POST", "/activity/heartbeat", [](const FakeRequest &) { return FakeResponse::empty(204); });
        activity = std::make_unique<ServiceActivity>(
            api.get(), [this] { return shown; }, [this] { return now; });
    }
    // Drops the client first: it holds a plain pointer to the api and callbacks that read the
    // members here.
    ~HeartbeatFixture() { activity.reset(); }

    int beats() const { return count("POST", "/activity/heartbeat"); }

    bool shown = true;
    // A fixed start that moves only when a test moves it, so the spacing is tested without real
    // waiting.
    QDateTime now = QDateTime(QDate(2024, 5, 1), QTime(9, 0), Qt::UTC);
    std::unique_ptr<ServiceActivity> activity;
};

} // namespace

class TestPolling : public QObject
{
    Q_OBJECT

private slots:
    // The lifecycle state is shared by the whole process. Qt Test calls this before every test
    // function and data row, so none starts in a state left by another.
    void init() { AppLifecycle::instance().setStateForTesting(State::Resumed); }
    void cleanup() { AppLifecycle::instance().setStateForTesting(State::Resumed); }

    // ---- sameUiData ---------------------------------------------------------------------------------------------

    void sameUiData_data()
    {
        QTest::addColumn<QJsonValue>("a");
        QTest::addColumn<QJsonValue>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("maps in another key order")
            << parse(R"({"a":1,"b":[1,{"c":"x"}]})") << parse(R"({"b":[1,{"c":"x"}],"a":1})") << true;
        QTest::newRow("deep change in a list")
            << parse(R"([{"a":[1,2,{"b":true}]}])") << parse(R"([{"a":[1,2,{"b":false}]}])") << false;
        // A null value still counts as a key: the maps have one and two entries.
        QTest::newRow("one more key") << parse(R"({"a":1})") << parse(R"({"a":1,"b":null})") << false;
        // Sizes and values agree here, so a comparison that took a missing key for null would
        // wrongly call them the same.
        QTest::newRow("other key, same size") << parse(R"({"a":null})") << parse(R"({"b":null})") << false;
        QTest::newRow("integer and real") << parse("1") << parse("1.0") << true;
        // 9007199254740993 is 2^53 + 1, which a double cannot hold and rounds to 9007199254740992.
        // Comparing through doubles would find the two equal, so integers must be compared as
        // integers.
        QTest::newRow("large integers") << QJsonValue(qint64(9007199254740993)) << QJsonValue(qint64(9007199254740992))
                                        << false;
        QTest::newRow("number and text") << parse("1") << parse(R"("1")") << false;
        QTest::newRow("list and map") << parse("[]") << parse("{}") << false;
        QTest::newRow("lists of other length") << parse("[1,2]") << parse("[1,2,3]") << false;
        QTest::newRow("null and missing") << QJsonValue(QJsonValue::Null) << QJsonValue(QJsonValue::Null) << true;
        QTest::newRow("texts") << parse(R"("ñ")") << parse(R"("ñ")") << true;
    }
    void sameUiData()
    {
        QFETCH(QJsonValue, a);
        QFETCH(QJsonValue, b);
        QFETCH(bool, same);
        QCOMPARE(quorvane::sameUiData(a, b), same);
        // The answer must not depend on which side comes first, as it could if only the keys of
        // one map were walked.
        QCOMPARE(quorvane::sameUiData(b, a), same);
    }

    // ---- ForegroundPoller -------------------------------------------------------------------------------------

    void pollerStartedInTheBackground()
    {
        AppLifecycle::instance().setStateForTesting(State::Paused);
        PollerProbe probe;
        auto poller = probe.make(20);
        poller->start();
        poller->start(); // one observer, one timer
        QVERIFY(!poller->armed());
        // Three periods of 20 ms, long enough for a tick to show if the timer had been started.
        QTest::qWait(60);
        QCOMPARE(probe.ticks, 0);

        AppLifecycle::instance().setStateForTesting(State::Resumed);
        // Checked without turning the event loop, so the refresh runs inside the state change
        // itself. A second observer from the repeated start() would make this 2.
        QCOMPARE(probe.resumes, 1);
        QVERIFY(poller->armed());
        QTRY_VERIFY(probe.ticks >= 2);
        // The ticks since then must not have been counted as returns to the foreground.
        QCOMPARE(probe.resumes, 1);
    }

    // Any lifecycle change stops the period; only a return to "resumed" starts it again, with one refresh.
    void pollerFollowsTheLifecycle()
    {
        PollerProbe probe;
        // A minute's period keeps ticks out of the test, leaving only the lifecycle to cause
        // calls.
        auto poller = probe.make(60000);
        poller->start();
        QVERIFY(poller->armed());
        QCOMPARE(probe.resumes, 0);

        AppLifecycle::instance().setStateForTesting(State::Inactive);
        QVERIFY(!poller->armed());
        AppLifecycle::instance().setStateForTesting(State::Hidden);
        AppLifecycle::instance().setStateForTesting(State::Resumed);
        // Two background states were passed through, but the one return gives one refresh.
        QCOMPARE(probe.resumes, 1);
        QVERIFY(poller->armed());

        // A page that is not current skips the refresh, but the period still runs.
        probe.allow = false;
        AppLifecycle::instance().setStateForTesting(State::Paused);
        AppLifecycle::instance().setStateForTesting(State::Resumed);
        QCOMPARE(probe.resumes, 1);
        QVERIFY(poller->armed());

        poller->dispose();
        // Allowed again, so only the disposal can explain why the next return causes no refresh.
        probe.allow = true;
        AppLifecycle::instance().setStateForTesting(State::Paused);
        AppLifecycle::instance().setStateForTesting(State::Resumed);
        QCOMPARE(probe.resumes, 1);
        QVERIFY(!poller->armed());
    }

    // A return to the foreground runs under the poller's own resume check when it has one, not the ticks'.
    void pollerResumesUnderItsOwnCheck()
    {
        PollerProbe probe;
        auto poller = probe.make(60000);
        bool resumeAllowed = true;
        // Captures the local flag by reference, so the flag has to stay alive for as long as the
        // poller may ask.
        poller->setResumeCheck([&resumeAllowed] { return resumeAllowed; });
        poller->start();
        probe.allow = false; // covered: no tick runs
        AppLifecycle::instance().setStateForTesting(State::Paused);
        AppLifecycle::instance().setStateForTesting(State::Resumed);
        QCOMPARE(probe.resumes, 1);
        // The two flags now stand the other way round: the ticks' check would allow the refresh,
        // and the count still stays at 1.
        resumeAllowed = false;
        probe.allow = true;
        AppLifecycle::instance().setStateForTesting(State::Paused);
        AppLifecycle::instance().setStateForTesting(State::Resumed);
        QCOMPARE(probe.resumes, 1);
        poller->dispose();
    }

    void pollerSkipsTicks()
    {
        PollerProbe probe;
        probe.allow = false;
        auto poller = probe.make(10);
        poller->start();
        // About five periods pass with every tick refused.
        QTest::qWait(50);
        QCOMPARE(probe.ticks, 0);
        probe.allow = true;
        // Nothing restarts the poller here, so ticks can only appear if the timer kept running
        // while they were refused.
        QTRY_VERIFY(probe.ticks >= 1);
        poller->dispose();
        // Taken after dispose(), so the four periods waited below must add nothing.
        const int ticks = probe.ticks;
        QTest::qWait(40);
        QCOMPARE(probe.ticks, ticks);
    }

    // ---- ServiceActivity --------------------------------------------------------------------------------------

    void heartbeatSpacing()
    {
        HeartbeatFixture f;
        f.signIn(QStringLiteral("token-1"));
        // The first pulse has no earlier heartbeat to keep a distance from, so it is sent.
        run(f.activity->pulse());
        QCOMPARE(f.beats(), 1);
        QCOMPARE(f.backend.requests().first().jsonObject(),
            QJsonObject({ { "platform", ServiceActivity::platformName() } }));

        // 29.9 s after the first heartbeat is still too early. The skipped pulse must not count as
        // a heartbeat, or the next one, only 0.1 s later, would be skipped too. At exactly 30.0 s
        // the heartbeat is due.
        f.now = f.now.addMSecs(29900);
        run(f.activity->pulse());
        QCOMPARE(f.beats(), 1);
        f.now = f.now.addMSecs(100); // 30 s after the first
        run(f.activity->pulse());
        QCOMPARE(f.beats(), 2);

        // A wall clock set back does not silence the heartbeat.
        f.now = f.now.addSecs(-3600);
        // The time since the last heartbeat is now -3600 s. A plain "less than 30 s" test would
        // keep the client silent for over an hour, until the clock had caught up.
        run(f.activity->pulse());
        QCOMPARE(f.beats(), 3);
    }

    void noHeartbeat_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::newRow("signed out") << "signed out";
        QTest::newRow("not in the foreground") << "hidden";
        QTest::newRow("disposed") << "disposed";
    }
    void noHeartbeat()
    {
        QFETCH(QString, reason);
        HeartbeatFixture f;
        if (reason != "signed out")
            f.signIn(QStringLiteral("token-1"));
        // Each row breaks one condition and leaves the other two met, so the missing heartbeat has
        // a single cause.
        f.shown = reason != "hidden";
        if (reason == "disposed")
            f.activity->dispose();
        // Called after dispose() in the last row, where it must not bring the client back to life.
        f.activity->start();
        run(f.activity->pulse());
        // Gives a request begun by start() time to reach the backend before the count is taken.
        QTest::qWait(20);
        QCOMPARE(f.beats(), 0);
    }

    // start() sends one at once; a pulse while one is in flight sends nothing more.
    void heartbeatStartAndInFlight()
    {
        HeartbeatFixture f;
        f.signIn(QStringLiteral("token-1"));
        // Takes the place of the fixture's quick 204. The delay of 100 ms keeps the request open
        // during the next pulse, and the 500 makes it end in failure.
        f.backend.on("POST", "/activity/heartbeat",
            [](const FakeRequest &) { return FakeResponse::json(500, QJsonObject {}).withDelay(100); });
        f.activity->start();
        QVERIFY(f.activity->inFlight());
        // Well past the 30 s spacing, so only the open request can hold the pulse back.
        f.now = f.now.addSecs(60);
        run(f.activity->pulse());
        QTRY_VERIFY(!f.activity->inFlight()); // a failed heartbeat is ignored
        QCOMPARE(f.beats(), 1);
        f.activity->dispose();
    }
};

QTEST_GUILESS_MAIN(TestPolling)
#include "test_polling.moc"
