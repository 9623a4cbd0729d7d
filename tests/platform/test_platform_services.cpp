/*
 * Checks the services around the platform layer: opening URLs, the registry and its order,
 * translated texts, and picking and saving files. Nothing reaches the desktop, because URL
 * handlers record what would be opened and FileDialogs gets scripted answers in place of real
 * dialogs. Handlers, translator, answers and storage instance are global to the process, so the
 * tests put back or replace what they set. File tests use real files in a temporary directory that
 * is removed with its object.
 */
#include "platform_tests.h"

#include "platform/device_authentication.h"
#include "platform/file_dialogs.h"
#include "platform/memory_secure_storage.h"
#include "platform/package_info.h"
#include "platform/platform_registry.h"
#include "platform/platform_text.h"
#include "platform/push_messaging.h"
#include "platform/secure_storage.h"
#include "platform/url_launcher.h"

#include <QDesktopServices>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <qcorotask.h>

using namespace quorvane;

class PlatformServicesTest : public QObject
{
    Q_OBJECT
public slots:
    // Stands in for the desktop's URL handlers.
    void handleUrl(const QUrl &url) { m_opened << url; }

private slots:
    // Schemes that must be refused get a handler as well: if the launcher let one through, it
    // would be recorded in m_opened and fail the test, not start a program. Qt calls the handler
    // by name, so handleUrl has to be a slot.
    void initTestCase()
    {
        for (const char *scheme : { "http", "https", "tel", "mailto", "file", "javascript", "ftp", "quorvane" })
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "handleUrl");
    }

    // The handlers refer to this object, which main() destroys after the run, so they have to go
    // first.
    void cleanupTestCase()
    {
        for (const char *scheme : { "http", "https", "tel", "mailto", "file", "javascript", "ftp", "quorvane" })
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

    void urlLauncherOpensOnlyWebPhoneAndMail_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://maps.example.com/dir/?api=1&destination=40.4,-3.7" << true;
        // QUrl turns the scheme into lower case, so this is the same as "http".
        QTest::newRow("http upper case scheme") << "HTTP://example.com/x" << true;
        QTest::newRow("tel") << "tel:+34600111222" << true;
        QTest::newRow("mailto") << "mailto:trafico@example.com" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("ftp") << "ftp://example.com/a" << false;
        QTest::newRow("own scheme") << "quorvane://open" << false;
        QTest::newRow("relative") << "/etc/passwd" << false;
        // An allowed scheme is not enough: a web address also needs a host, and a phone link needs
        // a number.
        QTest::newRow("http without host") << "http:///path" << false;
        QTest::newRow("empty tel") << "tel:" << false;
    }

    void urlLauncherOpensOnlyWebPhoneAndMail()
    {
        QFETCH(QString, url);
        QFETCH(bool, opens);
        m_opened.clear();
        QCOMPARE(UrlLauncher::open(QUrl(url)), opens);
        // Checks the effect as well as the return value, so a launcher that opened a URL and still
        // reported false would fail.
        QCOMPARE(m_opened.size(), opens ? 1 : 0);
    }

    void registryKeepsTheFixedOrder()
    {
        PlatformRegistry registry;
        registerPlatformServices(registry);
        // Compares the whole list, so a new, missing or moved service has to be changed here too.
        QCOMPARE(registry.registrationOrder(),
            QStringList({ "FilePicker", "FileSelector", "PushMessagingCore", "PushMessaging", "LocalNotifications",
                "SecureStorage", "LocationService", "DeviceAuthentication", "PackageInfo", "UrlLauncher" }));
        QVERIFY(registry.service<UrlLauncher>());
        // The registry hands out the shared instance, not a storage of its own.
        QCOMPARE(registry.service<SecureStorage>(), &SecureStorage::instance());
        QCOMPARE(registry.service(QStringLiteral("PushMessaging")), registry.service<PushMessaging>());
        QVERIFY(!registry.service<PushMessaging>()->token());
        QVERIFY(!registry.service<DeviceAuthentication>()->isAvailable());
        QCOMPARE(PackageInfo::appName(), QStringLiteral("Quorvane"));
        // A registration name is taken once.
        QVERIFY(!registry.registerService(QStringLiteral("UrlLauncher"), registry.service<UrlLauncher>()));
        // The refused second registration must not add to the ten names.
        QCOMPARE(registry.registrationOrder().size(), 10);
        // Leaves an in-memory storage as the shared instance, which lasts beyond this test.
        SecureStorage::setInstance(std::make_shared<MemorySecureStorage>());
    }

    void platformTextsGoThroughTheTranslator()
    {
        QCOMPARE(platformTr("Cancelar"), QStringLiteral("Cancelar"));
        setPlatformTranslator([](const QString &text) { return text == QLatin1String("Cancelar") ? "Anulare" : text; });
        QCOMPARE(platformTr("Cancelar"), QStringLiteral("Anulare"));
        // The translator is global; an empty function takes the replacement away again for later
        // tests.
        setPlatformTranslator({});
    }

    void pickFilesReportsNameSizeAndPath()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath("a.pdf"), "12345");
        writeFile(dir.filePath("b.pdf"), "");
        QStringList seenExtensions;
        bool seenMultiple = false;
        // The first function answers for opening files and the second, empty here, for saving. The
        // lambda refers to local variables, so the answers must be cleared before the test
        // returns.
        FileDialogs::setTestAnswers(
            { [&](const QStringList &extensions, bool multiple) {
                 seenExtensions = extensions;
                 seenMultiple = multiple;
                 // The middle path was never created and must be left out, so three answers give
                 // two files.
                 return QStringList { dir.filePath("a.pdf"), dir.filePath("missing.pdf"), dir.filePath("b.pdf") };
             },
                {} });
        const QList<PickedFile> files = QCoro::waitFor(pickFiles(nullptr, { "pdf" }, true));
        QCOMPARE(seenExtensions, QStringList { "pdf" });
        QVERIFY(seenMultiple);
        QCOMPARE(files.size(), 2); // a vanished file is not reported
        QCOMPARE(files[0].name, QStringLiteral("a.pdf"));
        QCOMPARE(files[0].size, 5);
        QCOMPARE(files[0].path, dir.filePath("a.pdf"));
        // An empty file is reported with size 0, unlike a missing one.
        QCOMPARE(files[1].size, 0);

        // A single pick never gives more than one file; cancelling gives none.
        QCOMPARE(QCoro::waitFor(pickFiles(nullptr, { "pdf" }, false)).size(), 1);
        FileDialogs::setTestAnswers({ [](const QStringList &, bool) { return QStringList(); }, {} });
        QVERIFY(QCoro::waitFor(pickFiles(nullptr, { "pdf" }, true)).isEmpty());
        FileDialogs::clearTestAnswers();
    }

    void saveFileAsWritesTheChosenPath()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath("albaran.pdf");
        // The old content is 26 bytes and the new one 8, so any bytes left over from the old file
        // would show up in the comparison.
        writeFile(target, "old content that is longer");
        QString proposed;
        FileDialogs::setTestAnswers({ {}, [&](const QString &suggested) {
                                         proposed = suggested;
                                         return target;
                                     } });
        const auto saved = QCoro::waitFor(saveFileAs(nullptr, QStringLiteral("docs/2024/albaran.pdf"), "%PDF-new"));
        QCOMPARE(saved, std::optional<QString>(target));
        // Only the file name is proposed, without the folders of the suggested path.
        QCOMPARE(proposed, QStringLiteral("albaran.pdf"));
        QCOMPARE(readFile(target), QByteArray("%PDF-new"));

        // An empty path stands for a cancelled dialog: the result is an empty optional and no file
        // is written.
        FileDialogs::setTestAnswers({ {}, [](const QString &) { return QString(); } });
        QCOMPARE(QCoro::waitFor(saveFileAs(nullptr, QStringLiteral("x.pdf"), "x")), std::optional<QString>());
        QVERIFY(!QFile::exists(dir.filePath("x.pdf")));

        // The folder does not exist, so the file cannot be created; this has to end in a
        // FileAccessError and not look like a cancel.
        FileDialogs::setTestAnswers({ {}, [&](const QString &) { return dir.filePath("no/such/folder/x.pdf"); } });
        QVERIFY(QCoro::waitFor(failsWith<FileAccessError>(saveFileAs(nullptr, QStringLiteral("x.pdf"), "x"))));
        FileDialogs::clearTestAnswers();
    }

private:
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        // On failure this leaves only the helper; the calling test goes on, already marked as
        // failed.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        // A file that cannot be opened gives an empty array, the same as an empty file.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QList<QUrl> m_opened;
};

PLATFORM_TEST(PlatformServicesTest)
#include "test_platform_services.moc"
