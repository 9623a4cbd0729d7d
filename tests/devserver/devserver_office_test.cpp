// The development backend's traffic office records end to end: a traffic member's own shift, the extra-work offers
// traffic publishes and the report of the accepted extras, through the application's own client.

#include "devserver_process.h"

#include "api/api_test_support.h"

#include "quorvane/api/quorvane_api_exception.h"
#include "support/task_runner.h"

#include <QJsonArray>
#include <QTest>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// The returned handle carries the signed-in session in its own storage, so several users can be
// signed in to one server at once.
ClientHandle signedIn(DevserverProcess &server, const QString &username)
{
    ClientHandle client = server.client();
    run(client->login(QStringLiteral("DEMO01"), kDemoPassword, username));
    return client;
}

// Counts from the local date, so day(-1) is yesterday and day(1) tomorrow whenever the tests run;
// fixed dates would sooner or later fall in the past and be refused.
QString day(int offset)
{
    return QDate::currentDate().addDays(offset).toString(Qt::ISODate);
}

// The last day is found by going to the first of the next month and one day back, which handles
// month lengths and December: from 2024-02-01 it goes to 2024-03-01 and then to 2024-02-29.
QString monthRange()
{
    const QDate today = QDate::currentDate();
    const QDate first(today.year(), today.month(), 1);
    return QStringLiteral("from_date=%1&to_date=%2")
        .arg(first.toString(Qt::ISODate), first.addMonths(1).addDays(-1).toString(Qt::ISODate));
}

// The baseline that the table rows alter. It must stay acceptable as it stands, with service
// tomorrow and delivery the day after, or a refused row would no longer prove that its own change
// caused the refusal.
QJsonObject validOffer()
{
    return QJsonObject { { "work_type", "viajes" }, { "run_count", 2 }, { "title", "Extra de prueba" },
        { "description", "" }, { "origin", "Zaragoza (Plaza)" }, { "destination", "Huesca (Walqa)" },
        { "delivery_mode", "parking" }, { "parking_name", "Parking A-2 Camiones" }, { "parking_pin_id", "104" },
        { "parking_address", "Autovía del Nordeste km 12" }, { "delivery_date", day(2) }, { "delivery_time", "07:30" },
        { "service_date", day(1) }, { "start_time", "06:00" }, { "end_time", "14:00" }, { "price_cents", 20050 } };
}

} // namespace

class DevserverOfficeTest : public QObject
{
    Q_OBJECT

private slots:
    void trafficMemberStartsAndFinishesOwnShift();
    // Qt Test runs the function with the _data suffix first and then calls the test of the same
    // name once for each row.
    void extraOfferIsCheckedAndBuildsItsRoute_data();
    void extraOfferIsCheckedAndBuildsItsRoute();
    void extrasReportShowsEachViewerWhatIsTheirs();
};

