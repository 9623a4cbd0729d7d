/*
 * Checks a least-recently-used cache bounded by entry count and cost, the sharing of one running
 * load between callers, the cancellation token joined from those callers, and the masking of keys
 * in text. The cache tests see evictions through a callback that appends to a local list. The
 * flight tests start loads that sleep briefly, so that a second caller can join before the first
 * load ends, and then run the shared results to completion.
 */
#include "engine_sources_tests.h"

#include "support/task_runner.h"

#include "cache/lru_cache.h"
#include "cache/single_flight.h"
#include "core/redact_keys.h"

#include <QTest>

#include <qcoro/qcorotimer.h>

using namespace vme;

namespace {

// QCoro::Task starts at once and the counter goes up before the sleep, so it counts loads begun,
// not loads finished. The shared pointer is held by the coroutine and keeps the counter alive
// until then.
QCoro::Task<int> slowValue(int value, std::shared_ptr<int> calls)
{
    ++*calls;
    co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    co_return value;
}

QCoro::Task<int> failing()
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    throw std::runtime_error("loader failed");
}

// Wraps a shared result in a task that the runner can take. The parameter is a copy, so it lives
// as long as the coroutine.
QCoro::Task<int> awaitResult(SharedResult<int> result)
{
    co_return co_await result;
}

class MemoryCacheTest : public QObject
{
    Q_OBJECT

private slots:
    void evictsLeastRecent()
    {
        QStringList evicted;
        LruCache<QString, int> cache(2, std::nullopt, {}, [&](const QString &k, int) { evicted.append(k); });
        cache.put("a", 1);
        cache.put("b", 2);
        // This get makes "a" more recent than "b". Without it, adding "c" to the two-entry cache
        // would push out "a".
        QCOMPARE(cache.get("a"), std::optional<int>(1));
        cache.put("c", 3);
        QCOMPARE(evicted, QStringList { "b" });
        QVERIFY(cache.containsKey("a"));
        QVERIFY(!cache.containsKey("b"));
    }

    // A get through a hint answers as a plain get, with the same recency order, whatever happened to the cache
    // between two asks: the same script runs on a hinted and a plain cache.
    void hintedGetAnswersAsPlainGet_data()
    {
        QTest::addColumn<QString>("between");
        QTest::newRow("nothing") << "";
        QTest::newRow("another key added") << "put c";
        QTest::newRow("the key evicted") << "put c put d";
        QTest::newRow("the key removed") << "remove a";
        QTest::newRow("the key removed and put again") << "remove a put a";
        QTest::newRow("the key replaced") << "put a";
        QTest::newRow("cleared") << "clear";
        QTest::newRow("another key removed") << "remove b";
        QTest::newRow("asked of a moved cache") << "move";
    }
    void hintedGetAnswersAsPlainGet()
    {
        QFETCH(QString, between);
        LruCache<QString, int> hinted(3), plain(3);
        int next = 10;
        // Puts the same value into both caches. The counter moves on only in the second put, so
        // "a", "b" and "e" get 10, 11 and 12.
        const auto bothPut = [&](const QString &key) {
            hinted.put(key, next);
            plain.put(key, next++);
        };
        bothPut("a");
        bothPut("b");
        // Filled by the first get and handed to each later one, so after the script it may
        // describe a state that is gone.
        LruCache<QString, int>::Hint hint;
        QCOMPARE(hinted.get("a", hint), plain.get("a"));
        // Puts another key in front of "a", so the hinted get below has to move "a" back to the
        // most recent place, not just return its value.
        bothPut("e");
        QCOMPARE(hinted.get("a", hint), plain.get("a"));
        LruCache<QString, int> *asked = &hinted;
        std::optional<LruCache<QString, int>> moved;
        // Skipping empty parts makes the empty script run no step at all.
        const QStringList words = between.split(' ', Qt::SkipEmptyParts);
        for (qsizetype i = 0; i < words.size(); ++i) {
            if (words[i] == "put") {
                // The key is the next word, so the index moves past it here. "clear" and "move"
                // take no key.
                bothPut(words[++i]);
            } else if (words[i] == "remove") {
                QCOMPARE(hinted.remove(words[i + 1]), plain.remove(words[i + 1]));
                ++i;
            } else if (words[i] == "clear") {
                hinted.clear();
                plain.clear();
            } else if (words[i] == "move") {
                // From here the moved cache is asked, with a hint that was obtained from the old
                // one.
                moved.emplace(std::move(hinted));
                asked = &*moved;
            }
        }
        // The second round asks with whatever hint the first left behind, also when the key was
        // missing. Comparing the keys after each get checks the recency order as well.
        for (int round = 0; round < 2; ++round) {
            QCOMPARE(asked->get("a", hint), plain.get("a"));
            QCOMPARE(asked->keys(), plain.keys());
        }
    }

    void costBudget()
    {
        QStringList evicted;
        // Up to 10 entries with a total cost of 10, where each value is its own cost.
        LruCache<QString, int> cache(
            10, 10, [](int v) { return std::int64_t(v); }, [&](const QString &k, int) { evicted.append(k); });
        cache.put("big", 50);
        QVERIFY(cache.containsKey("big")); // a single value over the budget stays
        QCOMPARE(cache.totalCost(), 50);
        // The total would be 51, so the older entry of 50 goes and a cost of 1 is left.
        cache.put("small", 1);
        QCOMPARE(evicted, QStringList { "big" });
        QCOMPARE(cache.totalCost(), 1);
        cache.setMaxCost(0);
        QCOMPARE(cache.size(), 1); // the last entry is never evicted by cost alone
    }

