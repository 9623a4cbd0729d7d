#pragma once

#include <QObject>
#include <QStringList>
#include <memory>
#include <optional>
#include <qcorotask.h>
#include <stdexcept>

namespace quorvane {

// A failure of the secure store (keychain locked or gone, entry unreadable). Its text is technical, not for users.
class SecureStorageError : public std::runtime_error
{
public:
    explicit SecureStorageError(const QString &message) : std::runtime_error(message.toStdString()) { }
};

// Secure key-value storage for the session and the few settings of the application. Values are texts; writing no
// value removes the key. keys() lists every key held, from an index the store keeps itself.
class SecureStorage : public QObject
{
    Q_OBJECT
public:
    ~SecureStorage() override = default;

    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, std::optional<QString> value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
    virtual QCoro::Task<QStringList> keys() = 0;

    // The store the application uses. Until one is installed it is an in-memory store, so nothing secret can leak
    // to disk by accident.
    static SecureStorage &instance();
    static void setInstance(std::shared_ptr<SecureStorage> storage);

    // The system keychain when the Secret Service answers on the session bus, else an in-memory store (the session
    // then lasts only as long as the process; nothing is written in plain text). The bus is asked off the calling
    // thread; calls wait for its answer.
    static std::shared_ptr<SecureStorage> createDefault();
    // Whether the Secret Service answers on the session bus. Blocks on D-Bus: never call it on the UI thread.
    static bool secretServiceAnswers();

protected:
    SecureStorage() = default;
};

} // namespace quorvane
