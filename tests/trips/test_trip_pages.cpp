// The driver's day and the trip detail against the in-process fake backend, with the clock and the lifecycle set by
// the test: the two-phase publish, loads that overlap, the day's roll-over, the stop steps with their carta de porte
// check, the busy label on every card, the order check and the detail's refresh and shared record.

#include "support/held_answer.h"
#include "shown_widget.h"
#include "trips_backend.h"

#include "platform/app_lifecycle.h"
#include "platform/clock.h"
#include "platform/navigator.h"
#include "quorvane/trips/traffic_complete_button.h"
#include "quorvane/planning/trip_driver_button.h"
#include "quorvane/trailers/empty_movement_card.h"
#include "quorvane/trips/driver_journeys_page.h"
#include "quorvane/trips/incident_record.h"
#include "quorvane/ui/keyed_card_column.h"
#include "quorvane/trip_records/stop_progress.h"
#include "quorvane/trips/trip_stops_page.h"
#include "quorvane/trips/trip_work_order.h"
#include "quorvane/ui/activity_badge.h"
#include "quorvane/ui/button_look.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// Built without a zone, so Qt reads it in the zone the process runs in. The expected texts need
// that to be Madrid: in early March it is one hour ahead of UTC, so this is 08:00 UTC, and a stop
// stamped 07:00Z has waited one hour.
const QDateTime morning(QDate(2026, 3, 7), QTime(9, 0)); // local time, Europe/Madrid

// Makes a stop as the backend would send it. `id` doubles as `order`, so stops with rising ids are
// also in travel order. `done` names the time keys already recorded; a key left out is absent from
// the object, not null.
QJsonObject stop(int id, const QString &kind, const QStringList &done = {})
{
    QJsonObject s { { "id", id }, { "order", id }, { "kind", kind }, { "place", "Calle Osca 6, Zaragoza" } };
    // All the listed times get the same stamp, 08:00 local, one hour before `morning`.
    for (const QString &key : done)
        s.insert(key, "2026-03-07T07:00:00Z");
    return s;
}

// Makes the smallest trip record the pages can show, with a reference derived from the id (1 gives
// "TS-1"). It has no trailer, role, activity kind or extra work; tests that need those insert the
// keys into the returned object.
QJsonObject trip(int id, const QString &status, const QString &scheduled, const QJsonArray &stops)
{
    return QJsonObject { { "id", id }, { "reference", QStringLiteral("TS-%1").arg(id) }, { "status", status },
        { "scheduled_at", scheduled }, { "origin", "Zaragoza" }, { "destination", "Valencia" }, { "stops", stops } };
}

// Two trips of today: 1 waits for its loading to start, 2 is planned for the afternoon.
QJsonArray today()
{
    // Stop 11 has arrived but not started, so its next step reads "Entrada carga"; stop 21 has no
    // time yet, so its next step reads "Llegada carga". Several tests count on this pair of labels
    // in this order.
    return QJsonArray { trip(1, "in_progress", "2026-03-07T06:00:00Z",
                            QJsonArray { stop(11, "load", { "arrived_at" }), stop(12, "unload") }),
        trip(2, "scheduled", "2026-03-07T14:00:00Z", QJsonArray { stop(21, "load"), stop(22, "unload") }) };
}

// Finds the first visible button whose text is exactly `text`. It returns null when there is none,
// so callers waiting for a dialog retry until it is found. `isVisible` is true only when all the
// ancestors are shown too, so buttons of a covered or hidden page don't match.
QAbstractButton *buttonWithText(QWidget *root, const QString &text)
{
    for (QAbstractButton *b : root->findChildren<QAbstractButton *>())
        if (b->isVisible() && b->text() == text)
            return b;
    return nullptr;
}

// Collects the texts of the visible step buttons in the order `findChildren` walks the widget
// tree. Tests compare the whole list, so both the number of buttons and the order of the cards
// matter.
QStringList stepLabels(QWidget *root, const char *objectName)
{
    QStringList out;
    for (QPushButton *b : root->findChildren<QPushButton *>(QString::fromLatin1(objectName)))
        if (b->isVisible())
            out << b->text();
    return out;
}

// Characters that fonts draw as pictures (dingbats, emoji, arrows used as icons): none stands for an icon.
bool pictograph(char32_t c)
{
    // Works on whole code points, since the emoji block lies above U+FFFF. The arrow U+2192 falls
    // in the first range and counts; the ellipsis U+2026 of "Registrando…" falls in none and
    // passes. U+FE0F draws nothing itself but asks for the picture form of the character before
    // it.
    return (c >= 0x2190 && c <= 0x21FF) || (c >= 0x2300 && c <= 0x23FF) || (c >= 0x2460 && c <= 0x24FF)
        || (c >= 0x25A0 && c <= 0x27BF) || (c >= 0x27F0 && c <= 0x27FF) || (c >= 0x2900 && c <= 0x2BFF)
        || (c >= 0x1F000 && c <= 0x1FAFF) || c == 0xFE0F;
}

// What is wrong with the visible buttons under `root`: a text that carries a pictograph, an icon button without an
// icon or without a tooltip, a push button in the platform's plain look.
QStringList buttonFaults(QWidget *root)
{
    // The faults come back as texts rather than a bool, so comparing with an empty list prints the
    // name and the reason of each offending button. One button can add several entries, one for
    // each pictograph in its text among them.
    QStringList faults;
    for (QAbstractButton *b : root->findChildren<QAbstractButton *>()) {
        // Hidden buttons are not judged, so the caller has to wait until the page has drawn its
        // buttons; checked too early, the list would be empty for lack of anything to check.
        if (!b->isVisible())
            continue;
        const QString name = b->objectName().isEmpty() ? b->text() : b->objectName();
        // `toUcs4` joins surrogate pairs; going through the QChars would split an emoji into two
        // halves that match none of the ranges.
        for (const char32_t c : b->text().toUcs4())
            if (pictograph(c))
                faults << name + QStringLiteral(": pictograph in its text");
        // A row that lays out labels of its own speaks through them.
        bool words = !b->text().trimmed().isEmpty();
        // One non-blank label anywhere below the button is enough; from then on neither a tooltip
        // nor an icon is asked for.
        for (const QLabel *label : b->findChildren<QLabel *>())
            words = words || !label->text().trimmed().isEmpty();
        if (!words) {
            if (b->toolTip().isEmpty())
                faults << name + QStringLiteral(": no tooltip");
            // A button may draw its picture with a child widget instead of `setIcon`, so a direct
            // child of any kind stands in for the icon.
            if (b->icon().isNull() && b->findChildren<QWidget *>(Qt::FindDirectChildrenOnly).isEmpty())
                faults << name + QStringLiteral(": no icon");
        }
        // Tool buttons make the cast null and skip this check. A push button passes with either
        // the application look or a style sheet of its own.
        if (auto *push = qobject_cast<QPushButton *>(b);
            push && !hasApplicationLook(push) && push->styleSheet().isEmpty())
            faults << name + QStringLiteral(": plain native look");
    }
    return faults;
}

