// The development backend's demo fleet: traffic only, the trucks move on with the backend's clock, every live
// answer carries the backend's Date, the parked truck is in the catalog only and the pending one has no road
// position, and a shift's detail is found by its percent-encoded id.
#include "devserver/devserver_process.h"
#include "quorvane/fleet/live_fleet.h"
#include "quorvane/fleet/smooth_truck_layer.h"
#include "support/task_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QTest>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// A body that is not a JSON array gives an empty list, so a bad answer shows up in the callers'
// size checks.
QJsonArray list(const RawAnswer &answer)
{
    return QJsonDocument::fromJson(answer.body).array();
}

} // namespace

// The tests share one backend process and two sign-ins. demoFleetMoves puts that backend's clock
// forward and nothing here puts it back, so a test declared after it would see the later time.
class DevserverFleetTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The variable must be set before the process object is made, because a child process
        // takes its environment when it starts. It is removed straight after, so that it does not
        // leak into anything started later.
        qputenv("QUORVANE_DEV_SETTABLE_CLOCK", "1");
        m_server = std::make_unique<DevserverProcess>();
        qunsetenv("QUORVANE_DEV_SETTABLE_CLOCK");
        QVERIFY2(m_server->started(), qPrintable(m_server->output()));
        m_dispatcher = m_server->signIn(QStringLiteral("trafico")).value("access_token").toString();
        m_driver = m_server->signIn(QStringLiteral("conductor")).value("access_token").toString();
        QVERIFY(!m_dispatcher.isEmpty() && !m_driver.isEmpty());
    }
    void cleanupTestCase() { m_server.reset(); }

    void access_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("driver");
        QTest::addColumn<int>("status");
        // Three paths with two roles give six rows: the driver is refused with 403 and the
        // dispatcher gets 200.
        for (const char *path : { "/fleet/vehicles", "/fleet/live-positions", "/fleet/catalog" }) {
            QTest::newRow(QByteArray("driver ") + path) << path << true << 403;
            QTest::newRow(QByteArray("dispatcher ") + path) << path << false << 200;
        }
        QTest::newRow("unknown shift") << "/fleet/shifts/nope" << false << 404;
        // The status is the same as for an unknown id, so it does not reveal that the shift
        // exists.
        QTest::newRow("other company's shift") << "/fleet/shifts/demo-2-1" << false << 404;
    }
    void access()
    {
        QFETCH(QString, path);
        QFETCH(bool, driver);
        QFETCH(int, status);
        QCOMPARE(m_server->request("GET", path, {}, driver ? m_driver : m_dispatcher).status, status);
    }

    void demoFleetMoves()
    {
        const RawAnswer first = m_server->request("GET", "/fleet/vehicles", {}, m_dispatcher);
        QCOMPARE(first.status, 200);
        // The C locale is needed because HTTP dates use English day and month names whatever the
        // machine's language.
        const QDateTime date = QLocale::c().toDateTime(
            QString::fromLatin1(first.header("Date")), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
        QVERIFY2(date.isValid(), first.header("Date").constData());
        const QJsonArray rows = list(first);
        QCOMPARE(rows.size(), 11); // twelve trucks, one of them parked
        int onRoad = 0, pending = 0, waits = 0;
        for (const QJsonValue &row : rows) {
            // A row that yields a map fix counts as on the road; one with a position object but no
            // fix counts as pending. The expected 10 and 1 add up to the 11 rows, so no row is
            // left without a position.
            if (TruckMapFix::fromRow(row.toObject()))
                ++onRoad;
            else if (row["last_position"].isObject())
                ++pending;
        }
        waits = recordedTrafficWaits(rows).size();
        QCOMPARE(onRoad, 10);
        QCOMPARE(pending, 1);
        QCOMPARE(waits, 1);
        const QJsonArray catalog = list(m_server->request("GET", "/fleet/catalog", {}, m_dispatcher));
        QCOMPARE(catalog.size(), 13); // the twelve and a broken-down truck whose working day ended

        // The trucks drive on with the backend's clock, at believable speeds.
        QCOMPARE(m_server->request("POST", "/dev/clock", QJsonObject { { "advance_seconds", 10 } }).status, 200);
        const QJsonArray later = list(m_server->request("GET", "/fleet/live-positions", {}, m_dispatcher));
        QCOMPARE(later.size(), 10);
        int moved = 0;
        for (const QJsonValue &row : rows) {
            const auto before = TruckMapFix::fromRow(row.toObject());
            for (const QJsonValue &live : later) {
                // Rows without an earlier fix are skipped here, which also makes the dereference
                // of before below valid. The two answers are matched by shift id, not by their
                // order.
                if (!before || live["shift_id"] != row["shift_id"])
                    continue;
                const auto after = TruckMapFix::fromRow(live.toObject());
                QVERIFY(after);
                const double metres = fleetMeters(before->position, after->position);
                // In the 10 s advanced, 100 km/h covers about 278 m; with 60 m of slack the limit
                // is about 338 m.
                QVERIFY2(metres < 10 * 100 / 3.6 + 60, qPrintable(QString::number(metres))); // under 100 km/h
                moved += metres > 5;
            }
        }
        // Of the ten trucks on the road, up to two may have moved 5 m or less.
        QVERIFY(moved >= 8);

        const QString shift = rows[0]["shift_id"].toString();
        const QJsonObject detail = m_server->request("GET", "/fleet/shifts/" + shift, {}, m_dispatcher).json();
        QCOMPARE(detail["black_stops"].toArray().size(), 2);
        QCOMPARE(m_server->request("GET", "/fleet/shifts/" + shift + "/zone-events", {}, m_dispatcher).status, 200);
    }

private:
    std::unique_ptr<DevserverProcess> m_server;
    QString m_dispatcher;
    QString m_driver;
};

QTEST_MAIN(DevserverFleetTest)
#include "devserver_fleet_test.moc"
