// The own profile hubs, the traffic member's journeys section, the traffic call and work summary sheets, and the
// conversation and leave-request openers, against the in-process fake backend.

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/transient_message.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/shell/authenticated_shell.h"
#include "quorvane/messaging/chat_inbox_page.h"
#include "quorvane/office/traffic_work_card.h"
#include "quorvane/office/selected_driver_profile_page.h"
#include "quorvane/office/traffic_archive_page.h"
#include "quorvane/office/work_calendar_page.h"
#include "quorvane/planning/autonomous_trips.h"
#include "quorvane/staff/shell_profile_rules.h"
#include "quorvane/shift/shift_control.h"
#include "shell/shell_fixture.h"
#include "support/task_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// Parses the text of a test row into the array that a backend handler answers with. Text that is
// not valid JSON, or whose top level is an object, gives an empty array rather than a failure, so
// a typing error in a row shows up as an empty list.
QJsonArray jsonList(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).array();
}

// Names the page on top of the navigator by its object name, or gives an empty string when there
// is none. Pages are pushed after asynchronous lookups, so callers usually poll this with
// QTRY_COMPARE instead of reading it once.
QString currentPageName(const ShellFixture &fx)
{
    QWidget *page = fx.navigator->currentPage();
    return page ? page->objectName() : QString();
}

// Text of the message now on screen. With no message the result is empty, which is why tests
// compare it with QString() to show that nothing was reported.
QString transientText(const ShellFixture &fx)
{
    TransientMessage *message = TransientMessage::current(fx.navigator->host());
    return message ? message->text() : QString();
}

// Finds a widget of that name that is really on screen. findChildren also returns hidden widgets,
// so a sheet that is hidden but not yet deleted would otherwise still count as open. The null
// result lets tests poll both for a sheet to appear and for it to go away.
template<typename T = QWidget> T *visibleChild(const ShellFixture &fx, const QString &name)
{
    for (T *w : fx.navigator->host()->findChildren<T *>(name))
        if (w->isVisible())
            return w;
    return nullptr;
}

// Opens the shell with empty offer lists and waits until its start-up loads are over, leaving no message on screen,
// so that every message seen afterwards comes from the operation under test.
AuthenticatedShell *openShell(ShellFixture &fx, const QJsonObject &membership)
{
    AuthenticatedShell *shell = fx.open(membership);
    // QTRY_VERIFY contains a plain return, which does not fit a function that returns a pointer,
    // so it runs inside a lambda without a result. When the wait times out, the test is marked as
    // failed, but only the lambda is left and the shell is still returned.
    [&] { QTRY_VERIFY(!shell->loadingOffers() && !shell->countsLoading()); }();
    if (TransientMessage *message = TransientMessage::current(fx.navigator->host()))
        message->dismiss();
    return shell;
}

// Finds the own profile page inside the shell's frame. Both hubs use the same class and differ by
// object name, "driverProfilePage" or "trafficProfilePage", so asking for the wrong one gives
// null. Look the page up again after switching sections instead of keeping the old pointer.
SelectedDriverProfilePage *sectionPage(AuthenticatedShell *shell, const QString &name)
{
    return shell->findChild<QWidget *>(QStringLiteral("shellFrame"))->findChild<SelectedDriverProfilePage *>(name);
}

} // namespace

// Tests of the shell build their own ShellFixture, so backend answers, request counts and the
// navigator's stack start afresh for each data row. Openers return a QCoro task that stays pending
// while the page they pushed is open. Such tests therefore check the page, pop it and then wait
// for the task, so that no coroutine is left running when the fixture goes away.
class TestShellProfile : public QObject
{
    Q_OBJECT

private slots:
    // Runs after every test function and every data row, also after a failed one.
    // staffSummarySheet fixes the clock, and without this reset the tests after it would go on
    // seeing that time.
    void cleanup() { Clock::resetForTesting(); }

    // ---- Rules -----------------------------------------------------------------------------------------------------

