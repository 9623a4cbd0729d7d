#pragma once

#include "platform/secure_storage.h"

#include <QFuture>

#include <functional>
#include <memory>

namespace quorvane {

// The store chosen at start-up without holding up the window: whether the Secret Service answers is asked on a
// pool thread (a hung session bus answers only after D-Bus's 25 s time-out), and every call waits for that one
// answer before it goes to the store it picked.
class ProbingSecureStorage : public SecureStorage
{
    Q_OBJECT
public:
    // `probe` runs once, off the calling thread; `make` builds the store for its answer, on the calling thread.
    using Probe = std::function<bool()>;
    using Factory = std::function<std::shared_ptr<SecureStorage>(bool serviceAnswers)>;
    ProbingSecureStorage(Probe probe, Factory make);

    // The store that serves, once the probe has answered.
    QCoro::Task<SecureStorage *> chosen();

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, std::optional<QString> value) override;
    QCoro::Task<> remove(QString key) override;
    QCoro::Task<QStringList> keys() override;

private:
    QFuture<bool> m_answer;
    Factory m_make;
    std::shared_ptr<SecureStorage> m_store;
};

} // namespace quorvane
