#include "quorvane/api/api_http_client.h"

#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"

#include <QHostAddress>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QTimer>

#include <cstring>

#include <QCoro/QCoroNetworkReply>

namespace quorvane {

void AbortTrigger::fire()
{
    if (m_fired)
        return;
    m_fired = true;
    if (m_reply)
        m_reply->abort();
}

void AbortTrigger::attach(QNetworkReply *reply)
{
    m_reply = reply;
}

ApiHttpClient::ApiHttpClient(const QByteArray &extraCaPem, QObject *parent)
    : QObject(parent),
      m_network(new QNetworkAccessManager(this)),
      m_ssl(QSslConfiguration::defaultConfiguration()),
      m_loopbackSsl(m_ssl)
{
    if (!extraCaPem.trimmed().isEmpty())
        m_loopbackSsl.addCaCertificates(QSslCertificate::fromData(extraCaPem, QSsl::Pem));
    // Redirects are checked one by one (see exchange) so that the bearer token never reaches another origin.
    m_network->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    connect(m_network, &QNetworkAccessManager::encrypted, this, [this](QNetworkReply *) { ++m_handshakes; });
}

ApiHttpClient::~ApiHttpClient() = default;

bool ApiHttpClient::isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

bool ApiHttpClient::sameOrigin(const QUrl &origin, const QUrl &target)
{
    const int defaultPort = origin.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    return target.scheme().compare(origin.scheme(), Qt::CaseInsensitive) == 0
        && target.host().compare(origin.host(), Qt::CaseInsensitive) == 0
        && target.port(defaultPort) == origin.port(defaultPort);
}

void ApiHttpClient::close()
{
    m_closed = true;
    m_network->clearConnectionCache();
    m_handshakes = 0;
}

void ApiHttpClient::releaseIdleConnections()
{
    if (m_inFlight > 0 || m_handshakes < handshakesBeforeRelease)
        return;
    // Nothing is in flight, so no request is cut; the next one opens a connection with a fresh TLS context.
    m_network->clearConnectionCache();
    m_handshakes = 0;
    ++m_releases;
}

namespace {

using Kind = QuorvaneTransportException::Kind;

// A request body that can be read once only. Qt's HTTP layer quietly sends a request again (up to three times, POST
// included) when a connection drops before the answer; a body it cannot rewind makes it report the failure instead,
// so that a write is never repeated behind the caller's back and a GET gets exactly the one retry the client decides.
class OneShotBody : public QIODevice
{
public:
    OneShotBody(QByteArray data, QObject *parent) : QIODevice(parent), m_data(std::move(data))
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_data.size() - m_pos + QIODevice::bytesAvailable(); }
    bool reset() override { return false; }

protected:
    qint64 readData(char *out, qint64 max) override
    {
        const qint64 n = std::min<qint64>(max, m_data.size() - m_pos);
        std::memcpy(out, m_data.constData() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_pos = 0;
};

struct ExchangeState
{
    enum class Ended { No, Deadline, Redirect, TooLarge, SinkFailed } ended = Ended::No;
    qint64 received = 0;
};

// The reply is deleted from the event loop. Disconnecting it first would take the locks of the connections Qt's
// HTTP thread holds to it while that thread is still finishing the exchange: two lock waits per request.
struct ReplyDeleter
{
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

Kind kindOf(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ContentReSendError: // the connection dropped and the body cannot be sent again (see
                                            // OneShotBody)
        return Kind::Connection;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return Kind::Timeout;
    case QNetworkReply::SslHandshakeFailedError:
        return Kind::Tls;
    case QNetworkReply::OperationCanceledError:
        return Kind::Aborted;
    default:
        return Kind::Other;
    }
}

void armDeadline(QNetworkReply *reply, int ms, const std::shared_ptr<ExchangeState> &state, QTimer **out)
{
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, state]() {
        if (reply->isFinished())
            return;
        if (state->ended == ExchangeState::Ended::No)
            state->ended = ExchangeState::Ended::Deadline;
        reply->abort();
    });
    timer->start(ms);
    if (out)
        *out = timer;
}

} // namespace