void DevserverOfficeTest::trafficMemberStartsAndFinishesOwnShift()
{
    DevserverProcess server;
    QVERIFY(server.started());
    ClientHandle trafico = signedIn(server, "trafico");
    ClientHandle owner = signedIn(server, "owner");

    // Before any start the answer describes an earlier shift, already finished, so a caller has to
    // look at "active" and not at the presence of a shift.
    const QJsonObject last = run(trafico->get("/traffic/shifts/current"));
    QVERIFY(last.contains("started_at"));
    QCOMPARE(last.value("active").toBool(), false);

    const QJsonObject started = run(trafico->post("/traffic/shifts/start", QJsonObject()));
    QCOMPARE(started.value("active").toBool(), true);
    // One active shift at a time.
    QCOMPARE(failure(trafico->post("/traffic/shifts/start", QJsonObject())).status.value_or(0), 409);
    // The id arrives as a JSON number and is turned into text once for the paths below.
    const QString id = QString::number(started.value("id").toInt());
    // Another traffic member reads it, but only its owner finishes it.
    QCOMPARE(run(owner->get("/traffic/shifts/current?member_id=2")).value("id"), started.value("id"));
    // 403 and not 404, because the owner was just allowed to read this shift.
    QCOMPARE(failure(owner->post("/traffic/shifts/" + id + "/finish", QJsonObject())).status.value_or(0), 403);
    const QJsonObject finished = run(trafico->post("/traffic/shifts/" + id + "/finish", QJsonObject()));
    QCOMPARE(finished.value("active").toBool(), false);
    QVERIFY(!finished.value("finished_at").toString().isEmpty());
    // Finishing is not repeatable: the second call gets a conflict instead of the finished shift
    // again.
    QCOMPARE(failure(trafico->post("/traffic/shifts/" + id + "/finish", QJsonObject())).status.value_or(0), 409);

    // The calendar of a traffic member is the shifts the member recorded.
    const QJsonArray days
        = run(trafico->get("/work-calendar?month=" + QDate::currentDate().toString("yyyy-MM"))).value("days").toArray();
    // The list starts at the first of the month, so the index is the day number less one: on the
    // 17th it is 16.
    const QJsonObject today = days.at(QDate::currentDate().day() - 1).toObject();
    QCOMPARE(today.value("worked").toBool(), true);
    // Takes the last shift because the demo data may already hold others for today.
    QCOMPARE(today.value("shifts").toArray().last().toObject().value("source").toString(), QStringLiteral("traffic"));

    // Drivers have no traffic shift; members of another company read as missing.
    ClientHandle driver = signedIn(server, "conductor");
    QCOMPARE(failure(driver->get("/traffic/shifts/current")).status.value_or(0), 403);
    QCOMPARE(failure(trafico->get("/traffic/shifts/current?member_id=10")).status.value_or(0), 404);
    // Member 3 is the driver signed in above, a colleague of the caller. Asking for a driver's
    // shift by id gives 404, while the driver asking for his own gives 403.
    QCOMPARE(failure(trafico->get("/traffic/shifts/current?member_id=3")).status.value_or(0), 404);
}

// Each row holds the fields laid over validOffer() and the field name the refusal must mention.
void DevserverOfficeTest::extraOfferIsCheckedAndBuildsItsRoute_data()
{
    QTest::addColumn<QJsonObject>("changes");
    QTest::addColumn<QString>("field"); // empty: accepted

    QTest::newRow("valid") << QJsonObject() << QString();
    QTest::newRow("21 runs") << QJsonObject { { "run_count", 21 } } << "run_count";
    QTest::newRow("0 runs") << QJsonObject { { "run_count", 0 } } << "run_count";
    // The run count is only checked for "viajes"; with "jornada" even 99 passes.
    QTest::newRow("runs ignored for a day") << QJsonObject { { "work_type", "jornada" }, { "run_count", 99 } }
                                            << QString();
    // The window would run from 06:00 to 06:00. The refusal names start_time although the row
    // changes end_time.
    QTest::newRow("start equals end") << QJsonObject { { "end_time", "06:00" } } << "start_time";
    // QJsonValue() is sent as an explicit null. Half a window is refused, while the next row, with
    // both ends null, is accepted.
    QTest::newRow("only a start") << QJsonObject { { "end_time", QJsonValue() } } << "start_time";
    QTest::newRow("no window") << QJsonObject { { "start_time", QJsonValue() }, { "end_time", QJsonValue() } }
                               << QString();
    QTest::newRow("delivery before service") << QJsonObject { { "delivery_date", day(0) } } << "delivery_date";
    // Both dates move to yesterday; moving the service alone would leave the delivery rule
    // satisfied but the two days apart.
    QTest::newRow("service in the past") << QJsonObject { { "service_date", day(-1) }, { "delivery_date", day(-1) } }
                                         << "service_date";
    QTest::newRow("price too high") << QJsonObject { { "price_cents", 10000001 } } << "price_cents";
    QTest::newRow("negative price") << QJsonObject { { "price_cents", -1 } } << "price_cents";
    QTest::newRow("fractional price") << QJsonObject { { "price_cents", 10.5 } } << "price_cents";
    // 10000000 cents is the last accepted price; one cent more is the refused row above.
    QTest::newRow("highest price") << QJsonObject { { "price_cents", 10000000 } } << QString();
    // Three characters as sent, but a single one without the blanks around it.
    QTest::newRow("short origin") << QJsonObject { { "origin", " Z " } } << "origin";
    QTest::newRow("another company's parking") << QJsonObject { { "parking_pin_id", "204" } } << "parking_pin_id";
    QTest::newRow("a warehouse as parking") << QJsonObject { { "parking_pin_id", "101" } } << "parking_pin_id";
    QTest::newRow("unknown business") << QJsonObject { { "origin_business_id", 999999 } } << "origin_business_id";
}

