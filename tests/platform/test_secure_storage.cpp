/*
 * Runs the same expectations against several secure stores: a map in memory, an indexed store over
 * a deliberately slow map, a store chosen by a probe and, on request, the real keychain. Tests
 * start store calls as coroutine tasks and block on them with QCoro::waitFor, which turns the
 * event loop and rethrows a failure. Starting several tasks before waiting for the first is what
 * makes the calls overlap. Most cases build their own store, but the one on the default instance
 * changes process-wide state and has to put it back.
 */
#include "platform_tests.h"

#include "platform/indexed_secure_storage.h"
#include "platform/keychain_secure_storage.h"
#include "platform/memory_secure_storage.h"
#include "platform/probing_secure_storage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QSemaphore>
#include <QSet>
#include <QTest>
#include <QThread>
#include <QUuid>
#include <qcorotask.h>
#include <qcorotimer.h>

using namespace quorvane;
using namespace std::chrono_literals;

namespace {

// An indexed store over a map whose every operation waits for the event loop first, so that operations started
// together really interleave. Writes of keys in failingKeys fail.
class SlowBackendStorage : public IndexedSecureStorage
{
public:
    // The whole backend, public so that a test can look at it or copy it without going through the
    // store. The index entry lies here beside the values.
    QMap<QString, QString> entries;
    // Looked up by writeEntry alone, so reading or deleting such a key still works.
    QSet<QString> failingKeys;

protected:
    QCoro::Task<std::optional<QString>> readEntry(QString key) override
    {
        // A QCoro task runs at once up to its first suspension. Without this wait each call would
        // finish before the caller could start the next, and nothing would overlap.
        co_await QCoro::sleepFor(1ms);
        // Needed because QMap::value() gives a null string for an absent key, which compares equal
        // to a stored empty text.
        if (!entries.contains(key))
            co_return std::nullopt;
        co_return entries.value(key);
    }
    QCoro::Task<> writeEntry(QString key, QString value) override
    {
        // The key is checked only after the wait, so the set as it stands at that moment decides,
        // not as it was when the write began.
        co_await QCoro::sleepFor(1ms);
        // Throws before the insert, so a refused write leaves an earlier value as it was.
        if (failingKeys.contains(key))
            throw SecureStorageError(QStringLiteral("refused"));
        entries.insert(key, value);
    }
    QCoro::Task<> deleteEntry(QString key) override
    {
        co_await QCoro::sleepFor(1ms);
        // QMap::remove() ignores an absent key, so deleting something never written is no error.
        entries.remove(key);
    }
};

// Gives a new store on each call, so data rows share no entries. An unknown kind gives null, which
// the tests would dereference, so the names in stores_data() must match these.
std::shared_ptr<SecureStorage> makeStore(const QString &kind)
{
    if (kind == QLatin1String("memory"))
        return std::make_shared<MemorySecureStorage>();
    if (kind == QLatin1String("indexed"))
        return std::make_shared<SlowBackendStorage>();
    return nullptr;
}

// Sorts its own copy, so a comparison through it does not depend on the order in which keys()
// lists them.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

class SecureStorageTest : public QObject
{
    Q_OBJECT
private slots:
    // The table shared by the tests that must hold for both kinds of store. Such a test needs its
    // own "_data" function forwarding here, because Qt Test finds the table by that name.
    void stores_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("memory") << QStringLiteral("memory");
        QTest::newRow("indexed backend") << QStringLiteral("indexed");
    }

