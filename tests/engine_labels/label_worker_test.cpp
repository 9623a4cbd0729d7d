// The label worker: message order, mirrors and subsets, the mirror table's bound, passes and generations.
#include "engine_labels_tests.h"
#include "label_fixtures.h"

#include "labels/label_worker.h"

#include <QTest>
#include <QThread>

using namespace vme;
using namespace labelfixtures;

namespace {

// One label layer shared by every test here; the JSON feeds both the theme parsed on the test side
// and the style installed in the worker, so both describe the same symbol layer.
const QString workerStyle = symbolStyle(QStringLiteral(R"("text-field": "{name}", "text-size": 16)"));

// Parses the style into a shared document and pairs it with the source name "labels". The parse
// throws on malformed JSON, so a broken style string ends the test before any worker call.
LabelWorkerStyle styleOf(const QString &json)
{
    return LabelWorkerStyle { std::make_shared<nlohmann::ordered_json>(
                                  nlohmann::ordered_json::parse(json.toStdString())),
        QStringLiteral("labels") };
}

// Builds a new list on each call, which the worker treats as a new mirror even when the contents
// are equal. Candidates sit 120 apart on one row: a count of 3 with the default x0 gives x = 50,
// 170 and 290, with texts "Lugar 0" to "Lugar 2".
SymbolListPtr listOf(const SymbolThemeLayer &layer, int count, double x0 = 50)
{
    auto list = std::make_shared<SymbolList>();
    for (int i = 0; i < count; ++i)
        list->append(
            candidate(layer, 0, { x0 + i * 120.0, 100 }, QStringLiteral("Lugar %1").arg(i), TileKey(10, 0, 0), i));
    return list;
}

// Each test creates its own worker, so mirror ids and generations start afresh. Tests watch
// outgoing messages through onPosted and use the QTRY macros to run the event loop until the
// worker thread has answered.
class LabelWorkerTest : public QObject
{
    Q_OBJECT

private slots:
    void messagesKeepTheirOrder()
    {
        auto theme = themeOf(workerStyle);
        IsolateLabelWorker worker;
        QStringList posted;
        worker.onPosted = [&](const labelworker::Message &m) { posted.append(labelworker::nameOf(m)); };
        // Sent before the worker announced itself: queued, then posted in order.
        QVERIFY(!worker.isReady());
        worker.install(styleOf(workerStyle));
        // The id comes back at once, although the worker is not ready, so the Drop below can name
        // a mirror whose message is still queued.
        const int id = worker.mirror(listOf(symbolLayer(*theme), 2), [] { return LabelMirror(); });
        worker.send(labelworker::Drop { id });
        QTRY_VERIFY_WITH_TIMEOUT(worker.isReady(), 10000);
        QCOMPARE(posted, (QStringList { QStringLiteral("install"), QStringLiteral("mirror"), QStringLiteral("drop") }));
        QCOMPARE(worker.thread()->objectName(), QStringLiteral("vector_map_engine labels"));
    }

    void mirrorsAndSubsets()
    {
        auto theme = themeOf(workerStyle);
        IsolateLabelWorker worker;
        QList<labelworker::Message> posted;
        worker.onPosted = [&](const labelworker::Message &m) { posted.append(m); };
        worker.install(styleOf(workerStyle));
        // Once the worker is ready, messages reach onPosted within the sending call, which lets
        // the checks below read posted without waiting.
        QTRY_VERIFY_WITH_TIMEOUT(worker.isReady(), 10000);
        auto list = listOf(symbolLayer(*theme), 6);
        int builds = 0;
        const auto build = [&] {
            ++builds;
            return LabelMirror();
        };
        // The second call with the same list pointer returns the same id and leaves builds at 1:
        // the builder runs only for a list that needs a full mirror.
        const int first = worker.mirror(list, build);
        QCOMPARE(worker.mirror(list, build), first);
        QCOMPARE(builds, 1);
        // A different list made only of entries from a mirrored one gets its own id but no build.
        // It is sent as positions in the base list, here 3 and 5.
        auto subset = std::make_shared<SymbolList>(SymbolList { (*list)[3], (*list)[5] });
        const int second = worker.mirror(subset, build);
        QCOMPARE(builds, 1);
        QVERIFY(second != first);
        const auto &last = std::get<labelworker::Subset>(posted.last());
        QCOMPARE(last.id, second);
        QCOMPARE(last.base, first);
        QCOMPARE(last.indexes, (QList<qint32> { 3, 5 }));
    }

    void mirrorTableBound()
    {
        auto theme = themeOf(workerStyle);
        IsolateLabelWorker worker;
        QStringList posted;
        QList<int> dropped;
        worker.onPosted = [&](const labelworker::Message &m) {
            posted.append(labelworker::nameOf(m));
            if (auto drop = std::get_if<labelworker::Drop>(&m))
                dropped.append(drop->id);
        };
        worker.install(styleOf(workerStyle));
        QTRY_VERIFY_WITH_TIMEOUT(worker.isReady(), 10000);
        // Holds on to all the lists, so each of the 256 stays a distinct live object; the first
        // ten are used again with the second worker below.
        std::vector<SymbolListPtr> lists;
        for (int i = 0; i < 256; ++i) {
            lists.push_back(listOf(symbolLayer(*theme), 1));
            worker.mirror(lists.back(), [] { return LabelMirror(); });
        }
        // Touch the first so that the second is the least recently used.
        worker.mirror(lists.front(), [] { return LabelMirror(); });
        // 256 mirrors fit without a drop, and touching a known one adds none. The 257th list
        // forces out one entry: ids count from 0, so the second list, now the least recently used,
        // is id 1.
        QVERIFY(dropped.isEmpty());
        lists.push_back(listOf(symbolLayer(*theme), 1));
        worker.mirror(lists.back(), [] { return LabelMirror(); });
        QCOMPARE(dropped, QList<int> { 1 });

        // An install drops every mirror first, then installs the next generation.
        IsolateLabelWorker fresh;
        QStringList names;
        int generation = 0;
        fresh.onPosted = [&](const labelworker::Message &m) {
            names.append(labelworker::nameOf(m));
            if (auto install = std::get_if<labelworker::Install>(&m))
                generation = install->generation;
        };
        fresh.install(styleOf(workerStyle));
        QTRY_VERIFY_WITH_TIMEOUT(fresh.isReady(), 10000);
        for (int i = 0; i < 10; ++i)
            fresh.mirror(lists[std::size_t(i)], [] { return LabelMirror(); });
        // Forgets the first install and the ten mirrors, so the 11 names counted next come from
        // the second install alone: ten drops, then the install, which carries generation 2.
        names.clear();
        fresh.install(styleOf(workerStyle));
        QCOMPARE(names.size(), 11);
        QCOMPARE(names.count(QStringLiteral("drop")), 10);
        QCOMPARE(names.last(), QStringLiteral("install"));
        QCOMPARE(generation, 2);
    }

