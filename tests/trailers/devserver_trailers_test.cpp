// The development backend's trailer stock against the built server: drivers read, traffic writes its own
// company's rows, version guards answer 409 with a detail object, and malformed input 422.

#include "devserver/devserver_process.h"
#include "support/task_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace quorvane;
using namespace quorvane::test;

// Checks reading and writing of the trailer stock on a running server for a dispatcher, a driver
// and a user of another company. The directory is read first in its initial state, then a table of
// writes is sent row by row, and a last read confirms what the accepted ones left behind. Since
// the rows share one server, their order is part of the test: version numbers in later rows count
// on earlier accepted writes, and on refused ones having changed nothing.
class DevserverTrailersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // If the server did not start, its output is the failure message and Qt Test skips the
        // slots that follow.
        QVERIFY2(m_server.started(), qPrintable(m_server.output()));
        m_dispatcher = m_server.accessToken(QStringLiteral("trafico"));
        m_driver = m_server.accessToken(QStringLiteral("conductor"));
        // The company code makes this a user of another company, for whom the rows used here
        // should not exist.
        m_other = m_server.accessToken(QStringLiteral("gerente"), kDemoPassword, QStringLiteral("DEMO02"));
        QVERIFY(!m_dispatcher.isEmpty() && !m_driver.isEmpty() && !m_other.isEmpty());
    }

    // Must come before the writes, which change the rows. The driver's token is used for the full
    // list to show that reading needs no dispatcher.
    void directory()
    {
        const RawAnswer all = m_server.request("GET", "/deposits?directory=true&include_assigned=true", {}, m_driver);
        QCOMPARE(all.status, 200);
        const QJsonArray rows = QJsonDocument::fromJson(all.body).array();
        QStringList places;
        for (const QJsonValue &v : rows)
            places << v.toObject().value("parking_name").toString();
        // The names hold accented letters, so they are decoded as UTF-8 before the comparison.
        for (const char *name : { "Depósito Coslada", "Parking Plaza Zaragoza", "Conservas del Ebro" })
            QVERIFY2(places.contains(QString::fromUtf8(name)), name);
        // %3A is the encoded colon, so the filter asks for the key dock:9003.
        const RawAnswer dock
            = m_server.request("GET", "/deposits?directory=true&include_assigned=true&parking_key=dock%3A9003", {},
                m_dispatcher);
        for (const QJsonValue &v : QJsonDocument::fromJson(dock.body).array())
            QCOMPARE(v.toObject().value("storage_key").toString(), QStringLiteral("dock:9003"));
        // The loop above passes on an empty list without checking anything, so at least one row is
        // demanded here.
        QVERIFY(!QJsonDocument::fromJson(dock.body).array().isEmpty());
        // Another company sees none of these rows.
        const RawAnswer other = m_server.request("GET", "/deposits?directory=true", {}, m_other);
        QCOMPARE(QJsonDocument::fromJson(other.body).array().size(), 0);
    }

    // In order: each row may rely on the state the rows above left.
    void writes_data()
    {
        // The values of a row are streamed in the order of these columns; an empty code means that
        // no code is checked.
        QTest::addColumn<QString>("who");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        const QJsonObject reason { { "reason", "Vendido a otra empresa" } };
        QTest::newRow("driver couples") << "driver" << QByteArray("POST") << "/empty-trailers/601/couple"
                                        << QJsonObject { { "member_id", "3" } } << 403 << "";
        // The body is the same as in the next row. The other company gets 404 for the trailer,
        // while the dispatcher, who can see it, gets 422 for the member.
        QTest::newRow("other company assigns") << "other" << QByteArray("POST") << "/deposits/501/assign"
                                               << QJsonObject { { "member_id", 11 }, { "expected_version", 1 } }
                                               << 404 << "";
        QTest::newRow("unknown member") << "dispatcher" << QByteArray("POST") << "/deposits/501/assign"
                                        << QJsonObject { { "member_id", 11 }, { "expected_version", 1 } } << 422
                                        << "";
        // The version must be a number: "1" is refused although 1 would be current. Member ids in
        // the couple rows, by contrast, are sent as text.
        QTest::newRow("version as text") << "dispatcher" << QByteArray("POST") << "/deposits/501/assign"
                                         << QJsonObject { { "member_id", 3 }, { "expected_version", "1" } } << 422
                                         << "";
        // The trailer is at version 1, so 0 stands for a screen loaded before the last change.
        QTest::newRow("stale assignment") << "dispatcher" << QByteArray("POST") << "/deposits/501/assign"
                                          << QJsonObject { { "member_id", 3 }, { "expected_version", 0 } } << 409
                                          << "assignment_changed";
        // Version 1 still fits because the refused rows above did not raise it. This write does,
        // to 2, which the last slot checks.
        QTest::newRow("assign") << "dispatcher" << QByteArray("POST") << "/deposits/501/assign"
                                << QJsonObject { { "member_id", 3 }, { "expected_version", 1 } } << 200 << "";
        // A trailer that is still being loaded cannot be assigned; the loading ready row below
        // ends that wait.
        QTest::newRow("awaiting trailer assigned")
            << "dispatcher" << QByteArray("POST") << "/deposits/504/assign"
            << QJsonObject { { "member_id", 3 }, { "expected_version", 0 } } << 409 << "loading_pending";
        QTest::newRow("stale loading") << "dispatcher" << QByteArray("POST") << "/deposits/504/loading-ready"
                                       << QJsonObject { { "cargo_loaded", true }, { "expected_version", 0 } } << 409
                                       << "loading_changed";
        // With the current version 1 the same body as above goes through, so the version alone
        // made the difference.
        QTest::newRow("loading ready") << "dispatcher" << QByteArray("POST") << "/deposits/504/loading-ready"
                                       << QJsonObject { { "cargo_loaded", true }, { "expected_version", 1 } } << 200
                                       << "";
        // Four characters with the blanks but two without, so the reason is trimmed before its
        // length is judged. The version is current and does not cause the refusal.
        QTest::newRow("short reason") << "dispatcher" << QByteArray("POST") << "/deposits/502/inventory-correction"
                                      << QJsonObject { { "reason", " ab " }, { "mode", "left_depot" },
                                             { "cancel_pickup", true }, { "expected_assignment_version", 2 } }
                                      << 422 << "";
        // A driver is due to collect this trailer, and the correction would take it away from
        // them, so cancelling the pickup must be stated explicitly.
        QTest::newRow("pickup not cancelled")
            << "dispatcher" << QByteArray("POST") << "/deposits/502/inventory-correction"
            << QJsonObject { { "reason", "Descargado aquí" }, { "mode", "empty_here" }, { "cancel_pickup", false },
                   { "expected_assignment_version", 2 } }
            << 409 << "pickup_assigned";
        // Agreeing to cancel is not enough when the assignment has changed since: version 1 is
        // sent where 2 is current.
        QTest::newRow("stale correction") << "dispatcher" << QByteArray("POST") << "/deposits/502/inventory-correction"
                                          << QJsonObject { { "reason", "Descargado aquí" }, { "mode", "empty_here" },
                                                 { "cancel_pickup", true }, { "expected_assignment_version", 1 } }
                                          << 409 << "assignment_changed";
        QTest::newRow("correction") << "dispatcher" << QByteArray("POST") << "/deposits/502/inventory-correction"
                                    << QJsonObject { { "reason", "Descargado aquí" }, { "mode", "empty_here" },
                                           { "cancel_pickup", true }, { "expected_assignment_version", 2 } }
                                    << 200 << "";
        // Couples entry 601, and the next row undoes it, so the removal further down meets a
        // trailer that is not on a truck.
        QTest::newRow("couple") << "dispatcher" << QByteArray("POST") << "/empty-trailers/601/couple"
                                << QJsonObject { { "member_id", "4" } } << 200 << "";
        QTest::newRow("uncouple") << "dispatcher" << QByteArray("POST") << "/empty-trailers/601/uncouple"
                                  << QJsonObject {} << 200 << "";
        // Version 3 is not the current one; the removal after it succeeds with 0, so coupling and
        // uncoupling did not raise the assignment version.
        QTest::newRow("removal, stale version")
            << "dispatcher" << QByteArray("POST") << "/empty-trailers/601/remove"
            << QJsonObject { { "reason", "Vendido" }, { "cancel_pickup", false }, { "expected_assignment_version", 3 } }
            << 409 << "assignment_changed";
        QTest::newRow("removal") << "dispatcher" << QByteArray("POST") << "/empty-trailers/601/remove"
                                 << QJsonObject { { "reason", "Vendido" }, { "cancel_pickup", false },
                                        { "expected_assignment_version", 0 } }
                                 << 200 << "";
        // Brings the entry back, which the metadata rows need, as they edit 601 again.
        QTest::newRow("restore") << "dispatcher" << QByteArray("POST") << "/empty-trailers/601/restore"
                                 << QJsonObject {} << 200 << "";
        // The first restore already ended the removal, so a repeat is a conflict and not a silent
        // success.
        QTest::newRow("restore twice") << "dispatcher" << QByteArray("POST") << "/empty-trailers/601/restore"
                                       << QJsonObject {} << 409 << "trailer_not_removed";
        QTest::newRow("short title") << "dispatcher" << QByteArray("PATCH") << "/trailer-inventory/empty/601/metadata"
                                     << QJsonObject { { "title", "x" }, { "description", "" } } << 422 << "";
        QTest::newRow("unknown key") << "dispatcher" << QByteArray("PATCH") << "/trailer-inventory/empty/601/metadata"
                                     << QJsonObject { { "title", "Lona" }, { "plate", "X" } } << 422 << "";
        // Entry 601 is in the empty stock; asking for it as loaded finds nothing, so id and source
        // must agree.
        QTest::newRow("wrong source") << "dispatcher" << QByteArray("PATCH")
                                      << "/trailer-inventory/loaded/601/metadata"
                                      << QJsonObject { { "title", "Lona" }, { "description", "" } } << 404 << "";
        // The title is sent with blanks around it and is expected without them in the last slot.
        QTest::newRow("metadata") << "dispatcher" << QByteArray("PATCH") << "/trailer-inventory/empty/601/metadata"
                                  << QJsonObject { { "title", " Lona 13,6 " }, { "description", "Techo nuevo" } }
                                  << 200 << "";
    }
    // Runs once per row. Each row is a separate call, so a failing one does not stop the rest, and
    // later rows may then fail because the state they expect is missing.
    void writes()
    {
        QFETCH(QString, who);
        QFETCH(QByteArray, method);
        QFETCH(QString, target);
        QFETCH(QJsonObject, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        // Any name other than these two acts as the dispatcher.
        const QString token = who == QLatin1String("driver") ? m_driver
            : who == QLatin1String("other")                  ? m_other
                                                             : m_dispatcher;
        const RawAnswer answer = m_server.request(method, target, body, token);
        // The body is the failure message, because the server's explanation says more than two
        // differing numbers.
        QVERIFY2(answer.status == status, answer.body.constData());
        // Input errors have a list in detail, conflicts an object with a code, which is read
        // below.
        if (status == 422)
            QVERIFY(answer.json().value("detail").isArray());
        if (!code.isEmpty())
            QCOMPARE(answer.json().value("detail").toObject().value("code").toString(), code);
    }

    // The writes above show in the directory.
    void directoryAfterWrites()
    {
        // Assigned trailers are included on purpose: 501 now has a driver and has to be in the
        // list for the checks.
        const RawAnswer all
            = m_server.request("GET", "/deposits?directory=true&include_assigned=true", {}, m_dispatcher);
        QHash<int, QJsonObject> byId;
        for (const QJsonValue &v : QJsonDocument::fromJson(all.body).array())
            byId.insert(v.toObject().value("id").toInt(), v.toObject());
        QCOMPARE(byId.value(501).value("assigned_member_id").toInt(), 3);
        // Started at 1 and raised once by the accepted assignment; the stale and malformed
        // attempts did not count.
        QCOMPARE(byId.value(501).value("assignment_version").toInt(), 2);
        QCOMPARE(byId.value(504).value("awaiting_loading").toBool(), false);
        // The correction with mode empty_here keeps the row in the directory and changes its load
        // state.
        QCOMPARE(byId.value(502).value("load_state").toString(), QStringLiteral("empty"));
        QCOMPARE(byId.value(601).value("title").toString(), QStringLiteral("Lona 13,6"));
        // After uncoupling the key has to be gone, not merely null.
        QVERIFY(!byId.value(601).contains("coupled_member_id"));
    }

private:
    // Shared by the slots and table rows, so that writes stay visible to the final read.
    DevserverProcess m_server;
    QString m_dispatcher;
    QString m_driver;
    QString m_other;
};

QTEST_MAIN(DevserverTrailersTest)
#include "devserver_trailers_test.moc"
