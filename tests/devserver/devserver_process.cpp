/*
 * Launches the backend binary, reads its printed output until the listening address appears, and
 * keeps that address and the CA certificate, on which the clients and raw requests rest. A base
 * URL left empty marks a failed start, so started() has to be checked before anything else is
 * used. The sign-in helpers are built on the raw request, which runs the event loop while it
 * waits.
 */
#include "devserver_process.h"

#include "support/task_runner.h"

#include <QFile>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTest>

namespace quorvane::test {

// A body that is not a JSON object gives an empty object, so lookups in it yield defaults.
QJsonObject RawAnswer::json() const
{
    return QJsonDocument::fromJson(body).object();
}

QByteArray RawAnswer::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

std::optional<QString> ClientHandle::stored(const QString &key) const
{
    return run(storage->read(key));
}

DevserverProcess::DevserverProcess(const QStringList &extraArguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child gets the parent's environment plus this password, which the sign-ins here use.
    environment.insert(QStringLiteral("QUORVANE_DEV_PASSWORD"), kDemoPassword);
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Port 0 lets the system choose a free port, which is why the address has to be read from the
    // output.
    m_process.start(QStringLiteral(QUORVANE_DEVSERVER_PATH),
        QStringList { "--data-dir", m_dir.filePath("data"), "--port", "0" } + extraArguments);
    if (!m_process.waitForStarted(10000))
        return;
    const QRegularExpression listening(QStringLiteral(R"(https://127\.0\.0\.1:(\d+)/api)"));
    QRegularExpressionMatch match;
    // Waits at most about a minute (600 times 100 ms) and stops early if the process exits. Output
    // is accumulated because the address may arrive in pieces.
    for (int i = 0; i < 600 && !match.hasMatch() && m_process.state() == QProcess::Running; ++i) {
        m_process.waitForReadyRead(100);
        m_output += m_process.readAll();
        match = listening.match(QString::fromUtf8(m_output));
    }
    QFile ca(m_dir.filePath("data/ca.pem"));
    if (!match.hasMatch() || !ca.open(QIODevice::ReadOnly))
        return;
    m_caPem = ca.readAll();
    m_baseUrl = QStringLiteral("https://127.0.0.1:") + match.captured(1) + QStringLiteral("/api");
}

// Waits for the exit so that the temporary folder is not removed under a running server.
DevserverProcess::~DevserverProcess()
{
    m_process.terminate();
    m_process.waitForFinished(10000);
}

QString DevserverProcess::output()
{
    m_output += m_process.readAll();
    return QString::fromUtf8(m_output);
}

ClientHandle DevserverProcess::client()
{
    ClientHandle handle;
    handle.storage = std::make_unique<MemorySecureStorage>();
    QuorvaneApiOptions options;
    options.baseUrl = m_baseUrl;
    options.extraCaPem = m_caPem;
    // The client gets a plain pointer; ClientHandle declares the storage first, so the client is
    // destroyed before it.
    options.storage = handle.storage.get();
    handle.api = std::make_unique<QuorvaneApi>(options);
    return handle;
}

RawAnswer DevserverProcess::request(
    const QByteArray &method, const QString &path, const QJsonObject &body, const QString &bearer)
{
    QNetworkRequest request(QUrl(m_baseUrl + path));
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(QSslCertificate::fromData(m_caPem, QSsl::Pem));
    request.setSslConfiguration(ssl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    if (!bearer.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    const QByteArray data = method == "GET" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    std::unique_ptr<QNetworkReply> reply(m_manager.sendCustomRequest(request, method, data));
    // qWait() processes events, without which the reply would not finish. With no answer after 20
    // seconds the status stays 0.
    for (int waited = 0; waited < 20000 && !reply->isFinished(); waited += 10)
        QTest::qWait(10);
    RawAnswer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    answer.headers = reply->rawHeaderPairs();
    return answer;
}

QJsonObject DevserverProcess::signIn(const QString &username, const QString &password, const QString &companyCode)
{
    const RawAnswer answer = request("POST", QStringLiteral("/auth/login"),
        QJsonObject { { "company_code", companyCode }, { "username", username }, { "password", password } });
    return answer.status == 200 ? answer.json() : QJsonObject();
}

QString DevserverProcess::accessToken(const QString &username, const QString &password, const QString &companyCode)
{
    return signIn(username, password, companyCode).value("access_token").toString();
}

// Decodes the middle of the three dot-separated parts without checking the signature; any other
// number of parts gives an empty object.
QJsonObject tokenClaims(const QString &token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return {};
    return QJsonDocument::fromJson(QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding)).object();
}

} // namespace quorvane::test
