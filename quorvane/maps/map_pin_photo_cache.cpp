/*
 * Keeps place photos in memory by place id and runs the reads that fetch them. get joins or
 * creates the id's entry in m_reads, pump starts queued ids while fewer than maxReads run, and run
 * awaits the loader, stores the bytes and answers the waiters. accept and forget change the same
 * tables, so an entry may vanish while its loader is still awaited; the generation number lets run
 * tell its own entry from a later one. m_revision moves with each change to photos or reads, which
 * lets accept skip a repeated list.
 */
#include "quorvane/maps/map_pin_photo_cache.h"

#include "quorvane/core/json_values.h"

#include <QJsonObject>
#include <QPointer>

namespace quorvane {

MapPinPhotoCache::MapPinPhotoCache(QObject *parent) : QObject(parent) { }

void MapPinPhotoCache::accept(const QJsonArray &pins)
{
    QList<Listed> places;
    places.reserve(pins.size());
    for (const QJsonValue &value : pins) {
        if (!value.isObject())
            continue;
        const QJsonObject pin = value.toObject();
        places.append(Listed { jsonText(pin.value(QLatin1StringView("id"))),
            pin.value(QLatin1StringView("has_photo")) == QJsonValue(true),
            jsonText(pin.value(QLatin1StringView("photo_version"))) });
    }
    accept(places);
}

void MapPinPhotoCache::accept(const QList<Listed> &places)
{
    if (m_acceptedRevision == m_revision && places == m_lastListed)
        return;
    // Every place of the list is stamped with this accept's number: that stamp is what "still listed" means below.
    const quint64 serial = ++m_accepts;
    qsizetype stamped = 0;
    for (const Listed &place : places) {
        if (place.id.isEmpty())
            continue;
        auto seen = m_versions.find(place.id);
        // A place without a remembered version does not count as changed, so a photo fetched
        // before its first listing survives that listing.
        const bool changed = seen != m_versions.end() && seen->text != place.version;
        if ((!place.hasPhoto || changed) && holds(place.id)) {
            forget(place.id);
            seen = m_versions.find(place.id);
        }
        if (seen == m_versions.end())
            seen = m_versions.insert(place.id, Version {});
        // Counts distinct ids: a list of a, b, a gives 2. The purge of m_versions below may stop
        // as soon as no more entries than that remain.
        if (seen->listed != serial)
            ++stamped;
        seen->text = place.version;
        seen->listed = serial;
    }
    const auto listed = [this, serial](const QString &id) {
        const auto found = m_versions.constFind(id);
        return found != m_versions.constEnd() && found->listed == serial;
    };
    // The index moves on only past a photo that stays, because removeAt shifts the next id into
    // place i.
    for (qsizetype i = 0; m_bytes.size() > maxEntries && i < m_order.size();) {
        if (!listed(m_order[i])) {
            ++m_revision;
            m_bytes.remove(m_order[i]);
            m_order.removeAt(i);
        } else {
            ++i;
        }
    }
    // Versions are kept only for places still listed or still held.
    for (auto it = m_versions.begin(); m_versions.size() > stamped && it != m_versions.end();) {
        if (it->listed != serial && !m_bytes.contains(it.key()) && !m_reads.contains(it.key()))
            it = m_versions.erase(it);
        else
            ++it;
    }
    m_lastListed = places;
    // Taken after this call's own drops have raised m_revision, or the same list would look new
    // next time.
    m_acceptedRevision = m_revision;
}

QCoro::Task<std::optional<QByteArray>> MapPinPhotoCache::get(
    QString id, Loader loader, std::function<void()> onFailure)
{
    if (const auto found = m_bytes.constFind(id); found != m_bytes.constEnd())
        co_return *found;
    Completion<std::optional<QByteArray>> done;
    auto read = m_reads.find(id);
    if (read == m_reads.end()) {
        // Only the first caller's loader is kept. Later callers add just their failure callback
        // and their waiter.
        read = m_reads.insert(id, Read { std::move(loader), {}, {}, ++m_generation });
        m_queue.enqueue(id);
        ++m_revision;
    }
    if (onFailure)
        read->failures.append(std::move(onFailure));
    // The waiter must be listed before pump: a QCoro task starts at once, so a loader that
    // finishes without suspending is answered inside that call.
    read->waiters.append(done);
    pump();
    co_return co_await done;
}

std::optional<QByteArray> MapPinPhotoCache::bytes(const QString &id) const
{
    const auto found = m_bytes.constFind(id);
    if (found == m_bytes.constEnd())
        return std::nullopt;
    return *found;
}

// Does not stop a loader that has started; it keeps its place in m_running until it ends. The
// failure callbacks of a dropped read are not called.
void MapPinPhotoCache::forget(const QString &id)
{
    ++m_revision;
    m_bytes.remove(id);
    m_order.removeAll(id);
    // A read under way for the id is dropped: its answer is no longer kept and its waiters get none.
    if (const auto read = m_reads.find(id); read != m_reads.end()) {
        for (Completion<std::optional<QByteArray>> &waiter : read->waiters)
            waiter.complete(std::nullopt);
        m_reads.erase(read);
        m_queue.removeAll(id);
    }
}

void MapPinPhotoCache::clear()
{
    // The ids are copied first because forget erases from m_reads.
    const QList<QString> reading = m_reads.keys();
    for (const QString &id : reading)
        forget(id);
    m_bytes.clear();
    m_order.clear();
    m_versions.clear();
    m_lastListed.clear();
    ++m_revision;
}

void MapPinPhotoCache::pump()
{
    while (m_running < maxReads && !m_queue.isEmpty()) {
        const QString id = m_queue.dequeue();
        const auto read = m_reads.constFind(id);
        if (read == m_reads.constEnd())
            continue;
        ++m_running;
        run(id, read->generation);
    }
}

QCoro::Task<> MapPinPhotoCache::run(QString id, quint64 generation)
{
    QPointer<MapPinPhotoCache> self(this);
    std::optional<QByteArray> bytes;
    try {
        QCoro::Task<QByteArray> loading = m_reads.value(id).loader();
        bytes = co_await std::move(loading);
    } catch (...) {
        bytes.reset();
    }
    if (!self)
        co_return;
    // The slot is freed even for a forgotten read; otherwise two of those would stop the queue for
    // good.
    --m_running;
    const auto read = m_reads.find(id);
    // If read 4 of an id was forgotten and the id asked for again as read 5, the answer to 4 finds
    // 5 here and is dropped.
    if (read != m_reads.end() && read->generation == generation) {
        ++m_revision;
        Read finished = std::move(*read);
        // Erased before anyone is told, so a failure callback that asks for the id again starts a
        // new read.
        m_reads.erase(read);
        if (bytes) {
            m_bytes.insert(id, *bytes);
            m_order.removeAll(id);
            m_order.append(id);
        }
        for (Completion<std::optional<QByteArray>> &waiter : finished.waiters)
            waiter.complete(bytes);
        if (bytes) {
            emit loaded(id);
        } else {
            for (const std::function<void()> &failed : std::as_const(finished.failures))
                failed();
        }
    }
    pump();
}

} // namespace quorvane
