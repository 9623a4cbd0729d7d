#include "platform/secure_storage.h"

#include "platform/keychain_secure_storage.h"
#include "platform/memory_secure_storage.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace quorvane {

namespace {

std::shared_ptr<SecureStorage> &current()
{
    static std::shared_ptr<SecureStorage> storage;
    return storage;
}

bool secretServiceAnswers()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QString name = QStringLiteral("org.freedesktop.secrets");
    if (bus.interface()->isServiceRegistered(name).value())
        return true;
    // A keyring that is started on demand is not registered yet but can be activated.
    const QDBusReply<QStringList> activatable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
    return activatable.isValid() && activatable.value().contains(name);
}

} // namespace

SecureStorage &SecureStorage::instance()
{
    if (!current())
        current() = std::make_shared<MemorySecureStorage>();
    return *current();
}

void SecureStorage::setInstance(std::shared_ptr<SecureStorage> storage)
{
    current() = std::move(storage);
}

std::shared_ptr<SecureStorage> SecureStorage::createDefault()
{
    return std::make_shared<DeferredSecureStorage>();
}

// The check's result, handed from the worker thread to the UI thread.
struct DeferredSecureStorage::Check
{
    QFuture<bool> answer;
};

DeferredSecureStorage::DeferredSecureStorage(Choice useKeychain) : m_check(std::make_shared<Check>())
{
    if (!useKeychain)
        useKeychain = secretServiceAnswers;
    m_check->answer = QtConcurrent::run([useKeychain]() {
        try {
            return useKeychain();
        } catch (...) {
            return false; // a check that fails keeps nothing on disk
        }
    });
}

DeferredSecureStorage::~DeferredSecureStorage() = default;

QCoro::Task<SecureStorage *> DeferredSecureStorage::resolve()
{
    if (!m_chosen) {
        std::shared_ptr<Check> check = m_check;
        const bool keychain = co_await check->answer;
        // Several callers may have waited for the same check: the first to resume chooses.
        if (!m_chosen) {
            if (keychain)
                m_chosen = std::make_shared<KeychainSecureStorage>();
            else
                m_chosen = std::make_shared<MemorySecureStorage>();
        }
    }
    co_return m_chosen.get();
}

QCoro::Task<std::optional<QString>> DeferredSecureStorage::read(QString key)
{
    SecureStorage *store = co_await resolve();
    std::optional<QString> value = co_await store->read(std::move(key));
    co_return value;
}

QCoro::Task<> DeferredSecureStorage::write(QString key, std::optional<QString> value)
{
    SecureStorage *store = co_await resolve();
    co_await store->write(std::move(key), std::move(value));
}

QCoro::Task<> DeferredSecureStorage::remove(QString key)
{
    SecureStorage *store = co_await resolve();
    co_await store->remove(std::move(key));
}

QCoro::Task<QStringList> DeferredSecureStorage::keys()
{
    SecureStorage *store = co_await resolve();
    QStringList names = co_await store->keys();
    co_return names;
}

} // namespace quorvane
