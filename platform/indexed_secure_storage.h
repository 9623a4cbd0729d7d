#pragma once

#include "platform/completion.h"
#include "platform/secure_storage.h"

namespace quorvane {

// Secure storage over a backend that can only read, write and delete single entries (a keychain cannot list its
// entries). The list of keys is kept as one more entry, a JSON array. Every operation waits for the one before it,
// so concurrent writes never lose index entries and a read sees every write started before it.
//
// A key enters the index before its value is written and leaves it after the value is deleted: a failure midway
// can leave a listed key without a value (read gives nothing), never a stored value that keys() would miss.
class IndexedSecureStorage : public SecureStorage
{
    Q_OBJECT
public:
    IndexedSecureStorage();

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, std::optional<QString> value) override;
    QCoro::Task<> remove(QString key) override;
    QCoro::Task<QStringList> keys() override;

    // The backend entry that holds the key index; refused as a key of its own.
    static QString indexKey();

protected:
    virtual QCoro::Task<std::optional<QString>> readEntry(QString key) = 0;
    virtual QCoro::Task<> writeEntry(QString key, QString value) = 0;
    // Deleting an entry that does not exist is not an error.
    virtual QCoro::Task<> deleteEntry(QString key) = 0;

private:
    // Holds the store's turn until destroyed; the next operation starts then.
    class Turn
    {
    public:
        explicit Turn(Completion<bool> done) : m_done(std::move(done)) { }
        ~Turn() { m_done.complete(true); }
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;

    private:
        Completion<bool> m_done;
    };

    QCoro::Task<std::unique_ptr<Turn>> takeTurn();
    QCoro::Task<QStringList> loadIndex();
    QCoro::Task<> saveIndex(QStringList index);
    static void checkKey(const QString &key);

    Completion<bool> m_tail;
    std::optional<QStringList> m_index;
};

} // namespace quorvane