    void readWriteRemoveAndList_data() { stores_data(); }
    void readWriteRemoveAndList()
    {
        QFETCH(QString, kind);
        auto store = makeStore(kind);
        // A key never written reads as no value and does not throw.
        QCOMPARE(QCoro::waitFor(store->read(QStringLiteral("quorvane_ui_language"))), std::optional<QString>());
        QCOMPARE(QCoro::waitFor(store->keys()), QStringList());

        QCoro::waitFor(store->write(QStringLiteral("quorvane_ui_language"), QStringLiteral("ro")));
        QCoro::waitFor(store->write(QStringLiteral("quorvane_access_token"), QStringLiteral("t1")));
        // The second write to the same key must replace "t1" and must not list the key twice.
        QCoro::waitFor(store->write(QStringLiteral("quorvane_access_token"), QStringLiteral("t2")));
        QCoro::waitFor(store->write(QStringLiteral("quorvane_empty"), QString()));
        // Reading leaves the value in place.
        QCOMPARE(QCoro::waitFor(store->read(QStringLiteral("quorvane_access_token"))), QStringLiteral("t2"));
        QCOMPARE(QCoro::waitFor(store->read(QStringLiteral("quorvane_access_token"))), QStringLiteral("t2"));
        // An empty text is a value, unlike no value.
        QCOMPARE(QCoro::waitFor(store->read(QStringLiteral("quorvane_empty"))), std::optional<QString>(QString()));
        QCOMPARE(sorted(QCoro::waitFor(store->keys())),
            QStringList({ "quorvane_access_token", "quorvane_empty", "quorvane_ui_language" }));

        // Writing no value removes the key, like remove().
        QCoro::waitFor(store->write(QStringLiteral("quorvane_access_token"), std::nullopt));
        QCoro::waitFor(store->remove(QStringLiteral("quorvane_empty")));
        // Removing an unknown key has to complete quietly: waitFor would rethrow an exception and
        // fail the test.
        QCoro::waitFor(store->remove(QStringLiteral("never_written")));
        QCOMPARE(QCoro::waitFor(store->read(QStringLiteral("quorvane_access_token"))), std::optional<QString>());
        QCOMPARE(QCoro::waitFor(store->keys()), QStringList({ "quorvane_ui_language" }));
    }

    void concurrentWritesKeepEveryKey_data() { stores_data(); }
    void concurrentWritesKeepEveryKey()
    {
        QFETCH(QString, kind);
        auto store = makeStore(kind);
        // Two keys that exist beforehand let the batch below mix removals with additions.
        QCoro::waitFor(store->write(QStringLiteral("quorvane_gone_0"), QStringLiteral("x")));
        QCoro::waitFor(store->write(QStringLiteral("quorvane_gone_1"), QStringLiteral("x")));

        std::vector<QCoro::Task<>> pending;
        QStringList expected;
        for (int i = 0; i < 12; ++i) {
            const QString key = QStringLiteral("quorvane_gps_queue_7_%1").arg(i);
            expected << key;
            // Only started here, not awaited. If two writes each read the index, added their own
            // key and wrote it back, the later one would drop the other's key, and the comparison
            // below would miss it.
            pending.push_back(store->write(key, QString::number(i)));
        }
        pending.push_back(store->remove(QStringLiteral("quorvane_gone_0")));
        pending.push_back(store->write(QStringLiteral("quorvane_gone_1"), std::nullopt));
        // Started while the writes are still pending on the slow backend, to check that a listing
        // waits its turn behind them.
        auto listed = store->keys();
        for (auto &task : pending)
            QCoro::waitFor(task);

        // Both sides are sorted as text, which puts "..._10" and "..._11" before "..._2", so the
        // loop order of expected would not match.
        QCOMPARE(sorted(QCoro::waitFor(store->keys())), sorted(expected));
        // keys() started after the writes sees all of them.
        QCOMPARE(sorted(QCoro::waitFor(listed)), sorted(expected));
        for (int i = 0; i < 12; ++i)
            QCOMPARE(QCoro::waitFor(store->read(expected[i])), QString::number(i));
    }

