// Answers of bounded size: each kind of call has a byte cap, an answer past it is refused at once with its own
// message, and a document can go to a file as it arrives instead of being held in memory.

#include "api_test_support.h"

#include "quorvane/api/api_http_client.h"

#include "platform/file_dialogs.h"
#include "quorvane/media/file_selection.h"
#include "quorvane/api/local_media_library.h"
#include "quorvane/messaging/chat_attachments.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace quorvane;
using namespace quorvane::test;

namespace {

// An answer that announces `announced` bytes and sends only a few: refusing it must not need the body.
FakeResponse announcing(qint64 announced, const QByteArray &contentType)
{
    return FakeResponse::bytes(200, contentType, QByteArray(qsizetype(announced), 'x')).withTruncatedBody(16);
}

// A plain HTTP server on loopback that answers one request with its head and the first part of the body, and
// sends the rest (or drops the connection) only when told.
class PacedServer : public QObject
{
public:
    PacedServer(QByteArray body, qsizetype first) : m_body(std::move(body)), m_first(first)
    {
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QTcpServer::newConnection, this, [this]() {
            m_socket = m_server.nextPendingConnection();
            connect(m_socket, &QTcpSocket::readyRead, this, [this]() {
                m_request += m_socket->readAll();
                if (m_answered || !m_request.contains("\r\n\r\n"))
                    return;
                m_answered = true;
                m_socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nContent-Length: "
                    + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n");
                m_socket->write(m_body.left(m_first));
            });
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/doc").arg(m_server.serverPort())); }
    bool answered() const { return m_answered; }
    void sendRest() { m_socket->write(m_body.mid(m_first)); }
    void drop() { m_socket->abort(); }

private:
    QTcpServer m_server;
    QPointer<QTcpSocket> m_socket;
    QByteArray m_request;
    QByteArray m_body;
    qsizetype m_first;
    bool m_answered = false;
};

// The bytes written so far to files in a folder, a file still being written included (which may have no name in
// the folder yet: it is found among the process's open files).
qint64 bytesIn(const QString &folder)
{
    qint64 named = 0;
    for (const QFileInfo &file : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
        named += file.size();
    qint64 open = 0;
    const QByteArray prefix = QFile::encodeName(QDir(folder).canonicalPath() + QLatin1Char('/'));
    for (const QString &fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::Files)) {
        const QByteArray link = QFile::encodeName(QStringLiteral("/proc/self/fd/") + fd);
        char target[4096] = {};
        const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
        struct stat info = {};
        if (length > 0 && QByteArray(target, length).startsWith(prefix) && ::stat(link.constData(), &info) == 0)
            open += info.st_size;
    }
    return std::max(named, open);
}

QByteArray largeDocument()
{
    QByteArray document;
    document.reserve(3 * 1024 * 1024);
    for (int i = 0; document.size() < 3 * 1024 * 1024; ++i)
        document += QByteArray::number(i) + ' ';
    return document;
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

    // A large document reaches its file while the answer is still arriving (it is never held whole), and the file
    // takes its name only once complete; a connection lost halfway leaves nothing in the folder.
    void largeDocumentsGrowOnDiskWhileTheyArrive_data()
    {
        QTest::addColumn<bool>("completed");
        QTest::newRow("whole answer") << true;
        QTest::newRow("connection lost halfway") << false;
    }
    void largeDocumentsGrowOnDiskWhileTheyArrive()
    {
        QFETCH(bool, completed);
        const QByteArray document = largeDocument();
        const qsizetype first = document.size() / 2;
        PacedServer server(document, first);
        ApiHttpClient client(QByteArray {});
        QTemporaryDir dir;
        HttpCall call;
        call.url = server.url();
        call.bodyFile = dir.filePath(QStringLiteral("doc.pdf"));
        QCoro::Task<HttpAnswer> exchange = client.exchange(call);

        QTRY_VERIFY(server.answered());
        // Most of the first half is on disk before the rest is even sent.
        QTRY_VERIFY(bytesIn(dir.path()) >= first / 2);
        QVERIFY(!QFile::exists(call.bodyFile));
        if (completed) {
            server.sendRest();
            const HttpAnswer answer = run(std::move(exchange));
            QVERIFY(answer.body.isEmpty());
            QFile file(call.bodyFile);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), document);
        } else {
            server.drop();
            bool failed = false;
            try {
                run(std::move(exchange));
            } catch (const QuorvaneTransportException &) {
                failed = true;
            }
            QVERIFY(failed);
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        }
    }

