#pragma once

#include "core/completion.h"
#include "render/heatmap_grid.h"

#include <QObject>
#include <QPointer>
#include <QThread>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vme {

// Renders heatmap jobs somewhere; the painter awaits one result per job.
class HeatmapWorker
{
public:
    virtual ~HeatmapWorker();
    // The job's result, or none (no points, a failed render, a dead worker, disposal).
    virtual QCoro::Task<std::optional<HeatmapResult>> render(HeatmapJob job) = 0;
    virtual void dispose() = 0;
};

// A job's answer: completed once; any number of coroutines may co_await it.
using PendingHeatmapResult = Completion<std::optional<HeatmapResult>>;

class HeatmapWorkerPort;

// Renders heatmap jobs on one long-lived thread named "vector-tile-heatmap", started on first use. The thread
// announces its job port (the handshake), learns where to answer, and renders one job at a time; jobs travel as
// copies and pixels come back in implicitly shared buffers. When the thread cannot be started or its handshake
// fails (a wrong announcement, the thread ending before it announces, or no announcement within the handshake
// time-out), jobs are rendered on the calling thread for the rest of this object's life. When the thread ends, or a
// job is not answered within the job time-out, every pending job gets none and the next job starts a new thread.
//
// Lives on the painter's thread; all its state is touched only there.
class PlatformHeatmapWorker : public QObject, public HeatmapWorker
{
public:
    explicit PlatformHeatmapWorker(
        std::chrono::milliseconds jobTimeout = std::chrono::seconds(10), QObject *parent = nullptr);
    ~PlatformHeatmapWorker() override;

    QCoro::Task<std::optional<HeatmapResult>> render(HeatmapJob job) override;
    void dispose() override;

    static constexpr const char *workerThreadName = "vector-tile-heatmap";
    static constexpr std::chrono::milliseconds defaultHandshakeTimeout { 10000 };

    // What a started thread announces: its port, something else, nothing at all, or it ends before announcing.
    enum class Handshake { port, wrongMessage, silent, exit };

    // Observation and fault injection for tests. `failStart` makes a thread start fail; `handshake` chooses what
    // the thread announces; `beforeJob` runs on the worker thread before each job and may block or answer true to
    // end the thread without an answer, as a crash would. The time-outs, when set, replace the worker's own for
    // jobs sent and threads started from then on.
    struct TestHooks
    {
        std::function<bool()> failStart;
        Handshake handshake = Handshake::port;
        std::function<bool(const HeatmapJob &)> beforeJob;
        std::optional<std::chrono::milliseconds> jobTimeout;
        std::optional<std::chrono::milliseconds> handshakeTimeout;
    };
    void setTestHooks(TestHooks hooks) { m_hooks = std::move(hooks); }
    qint64 nextId() const { return m_nextId; }
    int pendingJobs() const { return int(m_pending.size()); }
    bool isRunning() const { return m_start && m_start->port; }
    bool isInline() const { return m_start && m_start->done && !m_start->port; }
    int threadsStarted() const { return m_threadsStarted; }
    // The running thread (for tests), or null.
    QThread *thread() const { return m_thread.data(); }

private:
    struct Start
    {
        bool done = false;
        QPointer<HeatmapWorkerPort> port;
        std::vector<std::coroutine_handle<>> waiters;
        void complete(HeatmapWorkerPort *jobPort);
        struct Awaiter
        {
            std::shared_ptr<Start> start;
            bool await_ready() const noexcept { return start->done; }
            void await_suspend(std::coroutine_handle<> handle) { start->waiters.push_back(handle); }
            void await_resume() const { }
        };
    };

    void spawn();
    void onControl(const QVariant &message);
    // Completes a start that is still waiting for its handshake without a port (jobs then run inline).
    void failHandshake(const std::shared_ptr<Start> &start);
    void onResult(qint64 id, const std::optional<HeatmapResult> &result);
    void onExit();
    void onTimeout(qint64 id);
    void failPending();
    // Stops listening to the thread and lets it end on its own (without waiting for it).
    void abandonThread();

    std::shared_ptr<Start> m_start;
    QPointer<QThread> m_thread;
    QPointer<HeatmapWorkerPort> m_port;
    std::vector<QMetaObject::Connection> m_connections;
    bool m_handshakeDone = false;
    std::map<qint64, PendingHeatmapResult> m_pending;
    qint64 m_nextId = 0;
    bool m_disposed = false;
    std::chrono::milliseconds m_jobTimeout;
    int m_threadsStarted = 0;
    TestHooks m_hooks;
};

// The worker side: lives in the worker thread and renders one job at a time.
class HeatmapWorkerPort : public QObject
{
    Q_OBJECT

public:
    HeatmapWorkerPort(
        PlatformHeatmapWorker::Handshake handshake, std::function<bool(const HeatmapJob &)> beforeJob);

public slots:
    // Sends the handshake (this port) to the control listener.
    void announce();
    // Replies go out from now on.
    void openReplies();
    void handle(qint64 id, const vme::HeatmapJob &job);

signals:
    void control(const QVariant &message);
    void rendered(qint64 id, const std::optional<vme::HeatmapResult> &result);

private:
    PlatformHeatmapWorker::Handshake m_handshake;
    bool m_replies = false;
    bool m_dead = false;
    std::function<bool(const HeatmapJob &)> m_beforeJob;
};

} // namespace vme