// Sets up one test: the signed-in fake backend, the fixed clock and lifecycle state, and a
// navigator whose host window holds the pages. The clock and the lifecycle are shared by the whole
// process, so the destructor puts them back for the next test.
struct PagesFixture
{
    explicit PagesFixture(const QDateTime &now = morning) : trips(f)
    {
        // The clock is set before any page exists, because a page takes its first day from it as
        // soon as it opens.
        Clock::setNowForTesting(now.toUTC());
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Resumed);
        // The session outlives the days the tests move the clock across.
        f.signIn(tokenExpiringIn(7 * 24 * 3600));
        navigator->host()->resize(900, 900);
        // The host has to be really shown: the helpers filter on `isVisible`, which stays false
        // for the children of a window that was never shown.
        navigator->host()->show();
    }
    ~PagesFixture()
    {
        // The destructor's body runs before the members are destroyed, so the pages under the host
        // go while the API object they were given a bare pointer to still exists.
        delete navigator->host();
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Unknown);
        Clock::resetForTesting();
    }

    // Opens the day page as the navigator's root. A profile is filled in only if the test gave
    // none; the company name is overwritten in either case. The first load may still be running on
    // return, so tests wait on `loadInFlight()` before they take a baseline.
    DriverJourneysPage *openDay(DriverJourneysInputs inputs = {})
    {
        if (inputs.profile.isEmpty())
            inputs.profile = QJsonObject { { "id", 12 }, { "full_name", "Carlos Conductor" } };
        inputs.companyName = QStringLiteral("Transportes Sur");
        // The poll never fires by itself: the test runs its ticks.
        day = new DriverJourneysPage(f.api.get(), inputs, 3600000);
        navigator->setRoot(day);
        return day;
    }

    // Opens the detail on top of an empty root page, so that a test can pop it and still have a
    // page left. As in the day page, both timings are set to an hour so that no timer ticks during
    // a test; tests call `load` or `refreshTrace` themselves.
    TripStopsPage *openTrip(const QString &id, bool traffic = false, TripStopsCallbacks callbacks = {})
    {
        detail = new TripStopsPage(f.api.get(), id, traffic, false, std::nullopt, std::move(callbacks), {},
            TripStopsTimings { 3600000, 3600000 });
        navigator->setRoot(new QWidget);
        // The task of the push is kept in the fixture instead of awaited, so the test goes on
        // while the detail is open.
        pushed = navigator->push(detail);
        return detail;
    }

    // Declared before `trips`, which is built from it; members are constructed in this order and
    // destroyed in the reverse one.
    ApiFixture f;
    TripsBackend trips;
    Navigator *navigator = new Navigator;
    // These guarded pointers turn null when the widget is destroyed, which is how a test can wait
    // for a closed page to be really gone.
    QPointer<DriverJourneysPage> day;
    QPointer<TripStopsPage> detail;
    std::optional<QCoro::Task<QVariant>> pushed;
};

} // namespace

// Qt Test runs each private slot as a test of its own. A slot whose name ends in `_data` fills the
// table for the slot it is named after, which then runs once for each row. Each test builds its
// own `PagesFixture`, so backend data and pages don't carry over between tests or rows.
class TestTripPages : public QObject
{
    Q_OBJECT

private slots:
    // ---- The driver's day ----------------------------------------------------------------------------------------

    void dayPublishesTheDayBeforeTheUpcomingTrips()
    {
        PagesFixture fx;
        fx.trips.with([&] {
            fx.trips.dayTrips = today();
            fx.trips.upcoming
                = QJsonArray { trip(5, "scheduled", "2026-03-09T08:00:00Z", QJsonArray { stop(51, "load") }),
                      trip(1, "scheduled", "2026-03-09T08:00:00Z", {}) };
            // Holds back the second phase of the load, which leaves time to see the day published
            // while the upcoming trips are still missing.
            fx.trips.upcomingDelayMs = 600;
        });
        DriverJourneysPage *page = fx.openDay();
        QVERIFY(page->loading());
        QTRY_COMPARE(page->dayTrips().size(), 2);
        QVERIFY(page->upcomingTrips().isEmpty());
        // `loading()` ends with the first phase, although the upcoming read is still open;
        // `loadInFlight()` covers both phases.
        QVERIFY(!page->loading());
        QCOMPARE(fx.trips.lastDay, QStringLiteral("2026-03-07"));
        // The upcoming trip also in the day list shows only once.
        QTRY_COMPARE(page->upcomingTrips().size(), 1);
        // The upcoming answer held trips 5 and 1. Trip 1 is already in the day list, so only 5
        // remains.
        QCOMPARE(recordId(page->upcomingTrips().first()), QStringLiteral("5"));
        QTRY_VERIFY(!page->loadInFlight());
        // The keys are the prefix plus the trip's id, in day order. The upcoming trip 5 adds no
        // key here.
        QCOMPARE(page->cards()->keys(), (QStringList { "ordered-trip-1", "ordered-trip-2" }));

        // A reload with the same answer keeps every card as it is.
        QWidget *card = page->cards()->card("ordered-trip-1");
        // Taken before the tick, so that an unchanged answer can be shown to cause neither a
        // publish nor a card build.
        const int builds = page->cards()->builds();
        const int publishes = page->publishes();
        page->pollTick();
        // The load is first seen running and then seen ended. With the second wait alone the test
        // could go on before the tick's load had begun; the delay on the upcoming read keeps it
        // open long enough to be seen.
        QTRY_VERIFY(page->loadInFlight());
        QTRY_VERIFY(!page->loadInFlight());
        QCOMPARE(page->publishes(), publishes);
        // Compares the widget pointer: a rebuilt card with the same content would fail here.
        QCOMPARE(page->cards()->card("ordered-trip-1"), card);
        QCOMPARE(page->cards()->builds(), builds);
    }

