// Starts the built development backend in a temporary folder and talks to it over TLS, trusting only its CA.

#include "test_client.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace quorvane::test;

// Runs the real executable as a child process, so arguments, files on disk, printed output and
// network answers are tested together.
class DevserverSmokeTest : public QObject
{
    Q_OBJECT

private slots:
    void servesHealthOverTls();

private:
    static QByteArray runToEnd(const QStringList &arguments);
};

// A timeout or a non-zero exit code gives an empty result, which then fails the caller's
// comparison with the expected path.
QByteArray DevserverSmokeTest::runToEnd(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(QUORVANE_DEVSERVER_PATH), arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

void DevserverSmokeTest::servesHealthOverTls()
{
    // Declared before the server process, so on an early return the process is destroyed, and
    // thereby killed, before its folder is removed.
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString dataDir = temp.filePath("data");

    // --print-ca-path makes the certificates, prints the CA's path and exits; a later start reuses them.
    const QByteArray caPath = runToEnd({ "--data-dir", dataDir, "--print-ca-path" }).trimmed();
    QCOMPARE(QString::fromLocal8Bit(caPath), dataDir + "/ca.pem");
    QFile caFile(QString::fromLocal8Bit(caPath));
    QVERIFY(caFile.open(QIODevice::ReadOnly));
    const QByteArray caPem = caFile.readAll();
    // Private keys must be readable and writable by their owner alone; the mask drops the file
    // type bits from the mode.
    for (const char *key : { "ca-key.pem", "server-key.pem" }) {
        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(dataDir + "/" + key).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
    }

    QProcess server;
    server.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    // Port 0 lets the system pick a free port, so parallel runs do not collide; the real number is
    // read from the output below.
    server.start(QStringLiteral(QUORVANE_DEVSERVER_PATH), { "--data-dir", dataDir, "--port", "0" });
    QVERIFY(server.waitForStarted());
    QByteArray output;
    const QRegularExpression listening(R"(https://127\.0\.0\.1:(\d+)/api)");
    QRegularExpressionMatch match;
    // Each poll appends what has arrived and searches the whole text again, as the line may come
    // in pieces. The pattern ends in /api, so a port number cut in half cannot match.
    QTRY_VERIFY_WITH_TIMEOUT((output += server.readAllStandardOutput(),
                                 match = listening.match(QString::fromUtf8(output)), match.hasMatch()),
        30000);
    const QString base = "https://127.0.0.1:" + match.captured(1) + "/api";

    // The second start must leave the CA file unchanged byte for byte, or clients that already
    // trust it would have to import it again.
    QFile caAgain(QString::fromLocal8Bit(caPath));
    QVERIFY(caAgain.open(QIODevice::ReadOnly));
    QCOMPARE(caAgain.readAll(), caPem);

    const QList<QSslCertificate> ca = QSslCertificate::fromData(caPem, QSsl::Pem);
    QCOMPARE(ca.size(), 1);
    // This replaces the system's CAs for the request, so a successful handshake proves that the
    // server's chain leads to this CA.
    QSslConfiguration onlyDevCa = QSslConfiguration::defaultConfiguration();
    onlyDevCa.setCaCertificates(ca);
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(base + "/health"));
    request.setSslConfiguration(onlyDevCa);
    // The token and the body below are markers that the log is searched for at the end.
    request.setRawHeader("Authorization", "Bearer do-not-log-this");
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // Declared after the manager, which is the reply's parent, so the reply is deleted first and
    // not twice.
    std::unique_ptr<QNetworkReply> reply(manager.post(request, QByteArray("{\"secret-body\":1}")));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 15000);
    // POST is not a route: the answer is a JSON 404, proving the server answered over trusted TLS.
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);

    std::unique_ptr<QNetworkReply> health(manager.get(request));
    QTRY_VERIFY_WITH_TIMEOUT(health->isFinished(), 15000);
    QCOMPARE(health->error(), QNetworkReply::NoError);
    QCOMPARE(QJsonDocument::fromJson(health->readAll()).object(), QJsonObject({ { "status", "ok" } }));

    // One line per request, without credentials or bodies.
    QTRY_VERIFY((output += server.readAllStandardOutput(), output.contains("GET /api/health 200")));
    // The GET was sent after the POST was answered, so its line is the one to wait for. The
    // absence checks mean something only once both lines are in the output.
    QVERIFY(output.contains("POST /api/health 404"));
    QVERIFY(!output.contains("do-not-log-this"));
    QVERIFY(!output.contains("secret-body"));

    // The server has to end within ten seconds of being asked to, without being killed.
    server.terminate();
    QVERIFY(server.waitForFinished(10000));
}

int runDevserverSmokeTest(int argc, char **argv)
{
    DevserverSmokeTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "devserver_smoke_test.moc"
