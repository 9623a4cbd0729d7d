#pragma once

// The development backend's certificates under its data folder: "ca.pem", "ca-key.pem", "server.pem" and
// "server-key.pem". Made on first start and reused later; keys are readable by their owner only. A server
// certificate near its end is issued again by the same CA, so clients that trust the CA keep working.

#include "devserver/certificates.h"

#include <QString>

namespace quorvane::devserver {

class CertificateStore
{
public:
    explicit CertificateStore(const QString &dataDir);

    QString caPath() const;
    QString caKeyPath() const;
    QString serverPath() const;
    QString serverKeyPath() const;

    // Loads the files, making whatever is missing or about to expire. Throws std::runtime_error.
    PemKeyPair ensureServerCertificate();

private:
    QString m_dataDir;
};

} // namespace quorvane::devserver
