/*
 * Carries out the single-entry operations of the indexed storage as QtKeychain jobs. Each one
 * makes a job for the service and key, runs it until its finished signal, and then turns the job's
 * error code into a result or an exception. A missing entry is not a failure when reading or
 * deleting.
 */
#include "platform/keychain_secure_storage.h"

#include <qcorosignal.h>
#include <qt6keychain/keychain.h>

namespace quorvane {

namespace {

// Jobs are deleted later: the job may still be inside its finished() emission when the coroutine resumes.
struct JobDeleter
{
    void operator()(QKeychain::Job *job) const { job->deleteLater(); }
};

template<typename JobType> std::unique_ptr<JobType, JobDeleter> makeJob(const QString &service, const QString &key)
{
    std::unique_ptr<JobType, JobDeleter> job(new JobType(service));
    // The job is still asked for its error and data after it has finished, so it must not delete
    // itself; the unique_ptr's deleter frees it.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

QCoro::Task<> run(QKeychain::Job *job)
{
    // The wait is set up before start(), so that the signal cannot come before anyone listens.
    auto finished = qCoro(job, &QKeychain::Job::finished);
    job->start();
    co_await finished;
}

} // namespace

KeychainSecureStorage::KeychainSecureStorage(QString service) : m_service(std::move(service)) { }

QCoro::Task<std::optional<QString>> KeychainSecureStorage::readEntry(QString key)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_service, key);
    co_await run(job.get());
    // No entry gives nothing, which callers can tell from a stored empty string.
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw SecureStorageError(QStringLiteral("keychain read failed: %1").arg(job->errorString()));
    co_return job->textData();
}

QCoro::Task<> KeychainSecureStorage::writeEntry(QString key, QString value)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(m_service, key);
    job->setTextData(value);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError)
        throw SecureStorageError(QStringLiteral("keychain write failed: %1").arg(job->errorString()));
}

QCoro::Task<> KeychainSecureStorage::deleteEntry(QString key)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_service, key);
    co_await run(job.get());
    // A missing entry is already the state asked for.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw SecureStorageError(QStringLiteral("keychain delete failed: %1").arg(job->errorString()));
}

} // namespace quorvane
