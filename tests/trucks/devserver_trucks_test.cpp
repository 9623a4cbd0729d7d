// The development backend's truck registry against the built server: traffic only and own company only, the plate
// rules, one registration per plate key, versions compared on every write, and assignment only of the company's
// active drivers and contractors to a working truck.

#include "devserver/devserver_process.h"
#include "support/task_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <algorithm>

using namespace quorvane;
using namespace quorvane::test;

namespace {

QJsonArray list(const RawAnswer &answer)
{
    return QJsonDocument::fromJson(answer.body).array();
}

QJsonObject byPlate(const QJsonArray &rows, const QString &plate)
{
    for (const QJsonValue &row : rows)
        if (row["plate"].toString() == plate)
            return row.toObject();
    return {};
}

} // namespace

class DevserverTrucksTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.started(), qPrintable(m_server.output()));
        m_dispatcher = m_server.accessToken(QStringLiteral("trafico"));
        m_driver = m_server.accessToken(QStringLiteral("conductor"));
        m_other = m_server.accessToken(QStringLiteral("gerente"), kDemoPassword, QStringLiteral("DEMO02"));
        QVERIFY(!m_dispatcher.isEmpty() && !m_driver.isEmpty() && !m_other.isEmpty());
    }

    // The demo catalog: versions, a broken-down truck, a plate seen in a working day but not registered, trucks
    // with and without drivers, positions and a running working day.
    void demoCatalog()
    {
        QCOMPARE(m_server.request("GET", "/fleet/catalog", {}, m_driver).status, 403);
        const RawAnswer answer = m_server.request("GET", "/fleet/catalog", {}, m_dispatcher);
        QCOMPARE(answer.status, 200);
        const QJsonArray rows = list(answer);
        bool broken = false, unregistered = false, withDriver = false, withoutDriver = false, running = false;
        for (const QJsonValue &row : rows) {
            const bool registered = row["truck_id"].isDouble();
            if (registered)
                QVERIFY(row["vehicle_version"].isDouble());
            broken |= row["operational"] == QJsonValue(false);
            unregistered |= !registered && row["last_position"].isObject();
            withDriver |= registered && row["driver_name"].isString();
            withoutDriver |= registered && !row["driver_name"].isString();
            running |= row["active"].toBool() && row["last_position"]["lat"].isDouble();
            QVERIFY(row["plate"] != QJsonValue("3344LMN")); // another company's truck
        }
        QVERIFY(broken && unregistered && withDriver && withoutDriver && running);
    }

    // The demo data is the same in every run of the backend: the broken-down truck keeps its id whatever order
    // the process's hashing gives its sets (one run with the fixed hash seed, the others with random ones).
    void demoIdsAreTheSameInEveryRun()
    {
        const QByteArray previous = qgetenv("QT_HASH_SEED");
        QList<int> ids;
        for (int run = 0; run < 5; ++run) {
            if (run == 0)
                qputenv("QT_HASH_SEED", "0");
            else
                qunsetenv("QT_HASH_SEED");
            DevserverProcess server;
            if (previous.isNull())
                qunsetenv("QT_HASH_SEED");
            else
                qputenv("QT_HASH_SEED", previous);
            QVERIFY2(server.started(), qPrintable(server.output()));
            const QJsonArray rows
                = list(server.request("GET", "/fleet/catalog", {}, server.accessToken(QStringLiteral("trafico"))));
            const auto broken = std::find_if(rows.begin(), rows.end(),
                [](const QJsonValue &row) { return row["operational"] == QJsonValue(false); });
            QVERIFY(broken != rows.end());
            const QJsonValue id = (*broken).toObject().value(QStringLiteral("truck_id"));
            QVERIFY(id.isDouble());
            ids.append(id.toInt());
        }
        QCOMPARE(ids, QList<int>(ids.size(), ids.first()));
    }

    // --seed-scale adds drivers with a truck and ten closed trips each to DEMO01, who sign in with the demo
    // password; an out-of-range scale starts no server.
    void largeCompany()
    {
        DevserverProcess large({ QStringLiteral("--seed-scale"), QStringLiteral("60") });
        QVERIFY2(large.started(), qPrintable(large.output()));
        const QString owner = large.signIn(QStringLiteral("owner")).value("access_token").toString();
        QVERIFY(!large.signIn(QStringLiteral("conductor0060")).value("access_token").toString().isEmpty());
        const QJsonArray trucks = list(large.request("GET", "/fleet/catalog", {}, owner));
        int added = 0;
        for (const QJsonValue &truck : trucks)
            added += truck["plate"].toString().endsWith(QLatin1String(" LRG")) && truck["truck_id"].isDouble();
        QCOMPARE(added, 60);
        QCOMPARE(
            byPlate(trucks, QStringLiteral("1060 LRG"))["driver_name"].toString(), QStringLiteral("Conductor 0060"));
        const QJsonArray staff = list(large.request("GET", "/staff", {}, owner));
        QString memberId;
        for (const QJsonValue &member : staff)
            if (member["username"].toString() == QLatin1String("conductor0060"))
                memberId = member["id"].toVariant().toString();
        QVERIFY(!memberId.isEmpty());
        const QJsonArray trips = list(
            large.request("GET", QStringLiteral("/trips?member_id=%1&include_activity=true").arg(memberId), {}, owner));
        QCOMPARE(trips.size(), 10);

        // The added notification histories lie behind the demo's own: the dispatcher's first page opens with the
        // demo's incident and holiday request, and the added ones come after them.
        const QString dispatcher = large.signIn(QStringLiteral("trafico")).value("access_token").toString();
        const QJsonObject first
            = QJsonDocument::fromJson(large.request("GET", "/notifications", {}, dispatcher).body).object();
        QStringList titles;
        for (const QJsonValue &item : first["items"].toArray())
            titles << item["title"].toString();
        const QString shown = titles.join(QStringLiteral(" | "));
        const auto firstAdded = std::find_if(
            titles.cbegin(), titles.cend(), [](const QString &title) { return title.contains(QLatin1String("LRG-")); });
        QVERIFY2(firstAdded != titles.cend() && first["next_cursor"].isString(), qPrintable(shown));
        for (const QString &demo : { QStringLiteral("Nueva incidencia"), QStringLiteral("Solicitud de vacaciones") })
            QVERIFY2(std::find(titles.cbegin(), firstAdded, demo) != firstAdded, qPrintable(shown));

        DevserverProcess refused({ QStringLiteral("--seed-scale"), QStringLiteral("-1") });
        QVERIFY(!refused.started());
    }

    void writes()
    {
        // Plates: trimmed, not empty, at most 20 characters; another company's truck is out of reach.
        QCOMPARE(m_server.request("POST", "/fleet/trucks", { { "plate", "   " } }, m_dispatcher).status, 422);
        QCOMPARE(
            m_server.request("POST", "/fleet/trucks", { { "plate", QString(21, 'A') } }, m_dispatcher).status, 422);
        QCOMPARE(m_server.request("POST", "/fleet/trucks", { { "plate", "NEW-1" } }, m_driver).status, 403);
        const RawAnswer created
            = m_server.request("POST", "/fleet/trucks", { { "plate", "  zz-77 ab " } }, m_dispatcher);
        QCOMPARE(created.status, 201);
        const int id = created.json()["id"].toInt();
        const int version = created.json()["version"].toInt();
        QCOMPARE(byPlate(list(m_server.request("GET", "/fleet/catalog", {}, m_dispatcher)), "zz-77 ab")["truck_id"],
            QJsonValue(id));
        // The same plate again, written otherwise (a retry): the existing truck, not a second one.
        const RawAnswer again = m_server.request("POST", "/fleet/trucks", { { "plate", "ZZ77AB" } }, m_dispatcher);
        QCOMPARE(again.status, 200);
        QCOMPARE(again.json()["id"].toInt(), id);
        QCOMPARE(again.json()["version"].toInt(), version);
        const QString truck = QStringLiteral("/fleet/trucks/%1").arg(id);
        QCOMPARE(
            m_server.request("POST", truck + "/unassign", { { "expected_version", version } }, m_other).status, 404);

        // Versions: a stale one is refused with 409 and changes nothing.
        QCOMPARE(
            m_server
                .request("PATCH", truck, { { "plate", "ZZ-78" }, { "expected_version", version + 1 } }, m_dispatcher)
                .status,
            409);
        QCOMPARE(m_server.request("PATCH", truck, { { "plate", "  " }, { "expected_version", version } }, m_dispatcher)
                     .status,
            422);
        RawAnswer renamed
            = m_server.request("PATCH", truck, { { "plate", "ZZ-78" }, { "expected_version", version } }, m_dispatcher);
        QCOMPARE(renamed.status, 200);
        int current = renamed.json()["version"].toInt();
        QVERIFY(current > version);

        // Assignment: the company's active drivers and contractors only, never to a broken-down truck.
        QCOMPARE(m_server
                     .request("POST", truck + "/assign", { { "member_id", 2 }, { "expected_version", current } },
                         m_dispatcher)
                     .status,
            422); // a dispatcher
        QCOMPARE(m_server
                     .request("POST", truck + "/assign", { { "member_id", 11 }, { "expected_version", current } },
                         m_dispatcher)
                     .status,
            422); // another company's driver
        QCOMPARE(m_server
                     .request("POST", truck + "/assign", { { "member_id", 5 }, { "expected_version", current } },
                         m_dispatcher)
                     .status,
            422); // a contractor still under review
        RawAnswer step = m_server.request("POST", truck + "/availability",
            { { "operational", false }, { "expected_version", current } }, m_dispatcher);
        QCOMPARE(step.status, 200);
        current = step.json()["version"].toInt();
        QCOMPARE(m_server
                     .request("POST", truck + "/assign", { { "member_id", 6 }, { "expected_version", current } },
                         m_dispatcher)
                     .status,
            409);
        step = m_server.request("POST", truck + "/availability",
            { { "operational", true }, { "expected_version", current } }, m_dispatcher);
        current = step.json()["version"].toInt();
        step = m_server.request(
            "POST", truck + "/assign", { { "member_id", 6 }, { "expected_version", current } }, m_dispatcher);
        QCOMPARE(step.status, 200);
        current = step.json()["version"].toInt();
        QCOMPARE(byPlate(list(m_server.request("GET", "/fleet/catalog", {}, m_dispatcher)), "ZZ-78")["driver_name"],
            QJsonValue("Lucía Autónoma"));

        // Removal leaves the list; registering the plate again brings the same truck back.
        step = m_server.request("POST", truck + "/remove", { { "expected_version", current } }, m_dispatcher);
        QCOMPARE(step.status, 200);
        QVERIFY(byPlate(list(m_server.request("GET", "/fleet/catalog", {}, m_dispatcher)), "ZZ-78").isEmpty());
        QCOMPARE(
            m_server.request("POST", "/fleet/trucks", { { "plate", "zz78" } }, m_dispatcher).json()["id"].toInt(), id);
    }

private:
    DevserverProcess m_server;
    QString m_dispatcher;
    QString m_driver;
    QString m_other;
};

QTEST_MAIN(DevserverTrucksTest)
#include "devserver_trucks_test.moc"
