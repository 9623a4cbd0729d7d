#include "host/single_instance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using quorvane::host::SingleInstance;

class TestSingleInstance : public QObject
{
    Q_OBJECT
private slots:
    // A second start hands its links to the first and ends; the first brings its window forward with them.
    void secondStartHandsItsLinksOver()
    {
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("host.socket"));
        SingleInstance first(name);
        QVERIFY(!first.handOff({}, 500)); // nobody runs yet
        QVERIFY(first.listen());
        QSignalSpy activations(&first, &SingleInstance::activationRequested);

        SingleInstance second(name);
        QVERIFY(second.handOff({ QStringLiteral("quorvane://autonomos/registro?codigo=X1") }));
        QTRY_COMPARE(activations.size(), 1);
        QCOMPARE(activations.at(0).at(0).toStringList(),
            QStringList { QStringLiteral("quorvane://autonomos/registro?codigo=X1") });

        // Started without a link: only the window comes forward.
        QVERIFY(SingleInstance(name).handOff({}));
        QTRY_COMPARE(activations.size(), 2);
        QVERIFY(activations.at(1).at(0).toStringList().isEmpty());
    }

    // Lines that could smuggle a second link, oversized links and blanks are not passed on.
    void onlyWellFormedLinesArrive()
    {
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("host.socket"));
        SingleInstance first(name);
        QVERIFY(first.listen());
        QSignalSpy activations(&first, &SingleInstance::activationRequested);
        QVERIFY(SingleInstance(name).handOff({ QStringLiteral("quorvane://a\nquorvane://b"), QString(5000, u'x'),
            QStringLiteral("  "), QStringLiteral("quorvane://ok") }));
        QTRY_COMPARE(activations.size(), 1);
        QCOMPARE(activations.at(0).at(0).toStringList(), QStringList { QStringLiteral("quorvane://ok") });
    }

    // A socket left behind by a program that ended without closing it is taken over.
    void staleSocketIsTakenOver()
    {
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("host.socket"));
        // A bound socket closed without removing its file, as a crash leaves it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(name);
        QVERIFY(size_t(path.size()) < sizeof(address.sun_path));
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        ::close(fd);
        QVERIFY(QFile::exists(name));

        SingleInstance next(name);
        QVERIFY(!next.handOff({}, 500));
        QVERIFY(next.listen());
        QSignalSpy activations(&next, &SingleInstance::activationRequested);
        QVERIFY(SingleInstance(name).handOff({}));
        QTRY_COMPARE(activations.size(), 1);
    }

    // The folder of the socket when there is no private runtime folder: made private, or refused when it could be
    // someone else's doing.
    void privateFolderIsMadeOrRefused_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("missing: made") << "missing" << true;
        QTest::newRow("own, private") << "private" << true;
        QTest::newRow("own, open to others") << "open" << false;
        QTest::newRow("a link to a private folder") << "link" << false;
        QTest::newRow("a file") << "file" << false;
        QTest::newRow("another user's") << "foreign" << false;
    }
    void privateFolderIsMadeOrRefused()
    {
        QFETCH(QString, setup);
        QFETCH(bool, trusted);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("quorvane-x"));
        const QByteArray native = QFile::encodeName(path);
        if (setup == "private" || setup == "open" || setup == "foreign")
            QCOMPARE(::mkdir(native.constData(), 0700), 0);
        if (setup == "open")
            QCOMPARE(::chmod(native.constData(), 0755), 0);
        if (setup == "link") {
            QVERIFY(QDir().mkdir(dir.filePath(QStringLiteral("target"))));
            QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("target")),
                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("target")), path));
        }
        if (setup == "file") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        if (setup == "foreign") {
            if (::getuid() != 0)
                QSKIP("giving a folder to another user needs root");
            QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
        }

        QCOMPARE(SingleInstance::privateFolder(path), trusted ? path : QString());
        if (trusted) {
            struct stat info = {};
            QCOMPARE(::lstat(native.constData(), &info), 0);
            QVERIFY(S_ISDIR(info.st_mode));
            QCOMPARE(int(info.st_mode & 07777), 0700);
        }
    }

    // Without a runtime folder the socket lives in the program's own private folder, never as a bare name in the
    // shared temporary folder; a folder planted there by someone else leaves the program on its own.
    void socketNameWithoutRuntimeFolder()
    {
        QTemporaryDir temp;
        const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray savedTemp = qgetenv("TMPDIR");
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        const auto restore = qScopeGuard([&]() {
            savedRuntime.isNull() ? qunsetenv("XDG_RUNTIME_DIR") : qputenv("XDG_RUNTIME_DIR", savedRuntime);
            savedTemp.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", savedTemp);
        });

        const QString folder = temp.filePath(QStringLiteral("quorvane-%1").arg(::getuid()));
        QCOMPARE(SingleInstance::defaultServerName({}), folder + QStringLiteral("/quorvane-host.socket"));
        QCOMPARE(SingleInstance::defaultServerName(QStringLiteral("run-1")), folder + QStringLiteral("/run-1.socket"));
        // A name that is not plain falls back to the default one.
        QCOMPARE(SingleInstance::defaultServerName(QStringLiteral("../x")),
            folder + QStringLiteral("/quorvane-host.socket"));
        struct stat info = {};
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 07777), 0700);

        // Someone opened the folder up: it is no longer used, and the program neither hands over nor listens.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7777)));
        QCOMPARE(SingleInstance::defaultServerName({}), QString());
        SingleInstance alone(SingleInstance::defaultServerName({}));
        QCOMPARE(alone.start({}), SingleInstance::Start::Alone);
    }

    // A connection from, or to, a program of another user is not trusted: its links never arrive, and the links
    // of this start never reach it.
    void connectionsOfAnotherUserAreRefused()
    {
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("host.socket"));
        SingleInstance first(name);
        QVERIFY(first.listen());
        QSignalSpy activations(&first, &SingleInstance::activationRequested);

        // The other end of a connection is known by its user id.
        QLocalSocket probe;
        probe.connectToServer(name);
        QVERIFY(probe.waitForConnected(3000));
        QCOMPARE(SingleInstance::peerUser(probe.socketDescriptor()), std::optional<uid_t>(::getuid()));
        probe.abort();

        // The listening side expects another user: the start that connects is dropped unheard.
        first.setTrustedUserForTesting(::getuid() + 1);
        QLocalSocket sender;
        sender.connectToServer(name);
        QVERIFY(sender.waitForConnected(3000));
        sender.write("quorvane://autonomos/registro?codigo=SECRETO\n\n");
        QVERIFY(sender.waitForBytesWritten(3000));
        QTRY_COMPARE(sender.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(activations.size(), 0);

        // The starting side expects another user: it hands nothing over to what listens.
        first.setTrustedUserForTesting(::getuid());
        SingleInstance second(name);
        second.setTrustedUserForTesting(::getuid() + 1);
        QVERIFY(!second.handOff({ QStringLiteral("quorvane://autonomos/registro?codigo=SECRETO") }, 1000));
        QCoreApplication::processEvents();
        QCOMPARE(activations.size(), 0);
        QVERIFY(SingleInstance(name).handOff({}));
        QTRY_COMPARE(activations.size(), 1);
    }

    // A refused link is printed for the terminal: no control sequence, line break or direction mark of a link from
    // a web page acts on it.
    void linksArePrintedEscaped_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("printed");
        QTest::newRow("plain") << "quorvane://x/ñ?a=1"
                               << "quorvane://x/ñ?a=1";
        QTest::newRow("escape sequence") << "quorvane://\x1b]0;owned\x07\x1b[2J"
                                         << "quorvane://\\x1b]0;owned\\x07\\x1b[2J";
        QTest::newRow("line breaks") << "quorvane://a\r\nquorvane-host: ok"
                                     << "quorvane://a\\x0d\\x0aquorvane-host: ok";
        QTest::newRow("C1 control") << QString::fromUtf8("quorvane://a\u009b31m") << "quorvane://a\\x9b31m";
        QTest::newRow("direction override")
            << QString::fromUtf8("quorvane://a\u202egnp.exe") << "quorvane://a\\u202egnp.exe";
        QTest::newRow("backslash") << "quorvane://a\\x1b"
                                   << "quorvane://a\\\\x1b";
    }
    void linksArePrintedEscaped()
    {
        QFETCH(QString, link);
        QFETCH(QString, printed);
        QCOMPARE(quorvane::host::escapedForTerminal(link), printed);
    }

    // The program itself: a second start while one runs brings that one's window forward, says on standard output
    // that it handed over and ends with success; a start under another instance name runs on its own.
    void theProgramHandsOverToTheRunningOne()
    {
        QTemporaryDir runtime;
        QTemporaryDir home;
        QVERIFY(QFile::setPermissions(
            runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QUORVANE_INSTANCE"), QStringLiteral("handover-test"));
        const auto start = [&environment](const QStringList &arguments) {
            auto process = std::make_unique<QProcess>();
            process->setProcessEnvironment(environment);
            process->start(QStringLiteral(QUORVANE_HOST_PROGRAM), arguments);
            return process;
        };

        auto first = start({});
        QVERIFY(first->waitForStarted());
        const QString socket = runtime.filePath(QStringLiteral("handover-test.socket"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 60000);

        auto second = start({ QStringLiteral("quorvane://autonomos/registro?codigo=X1") });
        QVERIFY(second->waitForFinished(30000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        const QString said = QString::fromUtf8(second->readAllStandardOutput());
        QVERIFY2(
            said.contains(QLatin1String("already running")) && said.contains(QLatin1String("link")), qPrintable(said));
        QCOMPARE(first->state(), QProcess::Running);

        first->terminate();
        QVERIFY(first->waitForFinished(30000));
    }

    // Separate processes, started as the program starts: whether one after the other or all at the same moment,
    // exactly one becomes the first, every other one says it handed over, ends with success, and its link reaches
    // the first.
    void processesStartingTogetherAgreeOnOneFirst_data()
    {
        QTest::addColumn<int>("starts");
        QTest::addColumn<bool>("together");
        QTest::newRow("second start") << 2 << false;
        QTest::newRow("two first starts at once") << 2 << true;
        QTest::newRow("five at once") << 5 << true;
    }
    void processesStartingTogetherAgreeOnOneFirst()
    {
        QFETCH(int, starts);
        QFETCH(bool, together);
        for (int round = 0; round < (together ? 8 : 1); ++round) {
            QTemporaryDir dir;
            const QString name = dir.filePath(QStringLiteral("host.socket"));
            std::vector<std::unique_ptr<QProcess>> processes;
            QStringList links;
            for (int i = 0; i < starts; ++i) {
                links << QStringLiteral("quorvane://autonomos/registro?codigo=R%1P%2").arg(round).arg(i);
                auto process = std::make_unique<QProcess>();
                process->setProgram(QStringLiteral(QUORVANE_SINGLE_INSTANCE_PROBE));
                process->setArguments({ name, QString::number(starts - 1), links.last() });
                processes.push_back(std::move(process));
            }
            if (together) {
                for (auto &process : processes)
                    process->start();
            } else {
                processes.front()->start();
                QTRY_VERIFY(processes.front()->canReadLine());
                for (size_t i = 1; i < processes.size(); ++i)
                    processes[i]->start();
            }
            QStringList firsts;
            QStringList received;
            for (size_t i = 0; i < processes.size(); ++i) {
                QProcess &process = *processes[i];
                QVERIFY(process.waitForFinished(30000));
                QCOMPARE(process.exitStatus(), QProcess::NormalExit);
                QCOMPARE(process.exitCode(), 0);
                const QStringList lines
                    = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                QVERIFY2(!lines.isEmpty(), "every start says what it did");
                if (lines.first() == QLatin1String("first")) {
                    firsts << links.at(qsizetype(i));
                    for (const QString &line : lines.mid(1))
                        received << line.section(QLatin1Char(' '), 1);
                } else {
                    QCOMPARE(lines.size(), 1);
                    QVERIFY2(lines.first().contains(QLatin1String("already running")), qPrintable(lines.first()));
                }
            }
            QCOMPARE(firsts.size(), 1);
            QStringList others = links;
            others.removeOne(firsts.first());
            received.sort();
            QCOMPARE(received, others);
        }
    }
};

QTEST_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