    void runningTimeAdvancesWithoutAReload()
    {
        PagesFixture fx;
        fx.trips.with([&] { fx.trips.dayTrips = today(); });
        DriverJourneysPage *page = fx.openDay();
        QTRY_VERIFY(!page->loadInFlight() && page->dayTrips().size() == 2);
        // Reads the text of the waiting time on trip 1's card, leaving out labels that were hidden
        // explicitly. An empty string means that no such label is there now, and the retrying
        // compare then tries again.
        auto running = [&]() {
            // The card's content is rebuilt when its time changes; the old one goes at the next turn of the loop.
            for (QLabel *label : page->cards()->card("ordered-trip-1")->findChildren<QLabel *>("runningTime"))
                if (!label->isHidden())
                    return label->text();
            return QString();
        };
        // Arrived 07:00 UTC = 08:00 local; now 09:00 local.
        QCOMPARE(running(), QStringLiteral("Espera carga: 1 h 00 min"));
        // The clock moves by five minutes while the backend's data stay the same, so a new text
        // can come only from counting again.
        Clock::setNowForTesting(morning.addSecs(5 * 60).toUTC());
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Paused);
        page->pollTick(); // in the background nothing happens
        QCOMPARE(running(), QStringLiteral("Espera carga: 1 h 00 min"));
        // The clock had already moved, so the first tick in the foreground makes up for the
        // skipped one: 08:00 to 09:05 is 1 h 05 min.
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Resumed);
        page->pollTick();
        QTRY_COMPARE(running(), QStringLiteral("Espera carga: 1 h 05 min"));
    }

    void aPullDuringAPollLoadLoadsAgain()
    {
        PagesFixture fx;
        fx.trips.with([&] { fx.trips.dayTrips = today(); });
        DriverJourneysPage *page = fx.openDay();
        QTRY_VERIFY(!page->loadInFlight() && page->dayTrips().size() == 2);
        // A baseline, so that the reads of the opening load are left out of the count below.
        const int reads = fx.trips.dayReads;
        fx.trips.with([&] {
            // Keeps the poll's read open while the list changes and the pull comes in.
            fx.trips.dayDelayMs = 500;
            fx.trips.dayTrips = QJsonArray { today().at(0) };
        });
        page->pollTick();
        QVERIFY(page->loadInFlight());
        // The backend's list changes after the poll's load has started. If the pull merely joined
        // that load, the driver could be left with a list from before the pull.
        fx.trips.with([&] { fx.trips.dayTrips = QJsonArray { today().at(1) }; });
        // The task is held and polled with `isReady()`, so the event loop keeps running and both
        // loads can finish. The two reads expected below are the poll's and the pull's own; the
        // result has to be the later list, trip 2.
        QCoro::Task<> pull = page->reload(false);
        QTRY_VERIFY_WITH_TIMEOUT(pull.isReady(), 15000);
        QCOMPARE(fx.trips.dayReads, reads + 2);
        QCOMPARE(page->dayTrips().size(), 1);
        QCOMPARE(recordId(page->dayTrips().first()), QStringLiteral("2"));
    }

    void midnightRollsTheDayOver()
    {
        // Ten seconds before local midnight, so a small step of the clock crosses into the next
        // day.
        PagesFixture fx(QDateTime(QDate(2026, 3, 7), QTime(23, 59, 50)));
        fx.trips.with([&] {
            // The answer depends on the date asked for: trip 8 can appear only if the page
            // requested 8 March.
            fx.trips.perDay = QJsonObject { { "2026-03-07", today() },
                { "2026-03-08", QJsonArray { trip(8, "scheduled", "2026-03-08T08:00:00Z", {}) } } };
        });
        DriverJourneysPage *page = fx.openDay();
        QTRY_VERIFY(!page->loadInFlight() && page->dayTrips().size() == 2);
        const QString before = page->dayCaption();
        // In UTC this moment is still 7 March, 23:00:05. The day must therefore roll over by the
        // local date; a page that took the date from the UTC value would stay on the old day.
        Clock::setNowForTesting(QDateTime(QDate(2026, 3, 8), QTime(0, 0, 5)).toUTC());
        page->pollTick();
        // Checked without retrying: the tick itself changes the day and the caption, before the
        // new day's trips have arrived.
        QCOMPARE(page->day().date(), QDate(2026, 3, 8));
        QVERIFY(page->dayCaption() != before);
        QTRY_VERIFY(!page->loadInFlight() && page->dayTrips().size() == 1);
        QCOMPARE(recordId(page->dayTrips().first()), QStringLiteral("8"));
        QCOMPARE(fx.trips.lastDay, QStringLiteral("2026-03-08"));
    }

    void aLoadRunningAcrossMidnightIsFollowedByTheNewDay()
    {
        PagesFixture fx(QDateTime(QDate(2026, 3, 7), QTime(23, 59, 50)));
        fx.trips.with([&] {
            fx.trips.perDay = QJsonObject { { "2026-03-07", today() }, { "2026-03-08", QJsonArray {} } };
            // Keeps the read for 7 March open while the clock passes midnight.
            fx.trips.dayDelayMs = 400;
        });
        DriverJourneysPage *page = fx.openDay();
        QTRY_VERIFY(page->loadInFlight());
        Clock::setNowForTesting(QDateTime(QDate(2026, 3, 8), QTime(0, 0, 5)).toUTC());
        // Only the day check runs here, not a whole poll tick. The load under way asked for the
        // old day, so another one has to follow it for 8 March.
        page->checkToday();
        QTRY_COMPARE_WITH_TIMEOUT(fx.trips.lastDay, QStringLiteral("2026-03-08"), 10000);
        // Both flags are awaited: the old load's end alone doesn't finish the job, since the page
        // still has to publish the new day. That day is empty in the backend, so a trip on the
        // page could only come from 7 March.
        QTRY_VERIFY_WITH_TIMEOUT(!page->loadInFlight() && !page->loading(), 10000);
        // The old day's results were never shown.
        QVERIFY(page->dayTrips().isEmpty());
    }

    void aFailedUpcomingReadKeepsTheUpcomingTripsStillAhead()
    {
        PagesFixture fx;
        fx.trips.with([&] {
            fx.trips.dayTrips = today();
            fx.trips.upcoming = QJsonArray { trip(5, "scheduled", "2026-03-09T08:00:00Z", {}),
                trip(6, "paused", "2026-03-08T08:00:00Z", {}) };
        });
        DriverJourneysPage *page = fx.openDay();
        QTRY_VERIFY(!page->loadInFlight() && page->upcomingTrips().size() == 2);
        // Next day: trip 6 is today's now, and the upcoming read fails.
        Clock::setNowForTesting(morning.addDays(1).toUTC());
        // Only the upcoming read fails; the day list is still answered, so the page can move on to
        // the new day.
        fx.trips.with([&] { fx.trips.upcomingFails = true; });
        page->checkToday();
        // Waiting for the new date first makes sure that the next wait is about the new day's load
        // and not the one that had already ended.
        QTRY_VERIFY(fx.trips.lastDay == QStringLiteral("2026-03-08"));
        QTRY_VERIFY(!page->loadInFlight());
        // The old upcoming list is filtered by the new day instead of dropped: trip 6 is due on 8
        // March, which is now today, and trip 5 on 9 March is still ahead.
        QTRY_COMPARE(page->upcomingTrips().size(), 1);
        QCOMPARE(recordId(page->upcomingTrips().first()), QStringLiteral("5"));
        // A failed second phase alone does not put the page into its error state.
        QVERIFY(!page->error());
    }

    void everyCardShowsRecordingWhileOneStepPosts()
    {
        PagesFixture fx;
        fx.trips.with([&] {
            fx.trips.dayTrips = today();
            // Holds the post open long enough for the busy labels to be seen.
            fx.trips.progressDelayMs = 600;
        });
        DriverJourneysPage *page = fx.openDay();
        QTRY_VERIFY(!page->loadInFlight() && page->dayTrips().size() == 2);
        QTRY_COMPARE(stepLabels(page, "cardStep"), (QStringList { "Entrada carga", "Llegada carga" }));
        // Trip 2's arrival: no carta check, posted at once.
        QCoro::Task<> step = page->stopStep(page->dayTrips().at(1), page->stopsByTrip().value("2").first(), "arrived");
        // Checked without going back to the event loop: the step raises the flag before it first
        // waits, so a second tap can't slip in between.
        QVERIFY(page->posting());
        // The label changes on trip 1's card too, although only trip 2 is posting: the busy state
        // belongs to the page, not to a card.
        QTRY_COMPARE(stepLabels(page, "cardStep"), (QStringList { "Registrando…", "Registrando…" }));
        QTRY_VERIFY_WITH_TIMEOUT(step.isReady(), 10000);
        QVERIFY(!page->posting());
        QCOMPARE(fx.trips.count("POST", "/trips/2/stops/21/progress"), 1);
        // Stop 21 has now arrived, so its next step is the start of loading, the same as stop
        // 11's. Retried because the cards take their new labels only after the recorded time has
        // come back to the page.
        QTRY_COMPARE(stepLabels(page, "cardStep"), (QStringList { "Entrada carga", "Entrada carga" }));
    }

    void aCardStartsNoLoadingWithoutTheCartaCheck()
    {
        PagesFixture fx;
        fx.trips.with([&] {
            fx.trips.dayTrips = today();
            // The backend now has no carta de porte for the trip, so starting the loading has to
            // ask the driver first.
            fx.trips.carta = false;
        });
        int decaOpened = 0;
        DriverJourneysInputs inputs;
        // The outer lambda is no coroutine itself: it uses its capture at once and returns the
        // task of an inner one that captures nothing. A coroutine lambda with captures would read
        // them through the lambda object, which may be gone when it resumes.
        inputs.onOpenDeCA = [&decaOpened](QJsonObject) -> QCoro::Task<> {
            ++decaOpened;
            return []() -> QCoro::Task<> { co_return; }();
        };
        DriverJourneysPage *page = fx.openDay(inputs);
        QTRY_VERIFY(!page->loadInFlight() && page->dayTrips().size() == 2);
        QPushButton *start = nullptr;
        // The assignment is the condition, so the card and its button are looked up again on each
        // try until one is shown.
        QTRY_VERIFY((start = qobject_cast<QPushButton *>(shown(page->cards()->card("ordered-trip-1"), "cardStep"))));
        start->click();
        QAbstractButton *create = nullptr;
        // Searched from the navigator's host and not from the page, because the dialog need not be
        // a child of the page.
        QTRY_VERIFY((create = buttonWithText(fx.navigator->host(), "Crear carta de porte")));
        create->click();
        QTRY_COMPARE(decaOpened, 1);
        // The step has ended before the posts are counted, so a post sent after the dialog closed
        // would still be caught by the zero below.
        QTRY_VERIFY(!page->posting());
        QCOMPARE(fx.trips.count("POST", "/trips/1/stops/11/progress"), 0);

        // The driver confirms a document issued elsewhere: the start is recorded.
        QTRY_VERIFY(shown(page->cards()->card("ordered-trip-1"), "cardStep"));
        // The button is looked up anew instead of using `start` again, since a card's content can
        // be rebuilt and the earlier button deleted.
        shown(page->cards()->card("ordered-trip-1"), "cardStep")->click();
        QAbstractButton *confirm = nullptr;
        QTRY_VERIFY((confirm = buttonWithText(fx.navigator->host(), "Ya dispongo del documento")));
        confirm->click();
        // The count covers the whole test: one post in total, so the first, abandoned attempt
        // added none.
        QTRY_COMPARE(fx.trips.count("POST", "/trips/1/stops/11/progress"), 1);
        QTRY_VERIFY(!page->posting());
    }

    void anAbsentSavedOrderPassesTheCheck()
    {
        PagesFixture fx;
        // A work order without `trip_ids` means that no order has been saved yet, and that must
        // not count as a conflict with the order the driver saw.
        fx.trips.with([&] { fx.trips.workOrder = QJsonObject { { "revision", 0 } }; });
        // The two lists are the order the driver saw and the order wanted. The first is checked
        // against the backend's saved order, the second is what gets sent.
        run(persistTripOrder(fx.f.api.get(), "12", QDate(2026, 3, 7), { "1", "2" }, { "2", "1" }));
        QCOMPARE(fx.trips.patched.size(), 1);
        QCOMPARE(fx.trips.patched.first().value("trip_ids").toArray(), (QJsonArray { "2", "1" }));
        QCOMPARE(fx.trips.patched.first().value("day").toString(), QStringLiteral("2026-03-07"));
        QCOMPARE(fx.trips.patched.first().value("member_id").toString(), QStringLiteral("12"));

        // Somebody else saved another order meanwhile.
        fx.trips.with([&] {
            fx.trips.workOrder = QJsonObject { { "revision", 4 }, { "trip_ids", QJsonArray { 2, 1 } } };
        });
        // The saved order is now 2, 1 while the driver saw 1, 2. The save has to fail with the
        // message for the driver even though the wanted order happens to equal the saved one.
        const QuorvaneApiException e
            = failure(persistTripOrder(fx.f.api.get(), "12", QDate(2026, 3, 7), { "1", "2" }, { "2", "1" }));
        QCOMPARE(e.message, QStringLiteral("La lista de viajes ha cambiado. Actualiza e inténtalo de nuevo."));
        // Still the one patch from before: the conflict is found before anything is written.
        QCOMPARE(fx.trips.patched.size(), 1);
        // Nothing to save: no request at all.
        const int before = fx.f.backend.requestCount();
        // The seen and the wanted order are the same, so the function returns before its first
        // request, even the one that would read the saved order.
        run(persistTripOrder(fx.f.api.get(), "12", QDate(2026, 3, 7), { "1" }, { "1" }));
        QCOMPARE(fx.f.backend.requestCount(), before);
    }

    void movingATripSavesTheNewOrder()
    {
        PagesFixture fx;
        fx.trips.with([&] { fx.trips.dayTrips = today(); });
        DriverJourneysPage *page = fx.openDay();
        QTRY_VERIFY(!page->loadInFlight() && page->dayTrips().size() == 2);
        QVERIFY(page->canReorderTrips());
        // The position counts from 1: trip 2 goes to the first place, giving 2, 1. Counted from 0
        // it would stay where it is.
        run(page->moveNumberedTrip("2", 1));
        QCOMPARE(fx.trips.patched.size(), 1);
        QCOMPARE(fx.trips.patched.first().value("trip_ids").toArray(), (QJsonArray { "2", "1" }));
        QCOMPARE(fx.trips.patched.first().value("revision").toInt(), 3);
        QTRY_VERIFY(!page->savingOrder());
    }

    // ---- The trip detail -----------------------------------------------------------------------------------------

    void theDetailStepChecksTheCarta_data()
    {
        // In each row the driver either records the start or goes to create the document, so
        // `posts` and `decaOpened` are never both 1. With a carta no dialog opens, hence the empty
        // answer.
        QTest::addColumn<bool>("carta");
        QTest::addColumn<QString>("answer"); // "", or the dialog button pressed
        QTest::addColumn<int>("posts");
        QTest::addColumn<int>("decaOpened");
        QTest::newRow("with a carta") << true << "" << 1 << 0;
        QTest::newRow("confirmed elsewhere") << false << "Ya dispongo del documento" << 1 << 0;
        QTest::newRow("create it first") << false << "Crear carta de porte" << 0 << 1;
    }
    // Presses the loading start on the detail, answers the dialog if the row names a button, and
    // then counts what the step set off: the post, the visit to the document and the caller's
    // refresh.
    void theDetailStepChecksTheCarta()
    {
        QFETCH(bool, carta);
        QFETCH(QString, answer);
        QFETCH(int, posts);
        QFETCH(int, decaOpened);
        PagesFixture fx;
        fx.trips.with([&] {
            fx.trips.dayTrips = today();
            fx.trips.carta = carta;
        });
        int opened = 0;
        int refreshed = 0;
        TripStopsCallbacks callbacks;
        callbacks.openDeCA = [&opened]() -> QCoro::Task<> {
            ++opened;
            return []() -> QCoro::Task<> { co_return; }();
        };
        callbacks.refresh = [&refreshed]() -> QCoro::Task<> {
            ++refreshed;
            return []() -> QCoro::Task<> { co_return; }();
        };
        TripStopsPage *page = fx.openTrip("1", false, callbacks);
        QTRY_VERIFY(page->trip() && !page->loading());
        // The trip has two stops but a single step is offered: stop 12 gets no button while stop
        // 11 is unfinished.
        QTRY_COMPARE(stepLabels(page, "stopStep"), QStringList { "Entrada carga" });
        QTRY_VERIFY(shown(page, "stopStep"));
        shown(page, "stopStep")->click();
        // Read right after the click, with no turn of the event loop between: the page is busy
        // from the start of the carta check, not just from the post.
        QVERIFY(page->busy());
        if (!answer.isEmpty()) {
            QAbstractButton *button = nullptr;
            QTRY_VERIFY((button = buttonWithText(fx.navigator->host(), answer)));
            // The busy label already stands while the dialog waits for its answer, when nothing
            // has been posted yet.
            QTRY_COMPARE(stepLabels(page, "stopStep"), QStringList { "Registrando…" });
            button->click();
        }
        QTRY_VERIFY(!page->busy());
        QCOMPARE(fx.trips.count("POST", "/trips/1/stops/11/progress"), posts);
        QCOMPARE(opened, decaOpened);
        // The caller's refresh runs once for a recorded step and not at all when the driver left
        // to create the document.
        QCOMPARE(refreshed, posts);
        QVERIFY(!page->loading());
    }

    void aClosedDetailRecordsNoLoadingStart()
    {
        PagesFixture fx;
        fx.trips.with([&] {
            fx.trips.dayTrips = today();
            fx.trips.carta = false;
        });
        AnswerGate gate; // the document read is answered once the detail is gone
        // Replaces the document answer for this test: the handler holds the request until the gate
        // is released and then returns an empty list, meaning no carta.
        fx.f.backend.on("GET", "/trips/{id}/deca", [hold = gate.holder()](const FakeRequest &r) {
            hold(r);
            return FakeResponse::json(200, QJsonArray {});
        });
        TripStopsPage *page = fx.openTrip("1");
        QTRY_VERIFY(page->trip() && !page->loading());
        QTRY_VERIFY(shown(page, "stopStep"));
        shown(page, "stopStep")->click();
        // The page may be closed only once the document read is really under way; popped earlier,
        // the test would miss the case of an answer arriving after the page has gone.
        QVERIFY(gate.waitUntilHeld());
        QCOMPARE(fx.trips.count("GET", "/trips/1/deca"), 1);
        fx.navigator->pop();
        // The document read ends with nobody to ask: nothing is recorded and no dialog opens.
        QTRY_VERIFY_WITH_TIMEOUT(!fx.detail, 5000);
        // Released only after the guarded pointer turned null, so the answer meets a page that is
        // already destroyed.
        gate.release(networkOf(fx.f.api.get()));
        // Waits until the client has received the answer. Without this, the zero posts below would
        // prove nothing, as the step might not have had its chance to go on.
        QVERIFY(gate.waitUntilReceived());
        QCOMPARE(fx.trips.count("POST", "/trips/1/stops/11/progress"), 0);
        QVERIFY(!buttonWithText(fx.navigator->host(), "Ya dispongo del documento"));
    }

    void aStepOvertakingALoadLeavesNoLoadingFlag()
    {
        PagesFixture fx;
        fx.trips.with([&] {
            fx.trips.dayTrips = today();
            fx.trips.carta = false;
        });
        TripStopsCallbacks callbacks;
        callbacks.openDeCA = []() -> QCoro::Task<> { return []() -> QCoro::Task<> { co_return; }(); };
        TripStopsPage *page = fx.openTrip("1", false, callbacks);
        QTRY_VERIFY(page->trip() && !page->loading());
        // Set after the first load, so that only the reload started next is slow and the step can
        // overtake it.
        fx.trips.with([&] { fx.trips.tripDelayMs = 500; });
        // The task is kept so that the test can wait for this overtaken load to end, some time
        // after the step has finished.
        QCoro::Task<> reload = page->load();
        QVERIFY(page->loading());
        // The step does not reload: the driver goes to create the carta first.
        QTRY_VERIFY(shown(page, "stopStep"));
        shown(page, "stopStep")->click();
        QAbstractButton *create = nullptr;
        QTRY_VERIFY((create = buttonWithText(fx.navigator->host(), "Crear carta de porte")));
        create->click();
        QTRY_VERIFY(!page->busy());
        // The overtaken load must still complete, and the loading flag must be down afterwards
        // whichever of the two ended last.
        QTRY_VERIFY_WITH_TIMEOUT(reload.isReady(), 10000);
        QVERIFY(!page->loading());
        // So the 15 s refresh still runs.
        fx.trips.with([&] { fx.trips.tripDelayMs = 0; });
        const int reads = fx.trips.count("GET", "/trips/1");
        // One more read of the trip shows that the refresh was not held off by a loading flag left
        // standing.
        run(page->refreshTrace());
        QCOMPARE(fx.trips.count("GET", "/trips/1"), reads + 1);
    }

    void theRefreshStopsForAClosedTripOnly_data()
    {
        // By these rows the refresh runs for a trip that is in progress or cancelled, and stays
        // off for one that is closed, open or transferred.
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("polls");
        QTest::newRow("cancelled") << "cancelled" << true;
        QTest::newRow("in progress") << "in_progress" << true;
        QTest::newRow("closed") << "closed" << false;
        QTest::newRow("open") << "open" << false;
        QTest::newRow("transferred") << "transferred" << false;
    }
    void theRefreshStopsForAClosedTripOnly()
    {
        QFETCH(QString, status);
        QFETCH(bool, polls);
        PagesFixture fx;
        fx.trips.with([&] {
            fx.trips.dayTrips = QJsonArray { trip(1, status, "2026-03-07T06:00:00Z", QJsonArray { stop(11, "load") }) };
        });
        TripStopsPage *page = fx.openTrip("1");
        QTRY_VERIFY(page->trip() && !page->loading());
        QCOMPARE(page->tracePolls(), polls);
        const int reads = fx.trips.count("GET", "/trips/1/stops");
        // Called directly, since the timer is set to an hour. The call has to check the status
        // itself: for a row that doesn't poll it must return without reading the stops.
        run(page->refreshTrace());
        QCOMPARE(fx.trips.count("GET", "/trips/1/stops"), reads + (polls ? 1 : 0));
        // A closed trip's missing times read "Sin registro", an open one's "Pendiente".
        const QString times = shown<QLabel>(page, "stopTimes")->text();
        // This split differs from the one for polling: a cancelled trip polls yet reads "Sin
        // registro", while an open one doesn't poll and reads "Pendiente".
        QVERIFY(times.contains(status == "closed" || status == "cancelled" ? "Fin: Sin registro" : "Fin: Pendiente"));
    }

    void trafficChangesTheDriverOfAScheduledTrip_data()
    {
        // Both conditions are needed, the traffic view and a trip not yet started; the other two
        // rows each drop one of them.
        QTest::addColumn<bool>("traffic");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("shown");
        QTest::newRow("traffic, scheduled") << true << "scheduled" << true;
        QTest::newRow("traffic, in progress") << true << "in_progress" << false;
        QTest::newRow("driver, scheduled") << false << "scheduled" << false;
    }
    void trafficChangesTheDriverOfAScheduledTrip()
    {
        QFETCH(bool, traffic);
        QFETCH(QString, status);
        // This local hides the `shown` helper inside the test, which is why the button is looked
        // up by a lambda of its own.
        QFETCH(bool, shown);
        PagesFixture fx;
        fx.trips.with([&] {
            fx.trips.dayTrips = QJsonArray { trip(1, status, "2026-03-07T06:00:00Z", QJsonArray { stop(11, "load") }) };
        });
        TripStopsPage *page = fx.openTrip("1", traffic);
        QTRY_VERIFY(page->trip() && !page->loading());
        const auto visibleButton = [page]() -> TripDriverButton * {
            for (auto *b : page->findChildren<TripDriverButton *>("tripDriverButton"))
                if (b->isVisible())
                    return b;
            return nullptr;
        };
        if (shown) {
            QTRY_VERIFY(visibleButton());
            QCOMPARE(visibleButton()->toolTip(), QStringLiteral("Cambiar conductor"));
        } else {
            // `findChild` finds hidden widgets as well, so this asks that the button was not built
            // at all, not merely hidden.
            QVERIFY(!page->findChild<TripDriverButton *>("tripDriverButton"));
        }
    }

    // What the detail offers a trip's status comes from the controls' own rules: traffic completes a driver's open
    // trip, a driver asks to stop its cargo, and the trailer button stays beside them.
    void theDetailOffersCompletionAndCancellationByTheirOwnRules_data()
    {
        // Completion and cancellation vary independently: traffic can complete an open trip but
        // gets no cancellation control there, while a driver gets the request in both statuses and
        // never the completion.
        QTest::addColumn<bool>("traffic");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("completes");
        QTest::addColumn<QString>("cancellation"); // the shown control's button, empty for none
        QTest::newRow("traffic, open") << true << "open" << true << "";
        QTest::newRow("traffic, in progress") << true << "in_progress" << true << "cargoCancelTrip";
        QTest::newRow("traffic, closed") << true << "closed" << false << "";
        QTest::newRow("driver, open") << false << "open" << false << "cargoRequest";
        QTest::newRow("driver, in progress") << false << "in_progress" << false << "cargoRequest";
    }
    void theDetailOffersCompletionAndCancellationByTheirOwnRules()
    {
        QFETCH(bool, traffic);
        QFETCH(QString, status);
        QFETCH(bool, completes);
        QFETCH(QString, cancellation);
        PagesFixture fx;
        fx.trips.with([&] {
            QJsonObject t
                = trip(1, status, "2026-03-07T06:00:00Z", QJsonArray { stop(11, "load"), stop(12, "unload") });
            // `trip()` leaves out the role and the trailer. The role marks the trip as a driver's
            // own, which the completion rule looks at, and the plate gives the trailer button
            // something to show.
            t.insert("assigned_member_role", "driver");
            t.insert("trailer_plate", "R-1234-BCD");
            fx.trips.dayTrips = QJsonArray { t };
        });
        TripStopsPage *page = fx.openTrip("1", traffic);
        QTRY_VERIFY(page->trip() && !page->loading());
        QTRY_VERIFY(shown<QPushButton>(page, "tripTrailerButton"));
        QVERIFY(!buttonWithText(page, "Actualizar viaje"));
        TrafficCompleteButton *complete = nullptr;
        // The widget can exist without offering anything, so its presence proves nothing; it
        // counts only when it offers completion and its inner button is visible.
        for (auto *b : page->findChildren<TrafficCompleteButton *>())
            if (b->offered() && b->button() && b->button()->isVisible())
                complete = b;
        QCOMPARE(bool(complete), completes);
        // Both names are checked in each row: the expected control has to be visible and the other
        // one not. An empty expectation equals neither name, so both must be missing.
        for (const char *name : { "cargoCancelTrip", "cargoRequest" })
            QCOMPARE(bool(shown<QPushButton>(page, name)), cancellation == QLatin1String(name));
    }

    void aMovementShowsTheSharedMovementCard()
    {
        PagesFixture fx;
        fx.trips.with([&] {
            QJsonObject t = trip(1, "in_progress", "2026-03-07T06:00:00Z", QJsonArray { stop(11, "other") });
            // The activity kind, not the stops, turns the trip into a movement and brings up the
            // card in the detail.
            t.insert("activity_kind", "empty_trailer_movement");
            t.insert("trailer_plate", "R-1234-BCD");
            fx.trips.dayTrips = QJsonArray { t };
        });
        TripStopsPage *page = fx.openTrip("1");
        QTRY_VERIFY(page->trip() && !page->loading());
        QTRY_VERIFY(shown<EmptyMovementCard>(page, "emptyMovement"));
        // The texts are joined so that the plate is found whichever line of the card carries it.
        QVERIFY(shown<EmptyMovementCard>(page, "emptyMovement")->texts().join('\n').contains("R-1234-BCD"));
    }

    // A render while "Cambiar conductor" is open keeps the button that opened it, and with it the dialog.
    void aRenderKeepsTheDriverButtonAndItsDialog()
    {
        PagesFixture fx;
        fx.trips.with([&] {
            fx.trips.dayTrips
                = QJsonArray { trip(1, "scheduled", "2026-03-07T06:00:00Z", QJsonArray { stop(11, "load") }) };
        });
        TripStopsPage *page = fx.openTrip("1", true);
        QTRY_VERIFY(page->trip() && !page->loading());
        // A guarded pointer, so the checks below can tell whether the button was deleted; a plain
        // one would dangle after a rebuild.
        QPointer<TripDriverButton> button = page->findChild<TripDriverButton *>("tripDriverButton");
        QVERIFY(button);
        button->click();
        // The button stays busy as long as its dialog is open, so this also stands for the dialog
        // being there.
        QTRY_VERIFY(button->busy());
        // A poll that brings a changed record of the same trip.
        fx.trips.with([&] {
            // `toObject` returns a copy; the backend sees the new origin only once the list is
            // replaced. The record has to differ, because an unchanged answer might not cause a
            // render.
            QJsonObject t = fx.trips.dayTrips[0].toObject();
            t.insert("origin", "Huesca");
            fx.trips.dayTrips = QJsonArray { t };
        });
        const int renders = page->renders();
        run(page->load());
        // The render counter has to rise first; otherwise the button could have survived simply
        // because nothing was drawn again.
        QTRY_VERIFY(page->renders() > renders && !page->loading());
        // A widget passed to `deleteLater` lives on until its event is delivered. Sending these
        // events now makes a button that is due for deletion vanish before the guarded pointer is
        // checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(button);
        QVERIFY(button->busy());
        // Keeping the old button must not leave a second one beside it.
        QCOMPARE(page->findChildren<TripDriverButton *>("tripDriverButton").size(), 1);
    }

    // ---- The day cards -------------------------------------------------------------------------------------------
    void anOpenDayCardOffersTheCancellationAndShowsItsExtraWork()
    {
        PagesFixture fx;
        fx.trips.with([&] {
            QJsonObject t
                = trip(1, "open", "2026-03-07T06:00:00Z", QJsonArray { stop(11, "load"), stop(12, "unload") });
            t.insert("activity_dates", QJsonArray { "2026-03-07" });
            t.insert("trailer_plate", "R-1234-BCD");
            t.insert("extra_work",
                QJsonObject { { "work_type", "jornada" }, { "start_time", "06:00" }, { "end_time", "14:00" },
                    { "route_data",
                        QJsonObject { { "origin", QJsonObject { { "name", "Zaragoza" } } },
                            { "parking", QJsonObject { { "name", "Parking Plaza" } } },
                            { "destination", QJsonObject { { "name", "Valencia" } } } } } });
            fx.trips.dayTrips = QJsonArray { t };
        });
        DriverJourneysPage *page = fx.openDay();
        QTRY_VERIFY(shown<QPushButton>(page, "cargoRequest"));
        QVERIFY(shown<QPushButton>(page, "tripTrailerButton"));
        QStringList lines;
        for (QLabel *label : page->findChildren<QLabel *>("extraWorkLine"))
            if (label->isVisible())
                lines << label->text();
        // The three lines come from the nested record: the work type with its start and end time,
        // then the names of origin and parking, then the destination's name. Their order on the
        // card is part of the check.
        QCOMPARE(lines,
            QStringList({ QStringLiteral("Jornada extra · 06:00 – 14:00"), QStringLiteral("Zaragoza → Parking Plaza"),
                QStringLiteral("Cargada para Valencia") }));
    }

    // The warning of a running trip's card pulses while the trip has incidents nobody has seen, and its badge counts
    // them (99 at most, then "99+"); the button is named by that count, or by what it opens.
    void aCardsIncidentWarningPulsesWhileIncidentsAreUnseen_data()
    {
        // The badge is capped but the spoken name is not: 150 unseen shows "99+" and is still
        // named with 150. With none unseen the badge is empty and the name falls back to what the
        // button opens.
        QTest::addColumn<int>("unseen");
        QTest::addColumn<bool>("pulsing");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("name");
        QTest::newRow("none") << 0 << false << QString() << QStringLiteral("Incidencias del viaje");
        QTest::newRow("three") << 3 << true << QStringLiteral("3") << QStringLiteral("3 incidencias sin ver");
        QTest::newRow("many") << 150 << true << QStringLiteral("99+") << QStringLiteral("150 incidencias sin ver");
    }
    void aCardsIncidentWarningPulsesWhileIncidentsAreUnseen()
    {
        QFETCH(int, unseen);
        PagesFixture fx;
        fx.trips.with([&] { fx.trips.dayTrips = today(); });
        DriverJourneysInputs inputs;
        inputs.incidentsByTrip.insert(QStringLiteral("1"), unseen);
        QString opened;
        // The record's id is a JSON number, and `QJsonValue::toString` gives an empty string for a
        // number; going through QVariant turns 1 into "1".
        inputs.onTripIncidents = [&opened](QJsonObject trip) { opened = trip.value("id").toVariant().toString(); };
        DriverJourneysPage *page = fx.openDay(inputs);
        QToolButton *button = nullptr;
        QTRY_VERIFY((button = shown<QToolButton>(page, "tripIncidentsButton")));
        // Only the running trip has the button.
        QCOMPARE(page->findChildren<QToolButton *>("tripIncidentsButton").size(), 1);
        auto *pulse = button->findChild<IncidentPulseIcon *>();
        QVERIFY(pulse);
        // QTEST compares with the named column of the current row, which is why only `unseen` is
        // fetched at the top.
        QTEST(pulse->active(), "pulsing");
        // `active` says that the icon should pulse and `running` that the animation is under way;
        // the second may follow the first with a delay, so it is retried.
        QTRY_COMPARE(pulse->running(), pulse->active());
        auto *badge = button->findChild<ActivityBadge *>();
        QVERIFY(badge);
        // A hidden badge may still hold a text, so it is counted as empty to match the row without
        // incidents.
        QTEST(badge->isVisible() ? badge->text() : QString(), "badge");
        QTEST(button->accessibleName(), "name");
        QCOMPARE(button->toolTip(), QStringLiteral("Incidencias del viaje"));
        // The button works in each row, also with nothing unseen, and hands over the trip of its
        // own card.
        button->click();
        QCOMPARE(opened, QStringLiteral("1"));
    }

    // The driver's home and a trip's detail show no pictographs: every button speaks in words or is an icon of the set
    // with its tooltip, and none is left in the platform's plain look.
    void theDriversPagesDrawTheirButtonsFromTheFamily()
    {
        PagesFixture fx;
        fx.trips.with([&] { fx.trips.dayTrips = today(); });
        DriverJourneysInputs inputs;
        inputs.unreadChat = 4;
        inputs.hasOffers = true;
        DriverJourneysPage *page = fx.openDay(inputs);
        // Waits until the card's step is visible, because `buttonFaults` passes over what isn't
        // shown yet.
        QTRY_VERIFY(page->cards()->card("ordered-trip-1") && shown(page->cards()->card("ordered-trip-1"), "cardStep"));
        QCOMPARE(buttonFaults(page), QStringList());
        // The tips are plain char strings with accents, so they are read as UTF-8 when compared.
        const std::pair<const char *, const char *> shortcuts[]
            = { { "driverChat", "Chat" }, { "driverExtras", "Viajes extra" }, { "driverDeposits", "Depósitos" },
                  { "driverNotifications", "Notificaciones" }, { "driverProfile", "Perfil" } };
        for (const auto &[name, tip] : shortcuts) {
            auto *b = page->findChild<QToolButton *>(name);
            // These shortcuts carry no text, so the tooltip and the accessible name are their only
            // words. The message names the shortcut that failed.
            QVERIFY2(b && b->text().isEmpty(), name);
            QCOMPARE(b->toolTip(), QString::fromUtf8(tip));
        }
        // With unread messages the accessible name gives their count. The notifications were given
        // no count, so that button keeps its plain name.
        QCOMPARE(page->findChild<QToolButton *>("driverChat")->accessibleName(), QStringLiteral("4 sin leer"));
        QCOMPARE(
            page->findChild<QToolButton *>("driverNotifications")->accessibleName(), QStringLiteral("Notificaciones"));

        TripStopsCallbacks callbacks;
        // This lambda captures nothing, so it can be a coroutine itself.
        callbacks.reportIncident = []() -> QCoro::Task<> { co_return; };
        // Opening the trip replaces the navigator's root, so the day page and its widgets must not
        // be used from here on.
        TripStopsPage *detail = fx.openTrip("1", false, callbacks);
        QTRY_VERIFY(shown(detail, "stopStep") && shown(detail, "tripReportIncident"));
        QCOMPARE(buttonFaults(detail), QStringList());
        QCOMPARE(shown(detail, "tripReportIncident")->text(), QStringLiteral("Incidencias"));
        QVERIFY(!shown(detail, "tripReportIncident")->icon().isNull());
    }

    void theCallbacksActOnTheReloadedTrip()
    {
        PagesFixture fx;
        fx.trips.with([&] { fx.trips.dayTrips = today(); });
        // The shared record starts out behind the backend, scheduled against in progress, so the
        // test can tell which of the two a callback gets to see.
        TripRef shared = std::make_shared<QJsonObject>(QJsonObject { { "id", 1 }, { "status", "scheduled" } });
        QJsonObject seen;
        TripStopsCallbacks callbacks;
        // The lambda holds its own reference to the record and reads it when called, not when it
        // is built; that is what makes the reloaded status reach it.
        callbacks.openInvoice = [shared, &seen]() -> QCoro::Task<> {
            seen = *shared;
            return []() -> QCoro::Task<> { co_return; }();
        };
        // Built by hand because `openTrip` passes an empty shared record. This page is opened for
        // traffic and becomes the root itself.
        auto *page = new TripStopsPage(
            fx.f.api.get(), "1", true, false, std::nullopt, callbacks, shared, TripStopsTimings { 3600000, 3600000 });
        fx.navigator->setRoot(page);
        QTRY_VERIFY(page->trip() && !page->loading());
        // The load writes the new trip into the same object instead of putting another in its
        // place; otherwise this test's pointer would still read "scheduled".
        QCOMPARE(shared->value("status").toString(), QStringLiteral("in_progress"));
        // The callback copies the record before it returns its task, so `seen` is filled by the
        // time the click returns.
        page->findChild<QPushButton *>("tripInvoice")->click();
        QCOMPARE(seen.value("status").toString(), QStringLiteral("in_progress"));
        // Traffic sees no stop step.
        QVERIFY(stepLabels(page, "stopStep").isEmpty());
    }

    void theTimelineCountsUpToNow()
    {
        PagesFixture fx;
        fx.trips.with([&] { fx.trips.dayTrips = today(); });
        TripStopsPage *page = fx.openTrip("1");
        QTRY_VERIFY(page->trip() && !page->loading());
        QVERIFY(page->timelineLines().contains(QStringLiteral("Espera carga: 1 h 00 min")));
        // The clock now reads 09:59 local. Counted from the arrival at 08:00 that is 1 h 59 min,
        // so the hours and the minutes are split only after the whole span is taken.
        Clock::setNowForTesting(morning.addSecs(59 * 60).toUTC());
        // No load and no render come between: the lines are worked out from the clock each time
        // they are asked for.
        QVERIFY(page->timelineLines().contains(QStringLiteral("Espera carga: 1 h 59 min")));
        // With neither a start nor an end the duration reads as zero rather than as an empty text.
        QCOMPARE(page->duration(std::nullopt, std::nullopt), QStringLiteral("0 min"));
    }
};

// Creates the application object and runs the slots above. The moc output is included below
// because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(TestTripPages)
#include "test_trip_pages.moc"
