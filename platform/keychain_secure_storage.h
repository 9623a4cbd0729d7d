#pragma once

#include "platform/indexed_secure_storage.h"

namespace quorvane {

// Secure storage in the system keychain (the Secret Service on Linux), under the service name "quorvane". Never
// falls back to a plain-text file: when the keychain fails, the operation throws SecureStorageError.
class KeychainSecureStorage : public IndexedSecureStorage
{
    Q_OBJECT
public:
    explicit KeychainSecureStorage(QString service = QStringLiteral("quorvane"));

protected:
    QCoro::Task<std::optional<QString>> readEntry(QString key) override;
    QCoro::Task<> writeEntry(QString key, QString value) override;
    QCoro::Task<> deleteEntry(QString key) override;

private:
    QString m_service;
};

} // namespace quorvane
