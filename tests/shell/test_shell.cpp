// The authenticated shell against the in-process fake backend: sections per role, the back-stack, badges from the
// activity counts, the day refresh, the timers' guards, the truck-assignment dialog, dispose order and sign-out.

#include "platform/app_lifecycle.h"
#include "platform/navigator.h"
#include "platform/overlay.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/notifications/push_service.h"
#include "quorvane/shell/service_activity.h"
#include "quorvane/company_maps/fleet_map_state.h"
#include "quorvane/maps/viewport_pins.h"
#include "quorvane/shell/authenticated_shell.h"
#include "quorvane/messaging/notification_inbox.h"
#include "quorvane/messaging/urgent_staff_messages.h"
#include "quorvane/ui/activity_badge.h"
#include "quorvane/ui/elided_label.h"
#include "quorvane/ui/quorvane_brand.h"
#include "shell/shell_fixture.h"
#include "support/held_answer.h"

#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QMutex>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

using namespace quorvane;
using namespace quorvane::test;

// Nearly every test builds its own `ShellFixture`, opens the shell for a role and drives it
// through its public methods and named child widgets. Since the timers do not fire by themselves,
// a test triggers each periodic load with `tick` and then waits for the request count or the
// loading flag. Widgets are looked up by object name, so renaming one in the shell breaks tests
// here.
class TestShell : public QObject
{
    Q_OBJECT

private slots:
    // Missing numbers count as 0 and fractions are cut, so 2.9 is read as 2. One value of the
    // wrong type makes the whole answer unusable: in "text in trip map" the valid count of 4 is
    // lost along with the bad entry.
    void activityCountsAreRead_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<int>("incidents");
        QTest::addColumn<int>("notifications");
        QTest::addColumn<int>("tripCount");

