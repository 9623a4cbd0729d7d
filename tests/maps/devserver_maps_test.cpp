// The development backend's places: twenty demo places with the member's rights on each, the checks of a place's
// body (422 per field), the rights of drivers and traffic, and the zone events of a place.
#include "devserver/devserver_process.h"
#include "support/task_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTimeZone>
#include <QTest>

using namespace quorvane;
using namespace quorvane::test;

// Starts one development backend and sends it real HTTP requests, then judges the status codes and
// JSON that come back. The tests share that process, its data and two access tokens, so a place
// created by one test would show up in the counts of another. Set-up moves the backend's clock
// before the first sign-in. The refusals of bodies are table driven, and the test that creates a
// place archives it before it ends.
class DevserverMapsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The zone events are those of the day's trips that have already happened: the clock is moved to the end of
        // the day, so that the events are there whatever the hour the test runs at.
        qputenv("QUORVANE_DEV_SETTABLE_CLOCK", "1");
        // A child process gets its environment when it starts, so the variable has to be set by
        // now. It is removed right after, so that no process started later inherits it.
        m_server = std::make_unique<DevserverProcess>();
        qunsetenv("QUORVANE_DEV_SETTABLE_CLOCK");
        QVERIFY2(m_server->started(), qPrintable(m_server->output()));
        const QTimeZone madrid("Europe/Madrid");
        const QDateTime now = QDateTime::currentDateTime().toTimeZone(madrid);
        const QDateTime evening(now.date(), QTime(23, 30), madrid);
        // The clock is only moved forward: at 09:00 in Madrid the step is 14.5 hours, 52200
        // seconds, and after 23:30 nothing is sent.
        if (now < evening) {
            const QJsonObject moved { { "advance_seconds", now.secsTo(evening) } };
            QCOMPARE(m_server->request("POST", "/dev/clock", moved).status, 200);
        }
        m_dispatcher = m_server->signIn(QStringLiteral("trafico")).value("access_token").toString();
        m_driver = m_server->signIn(QStringLiteral("conductor")).value("access_token").toString();
        // An empty token would make the later requests fail for the wrong reason. A failed check
        // in initTestCase makes Qt Test skip the test functions.
        QVERIFY(!m_dispatcher.isEmpty() && !m_driver.isEmpty());
    }
    void cleanupTestCase() { m_server.reset(); }

    void demoPlacesAndRights()
    {
        const QJsonArray all = QJsonDocument::fromJson(m_server->request("GET", "/pins", {}, m_dispatcher).body).array();
        QCOMPARE(all.size(), 20);
        QJsonObject facility;
        // The place is looked up by its title, so the test depends on no fixed id. If it is not
        // found, the object stays empty and the role check below fails.
        for (const QJsonValue &pin : all) {
            if (pin["title"].toString() == QStringLiteral("Plataforma Logística del Henares"))
                facility = pin.toObject();
        }
        QCOMPARE(facility.value("automation_role").toString(), QStringLiteral("facility"));
        QCOMPARE(facility.value("can_automate"), QJsonValue(true));
        const QJsonArray driverView
            = QJsonDocument::fromJson(m_server->request("GET", "/pins?search=henares", {}, m_driver).body).array();
        QVERIFY(!driverView.isEmpty());
        // Comparing with QJsonValue(false) also demands that the key is there: a missing key reads
        // as undefined, while toBool() would turn it into false and pass.
        QCOMPARE(driverView.first()["can_edit"], QJsonValue(false));
        const QString path = "/pins/" + QString::number(facility.value("id").toInt());
        QCOMPARE(m_server->request("POST", path + "/archive", {}, m_driver).status, 403);
        QCOMPARE(m_server->request("PATCH", path, { { "title", "Otro" } }, m_driver).status, 403);
        const QJsonArray events
            = QJsonDocument::fromJson(m_server->request("GET", path + "/zone-events", {}, m_dispatcher).body).array();
        QCOMPARE(m_server->request("GET", path + "/zone-events", {}, m_driver).status, 403);
        // The events of all trips come in the order they happened, a truck's events once each.
        QVERIFY(events.size() > 6);
        // The first event passes, since a non-empty text sorts after an empty one. The times are
        // compared as text and equal times are allowed.
        QString before;
        QSet<QString> seen;
        for (const QJsonValue &event : events) {
            const QString at = event["occurred_at"].toString();
            QVERIFY(!at.isEmpty() && at >= before);
            before = at;
            // Plate, kind, place and time together identify an event, so two trucks may arrive at
            // the same moment without counting as a repeat.
            const QString what = event["plate"].toString() + event["kind"].toString()
                + QString::number(event["pin_id"].toInt()) + at;
            QVERIFY2(!seen.contains(what), qPrintable(what));
            seen.insert(what);
        }
    }

    void bodyChecks_data()
    {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QString>("field");
        const QJsonObject ok { { "kind", "warehouse" }, { "title", "Nave" }, { "lat", 40.4 }, { "lng", -3.7 } };
        // The lambda holds its own copy of the valid body and changes a copy of that for each row,
        // so a row differs from a valid body in one field only.
        auto with = [ok](const char *key, const QJsonValue &value) {
            QJsonObject body = ok;
            body[key] = value;
            return body;
        };
        QTest::newRow("short title") << with("title", " a ") << "title";
        QTest::newRow("latitude out of range") << with("lat", 91) << "lat";
        QTest::newRow("latitude not a number") << with("lat", "40") << "lat";
        // Both pairs are valid numbers, so the refusal can only come from having fewer than three
        // corners.
        QTest::newRow("two-point zone") << with("zone", QJsonArray { QJsonArray { 40, -3 }, QJsonArray { 41, -3 } })
                                        << "zone";
        QTest::newRow("zone pair not numeric")
            << with("zone", QJsonArray { QJsonArray { 40, -3 }, QJsonArray { 41, -3 }, QJsonArray { "a", -4 } }) << "zone";
        // The lambda is called on the spot to build the 21 names. Each one is valid by itself,
        // which leaves their number as the reason for the refusal.
        QTest::newRow("21 names") << with("alternate_names", [] {
            QJsonArray names;
            for (int i = 0; i < 21; ++i)
                names.append(QStringLiteral("Nave %1").arg(i));
            return names;
        }()) << "alternate_names";
        QTest::newRow("one-letter name") << with("alternate_names", QJsonArray { "N" }) << "alternate_names";
        QTest::newRow("unknown role") << with("automation_role", "roof") << "automation_role";
        QTest::newRow("facility that is not one") << with("facility_pin_id", 102) << "facility_pin_id";
    }
    void bodyChecks()
    {
        QFETCH(QJsonObject, body);
        QFETCH(QString, field);
        // The request goes out as the dispatcher, who may create places, so a 403 for missing
        // rights cannot hide the 422.
        const RawAnswer answer = m_server->request("POST", "/pins", body, m_dispatcher);
        QCOMPARE(answer.status, 422);
        // Only the first error is read; the second element of its location names the field.
        QCOMPARE(answer.json()["detail"][0]["loc"][1].toString(), field);
    }

    void driverCreatesAndEditsDetails()
    {
        // A driver allowed to create places changes the name and notes of his own, never its zone; a driver without
        // that right creates nothing.
        const QJsonObject body { { "kind", "warehouse" }, { "title", "Nave Nueva" }, { "lat", 40.4 }, { "lng", -3.7 } };
        const QString other = m_server->signIn(QStringLiteral("conductora")).value("access_token").toString();
        // The same body is accepted from the other driver just below, so this 403 is about the
        // member and not the content.
        QCOMPARE(m_server->request("POST", "/pins", body, other).status, 403);
        const RawAnswer created = m_server->request("POST", "/pins", body, m_driver);
        QCOMPARE(created.status, 200);
        // Two separate flags: the creator does not get the full editing right, only the one for
        // details.
        QCOMPARE(created.json()["can_edit"], QJsonValue(false));
        QCOMPARE(created.json()["can_edit_details"], QJsonValue(true));
        const QString path = "/pins/" + QString::number(created.json()["id"].toInt());
        const RawAnswer patched = m_server->request("PATCH", path, { { "notes", "Muelle 2" } }, m_driver);
        QCOMPARE(patched.json()["notes"].toString(), QStringLiteral("Muelle 2"));
        // A proper triangle around the place's own position, so the 403 below is about the right
        // and not the shape.
        const QJsonArray zone { QJsonArray { 40.39, -3.71 }, QJsonArray { 40.39, -3.69 }, QJsonArray { 40.41, -3.7 } };
        QCOMPARE(m_server->request("PATCH", path, { { "zone", zone } }, m_driver).status, 403);
        // Archiving takes the place out of the list again and brings the count back to the 20 that
        // demoPlacesAndRights expects of the shared backend.
        QCOMPARE(m_server->request("POST", path + "/archive", {}, m_dispatcher).status, 200);
        const QJsonArray after = QJsonDocument::fromJson(m_server->request("GET", "/pins", {}, m_dispatcher).body).array();
        QCOMPARE(after.size(), 20);
    }

private:
    std::unique_ptr<DevserverProcess> m_server;
    QString m_dispatcher;
    QString m_driver;
};

// QTEST_MAIN supplies the main function that runs the private slots. The .moc include below it is
// needed because a class with Q_OBJECT is defined in this .cpp file.
QTEST_MAIN(DevserverMapsTest)
#include "devserver_maps_test.moc"
