/*
 * Checks which service address the program settles on and what runQuorvane puts into a widget when
 * that address is usable or not. The address tests are tables of an input and the expected result
 * or message. The start-up tests install a SecureStorage instance, give the widget a layout, run
 * the coroutine to its end with QCoro::waitFor and then look for either the unconfiguredPage label
 * or a QuorvaneProductionApp child. The storage instance and the current language are shared by
 * the whole process, so each start-up test sets its storage before the run.
 */
#include "platform/memory_secure_storage.h"
#include "quorvane/core/app_configuration.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/notifications/push_service.h"
#include "quorvane/core/platform_capabilities.h"
#include "quorvane/app/quorvane_main.h"
#include "quorvane/app/quorvane_production_app.h"

#include <QCoro/QCoroTask>
#include <QLabel>
#include <QVBoxLayout>
#include <QtTest>

using namespace quorvane;

namespace {
// A store whose keychain cannot be read.
class BrokenStorage : public SecureStorage
{
public:
    QCoro::Task<std::optional<QString>> read(QString) override
    {
        // The throw runs inside the coroutine body, so the caller meets the exception when it
        // awaits the task, as with a real failing read.
        throw SecureStorageError(QStringLiteral("locked"));
        // Never reached, but co_return is what makes this function a coroutine. Without it the
        // exception would leave the call itself and not the awaited task.
        co_return std::nullopt;
    }
    // Writing, removing and listing succeed without effect, so the failure a test meets comes from
    // read alone.
    QCoro::Task<> write(QString, std::optional<QString>) override { co_return; }
    QCoro::Task<> remove(QString) override { co_return; }
    QCoro::Task<QStringList> keys() override { co_return QStringList(); }
};
} // namespace

