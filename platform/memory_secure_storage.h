#pragma once

#include "platform/secure_storage.h"

#include <QMap>

namespace quorvane {

// Secure storage that lives in memory only: for tests, and for a desktop without a keychain service.
class MemorySecureStorage : public SecureStorage
{
    Q_OBJECT
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, std::optional<QString> value) override;
    QCoro::Task<> remove(QString key) override;
    QCoro::Task<QStringList> keys() override;

private:
    QMap<QString, QString> m_values;
};

} // namespace quorvane
