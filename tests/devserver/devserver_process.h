#pragma once

// The built development backend as a child process for end-to-end tests: started on a free port in a temporary
// folder, its CA trusted explicitly by the clients made here. Raw requests serve the checks the application's
// client does not expose (answer headers, tokens of one's own choosing).

#include "platform/memory_secure_storage.h"
#include "quorvane/api/quorvane_api.h"

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace quorvane::test {

inline const QString kDemoPassword = QStringLiteral("Prueba-Demo-7");

struct RawAnswer
{
    int status = 0;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    QJsonObject json() const;
    QByteArray header(const QByteArray &name) const;
};

// A client of the application with its own in-memory secure storage.
struct ClientHandle
{
    std::unique_ptr<MemorySecureStorage> storage;
    std::unique_ptr<QuorvaneApi> api;
    QuorvaneApi *operator->() const { return api.get(); }
    std::optional<QString> stored(const QString &key) const;
};

class DevserverProcess
{
public:
    // Starts the server with the extra arguments; the demo password is kDemoPassword. Check started().
    explicit DevserverProcess(const QStringList &extraArguments = {});
    ~DevserverProcess();

    bool started() const { return !m_baseUrl.isEmpty(); }
    QString baseUrl() const { return m_baseUrl; }
    // The certificate of the server's CA (PEM), for clients made elsewhere.
    QByteArray caPem() const { return m_caPem; }
    // Everything the server printed so far.
    QString output();

    ClientHandle client();
    RawAnswer request(
        const QByteArray &method, const QString &path, const QJsonObject &body = {}, const QString &bearer = {});
    // The tokens of a raw sign-in (empty when refused).
    QJsonObject signIn(const QString &username, const QString &password = kDemoPassword,
        const QString &companyCode = QStringLiteral("DEMO01"));
    // The access token of a raw sign-in (empty when refused).
    QString accessToken(const QString &username, const QString &password = kDemoPassword,
        const QString &companyCode = QStringLiteral("DEMO01"));

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_output;
    QString m_baseUrl;
    QByteArray m_caPem;
    QNetworkAccessManager m_manager;
};

// The claims of a token's payload.
QJsonObject tokenClaims(const QString &token);

} // namespace quorvane::test
