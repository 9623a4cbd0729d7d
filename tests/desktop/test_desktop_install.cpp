/*
 * Installs the built program into a temporary folder and examines the result as a Linux desktop
 * would use it: the libraries resolve, the desktop entry and metainfo pass their validators, and
 * the icons load at their sizes. initTestCase performs the installation, and QtTest runs no other
 * test if it fails. The tests after it only read the shared folder m_prefix, so they do not depend
 * on each other's order. External programs go through runTool, which reports every outcome as a
 * Run.
 */
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run
{
    // Stays -1 when the program did not start, ran out of time or crashed, so a comparison with 0
    // covers these cases too.
    int exitCode = -1;
    QString output;
};

Run runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    // Error output joins the normal output, so a failed check can print what the tool complained
    // about.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Run result;
    if (!process.waitForStarted(10000) || !process.waitForFinished(240000))
        return result;
    // After a crash the exit code of QProcess means nothing, hence the check of the exit status
    // first.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = QString::fromLocal8Bit(process.readAll());
    return result;
}

} // namespace

class TestDesktopInstall : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_prefix.isValid());
        // The prefix option overrides the configured one, which keeps the installation inside the
        // temporary folder.
        const Run install = runTool(QStringLiteral(QUORVANE_CMAKE_COMMAND),
            { QStringLiteral("--install"), QStringLiteral(QUORVANE_BINARY_DIR), QStringLiteral("--prefix"),
                m_prefix.path(), QStringLiteral("--strip") });
        QVERIFY2(install.exitCode == 0, qPrintable(install.output));
    }

    void programAndLibrariesResolve()
    {
        const QString host = m_prefix.filePath(QStringLiteral("bin/quorvane-host"));
        QVERIFY(QFileInfo(host).isExecutable());
        QVERIFY(QFileInfo::exists(m_prefix.filePath(QStringLiteral("lib/quorvane/libquorvane.so"))));
        // The program finds the App and its libraries beside it, not in the build folder.
        const Run ldd = runTool(QStringLiteral("ldd"), { host });
        QCOMPARE(ldd.exitCode, 0);
        QVERIFY2(!ldd.output.contains(QStringLiteral("not found")), qPrintable(ldd.output));
        // ldd may print the path as the loader built it from the program's folder, with "bin/..",
        // or in its short form; both name the same file.
        QVERIFY2(ldd.output.contains(m_prefix.filePath(QStringLiteral("bin/../lib/quorvane/libquorvane.so")))
                || ldd.output.contains(m_prefix.filePath(QStringLiteral("lib/quorvane/libquorvane.so"))),
            qPrintable(ldd.output));
    }

    void desktopEntryIsValid()
    {
        const QString entry = m_prefix.filePath(QStringLiteral("share/applications/io.quorvane.Quorvane.desktop"));
        QVERIFY(QFileInfo::exists(entry));
        const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        if (validator.isEmpty())
            QSKIP("desktop-file-validate is missing: scripts/setup-deps installs desktop-file-utils.");
        const Run check = runTool(validator, { entry });
        // The validator can print warnings and still exit with 0, so its output has to be empty as
        // well.
        QVERIFY2(check.exitCode == 0 && check.output.trimmed().isEmpty(), qPrintable(check.output));
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.contains("MimeType=x-scheme-handler/quorvane;"));
        QVERIFY(text.contains("Exec=quorvane-host %u"));
    }

    void metainfoIsValid()
    {
        const QString metainfo = m_prefix.filePath(QStringLiteral("share/metainfo/io.quorvane.Quorvane.metainfo.xml"));
        QVERIFY(QFileInfo::exists(metainfo));
        const QString validator = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
        if (validator.isEmpty())
            QSKIP("appstreamcli is missing: scripts/setup-deps installs appstream.");
        // Without this option the validator would try to reach the links in the file, and the
        // result would depend on the network.
        const Run check = runTool(validator, { QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo });
        QVERIFY2(check.exitCode == 0, qPrintable(check.output));
    }

    void iconsAtTheUsualSizes()
    {
        for (const int size : { 16, 22, 24, 32, 48, 64, 128, 256, 512 }) {
            const QString path = m_prefix.filePath(
                QStringLiteral("share/icons/hicolor/%1x%1/apps/io.quorvane.Quorvane.png").arg(size));
            const QImage icon(path);
            // A missing or unreadable file gives a null image, and the message then names the
            // path, which the size check would not.
            QVERIFY2(!icon.isNull(), qPrintable(path));
            QCOMPARE(icon.size(), QSize(size, size));
            // Not an empty picture: the middle holds the mark on its tile.
            QVERIFY(icon.pixelColor(size / 2, size / 2).alpha() > 0);
        }
    }

private:
    QTemporaryDir m_prefix;
};

QTEST_MAIN(TestDesktopInstall)
#include "test_desktop_install.moc"
