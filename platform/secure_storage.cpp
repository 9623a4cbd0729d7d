/*
 * Holds the process-wide store and decides which kind it is. createDefault returns a
 * ProbingSecureStorage that runs secretServiceAnswers and builds a keychain or an in-memory store
 * from the answer. That store serves the application once it is passed to setInstance.
 */
#include "platform/secure_storage.h"

#include "platform/keychain_secure_storage.h"
#include "platform/memory_secure_storage.h"
#include "platform/probing_secure_storage.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>

namespace quorvane {

namespace {

std::shared_ptr<SecureStorage> &current()
{
    static std::shared_ptr<SecureStorage> storage;
    return storage;
}

} // namespace

bool SecureStorage::secretServiceAnswers()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QString name = QStringLiteral("org.freedesktop.secrets");
    if (bus.interface()->isServiceRegistered(name).value())
        return true;
    // A keyring that is started on demand is not registered yet but can be activated.
    const QDBusReply<QStringList> activatable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
    // An error reply counts as no service, which leads createDefault to the in-memory store.
    return activatable.isValid() && activatable.value().contains(name);
}

SecureStorage &SecureStorage::instance()
{
    if (!current())
        current() = std::make_shared<MemorySecureStorage>();
    return *current();
}

void SecureStorage::setInstance(std::shared_ptr<SecureStorage> storage)
{
    // This drops the shared hold on the previous store; a reference taken earlier from instance()
    // stays valid only while another owner keeps that store.
    current() = std::move(storage);
}

std::shared_ptr<SecureStorage> SecureStorage::createDefault()
{
    return std::make_shared<ProbingSecureStorage>(
        &SecureStorage::secretServiceAnswers, [](bool serviceAnswers) -> std::shared_ptr<SecureStorage> {
            if (serviceAnswers)
                return std::make_shared<KeychainSecureStorage>();
            return std::make_shared<MemorySecureStorage>();
        });
}

} // namespace quorvane
