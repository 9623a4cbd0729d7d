#include "support/fake_backend.h"

#include "devserver/certificates.h"

#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMutex>
#include <QTest>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <csignal>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace quorvane::test {

namespace {

const LoopbackCertificates &processCertificates()
{
    // Made once per process; every TLS fake serves a certificate signed by this one CA.
    static const LoopbackCertificates certificates = generateLoopbackCertificates("Quorvane Test CA");
    return certificates;
}

QByteArray toBytes(const std::string &s)
{
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

std::string toStd(const QByteArray &b)
{
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

QByteArray jsonText(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // A bare scalar: serialise it inside a one-element list and drop the brackets.
    const QByteArray wrapped = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

QJsonValue parseJson(const QByteArray &body)
{
    if (body.trimmed().isEmpty())
        return QJsonValue(QJsonValue::Undefined);
    QJsonParseError error;
    // Wrapping lets bare scalars ("true", "3") parse as well as objects and lists.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + body + "]", &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return QJsonValue(QJsonValue::Undefined);
    return doc.array().at(0);
}

QString decodeSegment(const QString &segment)
{
    return QUrl::fromPercentEncoding(segment.toUtf8());
}

// The server-side sockets of the backend's connections (of the one from remotePort when it is not 0), found among
// the process's descriptors.
QList<int> connectionSockets(int serverPort, int remotePort = 0)
{
    QList<int> found;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return found;
    while (dirent *entry = readdir(dir)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == dirfd(dir))
            continue;
        sockaddr_in local {};
        sockaddr_in peer {};
        socklen_t localLength = sizeof local;
        socklen_t peerLength = sizeof peer;
        if (getsockname(int(fd), reinterpret_cast<sockaddr *>(&local), &localLength) != 0
            || getpeername(int(fd), reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0)
            continue;
        if (local.sin_family == AF_INET && ntohs(local.sin_port) == serverPort
            && (remotePort == 0 || ntohs(peer.sin_port) == remotePort)) {
            found.append(int(fd));
            if (remotePort != 0)
                break;
        }
    }
    closedir(dir);
    return found;
}

// One thread per connection. Kept-alive connections stay open for as long as the backend runs, so a fixed pool
// could fill up with idle connections and leave new ones waiting.
class ConnectionThreads : public httplib::TaskQueue
{
public:
    void enqueue(std::function<void()> task) override
    {
        std::lock_guard lock(m_mutex);
        // Threads whose connection ended are joined here, so a long test does not pile them up.
        for (auto it = m_threads.begin(); it != m_threads.end();) {
            if (*it->done) {
                it->thread.join();
                it = m_threads.erase(it);
            } else {
                ++it;
            }
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([task = std::move(task), done] {
            task();
            *done = true;
        });
        m_threads.push_back({ std::move(thread), done });
    }
    void shutdown() override
    {
        std::list<Worker> threads;
        {
            std::lock_guard lock(m_mutex);
            threads.swap(m_threads);
        }
        for (Worker &worker : threads)
            worker.thread.join();
    }

private:
    struct Worker
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex m_mutex;
    std::list<Worker> m_threads;
};

struct Route
{
    QString method;
    QStringList segments;
    FakeBackend::Handler handler;
};

bool matchRoute(const Route &route, const QString &method, const QStringList &segments, QHash<QString, QString> &params)
{
    const bool methodMatches = route.method == method || (method == QLatin1String("HEAD") && route.method == "GET");
    if (!methodMatches || route.segments.size() != segments.size())
        return false;
    QHash<QString, QString> found;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString &pattern = route.segments.at(i);
        if (pattern.size() > 2 && pattern.startsWith(u'{') && pattern.endsWith(u'}')) {
            if (segments.at(i).isEmpty())
                return false;
            found.insert(pattern.mid(1, pattern.size() - 2), decodeSegment(segments.at(i)));
        } else if (pattern != segments.at(i)) {
            return false;
        }
    }
    params = found;
    return true;
}

} // namespace

bool FakeRequest::hasHeader(QByteArrayView name) const
{
    for (const auto &h : headers) {
        if (QByteArrayView(h.first).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArray FakeRequest::header(QByteArrayView name) const
{
    for (const auto &h : headers) {
        if (QByteArrayView(h.first).compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

const FakeMultipartPart *FakeRequest::part(const QString &name) const
{
    for (const auto &p : parts) {
        if (p.name == name)
            return &p;
    }
    return nullptr;
}

FakeResponse FakeResponse::json(int status, const QJsonValue &value)
{
    return bytes(status, "application/json", jsonText(value));
}

FakeResponse FakeResponse::empty(int status)
{
    FakeResponse r;
    r.status = status;
    return r;
}

FakeResponse FakeResponse::bytes(int status, const QByteArray &contentType, const QByteArray &data)
{
    FakeResponse r;
    r.status = status;
    r.headers.append({ "Content-Type", contentType });
    r.body = data;
    return r;
}

FakeResponse FakeResponse::byteRange(const FakeRequest &request, const QByteArray &data)
{
    const QByteArray range = request.header("Range");
    if (!range.startsWith("bytes="))
        return bytes(200, "application/octet-stream", data);
    const QList<QByteArray> bounds = range.mid(6).split('-');
    bool fromOk = false;
    const qint64 from = bounds.value(0).toLongLong(&fromOk);
    if (!fromOk || from < 0 || bounds.size() != 2)
        return bytes(200, "application/octet-stream", data);
    if (from >= data.size())
        return bytes(416, "text/plain", "beyond the end");
    const qint64 last = data.size() - 1;
    const qint64 to = bounds[1].isEmpty() ? last : std::min<qint64>(bounds[1].toLongLong(), last);
    return bytes(206, "application/octet-stream", data.mid(from, to - from + 1))
        .withHeader("Content-Range", QStringLiteral("bytes %1-%2/%3").arg(from).arg(to).arg(data.size()).toUtf8());
}

FakeResponse FakeResponse::redirect(const QUrl &location, int status)
{
    FakeResponse r;
    r.status = status;
    r.headers.append({ "Location", location.toEncoded() });
    return r;
}

FakeResponse FakeResponse::closeConnection()
{
    FakeResponse r;
    r.action = Action::CloseConnection;
    return r;
}

FakeResponse FakeResponse::stall()
{
    FakeResponse r;
    r.action = Action::Stall;
    return r;
}

FakeResponse FakeResponse::withHeader(const QByteArray &name, const QByteArray &value) const
{
    FakeResponse r = *this;
    r.headers.append({ name, value });
    return r;
}

FakeResponse FakeResponse::withDelay(int ms) const
{
    FakeResponse r = *this;
    r.delayMs = ms;
    return r;
}

FakeResponse FakeResponse::withTruncatedBody(qsizetype sentBytes) const
{
    FakeResponse r = *this;
    r.truncateAt = qBound(qsizetype(0), sentBytes, body.size());
    return r;
}

struct FakeBackend::Private
{
    Mode mode = Tls;
    QString basePath;
    int port = 0;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;

    mutable QMutex mutex; // guards routes and log
    QList<Route> routes;
    QList<FakeRequest> log;

    std::mutex stopMutex;
    std::condition_variable stopCondition;
    bool stopping = false;

    void handle(const httplib::Request &req, httplib::Response &res);
    FakeRequest convert(const httplib::Request &req, bool &insideBase) const;
    // Waits for the given time (forever when negative); false when the backend stopped meanwhile.
    bool waitUnlessStopping(int ms);
    void closeConnection(const httplib::Request &req) const;
};

FakeRequest FakeBackend::Private::convert(const httplib::Request &req, bool &insideBase) const
{
    FakeRequest r;
    r.method = QString::fromStdString(req.method);
    r.target = toBytes(req.target);
    const qsizetype queryStart = r.target.indexOf('?');
    QString fullRawPath = QString::fromUtf8(queryStart < 0 ? r.target : r.target.left(queryStart));
    insideBase = basePath.isEmpty() || fullRawPath == basePath || fullRawPath.startsWith(basePath + u'/');
    r.rawPath = insideBase ? fullRawPath.mid(basePath.size()) : fullRawPath;
    r.path = QUrl::fromPercentEncoding(r.rawPath.toUtf8());
    for (const auto &[key, value] : req.params) {
        const QString k = QString::fromStdString(key);
        if (!r.query.contains(k))
            r.query.insert(k, QString::fromStdString(value));
    }
    for (const auto &[key, value] : req.headers)
        r.headers.append({ toBytes(key), toBytes(value) });
    r.body = toBytes(req.body);
    r.json = parseJson(r.body);
    for (const auto &[name, file] : req.files) {
        r.parts.append({ QString::fromStdString(file.name), QString::fromStdString(file.filename),
            QString::fromStdString(file.content_type), toBytes(file.content) });
    }
    return r;
}

bool FakeBackend::Private::waitUnlessStopping(int ms)
{
    std::unique_lock lock(stopMutex);
    if (ms < 0) {
        stopCondition.wait(lock, [this] { return stopping; });
        return false;
    }
    return !stopCondition.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
}

void FakeBackend::Private::closeConnection(const httplib::Request &req) const
{
    int fd = -1;
    if (req.ssl)
        fd = SSL_get_fd(req.ssl);
    if (fd < 0)
        fd = connectionSockets(port, req.remote_port).value(0, -1);
    // Shutting the socket down (not closing it: the server still owns the descriptor) ends the connection;
    // the server's attempt to answer then fails quietly.
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

void FakeBackend::Private::handle(const httplib::Request &req, httplib::Response &res)
{
    bool insideBase = false;
    FakeRequest request = convert(req, insideBase);

    // Answer exactly what the handler says: no automatic range slicing, no response compression.
    auto &mutableReq = const_cast<httplib::Request &>(req);
    mutableReq.ranges.clear();
    mutableReq.headers.erase("Accept-Encoding");

    Handler handler;
    {
        QMutexLocker lock(&mutex);
        log.append(request);
        if (insideBase) {
            const QStringList segments = request.rawPath.split(u'/');
            for (auto it = routes.crbegin(); it != routes.crend(); ++it) {
                if (matchRoute(*it, request.method, segments, request.pathParams)) {
                    handler = it->handler;
                    log.last().pathParams = request.pathParams;
                    break;
                }
            }
        }
    }

    FakeResponse response = FakeResponse::json(404, QJsonObject { { "detail", "Not Found" } });
    if (handler) {
        try {
            response = handler(request);
        } catch (const std::exception &e) {
            response
                = FakeResponse::json(500, QJsonObject { { "detail", QString("fake handler threw: ") + e.what() } });
        } catch (...) {
            response = FakeResponse::json(500, QJsonObject { { "detail", "fake handler threw" } });
        }
    }

    if (response.delayMs > 0 && !waitUnlessStopping(response.delayMs)) {
        closeConnection(req);
        return;
    }
    if (response.action == FakeResponse::Action::Stall) {
        waitUnlessStopping(-1);
        closeConnection(req);
        return;
    }
    if (response.action == FakeResponse::Action::CloseConnection) {
        closeConnection(req);
        return;
    }

    res.status = response.status;
    QByteArray contentType;
    for (const auto &[name, value] : response.headers) {
        if (name.compare("Content-Type", Qt::CaseInsensitive) == 0)
            contentType = value;
        else
            res.set_header(toStd(name), toStd(value));
    }
    if (response.truncateAt >= 0) {
        // The head announces the whole length; the provider stops after the prefix and the server drops the
        // connection.
        std::string prefix = toStd(response.body.left(response.truncateAt));
        res.set_content_provider(size_t(response.body.size()),
            contentType.isEmpty() ? "application/octet-stream" : toStd(contentType),
            [prefix](size_t offset, size_t, httplib::DataSink &sink) {
                if (offset == 0 && !prefix.empty())
                    return sink.write(prefix.data(), prefix.size());
                return false;
            });
        return;
    }
    if (!contentType.isEmpty())
        res.set_content(toStd(response.body), toStd(contentType));
    else
        res.body = toStd(response.body);
}

FakeBackend::FakeBackend(Mode mode, const QString &basePath) : d(std::make_unique<Private>())
{
    // Writing to a connection a test closed must not kill the test process. Set on every start: QtTest puts
    // its own handlers back at the end of each test class.
    std::signal(SIGPIPE, SIG_IGN);

    d->mode = mode;
    d->basePath = basePath.endsWith(u'/') ? basePath.chopped(1) : basePath;

    if (mode == Tls) {
        const LoopbackCertificates &certs = processCertificates();
        auto readCert = [](const std::string &pem) {
            BIO *bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
            X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
            BIO_free(bio);
            return cert;
        };
        auto readKey = [](const std::string &pem) {
            BIO *bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
            EVP_PKEY *key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
            BIO_free(bio);
            return key;
        };
        X509 *cert = readCert(certs.server.certificatePem);
        EVP_PKEY *key = readKey(certs.server.privateKeyPem);
        // The server context takes its own references.
        d->server = std::make_unique<httplib::SSLServer>(cert, key);
        X509_free(cert);
        EVP_PKEY_free(key);
    } else {
        d->server = std::make_unique<httplib::Server>();
    }
    if (!d->server->is_valid())
        throw std::runtime_error("FakeBackend: the server could not be set up");

    d->server->new_task_queue = [] { return new ConnectionThreads; };
    // A kept-alive connection is never closed for being idle while the backend runs: a client may send its next
    // request at the very moment the server closes the connection, and a write that meets a closed connection is
    // reported as a connection failure (the client does not send writes twice). Its connections end when it stops.
    d->server->set_keep_alive_timeout(24 * 3600);
    d->server->set_keep_alive_max_count(100);
    // Answers leave at once: without it a small answer written in two parts waits for the client's delayed
    // acknowledgement (about 40 ms on loopback).
    d->server->set_tcp_nodelay(true);
    auto handler = [p = d.get()](const httplib::Request &req, httplib::Response &res) { p->handle(req, res); };
    d->server->Get(".*", handler);
    d->server->Post(".*", handler);
    d->server->Put(".*", handler);
    d->server->Patch(".*", handler);
    d->server->Delete(".*", handler);
    d->server->Options(".*", handler);

    d->port = d->server->bind_to_any_port("127.0.0.1");
    if (d->port <= 0)
        throw std::runtime_error("FakeBackend: no port on 127.0.0.1");
    d->thread = std::thread([server = d->server.get()] { server->listen_after_bind(); });
    // stop() only works once the accept loop runs; connections made before then wait in the backlog.
    while (!d->server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeBackend::~FakeBackend()
{
    {
        std::lock_guard lock(d->stopMutex);
        d->stopping = true;
    }
    d->stopCondition.notify_all();
    d->server->stop();
    // Connections waiting for their next request end now instead of at the keep-alive timeout.
    for (int fd : connectionSockets(d->port))
        ::shutdown(fd, SHUT_RDWR);
    if (d->thread.joinable())
        d->thread.join();
}

int FakeBackend::port() const
{
    return d->port;
}

QUrl FakeBackend::origin() const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(d->mode == Tls ? "https" : "http").arg(d->port));
}

QUrl FakeBackend::baseUrl() const
{
    return QUrl(origin().toString() + d->basePath);
}

QUrl FakeBackend::url(const QString &path) const
{
    return QUrl(baseUrl().toString() + path);
}

void FakeBackend::on(const QString &method, const QString &pathPattern, Handler handler)
{
    QMutexLocker lock(&d->mutex);
    d->routes.append({ method.toUpper(), pathPattern.split(u'/'), std::move(handler) });
}

void FakeBackend::clearRoutes()
{
    QMutexLocker lock(&d->mutex);
    d->routes.clear();
}

QList<FakeRequest> FakeBackend::requests() const
{
    QMutexLocker lock(&d->mutex);
    return d->log;
}

int FakeBackend::requestCount() const
{
    QMutexLocker lock(&d->mutex);
    return int(d->log.size());
}

void FakeBackend::clearLog()
{
    QMutexLocker lock(&d->mutex);
    d->log.clear();
}

bool FakeBackend::waitForRequests(int n, int timeoutMs) const
{
    return QTest::qWaitFor([this, n] { return requestCount() >= n; }, timeoutMs);
}

QByteArray FakeBackend::caCertificatePem()
{
    return toBytes(processCertificates().ca.certificatePem);
}

QSslCertificate FakeBackend::caCertificate()
{
    return QSslCertificate(caCertificatePem(), QSsl::Pem);
}

QSslConfiguration fakeBackendSslConfiguration()
{
    // Both listed explicitly, so the system's roots stay trusted whether or not adding a CA switches off their
    // on-demand loading.
    // Built once and never freed: certificates must not outlive the TLS library's own clean-up at exit.
    static const auto *trusted
        = new QList<QSslCertificate>(QSslConfiguration::systemCaCertificates() << FakeBackend::caCertificate());
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(*trusted);
    return configuration;
}

} // namespace quorvane::test
