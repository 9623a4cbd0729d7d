// The heatmap worker: handshake and rendering on its thread, inline fallback, job ids, a dead or stuck thread
// failing its jobs and being replaced, and disposal.

#include "relief_tests.h"
#include "support/task_runner.h"

#include "render/heatmap_worker.h"

#include <QMutex>
#include <QSemaphore>
#include <QTest>

#include <atomic>
#include <memory>

using namespace vme;
using namespace quorvane::test;

namespace {

HeatmapJob pointJob(double marker = 0)
{
    HeatmapJob job;
    job.width = 200;
    job.height = 100 + marker;
    job.pixelRatio = 1;
    job.intensityFactor = 1;
    job.ramp = QList<std::uint32_t>(256, HeatmapGrid::packRgba(1, 0, 0, 1));
    HeatmapTileInput tile;
    tile.coordinates = { 50, 50 };
    tile.weight = 1;
    tile.radius = 10;
    job.tiles.append(tile);
    return job;
}

using Outcome = std::optional<std::optional<HeatmapResult>>;

QCoro::Task<> collect(PlatformHeatmapWorker *worker, HeatmapJob job, std::shared_ptr<Outcome> out)
{
    *out = co_await worker->render(std::move(job));
}

std::shared_ptr<Outcome> start(PlatformHeatmapWorker &worker, HeatmapJob job)
{
    auto out = std::make_shared<Outcome>();
    collect(&worker, std::move(job), out);
    return out;
}

// Blocks jobs of height 101 on the worker thread until released; `die` makes them end the thread afterwards.
struct Gate
{
    QSemaphore open;
    std::atomic<bool> die { false };
    std::atomic<int> entered { 0 };
    QMutex mutex;
    QString threadName;

    // The hook keeps the gate alive: a thread that was let go may still be inside it when the test ends.
    static std::function<bool(const HeatmapJob &)> hook(const std::shared_ptr<Gate> &self)
    {
        return [self](const HeatmapJob &job) {
            Gate *gate = self.get();
            {
                QMutexLocker lock(&gate->mutex);
                gate->threadName = QThread::currentThread()->objectName();
            }
            if (job.height != 101)
                return false;
            ++gate->entered;
            gate->open.acquire();
            return gate->die.load();
        };
    }
};

PlatformHeatmapWorker::TestHooks gated(const std::shared_ptr<Gate> &gate)
{
    PlatformHeatmapWorker::TestHooks hooks;
    hooks.beforeJob = Gate::hook(gate);
    return hooks;
}

} // namespace

class TestHeatmapWorker : public QObject
{
    Q_OBJECT

private slots:
    void rendersOnItsThread()
    {
        auto gate = std::make_shared<Gate>();
        PlatformHeatmapWorker worker;
        worker.setTestHooks(gated(gate));
        const auto result = run(worker.render(pointJob()));
        QVERIFY(result);
        QCOMPARE(result->width, 50);
        QVERIFY(worker.isRunning());
        QCOMPARE(worker.threadsStarted(), 1);
        {
            QMutexLocker lock(&gate->mutex);
            QCOMPARE(gate->threadName, QStringLiteral("vector-tile-heatmap"));
        }
        QCOMPARE(worker.nextId(), 1);
        // A job whose points all lie outside the extent is answered with none.
        HeatmapJob outside = pointJob();
        outside.tiles[0].coordinates = { 5000, 5000 };
        QVERIFY(!run(worker.render(outside)));
        QCOMPARE(worker.nextId(), 2);
        QCOMPARE(worker.threadsStarted(), 1);
    }

    void inlineWhenTheThreadCannotStart_data()
    {
        using Handshake = PlatformHeatmapWorker::Handshake;
        QTest::addColumn<bool>("failStart");
        QTest::addColumn<Handshake>("handshake");
        QTest::newRow("start fails") << true << Handshake::port;
        QTest::newRow("handshake fails") << false << Handshake::wrongMessage;
        QTest::newRow("thread ends before its handshake") << false << Handshake::exit;
        QTest::newRow("handshake never comes") << false << Handshake::silent;
    }

