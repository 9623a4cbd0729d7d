// A demo driver's day against the built development backend: today's trips in work order, the stop steps with the
// carta de porte check, a reorder and a delivery refusal; traffic and a contractor open the trip's detail. The
// backend refuses what the client only hides. Screenshots of the pages are kept in "trip-screens".

#include "devserver/devserver_process.h"
#include "shown_widget.h"

#include "platform/app_lifecycle.h"
#include "platform/navigator.h"
#include "quorvane/shell/authenticated_shell.h"
#include "quorvane/trips/driver_journeys_page.h"
#include "quorvane/ui/keyed_card_column.h"
#include "quorvane/trip_records/stop_progress.h"
#include "quorvane/trips/trip_stops_page.h"
#include "support/task_runner.h"

#include <QAbstractButton>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// Compares only the end of the label, so text placed before the wording does not prevent a match.
// Hidden buttons are passed over and the first visible match wins. Null means nothing matches yet,
// which lets a QTRY_ macro call this again until a dialog has opened.
QAbstractButton *buttonWithText(QWidget *root, const QString &text)
{
    for (QAbstractButton *b : root->findChildren<QAbstractButton *>())
        if (b->isVisible() && b->text().endsWith(text))
            return b;
    return nullptr;
}

// The wait runs the event loop for 150 ms, so pending layout and painting can happen before the
// grab. The folder is relative to the working directory. The result of save is ignored: a picture
// that cannot be written does not fail the test.
void shoot(QWidget *host, const QString &name)
{
    QTest::qWait(150);
    const QString shots = QDir::current().filePath(QStringLiteral("trip-screens"));
    QDir().mkpath(shots);
    host->grab().save(shots + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// One signed-in user with an authenticated shell in its own visible window. The navigator exists
// before the constructor body runs, because its member initializer creates it.
struct Session
{
    // The order is fixed: the login has to come before the two reads made with the same client,
    // and their answers are constructor arguments of the shell. Both callbacks given to the shell
    // do nothing.
    Session(DevserverProcess &server, const QString &username) : client(server.client())
    {
        run(client->login(QStringLiteral("DEMO01"), kDemoPassword, username));
        const QJsonObject me = run(client->get(QStringLiteral("/me")));
        const QJsonObject company = run(client->get(QStringLiteral("/company/current")));
        shell = new AuthenticatedShell(
            client.api.get(), me, company, [] {}, [](const QString &) {});
        navigator->host()->resize(1100, 1000);
        navigator->setRoot(shell);
        navigator->host()->show();
    }
    // The shell is disposed while its window still exists, and only then is the host deleted. The
    // check covers a shell that is already gone, in which case the QPointer reads as null.
    ~Session()
    {
        if (shell)
            shell->dispose();
        delete navigator->host();
    }

    ClientHandle client;
    Navigator *navigator = new Navigator;
    QPointer<AuthenticatedShell> shell;
};

} // namespace

// QTest runs the slots in the order they are declared, and most of them share one backend process,
// so what one test writes is there for the next. A new test must not touch data that a later one
// expects unchanged, such as the unsaved work order of member 4.
class TripsDevserverTest : public QObject
{
    Q_OBJECT

private slots:
    // A failure here makes QTest skip the test functions, so a backend that did not start is
    // reported once, with its own output as the message.
    void initTestCase()
    {
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Resumed);
        QVERIFY2(m_server.started(), qPrintable(m_server.output()));
    }
    // The lifecycle object is a shared instance, so the forced state is taken back at the end.
    void cleanupTestCase() { AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Unknown); }

    // One continuous scenario: each part starts from the state the part before it left in the
    // backend and on the page, so the blocks cannot be reordered freely.
    void aDriverWorksTheDay()
    {
        Session s(m_server, "conductor");
        DriverJourneysPage *day = nullptr;
        // The assignment is inside the polled expression, so the search is repeated until the
        // shell has created the page, and the pointer is set when the check passes.
        QTRY_VERIFY((day = s.shell->findChild<DriverJourneysPage *>()));
        // An idle page alone is not enough, since it may also be idle before its first load; the
        // non-empty list shows that an answer has arrived.
        QTRY_VERIFY_WITH_TIMEOUT(!day->loading() && !day->loadInFlight() && !day->dayTrips().isEmpty(), 15000);
        QVERIFY(!day->error());
        // Today's work order: the running trip, then the afternoon's, the paused one; the empty-trailer movement
        // apart; tomorrow's trips ahead; this morning's closed one below.
        QStringList numbered;
        for (const QJsonObject &trip : day->numberedTrips())
            numbered << recordId(trip);
        // As many as the seed gives: the board's active trips without the empty-trailer movement, the running one,
        // the afternoon's and the paused one among them.
        QStringList seeded;
        const QString today = QDate::currentDate().toString(Qt::ISODate);
        for (const QJsonValue &value :
            run(s.client->getList("/trips?day=" + today + "&include_stops=true&daily_board=true"))) {
            const QJsonObject trip = value.toObject();
            const QString status = trip.value("status").toString();
            QList<QJsonObject> stops;
            for (const QJsonValue &stop : trip.value("stops").toArray())
                stops << stop.toObject();
            // Builds the expected set from the backend's raw answer with the rule the page should
            // follow: three active states, minus the empty-trailer movement.
            if ((status == "scheduled" || status == "in_progress" || status == "paused")
                && !isEmptyTrailerMovement(trip, stops))
                seeded << recordId(trip);
        }
        // Without a minimum, two empty lists would compare equal and the test would prove nothing.
        QVERIFY(seeded.size() >= 3);
        // The sizes are compared as well because sets drop duplicates: 101, 102, 121, 101 against
        // 101, 102, 121 gives equal sets, but 4 is not 3.
        QCOMPARE(numbered.size(), seeded.size());
        QCOMPARE(QSet<QString>(numbered.cbegin(), numbered.cend()), QSet<QString>(seeded.cbegin(), seeded.cend()));
        for (const char *id : { "101", "102", "121" })
            QVERIFY2(numbered.contains(id), id);
        QTRY_VERIFY(day->upcomingTrips().size() >= 2);
        QVERIFY(day->cards()->card("ordered-trip-101"));
        shoot(s.navigator->host(), "driver-day");

        // The running trip waits for its unloading to start.
        QWidget *card = day->cards()->card("ordered-trip-101");
        QPushButton *step = nullptr;
        QTRY_VERIFY((step = shown(card, "cardStep")));
        // The button carries its next step in the "action" property, so the test reads that
        // instead of the translated label.
        QCOMPARE(step->property("action").toString(), QStringLiteral("start"));
        step->click();
        QTRY_VERIFY_WITH_TIMEOUT(!day->posting(), 15000);
        // The card and its button are looked up again after the post instead of reusing the
        // earlier pointers, so the check does not depend on the column keeping the same widgets.
        // The first half guards the second against a null button.
        QTRY_VERIFY(shown(day->cards()->card("ordered-trip-101"), "cardStep")
            && shown(day->cards()->card("ordered-trip-101"), "cardStep")->property("action")
                == QStringLiteral("finish"));

        // The afternoon's trip: arrival, then the start of its loading asks for the carta de porte.
        auto stepOf = [&](const QString &id) {
            QPushButton *b = shown(day->cards()->card("ordered-trip-" + id), "cardStep");
            return b;
        };
        // With no visible button this gives an empty string, so a comparison made while the card
        // is being refreshed is simply false and the polling goes on.
        auto actionOf = [&](const QString &id) {
            QPushButton *b = stepOf(id);
            return b ? b->property("action").toString() : QString();
        };
        QTRY_VERIFY(stepOf("102"));
        stepOf("102")->click();
        // The button's action shows how far trip 102 has come: the first click records the arrival
        // and leaves "start", and after the document is confirmed the second one leaves "finish".
        QTRY_VERIFY_WITH_TIMEOUT(!day->posting() && actionOf("102") == QStringLiteral("start"), 15000);
        QTRY_VERIFY(stepOf("102"));
        stepOf("102")->click();
        QAbstractButton *confirm = nullptr;
        // Searched from the window's host and not from the card, since the question is not part of
        // the card that was clicked.
        QTRY_VERIFY_WITH_TIMEOUT((confirm = buttonWithText(s.navigator->host(), "Ya dispongo del documento")), 15000);
        shoot(s.navigator->host(), "carta-check");
        confirm->click();
        QTRY_VERIFY_WITH_TIMEOUT(!day->posting() && actionOf("102") == QStringLiteral("finish"), 15000);

        // Reorder: the paused trip first.
        run(day->moveNumberedTrip("121", 1));
        QTRY_VERIFY_WITH_TIMEOUT(!day->savingOrder() && !day->loadInFlight(), 15000);
        QVERIFY(!day->error());
        QTRY_COMPARE(recordId(day->numberedTrips().first()), QStringLiteral("121"));

        // The trip's detail, where the unloading stop can be refused.
        QJsonObject running;
        for (const QJsonObject &trip : day->dayTrips())
            if (recordId(trip) == QStringLiteral("101"))
                running = trip;
        // The task is kept and not waited for here: it completes only when the detail page is
        // closed, so waiting now would block the test. It is checked after the pop at the end.
        QCoro::Task<> open = s.shell->openTrip(running);
        TripStopsPage *detail = nullptr;
        // The cast gives null while another page is on top, so this waits for the detail itself to
        // become the current page.
        QTRY_VERIFY((detail = qobject_cast<TripStopsPage *>(s.navigator->currentPage())));
        QTRY_VERIFY_WITH_TIMEOUT(detail->trip() && !detail->loading(), 15000);
        shoot(s.navigator->host(), "trip-detail");
        QAbstractButton *refuse = nullptr;
        QTRY_VERIFY((refuse = qobject_cast<QAbstractButton *>(detail->findChild<QPushButton *>("refusalRefuse"))));
        refuse->click();
        QPlainTextEdit *reason = nullptr;
        QTRY_VERIFY((reason = s.navigator->host()->findChild<QPlainTextEdit *>("refusalReason")));
        // The spaces around the text are deliberate: the stored reason is compared without them
        // further down.
        reason->setPlainText(QStringLiteral("  El cliente rechaza dos palés dañados  "));
        shoot(s.navigator->host(), "delivery-refusal");
        s.navigator->host()->findChild<QPushButton *>("refusalSave")->click();
        QTRY_VERIFY_WITH_TIMEOUT(detail->findChild<QWidget *>("refusalBox"), 15000);
        // The refusal is read from the page's stop data, after the box has appeared; the last stop
        // is the unloading one.
        const QJsonObject unload = detail->stops().last();
        QCOMPARE(unload.value("delivery_refusal").toObject().value("reason").toString(),
            QStringLiteral("El cliente rechaza dos palés dañados"));
        // No step while the delivery stands refused.
        QTRY_VERIFY(!shown(detail, "stopStep"));
        shoot(s.navigator->host(), "trip-detail-refused");
        // Closing the page is what lets the task from openTrip finish.
        s.navigator->pop();
        QTRY_VERIFY(open.isReady());
    }

    // Each row is one request and the status it must get. 409 stands for a step that does not fit
    // the state of the trip, 404 for a trip of another driver, 403 for a role or user without the
    // right, and 422 for a body that is not valid.
    void theBackendRefusesWhatTheClientHides_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("status");
        const QJsonObject finish { { "action", "finish" } };
        QTest::newRow("out of order") << "conductora"
                                      << "/trips/105/stops/1052/progress" << QJsonObject { { "action", "arrived" } }
                                      << 409;
        // Same stop as in the rows below, but "finish" is asked for before the stop has been
        // started.
        QTest::newRow("wrong step") << "conductora"
                                    << "/trips/105/stops/1051/progress" << finish << 409;
        QTest::newRow("paused trip") << "conductora"
                                     << "/trips/104/stops/1042/progress" << QJsonObject { { "action", "arrived" } }
                                     << 409;
        // Path and body equal those of the "traffic" row and only the user differs: to another
        // driver the trip does not exist (404), while traffic is denied the action (403).
        QTest::newRow("another driver's trip")
            << "conductor"
            << "/trips/105/stops/1051/progress" << QJsonObject { { "action", "arrived" } } << 404;
        QTest::newRow("traffic") << "trafico"
                                 << "/trips/105/stops/1051/progress" << QJsonObject { { "action", "arrived" } } << 403;
        // User, trip and stop fit together here, so the unknown word is the only reason left for
        // the refusal.
        QTest::newRow("unknown action") << "conductora"
                                        << "/trips/105/stops/1051/progress" << QJsonObject { { "action", "fly" } }
                                        << 422;
        QTest::newRow("refusal before arrival")
            << "conductora"
            << "/trips/105/stops/1052/delivery-refusal" << QJsonObject { { "reason", "Palés rotos" } } << 409;
        // Same stop as in the row above, yet 403 and not 409: the driver's role decides before the
        // state of the stop does.
        QTest::newRow("resume by a driver")
            << "conductora"
            << "/trips/105/stops/1052/delivery-refusal/resume" << QJsonObject { { "reason", "Palés rotos" } } << 403;
    }
    // Sends the request directly with the user's token and without the client classes, so no check
    // in the client can stop it first.
    void theBackendRefusesWhatTheClientHides()
    {
        QFETCH(QString, username);
        QFETCH(QString, path);
        QFETCH(QJsonObject, body);
        QFETCH(int, status);
        const QString token = m_server.signIn(username).value("access_token").toString();
        QCOMPARE(m_server.request("POST", path, body, token).status, status);
    }

    void theWorkOrderReadsTheActiveTripsOnly()
    {
        const QString token = m_server.signIn("conductora").value("access_token").toString();
        const QString today = QDate::currentDate().toString(Qt::ISODate);
        const RawAnswer none = m_server.request("GET", "/trip-work-order?member_id=4&day=" + today, {}, token);
        QCOMPARE(none.status, 200);
        // An order that was never saved has no "trip_ids" key at all, which differs from an empty
        // list.
        QVERIFY(!none.json().contains("trip_ids"));
        // The token belongs to member 4, so asking for member 3 is refused.
        QCOMPARE(m_server.request("GET", "/trip-work-order?member_id=3&day=" + today, {}, token).status, 403);
        // A stale revision or another set of trips is refused.
        const QJsonObject stale { { "member_id", "4" }, { "day", today }, { "revision", 7 },
            { "trip_ids", QJsonArray { "105", "104" } } };
        // Nothing has been saved for this member and day, so the revision is still 0 and 7 cannot
        // match.
        QCOMPARE(m_server.request("PATCH", "/trip-work-order", stale, token).status, 409);
        const QJsonObject saved { { "member_id", "4" }, { "day", today }, { "revision", 0 },
            { "trip_ids", QJsonArray { "105", "104" } } };
        // Revision 0 is accepted for the first save, which raises it to 1. This works only while
        // no earlier test has saved an order for member 4 today.
        QCOMPARE(m_server.request("PATCH", "/trip-work-order", saved, token).status, 200);
        const RawAnswer after = m_server.request("GET", "/trip-work-order?member_id=4&day=" + today, {}, token);
        // The comparison covers sequence and type: the ids must come back as strings, with 105
        // before 104.
        QCOMPARE(after.json().value("trip_ids").toArray(), (QJsonArray { "105", "104" }));
        QCOMPARE(after.json().value("revision").toInt(), 1);
    }

    // Orders are saved per day of the list: once the clock has moved a day, the trips planned the day before are on
    // today's list and take their places from today's saved order, one place each.
    void theSavedOrderHoldsAcrossADayChange()
    {
        // The child process takes its environment when it starts, so the variable is set only
        // around the construction of this server and later ones do not inherit it.
        qputenv("QUORVANE_DEV_SETTABLE_CLOCK", "1");
        DevserverProcess server;
        qunsetenv("QUORVANE_DEV_SETTABLE_CLOCK");
        QVERIFY2(server.started(), qPrintable(server.output()));
        // 86400 seconds are exactly one day, matching the addDays(1) below. A separate server is
        // used so that the shared one keeps its clock.
        QCOMPARE(server.request("POST", "/dev/clock", QJsonObject { { "advance_seconds", 86400 } }).status, 200);
        // Signed in after the clock was moved, so the token is issued at the new time and not a
        // day earlier.
        const QString token = server.signIn("conductora").value("access_token").toString();
        const QString day = QDate::currentDate().addDays(1).toString(Qt::ISODate);
        const QString board = "/trips?day=" + day + "&include_stops=false&daily_board=true";
        const QJsonObject before = server.request("GET", "/trip-work-order?member_id=4&day=" + day, {}, token).json();
        // Requests the board anew on each call: once to collect the active trips, and again after
        // the save to read their places.
        const auto listed = [&]() { return QJsonDocument::fromJson(server.request("GET", board, {}, token).body).array(); };
        QStringList active;
        for (const QJsonValue &value : listed()) {
            const QString status = value.toObject().value("status").toString();
            if (status == "scheduled" || status == "in_progress" || status == "paused")
                active << recordId(value.toObject());
        }
        // Reversing a single trip changes nothing, so at least two are needed for the saved order
        // to be noticeable.
        QVERIFY2(active.size() >= 2, qPrintable(active.join(',')));
        QStringList reversed;
        // Prepending turns a, b, c into c, b, a, an order the list did not already have.
        for (const QString &id : std::as_const(active))
            reversed.prepend(id);
        const QJsonObject order { { "member_id", "4" }, { "day", day }, { "revision", before.value("revision").toInt() },
            { "trip_ids", QJsonArray::fromStringList(reversed) } };
        const RawAnswer saved = server.request("PATCH", "/trip-work-order", order, token);
        QCOMPARE(saved.status, 200);

        QMap<int, QString> places;
        for (const QJsonValue &value : listed()) {
            const QJsonObject trip = value.toObject();
            // The board may also list trips outside the saved order, such as closed ones; they are
            // left out of the comparison.
            if (!reversed.contains(recordId(trip)))
                continue;
            const int place = trip.value("work_order").toInt();
            // Checked before inserting, because the map would silently replace the trip already
            // held at that place. A missing place reads as 0, so two trips without one also fail
            // here.
            QVERIFY2(!places.contains(place), qPrintable(QStringLiteral("place %1 twice").arg(place)));
            places.insert(place, recordId(trip));
        }
        // QMap keeps its keys sorted, so the values come out by place and can be compared directly
        // with the order sent.
        QCOMPARE(places.values(), reversed);
        // A later move is taken at the saved order's revision.
        const QJsonObject again { { "member_id", "4" }, { "day", day }, { "revision", saved.json().value("revision").toInt() },
            { "trip_ids", QJsonArray::fromStringList(active) } };
        // Uses the revision from the answer to the first save; the one read before it would now be
        // stale.
        QCOMPARE(server.request("PATCH", "/trip-work-order", again, token).status, 200);
    }

    // The demo driver's first trip carries extra work with a parking on its route, as the day card shows it.
    void aTripCarriesItsExtraWork()
    {
        const QString token = m_server.signIn("conductor").value("access_token").toString();
        const QJsonObject extra = m_server.request("GET", "/trips/101", {}, token).json().value("extra_work").toObject();
        QCOMPARE(extra.value("work_type").toString(), QStringLiteral("jornada"));
        const QJsonObject route = extra.value("route_data").toObject();
        // A missing object reads as an empty one, so absent route data fails these checks instead
        // of crashing.
        QVERIFY(route.value("parking").toObject().contains("name"));
        QVERIFY(route.value("destination").toObject().contains("name"));
    }

    // The trips hold nothing but an id, so the detail has to load the rest itself. The last column
    // is the object name of the button that the role should find there.
    void trafficAndContractorsOpenTheDetail_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QJsonObject>("trip");
        QTest::addColumn<QString>("button");
        QTest::newRow("traffic") << "trafico" << QJsonObject { { "id", 105 } } << "tripEdit";
        QTest::newRow("contractor") << "autonoma" << QJsonObject { { "id", 107 } } << "tripClose";
    }
    void trafficAndContractorsOpenTheDetail()
    {
        QFETCH(QString, username);
        QFETCH(QJsonObject, trip);
        QFETCH(QString, button);
        Session s(m_server, username);
        // The shell must have finished its start and its refresh before a trip is opened from it.
        QTRY_VERIFY_WITH_TIMEOUT(s.shell->started() && !s.shell->refreshing(), 15000);
        QCoro::Task<> open = s.shell->openTrip(trip);
        TripStopsPage *detail = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((detail = qobject_cast<TripStopsPage *>(s.navigator->currentPage())), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(detail->trip() && !detail->loading(), 15000);
        QVERIFY(!detail->error());
        // The role's own button is awaited first, so the missing step button below is judged on a
        // page that has built its actions.
        QTRY_VERIFY(detail->findChild<QPushButton *>(button));
        QTRY_VERIFY(!shown(detail, "stopStep"));
        // The user name is part of the file name, so the two rows do not overwrite each other's
        // picture.
        shoot(s.navigator->host(), "trip-detail-" + username);
        s.navigator->pop();
        QTRY_VERIFY(open.isReady());
    }

private:
    // Created with the test object, before initTestCase runs, and kept until the last test has
    // finished.
    DevserverProcess m_server;
};

QTEST_MAIN(TripsDevserverTest)
#include "test_trips_devserver.moc"