void DevserverOfficeTest::extraOfferIsCheckedAndBuildsItsRoute()
{
    QFETCH(QJsonObject, changes);
    QFETCH(QString, field);
    // Static, so that one server start serves all rows. Accepted rows leave their offers in it, so
    // no row may count on how many offers exist.
    static DevserverProcess server;
    QVERIFY(server.started());
    QJsonObject body = validOffer();
    // insert() replaces a field of the baseline or adds one it lacks, such as origin_business_id.
    for (auto it = changes.begin(); it != changes.end(); ++it)
        body.insert(it.key(), it.value());
    const RawAnswer answer = server.request("POST", "/extra-offers", body,
        server.signIn("trafico").value("access_token").toString());
    if (!field.isEmpty()) {
        QCOMPARE(answer.status, 422);
        // Looks for the field name anywhere in the raw body and does not depend on how the error
        // is structured.
        QVERIFY2(answer.body.contains(field.toUtf8()), answer.body.constData());
        return;
    }
    QCOMPARE(answer.status, 201);
    // The tag is a C string; comparing it with a QByteArray compares the text and not the
    // pointers.
    if (QTest::currentDataTag() == QByteArray("valid")) {
        const QJsonObject route = answer.json().value("route_data").toObject();
        QCOMPARE(route.value("parking").toObject().value("name").toString(), QStringLiteral("Parking A-2 Camiones"));
        // Sent as the text "104", returned as a number.
        QCOMPARE(route.value("parking").toObject().value("pin_id").toInt(), 104);
        QCOMPARE(route.value("destination").toObject().value("name").toString(), QStringLiteral("Huesca (Walqa)"));
        QCOMPARE(route.value("delivery_time").toString(), QStringLiteral("07:30"));
        QCOMPARE(answer.json().value("price_cents").toInteger(), 20050);
    }
    // Drivers never publish.
    const RawAnswer driver = server.request("POST", "/extra-offers", validOffer(),
        server.signIn("conductor").value("access_token").toString());
    // The body is the valid offer, so the refusal can only come from the role.
    QCOMPARE(driver.status, 403);
}

void DevserverOfficeTest::extrasReportShowsEachViewerWhatIsTheirs()
{
    DevserverProcess server;
    QVERIFY(server.started());
    ClientHandle trafico = signedIn(server, "trafico");
    ClientHandle conductor = signedIn(server, "conductor");

    const QJsonObject all = run(trafico->get("/extras/report?" + monthRange()));
    QVERIFY(all.value("total_extras").toInt() >= 1);
    QStringList titles;
    for (const QJsonValue &item : all.value("items").toArray())
        titles << item.toObject().value("title").toString();
    QVERIFY(titles.contains(QStringLiteral("Extra de sábado")));

    // A driver reads only his own extras, also when asking for all; a colleague's are refused.
    const QJsonObject own = run(conductor->get("/extras/report?" + monthRange()));
    for (const QJsonValue &item : own.value("items").toArray())
        QCOMPARE(item.toObject().value("member_id").toInt(), 3);
    // Without this the loop above would pass on an empty report.
    QVERIFY(!own.value("items").toArray().isEmpty());
    QCOMPARE(failure(conductor->get("/extras/report?" + monthRange() + "&member_id=4")).status.value_or(0), 403);
    // A colleague's extras are forbidden to a driver, whereas a member outside the company is
    // reported as missing even to traffic.
    QCOMPARE(failure(trafico->get("/extras/report?" + monthRange() + "&member_id=11")).status.value_or(0), 404);
    // Fixed dates are fine here, since what is refused is a range that ends before it begins.
    QCOMPARE(failure(trafico->get("/extras/report?from_date=2026-03-31&to_date=2026-03-01")).status.value_or(0), 422);

    const QJsonObject saturday = own.value("items").toArray().first().toObject();
    QCOMPARE(saturday.value("route_data").toObject().value("parking").toObject().value("name").toString(),
        QStringLiteral("Parking A-2 Camiones"));
    QCOMPARE(saturday.value("run_count").toInt(), 2);
}

// Runs under a QCoreApplication, which gives the network calls their event loop without needing a
// display.
QTEST_GUILESS_MAIN(DevserverOfficeTest)
#include "devserver_office_test.moc"