    void indexIsAnEntryOfTheBackend()
    {
        auto store = std::make_shared<SlowBackendStorage>();
        // Written as "b" then "a", while the index is expected as ["a","b"]: it is kept sorted,
        // not in the order of writing.
        QCoro::waitFor(store->write(QStringLiteral("b"), QStringLiteral("2")));
        QCoro::waitFor(store->write(QStringLiteral("a"), QStringLiteral("1")));
        const QJsonDocument index
            = QJsonDocument::fromJson(store->entries.value(IndexedSecureStorage::indexKey()).toUtf8());
        QCOMPARE(index.array(), QJsonArray({ "a", "b" }));

        // A new store over the same backend finds the keys (no cache carried over).
        auto reopened = std::make_shared<SlowBackendStorage>();
        // Copies the index entry along with the values. It is all that the new store can learn its
        // keys from.
        reopened->entries = store->entries;
        QCOMPARE(QCoro::waitFor(reopened->keys()), QStringList({ "a", "b" }));
        // The index entry is not a key of its own and cannot be overwritten through the store.
        QVERIFY(QCoro::waitFor(
            failsWith<SecureStorageError>(reopened->write(IndexedSecureStorage::indexKey(), QStringLiteral("[]")))));
        // Had the "[]" been accepted, this list would now be empty although both values are still
        // stored.
        QCOMPARE(QCoro::waitFor(reopened->keys()), QStringList({ "a", "b" }));
    }

    void failureSurfacesAndLaterOperationsProceed()
    {
        auto store = std::make_shared<SlowBackendStorage>();
        store->failingKeys.insert(QStringLiteral("quorvane_refused"));
        auto failing = store->write(QStringLiteral("quorvane_refused"), QStringLiteral("secret"));
        // Started before the failure of the first write has been collected, so it is already
        // waiting when that one throws.
        auto next = store->write(QStringLiteral("quorvane_fine"), QStringLiteral("ok"));
        QVERIFY(QCoro::waitFor(failsWith<SecureStorageError>(std::move(failing))));
        QCoro::waitFor(next);
        QCOMPARE(QCoro::waitFor(store->read(QStringLiteral("quorvane_fine"))), QStringLiteral("ok"));
        // The refused key may stay listed without a value, but no stored value is ever missing from the list.
        const QStringList keys = QCoro::waitFor(store->keys());
        QVERIFY(keys.contains(QStringLiteral("quorvane_fine")));
        QCOMPARE(QCoro::waitFor(store->read(QStringLiteral("quorvane_refused"))), std::optional<QString>());

        // A failing index write leaves the store usable and consistent with the backend.
        store->failingKeys = { IndexedSecureStorage::indexKey() };
        QVERIFY(QCoro::waitFor(
            failsWith<SecureStorageError>(store->write(QStringLiteral("quorvane_new"), QStringLiteral("v")))));
        // Looks into the map itself: a value stored after its index write failed would exist
        // without being listed.
        QVERIFY(!store->entries.contains(QStringLiteral("quorvane_new")));
        store->failingKeys.clear();
        // Catches a key list held in memory that kept the new key although the index entry was
        // never updated.
        QVERIFY(!QCoro::waitFor(store->keys()).contains(QStringLiteral("quorvane_new")));
        QCoro::waitFor(store->write(QStringLiteral("quorvane_new"), QStringLiteral("v")));
        QVERIFY(QCoro::waitFor(store->keys()).contains(QStringLiteral("quorvane_new")));
    }

    // The probe of the session bus runs off the calling thread: the caller goes on while it hangs, and every call
    // made meanwhile reaches the one store chosen by its answer, in order.
    void probeRunsOffTheCallingThread()
    {
        // Starts with nothing available, so the probe blocks in acquire() until the test releases
        // it. Declared before the store, these locals outlive it, and the callbacks refer to them.
        QSemaphore release;
        // Set on the probe's thread and polled on the test's. Relaxed access is enough, since only
        // the pointer itself is compared and no other data is read on the strength of it.
        QAtomicPointer<QThread> probeThread;
        int made = 0;
        ProbingSecureStorage store(
            [&]() {
                probeThread.storeRelaxed(QThread::currentThread());
                release.acquire();
                // This answer makes the factory return the memory store; true would make it return
                // null.
                return false;
            },
            [&made](bool serviceAnswers) -> std::shared_ptr<SecureStorage> {
                ++made;
                return serviceAnswers ? nullptr : std::make_shared<MemorySecureStorage>();
            });
        auto write = store.write(QStringLiteral("quorvane_a"), QStringLiteral("1"));
        auto read = store.read(QStringLiteral("quorvane_a"));
        QTRY_VERIFY(probeThread.loadRelaxed());
        QVERIFY(probeThread.loadRelaxed() != QThread::currentThread());
        // The probe cannot answer before the release below, so neither call can have completed
        // yet, although both returned to the caller.
        QVERIFY(!write.isReady() && !read.isReady());
        release.release();
        QCoro::waitFor(write);
        // The read was started before the write had finished, yet must see "1": held-back calls
        // keep their order.
        QCOMPARE(QCoro::waitFor(read), std::optional<QString>(QStringLiteral("1")));
        QCOMPARE(QCoro::waitFor(store.keys()), QStringList { QStringLiteral("quorvane_a") });
        // Three calls went through the store, but the factory ran once.
        QCOMPARE(made, 1);
    }

