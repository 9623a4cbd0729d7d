// Incidents against the built development backend: who sees which incidents, the report's checks, and the settlement
// of a report and of a payment by traffic and the reporter.

#include "devserver/devserver_process.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace quorvane::test;

namespace {

// A body that is not a JSON array gives an empty list instead of an error, so a refused request
// looks like no incidents. Callers notice through their checks on size or content.
QJsonArray listOf(const RawAnswer &answer)
{
    return QJsonDocument::fromJson(answer.body).array();
}

// Finds an incident by its exact text and returns the first match. Without a match the result is
// an empty object, whose id reads as 0, so the requests and checks that follow fail instead of
// hitting some other incident.
QJsonObject byDetails(const QJsonArray &list, const QString &details)
{
    for (const QJsonValue &v : list)
        if (v.toObject().value("details").toString() == details)
            return v.toObject();
    return {};
}

} // namespace

// One server process serves all the tests here, so what one test changes is still there for the
// next, and the declared order matters. The report checks come first and send only requests that
// must be refused; the later tests change records of their own or seeded ones.
class IncidentDevserverTest : public QObject
{
    Q_OBJECT

private slots:
    // If the server does not start, Qt Test skips the remaining tests, and the server's own output
    // is printed as the reason.
    void initTestCase() { QVERIFY2(m_server.started(), qPrintable(m_server.output())); }

