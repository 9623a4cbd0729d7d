// The shell's members area against the in-process fake backend: the member routing, the profile hubs and what
// they hand back, the contractor documents opener, account creation and the "add trip" choice.

#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "platform/transient_message.h"
#include "quorvane/auth/contractor_documents_page.h"
#include "quorvane/auth/contractor_invitations_page.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/office/work_calendar_page.h"
#include "quorvane/planning/automatic_trip.h"
#include "quorvane/planning/trip_planner_page.h"
#include "quorvane/shell/authenticated_shell.h"
#include "quorvane/office/daily_billing_page.h"
#include "quorvane/office/selected_driver_profile_page.h"
#include "quorvane/staff/create_worker_dialog.h"
#include "quorvane/staff/staff_directory.h"
#include "quorvane/office/staff_profile_page.h"
#include "shell/shell_fixture.h"
#include "support/task_runner.h"

#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>

using namespace quorvane;
using namespace quorvane::test;

using MemberRef = AuthenticatedShell::MemberRef;

namespace {

// The member a planning page was opened for.
QString presetMemberOf(QWidget *page)
{
    // A planner without a preset member yields an empty string here, so a comparison with "7"
    // fails cleanly instead of reading an empty optional.
    if (auto *planner = qobject_cast<TripPlannerPage *>(page))
        return planner->form().inputs.memberId.value_or(QString());
    if (auto *automatic = qobject_cast<AutomaticTripPage *>(page))
        return automatic->memberId();
    // Reached for a page of another type and also for a null page, since qobject_cast returns null
    // for both.
    return {};
}

} // namespace

namespace {

// The signed-in dispatcher's own id is "12" (member()).
struct MembersFixture : ShellFixture
{
    // The answers are registered in the constructor, so they are in place before a test opens the
    // shell and its first requests go out.
    MembersFixture()
    {
        f.backend.on("GET", "/contractors/session", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "state", "active" } });
        });
        f.backend.on("GET", "/contractors/documents",
            [](const FakeRequest &) { return FakeResponse::json(200, QJsonArray {}); });
        // One pattern serves each contractor id. The tests tell the ids apart by counting requests
        // on the concrete path, such as /contractors/review/40.
        f.backend.on("GET", "/contractors/review/{id}", [](const FakeRequest &) {
            return FakeResponse::json(200, QJsonObject { { "documents", QJsonArray {} } });
        });
        // The directory holds one driver whose id is the number 7. The shell's widgets and pages
        // report it as the text "7", which is what the tests compare with.
        f.backend.on("GET", "/staff", [](const FakeRequest &) {
            return FakeResponse::json(200,
                QJsonArray { QJsonObject { { "id", 7 }, { "role", "driver" }, { "full_name", "Luis Pardo" },
                    { "state", "active" }, { "extras_month_count", 2 }, { "has_profile_photo", false } } });
        });
    }

    // Null while another kind of page is on top, so it serves both as a type test and as the way
    // to the hub.
    SelectedDriverProfilePage *hub() const { return qobject_cast<SelectedDriverProfilePage *>(navigator->currentPage()); }
    DailyBillingPage *billing() const { return qobject_cast<DailyBillingPage *>(navigator->currentPage()); }
    // Empty when the navigator has no page, which lets a polled comparison run safely while pages
    // change.
    QString pageName() const { return navigator->currentPage() ? navigator->currentPage()->objectName() : QString(); }

    // Finds a named widget among the host's descendants but passes over hidden ones, so a dialog
    // that has been closed and not yet deleted is not taken for a new one. Null means nothing
    // visible has that name yet, which suits polling.
    template<typename T = QWidget> T *overlayChild(const QString &name) const
    {
        for (T *w : navigator->host()->findChildren<T *>(name))
            if (w->isVisible())
                return w;
        return nullptr;
    }

    // Messages shown so far are not the ones a step under test shows.
    void markMessages()
    {
        for (auto *m : navigator->host()->findChildren<TransientMessage *>())
            earlierMessages.insert(m);
    }
    // Gives the text of the first visible message that markMessages() did not record, or an empty
    // string. A test therefore calls markMessages() just before the step it checks; otherwise a
    // message left from opening the shell could be read as the result of that step.
    QString message() const
    {
        for (auto *m : navigator->host()->findChildren<TransientMessage *>())
            if (m->isVisible() && !earlierMessages.contains(m))
                return m->text();
        return {};
    }
    // The pointers serve as identities and are not followed, so an entry may outlive its message.
    QSet<const TransientMessage *> earlierMessages;

    // Waits until the shell's refresh started by the step before has finished.
    void settle() const { QTRY_VERIFY(!shell->refreshing()); }
};

