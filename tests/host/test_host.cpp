/*
 * Checks how the host window is sized and centred, what it holds at start-up, and that its frame
 * survives from one window to the next. The arithmetic is tested with fixed numbers, then real
 * windows are compared with the same functions applied to the current screen. Saved settings are
 * the shared state: they are emptied first, and each window test removes the stored frame before
 * it builds a window.
 */
#include "host/main_window.h"
#include "host/window_sizing.h"

#include <QApplication>
#include <QScreen>
#include <QSettings>
#include <QtTest>

using namespace quorvane::host;

class TestHost : public QObject
{
    Q_OBJECT
private slots:
    // QTest calls this before the other tests. The names must be set before QSettings is used,
    // because they select the store that clear() empties.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("QuorvaneTests"));
        QCoreApplication::setApplicationName(QStringLiteral("test_host"));
        QSettings().clear();
    }

    void initialContentSize_data()
    {
        QTest::addColumn<QSize>("visible");
        QTest::addColumn<QSize>("expected");
        // Each side is 90 % of the visible area, limited to 1180 by 760. For 1440 by 800 that
        // gives 1296, cut to 1180, and 720, which stays.
        QTest::newRow("small screen") << QSize(1000, 700) << QSize(900, 630);
        QTest::newRow("large screen, both capped") << QSize(2560, 1415) << QSize(1180, 760);
        QTest::newRow("each side capped on its own") << QSize(1440, 800) << QSize(1180, 720);
    }
    void initialContentSize()
    {
        QFETCH(QSize, visible);
        QFETCH(QSize, expected);
        // The qualified name is needed because this slot has the same name and would hide the
        // function under test.
        QCOMPARE(quorvane::host::initialContentSize(visible), expected);
    }

    void centred()
    {
        QCOMPARE(centredIn(QRect(0, 0, 1000, 700), QSize(900, 630)), QRect(50, 35, 900, 630));
        // The area's own origin is added to the margins: (1000 - 900) / 2 + 100 = 150 and (700 -
        // 630) / 2 + 30 = 65.
        QCOMPARE(centredIn(QRect(100, 30, 1000, 700), QSize(900, 630)), QRect(150, 65, 900, 630));
    }

    void windowStartUp()
    {
        QSettings().remove(QLatin1String(MainWindow::frameAutosaveName));
        MainWindow window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Quorvane"));
        QCOMPARE(window.minimumSize(), QSize(390, 600));
        const QRect visible = window.screen()->availableGeometry();
        QCOMPARE(window.size(), quorvane::host::initialContentSize(visible.size()));
        QCOMPARE(window.geometry().center(), centredIn(visible, window.size()).center());
        QVERIFY(window.appView());

        const QStringList expectedOrder{
            QStringLiteral("FilePicker"),        QStringLiteral("FileSelector"),     QStringLiteral("PushMessagingCore"),
            QStringLiteral("PushMessaging"),     QStringLiteral("LocalNotifications"), QStringLiteral("SecureStorage"),
            QStringLiteral("LocationService"),   QStringLiteral("DeviceAuthentication"), QStringLiteral("PackageInfo"),
            QStringLiteral("UrlLauncher")};
        // Lists compare element by element, so swapping two plugins fails as surely as losing one.
        QCOMPARE(window.registry().registrationOrder(), expectedOrder);
    }

    void frameIsRestoredAfterSizing()
    {
        // The inner block destroys the first window before the second is built, so the size can
        // only travel through the settings.
        QSettings().remove(QLatin1String(MainWindow::frameAutosaveName));
        {
            MainWindow first;
            first.show();
            QVERIFY(QTest::qWaitForWindowExposed(&first));
            // The size is above the 390 by 600 minimum, so it is not enlarged and can be compared
            // exactly.
            first.setGeometry(QRect(40, 50, 500, 640));
            first.close();
        }
        QVERIFY(QSettings().contains(QLatin1String(MainWindow::frameAutosaveName)));
        MainWindow second;
        QCOMPARE(second.size(), QSize(500, 640));
    }
};

QTEST_MAIN(TestHost)
#include "test_host.moc"