    void evictionCallbacks()
    {
        auto shared = std::make_shared<int>(1);
        QList<int> evicted;
        LruCache<QString, std::shared_ptr<int>> cache(
            4, std::nullopt, {}, [&](const QString &, const std::shared_ptr<int> &v) { evicted.append(*v); });
        cache.put("a", shared);
        cache.put("a", shared);
        QVERIFY(evicted.isEmpty()); // the very same object again
        // A different object under the same key counts as an eviction of the old one, and the
        // callback gets the old value.
        cache.put("a", std::make_shared<int>(2));
        QCOMPARE(evicted, QList<int> { 1 });
        cache.put("b", std::make_shared<int>(3));
        QCOMPARE(*cache.remove("b").value(), 3);
        QCOMPARE(evicted, QList<int> { 1 }); // remove never evicts
        cache.put("c", std::make_shared<int>(4));
        // Stays -1 unless clear reaches the eviction callback.
        int sizeDuringClear = -1;
        LruCache<QString, int> probe(4, std::nullopt, {}, [&](const QString &, int) { sizeDuringClear = 0; });
        probe.put("x", 1);
        probe.clear();
        QCOMPARE(sizeDuringClear, 0);
        QCOMPARE(probe.size(), 0);
        // At this point "a" holds 2 and "c" holds 4. The 3 of "b" is absent from the list because
        // remove handed it back to the caller.
        cache.clear();
        QCOMPARE(evicted, (QList<int> { 1, 2, 4 })); // least recent first
        cache.put("d", std::make_shared<int>(5));
        cache.put("e", std::make_shared<int>(6));
        // Unlike remove, removing by a condition does report the entry as evicted.
        cache.removeWhere([](const QString &k, const std::shared_ptr<int> &) { return k == "e"; });
        QCOMPARE(evicted.last(), 6);
        QVERIFY(cache.containsKey("d"));
    }

    void singleFlightSharesOneLoad()
    {
        SingleFlight<QString, int> flights;
        auto calls = std::make_shared<int>(0);
        auto loader = [calls](std::shared_ptr<JoinedCancellationToken>) { return slowValue(7, calls); };
        auto first = flights.run("k", loader);
        auto second = flights.run("k", loader);
        QVERIFY(first.sameAs(second));
        QCOMPARE(quorvane::test::run(awaitResult(first)), 7);
        QCOMPARE(quorvane::test::run(awaitResult(second)), 7);
        QCOMPARE(*calls, 1);
        // The key leaves with the finished flight. Flights share running loads and do not cache
        // results, which is why the next run raises the count to 2.
        QVERIFY(!flights.contains("k"));
        // A new run after completion starts a new load.
        QCOMPARE(quorvane::test::run(awaitResult(flights.run("k", loader))), 7);
        QCOMPARE(*calls, 2);
    }

    // The loader sleeps before it throws, so the second run joins a flight that has not failed
    // yet. Both waiters get the exception, and a failure frees the key just as a success does.
    void singleFlightPassesErrors()
    {
        SingleFlight<QString, int> flights;
        auto a = flights.run("k", [](auto) { return failing(); });
        auto b = flights.run("k", [](auto) { return failing(); });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, quorvane::test::run(awaitResult(a)));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, quorvane::test::run(awaitResult(b)));
        QVERIFY(!flights.contains("k"));
    }

    // The load's token counts as cancelled only once each caller that joined has cancelled: with A
    // alone it runs on, with A and B it stops.
    void joinedCancellation()
    {
        SingleFlight<QString, int> flights;
        std::shared_ptr<JoinedCancellationToken> seen;
        auto calls = std::make_shared<int>(0);
        auto tokenA = std::make_shared<CancellationToken>();
        auto tokenB = std::make_shared<CancellationToken>();
        auto loader = [&seen, calls](std::shared_ptr<JoinedCancellationToken> token) {
            // Set again on each call of the loader, so this is the token of the latest load.
            seen = token;
            return slowValue(1, calls);
        };
        auto result = flights.run("k", loader, tokenA);
        flights.run("k", loader, tokenB);
        tokenA->cancel();
        QVERIFY(!seen->isCancelled());
        tokenB->cancel();
        QVERIFY(seen->isCancelled());
        flights.run("k", loader); // a caller without a token keeps it alive
        QVERIFY(!seen->isCancelled());
        quorvane::test::run(awaitResult(result));

        // A token nobody has joined is not cancelled, although "all callers have cancelled" would
        // hold for none. It can still be cancelled directly.
        JoinedCancellationToken empty;
        QVERIFY(!empty.isCancelled());
        empty.cancel();
        QVERIFY(empty.isCancelled());
        QVERIFY(!CancellationToken::none()->isCancelled());
    }

    // Only the value is masked, up to the next "&", "#" or ")", so the name keeps its case and the
    // text behind it survives. The name must match as a whole: "monkey" and "mykey" only end in
    // "key" and stay as they are.
    void redaction_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("access token") << "https://h/t.json?access_token=abc123&x=1"
                                      << "https://h/t.json?access_token=***&x=1";
        QTest::newRow("mixed case keeps name") << "https://h/?Access_Token=SECRET#frag"
                                               << "https://h/?Access_Token=***#frag";
        QTest::newRow("key after &") << "u?a=1&key=zz"
                                     << "u?a=1&key=***";
        QTest::newRow("apikey in text") << "failed: (https://h/x?apikey=q1) done"
                                        << "failed: (https://h/x?apikey=***) done";
        QTest::newRow("monkey untouched") << "u?monkey=1&mykey=2"
                                          << "u?monkey=1&mykey=2";
        QTest::newRow("empty value untouched") << "u?token=&b=2"
                                               << "u?token=&b=2";
    }
    void redaction()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(redactKeys(input), expected);
    }
};

} // namespace

QObject *createMemoryCacheTest()
{
    return new MemoryCacheTest;
}

#include "memory_cache_test.moc"
