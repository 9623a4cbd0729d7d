#pragma once

#include <QJsonArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <stdexcept>

namespace quorvane {

class SecureStorage;

// The queue is damaged or changed under the reader ("Invalid GPS queue manifest", "GPS page unavailable",
// "Incomplete GPS page", "GPS acknowledgement does not match queue head"). Nothing was changed.
class GpsQueueStateError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The head and tail positions of a paged queue, 0 <= head <= tail.
struct GpsQueueManifestRecord
{
    qint64 head = 0;
    qint64 tail = 0;
};

// The GPS points of one member's shift that wait to be uploaded, kept in the secure storage in pages of 100 under
// the queue key K: the manifest {"head", "tail"} under K + ":v2" and page n under K + ":v2:page:" + n. The older
// format, one JSON array under K itself, is turned into pages on first use. Points leave the queue only through
// acknowledge(), after the backend took them; the queue holds no lock itself (the client serialises its use).
class GpsPageQueue
{
public:
    static constexpr int pageSize = 100;

    GpsPageQueue(SecureStorage *storage, QString key);

    const QString &key() const { return m_key; }
    QString manifest() const;
    QString page(qint64 n) const;

    // The first points of the queue, at most 100, in queue order.
    QCoro::Task<QJsonArray> read();
    // Drops the given points, which must be exactly the points at the head, in order (compared by `recorded_at`).
    QCoro::Task<> acknowledge(QJsonArray points);
    // The manifest, migrating the older format first when needed.
    QCoro::Task<GpsQueueManifestRecord> state();

    // The queue's data was erased: every later operation fails without touching the storage, so that an upload
    // still running cannot write the queue back.
    void retire() { m_retired = true; }

private:
    QCoro::Task<QJsonArray> readHead(GpsQueueManifestRecord manifest, qint64 limit);
    QCoro::Task<> writeManifest(GpsQueueManifestRecord manifest);

    SecureStorage *m_storage;
    QString m_key;
    bool m_retired = false;
};

} // namespace quorvane