    // However the start goes wrong, the first job completes (inline) instead of waiting for a handshake.
    void inlineWhenTheThreadCannotStart()
    {
        QFETCH(bool, failStart);
        QFETCH(PlatformHeatmapWorker::Handshake, handshake);
        PlatformHeatmapWorker worker;
        PlatformHeatmapWorker::TestHooks hooks;
        if (failStart)
            hooks.failStart = [] { return true; };
        hooks.handshake = handshake;
        // Only a thread that stays silent meets the bound; every other case is decided by what the thread does.
        if (handshake == PlatformHeatmapWorker::Handshake::silent)
            hooks.handshakeTimeout = std::chrono::milliseconds(50);
        worker.setTestHooks(hooks);
        QVERIFY(run(worker.render(pointJob())));
        QVERIFY(worker.isInline());
        QVERIFY(!worker.thread());
        QVERIFY(run(worker.render(pointJob())));
        // Inline jobs take no ids and start nothing more.
        QCOMPARE(worker.nextId(), 0);
        QCOMPARE(worker.threadsStarted(), failStart ? 0 : 1);
    }

    void deadThreadFailsPendingJobsAndIsReplaced()
    {
        auto gate = std::make_shared<Gate>();
        gate->die = true;
        PlatformHeatmapWorker worker;
        worker.setTestHooks(gated(gate));
        const auto first = start(worker, pointJob(1));
        const auto second = start(worker, pointJob());
        QTRY_COMPARE_WITH_TIMEOUT(worker.pendingJobs(), 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(gate->entered.load(), 1, 10000);
        gate->open.release();
        QTRY_VERIFY_WITH_TIMEOUT(first->has_value() && second->has_value(), 10000);
        QVERIFY(!first->value());
        QVERIFY(!second->value());
        QCOMPARE(worker.pendingJobs(), 0);
        const auto third = run(worker.render(pointJob()));
        QVERIFY(third);
        QCOMPARE(worker.threadsStarted(), 2);
        QVERIFY(worker.nextId() >= 3);
    }

    // A job that never answers fails after the time-out like a dead thread's, and the next job gets a new thread.
    void stuckJobTimesOut()
    {
        auto gate = std::make_shared<Gate>();
        PlatformHeatmapWorker worker(std::chrono::milliseconds(200));
        worker.setTestHooks(gated(gate));
        const auto stuck = start(worker, pointJob(1));
        QTRY_VERIFY_WITH_TIMEOUT(stuck->has_value(), 10000);
        QVERIFY(!stuck->value());
        // The replacement's job is not timed: under load it may take longer than the short bound above.
        PlatformHeatmapWorker::TestHooks untimed = gated(gate);
        untimed.jobTimeout = std::chrono::milliseconds(0);
        worker.setTestHooks(untimed);
        QVERIFY(run(worker.render(pointJob())));
        QCOMPARE(worker.threadsStarted(), 2);
        gate->open.release();
    }

    void disposal()
    {
        auto gate = std::make_shared<Gate>();
        auto worker = std::make_unique<PlatformHeatmapWorker>();
        worker->setTestHooks(gated(gate));
        const auto inFlight = start(*worker, pointJob(1));
        QTRY_COMPARE_WITH_TIMEOUT(gate->entered.load(), 1, 10000);
        worker->dispose();
        QVERIFY(inFlight->has_value());
        QVERIFY(!inFlight->value());
        QVERIFY(!run(worker->render(pointJob())));
        QCOMPARE(worker->threadsStarted(), 1);
        QThread *thread = worker->thread();
        QVERIFY(!thread);
        gate->open.release();
        worker.reset();

        PlatformHeatmapWorker unused;
        unused.dispose();
        QVERIFY(!run(unused.render(pointJob())));
        QCOMPARE(unused.threadsStarted(), 0);
    }
};

QObject *createHeatmapWorkerTest()
{
    return new TestHeatmapWorker;
}

#include "heatmap_worker_test.moc"
