/*
 * Drives PlatformExecutor with small jobs and checks the order in which they go out, how many
 * workers start, and what becomes of jobs when a start fails, a token is cancelled, a worker dies
 * or the executor is disposed. Jobs are queued with prepare(), and wait() then runs the task
 * behind a result to its end. Test hooks sit between the two: they make starts or workers fail on
 * demand and note in a SentLog which job went to which worker. A null tile is how a job without a
 * result shows up here. Hooks have to be set before the first prepare(), because that call can
 * already start workers.
 */
#include "engine_pipeline_tests.h"

#include "pipeline/executor/platform_executor.h"
#include "style/filter_ids.h"
#include "support/mvt_writer.h"
#include "support/task_runner.h"

#include <QMutex>
#include <QSet>
#include <QTest>
#include <QThread>

using namespace vme;
using quorvane::test::MvtWriter;

namespace {

// Wraps the awaitable result in a task, which is what the test runner takes. The parameter is
// taken by value so that the coroutine frame owns its copy while suspended.
QCoro::Task<PreparedTilePtr> awaitResult(PrepareResult result)
{
    PreparedTilePtr tile = co_await result;
    co_return tile;
}

PreparedTilePtr wait(const PrepareResult &result)
{
    return quorvane::test::run(awaitResult(result));
}

// Both lines have a class but just the first is "primary", so an equality filter on it matches
// index 0 alone while a "has" filter matches the whole layer.
QByteArray smallTile()
{
    MvtWriter writer;
    auto &layer = writer.addLayer(QStringLiteral("roads"));
    layer.addFeature(MvtWriter::LineString, MvtWriter::line({ { 0, 0 }, { 5, 5 } })).properties
        = { { "class", MvtWriter::string(QStringLiteral("primary")) } };
    layer.addFeature(MvtWriter::LineString, MvtWriter::line({ { 1, 0 }, { 5, 5 } })).properties
        = { { "class", MvtWriter::string(QStringLiteral("minor")) } };
    return writer.write();
}

// `x` tells the jobs apart.
PrepareInput job(int x, std::optional<LayerFilterIds> filterIds = std::nullopt)
{
    PrepareInput input;
    input.z = 5;
    input.x = x;
    input.y = 1;
    input.bytes = smallTile();
    input.usedFields = { { QStringLiteral("roads"), std::nullopt } };
    input.filterIds = std::move(filterIds);
    return input;
}

// Filled by the hook that sees a job leave for a worker. A test appends to just the lists it
// checks, so the others stay empty.
struct SentLog
{
    QList<std::int64_t> xs;
    QList<int> workers;
    QList<int> filterSources;
};

} // namespace

class PlatformExecutorTest : public QObject
{
    Q_OBJECT

private slots:
    // Queues five jobs in scrambled order and expects them to leave by ascending priority number,
    // spread over workers numbered from 1 to 3.
    void fiveJobsRunByPriorityOnAtMostThreeWorkers()
    {
        PlatformExecutor executor;
        SentLog log;
        // The worker hook captures these as raw pointers and runs on worker threads, so they are
        // freed only after dispose() at the end of the test.
        auto *names = new QSet<QString>;
        auto *mutex = new QMutex;
        // The first hook runs at a worker start and fails it by returning true. The second runs on
        // the worker's thread with the job and kills the worker by returning true. The third sees
        // the job being sent, with the worker's number and the count of filter texts sent along.
        executor.setTestHooks({ {},
            [names, mutex](const PrepareInput &) {
                // Up to three workers can be in this hook at once, and QSet has no locking of its
                // own.
                QMutexLocker lock(mutex);
                names->insert(QThread::currentThread()->objectName());
                return false;
            },
            [&log](const PrepareInput &input, int worker, int sources) {
                log.xs.append(input.x);
                log.workers.append(worker);
            } });
        // The priority doubles as the job's x, so the logged xs spell out the order: 50, 10, 40,
        // 20, 30 must leave as 10, 20, 30, 40, 50.
        const int priorities[] = { 50, 10, 40, 20, 30 };
        QList<PrepareResult> results;
        for (int i = 0; i < 5; ++i)
            results.append(executor.prepare(job(priorities[i]), nullptr, priorities[i]));
        // One start per dispatch, three at most.
        QCOMPARE(executor.spawned(), 3);
        // Nothing finishes inside prepare(). Had the first job been sent at once, 50 would head
        // the log instead of 10.
        QVERIFY(!results[0].isDone());
        for (const auto &result : results) {
            const PreparedTilePtr tile = wait(result);
            QVERIFY(tile);
            QCOMPARE(tile->sourceLayer("roads")->features.size(), std::size_t(2));
        }
        QCOMPARE(log.xs, (QList<std::int64_t> { 10, 20, 30, 40, 50 }));
        QVERIFY(executor.spawned() <= 3);
        for (int worker : log.workers)
            QVERIFY(worker >= 1 && worker <= 3);
        executor.dispose();
        QMutexLocker lock(mutex);
        QCOMPARE(*names, QSet<QString> { QStringLiteral("vector-tile-prepare") });
        // A QMutex must not be destroyed while locked, so the lock is given up before the deletes.
        lock.unlock();
        delete names;
        delete mutex;
    }

