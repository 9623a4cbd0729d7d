// Answers of bounded size: each kind of call has a byte cap, an answer past it is refused at once with its own
// message, and a document can go to a file as it arrives instead of being held in memory.

#include "api_test_support.h"

#include "quorvane/api/api_http_client.h"

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// An answer that announces `announced` bytes and sends only a few: refusing it must not need the body.
FakeResponse announcing(qint64 announced, const QByteArray &contentType)
{
    return FakeResponse::bytes(200, contentType, QByteArray(qsizetype(announced), 'x')).withTruncatedBody(16);
}

} // namespace

class TestApiAnswerCaps : public QObject
{
    Q_OBJECT
private slots:
    // The cap of each kind of call, told from the call itself.
    void eachKindOfCallHasItsCap_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("accept");
        QTest::addColumn<int>("kind");
        QTest::addColumn<qint64>("cap");
        QTest::newRow("JSON list") << "/trips" << QByteArray("application/json") << int(AnswerKind::Automatic)
                                   << AnswerCaps::json;
        QTest::newRow("photo") << "/members/7/photo" << QByteArray() << int(AnswerKind::Automatic) << AnswerCaps::image;
        QTest::newRow("document") << "/trips/7/carta/pdf" << QByteArray() << int(AnswerKind::Automatic)
                                  << AnswerCaps::document;
        QTest::newRow("named image") << "/chat/1/files/2" << QByteArray() << int(AnswerKind::Image)
                                     << AnswerCaps::image;
    }
    void eachKindOfCallHasItsCap()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, accept);
        QFETCH(int, kind);
        QFETCH(qint64, cap);
        HttpCall call;
        call.url = QUrl(QStringLiteral("https://127.0.0.1/api") + path);
        if (!accept.isEmpty())
            call.headers.append({ "Accept", accept });
        call.answerKind = AnswerKind(kind);
        QCOMPARE(ApiHttpClient::answerCap(call), cap);
        QVERIFY(AnswerCaps::json < AnswerCaps::image && AnswerCaps::image < AnswerCaps::document);
    }

    // A backend announcing more than the cap is refused when the headers arrive, with the "too large" message that
    // the screens show (not a lost connection, nor a generic download failure).
    void announcedAnswersPastTheCapAreRefusedAtOnce_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("announced");
        QTest::addColumn<bool>("json");
        QTest::newRow("JSON list") << "/trips" << AnswerCaps::json + 1 << true;
        QTest::newRow("photo") << "/members/7/photo" << AnswerCaps::image + 1 << false;
    }
    void announcedAnswersPastTheCapAreRefusedAtOnce()
    {
        QFETCH(QString, path);
        QFETCH(qint64, announced);
        QFETCH(bool, json);
        ApiFixture f;
        f.signIn(tokenExpiringIn(3600));
        const QByteArray type = json ? QByteArray("application/json") : QByteArray("image/jpeg");
        f.backend.on("GET", path, [announced, type](const FakeRequest &) { return announcing(announced, type); });
        const QuorvaneApiException error
            = json ? failure(f.api->getList(path)) : failure(f.api->getProtectedBytes(path));
        QCOMPARE(error.toString(), ApiHttpClient::tooLargeText());
        QCOMPARE(error.toString(), QStringLiteral("La respuesta del servidor es demasiado grande."));
    }

    // Bytes received past a cap end the exchange, whatever was announced.
    void receivedBytesPastTheCapAreRefused()
    {
        FakeBackend backend;
        backend.on("GET", "/big", [](const FakeRequest &) {
            return FakeResponse::bytes(200, "application/octet-stream", QByteArray(200 * 1024, 'b'));
        });
        ApiHttpClient client(FakeBackend::caCertificatePem());
        HttpCall call;
        call.url = backend.url(QStringLiteral("/big"));
        call.maxAnswerBytes = 64 * 1024;
        const QuorvaneApiException error = failure(client.exchange(call));
        QCOMPARE(error.toString(), ApiHttpClient::tooLargeText());

        call.maxAnswerBytes = 200 * 1024; // exactly the cap passes
        QCOMPARE(run(client.exchange(call)).body.size(), 200 * 1024);
    }

    // A document goes to its file as it arrives: nothing of it stays in memory, the file is the member's alone and
    // appears only once complete. An error answer stays in memory for its message; a refused one leaves no file.
    void documentsAreStreamedToTheirFile()
    {
        FakeBackend backend;
        QByteArray document;
        for (int i = 0; i < 20000; ++i)
            document += QByteArray::number(i) + ' ';
        backend.on("GET", "/doc",
            [document](const FakeRequest &) { return FakeResponse::bytes(200, "application/pdf", document); });
        backend.on("GET", "/gone", [](const FakeRequest &) {
            return FakeResponse::json(410, QJsonObject { { "detail", "Archivo eliminado" } });
        });
        ApiHttpClient client(FakeBackend::caCertificatePem());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("doc.pdf"));

        HttpCall call;
        call.url = backend.url(QStringLiteral("/doc"));
        call.bodyFile = path;
        const HttpAnswer answer = run(client.exchange(call));
        QCOMPARE(answer.status, 200);
        QVERIFY(answer.body.isEmpty());
        QCOMPARE(answer.bodyFile, path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), document);
        struct stat info = {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 0777), 0600);

        HttpCall gone;
        gone.url = backend.url(QStringLiteral("/gone"));
        gone.bodyFile = dir.filePath(QStringLiteral("gone.pdf"));
        const HttpAnswer refused = run(client.exchange(gone));
        QCOMPARE(refused.status, 410);
        QVERIFY(refused.body.contains("Archivo eliminado"));
        QVERIFY(refused.bodyFile.isEmpty());
        QVERIFY(!QFile::exists(gone.bodyFile));

        HttpCall capped = call;
        capped.bodyFile = dir.filePath(QStringLiteral("capped.pdf"));
        capped.maxAnswerBytes = document.size() / 2;
        QCOMPARE(failure(client.exchange(capped)).toString(), ApiHttpClient::tooLargeText());
        QVERIFY(!QFile::exists(capped.bodyFile));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList { QStringLiteral("doc.pdf") });
    }
};

QTEST_MAIN(TestApiAnswerCaps)
#include "test_api_answer_caps.moc"