class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    // QtTest calls this after each test function and each data row. Without it the "ro" or "de"
    // left by one row would be the starting language of the next.
    void cleanup() { UiStrings::setCurrentLanguage(QStringLiteral("es")); }

    void resolveApi_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "https://api.example.com/api" << "https://api.example.com/api";
        QTest::newRow("several trailing slashes") << "https://api.example.com/api///" << "https://api.example.com/api";
        // The slash is followed by a blank and a newline, so it can only be found once the blanks
        // are gone: trimming has to come before the removal of slashes.
        QTest::newRow("surrounding blanks") << "  https://api.example.com/api/ \n" << "https://api.example.com/api";
        // Blanks count as no address at all and give the local development address, the same as
        // the empty row below.
        QTest::newRow("blanks only") << "   " << QString::fromLatin1(AppConfiguration::localDevelopmentAddress);
        QTest::newRow("empty") << "" << QString::fromLatin1(AppConfiguration::localDevelopmentAddress);
    }
    void resolveApi()
    {
        QFETCH(QString, configured);
        QFETCH(QString, expected);
        QCOMPARE(AppConfiguration::resolveApi(configured), expected);
    }

    void validate_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("expected"); // empty: usable
        const QString missing = QStringLiteral("Falta la dirección del servicio.");
        const QString invalid = QStringLiteral("Dirección de servicio inválida.");
        const QString needsHttps = QStringLiteral("La distribución requiere una conexión HTTPS.");
        QTest::newRow("https") << "https://api.example.com/api" << QString();
        QTest::newRow("https with port, trailing slash") << "https://127.0.0.1:8443/api/" << QString();
        QTest::newRow("empty") << "" << missing;
        QTest::newRow("blanks") << "  \t " << missing;
        QTest::newRow("http") << "http://api.example.com/api" << needsHttps;
        QTest::newRow("query") << "https://api.example.com/api?x=1" << invalid;
        // Two things are wrong here, the query and the scheme. The expected message is the one for
        // an invalid address, so the form is judged before HTTPS is asked for.
        QTest::newRow("query on http") << "http://api.example.com/api?x=1" << invalid;
        QTest::newRow("fragment") << "https://api.example.com/api#top" << invalid;
        QTest::newRow("user information") << "https://user:pw@api.example.com/api" << invalid;
        QTest::newRow("no host") << "https:///api" << invalid;
        // Plain http has a message of its own, while a scheme that is neither http nor https
        // counts as invalid.
        QTest::newRow("other scheme") << "ftp://api.example.com/api" << invalid;
        QTest::newRow("not a uri") << "https://exa mple.com/api" << invalid;
        QTest::newRow("relative") << "api.example.com/api" << invalid;
    }
    void validate()
    {
        QFETCH(QString, configured);
        QFETCH(QString, expected);
        const std::optional<QString> message = AppConfiguration::validate(configured);
        // A usable address gives no message at all. In the other branch a missing message becomes
        // an empty string, which differs from the expected text and fails the row.
        if (expected.isEmpty())
            QVERIFY2(!message, qPrintable(message.value_or(QString())));
        else
            QCOMPARE(message.value_or(QString()), expected);
    }

    void platformFlagIsOffOnTheDesktop()
    {
        // Set to true first so that initialize has to clear it; starting from false, the check
        // would pass even if initialize did nothing.
        PlatformCapabilities::mobileFeatures = true;
        QCoro::waitFor(PlatformCapabilities::initialize());
        QVERIFY(!PlatformCapabilities::mobileFeatures);
    }

    void pushServiceIsInert()
    {
        PushService service;
        QCoro::waitFor(service.detach()); // never attached: completes without anything to do
        QCoro::waitFor(service.attach(nullptr, QStringLiteral("7"), {}));
        QVERIFY(service.token().isEmpty());
        QVERIFY(!service.attached());
        service.dispose();
    }

    // An unusable address shows the fixed page, in the language stored earlier, and never the root.
    void unusableAddressShowsFixedPage_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("storedLanguage");
        QTest::addColumn<QString>("expectedLanguage");
        QTest::newRow("empty, Romanian with region") << "" << "ro_RO" << "ro";
        QTest::newRow("http, German") << "http://127.0.0.1:8000/api" << "de" << "de";
        QTest::newRow("query, unknown language") << "https://x.example/api?a=b" << "xx" << "es";
    }
    void unusableAddressShowsFixedPage()
    {
        QFETCH(QString, address);
        QFETCH(QString, storedLanguage);
        QFETCH(QString, expectedLanguage);
        auto storage = std::make_shared<MemorySecureStorage>();
        // The store must be in place and hold the language before runQuorvane starts, because the
        // page is built in the language read from it.
        SecureStorage::setInstance(storage);
        QCoro::waitFor(storage->write(QStringLiteral("quorvane_ui_language"), storedLanguage));

        QWidget view;
        new QVBoxLayout(&view);
        QCoro::waitFor(runQuorvane(&view, address));

        QCOMPARE(UiStrings::currentLanguage, expectedLanguage);
        auto *page = view.findChild<QLabel *>(QStringLiteral("unconfiguredPage"));
        QVERIFY(page);
        const QString key = QStringLiteral(
            "Esta versión no está configurada para conectar con Quorvane. Instala la versión facilitada por tu empresa.");
        QCOMPARE(page->text(), UiStrings::lookup(expectedLanguage, key));
        // In Spanish the text may equal its key. For "ro" and "de" the difference shows that a
        // translation was found, which comparing with lookup alone would not prove.
        if (expectedLanguage != QLatin1String("es"))
            QVERIFY(page->text() != key);
        QCOMPARE(page->contentsMargins(), QMargins(24, 24, 24, 24));
        QVERIFY(!view.findChild<QuorvaneProductionApp *>());
    }

    void unreadableStoreStartsInSpanish()
    {
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
        SecureStorage::setInstance(std::make_shared<BrokenStorage>());
        QWidget view;
        new QVBoxLayout(&view);
        // The null address leads to the fixed page, and its presence below shows that the
        // exception from the store did not stop the start-up.
        QCoro::waitFor(runQuorvane(&view, QString()));
        QCOMPARE(UiStrings::currentLanguage, QStringLiteral("es"));
        QVERIFY(view.findChild<QLabel *>(QStringLiteral("unconfiguredPage")));
    }

    void usableAddressRunsTheRoot()
    {
        // An empty store names no language, so the run is expected to stay in Spanish.
        SecureStorage::setInstance(std::make_shared<MemorySecureStorage>());
        QWidget view;
        new QVBoxLayout(&view);
        QCoro::waitFor(runQuorvane(&view, QStringLiteral("https://127.0.0.1:8443/api")));
        QVERIFY(view.findChild<QuorvaneProductionApp *>());
        QVERIFY(!view.findChild<QLabel *>(QStringLiteral("unconfiguredPage")));
        QCOMPARE(UiStrings::currentLanguage, QStringLiteral("es"));
    }
};

QTEST_MAIN(TestStartup)
#include "test_startup.moc"
