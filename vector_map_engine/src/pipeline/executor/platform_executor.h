#pragma once

#include "core/cancellation_token.h"
#include "core/completion.h"
#include "pipeline/compiled_filters.h"
#include "pipeline/prepared_tile.h"

#include <QObject>
#include <QPointer>
#include <QSet>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <vector>

class QThread;

namespace vme {

// The outcome of one preparation job: completed exactly once, with a prepared tile or null (a failed, cancelled
// or dropped job; also its value until then).
using PrepareResult = Completion<PreparedTilePtr>;

class PrepareWorker;

// Runs tile preparations off the UI thread: a queue ordered by priority (lower first) and up to `maxWorkers`
// threads named "vector-tile-prepare", started on demand one per dispatch. Each worker has its own compiled
// filters, built from the filter texts (FilterIds) it is sent once; jobs and results cross as copies through
// queued signals. A worker that ends while it holds a job fails only that job and is replaced when work is
// waiting. When no worker can be started while none is running, preparation moves for good to the UI thread,
// one tile per event-loop turn and without pre-evaluated filters.
//
// Lives on the UI thread; all its state is touched only there.
class PlatformExecutor : public QObject
{
public:
    // At most this many workers, whatever the caller asks.
    static constexpr int maxWorkerCount = 3;
    explicit PlatformExecutor(int maxWorkers = 3, QObject *parent = nullptr);
    ~PlatformExecutor() override;

    // Queues one job. Completes with null at once after dispose; never completes inside this call otherwise.
    // A job whose token is cancelled before it is taken from the queue, or before its reply arrives, completes
    // with null; cancellation never interrupts a running preparation.
    PrepareResult prepare(PrepareInput input, CancellationTokenPtr token, int priority);

    // Completes every queued job with null and ends every worker (their jobs in flight complete with null).
    // Idempotent.
    void dispose();

    bool isDisposed() const { return m_disposed; }
    bool isInline() const { return m_inline; }
    int maxWorkers() const { return m_maxWorkers; }
    // Workers ready or being started.
    int spawned() const { return m_spawned; }
    int readyWorkers() const { return int(m_workers.size()); }
    int queuedJobs() const { return int(m_queue.size()); }

    // Fault injection and observation for tests. `failStart` (UI thread) makes a worker start fail when it answers
    // true; `dieOn` (worker thread; must be a pure function) makes the worker end instead of answering that job;
    // `sent` (UI thread) sees every job handed to a worker with that worker's number (1, 2, ... in start order)
    // and the number of filter texts sent along.
    struct TestHooks
    {
        std::function<bool()> failStart;
        std::function<bool(const PrepareInput &)> dieOn;
        std::function<void(const PrepareInput &, int worker, int filterSources)> sent;
    };
    void setTestHooks(TestHooks hooks) { m_hooks = std::move(hooks); }

    static constexpr const char *workerThreadName = "vector-tile-prepare";

private:
    struct Job
    {
        PrepareInput input;
        int priority = 0;
        quint64 order = 0;
        CancellationTokenPtr token;
        PrepareResult result;
    };
    using JobPtr = std::shared_ptr<Job>;

    struct Worker
    {
        int number = 0;
        QPointer<QThread> thread;
        QPointer<PrepareWorker> port;
        JobPtr current;
        bool disposed = false;
        bool ready = false;
        QSet<int> sentFilterIds;
        std::vector<QMetaObject::Connection> connections;
    };
    using WorkerPtr = std::shared_ptr<Worker>;

    void dispatch();
    JobPtr nextJob();
    void spawn();
    void run(const WorkerPtr &worker, JobPtr job);
    void onWorkerReady(const WorkerPtr &worker);
    void onWorkerStartFailed();
    void onResult(const WorkerPtr &worker, PreparedTilePtr tile);
    void onExit(const WorkerPtr &worker);
    void disposeWorker(const WorkerPtr &worker);
    void startInlineDrain();
    static QCoro::Task<> drainInline(QPointer<PlatformExecutor> self);

    int m_maxWorkers;
    std::vector<JobPtr> m_queue;
    std::vector<WorkerPtr> m_workers;
    // Every worker not yet disposed of, ready or not.
    std::vector<WorkerPtr> m_allWorkers;
    // Threads told to end and the worker objects living in them; joined on destruction.
    std::vector<std::pair<QPointer<QThread>, QPointer<PrepareWorker>>> m_endingThreads;
    int m_spawned = 0;
    int m_nextWorkerNumber = 0;
    quint64 m_nextOrder = 0;
    bool m_disposed = false;
    bool m_inline = false;
    bool m_draining = false;
    TestHooks m_hooks;
};

// The worker side: lives in its thread, compiles the filters it is sent and prepares one job at a time.
class PrepareWorker : public QObject
{
    Q_OBJECT

public:
    explicit PrepareWorker(std::function<bool(const PrepareInput &)> dieOn);

    // Announces readiness from the worker thread.
    void announce();

public slots:
    void handle(const vme::FilterSources &sources, const vme::PrepareInput &input);

signals:
    void ready();
    void prepared(const vme::PreparedTilePtr &tile);

private:
    CompiledFilters m_filters;
    std::function<bool(const PrepareInput &)> m_dieOn;
};

} // namespace vme

Q_DECLARE_METATYPE(vme::FilterSources)