    void conversationIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("conversation");
        // An id without a known form is taken as a member's, so "42" becomes "private-42".
        QTest::newRow("member id") << "42"
                                   << "private-42";
        QTest::newRow("team") << "team-7"
                              << "team-7";
        // An id that already has the prefix must not get it twice.
        QTest::newRow("private") << "private-42"
                                 << "private-42";
        QTest::newRow("traffic") << "traffic"
                                 << "traffic";
        QTest::newRow("traffic staff") << "traffic-staff"
                                       << "traffic-staff";
        QTest::newRow("company traffic") << "company-traffic"
                                         << "company-traffic";
        // Only the exact shared ids and the two prefixes are kept.
        QTest::newRow("prefix without dash") << "team7"
                                             << "private-team7";
        // "traffic" is a shared id only as a whole. With "-9" behind it, it is treated like any
        // member id and prefixed.
        QTest::newRow("shared id as prefix") << "traffic-9"
                                             << "private-traffic-9";
    }
    void conversationIds()
    {
        QFETCH(QString, id);
        QTEST(ShellProfileRules::conversationId(id), "conversation");
    }

    void workSummaries_data()
    {
        QTest::addColumn<QByteArray>("calendar");
        // Qt Test checks the type of each value against its column, so the rows have to write
        // qint64(135); a plain 135 is an int and would be rejected.
        QTest::addColumn<qint64>("minutes");
        QTest::addColumn<int>("days");
        // Minutes are summed over all days, worked or not, while the day count takes only those
        // marked as worked: 90 + 45 = 135 minutes, but 1 day.
        QTest::newRow("90 and 45, one not worked")
            << QByteArray(R"({"days": [{"worked": true, "work_minutes": 90}, {"worked": false, "work_minutes": 45}]})")
            << qint64(135) << 1;
        QTest::newRow("no days") << QByteArray("{}") << qint64(0) << 0;
        // An object in place of the list counts as no days at all, so the "worked" inside it is
        // not picked up.
        QTest::newRow("days not a list") << QByteArray(R"({"days": {"worked": true}})") << qint64(0) << 0;
        // 59.9 is cut to 59 rather than rounded, a missing value adds 0 and the text "30" adds 0,
        // which gives 59. Two days have a real true; the text "true" does not count, and the
        // entries 7 and null are passed over.
        QTest::newRow("truncated, missing and text minutes")
            << QByteArray(R"({"days": [{"worked": true, "work_minutes": 59.9}, {"worked": true},
                {"worked": "true", "work_minutes": "30"}, 7, null]})")
            << qint64(59) << 2;
        // The -600 is taken as 0 instead of being subtracted from the 61, yet its day still counts
        // as worked. The second day has minutes but no "worked", so the total is 61 minutes and 1
        // day.
        QTest::newRow("negative minutes add nothing")
            << QByteArray(R"({"days": [{"worked": true, "work_minutes": -600}, {"work_minutes": 61}]})") << qint64(61)
            << 1;
    }
    void workSummaries()
    {
        QFETCH(QByteArray, calendar);
        const ShellProfileRules::WorkSummary summary
            = ShellProfileRules::workSummary(QJsonDocument::fromJson(calendar).object());
        QTEST(summary.minutes, "minutes");
        QTEST(summary.workedDays, "days");
    }

    // The month comes from local time, not from the UTC date. In late March Madrid is two hours
    // ahead, so 22:30 UTC on the 31st is 00:30 on 1 April; taking the UTC date would give 2026-03.
    void monthIsLocal()
    {
        // 22:30 UTC on 31 March is already April in Madrid.
        QCOMPARE(ShellProfileRules::monthText(QDateTime(QDate(2026, 3, 31), QTime(22, 30), Qt::UTC)),
            QStringLiteral("2026-04"));
        // Noon UTC is 13:00 in Madrid at the end of November, far from midnight, so the month
        // stays as it is even on its last day.
        QCOMPARE(ShellProfileRules::monthText(QDateTime(QDate(2026, 11, 30), QTime(12, 0), Qt::UTC)),
            QStringLiteral("2026-11"));
    }

    // ---- Own hubs
    // ----------------------------------------------------------------------------------------------------

    void driverAndContractorHubs_data()
    {
        // One body serves both roles. What differs between them, the documents action and the
        // shift header, is checked against the contractor flag.
        QTest::addColumn<QString>("role");
        QTest::newRow("driver") << "driver";
        QTest::newRow("contractor") << "contractor";
    }
    void driverAndContractorHubs()
    {
        QFETCH(QString, role);
        const bool contractor = role == QLatin1String("contractor");
        ShellFixture fx;
        // An empty list is enough here, since only the request is counted. With usable telephones
        // the later onCall() would go on to dial or to open the choice sheet, which callTraffic()
        // covers.
        fx.f.backend.on(
            "GET", "/team/traffic", [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        AuthenticatedShell *shell = openShell(fx, member(role));
        shell->goSection(ShellSection::profile);
        SelectedDriverProfilePage *page = sectionPage(shell, "driverProfilePage");
        QVERIFY(page);
        const SelectedDriverProfilePage::Inputs &in = page->inputs();
        QCOMPARE(in.contractor, contractor);
        QCOMPARE(in.trafficMember, false);
        QCOMPARE(in.ownProfile, true);
        QCOMPARE(in.openExtras, false);
        QCOMPARE(in.profile, shell->effectiveProfile());
        // Callbacks cannot be compared with each other, so each is reduced to whether it is set.
        // These are the ones that both roles must get.
        for (bool given : { bool(in.onBack), bool(in.onCall), bool(in.onChat), bool(in.onChoosePhoto),
                 bool(in.onNotifications), bool(in.onOpenTrip), bool(in.onOwnSettings), bool(in.onSummary),
                 bool(in.onTripDocuments), bool(in.onTripIncidents) })
            QVERIFY(given);
        QCOMPARE(bool(in.onDocuments), contractor);
        // On the own profile nobody creates or edits trips, so these callbacks have to stay empty
        // for both roles.
        QVERIFY(!in.onEditTrip && !in.onCreateTrip && !in.onProfileChanged);

        // The own menu replaces the old sign-out button.
        QVERIFY(page->findChild<QToolButton *>("ownMenu"));
        QVERIFY(!page->findChild<QPushButton *>("signOut"));

        // Contractors see their shift as run from the phone, without an action; drivers get no header.
        auto *shift = page->findChild<ShiftControl *>();
        // The header exists exactly when the role is contractor. The checks below are skipped for
        // a driver, for whom the null pointer is the expected result.
        QCOMPARE(bool(shift), contractor);
        if (shift) {
            QVERIFY(shift->inputs().mobileOnly);
            QVERIFY(!shift->inputs().active);
            QVERIFY(!shift->inputs().locationPending);
            QVERIFY(!shift->inputs().busy);
            QVERIFY(!shift->inputs().onPressed);
            QVERIFY(!shift->button()->isEnabled());
            QVERIFY(shift->button()->text().contains(QStringLiteral("Jornada desde el móvil")));
        }
        QVERIFY(!page->findChild<QWidget *>("trafficWorkCard"));

        // The call asks the office's telephones.
        page->inputs().onCall();
        // The request is sent asynchronously, hence the polling. A count of exactly 1 also shows
        // that opening the shell and the profile had not asked for the telephones beforehand.
        QTRY_COMPARE(fx.count("GET", "/team/traffic"), 1);

        // The counts reach the page in place.
        fx.setCounts({ { "incidents", 2 }, { "notifications", 4 }, { "chat", 6 },
            { "incidents_by_trip", QJsonObject { { "7", 2 } } } });
        // A load already under way may still carry the old figures, so it is waited out first. The
        // tick then stands in for the timer's interval, and the page is polled until the new load
        // has arrived.
        QTRY_VERIFY(!shell->countsLoading());
        tick(shell->countsTimer());
        QTRY_COMPARE(page->inputs().unreadChat, 6);
        QCOMPARE(page->inputs().unreadNotifications, 4);
        QCOMPARE(page->inputs().incidentsByTrip, (QHash<QString, int> { { "7", 2 } }));
        // The pointer must be the same as before the counts changed: the figures are handed to the
        // existing page, and the page is not built again for them.
        QCOMPARE(sectionPage(shell, "driverProfilePage"), page);

        // The notifications action and the back action switch sections.
        page->inputs().onNotifications();
        QCOMPARE(shell->section(), ShellSection::notifications);
        shell->goSection(ShellSection::profile);
        QVERIFY(sectionPage(shell, "driverProfilePage"));
        // Leaving the section and coming back may have built another page, so it is looked up
        // again and the pointer from above is not used any more.
        sectionPage(shell, "driverProfilePage")->inputs().onBack();
        QCOMPARE(shell->section(), ShellSection::home);
        // Going back has to use up the history entry as well, so that no section is left behind
        // home to return to.
        QVERIFY(shell->sectionHistory().isEmpty());
    }

    // Walks through the actions of the traffic member's own hub in one shell. Each action pushes a
    // page over the shell, and it is popped before the next one starts, so the page names checked
    // later cannot come from an earlier step.
    void trafficHub()
    {
        ShellFixture fx;
        AuthenticatedShell *shell = openShell(fx, member("dispatcher"));
        shell->goSection(ShellSection::profile);
        SelectedDriverProfilePage *page = sectionPage(shell, "trafficProfilePage");
        QVERIFY(page);
        // The page class is the one drivers get; this flag is what makes it the traffic variant,
        // with a work card instead of the shift header.
        QCOMPARE(page->inputs().trafficMember, true);
        QCOMPARE(page->inputs().contractor, false);
        QCOMPARE(page->inputs().ownProfile, true);
        QVERIFY(page->inputs().onDocuments && page->inputs().onCall && page->inputs().onChat);
        QVERIFY(!page->inputs().onTripDocuments && !page->inputs().onTripIncidents);
        // The own list of assigned trips, without a member id.
        QVERIFY(page->assignments());
        QVERIFY(!page->poller());
        QVERIFY(page->findChild<QToolButton *>("ownMenu"));
        QVERIFY(!page->findChild<ShiftControl *>());
        auto *card = page->findChild<TrafficWorkCard *>("trafficWorkCard");
        QVERIFY(card);
        QVERIFY(card->findChild<QPushButton *>("trafficWorkButton")); // the own card starts and finishes

        // "Chat general": the staff's conversation under its name, shown from the staff's own side.
        page->inputs().onCall();
        QTRY_COMPARE(currentPageName(fx), QStringLiteral("conversationPage"));
        QWidget *conversation = fx.navigator->currentPage();
        QCOMPARE(conversation->property("conversationId").toString(), QStringLiteral("traffic-staff"));
        QCOMPARE(conversation->property("title").toString(), QStringLiteral("Equipo de tráfico"));
        // False although the member belongs to traffic: in the staff's own chat nobody speaks for
        // traffic to a driver. The drivers' conversation at the end of this test has true instead.
        QCOMPARE(conversation->property("trafficSide").toBool(), false);
        // The title is passed along with the id, so the lookup that openConversation() makes for a
        // missing name must not happen.
        QCOMPARE(fx.count("GET", "/chat/conversations"), 0);
        fx.navigator->pop();

        // The documents tab: the archive of the trips this member assigned.
        QTRY_COMPARE(fx.navigator->depth(), 1);
        // The third tab does not just change the content of the hub; choosing it pushes the
        // archive as a page of its own.
        sectionPage(shell, "trafficProfilePage")->selectTab(2);
        QTRY_COMPARE(currentPageName(fx), QStringLiteral("trafficArchivePage"));
        // Only a lower bound, because what matters is that the archive's trips are requested, not
        // how many loads there were in total.
        QTRY_VERIFY(fx.count("GET", "/traffic/my-assigned-trips") >= 1);
        fx.navigator->pop();

        // The chat with drivers, whose rows open their conversations on the traffic side.
        QTRY_COMPARE(fx.navigator->depth(), 1);
        sectionPage(shell, "trafficProfilePage")->inputs().onChat();
        QTRY_COMPARE(currentPageName(fx), QStringLiteral("chatInboxScreen"));
        auto *inbox = fx.navigator->currentPage()->findChild<ChatInboxPage *>();
        QVERIFY(inbox);
        // The two flags are the reverse of what a driver's inbox gets in
        // driverChatInboxLooksUpNamelessRows().
        QCOMPARE(inbox->property("driverChats").toBool(), true);
        QCOMPARE(inbox->property("showReceivedPins").toBool(), false);
        // Calls the row handler directly with a row of the kind the list would hold. The numeric
        // 42 has to become "private-42", and the name in the row becomes the title.
        inbox->openRow(QJsonObject { { "id", 42 }, { "full_name", "Luis Gil" } });
        QTRY_COMPARE(currentPageName(fx), QStringLiteral("conversationPage"));
        QCOMPARE(fx.navigator->currentPage()->property("conversationId").toString(), QStringLiteral("private-42"));
        QCOMPARE(fx.navigator->currentPage()->property("title").toString(), QStringLiteral("Luis Gil"));
        QCOMPARE(fx.navigator->currentPage()->property("trafficSide").toBool(), true);
    }

    void journeysSection()
    {
        ShellFixture fx;
        AuthenticatedShell *shell = openShell(fx, member("owner"));
        shell->goSection(ShellSection::journeys);
        // The contractor offers, loaded for the "available" tab with the shell's client.
        AutonomousTripsPage *page = nullptr;
        // The assignment inside the condition repeats the lookup on each poll, so the page may
        // appear late and the pointer is set once it does. The extra parentheses mark the
        // assignment as intended; the sheet lookups further down use the same form.
        QTRY_VERIFY((page = shell->findChild<AutonomousTripsPage *>()));
        QCOMPARE(page->scope(), QStringLiteral("available"));
        // The request reaching the fake backend shows that the page was given the shell's client,
        // and the exact count that opening the section loads the offers only once.
        QTRY_COMPARE(fx.count("GET", "/autonomous-trips"), 1);
    }

    // A row without a name must not end in the default title. The inbox hands on only the id, and
    // the name is found in the list of conversations, here "Tráfico Sur" for the id "traffic".
    void driverChatInboxLooksUpNamelessRows()
    {
        ShellFixture fx;
        fx.f.backend.on("GET", "/chat/conversations", [](const FakeRequest &) {
            return FakeResponse::json(200, jsonList(R"([{"id": "traffic", "full_name": "Tráfico Sur"}])"));
        });
        AuthenticatedShell *shell = openShell(fx, member("driver"));
        // The task is kept in a variable because it ends only when the inbox is closed, which
        // happens in the last lines of the test.
        QCoro::Task<> task = shell->openTrafficChat();
        QTRY_COMPARE(currentPageName(fx), QStringLiteral("chatInboxScreen"));
        auto *inbox = fx.navigator->currentPage()->findChild<ChatInboxPage *>();
        QVERIFY(inbox);
        QCOMPARE(inbox->property("driverChats").toBool(), false);
        QCOMPARE(inbox->property("showReceivedPins").toBool(), true);
        inbox->openRow(QJsonObject { { "id", "traffic" } });
        QTRY_COMPARE(currentPageName(fx), QStringLiteral("conversationPage"));
        QCOMPARE(fx.navigator->currentPage()->property("title").toString(), QStringLiteral("Tráfico Sur"));
        QCOMPARE(fx.navigator->currentPage()->property("trafficSide").toBool(), false);
        // Two pages are open: the first pop closes the conversation, the second the inbox. Only
        // after the second can the task of openTrafficChat() finish.
        fx.navigator->pop();
        fx.navigator->pop();
        QTRY_VERIFY(task.isReady());
    }

    // "Direcciones recibidas" of the chat lists the places traffic sent; a row opens that place's sheet, and an
    // empty list says that nothing came yet.
    void receivedPlacesSheet_data()
    {
        QTest::addColumn<QByteArray>("pins");
        // The text between the two places is there to be skipped, so three entries must give two
        // rows. The second title holds markup, which has to appear literally.
        QTest::newRow("two places") << QByteArray(R"([{"id": 7, "title": "Nave Plaza", "address": "Calle A 1"},
            "not a place", {"id": 8, "title": "<b>Muelle</b>", "address": "Calle B 2"}])");
        QTest::newRow("none") << QByteArray("[]");
    }
    void receivedPlacesSheet()
    {
        QFETCH(QByteArray, pins);
        ShellFixture fx;
        fx.f.backend.on("GET", "/chat/conversations", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonArray {});
        });
        // The handler keeps its own copy of the row's bytes, since it answers later, whenever the
        // page asks.
        fx.f.backend.on("GET", "/pins", [pins](const FakeRequest &) { return FakeResponse::json(200, jsonList(pins)); });
        AuthenticatedShell *shell = openShell(fx, member("driver"));
        QCoro::Task<> task = shell->openTrafficChat();
        QTRY_COMPARE(currentPageName(fx), QStringLiteral("chatInboxScreen"));
        QPushButton *addresses = nullptr;
        QTRY_VERIFY((addresses = visibleChild<QPushButton>(fx, "chatInboxAddresses")));
        addresses->click();
        QWidget *sheet = nullptr;
        QTRY_VERIFY((sheet = visibleChild(fx, "receivedPinsSheet")));
        QCOMPARE(sheet->findChild<QLabel *>("sheetTitle")->text(), QStringLiteral("Direcciones recibidas"));
        QList<QPushButton *> rows = sheet->findChildren<QPushButton *>("receivedPinRow");
        // The row's own data picks the branch: the empty list expects the hint text and no rows,
        // the other one two rows.
        if (pins == "[]") {
            QVERIFY(rows.isEmpty());
            QCOMPARE(sheet->findChild<QLabel *>("receivedPinsEmpty")->text(),
                QStringLiteral("Tráfico todavía no te ha enviado direcciones."));
            closeOverlay(sheet);
        } else {
            QCOMPARE(rows.size(), 2);
            auto *title = rows[1]->findChild<QLabel *>("receivedPinTitle");
            QCOMPARE(title->text(), QStringLiteral("<b>Muelle</b>"));
            // A QLabel guesses the format by default and would render "<b>Muelle</b>" in bold.
            // Titles are data from other people, so the plain format has to be set explicitly.
            QCOMPARE(title->textFormat(), Qt::PlainText);
            QCOMPARE(rows[0]->findChild<QLabel *>("receivedPinAddress")->text(), QStringLiteral("Calle A 1"));
            rows[0]->click();
            QWidget *place = nullptr;
            QTRY_VERIFY((place = visibleChild(fx, "placeSheet")));
            // Choosing a row replaces the list with the place's sheet. The list may take a moment
            // to go, so its absence is polled for as well.
            QTRY_VERIFY(!visibleChild(fx, "receivedPinsSheet"));
            QCOMPARE(place->findChild<QLabel *>("placeTitle")->text(), QStringLiteral("Nave Plaza"));
            closeOverlay(place);
        }
        // One request in both cases: the place's sheet is filled from the chosen row and does not
        // load the places a second time.
        QCOMPARE(fx.count("GET", "/pins"), 1);
        fx.navigator->pop();
        QTRY_VERIFY(task.isReady());
    }

    // "Ver perfil" of a truck card names the driver's absence from the directory only when the driver is absent;
    // a truck with no driver id does nothing.
    void fleetTruckDriverProfile_data()
    {
        QTest::addColumn<QString>("memberId");
        QTest::addColumn<QString>("message");
        // Two rows expect an empty message for different reasons: with "12" a page opens, while
        // with no driver id nothing happens at all.
        QTest::newRow("in the directory") << "12" << "";
        QTest::newRow("not in the directory") << "demo-1234" << "Este conductor no está en el directorio de la empresa.";
        QTest::newRow("no driver") << "" << "";
    }
    void fleetTruckDriverProfile()
    {
        QFETCH(QString, memberId);
        QFETCH(QString, message);
        ShellFixture fx;
        // The directory holds the id as the number 12, whereas the truck below carries it as the
        // text "12"; the two still have to match.
        fx.f.backend.on("GET", "/members", [](const FakeRequest &) {
            return FakeResponse::json(200, jsonList(R"([{"id": 12, "full_name": "Carlos Conductor", "role": "driver"}])"));
        });
        AuthenticatedShell *shell = openShell(fx, member("dispatcher"));
        // The directory has to be filled first. While it is still loading, every driver would be
        // missing from it and the "not in the directory" row would prove nothing.
        QTRY_COMPARE(shell->memberList().size(), 1);
        QJsonObject truck { { "plate", "1234-BCD" }, { "driver_name", "Carlos Conductor" } };
        // For the "no driver" row the key is left out altogether instead of being sent as an empty
        // text.
        if (!memberId.isEmpty())
            truck.insert("member_id", memberId);
        // Kept to tell by pointer whether a page was pushed, whatever its name.
        QWidget *before = fx.navigator->currentPage();
        QCoro::Task<> task = shell->openSelectedTruckDriver(truck);
        if (memberId == "12") {
            QTRY_VERIFY(fx.navigator->currentPage() != before);
            QVERIFY(transientText(fx).isEmpty());
            fx.navigator->pop();
        } else {
            // No polling is needed: a QCoro task starts running at the call itself, so a message
            // that waits for no request is already there when the call returns.
            QCOMPARE(transientText(fx), message);
            QCOMPARE(fx.navigator->currentPage(), before);
        }
        QTRY_VERIFY(task.isReady());
    }

    // "Ver registro" opens the shift's sheet: its title, its counts and one row per verified stop.
    void fleetShiftLogSheet_data()
    {
        QTest::addColumn<QByteArray>("detail");
        QTest::addColumn<QStringList>("lines");
        // The expected lines follow the sheet from top to bottom: title, number of points, number
        // of stops, then one line per stop. Three entries in "points" give "3", and the two in
        // "black_stops" give "2" and two rows.
        QTest::newRow("two stops") << QByteArray(R"({"points": [{}, {}, {}], "black_stops": [
                {"minutes": 12, "from": "2026-03-07T08:00:00Z", "to": "2026-03-07T08:12:00Z"},
                {"minutes": 7, "from": "2026-03-07T09:00:00Z", "to": "2026-03-07T09:07:00Z"}]})")
                                   << QStringList { "Registro · Camión 1234-BCD", "Puntos GPS registrados: 3",
                                          "Paradas en trayecto >5 min: 2", "12 min parado", "7 min parado" };
        // A "points" that is not a list counts as 0, and so does a missing "black_stops". The
        // sheet still opens, with a sentence in place of the rows.
        QTest::newRow("none") << QByteArray(R"({"points": "not a list"})")
                              << QStringList { "Registro · Camión 1234-BCD", "Puntos GPS registrados: 0",
                                     "Paradas en trayecto >5 min: 0",
                                     "No hay paradas en trayecto verificadas de más de 5 minutos." };
    }
    void fleetShiftLogSheet()
    {
        QFETCH(QByteArray, detail);
        QFETCH(QStringList, lines);
        ShellFixture fx;
        // The handler may run on another thread than the test, so the id it records is written and
        // read under this lock.
        QMutex mutex;
        QString asked;
        fx.f.backend.on("GET", "/fleet/shifts/{id}", [&, detail](const FakeRequest &r) {
            QMutexLocker lock(&mutex);
            asked = r.pathParam("id");
            return FakeResponse::json(200, QJsonDocument::fromJson(detail).object());
        });
        AuthenticatedShell *shell = openShell(fx, member("dispatcher"));
        // The shift is taken from the truck's last position, not from the truck itself. Its
        // numeric id 55 has to arrive as the path segment "55".
        const QJsonObject truck { { "plate", "1234-BCD" }, { "last_position", QJsonObject { { "shift_id", 55 } } } };
        QCoro::Task<> task = shell->showFleetShiftLog(truck);
        QWidget *sheet = nullptr;
        QTRY_VERIFY((sheet = visibleChild(fx, "fleetShiftLogSheet")));
        {
            QMutexLocker lock(&mutex);
            QCOMPARE(asked, QStringLiteral("55"));
        }
        QStringList shown;
        // Gathers the sheet's own labels by name prefix, leaving out the stops' time spans, which
        // the rows do not list. Labels come in the order of the widget tree, so comparing the
        // lists checks the order of the lines too.
        for (QLabel *label : sheet->findChildren<QLabel *>())
            if (label->objectName().startsWith("fleetShift") && label->objectName() != "fleetShiftStopSpan")
                shown << label->text();
        QCOMPARE(shown, lines);
        closeOverlay(sheet);
        QTRY_VERIFY(task.isReady());
    }

    // ---- Conversations
    // -----------------------------------------------------------------------------------------------

    void conversationOpens_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("conversation");
        // True only if the member is from traffic and the conversation is one with drivers. A
        // driver or contractor gets false for each id, and so does a traffic member in the
        // "traffic-staff" and "company-traffic" chats.
        QTest::addColumn<bool>("trafficSide");
        QTest::newRow("driver, member id") << "driver"
                                           << "42"
                                           << "private-42" << false;
        QTest::newRow("driver, traffic") << "driver"
                                         << "traffic"
                                         << "traffic" << false;
        QTest::newRow("contractor, team") << "contractor"
                                          << "team-7"
                                          << "team-7" << false;
        QTest::newRow("traffic, member id") << "owner"
                                            << "42"
                                            << "private-42" << true;
        QTest::newRow("traffic, private") << "dispatcher"
                                          << "private-42"
                                          << "private-42" << true;
        QTest::newRow("traffic, drivers' chat") << "owner"
                                                << "traffic"
                                                << "traffic" << true;
        QTest::newRow("traffic, staff") << "owner"
                                        << "traffic-staff"
                                        << "traffic-staff" << false;
        QTest::newRow("traffic, company") << "dispatcher"
                                          << "company-traffic"
                                          << "company-traffic" << false;
    }
    void conversationOpens()
    {
        QFETCH(QString, role);
        QFETCH(QString, id);
        ShellFixture fx;
        AuthenticatedShell *shell = openShell(fx, member(role));
        // A count load still running would raise the number of requests after it is noted below,
        // and the later comparison would then fail for the wrong reason.
        QTRY_VERIFY(!shell->countsLoading());
        const int counts = fx.count("GET", "/activity-counts");
        // As the push service opens a message: no name, a message to bring into view.
        QCoro::Task<> task = shell->openConversation(id, std::nullopt, QStringLiteral("m-9"));
        QTRY_COMPARE(currentPageName(fx), QStringLiteral("conversationPage"));
        QWidget *page = fx.navigator->currentPage();
        QTEST(page->property("conversationId").toString(), "conversation");
        QTEST(page->property("trafficSide").toBool(), "trafficSide");
        // The signed-in member's own id, handed over as text.
        QCOMPARE(page->property("myId").toString(), QStringLiteral("12"));
        QCOMPARE(page->property("messageId").toString(), QStringLiteral("m-9"));
        // The page has to use the shell's client itself, not one created for it.
        QCOMPARE(page->property("api").value<QObject *>(), static_cast<QObject *>(shell->api()));
        QVERIFY(!task.isReady());
        // The badges are reloaded once the conversation is closed.
        QCOMPARE(fx.count("GET", "/activity-counts"), counts);
        fx.navigator->pop();
        QTRY_VERIFY(task.isReady());
        QTRY_COMPARE(fx.count("GET", "/activity-counts"), counts + 1);
    }

    void conversationTitle_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("title");
        // The entry 5 is not an object and is skipped, "private-9" does not match, and of the two
        // rows with "private-42" the first one gives the name.
        QTest::newRow("first matching row") << 200 << QByteArray(R"([{"id": "private-9", "full_name": "Otro"}, 5,
                {"id": "private-42", "full_name": "Luis Gil"}, {"id": "private-42", "full_name": "Segundo"}])")
                                            << "Luis Gil";
        QTest::newRow("row without name") << 200 << QByteArray(R"([{"id": "private-42"}])") << "Chat";
        // The lookup compares the full conversation id. The caller passes "42", but "private-42"
        // is what is searched for, so a row with the bare "42" does not match and the default
        // title is used.
        QTest::newRow("no matching row") << 200 << QByteArray(R"([{"id": "42", "full_name": "Luis"}])") << "Chat";
        QTest::newRow("lookup fails") << 500 << QByteArray(R"({"detail": "caído"})") << "Chat";
        // An object instead of a list is treated like an empty list, even though its id would
        // match.
        QTest::newRow("answer not a list") << 200 << QByteArray(R"({"id": "private-42"})") << "Chat";
    }
    void conversationTitle()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        ShellFixture fx;
        // The rows hold either a list or an object, and a JSON document is not itself a JSON
        // value, so the body is taken out by whichever kind it is.
        const QJsonValue body = QJsonDocument::fromJson(answer).isArray()
            ? QJsonValue(QJsonDocument::fromJson(answer).array())
            : QJsonValue(QJsonDocument::fromJson(answer).object());
        fx.f.backend.on("GET", "/chat/conversations",
            [status, body](const FakeRequest &) { return FakeResponse::json(status, body); });
        AuthenticatedShell *shell = openShell(fx, member("driver"));
        QCoro::Task<> task = shell->openConversation(QStringLiteral("42"));
        QTRY_COMPARE(currentPageName(fx), QStringLiteral("conversationPage"));
        QTEST(fx.navigator->currentPage()->property("title").toString(), "title");
        // An invalid QVariant means that the property was not set at all, because this call passes
        // no message to bring into view.
        QVERIFY(!fx.navigator->currentPage()->property("messageId").isValid());
        QCOMPARE(fx.count("GET", "/chat/conversations"), 1);
        QCOMPARE(transientText(fx), QString()); // a failed lookup is not reported
        fx.navigator->pop();
        QTRY_VERIFY(task.isReady());
    }

    void conversationNotOpenedWhenClosedOrWithoutId()
    {
        ShellFixture fx;
        AuthenticatedShell *shell = openShell(fx, member("driver"));
        // The id consists of blanks only. The name is given, so it is the id alone that keeps the
        // page from opening; a depth of 1 means that just the shell is on the stack.
        run(shell->openConversation(QStringLiteral("  "), QStringLiteral("Nadie")));
        QCOMPARE(fx.navigator->depth(), 1);

        // The delay holds the answer back long enough for the shell to be closed while the lookup
        // is pending.
        fx.f.backend.on("GET", "/chat/conversations",
            [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}).withDelay(150); });
        QCoro::Task<> task = shell->openConversation(QStringLiteral("42"));
        // The request must have reached the backend before the shell is disposed of, otherwise the
        // test would check closing before the lookup instead of during it.
        QTRY_COMPARE(fx.count("GET", "/chat/conversations"), 1);
        shell->dispose(); // the shell closes while the name is looked up
        // Closing the shell must not leave the coroutine hanging: it still has to end, but without
        // pushing the conversation.
        QTRY_VERIFY(task.isReady());
        QCOMPARE(fx.navigator->depth(), 1);
    }

    // ---- Calling traffic
    // ---------------------------------------------------------------------------------------------

    void callTraffic_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("rows"); // name and telephone of each sheet row
        const QString noPhone = QStringLiteral("La empresa no ha configurado un teléfono de tráfico.");
        QTest::newRow("none") << 200 << QByteArray("[]") << noPhone << QStringList();
        // Blank, missing and null telephones all count as unusable, so three entries give the same
        // result as an empty list.
        QTest::newRow("only blank telephones")
            << 200 << QByteArray(R"([{"id": 1, "name": "A", "telephone": "   "}, {"id": 2, "name": "B"},
                {"id": 3, "name": "C", "telephone": null}])")
            << noPhone << QStringList();
        // Only usable entries are counted. The blank one drops out, and with a single number left
        // there is nothing to choose, so neither a sheet nor a message appears.
        QTest::newRow("one usable, dialled at once")
            << 200 << QByteArray(R"([{"id": 1, "name": "A", "telephone": " "}, {"id": 2, "telephone": "600111222"}])")
            << QString() << QStringList();
        // Two of the three entries can be called, which is enough for a sheet. The list holds name
        // and number in turn, and the entry without a name is shown as "Tráfico".
        QTest::newRow("several")
            << 200 << QByteArray(R"([{"id": 1, "name": "Oficina", "telephone": "600111222"}, {"id": 2, "telephone": ""},
                {"id": 3, "telephone": "600333444"}])")
            << QString() << QStringList { "Oficina", "600111222", "Tráfico", "600333444" };
        // The asterisk stands for any message except the one about the missing telephone: a failed
        // request must not be taken for a company that has set no number.
        QTest::newRow("request fails") << 500 << QByteArray(R"({"detail": "Servicio caído"})") << QString("*")
                                       << QStringList();
    }
    void callTraffic()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QString, message);
        QFETCH(QStringList, rows);
        ShellFixture fx;
        const QJsonDocument doc = QJsonDocument::fromJson(answer);
        const QJsonValue body = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
        fx.f.backend.on(
            "GET", "/team/traffic", [status, body](const FakeRequest &) { return FakeResponse::json(status, body); });
        AuthenticatedShell *shell = openShell(fx, member("contractor"));
        QCoro::Task<> task = shell->callTraffic();
        // No expected rows means no sheet, so the task ends without anyone choosing. The checks
        // for the sheet after this block apply only to the "several" case.
        if (rows.isEmpty()) {
            QTRY_VERIFY(task.isReady());
            QVERIFY(!visibleChild(fx, "trafficCallSheet"));
            if (message == QLatin1String("*"))
                QVERIFY(!transientText(fx).isEmpty()
                    && transientText(fx) != QStringLiteral("La empresa no ha configurado un teléfono de tráfico."));
            else
                QCOMPARE(transientText(fx), message);
            return;
        }
        QWidget *sheet = nullptr;
        QTRY_VERIFY((sheet = visibleChild(fx, "trafficCallSheet")));
        QCOMPARE(sheet->findChild<QLabel *>("sheetTitle")->text(), QStringLiteral("Llamar a tráfico"));
        QVERIFY(sheet->findChild<QWidget *>("sheetDragHandle"));
        // Reads the rows back as the same flat list of name and number that the data uses, so one
        // comparison covers their count, order and content.
        const QList<QPushButton *> buttons = sheet->findChildren<QPushButton *>("trafficPhoneRow");
        QStringList shown;
        for (QPushButton *row : buttons)
            shown << row->findChild<QLabel *>("trafficPhoneName")->text()
                  << row->findChild<QLabel *>("trafficPhoneNumber")->text();
        QCOMPARE(shown, rows);
        // A row closes the sheet (and dials its number).
        buttons.last()->click();
        // The task waits for a choice while the sheet is open and ends once a row has been
        // clicked.
        QTRY_VERIFY(task.isReady());
        QTRY_VERIFY(!visibleChild(fx, "trafficCallSheet"));
        QCOMPARE(transientText(fx), QString());
    }

    // ---- Work summary
    // ------------------------------------------------------------------------------------------------

    void staffSummarySheet()
    {
        // The handler refers to both of these and may run on another thread. They are declared
        // before the fixture, and so outlive it and the handler it holds.
        QMutex mutex;
        QString askedMonth;
        ShellFixture fx;
        // Keeps the month that was asked for. The answer adds up to 90 + 45 + 0 = 135 minutes,
        // shown as "2 h 15 min", with two days marked as worked; the third of them has no minutes.
        fx.f.backend.on("GET", "/work-calendar", [&](const FakeRequest &r) {
            QMutexLocker lock(&mutex);
            askedMonth = r.query.value("month");
            return FakeResponse::json(200,
                QJsonDocument::fromJson(R"({"days": [{"worked": true, "work_minutes": 90},
                    {"worked": false, "work_minutes": 45}, {"worked": true}]})")
                    .object());
        });
        AuthenticatedShell *shell = openShell(fx, member("owner"));
        // Just after midnight of 1 April in Madrid, still 31 March in UTC.
        Clock::setNowForTesting(QDateTime(QDate(2026, 3, 31), QTime(22, 30), Qt::UTC));
        shell->goSection(ShellSection::profile);
        // Goes through the hub's callback instead of calling staffSummary(), so the link between
        // the page and the shell is tested as well.
        sectionPage(shell, "trafficProfilePage")->inputs().onSummary();
        QWidget *sheet = nullptr;
        QTRY_VERIFY((sheet = visibleChild(fx, "staffSummarySheet")));
        {
            QMutexLocker lock(&mutex);
            QCOMPARE(askedMonth, QStringLiteral("2026-04"));
        }
        QCOMPARE(sheet->findChild<QLabel *>("sheetTitle")->text(), QStringLiteral("Resumen de jornada"));
        QCOMPARE(sheet->findChild<QLabel *>("summaryTotal")->text(), QStringLiteral("2 h 15 min"));
        // The month on the sheet must be the one that was requested, so both come out as 2026-04.
        QCOMPARE(sheet->findChild<QLabel *>("summaryDays")->text(), QStringLiteral("2 días trabajados · 2026-04"));
        QCOMPARE(
            sheet->findChild<QLabel *>("summaryHint")->text(), QStringLiteral("Registro de horas de tu calendario."));
        closeOverlay(sheet);
        QTRY_VERIFY(!visibleChild(fx, "staffSummarySheet"));
    }

    void staffSummaryFailureIsShown()
    {
        ShellFixture fx;
        fx.f.backend.on("GET", "/work-calendar", [](const FakeRequest &) {
            return FakeResponse::json(503, QJsonObject { { "detail", "x" } });
        });
        AuthenticatedShell *shell = openShell(fx, member("dispatcher"));
        // Waits for the whole operation. The failure is handled inside staffSummary(), so nothing
        // is thrown here and a message takes the place of the sheet; openVacationCalendar()
        // instead leaves its errors to the caller.
        run(shell->staffSummary());
        QVERIFY(!visibleChild(fx, "staffSummarySheet"));
        QVERIFY(!transientText(fx).isEmpty());
    }

    // ---- Leave requests
    // ----------------------------------------------------------------------------------------------

    void vacationCalendar_data()
    {
        QTest::addColumn<QJsonObject>("notification");
        QTest::addColumn<QString>("rawPath");
        QTest::addColumn<QString>("requestId");
        // The request id is "vacation_id" if it holds something, otherwise "target_id". Numbers
        // are accepted like texts, so 77 asks for "/vacations/77".
        QTest::newRow("target id only") << QJsonObject { { "kind", "vacation_requested" }, { "target_id", 77 } }
                                        << "/vacations/77"
                                        << "77";
        QTest::newRow("vacation id first")
            << QJsonObject { { "vacation_id", "5" }, { "target_id", "77" } } << "/vacations/5"
            << "5";
        // A blank counts as missing, so the choice falls through to the target id instead of
        // asking for an empty path segment.
        QTest::newRow("blank vacation id")
            << QJsonObject { { "vacation_id", " " }, { "target_id", "77" } } << "/vacations/77"
            << "77";
        // The slash inside the id is encoded as %2F, which keeps the whole id in one path segment;
        // unencoded, "../me" would lead to another address. The calendar still receives the id as
        // it was given.
        QTest::newRow("id is one segment") << QJsonObject { { "vacation_id", "../me" } } << "/vacations/..%2Fme"
                                           << "../me";
    }
    void vacationCalendar()
    {
        QFETCH(QJsonObject, notification);
        QFETCH(QString, rawPath);
        ShellFixture fx;
        fx.f.backend.on("GET", "/vacations/{id}", [](const FakeRequest &) {
            return FakeResponse::json(200,
                QJsonObject { { "member_id", 31 }, { "driver_name", "Marta Gil" }, { "from_date", "2026-04-06" } });
        });
        AuthenticatedShell *shell = openShell(fx, member("owner"));
        QCoro::Task<> task = shell->openVacationCalendar(notification);
        QTRY_COMPARE(currentPageName(fx), QStringLiteral("workCalendarPage"));
        QStringList asked;
        // The raw path is compared because it keeps the percent encoding that one of the rows is
        // about. Comparing whole lists also shows that the request was loaded exactly once.
        for (const FakeRequest &r : fx.f.backend.requests())
            if (r.path.startsWith(QLatin1String("/vacations/")))
                asked << r.rawPath;
        QCOMPARE(asked, QStringList { rawPath });
        auto *page = qobject_cast<WorkCalendarPage *>(fx.navigator->currentPage());
        QVERIFY(page);
        // These inputs are optional. A missing one is read as an empty value, so the comparison
        // fails with a readable difference.
        QTEST(page->inputs().focusVacationId.value_or(QString()), "requestId");
        // The answer carries the member id as the number 31, while the calendar takes it as text.
        QCOMPARE(page->inputs().memberId.value_or(QString()), QStringLiteral("31"));
        QCOMPARE(page->inputs().memberName.value_or(QString()), QStringLiteral("Marta Gil"));
        // The calendar opens on the first day of the leave, read from the ISO text "2026-04-06".
        QCOMPARE(page->inputs().startDate.value_or(QDate()), QDate(2026, 4, 6));
        QVERIFY(!page->inputs().contractor);
        QVERIFY(page->inputs().onOpenTrip);
        fx.navigator->pop();
        QTRY_VERIFY(task.isReady());
    }

    // Incomplete data must not keep the calendar from opening. "6/4/2026" is not an ISO date, so
    // the start date stays unset instead of being guessed, and without "driver_name" there is no
    // name to show.
    void vacationCalendarWithoutStartDate()
    {
        ShellFixture fx;
        fx.f.backend.on("GET", "/vacations/{id}", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "member_id", "31" }, { "from_date", "6/4/2026" } });
        });
        AuthenticatedShell *shell = openShell(fx, member("owner"));
        QCoro::Task<> task = shell->openVacationCalendar(QJsonObject { { "vacation_id", 9 } });
        QTRY_COMPARE(currentPageName(fx), QStringLiteral("workCalendarPage"));
        auto *page = qobject_cast<WorkCalendarPage *>(fx.navigator->currentPage());
        QVERIFY(page);
        QVERIFY(!page->inputs().startDate);
        QCOMPARE(page->inputs().memberName.value_or(QString()), QString());
        fx.navigator->pop();
        QTRY_VERIFY(task.isReady());
    }

    // Covers the two ways to fail: no request id in the notification, and a request that the
    // backend refuses. Both have to arrive as an exception, with no page pushed and no message
    // shown.
    void vacationCalendarErrorsGoToTheCaller()
    {
        ShellFixture fx;
        fx.f.backend.on("GET", "/vacations/{id}", [](const FakeRequest &) {
            return FakeResponse::json(404, QJsonObject { { "detail", "No existe" } });
        });
        AuthenticatedShell *shell = openShell(fx, member("owner"));
        // Noted before the call so that the comparison afterwards shows that a missing id is found
        // without asking the backend.
        const int before = fx.f.backend.requestCount();
        try {
            // run() passes on the exception of the coroutine. If the call returned normally, the
            // QFAIL after it would mark the test as failed, so a missing error cannot go
            // unnoticed.
            run(shell->openVacationCalendar(QJsonObject { { "kind", "vacation_requested" } }));
            QFAIL("a notification without a request id must fail");
        } catch (const QuorvaneApiException &error) {
            QCOMPARE(error.message, QStringLiteral("Solicitud no encontrada."));
        }
        QCOMPARE(fx.f.backend.requestCount(), before);

        try {
            run(shell->openVacationCalendar(QJsonObject { { "target_id", "4" } }));
            QFAIL("a failed request must reach the caller");
        } catch (const QuorvaneApiException &error) {
            // The backend's status is kept in the exception, so the caller can tell a request that
            // no longer exists from other failures.
            QCOMPARE(error.status, std::optional<int>(404));
        }
        QCOMPARE(fx.navigator->depth(), 1);
        QCOMPARE(transientText(fx), QString()); // the caller shows it
    }
};

// The test class with Q_OBJECT is defined in this source file and not in a header, so its
// generated moc code has to be included here, after the class.
QTEST_MAIN(TestShellProfile)
#include "test_shell_profile.moc"