    void defaultInstanceIsInMemory()
    {
        // A null instance drops the one set before, and instance() is then expected to supply a
        // memory store.
        SecureStorage::setInstance(nullptr);
        QVERIFY(dynamic_cast<MemorySecureStorage *>(&SecureStorage::instance()));
        auto mine = std::make_shared<MemorySecureStorage>();
        SecureStorage::setInstance(mine);
        QCOMPARE(&SecureStorage::instance(), mine.get());
        // The instance belongs to the whole process, so leaving this one set would leak into later
        // tests.
        SecureStorage::setInstance(nullptr);
    }

    void realKeychain()
    {
        if (qEnvironmentVariable("QUORVANE_REAL_KEYRING") != QLatin1String("1"))
            QSKIP("Needs an unlocked keyring on the session bus: run through scripts/test (QUORVANE_REAL_KEYRING=1).");
        // With the Secret Service answering, the application gets the keychain store.
        auto chosen = std::dynamic_pointer_cast<ProbingSecureStorage>(SecureStorage::createDefault());
        QVERIFY(chosen);
        // Waiting for chosen() lets the probe finish first, so the cast looks at the store that
        // was really selected.
        QVERIFY(dynamic_cast<KeychainSecureStorage *>(QCoro::waitFor(chosen->chosen())));
        // A service name of its own, so that the test never touches the application's entries.
        const QString service = QStringLiteral("quorvane-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        auto store = std::make_shared<KeychainSecureStorage>(service);
        QCOMPARE(QCoro::waitFor(store->read(QStringLiteral("quorvane_access_token"))), std::optional<QString>());

        std::vector<QCoro::Task<>> pending;
        for (int i = 0; i < 5; ++i)
            pending.push_back(store->write(QStringLiteral("quorvane_k%1").arg(i), QStringLiteral("välue %1").arg(i)));
        for (auto &task : pending)
            QCoro::waitFor(task);
        QCOMPARE(QCoro::waitFor(store->read(QStringLiteral("quorvane_k3"))), QStringLiteral("välue 3"));

        // A second object under the same service name starts with nothing but what the keychain
        // holds, so the listing below proves that index and values were stored there.
        auto reopened = std::make_shared<KeychainSecureStorage>(service);
        QCOMPARE(QCoro::waitFor(reopened->keys()),
            QStringList({ "quorvane_k0", "quorvane_k1", "quorvane_k2", "quorvane_k3", "quorvane_k4" }));
        // The list is fetched once, before the first removal, so removing keys does not disturb
        // the loop. This also clears the test's entries out of the real keyring.
        for (const QString &key : QCoro::waitFor(reopened->keys()))
            QCoro::waitFor(reopened->write(key, std::nullopt));
        QCOMPARE(QCoro::waitFor(reopened->keys()), QStringList());
        // Asks the first object, which read this key earlier. The removal through the other object
        // must show, so a value remembered from that read would fail here.
        QCOMPARE(QCoro::waitFor(store->read(QStringLiteral("quorvane_k3"))), std::optional<QString>());
    }
};

PLATFORM_TEST(SecureStorageTest)
#include "test_secure_storage.moc"