    // One job is enough to bring up a second worker in reserve, though the job itself goes to
    // worker 1.
    void singleJobStartsTwoWorkers()
    {
        PlatformExecutor executor;
        SentLog log;
        executor.setTestHooks(
            { {}, {}, [&log](const PrepareInput &input, int worker, int) { log.workers.append(worker); } });
        QVERIFY(wait(executor.prepare(job(1), nullptr, 0)));
        // The second worker may report ready after the job is done, so the count is polled instead
        // of compared once.
        QTRY_COMPARE(executor.readyWorkers(), 2);
        QCOMPARE(executor.spawned(), 2);
        QCOMPARE(log.workers, QList<int> { 1 });
    }

    // When the first worker cannot start, the waiting job is prepared on the calling thread and
    // later jobs go the same way without another start being tried.
    void firstStartFailingGoesInlineForGood()
    {
        PlatformExecutor executor;
        int starts = 0;
        executor.setTestHooks({ [&starts] {
                                   ++starts;
                                   return true;
                               },
            {}, {} });
        const int id = *FilterIds::intern(nlohmann::ordered_json::parse(R"(["==", "class", "primary"])"));
        const PrepareResult first = executor.prepare(job(1, LayerFilterIds { { "roads", { id } } }), nullptr, 0);
        // The failed start does not complete the job within prepare(): the result still arrives on
        // a later turn.
        QVERIFY(!first.isDone());
        const PreparedTilePtr tile = wait(first);
        QVERIFY(executor.isInline());
        QVERIFY(tile);
        // Prepared on this thread, without filter results.
        QVERIFY(tile->sourceLayer("roads")->filterMatches.empty());
        const PreparedTilePtr later = wait(executor.prepare(job(2), nullptr, 0));
        QVERIFY(later);
        // Still one start after the second job, which shows that inline mode lasts.
        QCOMPARE(starts, 1);
        QCOMPARE(executor.readyWorkers(), 0);
    }

    // Two starts are under way when the first one fails. The second worker then comes up too late
    // to be of use and must not be counted as ready.
    void workerReadyAfterInlineModeIsEnded()
    {
        PlatformExecutor executor;
        int starts = 0;
        // True for the first call only, so start 1 fails and start 2 goes through.
        executor.setTestHooks({ [&starts] { return ++starts == 1; }, {}, {} });
        const PrepareResult a = executor.prepare(job(1), nullptr, 0);
        const PrepareResult b = executor.prepare(job(2), nullptr, 0);
        QCOMPARE(starts, 2);
        QVERIFY(wait(a));
        QVERIFY(wait(b));
        QVERIFY(executor.isInline());
        // Runs the event loop long enough for the late worker to report. A count that has to stay
        // at 0 cannot be polled for.
        QTest::qWait(50);
        QCOMPARE(executor.readyWorkers(), 0);
    }

