/*
 * Sends single GET requests and turns the ways one can be cut short into an HttpError with a
 * redacted URL. get attaches its stop conditions to the reply (deadline, body cap, guard, closed
 * client), waits for the end, then reads one shared Stop value to learn which of them fired. close
 * reaches running requests through m_requests, the parent of one watcher object per request.
 * HookCall brackets a request, so its end is reported on success and on a throw alike.
 */
#include "provider/http_client.h"

#include "core/redact_keys.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

namespace vme {

HttpClient::HttpClient(HttpOptions options, QNetworkAccessManager *borrowed)
    : m_options(std::move(options)), m_requests(std::make_unique<QObject>())
{
    if (!borrowed) {
        m_owned = std::make_unique<QNetworkAccessManager>();
        borrowed = m_owned.get();
    }
    // Held as a QPointer, so get notices when a borrowed manager has been destroyed.
    m_manager = borrowed;
}

HttpClient::~HttpClient()
{
    close();
}

void HttpClient::close()
{
    if (m_closed)
        return;
    // Set before the replies are aborted, so code that runs because of an abort already finds the
    // client closed.
    m_closed = true;
    // Deleting the watchers aborts their replies (see get()).
    m_requests.reset();
}

namespace {

// Tells the hook of a request's end exactly once, when the request's coroutine ends by any path.
struct HookCall
{
    RequestHook hook;
    QUrl url;
    RequestKind kind;
    // Stays 0 unless get reaches its last lines, so a request that throws is reported with status
    // 0.
    int status = 0;
    HookCall(RequestHook h, QUrl u, RequestKind k) : hook(std::move(h)), url(std::move(u)), kind(k)
    {
        if (hook.started)
            hook.started(url, kind);
    }
    ~HookCall()
    {
        if (hook.finished)
            hook.finished(url, kind, status);
    }
    HookCall(const HookCall &) = delete;
    HookCall &operator=(const HookCall &) = delete;
};

} // namespace

QCoro::Task<HttpResponse> HttpClient::get(
    QUrl url, HttpHeaders headers, std::int64_t maxBodyBytes, QPointer<QObject> guard, RequestKind kind)
{
    // Created before the checks below, so a request refused for a closed client or a malformed URL
    // is reported too. It holds its own copy of the hook, which a later setRequestHook does not
    // change.
    HookCall hookCall(m_hook, url, kind);
    const QString shownUrl = redactKeys(url.toString());
    if (m_closed || !m_manager)
        throw HttpError(QStringLiteral("HTTP client closed: ") + shownUrl);
    if (!url.isValid() || url.isRelative())
        throw HttpError(QStringLiteral("malformed URL: ") + shownUrl);
    // Only a negative value selects the client's cap; 0 is a real cap that admits nothing but an
    // empty body.
    const std::int64_t cap = maxBodyBytes >= 0 ? maxBodyBytes : m_options.maxBodyBytes;

    QNetworkRequest request(url);
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    // Limits the time without any progress. The deadline timer below limits the whole request,
    // even one whose bytes keep arriving.
    request.setTransferTimeout(int(m_options.idleTimeout.count()));
    if (m_options.sslConfiguration)
        request.setSslConfiguration(*m_options.sslConfiguration);
    // Caches and proxies between us and the server must not answer with their own compression of a range.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);

    QNetworkReply *reply = m_manager->get(request);
    enum class Stop { None, Deadline, TooLarge, Closed, Guard };
    // Shared with the handlers below rather than referenced, since they are tied to the reply's
    // lifetime and not to this coroutine's frame.
    auto stop = std::make_shared<Stop>(Stop::None);

    // A watcher per request: deleted by close() (abort), destroyed with the guard (abort), or at the end.
    QPointer<QObject> watcher = new QObject(m_requests.get());
    QObject::connect(watcher.data(), &QObject::destroyed, reply, [reply, stop] {
        // The watcher is also deleted after a normal end, when the reply no longer runs and there
        // is nothing to abort.
        if (reply->isRunning()) {
            // Keeps a cause that was recorded earlier.
            if (*stop == Stop::None)
                *stop = Stop::Closed;
            reply->abort();
        }
    });
    if (guard) {
        QObject::connect(guard.data(), &QObject::destroyed, reply, [reply, stop] {
            if (reply->isRunning()) {
                *stop = Stop::Guard;
                reply->abort();
            }
        });
    }
    // A child of the reply, so it goes away with it and cannot fire on a deleted reply.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply, stop] {
        *stop = Stop::Deadline;
        reply->abort();
    });
    deadline->start(int(m_options.timeout.count()));
    // Refuses a body by its declared length before it is downloaded. An answer without a usable
    // length passes here and is caught by the progress check below.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, stop, cap] {
        bool ok = false;
        const qint64 declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
        if (ok && declared > cap) {
            *stop = Stop::TooLarge;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, stop, cap](qint64 received, qint64) {
        if (received > cap && reply->isRunning()) {
            *stop = Stop::TooLarge;
            reply->abort();
        }
    });

    // Nothing of `this` is touched after the wait: the client may be gone by then.
    const auto timeoutMs = m_options.timeout.count();
    // The reply belongs to the manager and can be deleted with it during the wait.
    QPointer<QNetworkReply> alive = reply;
    if (reply->isRunning())
        co_await qCoro(reply).waitForFinished();
    if (!alive) {
        delete watcher.data();
        throw HttpError(QStringLiteral("HTTP client closed: ") + shownUrl);
    }

    // Deleted later, not at once, because this coroutine may have been resumed from inside one of
    // the reply's own signals.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply, [](QNetworkReply *r) { r->deleteLater(); });
    // Without this the watcher would stay under m_requests until the client closes. If close has
    // already deleted it, the pointer is null and this does nothing.
    delete watcher.data();
    // Looked at before the reply's error, because each of these aborts shows up there as the same
    // cancellation, which the code below reports as a time-out.
    switch (*stop) {
    case Stop::Deadline:
        throw HttpError(QStringLiteral("request timed out after %1 ms: %2").arg(timeoutMs).arg(shownUrl));
    case Stop::TooLarge:
        throw HttpError(QStringLiteral("response body larger than %1 bytes: %2").arg(cap).arg(shownUrl),
            reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    case Stop::Closed:
        throw HttpError(QStringLiteral("HTTP client closed: ") + shownUrl);
    case Stop::Guard:
        throw HttpError(QStringLiteral("request abandoned: ") + shownUrl);
    case Stop::None:
        break;
    }
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Errors below 100 are the transport's own, also when a status line had arrived before the exchange broke: a
    // body that stopped coming ends cancelled by the idle timeout, closed, with its status still there.
    const QNetworkReply::NetworkError error = reply->error();
    const bool transportFailed = error != QNetworkReply::NoError && int(error) < 100;
    // HTTP error statuses are answers, not failures: a 404 sets error 203, passes this test and is
    // returned as a response, while TimeoutError, which is 4, throws.
    if (transportFailed || !statusAttribute.isValid() || statusAttribute.toInt() <= 0) {
        if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
            throw HttpError(QStringLiteral("request timed out: ") + shownUrl);
        throw HttpError(redactKeys(reply->errorString()) + QStringLiteral(" (") + shownUrl + QLatin1Char(')'));
    }
    HttpResponse response;
    response.status = statusAttribute.toInt();
    response.body = reply->readAll();
    response.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    // A last check on what was actually read, for a body that neither signal handler stopped.
    if (response.body.size() > cap)
        throw HttpError(
            QStringLiteral("response body larger than %1 bytes: %2").arg(cap).arg(shownUrl), response.status);
    hookCall.status = response.status;
    co_return response;
}

} // namespace vme
