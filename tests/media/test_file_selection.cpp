/*
 * Checks the bounded picking of files, the reading of their bytes and the naming and writing of
 * downloads, with file dialogs replaced by prepared answers. A test builds real files in a
 * temporary folder, hands their paths over through FileDialogs::setTestAnswers, and drives the
 * returned coroutine to its end with run(). Answers and language are shared by all tests of the
 * process, so init() sets the language and cleanup() drops the answers around each one. Messages
 * are compared word for word, which ties the expected texts to the chosen language.
 */
#include "platform/file_dialogs.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/media/file_selection.h"
#include "support/task_runner.h"

#include <QFile>
#include <QSemaphore>
#include <QTimer>

#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvane;
using namespace quorvane::test;

namespace {

constexpr qint64 MiB = 1024 * 1024;

// Writes at most 16 bytes and lets resize() extend the file with zeros, so a 10 MiB file needs no
// buffer of that size. For size 100 that gives 16 'x' and 84 zero bytes; for size 0, qMin gives 0
// and the file stays empty.
QString makeFile(const QTemporaryDir &dir, const QString &name, qint64 size)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(qMin<qint64>(size, 16), 'x'));
    file.resize(size);
    return path;
}

// The message of the FileSelectionException the task fails with; empty when it succeeds.
template<typename T> QString selectionError(QCoro::Task<T> task)
{
    // Other exception types pass through, so an unrelated failure cannot be mistaken for a refused
    // selection.
    try {
        run(std::move(task));
    } catch (const FileSelectionException &e) {
        return e.message;
    }
    return QString();
}

} // namespace

class FileSelectionTest : public QObject
{
    Q_OBJECT
private slots:
    // Runs before each row too. messagesAreTranslated switches to English, and without this reset
    // the tests after it would compare Spanish texts with English ones.
    void init() { UiStrings::setCurrentLanguage(QStringLiteral("es")); }
    void cleanup() { FileDialogs::clearTestAnswers(); }

    void selectionLimits_data()
    {
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::addColumn<QString>("error");
        // The rows stand on both sides of each limit: 20 and 21 files, 10485760 bytes and one
        // more, and 3 × 10485760 = 31457280 bytes together and one more.
        const qint64 ten = 10 * MiB;
        QTest::newRow("21 files") << QList<qint64>(21, 100) << "Selecciona como máximo 20 archivos.";
        QTest::newRow("20 files of 1 MB") << QList<qint64>(20, MiB) << QString();
        QTest::newRow("exactly 10 MB") << QList<qint64> { ten } << QString();
        QTest::newRow("10 MB and one byte")
            << QList<qint64> { ten + 1 } << "Cada archivo debe tener como máximo 10 MB.";
        QTest::newRow("three of 10 MB") << QList<qint64> { ten, ten, ten } << QString();
        // Each of the four files is within the limit for one file, so only the sum of 31457281
        // bytes can cause this refusal.
        QTest::newRow("one byte over 30 MB") << QList<qint64> { ten, ten, ten, 1 } << "La selección supera 30 MB.";
        // One empty file refuses the whole selection, although the other has content.
        QTest::newRow("empty file") << QList<qint64> { 10, 0 } << "Archivo vacío o superior al tamaño permitido.";
    }

    void selectionLimits()
    {
        QFETCH(QList<qint64>, sizes);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QStringList paths;
        for (int i = 0; i < sizes.size(); ++i)
            paths << makeFile(dir, QStringLiteral("file%1.pdf").arg(i), sizes[i]);
        // The first answer stands for the open dialog; the second, for saving, stays empty because
        // nothing is saved here.
        FileDialogs::setTestAnswers({ [paths](const QStringList &, bool) { return paths; }, {} });

        if (!error.isEmpty()) {
            QCOMPARE(selectionError(pickBoundedFiles(nullptr, { "pdf" }, true)), error);
            return;
        }
        const auto picked = run(pickBoundedFiles(nullptr, { "pdf" }, true));
        QVERIFY(picked.has_value());
        QCOMPARE(picked->size(), sizes.size());
        for (int i = 0; i < sizes.size(); ++i) {
            // Results keep the order of the picked paths, and the name comes without its folder.
            QCOMPARE(picked->at(i).name, QStringLiteral("file%1.pdf").arg(i));
            QCOMPARE(picked->at(i).size, sizes[i]);
            QCOMPARE(picked->at(i).bytes.size(), sizes[i]);
        }
    }

    void messagesAreTranslated()
    {
        UiStrings::setCurrentLanguage(QStringLiteral("en"));
        QTemporaryDir dir;
        // One small file listed 21 times is enough: repeated paths count separately, and the
        // number alone passes the limit.
        const QStringList paths(21, makeFile(dir, "a.pdf", 10));
        FileDialogs::setTestAnswers({ [paths](const QStringList &, bool) { return paths; }, {} });
        QCOMPARE(
            selectionError(pickBoundedFiles(nullptr, { "pdf" }, true)), QStringLiteral("Select at most 20 files."));
    }

