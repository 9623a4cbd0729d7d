/*
 * Adds a key list to a backend of single entries and runs the public operations one at a time.
 * Each checks its key if it has one, takes a turn and holds it to its end, working on the entry,
 * the index or both. loadIndex() and saveIndex() take no turn themselves, so they must be called
 * while one is held.
 */
#include "platform/indexed_secure_storage.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace quorvane {

IndexedSecureStorage::IndexedSecureStorage()
{
    // The chain starts out completed, so the first operation has nothing to wait for.
    m_tail.complete(true);
}

QString IndexedSecureStorage::indexKey()
{
    return QStringLiteral("quorvane.key-index");
}

void IndexedSecureStorage::checkKey(const QString &key)
{
    if (key.isEmpty())
        throw SecureStorageError(QStringLiteral("empty secure storage key"));
    if (key == indexKey())
        throw SecureStorageError(QStringLiteral("reserved secure storage key"));
}

QCoro::Task<std::unique_ptr<IndexedSecureStorage::Turn>> IndexedSecureStorage::takeTurn()
{
    // The tail is swapped before the first suspension, so turns follow the order of the calls:
    // with A, B and C started in a row, B waits for A's completion and C for B's.
    Completion<bool> previous = m_tail;
    Completion<bool> mine;
    m_tail = mine;
    co_await previous;
    // The Turn completes in its destructor, so an operation that throws still lets the next one
    // start.
    co_return std::make_unique<Turn>(mine);
}

QCoro::Task<QStringList> IndexedSecureStorage::loadIndex()
{
    // co_return of an lvalue moves from it in QCoro's Task: hand out a copy, never the cache itself.
    if (m_index)
        co_return QStringList(*m_index);
    const std::optional<QString> stored = co_await readEntry(indexKey());
    QStringList index;
    if (stored) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8(), &error);
        // Taking a damaged index as empty would let the next write replace it with a list that
        // lacks the existing keys.
        if (error.error != QJsonParseError::NoError || !document.isArray())
            throw SecureStorageError(QStringLiteral("secure storage key index is unreadable"));
        for (const QJsonValue &value : document.array()) {
            if (value.isString() && !value.toString().isEmpty() && !index.contains(value.toString()))
                index << value.toString();
        }
        index.sort();
    }
    m_index = index;
    co_return QStringList(index);
}

QCoro::Task<> IndexedSecureStorage::saveIndex(QStringList index)
{
    index.sort();
    // Forget the cached index first: if the write fails, the next operation reads what the backend really holds.
    m_index.reset();
    co_await writeEntry(
        indexKey(), QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(index)).toJson(QJsonDocument::Compact)));
    // Reached only when the backend accepted the write.
    m_index = index;
}

QCoro::Task<std::optional<QString>> IndexedSecureStorage::read(QString key)
{
    checkKey(key);
    auto turn = co_await takeTurn();
    co_return co_await readEntry(key);
}

QCoro::Task<> IndexedSecureStorage::write(QString key, std::optional<QString> value)
{
    // Handed on before a turn is taken: remove() takes its own, and would wait forever for one
    // held here.
    if (!value) {
        co_await remove(key);
        co_return;
    }
    checkKey(key);
    auto turn = co_await takeTurn();
    QStringList index = co_await loadIndex();
    if (!index.contains(key)) {
        index << key;
        co_await saveIndex(index);
    }
    co_await writeEntry(key, *value);
}

QCoro::Task<> IndexedSecureStorage::remove(QString key)
{
    checkKey(key);
    auto turn = co_await takeTurn();
    co_await deleteEntry(key);
    QStringList index = co_await loadIndex();
    // Removing a key that isn't listed costs no index write.
    if (index.removeAll(key) > 0)
        co_await saveIndex(index);
}

QCoro::Task<QStringList> IndexedSecureStorage::keys()
{
    auto turn = co_await takeTurn();
    co_return co_await loadIndex();
}

} // namespace quorvane
