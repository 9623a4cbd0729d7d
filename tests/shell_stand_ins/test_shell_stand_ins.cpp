// The shell's stand-ins: every role gets a way through the program until the real pages exist. Each stand-in shows
// its translated title and one translated button per callback, never the values it was handed; pressing a button
// runs the callback with a record the page holds.

#include "../shell/shell_fixture.h"

#include "quorvane/office/selected_driver_profile_page.h"
#include "quorvane/i18n/translation_table.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/shell/shell_stand_ins.h"
#include "quorvane/staff/staff_directory.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// Starting from the frame keeps the later searches to what the shell shows inside it. The result
// is null if no widget has the name, and the callers do not test for that.
QWidget *frame(AuthenticatedShell *shell)
{
    return shell->findChild<QWidget *>(QStringLiteral("shellFrame"));
}

// No current page reads as an empty name, which lets the comparisons poll while one page replaces
// another.
QString topPageName(ShellFixture &fx)
{
    QWidget *page = fx.navigator->currentPage();
    return page ? page->objectName() : QString();
}

} // namespace

// The first two tests drive a ShellStandInPage directly, without a shell or backend. The others
// open a full shell through ShellFixture and follow its sections by clicking.
class ShellStandInsTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test and data row, even a failed one, so German set below cannot spill into
    // the tests that look for Spanish text.
    void cleanup() { UiStrings::setCurrentLanguage(QStringLiteral("es")); }

    // Whatever a page is handed, only its title and its buttons are shown, all in the interface language.
    void showsTitleAndTranslatedButtonsOnly()
    {
        UiStrings::setCurrentLanguage(QStringLiteral("de"));
        // The title is passed in Spanish while the language is German, so it must be translated to
        // pass the check against the German list.
        ShellStandInPage page(QStringLiteral("somePage"), QStringLiteral("Notificaciones"));
        page.setValue("notificationCount", 3);
        page.setValue("dayTrips", QJsonArray { QJsonObject { { "id", 1 } } });
        // Both callbacks add to this one counter, so a wrong button running would show up as well
        // as a missing call.
        int runs = 0;
        QVariant handed;
        page.setCallback(QStringLiteral("openTrip"), [&](const QVariant &v) {
            ++runs;
            handed = v;
        });
        // The argument is a function held apart from the callback; the click must run it and pass
        // its record on, which is why id 7 is checked afterwards.
        page.setArgument(QStringLiteral("openTrip"), [] { return QVariant(QJsonObject { { "id", 7 } }); });
        page.setCallback(QStringLiteral("refresh"), [&](const QVariant &) { ++runs; });

        const QStringList &german = TranslationTable::list(QStringLiteral("de"));
        QStringList shown;
        for (QLabel *label : page.findChildren<QLabel *>())
            shown << label->text();
        for (QPushButton *button : page.findChildren<QPushButton *>())
            shown << button->text();
        shown.removeAll(QString());
        // Three texts are the title plus the openTrip and refresh buttons, with empty labels
        // dropped. Showing the count or the day's trips in a label of its own would make it four.
        QCOMPARE(shown.size(), 3);
        for (const QString &text : shown) {
            QVERIFY2(german.contains(text), qPrintable(text));
            // A colon would betray a "name: value" line, so both the value's key and that form are
            // ruled out.
            QVERIFY2(!text.contains(QLatin1String("notificationCount")) && !text.contains(QLatin1Char(':')),
                qPrintable(text));
        }
        QCOMPARE(page.callbackButton(QStringLiteral("openTrip"))->text(), QStringLiteral("Fahrt öffnen"));

        page.callbackButton(QStringLiteral("openTrip"))->click();
        // One run means that openTrip's click did not also start refresh.
        QCOMPARE(runs, 1);
        QCOMPARE(handed.toJsonObject().value("id").toInt(), 7);
        // Back in Spanish, the buttons follow.
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
        // The button is looked up again by its key, so the check holds whether the page changes
        // its text or builds a new one.
        QCOMPARE(page.callbackButton(QStringLiteral("openTrip"))->text(), QStringLiteral("Abrir viaje"));
        // A callback taken away takes its button along.
        page.setCallback(QStringLiteral("refresh"), {});
        QVERIFY(!page.callbackButton(QStringLiteral("refresh")));
    }

    // One button per listed record, updated in place while the list keeps its members, rebuilt when it changes.
    void listsRecordsEachOpeningItself()
    {
        ShellStandInPage page(QStringLiteral("membersPage"), QStringLiteral("Conductores"));
        QStringList opened;
        // The callback notes the name in the record it is given, so the later checks can tell
        // which record, and which state of it, a button holds.
        page.setCallback(QStringLiteral("openMember"),
            [&](const QVariant &v) { opened << v.toJsonObject().value("full_name").toString(); });
        // The third record has no id on purpose; it must not get a button.
        const QJsonArray members { QJsonObject { { "id", 1 }, { "full_name", "Ana Ruiz" } },
            QJsonObject { { "id", 2 }, { "full_name", "Luis Gil" } }, QJsonObject { { "full_name", "Sin id" } } };
        page.setRecordButtons(QStringLiteral("openMember"), members, QStringLiteral("full_name"));
        // Record buttons are named after the record's id, so id 2 gives "standInRecord-2".
        QPushButton *luis = page.findChild<QPushButton *>(QStringLiteral("standInRecord-2"));
        QVERIFY(luis);
        QCOMPARE(luis->text(), QStringLiteral("Luis Gil"));
        // A record without an id would end up with this bare prefix as its name.
        QVERIFY(!page.findChild<QPushButton *>(QStringLiteral("standInRecord-")));
        luis->click();
        QCOMPARE(opened, QStringList { "Luis Gil" });

        // QJsonArray is shared until written to, so changing the copy leaves members as it was;
        // its first record is used again below.
        QJsonArray renamed = members;
        renamed[1] = QJsonObject { { "id", 2 }, { "full_name", "Luis Gil Pérez" } };
        page.setRecordButtons(QStringLiteral("openMember"), renamed, QStringLiteral("full_name"));
        // The same pointer proves that the widget was kept: the ids did not change, only a name
        // did.
        QCOMPARE(page.findChild<QPushButton *>(QStringLiteral("standInRecord-2")), luis);
        luis->click();
        // The kept button must hand over the new record. One still bound to the first list would
        // add "Luis Gil" again.
        QCOMPARE(opened.last(), QStringLiteral("Luis Gil Pérez"));

        page.setRecordButtons(QStringLiteral("openMember"), QJsonArray { members[0] }, QStringLiteral("full_name"));
        // Polled because a button removed by deferred deletion can still be found until the event
        // loop has run.
        QTRY_VERIFY(!page.findChild<QPushButton *>(QStringLiteral("standInRecord-2")));
    }

    // The driver's home leads to the profile, the notifications and the chats; the sections it opens lead back.
    void driverHomeLeadsEverywhereAndBack_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("backControl");
        // Each row pairs a control on the driver's home with the section it opens and the control
        // that leaves it.
        QTest::newRow("profile") << "driverProfile" << ShellSection::profile << "profileBack";
        QTest::newRow("notifications") << "driverNotifications" << ShellSection::notifications << "messagingBack";
        QTest::newRow("chat") << "driverChat" << ShellSection::chat << "shellBack";
    }

    void driverHomeLeadsEverywhereAndBack()
    {
        QFETCH(QString, control);
        QFETCH(QString, section);
        QFETCH(QString, backControl);
        ShellFixture fx;
        AuthenticatedShell *shell = fx.open(member("driver"));
        QWidget *home = frame(shell)->findChild<QWidget *>(QStringLiteral("driverJourneysPage"));
        QVERIFY(home);
        QToolButton *button = home->findChild<QToolButton *>(control);
        // A button that exists but is hidden would still react to click(), so visibility is
        // checked first.
        QVERIFY(button && button->isVisible());
        button->click();
        QTRY_COMPARE(shell->section(), section);
        QPushButton *back = nullptr;
        // A search for QPushButton does not find a QToolButton, so both are tried. A null back
        // after this means that the tool button was the one found.
        QTRY_VERIFY((back = frame(shell)->findChild<QPushButton *>(backControl))
            || frame(shell)->findChild<QToolButton *>(backControl));
        if (back)
            back->click();
        else
            frame(shell)->findChild<QToolButton *>(backControl)->click();
        // Going back must reach the home section itself, not just close the opened one.
        QTRY_COMPARE(shell->section(), ShellSection::home);
    }

    // The members section lists the company's members; each opens its profile.
    void membersListOpensEachMember()
    {
        ShellFixture fx;
        // Set before the shell opens, so no request for /staff can arrive while the answer is
        // missing.
        fx.f.backend.on("GET", "/staff", [](const FakeRequest &) {
            return FakeResponse::json(200,
                QJsonArray { QJsonObject { { "id", 12 }, { "role", "owner" }, { "full_name", "Ana Ruiz" } },
                    QJsonObject { { "id", 31 }, { "role", "driver" }, { "full_name", "Pedro Sanz" } } });
        });
        AuthenticatedShell *shell = fx.open(member("owner"));
        shell->goSection(ShellSection::members);
        auto *directory = frame(shell)->findChild<StaffDirectory *>(QStringLiteral("membersPage"));
        QVERIFY(directory);
        StaffDirectoryRow *pedro = nullptr;
        QTRY_VERIFY((pedro = directory->row(QStringLiteral("31"))));
        // The click lands near the row's top left corner, since a position is given in place of
        // the default centre.
        QTest::mouseClick(pedro, Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_COMPARE(topPageName(fx), QStringLiteral("selectedDriverProfilePage"));
        auto *hub = qobject_cast<SelectedDriverProfilePage *>(fx.navigator->currentPage());
        // The cast gives null when a page of another class carries the expected name.
        QVERIFY(hub);
        QCOMPARE(hub->person().value("full_name").toString(), QStringLiteral("Pedro Sanz"));
    }

    // The chat section lists the member's conversations, each opening.
    void chatListsConversations()
    {
        ShellFixture fx;
        fx.f.backend.on("GET", "/chat/conversations", [](const FakeRequest &) {
            return FakeResponse::json(
                200, QJsonArray { QJsonObject { { "id", "traffic" }, { "full_name", "Tráfico" } } });
        });
        AuthenticatedShell *shell = fx.open(member("driver"));
        shell->goSection(ShellSection::chat);
        QPushButton *traffic = nullptr;
        QTRY_VERIFY((traffic = frame(shell)->findChild<QPushButton *>(QStringLiteral("chatInboxRow"))));
        traffic->click();
        QTRY_COMPARE(topPageName(fx), QStringLiteral("conversationPage"));
        // The id must be that of the clicked conversation, so the page's name alone does not
        // satisfy the test.
        QCOMPARE(fx.navigator->currentPage()->property("conversationId").toString(), QStringLiteral("traffic"));
    }
};

QTEST_MAIN(ShellStandInsTest)
#include "test_shell_stand_ins.moc"