qint64 ApiHttpClient::answerCap(const HttpCall &call)
{
    if (call.maxAnswerBytes > 0)
        return call.maxAnswerBytes;
    AnswerKind kind = call.answerKind;
    if (kind == AnswerKind::Automatic) {
        bool acceptsJson = false;
        for (const auto &[name, value] : call.headers) {
            if (name.compare("accept", Qt::CaseInsensitive) == 0 && value.contains("json"))
                acceptsJson = true;
        }
        if (acceptsJson)
            kind = AnswerKind::Json;
        else if (call.url.path().endsWith(QLatin1String("/photo")))
            kind = AnswerKind::Image;
        else
            kind = AnswerKind::Document;
    }
    switch (kind) {
    case AnswerKind::Json:
        return AnswerCaps::json;
    case AnswerKind::Image:
        return AnswerCaps::image;
    default:
        return AnswerCaps::document;
    }
}

QString ApiHttpClient::tooLargeText()
{
    return quorvane::tr("La respuesta del servidor es demasiado grande.");
}

QCoro::Task<HttpAnswer> ApiHttpClient::exchange(HttpCall call)
{
    std::unique_ptr<QHttpMultiPart> multipart(call.multipart);
    if (m_closed)
        throw QuorvaneTransportException(
            Kind::Closed, QNetworkReply::OperationCanceledError, QStringLiteral("The HTTP client is closed"));
    if (call.abort && call.abort->fired())
        throw QuorvaneTransportException(
            Kind::Aborted, QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"));

    // Before the first exchange that starts with none in flight: also a client that is never idle between its
    // exchanges (each started as the one before ends) lets its connections go.
    releaseIdleConnections();
    // Counted from here to the end of the exchange, however it ends (also when the exchange is dropped while it
    // waits, and when the client goes first).
    ++m_inFlight;
    const auto ended = qScopeGuard([self = QPointer<ApiHttpClient>(this)]() {
        if (self)
            --self->m_inFlight;
    });

    QNetworkRequest request(call.url);
    request.setSslConfiguration(sslConfiguration(call.url));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    for (const auto &[name, value] : std::as_const(call.headers))
        request.setRawHeader(name, value);

    QNetworkReply *raw = nullptr;
    if (multipart) {
        raw = m_network->sendCustomRequest(request, call.method, multipart.get());
        multipart.release()->setParent(raw);
    } else {
        request.setHeader(QNetworkRequest::ContentLengthHeader, call.body.size());
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        auto *body = new OneShotBody(call.body, nullptr);
        raw = m_network->sendCustomRequest(request, call.method, body);
        body->setParent(raw);
    }
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(raw);

    auto state = std::make_shared<ExchangeState>();
    const QUrl origin = call.url;
    connect(raw, &QNetworkReply::redirected, raw, [raw, state, origin](const QUrl &target) {
        if (sameOrigin(origin, target)) {
            emit raw->redirectAllowed();
        } else {
            state->ended = ExchangeState::Ended::Redirect;
            raw->abort();
        }
    });
    // TLS errors are never ignored: the handshake fails and the reply ends with SslHandshakeFailedError.
    if (call.timeoutMs > 0)
        armDeadline(raw, call.timeoutMs, state, nullptr);
    if (call.headTimeoutMs > 0 || call.bodyTimeoutMs > 0) {
        QTimer *head = nullptr;
        if (call.headTimeoutMs > 0)
            armDeadline(raw, call.headTimeoutMs, state, &head);
        const int bodyMs = call.bodyTimeoutMs;
        connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, state, head, bodyMs]() mutable {
            if (head) {
                head->stop();
                head = nullptr;
                if (bodyMs > 0)
                    armDeadline(raw, bodyMs, state, nullptr);
            }
        });
        if (!head && bodyMs > 0)
            armDeadline(raw, bodyMs, state, nullptr);
    }
    if (call.abort)
        call.abort->attach(raw);

    // The answer's size is checked as it arrives: an announced length past the cap ends the exchange before the
    // body, received bytes past it as soon as they arrive. A successful answer for a file goes there in pieces.
    const qint64 cap = answerCap(call);
    std::unique_ptr<QSaveFile> sink;
    if (!call.bodyFile.isEmpty()) {
        sink = std::make_unique<QSaveFile>(call.bodyFile);
        if (!sink->open(QIODevice::WriteOnly)
            || !sink->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            throw QuorvaneTransportException(Kind::Other, int(QNetworkReply::UnknownContentError), sink->errorString());
    }
    QSaveFile *file = sink.get();
    const auto stop = [raw, state](ExchangeState::Ended why) {
        if (state->ended == ExchangeState::Ended::No)
            state->ended = why;
        raw->abort();
    };
    const auto toFile = [raw, file]() {
        const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return file && status >= 200 && status < 300;
    };
    const QMetaObject::Connection announced = connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, cap, stop]() {
        bool known = false;
        const qint64 length = raw->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && length > cap)
            stop(ExchangeState::Ended::TooLarge);
    });
    const QMetaObject::Connection arriving
        = connect(raw, &QNetworkReply::readyRead, raw, [raw, cap, stop, state, file, toFile]() {
              if (state->ended != ExchangeState::Ended::No)
                  return;
              if (!toFile()) {
                  if (raw->bytesAvailable() > cap)
                      stop(ExchangeState::Ended::TooLarge);
                  return;
              }
              const QByteArray piece = raw->readAll();
              state->received += piece.size();
              if (state->received > cap)
                  stop(ExchangeState::Ended::TooLarge);
              else if (file->write(piece) != piece.size())
                  stop(ExchangeState::Ended::SinkFailed);
          });

    // Also when the exchange is dropped while it waits: the reply, deleted later, never writes to a gone file.
    const auto detach = qScopeGuard([announced, arriving]() {
        disconnect(announced);
        disconnect(arriving);
    });

    co_await raw;

    if (call.abort)
        call.abort->attach(nullptr);
    const auto error = raw->error();
    if (state->ended == ExchangeState::Ended::TooLarge)
        throw QuorvaneApiException(tooLargeText());
    if (state->ended == ExchangeState::Ended::SinkFailed)
        throw QuorvaneTransportException(Kind::Other, int(QNetworkReply::UnknownContentError), file->errorString());
    if (state->ended == ExchangeState::Ended::Deadline)
        throw QuorvaneTransportException(
            Kind::Timeout, QNetworkReply::TimeoutError, QStringLiteral("The request timed out"));
    if (state->ended == ExchangeState::Ended::Redirect)
        throw QuorvaneTransportException(Kind::RedirectRefused, QNetworkReply::InsecureRedirectError,
            QStringLiteral("Redirect to another origin refused"));
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Errors below 100 are the transport's own (also when a status line had arrived before the connection broke);
    // the others only describe the HTTP status of an answer that did arrive.
    if (error != QNetworkReply::NoError && (int(error) < 100 || !status.isValid()))
        throw QuorvaneTransportException(kindOf(error), int(error), raw->errorString());
    if (!status.isValid())
        throw QuorvaneTransportException(Kind::Other, int(error), QStringLiteral("No HTTP answer"));

    HttpAnswer answer;
    answer.status = status.toInt();
    answer.headers = raw->rawHeaderPairs();
    if (toFile()) {
        const QByteArray rest = raw->readAll();
        state->received += rest.size();
        if (state->received > cap)
            throw QuorvaneApiException(tooLargeText());
        if (file->write(rest) != rest.size() || !file->commit())
            throw QuorvaneTransportException(Kind::Other, int(QNetworkReply::UnknownContentError), file->errorString());
        answer.bodyFile = call.bodyFile;
        co_return answer;
    }
    answer.body = raw->readAll();
    if (answer.body.size() > cap)
        throw QuorvaneApiException(tooLargeText());
    co_return answer;
}

} // namespace quorvane
