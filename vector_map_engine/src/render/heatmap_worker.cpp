/*
 * Renders heatmap jobs on a worker thread, or on the calling thread when none can be had. render()
 * waits for the shared Start, queues the job to the port and awaits an entry of m_pending, which
 * onResult() completes by id. spawn() creates thread and port, and the port's announcement reaches
 * onControl(), which completes the Start. A Start completed without a port stays in place and
 * means inline rendering, whereas the end of a working thread or a job time-out clears it, so that
 * the next job spawns again.
 */
#include "render/heatmap_worker.h"

#include "core/worker_thread.h"

#include <QThread>
#include <QTimer>

namespace vme {

namespace {

void registerTypes()
{
    // Queued calls and signals between the threads need these types registered; the static makes
    // that happen once.
    static const bool once = [] {
        qRegisterMetaType<vme::HeatmapJob>();
        qRegisterMetaType<std::optional<vme::HeatmapResult>>();
        return true;
    }();
    (void)once;
}

// Turns any exception into an empty result, so that none escapes into the worker's event loop or
// the awaiting coroutine.
std::optional<HeatmapResult> renderSafely(const HeatmapJob &job)
{
    try {
        return renderHeatmap(job);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

HeatmapWorker::~HeatmapWorker() = default;

void PlatformHeatmapWorker::Start::complete(HeatmapWorkerPort *jobPort)
{
    if (done)
        return;
    // State is set and the waiters are moved out before anyone resumes, since a resumed coroutine
    // reads both fields at once. Later calls are ignored: the first outcome stands.
    done = true;
    port = jobPort;
    auto resume = std::move(waiters);
    waiters.clear();
    for (auto handle : resume)
        handle.resume();
}

// ---- worker side ----

HeatmapWorkerPort::HeatmapWorkerPort(
    PlatformHeatmapWorker::Handshake handshake, std::function<bool(const HeatmapJob &)> beforeJob)
    : m_handshake(handshake), m_beforeJob(std::move(beforeJob))
{ }

void HeatmapWorkerPort::announce()
{
    switch (m_handshake) {
    case PlatformHeatmapWorker::Handshake::port:
        emit control(QVariant::fromValue<QObject *>(this));
        break;
    case PlatformHeatmapWorker::Handshake::wrongMessage:
        emit control(QVariant(QStringLiteral("not a port")));
        break;
    case PlatformHeatmapWorker::Handshake::silent:
        break;
    case PlatformHeatmapWorker::Handshake::exit:
        m_dead = true;
        QThread::currentThread()->exit(1);
        break;
    }
}

void HeatmapWorkerPort::openReplies()
{
    m_replies = true;
}

void HeatmapWorkerPort::handle(qint64 id, const vme::HeatmapJob &job)
{
    // Jobs still queued after the end get no answer here; onExit() fails them on the painter's
    // side.
    if (m_dead)
        return;
    if (m_beforeJob && m_beforeJob(job)) {
        // Ends the worker without an answer, as a crash would: nothing queued behind the job is answered either.
        m_dead = true;
        QThread::currentThread()->exit(1);
        return;
    }
    std::optional<HeatmapResult> result = renderSafely(job);
    if (m_replies)
        emit rendered(id, result);
}

// ---- painter side ----

PlatformHeatmapWorker::PlatformHeatmapWorker(std::chrono::milliseconds jobTimeout, QObject *parent)
    : QObject(parent), m_jobTimeout(jobTimeout)
{
    registerTypes();
}

PlatformHeatmapWorker::~PlatformHeatmapWorker()
{
    dispose();
}

QCoro::Task<std::optional<HeatmapResult>> PlatformHeatmapWorker::render(HeatmapJob job)
{
    if (m_disposed)
        co_return std::nullopt;
    std::shared_ptr<Start> start;
    for (;;) {
        if (!m_start)
            spawn();
        // Kept locally, because m_start may be cleared or replaced while this job waits.
        start = m_start;
        // Named, not a braced temporary inside the co_await: GCC 12 may destroy such a temporary twice.
        Start::Awaiter started { start };
        co_await started;
        if (m_disposed)
            co_return std::nullopt;
        // The thread ended while this job waited for its start: start again.
        if (start == m_start || !start->port)
            break;
    }
    if (!start->port)
        co_return renderSafely(job);
    const qint64 id = m_nextId++;
    PendingHeatmapResult pending;
    // Registered before the job is queued, so an answer, a time-out and a thread exit all find it
    // by id.
    m_pending.emplace(id, pending);
    QMetaObject::invokeMethod(
        start->port.data(), "handle", Qt::QueuedConnection, Q_ARG(qint64, id), Q_ARG(vme::HeatmapJob, job));
    const std::chrono::milliseconds timeout = m_hooks.jobTimeout.value_or(m_jobTimeout);
    // The time runs from sending, so waiting behind other jobs counts. Zero or less means no
    // limit. The timer is not cancelled by an answer; onTimeout() ignores ids that are no longer
    // pending.
    if (timeout.count() > 0)
        QTimer::singleShot(timeout, this, [this, id] { onTimeout(id); });
    co_return co_await pending;
}

void PlatformHeatmapWorker::spawn()
{
    auto start = std::make_shared<Start>();
    m_start = start;
    m_handshakeDone = false;
    if (m_hooks.failStart && m_hooks.failStart()) {
        // Reported from a later turn, as a real start failure would be.
        QTimer::singleShot(0, this, [start] { start->complete(nullptr); });
        return;
    }
    auto *thread = new QThread();
    thread->setObjectName(QString::fromLatin1(workerThreadName));
    auto *port = new HeatmapWorkerPort(m_hooks.handshake, m_hooks.beforeJob);
    // Possible only because the port has no parent; its slots then run in the worker thread.
    port->moveToThread(thread);
    m_thread = thread;
    m_port = port;
    m_connections.push_back(connect(thread, &QThread::started, port, &HeatmapWorkerPort::announce));
    m_connections.push_back(connect(port, &HeatmapWorkerPort::control, this, &PlatformHeatmapWorker::onControl));
    m_connections.push_back(connect(thread, &QThread::finished, this, &PlatformHeatmapWorker::onExit));
    ++m_threadsStarted;
    thread->start();
    // QThread::start() returns nothing, so a failed start shows only as a thread that is neither
    // running nor finished.
    if (!thread->isRunning() && !thread->isFinished()) {
        abandonThread();
        delete port;
        delete thread;
        QTimer::singleShot(0, this, [start] { start->complete(nullptr); });
        return;
    }
    // A thread that never announces itself must not keep the first job waiting for ever.
    const std::chrono::milliseconds bound = m_hooks.handshakeTimeout.value_or(defaultHandshakeTimeout);
    // The captured start lets a late timer recognise that its handshake is over or has been
    // replaced.
    QTimer::singleShot(bound, this, [this, start] { failHandshake(start); });
}

void PlatformHeatmapWorker::failHandshake(const std::shared_ptr<Start> &start)
{
    if (start->done || start != m_start)
        return;
    // Set first, so that a late announcement is ignored. m_start is kept, which is what holds
    // later jobs to inline rendering.
    m_handshakeDone = true;
    abandonThread();
    start->complete(nullptr);
}

void PlatformHeatmapWorker::onControl(const QVariant &message)
{
    if (m_handshakeDone)
        return;
    m_handshakeDone = true;
    std::shared_ptr<Start> start = m_start;
    auto *port = qobject_cast<HeatmapWorkerPort *>(message.value<QObject *>());
    if (!port || port != m_port || m_disposed) {
        if (start)
            failHandshake(start);
        else
            abandonThread();
        return;
    }
    m_connections.push_back(connect(port, &HeatmapWorkerPort::rendered, this, &PlatformHeatmapWorker::onResult));
    // Queued before the waiters resume and send their jobs, so the port opens its replies before
    // it handles the first one.
    QMetaObject::invokeMethod(port, "openReplies", Qt::QueuedConnection);
    if (start)
        start->complete(port);
}

void PlatformHeatmapWorker::onResult(qint64 id, const std::optional<HeatmapResult> &result)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    PendingHeatmapResult pending = it->second;
    // Removed before completion, as the resumed caller may send another job and change the map.
    m_pending.erase(it);
    pending.complete(result);
}

void PlatformHeatmapWorker::onExit()
{
    if (m_disposed)
        return;
    if (!m_handshakeDone && m_start) {
        // The thread ended before it announced itself: its handshake failed.
        failHandshake(m_start);
        return;
    }
    abandonThread();
    // Cleared before the pending jobs fail, so that a caller that retries at once gets a new
    // thread.
    m_start.reset();
    failPending();
}

void PlatformHeatmapWorker::onTimeout(qint64 id)
{
    if (m_disposed || !m_pending.contains(id))
        return;
    // The thread is stuck: its jobs fail as a dead thread's do, and the next job gets a new thread.
    onExit();
}

void PlatformHeatmapWorker::failPending()
{
    // Moved out because completing an entry may add new ones to m_pending while this loop runs.
    auto pending = std::move(m_pending);
    m_pending.clear();
    for (auto &[id, result] : pending)
        result.complete(std::nullopt);
}

void PlatformHeatmapWorker::abandonThread()
{
    // Cut first, or the old thread's end could be taken by onExit() for that of its successor.
    for (const auto &connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    QThread *thread = m_thread.data();
    HeatmapWorkerPort *port = m_port.data();
    m_thread = nullptr;
    m_port = nullptr;
    retireWorkerThread(thread, port);
}

void PlatformHeatmapWorker::dispose()
{
    if (m_disposed)
        return;
    // Jobs resumed below check this flag and return none instead of spawning a thread.
    m_disposed = true;
    failPending();
    abandonThread();
    // Releases jobs still waiting for the handshake, which have no entry in m_pending yet.
    if (m_start && !m_start->done)
        m_start->complete(nullptr);
}

} // namespace vme