    // Covers a job cancelled while still queued, which is not sent at all, and one cancelled once
    // it is sent, which runs but gives no tile. The third job shows that neither disturbs its
    // neighbours.
    void cancellation()
    {
        PlatformExecutor executor;
        SentLog log;
        auto inFlight = std::make_shared<CancellationToken>();
        executor.setTestHooks({ {}, {}, [&log, inFlight](const PrepareInput &input, int, int) {
                                   log.xs.append(input.x);
                                   // Cancelling from inside the sent hook fixes the moment: job 2
                                   // has left the queue but has not answered yet.
                                   if (input.x == 2)
                                       inFlight->cancel();
                               } });
        auto queued = std::make_shared<CancellationToken>();
        const PrepareResult a = executor.prepare(job(1), queued, 0);
        const PrepareResult b = executor.prepare(job(2), inFlight, 1);
        const PrepareResult c = executor.prepare(job(3), nullptr, 2);
        // No event loop has run since prepare(), so job 1 is still waiting in the queue here.
        queued->cancel();
        QVERIFY(!wait(a));
        QVERIFY(!wait(b));
        QVERIFY(wait(c));
        QVERIFY(!log.xs.contains(1));
        QVERIFY(log.xs.contains(2));
    }

    // With a limit of one worker, the second job can run only if the dead worker is replaced.
    void deadWorkerFailsItsJobAndIsReplaced()
    {
        PlatformExecutor executor(1);
        SentLog log;
        executor.setTestHooks({ {}, [](const PrepareInput &input) { return input.x == 666; },
            [&log](const PrepareInput &input, int worker, int) {
                log.xs.append(input.x);
                log.workers.append(worker);
            } });
        const PrepareResult fatal = executor.prepare(job(666), nullptr, 0);
        const PrepareResult after = executor.prepare(job(7), nullptr, 1);
        QVERIFY(!wait(fatal));
        QVERIFY(wait(after));
        // 666 appears once: the job that killed its worker is failed and not tried again.
        QCOMPARE(log.xs, (QList<std::int64_t> { 666, 7 }));
        QCOMPARE(log.workers, (QList<int> { 1, 2 }));
        // Two workers have been started by now, numbers 1 and 2, yet the count is 1: a dead worker
        // no longer counts towards it.
        QCOMPARE(executor.spawned(), 1);
    }

    // A worker keeps the filters it was sent, so the first job carries both texts and the second,
    // on the same worker, carries none but still gets full results.
    void filterTextsGoOncePerWorker()
    {
        PlatformExecutor executor(1);
        SentLog log;
        executor.setTestHooks(
            { {}, {}, [&log](const PrepareInput &, int, int sources) { log.filterSources.append(sources); } });
        const int primary = *FilterIds::intern(nlohmann::ordered_json::parse(R"(["==", "class", "primary"])"));
        const int has = *FilterIds::intern(nlohmann::ordered_json::parse(R"(["has", "class"])"));
        const LayerFilterIds ids { { QStringLiteral("roads"), { primary, has } } };
        const PreparedTilePtr first = wait(executor.prepare(job(1, ids), nullptr, 0));
        const PreparedTilePtr second = wait(executor.prepare(job(2, ids), nullptr, 0));
        QCOMPARE(log.filterSources, (QList<int> { 2, 0 }));
        for (const auto &tile : { first, second }) {
            const FilterMatches &matches = tile->sourceLayer("roads")->filterMatches;
            QCOMPARE(*matches.at(primary), std::vector<std::uint32_t> { 0 });
            // An entry without a list means that all features match, which spares listing both
            // indices.
            QVERIFY(!matches.at(has).has_value());
        }
    }

    // Disposing must settle a queued job with a null tile right away, and a job handed in
    // afterwards comes back settled in the same way.
    void dispose()
    {
        auto executor = std::make_unique<PlatformExecutor>();
        const PrepareResult queued = executor->prepare(job(1), nullptr, 0);
        executor->dispose();
        // The repeated call must change nothing.
        executor->dispose();
        QVERIFY(queued.isDone());
        QVERIFY(!queued.value());
        const PrepareResult after = executor->prepare(job(2), nullptr, 0);
        QVERIFY(after.isDone());
        QVERIFY(!after.value());
        // The worker whose start was pending reports ready after dispose and is ended at once.
        QTest::qWait(50);
        QCOMPARE(executor->readyWorkers(), 0);
        executor.reset();
    }
};

// The test class is local to this source file, so the runner gets it through this function. The
// object has no parent and belongs to the caller.
QObject *createPlatformExecutorTest()
{
    return new PlatformExecutorTest;
}

#include "platform_executor_test.moc"
