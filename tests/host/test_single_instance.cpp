#include "host/single_instance.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <sys/socket.h>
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
};

QTEST_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
