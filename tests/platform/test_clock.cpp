/*
 * Checks that Clock can be fixed, advanced and reset, and that its monotonic time follows advances
 * but not changes of the wall time. The overrides are static and outlive a test, so cleanup()
 * removes them after each one.
 */
#include "platform_tests.h"

#include "platform/clock.h"

#include <QTest>
#include <QTimeZone>

using namespace quorvane;

class ClockTest : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { Clock::resetForTesting(); }

    void testControlsMoveTheClock()
    {
        // This local time occurs twice in Madrid, as clocks go back from 03:00 to 02:00 that
        // night, so the instant is also compared in milliseconds since the epoch.
        const QDateTime fixed(QDate(2024, 10, 27), QTime(2, 30), QTimeZone(QByteArrayLiteral("Europe/Madrid")));
        Clock::setNowForTesting(fixed);
        QCOMPARE(Clock::now(), fixed);
        QCOMPARE(Clock::now().timeSpec(), Qt::UTC);
        QCOMPARE(Clock::now().toMSecsSinceEpoch(), fixed.toMSecsSinceEpoch());

        const qint64 before = Clock::monotonicMs();
        Clock::advanceForTesting(90 * 60 * 1000);
        QCOMPARE(Clock::now(), fixed.addSecs(90 * 60));
        // Real time may also pass between the two readings, hence at least 5,400,000 ms and not
        // exactly that.
        QVERIFY(Clock::monotonicMs() - before >= 90 * 60 * 1000);
    }

    void monotonicIgnoresWallClockChanges()
    {
        const qint64 start = Clock::monotonicMs();
        Clock::setNowForTesting(QDateTime::currentDateTimeUtc().addDays(-400));
        const qint64 afterBackwards = Clock::monotonicMs();
        QVERIFY(afterBackwards >= start);
        // The wall clock jumped 400 days; a minute leaves room for a slow run only.
        QVERIFY(afterBackwards - start < 60 * 1000);
        Clock::setNowForTesting(QDateTime::currentDateTimeUtc().addDays(400));
        QVERIFY(Clock::monotonicMs() - start < 60 * 1000);
    }

    void resetReturnsToTheRealClock()
    {
        Clock::setNowForTesting(QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC));
        Clock::advanceForTesting(1000);
        const qint64 advanced = Clock::monotonicMs();
        Clock::resetForTesting();
        QVERIFY(qAbs(Clock::now().msecsTo(QDateTime::currentDateTimeUtc())) < 60 * 1000);
        // The reset drops the 1000 ms advance, so the reading falls below the earlier one as long
        // as less than a second has passed.
        QVERIFY(Clock::monotonicMs() < advanced);

        // Advancing without a fixed time moves the running wall clock.
        Clock::advanceForTesting(3600 * 1000);
        const qint64 ahead = QDateTime::currentDateTimeUtc().msecsTo(Clock::now());
        QVERIFY(ahead > 3590 * 1000 && ahead < 3610 * 1000);
    }
};

PLATFORM_TEST(ClockTest)
#include "test_clock.moc"