// Puts a copy of the object behind a shared pointer. A test that keeps the returned reference sees
// what the shell later writes into it, while the object passed in stays as it was.
MemberRef ref(const QJsonObject &member)
{
    return std::make_shared<QJsonObject>(member);
}

} // namespace

// The slots share one pattern. Each builds its own fixture, opens the shell as some role and
// starts a shell operation as a QCoro task that stays unfinished while its page or dialog is open.
// The test polls for that page, closes it with or without a result, waits for the task, and then
// compares refreshGeneration() with the value noted before the step.
class TestShellMembers : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this after each data row, even one that failed. The interface language is
    // static state, and the English row of createTrip would otherwise leak into later rows that
    // expect Spanish text.
    void cleanup() { UiStrings::setCurrentLanguage(QStringLiteral("es")); }

    // Role first, then the contractor's review state, then the hub; only the hub and the documents page refresh
    // the shell when they close, each exactly once.
    void showMemberRoutes_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("refreshes");
        // Id "12" is the caller's own, so this entry leads to the profile section. The empty page
        // name tells the test that nothing is pushed.
        QTest::newRow("own entry") << "dispatcher"
                                   << ""
                                   << "12"
                                   << "" << 0;
        QTest::newRow("colleague") << "owner"
                                   << ""
                                   << "30"
                                   << "staffProfilePage" << 0;
        // A review state on a colleague changes nothing: the role is looked at first, and
        // dispatcher already decides the page.
        QTest::newRow("colleague in review state") << "dispatcher"
                                                   << "pending_review"
                                                   << "31"
                                                   << "staffProfilePage" << 0;
        QTest::newRow("contractor in review") << "contractor"
                                              << "pending_review"
                                              << "40"
                                              << "ContractorDocumentsPage" << 1;
        QTest::newRow("active contractor") << "contractor"
                                           << "active"
                                           << "41"
                                           << "selectedDriverProfilePage" << 1;
        QTest::newRow("contractor without state") << "contractor"
                                                  << ""
                                                  << "42"
                                                  << "selectedDriverProfilePage" << 1;
        // The counterpart of the contractor in review: with the role driver the same state leads
        // to the hub and not to the documents.
        QTest::newRow("driver in review state") << "driver"
                                                << "pending_review"
                                                << "7"
                                                << "selectedDriverProfilePage" << 1;
        // An entry without a role is treated as a driver, not as a colleague, and its hub is
        // opened with the contractor flag off.
        QTest::newRow("missing role") << ""
                                      << ""
                                      << "8"
                                      << "selectedDriverProfilePage" << 1;
    }
    void showMemberRoutes()
    {
        QFETCH(QString, role);
        QFETCH(QString, state);
        QFETCH(QString, id);
        QFETCH(QString, page);
        QFETCH(int, refreshes);
        MembersFixture fx;
        AuthenticatedShell *shell = fx.open(member("dispatcher"));
        shell->goSection(ShellSection::members);
        QJsonObject m { { "id", id }, { "full_name", "Luis Pardo" }, { "telephone", "600111222" } };
        // An empty column leaves the key out of the map altogether, so these rows test a missing
        // role or state rather than an empty text.
        if (!role.isEmpty())
            m.insert("role", role);
        if (!state.isEmpty())
            m.insert("state", state);
        // Read after the section switch, so that the comparison at the end covers showMember() and
        // what follows from it.
        const int before = shell->refreshGeneration();

        // The task is kept in a variable because its state is part of the test: it must stay
        // unfinished while the page is open and finish once the page is popped.
        QCoro::Task<> task = shell->showMember(ref(m));
        // Own entry: the task ends by itself, the navigator still holds just the shell, and the
        // section has changed without a refresh.
        if (page.isEmpty()) {
            QTRY_VERIFY(task.isReady());
            QCOMPARE(shell->section(), ShellSection::profile);
            QCOMPARE(fx.navigator->depth(), 1);
            QCOMPARE(shell->refreshGeneration(), before);
            return;
        }
        QTRY_COMPARE(fx.pageName(), page);
        if (auto *documents = qobject_cast<ContractorDocumentsPage *>(fx.navigator->currentPage())) {
            QVERIFY(documents->review());
            // The request leaves after the page appears, so the count is polled. The id in the
            // path shows that the member's id was handed on.
            QTRY_COMPARE(fx.count("GET", "/contractors/review/" + id), 1);
        } else if (SelectedDriverProfilePage *hub = fx.hub()) {
            QCOMPARE(hub->inputs().contractor, role == "contractor");
        } else {
            QVERIFY(qobject_cast<StaffProfilePage *>(fx.navigator->currentPage()));
        }
        QVERIFY(!task.isReady());
        fx.navigator->pop();
        QTRY_VERIFY(task.isReady());
        fx.settle();
        // A surplus refresh could start a moment after the first one settled. The pause gives it
        // time to show up, so that the exact count below means exactly once.
        QTest::qWait(20);
        QCOMPARE(shell->refreshGeneration(), before + refreshes);
        QCOMPARE(shell->section(), ShellSection::members);
    }

    void showMemberDoesNothingForDriversAndContractors_data()
    {
        QTest::addColumn<QString>("caller");
        QTest::newRow("driver") << "driver";
        QTest::newRow("contractor") << "contractor";
    }
    // The caller's role blocks the operation before the member is looked at, so members who would
    // lead to different places for a dispatcher must all leave the shell unchanged.
    void showMemberDoesNothingForDriversAndContractors()
    {
        QFETCH(QString, caller);
        MembersFixture fx;
        AuthenticatedShell *shell = fx.open(member(caller));
        // The section is remembered rather than named, so the check does not depend on where a
        // driver or a contractor starts.
        const QString section = shell->section();
        const int before = shell->refreshGeneration();
        // The four members stand for the routes a dispatcher would get: colleague page, own
        // profile, hub and contractor documents. Nobody closes a page here, so each task has to
        // finish by itself.
        for (const QJsonObject &m : { QJsonObject { { "id", "30" }, { "role", "owner" } },
                 QJsonObject { { "id", "12" }, { "role", "dispatcher" } },
                 QJsonObject { { "id", "7" }, { "role", "driver" } },
                 QJsonObject { { "id", "40" }, { "role", "contractor" }, { "state", "pending_review" } } })
            run(shell->showMember(ref(m)));
        QTest::qWait(20);
        QCOMPARE(fx.navigator->depth(), 1);
        QCOMPARE(shell->section(), section);
        QCOMPARE(shell->refreshGeneration(), before);
    }

    // The hub gets the caller's map itself: a changed profile is written into that same map, replacing all its
    // entries, and starts one refresh; the documents tab exists only for contractors.
    void driverHubKeepsTheCallersMap_data()
    {
        QTest::addColumn<bool>("contractor");
        QTest::newRow("driver") << false;
        QTest::newRow("contractor") << true;
    }
    void driverHubKeepsTheCallersMap()
    {
        QFETCH(bool, contractor);
        MembersFixture fx;
        AuthenticatedShell *shell = fx.open(member("owner"));
        // The test keeps this reference and passes the same one to the shell, which is how it can
        // later see the write made through the hub. The id is a number here, yet the planner is
        // expected to receive it as the text "7".
        const MemberRef m = ref({ { "id", 7 }, { "role", contractor ? "contractor" : "driver" },
            { "full_name", "Luis Pardo" }, { "plate", "1111 AAA" } });
        QCoro::Task<> task = shell->showSelectedDriverProfile(m);
        QTRY_COMPARE(fx.pageName(), QStringLiteral("selectedDriverProfilePage"));
        SelectedDriverProfilePage *hub = fx.hub();
        QVERIFY(hub);
        const SelectedDriverProfilePage::Inputs &in = hub->inputs();
        // Equal contents alone do not prove that the map is shared; the write through
        // onProfileChanged below does.
        QCOMPARE(in.profile, *m);
        QCOMPARE(in.openExtras, false);
        QCOMPARE(in.contractor, contractor);
        QCOMPARE(in.ownProfile, false);
        QCOMPARE(in.trafficMember, false);
        QCOMPARE(in.unreadNotifications, 0);
        // The callbacks are std::function-like values, and converting one to bool tells whether it
        // was set. These eight are expected for drivers and contractors alike.
        for (bool given : { bool(in.onCreateTrip), bool(in.onCall), bool(in.onChat), bool(in.onEditTrip),
                 bool(in.onOpenTrip), bool(in.onProfileChanged), bool(in.onTripDocuments), bool(in.onTripIncidents) })
            QVERIFY(given);
        QCOMPARE(bool(in.onDocuments), contractor);
        // Callbacks the shell leaves unset for another member's hub, whichever of the two roles
        // the member has.
        QVERIFY(!in.onBack && !in.onNotifications && !in.onOwnSettings && !in.onChoosePhoto && !in.onSummary);
        QVERIFY(hub->findChild<QPushButton *>("profileAddTrip"));

        const int before = shell->refreshGeneration();
        // The new map says driver in both rows. The contractor row still opens the documents tab
        // further down, so what the hub offers was settled when it was opened and does not follow
        // the rewritten role.
        const QJsonObject changed { { "id", 7 }, { "role", "driver" }, { "full_name", "Luis Pardo Gil" } };
        in.onProfileChanged(changed);
        QCOMPARE(*m, changed); // "plate" is gone: the entries were replaced, not merged
        // Compared without polling: the refresh has to be started within the callback itself, not
        // at some later turn of the event loop.
        QCOMPARE(shell->refreshGeneration(), before + 1);
        fx.settle();

        if (contractor) {
            // Tab 2 pushes the documents page over the hub. Popping it must lead back to the same
            // hub, whose task is still running.
            hub->selectTab(2);
            QTRY_COMPARE(fx.pageName(), QStringLiteral("ContractorDocumentsPage"));
            QVERIFY(qobject_cast<ContractorDocumentsPage *>(fx.navigator->currentPage())->review());
            QTRY_COMPARE(fx.count("GET", "/contractors/review/7"), 1);
            fx.navigator->pop();
            QTRY_COMPARE(fx.pageName(), QStringLiteral("selectedDriverProfilePage"));
        }
        // "Añadir viaje" offers the choice for this member.
        hub->findChild<QPushButton *>("profileAddTrip")->click();
        QTRY_VERIFY(fx.overlayChild("addTripSheet"));
        fx.overlayChild<QPushButton>("manualTripEntry")->click();
        QTRY_COMPARE(fx.pageName(), QStringLiteral("tripPlannerPage"));
        // The choice was made from the hub's own button, so the preset id shows that the hub's
        // member reached the planner, not the signed-in one.
        QCOMPARE(presetMemberOf(fx.navigator->currentPage()), QStringLiteral("7"));
        fx.navigator->pop();
        QTRY_COMPARE(fx.pageName(), QStringLiteral("selectedDriverProfilePage"));
        fx.navigator->pop();
        QTRY_VERIFY(task.isReady());
    }

    // A colleague's profile keeps the caller's map up to date with every accepted answer, without a refresh. Its
    // calendar opens the colleague's month with leave shown and nothing to focus.
    void staffProfileWiring()
    {
        MembersFixture fx;
        // The answer repeats the id from the path and carries a longer name than the caller's map,
        // "Marta Gil Ros" against "Marta Gil". That difference is what makes the update of the map
        // visible.
        fx.f.backend.on("GET", "/staff/members/{id}/profile", [](const FakeRequest &r) {
            return FakeResponse::json(200,
                QJsonObject {
                    { "id", r.pathParam("id").toInt() }, { "role", "owner" }, { "full_name", "Marta Gil Ros" } });
        });
        AuthenticatedShell *shell = fx.open(member("dispatcher"));
        const MemberRef m = ref({ { "id", 30 }, { "role", "owner" }, { "full_name", "Marta Gil" } });
        // Lets the refresh from opening the shell end first, so the number noted next belongs to a
        // quiet shell.
        fx.settle();
        const int before = shell->refreshGeneration();
        QCoro::Task<> task = shell->showMember(m);
        QTRY_COMPARE(fx.pageName(), QStringLiteral("staffProfilePage"));
        auto *profile = qobject_cast<StaffProfilePage *>(fx.navigator->currentPage());
        QVERIFY(profile);
        // The map is written when the answer arrives, so the loaded profile has to be awaited
        // before the name is read from the map.
        QTRY_VERIFY(profile->profile());
        QCOMPARE(m->value("full_name").toString(), QStringLiteral("Marta Gil Ros"));
        QTest::qWait(20);
        QCOMPARE(shell->refreshGeneration(), before);

        QVERIFY(profile->hub()->inputs().onWorkCalendar);
        profile->hub()->workCalendar();
        QTRY_COMPARE(fx.pageName(), QStringLiteral("workCalendarPage"));
        auto *calendar = qobject_cast<WorkCalendarPage *>(fx.navigator->currentPage());
        QVERIFY(calendar);
        // The numeric id 30 arrives as text, and the name is the one from the answer. The calendar
        // is thus opened with the refreshed data rather than with what the directory entry first
        // said.
        QCOMPARE(calendar->inputs().memberId.value_or(QString()), QStringLiteral("30"));
        QCOMPARE(calendar->inputs().memberName.value_or(QString()), QStringLiteral("Marta Gil Ros"));
        QVERIFY(!calendar->inputs().contractor);
        QVERIFY(!calendar->inputs().focusVacationId);
        QVERIFY(!calendar->inputs().startDate);
        QVERIFY(calendar->inputs().onOpenTrip);
        fx.navigator->pop();
        QTRY_COMPARE(fx.pageName(), QStringLiteral("staffProfilePage"));
        fx.navigator->pop();
        QTRY_VERIFY(task.isReady());
    }

    // Traffic reviews the given contractor; anybody else always gets the own documents, whatever id is passed.
    // Either way the shell refreshes once when the page closes.
    void carrierDocuments_data()
    {
        QTest::addColumn<QString>("caller");
        QTest::addColumn<bool>("review");
        QTest::newRow("dispatcher") << "dispatcher" << true;
        QTest::newRow("owner") << "owner" << true;
        QTest::newRow("contractor") << "contractor" << false;
        QTest::newRow("driver") << "driver" << false;
    }
    void carrierDocuments()
    {
        QFETCH(QString, caller);
        QFETCH(bool, review);
        MembersFixture fx;
        AuthenticatedShell *shell = fx.open(member(caller));
        fx.settle();
        const int before = shell->refreshGeneration();
        // The same id is passed for each caller, so a difference in the requests can come only
        // from the caller's role.
        QCoro::Task<> task = shell->openCarrierDocuments(QStringLiteral("44"), QStringLiteral("Luis Pardo"));
        QTRY_COMPARE(fx.pageName(), QStringLiteral("ContractorDocumentsPage"));
        auto *documents = qobject_cast<ContractorDocumentsPage *>(fx.navigator->currentPage());
        QCOMPARE(documents->review(), review);
        if (review) {
            QTRY_COMPARE(fx.count("GET", "/contractors/review/44"), 1);
        } else {
            // The own documents are awaited first and a short pause follows. By then a review
            // request would have been logged, which gives the count of 0 its meaning.
            QTRY_COMPARE(fx.count("GET", "/contractors/documents"), 1);
            QTest::qWait(20);
            QCOMPARE(fx.count("GET", "/contractors/review/44"), 0);
        }
        fx.navigator->pop();
        QTRY_VERIFY(task.isReady());
        fx.settle();
        QCOMPARE(shell->refreshGeneration(), before + 1);
    }

    void createMember_data()
    {
        // An invalid QVariant stands for a dialog that ended without a result, the sign by which
        // the shell tells a cancelled form from a created account.
        QTest::addColumn<QVariant>("result");
        QTest::addColumn<bool>("created");
        QTest::newRow("closed") << QVariant() << false;
        QTest::newRow("created") << QVariant(QJsonObject { { "id", 90 }, { "full_name", "Nuevo Conductor" } }) << true;
    }
    void createMember()
    {
        QFETCH(QVariant, result);
        QFETCH(bool, created);
        MembersFixture fx;
        const QJsonObject company { { "id", 5 }, { "code", "SUR" }, { "name", "Transportes Sur" } };
        AuthenticatedShell *shell = fx.open(member("owner"), company);
        fx.settle();
        // The refresh count and the visible messages are both recorded just before the operation,
        // so the checks at the end see its effects alone.
        const int before = shell->refreshGeneration();
        fx.markMessages();
        QCoro::Task<> task = shell->createMember();
        QWidget *dialog = nullptr;
        // The assignment sits inside the polled expression, so the lookup is repeated until the
        // dialog appears. The inner parentheses mark it as an assignment and not a mistyped
        // comparison.
        QTRY_VERIFY((dialog = fx.overlayChild("createWorkerDialog")));
        auto *worker = qobject_cast<CreateWorkerDialog *>(dialog);
        QCOMPARE(worker->role(), QStringLiteral("driver"));
        // The company passed when the shell was opened has to reach the form unchanged, since the
        // new account belongs to it.
        QCOMPARE(worker->company(), company);
        // Escape cancels the form while nothing is being sent.
        if (created)
            closeOverlay(dialog, result);
        else
            QTest::keyClick(dialog->findChild<QLineEdit *>(), Qt::Key_Escape);
        QTRY_VERIFY(task.isReady());
        fx.settle();
        QCOMPARE(shell->refreshGeneration(), before + (created ? 1 : 0));
        QCOMPARE(fx.message(),
            created ? QStringLiteral("Cuenta creada. El correo con los datos de acceso está preparado para enviarse.")
                    : QString());
    }

    // The "Añadir viaje" sheet: dismissed, or an entry whose page closes with or without a saved trip.
    void createTrip_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QVariant>("result");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("message");
        const QVariant none;
        // Two saved trips, with and without a reference. With one, the message ends in "R-2041";
        // without, it ends in the word for "saved" in the current language.
        const QVariant withReference(QJsonObject { { "id", 3 }, { "reference", "R-2041" } });
        const QVariant withoutReference(QJsonObject { { "id", 4 } });
        QTest::newRow("dismissed") << "" << none << "es"
                                   << ""
                                   << "";
        QTest::newRow("manual, not saved") << "manual" << none << "es"
                                           << "tripPlannerPage"
                                           << "";
        QTest::newRow("manual, saved") << "manual" << withReference << "es"
                                       << "tripPlannerPage"
                                       << "Viaje programado: R-2041";
        QTest::newRow("manual, no reference") << "manual" << withoutReference << "es"
                                              << "tripPlannerPage"
                                              << "Viaje programado: guardado";
        // The English row shows that the sentence and its fallback word are both translated, not
        // just the first part.
        QTest::newRow("manual, no reference, English") << "manual" << withoutReference << "en"
                                                       << "tripPlannerPage"
                                                       << "Trip scheduled: saved";
        QTest::newRow("automatic, not saved") << "automatic" << none << "es"
                                              << "automaticTripPage"
                                              << "";
        QTest::newRow("automatic, saved") << "automatic" << withReference << "es"
                                          << "automaticTripPage"
                                          << "Viaje confirmado: R-2041";
        QTest::newRow("automatic, no reference") << "automatic" << withoutReference << "es"
                                                 << "automaticTripPage"
                                                 << "Viaje confirmado: guardado";
    }
    void createTrip()
    {
        QFETCH(QString, choice);
        QFETCH(QVariant, result);
        QFETCH(QString, language);
        QFETCH(QString, page);
        QFETCH(QString, message);
        MembersFixture fx;
        AuthenticatedShell *shell = fx.open(member("dispatcher"));
        UiStrings::setCurrentLanguage(language);
        fx.settle();
        const int before = shell->refreshGeneration();
        fx.markMessages();
        QCoro::Task<> task = shell->createTrip(QStringLiteral("7"));
        QWidget *sheet = nullptr;
        QTRY_VERIFY((sheet = fx.overlayChild("addTripSheet")));
        QVERIFY(sheet->findChild<QWidget *>("sheetDragHandle"));
        if (choice.isEmpty()) {
            // Escape closes the sheet without a choice. The task then ends with no page, no
            // refresh and no message.
            QTest::keyClick(sheet, Qt::Key_Escape);
        } else {
            // The choice is the prefix of the button's name: "manual" gives manualTripEntry and
            // "automatic" gives automaticTripEntry.
            fx.overlayChild<QPushButton>(choice + "TripEntry")->click();
        }
        if (!page.isEmpty()) {
            QTRY_COMPARE(fx.pageName(), page);
            QCOMPARE(presetMemberOf(fx.navigator->currentPage()), QStringLiteral("7"));
            if (choice == "manual")
                QVERIFY(!qobject_cast<TripPlannerPage *>(fx.navigator->currentPage())->form().isOffer());
            QVERIFY(!task.isReady());
            // The popped value is what the waiting shell receives. In the "not saved" rows it is
            // an invalid QVariant, so the page closes as if the user had just gone back.
            fx.navigator->pop(result);
        }
        QTRY_VERIFY(task.isReady());
        fx.settle();
        QCOMPARE(fx.navigator->depth(), 1);
        // The expected message doubles as the sign of a saved trip: an empty one means no refresh,
        // any other means one.
        QCOMPARE(shell->refreshGeneration(), before + (message.isEmpty() ? 0 : 1));
        QCOMPARE(fx.message(), message);
    }

    // The directory gets its key and the shell's operations; its controls open the pages they name.
    void membersPageWiring()
    {
        MembersFixture fx;
        AuthenticatedShell *shell = fx.open(member("dispatcher"));
        shell->goSection(ShellSection::members);
        auto *directory = shell->findChild<StaffDirectory *>("membersPage");
        QVERIFY(directory);
        // The key ends in the shell's directory generation, so a new generation comes with a new
        // key. It is built from the shell's current number, which spares the test from assuming a
        // starting value.
        QCOMPARE(directory->property("key").toString(),
            QStringLiteral("quick-start-directory-%1").arg(shell->directoryGeneration()));
        QVERIFY(directory->findChild<QWidget *>(AuthenticatedShell::directoryKey));
        // Row "7" can be asked for only after the staff answer has filled the directory, so the
        // ids are awaited first.
        QTRY_COMPARE(directory->shownIds(), QStringList({ "7" }));
        StaffDirectoryRow *row = directory->row("7");

        // The extras chip opens the hub at its extras on a copy with the flag set.
        row->extrasChip()->click();
        QTRY_COMPARE(fx.pageName(), QStringLiteral("selectedDriverProfilePage"));
        // A QPointer, because the point is whether this very hub survives the report: it would
        // turn null if the hub were deleted and replaced by another one.
        QPointer<SelectedDriverProfilePage> extrasHub = fx.hub();
        QCOMPARE(extrasHub->inputs().openExtras, true);
        QCOMPARE(extrasHub->inputs().profile.value("full_name").toString(), QStringLiteral("Luis Pardo"));
        // The extras report is pushed over the hub once; closing it leads back to the hub, which stays.
        QTRY_COMPARE(fx.pageName(), QStringLiteral("extrasReportPage"));
        fx.navigator->pop();
        QTRY_COMPARE(fx.pageName(), QStringLiteral("selectedDriverProfilePage"));
        // Let what follows the report's close run to its end.
        for (int i = 0; i < 5; ++i) {
            // processEvents() alone does not carry out deleteLater() here, so deferred deletions
            // are sent explicitly. Several rounds are made because handling one event may post
            // another.
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        QVERIFY(extrasHub);
        // Depth 2 is the shell and the hub. A second hub or report pushed by mistake would make it
        // 3.
        QCOMPARE(fx.navigator->depth(), 2);
        QCOMPARE(fx.hub(), extrasHub.data());
        fx.navigator->pop();
        QTRY_COMPARE(fx.navigator->depth(), 1);

        // A row opens its member.
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_COMPARE(fx.pageName(), QStringLiteral("selectedDriverProfilePage"));
        QCOMPARE(fx.hub()->inputs().openExtras, false);
        // Traffic opens the member's settings from the hub; a save hands the updated member back to the shell.
        SelectedDriverProfilePage *shown = fx.hub();
        shown->editData();
        QTRY_COMPARE(fx.pageName(), QStringLiteral("profileSettingsPage"));
        // The same settings page also serves the member's own profile; this property tells the two
        // uses apart.
        QCOMPARE(fx.navigator->currentPage()->property("ownProfile"), QVariant(false));
        const QJsonObject saved { { "id", 7 }, { "role", "driver" }, { "full_name", "Luis Pardo Gil" } };
        fx.navigator->pop(QVariant(saved));
        // The popped profile is handed to the hub, which shows the new name while it is still
        // open.
        QTRY_COMPARE(shown->person().value("full_name").toString(), QStringLiteral("Luis Pardo Gil"));
        QTRY_COMPARE(fx.pageName(), QStringLiteral("selectedDriverProfilePage"));
        fx.navigator->pop();
        QTRY_COMPARE(fx.navigator->depth(), 1);
        // A changed profile starts a refresh, as driverHubKeepsTheCallersMap shows, so it is left
        // to finish before the directory is used again.
        fx.settle();

        directory->findChild<QPushButton *>("inviteContractorButton")->click();
        QTRY_VERIFY(qobject_cast<InviteContractorPage *>(fx.navigator->currentPage()));
        fx.navigator->pop();
        QTRY_COMPARE(fx.navigator->depth(), 1);

        // The billing board opens a member's hub.
        directory->findChild<QPushButton *>("billingButton")->click();
        QTRY_COMPARE(fx.pageName(), QStringLiteral("dailyBillingPage"));
        const QJsonObject driver { { "id", 7 }, { "role", "driver" }, { "full_name", "Luis Pardo" }, { "in_progress", 1 } };
        QVERIFY(fx.billing());
        // The answer is handed to the board directly, so the test needs no billing route and can
        // choose the driver shown on the card.
        fx.billing()->applyAnswer(QJsonObject { { "drivers", QJsonArray { driver } } });
        QAbstractButton *card = nullptr;
        QTRY_VERIFY((card = fx.billing()->findChild<QAbstractButton *>("billingCard")));
        // The card is drawn as tall as its lines need and names the member.
        QTRY_VERIFY(card->height() >= card->sizeHint().height());
        QVERIFY(card->accessibleDescription().contains(QStringLiteral("Luis Pardo")));
        card->click();
        QTRY_COMPARE(fx.pageName(), QStringLiteral("selectedDriverProfilePage"));
        // Two pages lie over the shell, the hub and under it the board, hence two pops to get back
        // to depth 1.
        fx.navigator->pop();
        fx.navigator->pop();
        QTRY_COMPARE(fx.navigator->depth(), 1);

        // The operation is started by its name with the directory's first member. The task stays
        // in a variable while the dialog is open, and the dialog must carry the numeric id 7 as
        // text.
        QCoro::Task<> urgentTask = directory->select(QStringLiteral("urgent"), directory->members()[0].toObject());
        QWidget *urgent = nullptr;
        QTRY_VERIFY((urgent = fx.overlayChild("urgentStaffMessageDialog")));
        QCOMPARE(urgent->property("memberId").toString(), QStringLiteral("7"));
        closeOverlay(urgent);

        // The widget named by directoryKey is also the button that opens account creation. The
        // cast below does not check the type, so whatever carries this name has to be a
        // QAbstractButton.
        directory->findChild<QWidget *>(AuthenticatedShell::directoryKey)->setFocus();
        static_cast<QAbstractButton *>(directory->findChild<QWidget *>(AuthenticatedShell::directoryKey))->click();
        QWidget *dialog = nullptr;
        QTRY_VERIFY((dialog = fx.overlayChild("createWorkerDialog")));
        closeOverlay(dialog);
    }
};

QTEST_MAIN(TestShellMembers)
#include "test_shell_members.moc"
