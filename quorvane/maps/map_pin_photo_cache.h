#pragma once

#include "platform/completion.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QQueue>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace quorvane {

// Thumbnails of place photos: at most two reads run at once (the others wait in turn), one read per place shared by
// every caller, and at most 128 photos kept while the places listed last are preferred.
class MapPinPhotoCache : public QObject
{
    Q_OBJECT
public:
    static constexpr int maxReads = 2;
    static constexpr int maxEntries = 128;
    using Loader = std::function<QCoro::Task<QByteArray>()>;

    explicit MapPinPhotoCache(QObject *parent = nullptr);

    // One place of a list: its id as text, whether it has a photo and the text form of its photo version.
    struct Listed
    {
        QString id;
        bool hasPhoto = false;
        QString version;
        friend bool operator==(const Listed &, const Listed &) = default;
    };
    // Takes the current place list: drops the photo of every listed place without a photo or whose photo version
    // changed, remembers the versions, and trims the cache to 128 photos, places no longer listed first. The list of
    // the last call again, with no photo read, arrived or dropped since, changes nothing and is passed over.
    void accept(const QJsonArray &pins);
    // The same for a list its owner has already read.
    void accept(const QList<Listed> &places);
    // The photo's bytes: the first call for an id schedules loader() and later calls share its read. A read that
    // succeeds keeps the bytes; one that fails forgets the id, calls onFailure and gives none.
    QCoro::Task<std::optional<QByteArray>> get(QString id, Loader loader, std::function<void()> onFailure);
    // The bytes already loaded for a place.
    std::optional<QByteArray> bytes(const QString &id) const;
    bool hasBytes(const QString &id) const { return m_bytes.contains(id); }
    // A number that changes whenever a read starts or ends or photos are kept or dropped: while it stays the same,
    // hasBytes and loading give the same answers.
    quint64 revision() const { return m_revision; }
    bool loading(const QString &id) const { return m_reads.contains(id); }
    int running() const { return m_running; }
    int size() const { return int(m_bytes.size()); }
    bool hasVersion(const QString &id) const { return m_versions.contains(id); }
    // Whether a photo is held or being read for the place.
    bool holds(const QString &id) const { return m_bytes.contains(id) || m_reads.contains(id); }
    void forget(const QString &id);
    void clear();

signals:
    // A photo arrived.
    void loaded(const QString &id);

private:
    struct Read
    {
        Loader loader;
        QList<std::function<void()>> failures;
        QList<Completion<std::optional<QByteArray>>> waiters;
        quint64 generation = 0;
    };
    void pump();
    QCoro::Task<> run(QString id, quint64 generation);

    QHash<QString, QByteArray> m_bytes;
    QList<QString> m_order; // ids of m_bytes, oldest first
    struct Version
    {
        QString text;
        quint64 listed = 0; // the accept that listed the place last
    };
    QHash<QString, Version> m_versions;
    quint64 m_accepts = 0;
    QHash<QString, Read> m_reads;
    QQueue<QString> m_queue;
    // The list of the last accept and the revision it left.
    QList<Listed> m_lastListed;
    quint64 m_revision = 1;
    quint64 m_acceptedRevision = 0;
    int m_running = 0;
    quint64 m_generation = 0;
};

} // namespace quorvane