    // Each row breaks one rule. A wrong role gives 403, a trip the user may not see gives 404 as
    // if it did not exist, and an invalid body gives 422.
    void theBackendChecksReports_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("traffic may not report")
            << "trafico" << QJsonObject { { "trip_id", "101" }, { "kind", "gps" }, { "details", "Sin señal" } } << 403;
        QTest::newRow("another driver's trip")
            << "conductora" << QJsonObject { { "trip_id", "101" }, { "kind", "gps" }, { "details", "Sin señal" } }
            << 404;
        QTest::newRow("another company's trip")
            << "conductor" << QJsonObject { { "trip_id", "201" }, { "kind", "gps" }, { "details", "Sin señal" } }
            << 404;
        // "unpaid" is a kind that incidents can have, yet a driver may not choose it in a report.
        QTest::newRow("unknown kind") << "conductor"
                                      << QJsonObject { { "trip_id", "101" }, { "kind", "unpaid" },
                                             { "details", "Sin señal" } }
                                      << 422;
        QTest::newRow("two letters") << "conductor"
                                     << QJsonObject { { "trip_id", "101" }, { "kind", "gps" }, { "details", "  ab " } }
                                     << 422;
    }
    void theBackendChecksReports()
    {
        QFETCH(QString, username);
        QFETCH(QJsonObject, body);
        QFETCH(int, status);
        const QString token = m_server.signIn(username).value("access_token").toString();
        QCOMPARE(m_server.request("POST", "/incidents", body, token).status, status);
    }

    void eachMemberSeesTheirOwn()
    {
        const QString driver = m_server.signIn("conductor").value("access_token").toString();
        // This account belongs to a second company, named by its code; the other sign-ins use the
        // default one.
        const QString other = m_server.signIn("chofer", kDemoPassword, "DEMO02").value("access_token").toString();
        const QString traffic = m_server.signIn("trafico").value("access_token").toString();
        const QJsonArray mine = listOf(m_server.request("GET", "/incidents", {}, driver));
        const QJsonArray all = listOf(m_server.request("GET", "/incidents", {}, traffic));
        QVERIFY(!mine.isEmpty());
        // Traffic must see more than this driver's incidents, which shows that its list is not
        // limited to one member.
        QVERIFY(all.size() > mine.size());
        for (const QJsonValue &v : all)
            QVERIFY(v.toObject().value("driver_name").toString() != QStringLiteral("Iván Chófer"));
        // Another company's incident reads as missing.
        const QJsonArray theirs = listOf(m_server.request("GET", "/incidents", {}, other));
        // Relies on the seeded data: this account has exactly one incident, and no earlier test
        // may add to it.
        QCOMPARE(theirs.size(), 1);
        const QString foreignId = QString::number(theirs[0].toObject().value("id").toInt());
        QCOMPARE(m_server.request("GET", "/incidents/" + foreignId, {}, traffic).status, 404);
        // Writing to the foreign incident is answered with 404 just like reading it, so neither
        // tells traffic that it exists.
        QCOMPARE(m_server.request("POST", "/incidents/" + foreignId + "/resolve", {}, traffic).status, 404);
        const QJsonObject unloading
            = byDetails(all, "Llevo dos horas en el muelle y no me asignan puerta de descarga.");
        // A record that was not found would read as 0 here as well. The next line settles it,
        // since unseen on an empty object reads as false.
        QCOMPARE(unloading.value("priority").toInt(), 0);
        QVERIFY(unloading.value("unseen").toBool());
    }

    // A driver's report reaches traffic unseen; the read mark, the resolution, and a payment's confirmation.
    void aReportIsSettled()
    {
        const QString driver = m_server.signIn("conductor").value("access_token").toString();
        const QString traffic = m_server.signIn("trafico").value("access_token").toString();
        const RawAnswer posted = m_server.request("POST", "/incidents",
            QJsonObject { { "trip_id", 101 }, { "kind", "late_arrival" }, { "details", "  Atasco en la A-23  " } },
            driver);
        QCOMPARE(posted.status, 201);
        const QString id = QString::number(posted.json().value("id").toInt());
        // The server stores the text trimmed; the blanks typed around it are gone.
        QCOMPARE(posted.json().value("details").toString(), QStringLiteral("Atasco en la A-23"));
        // The unseen flag is read on both sides of the read post, so the change can be put down to
        // that post.
        QVERIFY(m_server.request("GET", "/incidents/" + id, {}, traffic).json().value("unseen").toBool());
        QCOMPARE(m_server.request("POST", "/incidents/" + id + "/read", {}, traffic).status, 200);
        QVERIFY(!m_server.request("GET", "/incidents/" + id, {}, traffic).json().value("unseen").toBool());
        QCOMPARE(m_server.request("POST", "/incidents/" + id + "/resolve", {}, driver).status, 403);
        // A late arrival is not a payment, so marking it paid conflicts with its kind and gives
        // 409, although traffic has the right role.
        QCOMPARE(m_server.request("POST", "/incidents/" + id + "/mark-paid", {}, traffic).status, 409);
        QCOMPARE(m_server.request("POST", "/incidents/" + id + "/resolve", {}, traffic).status, 200);
        // Resolving twice is a conflict and not a silent success, so a client has to be ready for
        // 409 when someone else was faster.
        QCOMPARE(m_server.request("POST", "/incidents/" + id + "/resolve", {}, traffic).status, 409);

        // The open payment: traffic marks it paid, the driver confirms it arrived.
        const QJsonObject payment = byDetails(listOf(m_server.request("GET", "/incidents", {}, traffic)),
            "Falta por abonar el peaje adelantado por el conductor (18,40 €).");
        const QString paymentId = QString::number(payment.value("id").toInt());
        // The order is enforced: the driver cannot confirm a payment before traffic has marked it
        // paid.
        QCOMPARE(m_server.request("POST", "/incidents/" + paymentId + "/confirm-payment", {}, driver).status, 409);
        QCOMPARE(m_server.request("POST", "/incidents/" + paymentId + "/mark-paid", {}, traffic).status, 200);
        const RawAnswer confirmed = m_server.request(
            "POST", "/incidents/" + paymentId + "/confirm-payment", QJsonObject { { "received", true } }, driver);
        QCOMPARE(confirmed.status, 200);
        QCOMPARE(confirmed.json().value("status").toString(), QStringLiteral("resolved"));
    }

    // The cargo changes: who may ask for which, the reason's length, the state each needs; a request pauses the
    // trip and raises a cargo incident, which traffic's decision settles.
    void cargoChangesAreChecked()
    {
        const QString driver = m_server.signIn("conductor").value("access_token").toString();
        const QString other = m_server.signIn("conductora").value("access_token").toString();
        const QString traffic = m_server.signIn("trafico").value("access_token").toString();
        const QJsonObject note { { "note", "  El cliente anula  " } };
        // Every call goes to trip 101, so the steps below build on one another and their order
        // cannot be changed freely.
        const auto post = [this](const QString &change, const QJsonObject &body, const QString &token) {
            return m_server.request("POST", "/trips/101/cancellation/" + change, body, token);
        };
        QCOMPARE(post("request", note, traffic).status, 403);
        QCOMPARE(post("request", note, other).status, 404);
        QCOMPARE(post("request", QJsonObject { { "note", "  ab " } }, driver).status, 422);
        // Resuming needs a paused trip, and this one is still running because the requests above
        // were refused.
        QCOMPARE(post("resume", {}, traffic).status, 409);
        QCOMPARE(post("bogus", {}, traffic).status, 404);

        const RawAnswer paused = post("request", note, driver);
        QCOMPARE(paused.status, 200);
        QCOMPARE(paused.json().value("status").toString(), QStringLiteral("paused"));
        QCOMPARE(paused.json().value("cancellation_reason").toString(), QStringLiteral("El cliente anula"));
        // A second request on the paused trip conflicts, so there cannot be two open requests for
        // it.
        QCOMPARE(post("request", note, driver).status, 409);
        QCOMPARE(post("resume", {}, driver).status, 403);
        // The raised incident carries the trimmed reason as its details, which is how it is found
        // here.
        QJsonObject raised = byDetails(listOf(m_server.request("GET", "/incidents", {}, traffic)), "El cliente anula");
        QCOMPARE(raised.value("kind").toString(), QStringLiteral("cargo_cancellation"));
        QCOMPARE(raised.value("status").toString(), QStringLiteral("open"));
        const QString id = QString::number(raised.value("id").toInt());
        // A cargo incident cannot be closed by the ordinary resolve. It is settled only through
        // the decision on the trip, so that the trip is not left paused without an open incident.
        QCOMPARE(m_server.request("POST", "/incidents/" + id + "/resolve", {}, traffic).status, 409);

        const RawAnswer resumed = post("resume", {}, traffic);
        QCOMPARE(resumed.status, 200);
        QCOMPARE(resumed.json().value("status").toString(), QStringLiteral("in_progress"));
        QVERIFY(!resumed.json().contains("cancellation_reason"));
        // Fetched again, because raised is a copy of the earlier answer. Resuming has to clear the
        // reason from the trip and resolve the incident in one go.
        raised = byDetails(listOf(m_server.request("GET", "/incidents", {}, traffic)), "El cliente anula");
        QCOMPARE(raised.value("status").toString(), QStringLiteral("resolved"));
    }

private:
    DevserverProcess m_server;
};

QTEST_MAIN(IncidentDevserverTest)
#include "test_incident_devserver.moc"
