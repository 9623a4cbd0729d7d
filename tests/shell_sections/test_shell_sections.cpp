// The shell's sections: the driver's home leads to each section and back, the members section opens each member and
// the chat section each conversation.

#include "../shell/shell_fixture.h"
#include "support/source_paths.h"

#include "quorvane/i18n/translation_table.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/office/selected_driver_profile_page.h"
#include "quorvane/staff/staff_directory.h"

#include <QDirIterator>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// findChild searches the whole tree below the shell and gives null when nothing has that name. The
// tests use the result without a check, so the shell must already be open.
QWidget *frame(AuthenticatedShell *shell)
{
    return shell->findChild<QWidget *>(QStringLiteral("shellFrame"));
}

// Gives an empty string while there is no current page, so QTRY_COMPARE can poll it during a page
// change without touching a null pointer.
QString topPageName(ShellFixture &fx)
{
    QWidget *page = fx.navigator->currentPage();
    return page ? page->objectName() : QString();
}

} // namespace

// The tests that need a shell build their own ShellFixture, set the backend's answers, open the
// shell for a role and then act through its widgets. The interface language is shared by the whole
// process, so cleanup() resets it.
class ShellSectionsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this after each test function and data row, failed ones included, so a language
    // set in one test does not reach the next.
    void cleanup() { UiStrings::setCurrentLanguage(QStringLiteral("es")); }

    // Every page of the program is real: no placeholder page, helper or file may come back into the application.
    void theApplicationHasNoPlaceholderPages()
    {
        static const QRegularExpression placeholder(QStringLiteral("StandIn|standIn|stand_in|stand-in"));
        QStringList found;
        // The walk takes in subdirectories but only C++ sources and headers under quorvane.
        QDirIterator it(sourcePath(QStringLiteral("quorvane")), { QStringLiteral("*.cpp"), QStringLiteral("*.h") },
            QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            // An unreadable file fails the test here; skipping it would count it as free of
            // placeholders.
            QVERIFY(file.open(QIODevice::ReadOnly));
            // The path is matched as well as the text, so a file is listed for its name alone. The
            // match is case-sensitive and covers the four spellings above.
            if (path.contains(placeholder) || QString::fromUtf8(file.readAll()).contains(placeholder))
                found << path;
        }
        // The paths are collected first and reported together, one per line, so a single run shows
        // the full list.
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    // The driver's home leads to the profile, the notifications and the chats; the sections it opens lead back.
    void driverHomeLeadsEverywhereAndBack_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("backControl");
        // The three sections are left by differently named controls, so each row names its own way
        // back.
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
        // isVisible() is true only when the ancestors are shown too, so this checks that a driver
        // could really reach the control.
        QVERIFY(button && button->isVisible());
        button->click();
        QTRY_COMPARE(shell->section(), section);
        QPushButton *back = nullptr;
        // The way back may be either button class, and neither derives from the other, so both are
        // searched. The assignment sits inside the polled expression so that the pointer is looked
        // up afresh on each try.
        QTRY_VERIFY((back = frame(shell)->findChild<QPushButton *>(backControl))
            || frame(shell)->findChild<QToolButton *>(backControl));
        if (back)
            back->click();
        else
            frame(shell)->findChild<QToolButton *>(backControl)->click();
        QTRY_COMPARE(shell->section(), ShellSection::home);
    }

    // The members section lists the company's members; each opens its profile.
    void membersListOpensEachMember()
    {
        ShellFixture fx;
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
        // The row appears once the answer to /staff has arrived, hence the polling. The numeric id
        // 31 is looked up as the string "31".
        QTRY_VERIFY((pedro = directory->row(QStringLiteral("31"))));
        QTest::mouseClick(pedro, Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_COMPARE(topPageName(fx), QStringLiteral("selectedDriverProfilePage"));
        auto *hub = qobject_cast<SelectedDriverProfilePage *>(fx.navigator->currentPage());
        QVERIFY(hub);
        // Pedro is the second record, so a page that simply took the first one would show Ana Ruiz
        // and fail.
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
        // findChild returns the first match; with one conversation in the answer, that is the
        // traffic row.
        QTRY_VERIFY((traffic = frame(shell)->findChild<QPushButton *>(QStringLiteral("chatInboxRow"))));
        traffic->click();
        QTRY_COMPARE(topPageName(fx), QStringLiteral("conversationPage"));
        // An unknown property gives an invalid QVariant, which reads as an empty string, so a page
        // without it fails the comparison.
        QCOMPARE(fx.navigator->currentPage()->property("conversationId").toString(), QStringLiteral("traffic"));
    }
};

QTEST_MAIN(ShellSectionsTest)
#include "test_shell_sections.moc"
