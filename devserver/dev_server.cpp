/*
 * Wraps an httplib TLS server whose endpoints sit under one base path and answer in JSON. Handlers
 * registered through get(), post(), patch() and del() pass through serialised(), so one mutex
 * covers the state they reach through the server object while httplib works on several threads.
 * Construct the server, register routes, call bind() and then serve(), which blocks until stop()
 * is called from elsewhere.
 */
#include "devserver/dev_server.h"

#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <stdexcept>

namespace quorvane::devserver {

namespace {

// Separate from the handler mutex because httplib calls the logger outside serialised(), possibly
// on several threads at once.
std::mutex logMutex;

void logRequest(const httplib::Request &req, const httplib::Response &res)
{
    // Method, path (without the query) and status only: never bodies or credentials.
    // Control characters (a decoded "%0A" in a path) would forge log lines.
    std::string path = req.path;
    // The cast matters where char is signed: the UTF-8 byte 0xC3 would be -61, count as below 0x20
    // and turn into '?'.
    for (char &c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    std::lock_guard lock(logMutex);
    std::printf("%s %s %d\n", req.method.c_str(), path.c_str(), res.status);
    std::fflush(stdout);
}

} // namespace

void sendJson(httplib::Response &res, int status, const QJsonValue &value)
{
    QByteArray text;
    // A value that is neither array nor object, such as a string or null, is sent as an empty
    // object, because toObject() yields one.
    if (value.isArray())
        text = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else
        text = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    res.status = status;
    res.set_content(text.toStdString(), "application/json");
}

void sendError(httplib::Response &res, int status, const QString &detail)
{
    sendJson(res, status, QJsonObject { { "detail", detail } });
}

DevServer::DevServer(SeedData &seed, const std::string &certificatePem, const std::string &privateKeyPem,
    const DevServerSettings &settings)
    : m_seed(seed), m_tokens(settings.accessTtlSeconds), m_throttle(settings.lockoutSeconds)
{
    // Unparsable PEM leaves a null pointer, which skips creating the server and reaches the throw
    // below; the OpenSSL free functions accept null.
    BIO *certBio = BIO_new_mem_buf(certificatePem.data(), int(certificatePem.size()));
    BIO *keyBio = BIO_new_mem_buf(privateKeyPem.data(), int(privateKeyPem.size()));
    X509 *cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    EVP_PKEY *key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(certBio);
    BIO_free(keyBio);
    if (cert && key)
        m_server = std::make_unique<httplib::SSLServer>(cert, key); // takes its own references
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!m_server || !m_server->is_valid())
        throw std::runtime_error("the server certificate or key cannot be used");

    m_server->set_logger(logRequest);
    // Uploads are limited to 10 MB by their route; this only bounds what a client can make the server read.
    m_server->set_payload_max_length(12 * 1024 * 1024);
    // Fills in only error responses without a body, such as an unmatched path, so the detail a
    // route sent through sendError() survives.
    m_server->set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (res.body.empty())
            sendError(res, res.status, res.status == 404 ? "Not Found" : "Error");
    });
    // The exception's text is kept out of the answer.
    m_server->set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
        sendError(res, 500, "Internal Server Error");
    });
}

DevServer::~DevServer() = default;

DevServer::Handler DevServer::serialised(Handler handler)
{
    // The lock lasts for the whole handler and is released if it throws. The mutex is not
    // recursive, so a handler must not invoke another wrapped handler.
    return [this, handler = std::move(handler)](const httplib::Request &req, httplib::Response &res) {
        std::lock_guard lock(m_handlerMutex);
        handler(req, res);
    };
}

void DevServer::get(const std::string &path, Handler handler)
{
    m_server->Get(kApiBasePath + path, serialised(std::move(handler)));
}

void DevServer::post(const std::string &path, Handler handler)
{
    m_server->Post(kApiBasePath + path, serialised(std::move(handler)));
}

void DevServer::patch(const std::string &path, Handler handler)
{
    m_server->Patch(kApiBasePath + path, serialised(std::move(handler)));
}

void DevServer::del(const std::string &path, Handler handler)
{
    m_server->Delete(kApiBasePath + path, serialised(std::move(handler)));
}

int DevServer::bind(int port)
{
    // httplib returns -1 when no port can be bound; max() turns that into the 0 that callers test
    // for.
    if (port == 0)
        return std::max(0, m_server->bind_to_any_port("127.0.0.1"));
    return m_server->bind_to_port("127.0.0.1", port) ? port : 0;
}

bool DevServer::serve()
{
    return m_server->listen_after_bind();
}

void DevServer::stop()
{
    m_server->stop();
}

} // namespace quorvane::devserver
