/*
 * Starts the probe on a pool thread in the constructor, then forwards each storage operation to
 * the store that chosen() returns. chosen() keeps that store, so calls after the first choice no
 * longer wait.
 */
#include "platform/probing_secure_storage.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace quorvane {

ProbingSecureStorage::ProbingSecureStorage(Probe probe, Factory make)
    : m_answer(QtConcurrent::run(std::move(probe))), m_make(std::move(make))
{ }

QCoro::Task<SecureStorage *> ProbingSecureStorage::chosen()
{
    if (!m_store) {
        // Copies of a QFuture share one result, so several callers can await the same probe.
        QFuture<bool> answer = m_answer;
        const bool serviceAnswers = co_await answer;
        // Callers that waited together all get the one store made by the first of them.
        if (!m_store)
            m_store = m_make(serviceAnswers);
    }
    // The pointer is not owning: m_store keeps the store alive for as long as this object exists.
    co_return m_store.get();
}

QCoro::Task<std::optional<QString>> ProbingSecureStorage::read(QString key)
{
    SecureStorage *store = co_await chosen();
    co_return co_await store->read(std::move(key));
}

QCoro::Task<> ProbingSecureStorage::write(QString key, std::optional<QString> value)
{
    SecureStorage *store = co_await chosen();
    co_await store->write(std::move(key), std::move(value));
}

QCoro::Task<> ProbingSecureStorage::remove(QString key)
{
    SecureStorage *store = co_await chosen();
    co_await store->remove(std::move(key));
}

QCoro::Task<QStringList> ProbingSecureStorage::keys()
{
    SecureStorage *store = co_await chosen();
    co_return co_await store->keys();
}

} // namespace quorvane
