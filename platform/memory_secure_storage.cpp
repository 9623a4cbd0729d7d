#include "platform/memory_secure_storage.h"

namespace quorvane {

QCoro::Task<std::optional<QString>> MemorySecureStorage::read(QString key)
{
    const auto it = m_values.constFind(key);
    if (it == m_values.cend())
        co_return std::nullopt;
    // A copy: co_return of an lvalue would move the stored value out.
    co_return QString(*it);
}

QCoro::Task<> MemorySecureStorage::write(QString key, std::optional<QString> value)
{
    if (value)
        m_values.insert(key, *value);
    else
        m_values.remove(key);
    co_return;
}

QCoro::Task<> MemorySecureStorage::remove(QString key)
{
    m_values.remove(key);
    co_return;
}

QCoro::Task<QStringList> MemorySecureStorage::keys()
{
    co_return m_values.keys();
}

} // namespace quorvane