    // A protected document saved to a file: whole and private, or no file at all after an error answer, a lost
    // connection, an answer past the cap or an expired session.
    void protectedDocumentsAreWholeOrAbsent_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("error"); // empty: success
        QTest::newRow("document") << "ok" << "";
        QTest::newRow("error answer") << "gone" << "410";
        QTest::newRow("connection lost") << "cut" << "No se pudo descargar la imagen.";
        QTest::newRow("past the cap") << "huge" << "La respuesta del servidor es demasiado grande.";
    }
    void protectedDocumentsAreWholeOrAbsent()
    {
        QFETCH(QString, answer);
        QFETCH(QString, error);
        ApiFixture f;
        f.signIn(tokenExpiringIn(3600));
        const QByteArray document = largeDocument();
        f.backend.on("GET", "/trips/7/file", [answer, document](const FakeRequest &) {
            if (answer == QLatin1String("gone"))
                return FakeResponse::json(410, QJsonObject { { "detail", "Archivo eliminado" } });
            if (answer == QLatin1String("cut"))
                return FakeResponse::bytes(200, "application/pdf", document).withTruncatedBody(1000);
            if (answer == QLatin1String("huge"))
                return announcing(AnswerCaps::document + 1, "application/pdf");
            return FakeResponse::bytes(200, "application/pdf", document);
        });
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("doc.pdf"));
        if (error.isEmpty()) {
            QCOMPARE(run(f.api->downloadProtectedFile(QStringLiteral("/trips/7/file"), target)), target);
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), document);
            QCOMPARE(int(file.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser)),
                int(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        } else {
            const QuorvaneApiException e = failure(f.api->downloadProtectedFile(QStringLiteral("/trips/7/file"), target));
            QCOMPARE(answer == QLatin1String("gone") ? QString::number(e.status.value_or(0)) : e.toString(), error);
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        }
    }

    // A document downloaded to be saved elsewhere passes through a private scratch file that is gone afterwards,
    // whether it was saved, the save was cancelled or the download failed.
    void savedDocumentsLeaveNoScratchFile_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::newRow("saved") << "saved";
        QTest::newRow("cancelled") << "cancelled";
        QTest::newRow("download failed") << "failed";
    }
    void savedDocumentsLeaveNoScratchFile()
    {
        QFETCH(QString, outcome);
        QTemporaryDir base;
        LocalMediaStorage::setBaseDirectoryForTesting(base.path());
        const auto restore = qScopeGuard([]() {
            LocalMediaStorage::setBaseDirectoryForTesting(QString());
            FileDialogs::clearTestAnswers();
        });
        QTemporaryDir chosen;
        const QString target = chosen.filePath(QStringLiteral("factura.pdf"));
        FileDialogs::setTestAnswers({ {}, [&](const QString &) {
            return outcome == QLatin1String("cancelled") ? QString() : target;
        } });
        ApiFixture f;
        f.signIn(tokenExpiringIn(3600));
        const QByteArray document = largeDocument();
        f.backend.on("GET", "/invoices/3/download", [outcome, document](const FakeRequest &) {
            return outcome == QLatin1String("failed")
                ? FakeResponse::json(404, QJsonObject { { "detail", "Factura no encontrada" } })
                : FakeResponse::bytes(200, "application/pdf", document);
        });
        QWidget context;
        auto saving = saveProtectedDownload(
            &context, f.api.get(), QStringLiteral("/invoices/3/download"), QStringLiteral("factura.pdf"));
        if (outcome == QLatin1String("failed")) {
            QCOMPARE(failure(std::move(saving)).status.value_or(0), 404);
        } else {
            const std::optional<QString> saved = run(std::move(saving));
            QCOMPARE(saved.has_value(), outcome == QLatin1String("saved"));
            if (saved) {
                QFile file(*saved);
                QVERIFY(file.open(QIODevice::ReadOnly));
                QCOMPARE(file.readAll(), document);
            }
        }
        QCOMPARE(QFile::exists(target), outcome == QLatin1String("saved"));
        QCOMPARE(QDir(base.filePath(QStringLiteral("downloads"))).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // A chat picture's path does not say it is a picture: the content type of its message gives it the image cap,
    // which refuses what a document could still be.
    void chatPicturesHaveTheImageCap_data()
    {
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<int>("kind");
        QTest::newRow("photo") << "image/jpeg" << int(AnswerKind::Image);
        QTest::newRow("png") << "image/png" << int(AnswerKind::Image);
        QTest::newRow("pdf") << "application/pdf" << int(AnswerKind::Document);
        QTest::newRow("no type") << "" << int(AnswerKind::Document);
    }
    void chatPicturesHaveTheImageCap()
    {
        QFETCH(QString, contentType);
        QFETCH(int, kind);
        const ChatAttachmentRecord attachment { { "id", "9" }, { "content_type", contentType } };
        QCOMPARE(int(attachmentAnswerKind(attachment)), kind);

        ApiFixture f;
        f.signIn(tokenExpiringIn(3600));
        const QString path = ChatAttachmentPaths::file(QStringLiteral("9"));
        f.backend.on("GET", path, [](const FakeRequest &) { return announcing(AnswerCaps::image + 1, "image/jpeg"); });
        const QuorvaneApiException refused = failure(f.api->getProtectedBytes(path, attachmentAnswerKind(attachment)));
        // Past the image cap, within the document cap: only a picture is refused for its size.
        QCOMPARE(refused.toString() == ApiHttpClient::tooLargeText(), kind == int(AnswerKind::Image));
    }
};

QTEST_MAIN(TestApiAnswerCaps)
#include "test_api_answer_caps.moc"