    // The picked bytes are read on a worker: the window's events run while a slow file is read.
    void readingLeavesTheWindowResponsive()
    {
        QTemporaryDir dir;
        const QString slow = dir.filePath(QStringLiteral("slow.pdf"));
        // Opening a FIFO for reading blocks until a writer opens it, so the read lasts as long as
        // the writer thread decides.
        QCOMPARE(::mkfifo(QFile::encodeName(slow).constData(), 0600), 0);
        QSemaphore uiRan;
        std::atomic<bool> uiAnswered { false };
        std::thread writer([&]() {
            // The file's bytes come only after the UI thread has run an event (or after 5 s, too late).
            uiAnswered = uiRan.tryAcquire(1, 5000);
            QFile pipe(slow);
            if (pipe.open(QIODevice::WriteOnly))
                pipe.write("%PDF-1.4 slow");
        });
        // 13 is the length of "%PDF-1.4 slow", so the reported size agrees with what the pipe
        // delivers.
        QCoro::Task<QList<BoundedFile>> reading
            = readPickedFilesInBackground({ PickedFile { QStringLiteral("slow.pdf"), slow, 13 } });
        // A zero timer fires only when the event loop turns, which here means inside run(), while
        // the read is still waiting for the pipe.
        QTimer::singleShot(0, [&uiRan]() { uiRan.release(); });
        const QList<BoundedFile> read = run(std::move(reading));
        // Destroying a thread that was not joined ends the program, so this stands before the
        // checks, which may return early.
        writer.join();
        QVERIFY(uiAnswered);
        QCOMPARE(read.size(), 1);
        QCOMPARE(read.first().bytes, QByteArray("%PDF-1.4 slow"));
    }

    void cancelledPickGivesNothing()
    {
        // An empty list stands for a cancelled dialog. The result is then no value at all, not an
        // empty selection and not an exception.
        FileDialogs::setTestAnswers({ [](const QStringList &, bool) { return QStringList(); }, {} });
        QVERIFY(!run(pickBoundedFiles(nullptr, { "pdf" })).has_value());
    }

    // The size the picker reported is not trusted: reading stops at the limit.
    void contentLargerThanReportedIsRefused_data()
    {
        QTest::addColumn<QList<qint64>>("actual");
        QTest::newRow("one file grew past 10 MB") << QList<qint64> { 10 * MiB + 1 };
        // Each 8 MiB file is below the limit for one file; only the sum, 4 × 8 = 32 MiB, is beyond
        // 30 MiB.
        QTest::newRow("files grew past 30 MB together") << QList<qint64> { 8 * MiB, 8 * MiB, 8 * MiB, 8 * MiB };
    }

    void contentLargerThanReportedIsRefused()
    {
        QFETCH(QList<qint64>, actual);
        QTemporaryDir dir;
        QList<PickedFile> files;
        for (int i = 0; i < actual.size(); ++i) {
            const QString name = QStringLiteral("f%1.pdf").arg(i);
            // Each file claims 1 byte whatever its real length, as if it had grown after being
            // picked.
            files.append(PickedFile { name, makeFile(dir, name, actual[i]), 1 });
        }
        checkPickedSizes(files); // the reported sizes pass
        try {
            readPickedFiles(files);
            QFAIL("reading succeeded");
        } catch (const FileSelectionException &e) {
            QCOMPARE(e.message, QStringLiteral("La selección supera el tamaño permitido."));
        }
    }

    void downloadNameIsCleaned_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "albaran.pdf"
                               << "albaran.pdf";
        QTest::newRow("slashes") << "trips/7/albaran.pdf"
                                 << "albaran.pdf";
        QTest::newRow("backslashes") << "C:\\Users\\x\\albaran.pdf"
                                     << "albaran.pdf";
        QTest::newRow("climbing") << "../../etc/passwd"
                                  << "passwd";
        QTest::newRow("mixed climbing") << "..\\../..\\x.png"
                                        << "x.png";
        QTest::newRow("colon and question mark, trimmed") << "  informe: v1?.pdf  "
                                                          << "informe_ v1_.pdf";
        QTest::newRow("reserved characters") << "a<b>c\"d|e*f.pdf"
                                             << "a_b_c_d_e_f.pdf";
        // The hex escape ends at the dot, which is no hex digit, so the name holds three control
        // characters, and each becomes one underscore.
        QTest::newRow("control characters") << QStringLiteral("a\nb\tc\x01.pdf") << "a_b_c_.pdf";
        // This row and the next two leave nothing usable as a file name, so the fallback name is
        // expected.
        QTest::newRow("only dots") << ".."
                                   << "documento";
        QTest::newRow("folder only") << "docs/"
                                     << "documento";
        QTest::newRow("empty") << ""
                               << "documento";
    }

    void downloadNameIsCleaned()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(cleanDownloadName(name), expected);
    }

    void saveDownloadWritesUnderTheCleanedName()
    {
        QTemporaryDir dir;
        QString proposed;
        FileDialogs::setTestAnswers({ {}, [&proposed, &dir](const QString &name) {
                                         proposed = name;
                                         return dir.filePath(name);
                                     } });
        const auto path = run(saveDownload(nullptr, "PDF bytes", "../trips\\7/horario: 7.pdf"));
        // The dialog already gets the cleaned name: the text after the last separator is "horario:
        // 7.pdf", and its colon becomes an underscore while the space stays.
        QCOMPARE(proposed, QStringLiteral("horario_ 7.pdf"));
        QCOMPARE(path.value(), dir.filePath("horario_ 7.pdf"));
        QFile saved(*path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("PDF bytes"));
    }

    void cancelledSaveWritesNothing()
    {
        QTemporaryDir dir;
        FileDialogs::setTestAnswers({ {}, [](const QString &) { return QString(); } });
        QVERIFY(!run(saveDownload(nullptr, "bytes", "a.pdf")).has_value());
        QVERIFY(QDir(dir.path()).isEmpty());
    }

    void writeDownloadReplacesTheFile()
    {
        QTemporaryDir dir;
        const QString path = makeFile(dir, "a.pdf", 100);
        // The new content is 3 bytes and the old file 100, so a write that did not truncate would
        // leave 97 old bytes behind.
        writeDownload(path, "new");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("new"));
    }
};

QTEST_GUILESS_MAIN(FileSelectionTest)
#include "test_file_selection.moc"
