// Each role's signed-in shell against the built development backend: the pages fill with the seeded working day
// (trips, trucks, members, offers, counts), so that a person trying the application sees believable data.

#include "devserver_process.h"

#include "platform/app_lifecycle.h"
#include "platform/navigator.h"
#include "quorvane/shell/authenticated_shell.h"
#include "support/task_runner.h"

#include <QDir>
#include <QJsonArray>
#include <QTest>

using namespace quorvane;
using namespace quorvane::test;

class DevserverShellUiTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Resumed);
        QVERIFY2(m_server.started(), qPrintable(m_server.output()));
    }

    void cleanupTestCase() { AppLifecycle::instance().setStateForTesting(AppLifecycle::State::Unknown); }

    void eachRoleSeesItsWorkingDay_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("page");
        QTest::newRow("owner") << "owner" << ShellSection::home << "fleetMapPage";
        QTest::newRow("dispatcher") << "trafico" << ShellSection::members << "membersPage";
        QTest::newRow("driver") << "conductor" << ShellSection::home << "driverJourneysPage";
        QTest::newRow("driver offers") << "conductora" << ShellSection::offers << "offersBoard";
        QTest::newRow("contractor") << "autonoma" << ShellSection::home << "offersBoard";
    }

    void eachRoleSeesItsWorkingDay()
    {
        QFETCH(QString, username);
        QFETCH(QString, section);
        QFETCH(QString, page);

        ClientHandle client = m_server.client();
        run(client->login(QStringLiteral("DEMO01"), kDemoPassword, username));
        const QJsonObject me = run(client->get(QStringLiteral("/me")));
        const QJsonObject company = run(client->get(QStringLiteral("/company/current")));

        auto *navigator = new Navigator;
        auto *shell = new AuthenticatedShell(
            client.api.get(), me, company, [] {}, [](const QString &) {});
        navigator->host()->resize(1180, 760);
        navigator->setRoot(shell);
        navigator->host()->show();
        QTRY_VERIFY_WITH_TIMEOUT(shell->started() && !shell->refreshing() && !shell->loadingOffers(), 20000);
        QVERIFY(!shell->loadError());

        // The side loads of the refresh arrive each in its own time: wait for every list that is checked.
        if (shell->traffic()) {
            QTRY_VERIFY_WITH_TIMEOUT(!shell->memberList().isEmpty(), 20000);
            QTRY_VERIFY_WITH_TIMEOUT(!shell->fleetVehicles().isEmpty(), 20000);
            QTRY_VERIFY_WITH_TIMEOUT(!shell->dayTrips().isEmpty(), 20000);
            QVERIFY(shell->acceptedOffers().isEmpty());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!shell->dayTrips().isEmpty() || shell->contractor(), 20000);
            QTRY_VERIFY_WITH_TIMEOUT(!shell->offers().isEmpty(), 20000);
        }
        QVERIFY(!shell->loadError());
        QTRY_VERIFY_WITH_TIMEOUT(shell->notificationCount() + shell->chatCount() > 0, 20000);
        // Whatever the dialog of a pending truck assignment asks first, the page under it is the section's.
        shell->goSection(section);
        QTRY_VERIFY_WITH_TIMEOUT(shell->findChild<QWidget *>(page), 20000);

        // The screen as the person sees it, kept beside the test for a look.
        QTest::qWait(200);
        const QString shots = QDir::current().filePath(QStringLiteral("shell-screens"));
        QDir().mkpath(shots);
        navigator->host()->grab().save(shots + QLatin1Char('/')
            + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))
            + QStringLiteral(".png"));

        shell->dispose();
        delete navigator->host();
    }

private:
    DevserverProcess m_server;
};

QTEST_MAIN(DevserverShellUiTest)
#include "devserver_shell_ui_test.moc"