        QTest::newRow("fraction, others missing") << QByteArray(R"({"incidents": 2.9})") << true << 2 << 0 << 0;
        QTest::newRow("all") << QByteArray(R"({"incidents": 1, "notifications": 4, "chat": 2,
            "incidents_by_trip": {"7": 3, "9": 1.5}})")
                             << true << 1 << 4 << 2;
        QTest::newRow("empty") << QByteArray("{}") << true << 0 << 0 << 0;
        QTest::newRow("text count") << QByteArray(R"({"incidents": "3"})") << false << 0 << 0 << 0;
        QTest::newRow("text in trip map")
            << QByteArray(R"({"incidents": 4, "incidents_by_trip": {"7": "x"}})") << false << 0 << 0 << 0;
        QTest::newRow("trip map is a list") << QByteArray(R"({"incidents_by_trip": [1]})") << false << 0 << 0 << 0;
    }
    void activityCountsAreRead()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, usable);
        const auto counts = readActivityCounts(QJsonDocument::fromJson(json).object());
        QCOMPARE(counts.has_value(), usable);
        // An unusable answer has no value, so the checks below must not be reached for those rows.
        if (!usable)
            return;
        QTEST(counts->incidents, "incidents");
        QTEST(counts->notifications, "notifications");
        // The cast matches the `int` column, since `QTEST` compares values of the same type.
        QTEST(int(counts->incidentsByTrip.size()), "tripCount");
        // Only the row "all" has trip 9. Its 1.5 is cut to 1, the same rule as for the totals.
        if (counts->incidentsByTrip.contains("9"))
            QCOMPARE(counts->incidentsByTrip.value("9"), 1);
    }

    // A zero count gives no text at all, and from 100 on the text stays "99+". The day format pads
    // month and day to two digits but not the year, hence "987-03-04", and the time of day has no
    // effect on it.
    void smallHelpers()
    {
        QCOMPARE(ActivityBadge::countText(0), QString());
        QCOMPARE(ActivityBadge::countText(99), QStringLiteral("99"));
        QCOMPARE(ActivityBadge::countText(100), QStringLiteral("99+"));
        QCOMPARE(
            AuthenticatedShell::formattedDay(QDateTime(QDate(987, 3, 4), QTime(23, 30))), QStringLiteral("987-03-04"));
        QCOMPARE(AuthenticatedShell::formattedDay(QDateTime(QDate(2026, 12, 17), QTime(0, 0))),
            QStringLiteral("2026-12-17"));
    }

    void trafficHeaderSizes_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<double>("identity");
        QTest::addColumn<double>("action");
        QTest::addColumn<double>("icon");
        // Both limits belong to the wide layout: 860 wide and a scale of 1.3 are still not
        // compact. The next two rows step just past one limit each.
        QTest::newRow("wide") << 860.0 << 1.3 << false << 150.0 << 52.0 << 26.0;
        // (859 - 48) * 0.29 = 235.19, held at 200; (859 - 48 - 200 - 8) / 6 - 2 = 98.5, held at
        // 48.
        QTest::newRow("859") << 859.0 << 1.0 << true << 200.0 << 48.0 << 23.0;
        QTest::newRow("large text") << 1200.0 << 1.31 << true << 200.0 << 48.0 << 23.0;
        // (500 - 48) * 0.29 = 131.08; (500 - 48 - 131.08 - 8) / 6 - 2 = 50.15 -> 48
        QTest::newRow("500") << 500.0 << 1.0 << true << 131.08 << 48.0 << 23.0;
        // 78 (clamped); (300 - 48 - 78 - 8) / 6 - 2 = 25.67 -> 26; 26 * 0.48 = 12.48 -> 15
        QTest::newRow("300") << 300.0 << 1.0 << true << 78.0 << 26.0 << 15.0;
    }
    void trafficHeaderSizes()
    {
        QFETCH(double, width);
        QFETCH(double, scale);
        const TrafficHeaderMetrics m = trafficHeaderMetrics(width, scale);
        QTEST(m.compact, "compact");
        QFETCH(double, identity);
        QFETCH(double, action);
        QFETCH(double, icon);
        // The widths are floating point results such as 131.08, so they are compared with a small
        // tolerance instead of exactly.
        QVERIFY(qAbs(m.identityWidth - identity) < 0.01);
        QVERIFY(qAbs(m.actionSize - action) < 0.01);
        QVERIFY(qAbs(m.iconSize - icon) < 0.01);
    }

    // `header` is what the home section shows and `chatHeader` what the chat shows. They differ
    // for drivers, whose home has no member header, and for traffic members, whose home header is
    // checked separately. A missing role and an unknown one both get the driver's layout.
    void sectionsPerRole_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("homePage");
        QTest::addColumn<bool>("dock");
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("chatHeader");
        QTest::newRow("owner") << "owner"
                               << "fleetMapPage" << false << ""
                               << "traffic-header";
        QTest::newRow("dispatcher") << "dispatcher"
                                    << "fleetMapPage" << false << ""
                                    << "traffic-header";
        QTest::newRow("contractor") << "contractor"
                                    << "offersBoard" << true << "memberHeader"
                                    << "memberHeader";
        QTest::newRow("driver") << "driver"
                                << "driverJourneysPage" << false << ""
                                << "memberHeader";
        QTest::newRow("missing role") << ""
                                      << "driverJourneysPage" << false << ""
                                      << "memberHeader";
        QTest::newRow("unknown role") << "mechanic"
                                      << "driverJourneysPage" << false << ""
                                      << "memberHeader";
    }
    void sectionsPerRole()
    {
        QFETCH(QString, role);
        QFETCH(QString, homePage);
        QFETCH(bool, dock);
        QFETCH(QString, header);
        QFETCH(QString, chatHeader);
        ShellFixture fx;
        AuthenticatedShell *shell = fx.open(member(role));
        // The frame is looked up on each use, because a change of section may replace it and a
        // kept pointer could then be dangling.
        auto frame = [&]() { return shell->findChild<QWidget *>(QStringLiteral("shellFrame")); };
        QVERIFY(frame()->findChild<QWidget *>(homePage));
        QCOMPARE(bool(frame()->findChild<QWidget *>("shellDock")), dock);
        QCOMPARE(bool(frame()->findChild<QWidget *>("memberHeader")), header == "memberHeader");
        // Traffic members see their header laid over the map by the fleet page, not above it.
        auto *trafficHeader = frame()->findChild<QWidget *>("traffic-header");
        QCOMPARE(bool(trafficHeader), shell->traffic());
        if (trafficHeader)
            QVERIFY(frame()->findChild<QWidget *>("fleetMapPage")->isAncestorOf(trafficHeader));

        shell->goSection(ShellSection::chat);
        QTRY_VERIFY(frame()->findChild<QWidget *>("chatInboxPage"));
        QVERIFY(frame()->findChild<QWidget *>(chatHeader));
        // The dock depends on the section as well as the role: a driver has none at home but gets
        // one in the chat. Traffic members have none in either.
        QCOMPARE(bool(frame()->findChild<QWidget *>("shellDock")), !shell->traffic());
        QCOMPARE(
            frame()->findChild<QWidget *>("chatInboxPage")->property("showReceivedPins").toBool(), !shell->traffic());

        shell->goSection(ShellSection::profile);
        // The profile section shows neither header, whatever the role.
        QVERIFY(!frame()->findChild<QWidget *>("memberHeader"));
        QVERIFY(!frame()->findChild<QWidget *>("traffic-header"));
        QVERIFY(frame()->findChild<QWidget *>(shell->traffic() ? "trafficProfilePage" : "driverProfilePage"));
    }

    // The company passed here has only an id, so the page has no name to show and falls back to
    // "Quorvane".
    void driverHomeIsKeyedAndNamed()
    {
        ShellFixture fx;
        AuthenticatedShell *shell = fx.open(member("driver"), QJsonObject { { "id", 5 } });
        auto *page = shell->findChild<QWidget *>("driverJourneysPage");
        QVERIFY(page);
        QCOMPARE(page->findChild<QLabel *>("driverCompany")->text(), QStringLiteral("Quorvane"));
        QCOMPARE(page->property("pageKey").toString(), QStringLiteral("driver-trips-0"));
        // The working shift is run from the phone: its button has no action here.
        QVERIFY(!page->findChild<QPushButton *>("driverShiftButton")->isEnabled());
        // The header's shortcuts reach the shell's sections.
        page->findChild<QToolButton *>("driverChat")->click();
        QCOMPARE(shell->section(), ShellSection::chat);
    }

    // The history holds the sections left behind, oldest first. Going home, profile, chat gives
    // "home", "profile", and choosing the current section again adds nothing. Going back takes the
    // last entry off; with an empty history the shell stays at home.
    void backStack()
    {
        ShellFixture fx;
        AuthenticatedShell *shell = fx.open(member("contractor"));
        // The shell opens at home, so choosing home must neither rebuild the screen nor add to the
        // history.
        const int before = shell->rebuildCount();
        shell->goSection(ShellSection::home);
        QCOMPARE(shell->rebuildCount(), before);
        QVERIFY(shell->sectionHistory().isEmpty());

        shell->goSection(ShellSection::profile);
        shell->goSection(ShellSection::chat);
        shell->goSection(ShellSection::chat);
        QCOMPARE(shell->sectionHistory(), (QStringList { "home", "profile" }));
        shell->backSection();
        QCOMPARE(shell->section(), ShellSection::profile);
        shell->backSection();
        QCOMPARE(shell->section(), ShellSection::home);
        shell->backSection();
        QCOMPARE(shell->section(), ShellSection::home);

        shell->goSection(ShellSection::notifications);
        shell->goSection(ShellSection::chat);
        shell->goSection(ShellSection::home);
        // Choosing home clears the history instead of adding to it. Otherwise "home",
        // "notifications" and "chat" would be left, and going back from home would lead to the
        // chat.
        QVERIFY(shell->sectionHistory().isEmpty());

        // The dock goes to its sections; its back button in the header goes back.
        shell->goSection(ShellSection::chat);
        shell->findChild<QToolButton *>("dockProfile")->click();
        QCOMPARE(shell->section(), ShellSection::profile);
    }

    // The profile that comes with the assignment answer replaces the membership data the shell was
    // opened with. The role turns from driver to contractor, which brings the dock, while the id
    // stays "12".
    void ownProfileChangesLayoutButNotId()
    {
        ShellFixture fx;
        fx.f.backend.on("GET", "/me/vehicle-assignment", [](const FakeRequest &) {
            return FakeResponse::json(200,
                QJsonObject { { "profile",
                    QJsonObject { { "id", "12" }, { "role", "contractor" }, { "full_name", "Ana R." } } } });
        });
        AuthenticatedShell *shell = fx.open(member("driver"));
        // `open` waits only for the day refresh, and the profile arrives with another request, so
        // it needs its own wait.
        QTRY_VERIFY(shell->ownProfile().has_value());
        QCOMPARE(shell->role(), QStringLiteral("contractor"));
        QCOMPARE(shell->myId(), QStringLiteral("12"));
        QTRY_VERIFY(shell->findChild<QWidget *>("shellDock"));
        QCOMPARE(shell->findChild<QLabel *>("memberName")->text(), QStringLiteral("Ana R."));
        // The membership had a plate, but the newer profile has none. The header follows the
        // profile and does not fall back to the old plate.
        QCOMPARE(shell->findChild<QLabel *>("memberPlate")->text(), QStringLiteral("Sin matrícula"));
    }

    void badgesFollowTheCounts()
    {
        ShellFixture fx;
        AuthenticatedShell *shell = fx.open(member("contractor"));
        shell->goSection(ShellSection::chat);
        // The load begun on opening must be over before the counts change, so that what follows
        // can be put down to the tick alone.
        QTRY_VERIFY(!shell->countsLoading());
        fx.setCounts({ { "incidents", 1 }, { "notifications", 120 }, { "chat", 3 },
            { "incidents_by_trip", QJsonObject { { "7", 1 } } } });
        tick(shell->countsTimer());
        // Once one count has arrived the others can be checked without waiting, since a single
        // answer carries them all.
        QTRY_COMPARE(shell->chatCount(), 3);
        QTRY_VERIFY(!shell->countsLoading());
        QCOMPARE(shell->notificationCount(), 120);
        QCOMPARE(shell->incidentsByTrip().value("7"), 1);
        auto *bell = shell->findChild<QLabel *>("headerBellBadge");
        QCOMPARE(bell->text(), QStringLiteral("99+"));
        QCOMPARE(shell->findChild<QLabel *>("dockChatBadge")->text(), QStringLiteral("3"));
        // The dock's tab is wider than its icon: the badge sits on the icon's corner, not at the tab's far edge.
        {
            auto *tab = shell->findChild<QToolButton *>("dockChat");
            QWidget *badge = shell->findChild<QLabel *>("dockChatBadge");
            // The position check below means something only if the tab is much wider than its
            // icon. On a narrow tab, the icon's corner and the tab's edge would nearly coincide.
            QTRY_VERIFY(tab->width() > 3 * tab->iconSize().width());
            // The icon is taken as centred in the tab. With a tab 120 wide and an icon of 24, it
            // spans 48 to 72, and the badge must begin between those two.
            const int iconLeft = (tab->width() - tab->iconSize().width()) / 2;
            const int iconRight = iconLeft + tab->iconSize().width();
            QTRY_VERIFY(badge->geometry().left() > iconLeft && badge->geometry().left() < iconRight);
            QVERIFY(badge->geometry().right() < iconRight + badge->width());
        }
        QWidget *page = shell->findChild<QWidget *>("chatInboxPage");

        // The same answer changes nothing on screen.
        int rebuilds = shell->rebuildCount();
        int requests = fx.count("GET", "/activity-counts");
        tick(shell->countsTimer());
        // Waits for the request first and for the end of loading second. Checking the flag alone
        // could pass before the request has even reached the backend.
        QTRY_COMPARE(fx.count("GET", "/activity-counts"), requests + 1);
        QTRY_VERIFY(!shell->countsLoading());
        QCOMPARE(shell->rebuildCount(), rebuilds);

        // One trip's count alone changes the state, in place: the section page stays.
        fx.setCounts({ { "incidents", 1 }, { "notifications", 120 }, { "chat", 3 },
            { "incidents_by_trip", QJsonObject { { "7", 2 } } } });
        QTRY_VERIFY(!shell->countsLoading());
        tick(shell->countsTimer());
        QTRY_COMPARE(shell->incidentsByTrip().value("7"), 2);
        QTRY_VERIFY(!shell->countsLoading());
        // The same pointer as before the tick: the page was updated and not built anew, so what
        // the user was doing there is kept.
        QCOMPARE(shell->findChild<QWidget *>("chatInboxPage"), page);

        // An unusable answer keeps the counts and shows nothing.
        rebuilds = shell->rebuildCount();
        // The total of 5 is valid but the trip entry is text, so the whole answer is dropped and
        // the count stays at 1.
        fx.setCounts({ { "incidents", 5 }, { "incidents_by_trip", QJsonObject { { "7", "x" } } } });
        requests = fx.count("GET", "/activity-counts");
        tick(shell->countsTimer());
        QTRY_COMPARE(fx.count("GET", "/activity-counts"), requests + 1);
        QTRY_VERIFY(!shell->countsLoading());
        QCOMPARE(shell->incidentCount(), 1);
        QCOMPARE(shell->rebuildCount(), rebuilds);
        // A failed count is a background matter: it raises no message over the user's work.
        QVERIFY(!shell->findChild<QWidget *>("quorvaneTransientMessage"));
    }

    void timersRunOnlyInTheForegroundAndWhenCurrent()
    {
        ShellFixture fx;
        AuthenticatedShell *shell = fx.open(member("contractor"));
        // Opening the shell sends one heartbeat and one count request. The exact numbers later in
        // this test build on these two.
        QTRY_COMPARE(fx.count("POST", "/activity/heartbeat"), 1);
        QTRY_COMPARE(fx.count("GET", "/activity-counts"), 1);
        const int offers = shell->offersLoads();

        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Paused);
        QVERIFY(!shell->resumed());
        tick(shell->countsTimer());
        tick(shell->offersTimer());
        // The absence of a request cannot be waited for. The short pause gives one sent by mistake
        // the time to arrive before the counts are compared.
        QTest::qWait(50);
        QCOMPARE(fx.count("GET", "/activity-counts"), 1);
        QCOMPARE(shell->offersLoads(), offers);
        QVERIFY(shell->countsTimer()->isActive()); // paused, not cancelled

        // Back in the foreground: the heartbeat and the counts at once.
        Clock::advanceForTesting(31000);
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Resumed);
        // The return to the foreground asks by itself: no tick is run between the change of state
        // and this check.
        QTRY_COMPARE(fx.count("GET", "/activity-counts"), 2);
        QTRY_COMPARE(fx.count("POST", "/activity/heartbeat"), 2);

        // A page pushed over the shell stops the ticks.
        auto *cover = new QWidget;
        fx.navigator->push(cover);
        // The shell is still alive and in the foreground here, but another page lies on top, and
        // that alone must hold back both ticks.
        QVERIFY(!shell->routeIsCurrent());
        tick(shell->countsTimer());
        tick(shell->offersTimer());
        QTest::qWait(50);
        QCOMPARE(fx.count("GET", "/activity-counts"), 2);
        QCOMPARE(shell->offersLoads(), offers);
        fx.navigator->pop();
        QTRY_VERIFY(shell->routeIsCurrent());
        QTRY_VERIFY(!shell->countsLoading());
        // The same ticks that did nothing under the cover now load again, which shows that the
        // guard depends on the current state and left the timers intact.
        tick(shell->countsTimer());
        tick(shell->offersTimer());
        QTRY_COMPARE(fx.count("GET", "/activity-counts"), 3);
        QCOMPARE(shell->offersLoads(), offers + 1);
        // The clock is shared by the whole process, so the time added above must not carry over
        // into later tests.
        Clock::resetForTesting();
    }

    void refreshKeepsDataOnFailureAndIgnoresOverlap()
    {
        ShellFixture fx;
        AuthenticatedShell *shell = fx.open(member("contractor"));
        // The fixture's trips route answers with the day it was asked for. One trip with the right
        // day proves that the request carried the selected day in the shell's own format.
        QCOMPARE(shell->dayTrips().size(), 1);
        QCOMPARE(shell->dayTrips().at(0).toObject().value("day").toString(),
            AuthenticatedShell::formattedDay(shell->selectedDay()));

        // The error line comes and goes in place: the offers board and its scroll and focus stay.
        const QPointer<QWidget> frame = shell->findChild<QWidget *>("shellFrame");
        const QPointer<QWidget> board = shell->findChild<QWidget *>("offersBoard");
        QVERIFY(frame && board);
        // Registering the route again replaces the fixture's answer. The delay keeps the first
        // refresh running long enough for the second call to overlap it.
        fx.f.backend.on("GET", "/trips", [](const FakeRequest &) {
            return FakeResponse::json(500, QJsonObject { { "detail", "caído" } }).withDelay(100);
        });
        const int requests = fx.count("GET", "/trips");
        shell->refresh();
        QVERIFY(shell->refreshing());
        shell->refresh(); // ignored while one runs
        QTRY_VERIFY(!shell->refreshing());
        // One request for two calls: the second was ignored, not queued for later.
        QCOMPARE(fx.count("GET", "/trips"), requests + 1);
        QVERIFY(shell->loadError().has_value());
        // A failed refresh sets the error but keeps the trips loaded before, so the screen does
        // not go empty.
        QCOMPARE(shell->dayTrips().size(), 1);
        auto *errorLine = shell->findChild<QLabel *>("shellLoadError");
        QVERIFY(errorLine);
        QCOMPARE(errorLine->text(), UiStrings::serverError(*shell->loadError()));
        QVERIFY(errorLine->isVisibleTo(shell));
        QCOMPARE(shell->findChild<QWidget *>("shellFrame"), frame.data());
        QCOMPARE(shell->findChild<QWidget *>("offersBoard"), board.data());

        // The error stays until the next refresh starts.
        fx.f.backend.on("GET", "/trips", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        shell->refresh();
        // Checked without waiting: the error is cleared as the refresh starts, not when its answer
        // arrives.
        QVERIFY(!shell->loadError().has_value());
        QTRY_VERIFY(!shell->refreshing());
        // An empty list from the server is a valid answer and replaces the old trips, unlike a
        // failure, which keeps them.
        QCOMPARE(shell->dayTrips().size(), 0);
        QVERIFY(!shell->findChild<QLabel *>("shellLoadError")
            || !shell->findChild<QLabel *>("shellLoadError")->isVisible());
        // These `QPointer`s turn null if their widget is deleted. They rule out a rebuilt frame or
        // board even if the new one happened to get the old address.
        QVERIFY(frame && board);
        QCOMPARE(shell->findChild<QWidget *>("shellFrame"), frame.data());
    }

    // For an owner the day's trips load beside the refresh and may arrive after it has ended. Two
    // refreshes for different days run here, and the older one's trips come last. Its answer has
    // one entry and the newer one has two, so the size tells which was applied.
    void staleSideLoadIsDropped()
    {
        ShellFixture fx;
        AuthenticatedShell *shell = fx.open(member("owner"));
        const QDateTime first(QDate(2026, 3, 2), QTime(9, 0));
        const QDateTime second(QDate(2026, 3, 3), QTime(9, 0));
        AnswerGate gate;
        fx.f.backend.on("GET", "/trips", [hold = gate.holder()](const FakeRequest &r) {
            if (r.query.value("day") == QStringLiteral("2026-03-02")) { // the older refresh's day answers late
                hold(r);
                return FakeResponse::json(200, QJsonArray { "old" });
            }
            return FakeResponse::json(200, QJsonArray { "new", "new" });
        });
        shell->setSelectedDay(first);
        shell->refresh();
        // The older request must have reached the backend before the day changes, or there would
        // be no late answer to test.
        QVERIFY(gate.waitUntilHeld());
        QTRY_VERIFY(!shell->refreshing()); // the fleet is loaded; the day's trips are still on their way
        shell->setSelectedDay(second);
        shell->refresh();
        QTRY_VERIFY(!shell->refreshing());
        QTRY_COMPARE(shell->dayTrips().size(), 2);
        // The held answer is let go only now, after the newer trips are in place. If it were
        // applied, the size checked below would drop from 2 to 1.
        gate.release(networkOf(fx.f.api.get()));
        QVERIFY(gate.waitUntilReceived()); // the late answer of the older refresh arrives and is not applied
        QCOMPARE(shell->dayTrips().size(), 2);
        QCOMPARE(shell->fleetVehicles().size(), 1);
        QVERIFY(!shell->loadError());
    }

    // An assignment in the answer opens a dialog that only its button can close, and that button
    // tells the server. The id "a/1" contains a slash on purpose, to check how it is put into the
    // path.
    void truckAssignmentDialog()
    {
        ShellFixture fx;
        fx.f.backend.on("GET", "/me/vehicle-assignment", [](const FakeRequest &) {
            return FakeResponse::json(200,
                QJsonObject { { "profile",
                                  QJsonObject { { "id", "12" }, { "role", "driver" }, { "full_name", "Ana Ruiz" },
                                      { "plate", "9999 XYZ" } } },
                    { "assignment", QJsonObject { { "id", "a/1" }, { "plate", "9999 XYZ" } } } });
        });
        fx.f.backend.on("POST", "/me/vehicle-assignment/{id}/acknowledge",
            [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        AuthenticatedShell *shell = fx.open(member("driver"));
        QPushButton *ok = nullptr;
        // The search runs again on each poll, since the dialog appears only after its answer has
        // arrived. The extra parentheses make the assignment usable as the condition.
        QTRY_VERIFY((ok = [&]() -> QPushButton * {
            for (auto *b : fx.navigator->host()->findChildren<QPushButton *>())
                if (b->text() == QStringLiteral("De acuerdo") && b->isVisible())
                    return b;
            return nullptr;
        }()));
        QCOMPARE(fx.navigator->host()->findChild<QLabel *>("assignedPlate")->text(), QStringLiteral("9999 XYZ"));
        // Escape does not close it, and nothing is acknowledged before the button.
        QTest::keyClick(ok, Qt::Key_Escape);
        // Gives a wrongly accepted Escape time to close the dialog or to send the acknowledgement
        // before both are checked.
        QTest::qWait(50);
        QVERIFY(ok->isVisible());
        QCOMPARE(fx.count("POST", "/me/vehicle-assignment/a/1/acknowledge"), 0);
        ok->click();
        QTRY_COMPARE(fx.count("POST", "/me/vehicle-assignment/a/1/acknowledge"), 1);
        // The slash in the id must travel as "%2F". Sent as it is, it would split the id into two
        // path segments. The raw path is compared because the decoded one looks the same either
        // way.
        QCOMPARE(fx.f.backend.requests().last().rawPath, QStringLiteral("/me/vehicle-assignment/a%2F1/acknowledge"));
        QCOMPARE(shell->plate(), QStringLiteral("9999 XYZ"));
    }

    void noAssignmentCheckWhileCoveredOrForTraffic()
    {
        ShellFixture fx;
        AuthenticatedShell *shell = fx.open(member("driver"));
        QTRY_VERIFY(shell->assignmentCheckEnabled());
        QTRY_COMPARE(fx.count("GET", "/me/vehicle-assignment"), 1);
        fx.navigator->push(new QWidget);
        // A tick and a direct call for the badge are the two triggers tried here. Neither may ask
        // for the assignment while another page covers the shell.
        tick(shell->countsTimer());
        shell->refreshIncidentBadge();
        QTest::qWait(50);
        QCOMPARE(fx.count("GET", "/me/vehicle-assignment"), 1);

        ShellFixture traffic;
        AuthenticatedShell *owner = traffic.open(member("dispatcher"));
        QTest::qWait(50);
        owner->refreshIncidentBadge();
        // The second count request proves that the trigger did its work, so the missing assignment
        // check below is due to the role and not to an idle shell.
        QTRY_COMPARE(traffic.count("GET", "/activity-counts"), 2);
        QCOMPARE(traffic.count("GET", "/me/vehicle-assignment"), 0);
    }

    // A missing role is taken as driver and gets an urgent inbox. An unknown role gets none,
    // although `sectionsPerRole` shows that it has the driver's layout.
    void urgentInboxOnlyForKnownRoles_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("created");
        QTest::newRow("owner") << "owner" << true;
        QTest::newRow("contractor") << "contractor" << true;
        QTest::newRow("missing is driver") << "" << true;
        QTest::newRow("unknown") << "mechanic" << false;
    }
    void urgentInboxOnlyForKnownRoles()
    {
        QFETCH(QString, role);
        QFETCH(bool, created);
        ShellFixture fx;
        AuthenticatedShell *shell = fx.open(member(role));
        QTest::qWait(20);
        QCOMPARE(shell->urgentInbox() != nullptr, created);
        // The inbox has to be started too; one that was created but left idle would not be enough.
        if (created)
            QVERIFY(shell->urgentInbox()->started());
    }

    // The traffic header: the brand in the identity block, icons with tooltips, the actions over the right half,
    // and sizes that follow every change of width, so that the window narrows again after it widened.
    void trafficHeaderFollowsTheWidth()
    {
        ShellFixture fx;
        AuthenticatedShell *shell = fx.open(member("dispatcher"));
        // At home the header lies over the map, inside the fleet page. The members section has a
        // header of its own above the page, which suits measuring.
        shell->goSection(ShellSection::members);
        auto header = [&]() { return shell->findChild<QWidget *>("traffic-header"); };
        QVERIFY(header());
        QVERIFY(!header()->property("compact").toBool());
        QVERIFY(header()->findChild<QuorvaneBrand *>("trafficBrand"));
        const QStringList actions { "trafficChat", "trafficMap", "trafficJourneys", "trafficMembers",
            "trafficNotifications", "trafficProfile" };
        for (const QString &name : actions) {
            auto *button = header()->findChild<QToolButton *>(name);
            QVERIFY2(button, qPrintable(name));
            // The buttons carry no text, so the tooltip is the only place where the user can read
            // what an icon does.
            QVERIFY(!button->icon().isNull());
            QVERIFY(button->text().isEmpty());
            QVERIFY(!button->toolTip().isEmpty());
        }
        QCOMPARE(header()->findChild<QToolButton *>("trafficChat")->toolTip(), QStringLiteral("Chat"));
        // Spread over the right half.
        QTRY_VERIFY(header()->findChild<QWidget *>("trafficActions")->x() >= header()->width() / 2 - 16);
        QTRY_VERIFY(header()->findChild<QToolButton *>("trafficProfile")->geometry().right()
            > header()->findChild<QWidget *>("trafficActions")->width() * 3 / 4);

        // The widths go down, up and down again across the limit of 860. A header that kept its
        // wide minimum size would hold the window open on the way back.
        for (const int width : { 859, 700, 640, 900, 650, 1000 }) {
            fx.navigator->host()->resize(width, 700);
            QTRY_COMPARE(shell->width(), width);
            // The expected sizes come from the same function and the same text scale as the
            // header's, so the loop does not depend on the desktop's font.
            const TrafficHeaderMetrics m = trafficHeaderMetrics(width, AuthenticatedShell::textScale());
            QTRY_COMPARE(header()->property("compact").toBool(), m.compact);
            auto *chat = header()->findChild<QToolButton *>("trafficChat");
            QCOMPARE(chat->width(), int(m.actionSize));
            QCOMPARE(chat->iconSize(), QSize(int(m.iconSize), int(m.iconSize)));
            const int identity = header()->findChild<QWidget *>("trafficIdentity")->width();
            // Compact, the width comes from the metrics: at 700 it is (700 - 48) * 0.29 = 189.08,
            // so 189 pixels. Wide, the block takes half the header less the room it leaves: at 900
            // it is (900 - 32) / 2 - 198 = 236, and at 1000 the 286 is held at 280.
            if (m.compact)
                QCOMPARE(identity, int(m.identityWidth));
            else
                QCOMPARE(identity, int(std::clamp((width - 32) / 2.0 - 198, 150.0, 280.0)));
            // Nothing in the header holds the window wider than the narrowest window (the section's page, hidden
            // here, has its own minimum).
            auto *frame = shell->findChild<QWidget *>("shellFrame");
            auto *page = shell->findChild<QWidget *>("membersPage");
            // A layout leaves hidden widgets out of its size hint, so with the page hidden the
            // frame's minimum width is due to the header. The page is shown again before the next
            // width is tried.
            page->hide();
            QVERIFY2(
                frame->minimumSizeHint().width() <= 390, qPrintable(QString::number(frame->minimumSizeHint().width())));
            page->show();
            QVERIFY(header()->findChild<QWidget *>("trafficActions")->geometry().right() < header()->width());
        }

        // A large desktop font makes the header compact on a wide window.
        const QFont font = QApplication::font();
        QFont large = font;
        large.setPointSizeF(14);
        QApplication::setFont(large);
        QVERIFY(AuthenticatedShell::textScale() > 1.3);
        // The window is 1000 wide by now, well above the limit, so only the text scale can have
        // made the header compact.
        QVERIFY(shell->compactTrafficHeader());
        // The font belongs to the whole application and must be put back. The last check also
        // shows that the header is not stuck in its compact form.
        QApplication::setFont(font);
        QVERIFY(!shell->compactTrafficHeader());
    }

    // The member header keeps the name on at most two lines, cut with an ellipsis.
    void memberNameKeepsTwoLines()
    {
        ShellFixture fx;
        QJsonObject profile = member("contractor");
        const QString longName = QStringLiteral("María de los Ángeles Fernández-Villaverde y Gutiérrez de la Concha "
                                                "Martínez de Irujo");
        profile.insert("full_name", longName);
        AuthenticatedShell *shell = fx.open(profile);
        // Narrow enough that the long name does not fit on two lines and has to be cut.
        fx.navigator->host()->resize(420, 700);
        auto *name = shell->findChild<ElidedLabel *>("memberName");
        QVERIFY(name);
        // The label keeps the whole name apart from the text it shows. The cut can then be worked
        // out anew for another width, and the tooltip can give the name in full.
        QCOMPARE(name->fullText(), longName);
        QTRY_VERIFY(name->text().endsWith(QChar(0x2026)));
        // One line break means two lines.
        QCOMPARE(name->text().count(QLatin1Char('\n')), 1);
        QCOMPARE(name->toolTip(), longName);

        // Short enough: shown whole on one line.
        const QStringList lines = ElidedLabel::elidedLines("Ana Ruiz", name->font(), 400, 2);
        QCOMPARE(lines, QStringList { "Ana Ruiz" });
    }

    // The shell's controls are icons of the application's set, never characters of whatever font is installed.
    void shellIconsAreDrawn()
    {
        ShellFixture fx;
        AuthenticatedShell *shell = fx.open(member("contractor"));
        // In the chat section the contractor has the back button, the header and the dock at the
        // same time, so one visit covers all the names in the list.
        shell->goSection(ShellSection::chat);
        for (const char *name : { "shellBack", "headerBell", "ownMenu", "dockHome", "dockChat", "dockProfile" }) {
            auto *button = shell->findChild<QToolButton *>(name);
            QVERIFY2(button, name);
            QVERIFY2(!button->icon().isNull(), name);
            QVERIFY2(!button->toolTip().isEmpty(), name);
            const QString text = button->text();
            // 0x2190 is where Unicode's arrows begin, with many other symbols after them. Accented
            // letters lie below it and pass, while an arrow or bell character used as an icon
            // fails.
            for (const QChar c : text)
                QVERIFY2(c.unicode() < 0x2190, name);
        }
    }

    // Push messages would open the member's items through all of the shell's callbacks; sign-out detaches.
    void pushServiceGetsEveryCallback()
    {
        ShellFixture fx;
        fx.f.backend.on("GET", "/trips/77", [](const FakeRequest &) {
            return FakeResponse::json(404, QJsonObject { { "detail", "No existe" } });
        });
        AuthenticatedShell *shell = fx.open(member("driver"));
        // This is a reference to the service's own callbacks, not a copy. It serves for calls
        // before the sign-out, and the check after it reads them from the service again.
        const PushCallbacks &callbacks = shell->pushService()->callbacks();
        QVERIFY(callbacks.openTrip);
        QVERIFY(callbacks.reloadActivityCounts);
        QVERIFY(callbacks.openVacationRequest);
        QVERIFY(callbacks.openConversation);
        QVERIFY(callbacks.openConversationAt);
        QVERIFY(callbacks.openContractorDocuments);
        QVERIFY(callbacks.openIncidentDetails);
        QVERIFY(callbacks.renewHome);

        // A trip that cannot be opened says so.
        callbacks.openTrip("77");
        QTRY_VERIFY(fx.count("GET", "/trips/77") == 1);
        // The trip's route answers 404, so no page opens, and the user must get a message instead
        // of nothing at all.
        QTRY_VERIFY(fx.navigator->host()->findChild<QWidget *>("quorvaneTransientMessage"));

        const int generation = shell->journeysGeneration();
        callbacks.renewHome();
        // Renewing the home raises the generation by one on each call.
        QCOMPARE(shell->journeysGeneration(), generation + 1);

        run(shell->signOut());
        QCOMPARE(shell->pushService()->detachCount(), 1);
        // Detaching has to clear the callbacks as well, or a push message arriving later would
        // still call into a shell that was signed out.
        QVERIFY(!shell->pushService()->callbacks().openTrip);
    }

    // The notification history's kinds that open other subsystems' pages reach them through the shell: a
    // contractor's documents (another member's for traffic, always the own ones otherwise) and a leave request in the
    // work calendar (its id from `vacation_id`, else `target_id`; without either the history says so in red).
    void notificationKindsOpenTheirPages_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QString>("page"); // class of the page pushed; empty: none
        QTest::addColumn<QString>("request"); // what that page (or the opener) asked first

        QTest::newRow("contractor's documents, traffic") << "dispatcher"
            << QByteArray(R"({"id":1,"kind":"contractor_documents","target_id":6})") << "ContractorDocumentsPage"
            << "/contractors/review/6";
        // The row names member 6, but a contractor may see only their own papers, so the page must
        // ask for its own session and ignore the target.
        QTest::newRow("own documents, contractor") << "contractor"
            << QByteArray(R"({"id":1,"kind":"contractor_approved","target_id":6})") << "ContractorDocumentsPage"
            << "/contractors/session";
        // Both ids are present and differ: `vacation_id` 4 wins over `target_id` 9. The id is text
        // here and a number in the next row, and both forms must work.
        QTest::newRow("leave request, traffic") << "dispatcher"
            << QByteArray(R"({"id":1,"kind":"vacation_requested","vacation_id":"4","target_id":9})")
            << "WorkCalendarPage" << "/vacations/4";
        QTest::newRow("leave by target, driver")
            << "driver" << QByteArray(R"({"id":1,"kind":"vacation_approved","target_id":4})") << "WorkCalendarPage"
            << "/vacations/4";
        QTest::newRow("leave without id")
            << "driver" << QByteArray(R"({"id":1,"kind":"vacation_rejected"})") << QString() << QString();
    }
    void notificationKindsOpenTheirPages()
    {
        QFETCH(QString, role);
        QFETCH(QByteArray, row);
        QFETCH(QString, page);
        QFETCH(QString, request);
        ShellFixture fx;
        const QJsonObject notification = QJsonDocument::fromJson(row).object();
        // The fixture has no notification routes, so they are added before the shell opens. The
        // list holds just the row under test.
        fx.f.backend.on("GET", "/notifications", [notification](const FakeRequest &) {
            return FakeResponse::json(
                200, QJsonObject { { "items", QJsonArray { notification } }, { "unread_count", 1 } });
        });
        fx.f.backend.on("POST", "/notifications/{id}/read",
            [](const FakeRequest &) { return FakeResponse::json(200, QJsonObject {}); });
        // Echoes the id from the path, so the request page gets an entry that matches whichever id
        // the shell picked.
        fx.f.backend.on("GET", "/vacations/{id}", [](const FakeRequest &r) {
            return FakeResponse::json(200,
                QJsonObject { { "id", r.pathParams.value("id") }, { "member_id", 12 }, { "driver_name", "Ana Ruiz" },
                    { "from_date", "2026-12-20" }, { "to_date", "2026-12-22" }, { "status", "pending" } });
        });
        AuthenticatedShell *shell = fx.open(member(role));
        shell->goSection(ShellSection::notifications);
        NotificationInbox *inbox = nullptr;
        // Waits until both the inbox and the row exist. The numeric id 1 of the row is looked up
        // as the text "1".
        QTRY_VERIFY((inbox = shell->findChild<NotificationInbox *>()) && inbox->rowWidget("1"));
        auto *tap = qobject_cast<QPushButton *>(inbox->rowWidget("1"));
        QVERIFY(tap);
        tap->click();
        if (page.isEmpty()) {
            // Without an id there is no page to open: the inbox shows the error, the shell stays
            // on top and the notification remains unread.
            QTRY_COMPARE(inbox->error(), std::optional<QString>(QStringLiteral("Solicitud no encontrada.")));
            QVERIFY(fx.navigator->isCurrent(shell));
            QCOMPARE(fx.count("POST", "/notifications/1/read"), 0);
            return;
        }
        QTRY_VERIFY(fx.navigator->currentPage() && fx.navigator->currentPage() != shell);
        // The class name comes with its namespace, and the last part after "::" is compared with
        // the expected page.
        QCOMPARE(QString::fromLatin1(fx.navigator->currentPage()->metaObject()->className()).section("::", -1), page);
        // At least one request, since the opener and the page it opens may both ask for the same
        // item.
        QTRY_VERIFY(fx.count("GET", request) >= 1);
        if (role != "dispatcher")
            QCOMPARE(fx.count("GET", "/contractors/review/6"), 0);
        // Closing the page marks the notification read.
        QCOMPARE(fx.count("POST", "/notifications/1/read"), 0);
        fx.navigator->pop();
        // The notification is marked only once the user comes back from the page, which is why the
        // count was still 0 before the pop.
        QTRY_COMPARE(fx.count("POST", "/notifications/1/read"), 1);
        QVERIFY(!inbox->error());
    }

    void signOutStopsEverythingFirst()
    {
        ShellFixture fx;
        AuthenticatedShell *shell = fx.open(member("contractor"));
        // The inbox must exist before the sign-out, or there would be nothing to show that it is
        // disposed of.
        QTRY_VERIFY(shell->urgentInbox());
        run(shell->signOut());
        QCOMPARE(fx.logouts, 1);
        QVERIFY(shell->disposed());
        // The order of disposal is part of the contract: the lifecycle comes first and the push
        // service last. A new step in the shell has to be added to this list at its place.
        QCOMPARE(
            shell->disposeSteps(), (QStringList { "lifecycle", "activity", "urgentInbox", "timers", "pushService" }));
        QVERIFY(shell->urgentInbox()->disposed());
        QVERIFY(shell->activity()->disposed());
        QVERIFY(!shell->countsTimer()->isActive());
        QVERIFY(!shell->offersTimer()->isActive());
        QCOMPARE(fx.count("POST", "/auth/logout"), 1);

        // Nothing runs after the sign-out: no counts, no heartbeat, no refresh, on any trigger.
        fx.f.backend.clearLog();
        // In a live shell this change of state sends a heartbeat and a count request, as the
        // foreground test shows. The shell object still exists here, so it must hold back by its
        // own disposed state.
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Paused);
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Resumed);
        shell->refreshIncidentBadge();
        shell->refresh();
        // Long enough for a request that should not be sent to show up in the log, which was
        // cleared after the sign-out.
        QTest::qWait(100);
        QCOMPARE(fx.f.backend.requestCount(), 0);
    }

    // The fleet map's places are read again on the shell's refresh and on a return to the foreground.
    void placeFeedFollowsRefreshAndForeground()
    {
        ShellFixture fx;
        // The map's places are not among the fixture's routes. The answer can be empty, since only
        // the number of reads matters here.
        fx.f.backend.on("GET", "/pins", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        AuthenticatedShell *shell = fx.open(member("dispatcher"));
        QVERIFY(shell->fleetState());
        shell->fleetState()->mapReady = true; // the map's own readiness needs tiles
        // The first-use guide of a new traffic member covers the map: closed first.
        Overlay *guide = nullptr;
        // The search is repeated until the guide has been shown. It covers the shell, so the shell
        // is not the current route until it is closed.
        QTRY_VERIFY((guide = Overlay::containing(fx.navigator->host()->findChild<QWidget *>("quickStartGuide"))));
        guide->finish({});
        QTRY_VERIFY(shell->routeIsCurrent());
        const auto reads = [&fx]() { return fx.count("GET", "/pins"); };
        const auto idle = [shell]() { return !shell->fleetState()->pinFeed()->loading(); };
        QTRY_VERIFY(idle());
        // The map's own periodic read may come in between under load: each trigger must add a read of its own.
        int before = reads();
        run(shell->refresh());
        QTRY_VERIFY(reads() > before);
        // A read still running would blur which trigger caused the next one, so each trigger
        // starts from an idle feed.
        QTRY_VERIFY(idle());
        before = reads();
        // Only a real return counts, so the application has to be paused before it can be resumed.
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Paused);
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Resumed);
        QTRY_VERIFY(reads() > before);
    }

    // Closes the shell while its request is held at the backend, then lets the answer through.
    // There is no value to compare: the test passes if the answer's arrival touches nothing of the
    // deleted shell.
    void lateAnswerAfterCloseIsDropped()
    {
        ShellFixture fx;
        AuthenticatedShell *shell = fx.open(member("contractor"));
        AnswerGate gate;
        fx.f.backend.on("GET", "/trips", [hold = gate.holder()](const FakeRequest &r) {
            hold(r);
            return FakeResponse::json(200, QJsonArray {});
        });
        shell->refresh();
        QVERIFY(gate.waitUntilHeld());
        // `shell` must not be used after this line. `fx.shell` is a `QPointer` and turns null once
        // the object is gone, which is what the wait below looks for.
        fx.navigator->setRoot(new QWidget); // the root switches screens: the shell is deleted
        QTRY_VERIFY(!fx.shell);
        gate.release(networkOf(fx.f.api.get()));
        QVERIFY(gate.waitUntilReceived()); // the answer arrives for a shell that no longer exists
    }
};

// Supplies `main()` with the application object the widgets need. The generated `.moc` file comes
// last because it refers to the test class declared above.
QTEST_MAIN(TestShell)
#include "test_shell.moc"
