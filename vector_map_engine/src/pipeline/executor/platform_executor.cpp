/*
 * Moves jobs from a sorted queue to idle worker threads and turns each reply into the job's
 * result. prepare() queues a job and calls dispatch(), which starts workers and hands out work; a
 * worker that becomes ready, answers or ends leads back to dispatch(), so the queue keeps moving
 * without polling. A worker holds at most one job in `current`, and the code that clears it also
 * completes that job. disposeWorker() is the shared way out for a started worker, while a failed
 * start with no ready worker switches to drainInline().
 */
#include "pipeline/executor/platform_executor.h"

#include "core/worker_thread.h"
#include "pipeline/tile_preparation.h"
#include "style/filter_ids.h"

#include <QThread>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>

namespace vme {

namespace {

void registerTypes()
{
    // The static initializer runs once per process, however many executors are built. The queued
    // call in run() passes its arguments under these type names.
    static const bool once = [] {
        qRegisterMetaType<vme::PrepareInput>();
        qRegisterMetaType<vme::PreparedTilePtr>();
        qRegisterMetaType<vme::FilterSources>();
        return true;
    }();
    (void)once;
}

} // namespace

// ---- worker side ----

PrepareWorker::PrepareWorker(std::function<bool(const PrepareInput &)> dieOn) : m_dieOn(std::move(dieOn)) { }

void PrepareWorker::announce()
{
    emit ready();
}

void PrepareWorker::handle(const vme::FilterSources &sources, const vme::PrepareInput &input)
{
    PreparedTilePtr tile;
    try {
        if (!sources.empty())
            m_filters.addAll(sources);
        if (m_dieOn && m_dieOn(input)) {
            // Ends the worker without an answer, as a crash would.
            QThread::currentThread()->exit(1);
            return;
        }
        tile = prepareTileSync(input, &m_filters);
    } catch (...) {
        // A failure still has to be answered: without a reply the worker would keep its job in
        // `current` and dispatch() would pass it over from then on.
        tile = nullptr;
    }
    emit prepared(tile);
}

// ---- main side ----

PlatformExecutor::PlatformExecutor(int maxWorkers, QObject *parent)
    : QObject(parent), m_maxWorkers(std::clamp(maxWorkers, 0, maxWorkerCount))
{
    registerTypes();
}

PlatformExecutor::~PlatformExecutor()
{
    dispose();
    // dispose() ends only the workers that reported ready; those still starting are found here.
    // The list is copied because disposeWorker() erases from m_allWorkers.
    const auto starting = m_allWorkers;
    for (const WorkerPtr &worker : starting)
        disposeWorker(worker);
    // Join what is still running so that no thread outlives its objects.
    for (auto &[thread, port] : m_endingThreads) {
        // The pointer is null when the thread object has already been deleted.
        if (!thread)
            continue;
        thread->quit();
        thread->wait();
        // Deleting the worker object from this thread is sound only after wait(), when its own
        // thread no longer runs.
        delete port.data();
        delete thread.data();
    }
}

PrepareResult PlatformExecutor::prepare(PrepareInput input, CancellationTokenPtr token, int priority)
{
    if (m_disposed) {
        PrepareResult done;
        done.complete(nullptr);
        return done;
    }
    auto job = std::make_shared<Job>();
    job->input = std::move(input);
    job->priority = priority;
    job->order = m_nextOrder++;
    job->token = token ? std::move(token) : CancellationToken::none();
    // Taken before the job is moved into the queue, and still valid if dispatch() takes the job
    // out again.
    PrepareResult result = job->result;
    // Kept sorted by priority, submission order among equals.
    const auto at = std::upper_bound(m_queue.begin(), m_queue.end(), job,
        [](const JobPtr &a, const JobPtr &b) { return a->priority < b->priority; });
    // upper_bound gives the place after all equals: with priorities 1, 2, 2, 5 queued, a new 2
    // goes in just before the 5.
    m_queue.insert(at, std::move(job));
    dispatch();
    return result;
}

void PlatformExecutor::dispatch()
{
    if (m_disposed)
        return;
    if (m_inline) {
        startInlineDrain();
        return;
    }
    // Starts at most one worker per call and does not wait for it; the job stays queued until an
    // idle worker or onWorkerReady() picks it up.
    if (m_spawned < m_maxWorkers && !m_queue.empty()) {
        ++m_spawned;
        spawn();
        if (m_disposed || m_inline)
            return;
    }
    // Iterates over a copy, so a change to m_workers during the loop cannot invalidate it.
    const auto workers = m_workers;
    for (const WorkerPtr &worker : workers) {
        if (worker->current || worker->disposed)
            continue;
        JobPtr job = nextJob();
        if (!job)
            return;
        run(worker, std::move(job));
    }
}

// Takes jobs from the front, completing cancelled ones with null on the way, so the result is a
// job still wanted or null once the queue is empty.
PlatformExecutor::JobPtr PlatformExecutor::nextJob()
{
    while (!m_queue.empty()) {
        JobPtr job = m_queue.front();
        m_queue.erase(m_queue.begin());
        if (job->token->isCancelled()) {
            job->result.complete(nullptr);
            continue;
        }
        return job;
    }
    return nullptr;
}

void PlatformExecutor::run(const WorkerPtr &worker, JobPtr job)
{
    worker->current = job;
    FilterSources sources;
    if (job->input.filterIds) {
        for (const auto &ids : *job->input.filterIds) {
            for (const std::int32_t id : ids) {
                // Texts go to each worker once, since it keeps what it compiled. After a job with
                // ids 4 and 7, a job with 7 and 9 sends only 9.
                if (worker->sentFilterIds.contains(id))
                    continue;
                worker->sentFilterIds.insert(id);
                if (auto text = FilterIds::source(id))
                    sources.emplace(id, std::move(*text));
            }
        }
    }
    if (m_hooks.sent)
        m_hooks.sent(job->input, worker->number, int(sources.size()));
    QMetaObject::invokeMethod(worker->port.data(), "handle", Qt::QueuedConnection, Q_ARG(vme::FilterSources, sources),
        Q_ARG(vme::PrepareInput, job->input));
}

void PlatformExecutor::spawn()
{
    if (m_hooks.failStart && m_hooks.failStart()) {
        // Reported from a later turn, as a real start failure would be.
        QMetaObject::invokeMethod(
            this, [this] { onWorkerStartFailed(); }, Qt::QueuedConnection);
        return;
    }
    auto worker = std::make_shared<Worker>();
    worker->number = ++m_nextWorkerNumber;
    auto *thread = new QThread();
    thread->setObjectName(QString::fromLatin1(workerThreadName));
    auto *port = new PrepareWorker(m_hooks.dieOn);
    port->moveToThread(thread);
    worker->thread = thread;
    worker->port = port;
    // The handlers hold the worker weakly, so a connection does not keep it alive and a signal
    // arriving after it is gone does nothing.
    std::weak_ptr<Worker> weak = worker;
    worker->connections.push_back(connect(thread, &QThread::started, port, &PrepareWorker::announce));
    worker->connections.push_back(connect(port, &PrepareWorker::ready, this, [this, weak] {
        if (auto w = weak.lock())
            onWorkerReady(w);
    }));
    worker->connections.push_back(connect(port, &PrepareWorker::prepared, this, [this, weak](PreparedTilePtr tile) {
        if (auto w = weak.lock())
            onResult(w, std::move(tile));
    }));
    worker->connections.push_back(connect(thread, &QThread::finished, this, [this, weak] {
        if (auto w = weak.lock())
            onExit(w);
    }));
    m_allWorkers.push_back(worker);
    thread->start();
    if (!thread->isRunning() && !thread->isFinished()) {
        // The thread could not be created.
        for (const auto &connection : worker->connections)
            disconnect(connection);
        m_allWorkers.pop_back();
        delete port;
        delete thread;
        QMetaObject::invokeMethod(
            this, [this] { onWorkerStartFailed(); }, Qt::QueuedConnection);
    }
}

void PlatformExecutor::onWorkerStartFailed()
{
    // Takes back the count dispatch() added before spawn(). Inline mode begins only if no worker
    // is ready; otherwise the ready ones carry on with the queue.
    --m_spawned;
    if (m_workers.empty() && !m_disposed) {
        m_inline = true;
        startInlineDrain();
    }
}

void PlatformExecutor::onWorkerReady(const WorkerPtr &worker)
{
    if (worker->ready || worker->disposed)
        return;
    worker->ready = true;
    // A worker that was still starting when the executor went inline or was disposed arrives too
    // late and is ended at once.
    if (m_disposed || m_inline) {
        disposeWorker(worker);
        return;
    }
    m_workers.push_back(worker);
    dispatch();
}

void PlatformExecutor::onResult(const WorkerPtr &worker, PreparedTilePtr tile)
{
    // The job is detached first, so the worker counts as idle by the time dispatch() looks for
    // one.
    JobPtr job = std::move(worker->current);
    worker->current = nullptr;
    if (job && !job->result.isDone()) {
        if (!worker->disposed && tile && !job->token->isCancelled())
            job->result.complete(std::move(tile));
        else
            job->result.complete(nullptr);
    }
    if (!worker->disposed)
        dispatch();
}

void PlatformExecutor::onExit(const WorkerPtr &worker)
{
    if (worker->disposed)
        return;
    // Set before the job completes, so a dispatch() running meanwhile cannot give this worker
    // another job.
    worker->disposed = true;
    if (JobPtr job = std::move(worker->current))
        job->result.complete(nullptr);
    worker->current = nullptr;
    if (m_disposed)
        return;
    const auto it = std::find(m_workers.begin(), m_workers.end(), worker);
    const bool wasReady = it != m_workers.end();
    if (wasReady)
        m_workers.erase(it);
    // Frees the slot, which lets the dispatch() below start a replacement if jobs are waiting.
    --m_spawned;
    disposeWorker(worker);
    dispatch();
}

void PlatformExecutor::disposeWorker(const WorkerPtr &worker)
{
    worker->disposed = true;
    if (JobPtr job = std::move(worker->current))
        job->result.complete(nullptr);
    worker->current = nullptr;
    // Disconnecting keeps a late answer or the thread's end from reaching onResult() or onExit()
    // for a worker already written off.
    for (const auto &connection : worker->connections)
        disconnect(connection);
    worker->connections.clear();
    m_allWorkers.erase(std::remove(m_allWorkers.begin(), m_allWorkers.end(), worker), m_allWorkers.end());
    QThread *thread = worker->thread.data();
    PrepareWorker *port = worker->port.data();
    if (!thread)
        return;
    // The thread ends after the preparation it may be running (a preparation cannot be interrupted safely); its
    // answer is no longer listened to. Both objects go once it has ended; until then the destructor may join it.
    if (!thread->isFinished()) {
        // Drops entries whose thread is already deleted, so the list does not grow with every
        // worker replaced.
        std::erase_if(m_endingThreads, [](const auto &entry) { return entry.first.isNull(); });
        m_endingThreads.emplace_back(thread, port);
    }
    retireWorkerThread(thread, port);
}

void PlatformExecutor::dispose()
{
    if (m_disposed)
        return;
    // Set before any job completes, so a prepare() call made in reaction gets null at once. The
    // lists are moved to locals for the same reason: the loops do not depend on members that may
    // change.
    m_disposed = true;
    auto queue = std::move(m_queue);
    m_queue.clear();
    auto workers = std::move(m_workers);
    m_workers.clear();
    for (const JobPtr &job : queue)
        job->result.complete(nullptr);
    for (const WorkerPtr &worker : workers)
        disposeWorker(worker);
}

void PlatformExecutor::startInlineDrain()
{
    // Allows one drain at a time; jobs queued while it runs are picked up by its loop.
    if (m_draining || m_disposed)
        return;
    m_draining = true;
    drainInline(QPointer<PlatformExecutor>(this));
}

// Static with a guarded pointer because the executor may be destroyed while the coroutine is
// suspended; `self` is checked again after each wait.
QCoro::Task<> PlatformExecutor::drainInline(QPointer<PlatformExecutor> self)
{
    while (self && !self->m_disposed && !self->m_queue.empty()) {
        JobPtr job = self->nextJob();
        if (!job)
            break;
        // Returns to the event loop before each tile, so the thread can handle other events
        // between preparations.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (!self || self->m_disposed || job->token->isCancelled()) {
            // This job has already left the queue, so dispose() cannot complete it and it has to
            // be done here.
            job->result.complete(nullptr);
            continue;
        }
        PreparedTilePtr tile;
        try {
            tile = prepareTileSync(job->input, nullptr);
        } catch (...) {
            tile = nullptr;
        }
        job->result.complete(std::move(tile));
    }
    if (self)
        self->m_draining = false;
}

} // namespace vme