    void passesAndGenerations()
    {
        auto theme = themeOf(workerStyle);
        const auto &layer = symbolLayer(*theme);
        LabelPainter painter;
        IsolateLabelWorker worker;
        worker.install(styleOf(workerStyle));
        QTRY_VERIFY_WITH_TIMEOUT(worker.isReady(), 10000);
        painter.setWorker(&worker);
        auto kept = listOf(layer, 3);
        auto other = listOf(layer, 2, 60);
        // The texts are laid out (as the symbols job does) so that the mirrors carry their sizes.
        painter.prewarm(*kept, 0, {}, 10);
        const int keptId = worker.mirror(kept, [&] { return painter.mirrorOf(*kept); });
        const int otherId = worker.mirror(other, [&] { return painter.mirrorOf(*other); });
        // Messages keep their order, so this mirror is gone by the time the pass below runs, while
        // the request still refers to its id.
        worker.send(labelworker::Drop { otherId });

        LabelPassRequest request;
        request.id = 41;
        request.width = 1000;
        request.height = 800;
        request.zoom = 10;
        request.tiles.append(LabelPassTile { { 11, 12, 13 }, keptId, 0, 0, 0, false, 0, 1 });
        // Refers to the dropped mirror, so this tile is counted as the one missing cohort and its
        // ids 21 and 22 do not appear among the winners.
        request.tiles.append(LabelPassTile { { 21, 22 }, otherId, 3, 0, 300, false, 0, 1 });
        std::optional<LabelPassReply> reply;
        worker.requestPass(request, [&](const LabelPassReply &r) { reply = r; });
        QTRY_VERIFY_WITH_TIMEOUT(reply.has_value(), 10000);
        QCOMPARE(reply->id, 41);
        QCOMPARE(reply->missingCohorts, 1);
        // All three kept candidates win. The reply lists run in parallel, one entry per winner: 11
        // pairs with copy 0 and a zero textDropped byte, meaning its text stays.
        QCOMPARE(reply->winners, (QList<qint32> { 11, 12, 13 }));
        QCOMPARE(reply->copies, (QList<qint32> { 0, 1, 2 }));
        QCOMPARE(reply->textDropped, QByteArray(3, '\0'));
        QCOMPARE(worker.pendingPasses(), 0);

        // A pass of an older generation builds nothing: empty lists and no missing cohort. Its reply reaches no
        // callback of the current generation.
        std::optional<LabelPassReply> stale;
        // The event loop does not run between this request and the install, so the reply cannot be
        // delivered first. The install forgets the pending callback, which is why the pending
        // count is already 0.
        worker.requestPass(request, [&](const LabelPassReply &r) { stale = r; });
        worker.install(styleOf(workerStyle));
        QCOMPARE(worker.pendingPasses(), 0);
        request.id = 42;
        std::optional<LabelPassReply> old;
        worker.requestPass(request, [&](const LabelPassReply &r) { old = r; });
        worker.send(labelworker::Pass { 1, request });
        // Despite its name, old belongs to the current generation. Waiting for it gives the
        // earlier reply time to arrive, so the check on stale is not made too soon.
        QTRY_VERIFY_WITH_TIMEOUT(old.has_value(), 10000);
        QVERIFY(!stale);
    }

    void failedWorkerDropsEverything()
    {
        auto theme = themeOf(workerStyle);
        LabelPainter painter;
        IsolateLabelWorker worker;
        worker.install(styleOf(workerStyle));
        QTRY_VERIFY_WITH_TIMEOUT(worker.isReady(), 10000);
        painter.setWorker(&worker);
        int posted = 0;
        // Set after the worker is ready, so the install is not counted and the first painter
        // mirror brings the count to exactly 1.
        worker.onPosted = [&](const labelworker::Message &) { ++posted; };
        painter.mirror(listOf(symbolLayer(*theme), 2));
        QCOMPARE(posted, 1);
        // Ending the thread's event loop is what turns the worker to failed. After that, neither a
        // new list nor a direct send posts anything, so the count stays at 1.
        worker.thread()->quit();
        QTRY_VERIFY_WITH_TIMEOUT(worker.isFailed(), 10000);
        painter.mirror(listOf(symbolLayer(*theme), 2));
        worker.send(labelworker::Drop { 0 });
        QCOMPARE(posted, 1);
    }
};

} // namespace

// The test class has internal linkage, so other files can reach it only through this function. The
// object has no parent; the caller takes ownership.
QObject *createLabelWorkerTest()
{
    return new LabelWorkerTest;
}

#include "label_worker_test.moc"
