/*
 * Keeps waiting GPS points in secure storage as fixed-size pages plus a manifest of two positions,
 * so that dropping points moves the head instead of rewriting data. read() and acknowledge() first
 * call state(), which refuses a retired queue and supplies the positions, then gather points
 * across pages through readHead(). A change counts once writeManifest() has run: a migration
 * writes its pages before it, an acknowledgement deletes pages after it.
 */
#include "quorvane/api/gps_page_queue.h"

#include "platform/secure_storage.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace quorvane {

namespace {

QString compact(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// A whole number stored in a JSON value; none for anything else.
std::optional<qint64> integerOf(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The limit lies just under 2^53 (about 9.007e15), up to which a double holds every whole
    // number exactly, so the cast cannot round or overflow. 12.5 and 1e16 both give none.
    if (!std::isfinite(number) || number != std::floor(number) || std::abs(number) > 9.0e15)
        return std::nullopt;
    return qint64(number);
}

} // namespace

GpsPageQueue::GpsPageQueue(SecureStorage *storage, QString key) : m_storage(storage), m_key(std::move(key)) { }

QString GpsPageQueue::manifest() const
{
    return m_key + QStringLiteral(":v2");
}

QString GpsPageQueue::page(qint64 n) const
{
    return m_key + QStringLiteral(":v2:page:") + QString::number(n);
}

QCoro::Task<GpsQueueManifestRecord> GpsPageQueue::state()
{
    if (m_retired)
        throw GpsQueueStateError("GPS queue erased");
    const std::optional<QString> stored = co_await m_storage->read(manifest());
    if (stored) {
        const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8());
        const QJsonObject object = document.object();
        const auto head = integerOf(object.value(QLatin1String("head")));
        const auto tail = integerOf(object.value(QLatin1String("tail")));
        // Text that is not JSON ends here too, since its object is empty. head == tail is valid
        // and means an empty queue.
        if (!document.isObject() || !head || !tail || *head < 0 || *tail < *head)
            throw GpsQueueStateError("Invalid GPS queue manifest");
        co_return GpsQueueManifestRecord { *head, *tail };
    }

    // The older format: one list under the key itself. The pages are written before the manifest, so an
    // interrupted migration is simply repeated at the next call.
    const std::optional<QString> legacy = co_await m_storage->read(m_key);
    QJsonArray points;
    if (legacy) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(legacy->toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !document.isArray())
            throw GpsQueueStateError("Invalid legacy GPS queue");
        points = document.array();
    }
    for (qsizetype offset = 0; offset < points.size(); offset += pageSize) {
        QJsonArray chunk;
        for (qsizetype i = offset; i < std::min<qsizetype>(offset + pageSize, points.size()); ++i)
            chunk.append(points.at(i));
        co_await m_storage->write(page(offset / pageSize), compact(chunk));
    }
    // 250 old points fill pages 0 and 1 and put 50 in page 2, giving head 0 and tail 250. With no
    // old list this stores 0 and 0.
    const GpsQueueManifestRecord fresh { 0, points.size() };
    co_await writeManifest(fresh);
    if (legacy)
        co_await m_storage->remove(m_key);
    co_return fresh;
}

QCoro::Task<QJsonArray> GpsPageQueue::readHead(GpsQueueManifestRecord manifest, qint64 limit)
{
    // Capped at the tail, so an empty queue gives an empty array without reading a page.
    const qint64 end = std::min(manifest.tail, manifest.head + limit);
    QJsonArray points;
    qint64 position = manifest.head;
    while (position < end) {
        const std::optional<QString> stored = co_await m_storage->read(page(position / pageSize));
        if (!stored)
            throw GpsQueueStateError("GPS page unavailable");
        const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8());
        if (!document.isArray())
            throw GpsQueueStateError("Incomplete GPS page");
        const QJsonArray items = document.array();
        const qint64 offset = position % pageSize;
        // With head 250, tail 420 and limit 100, the first pass takes 50 points of page 2 from
        // offset 50, the second 50 points of page 3 from offset 0.
        const qint64 count = std::clamp<qint64>(end - position, 0, pageSize - offset);
        // Checked before copying, because at() past the end gives an undefined value that
        // toObject() would turn into an empty point.
        if (items.size() < offset + count)
            throw GpsQueueStateError("Incomplete GPS page");
        for (qint64 i = offset; i < offset + count; ++i)
            points.append(items.at(i).toObject());
        position += count;
    }
    co_return points;
}

QCoro::Task<QJsonArray> GpsPageQueue::read()
{
    const GpsQueueManifestRecord manifest = co_await state();
    co_return co_await readHead(manifest, pageSize);
}

QCoro::Task<> GpsPageQueue::acknowledge(QJsonArray points)
{
    const GpsQueueManifestRecord manifest = co_await state();
    const QJsonArray current = co_await readHead(manifest, points.size());
    // A list longer than the queue fails here, as readHead() stops at the tail.
    bool matches = current.size() == points.size();
    for (qsizetype i = 0; matches && i < points.size(); ++i) {
        matches = current.at(i).toObject().value(QLatin1String("recorded_at"))
            == points.at(i).toObject().value(QLatin1String("recorded_at"));
    }
    if (!matches)
        throw GpsQueueStateError("GPS acknowledgement does not match queue head");

    const GpsQueueManifestRecord next { manifest.head + points.size(), manifest.tail };
    // Saved before any page is deleted: if this write throws, the old head still finds its pages.
    co_await writeManifest(next);
    // Pages wholly before the new head are never read again; a page left behind by a failed deletion is harmless.
    for (qint64 n = manifest.head / pageSize; n < next.head / pageSize; ++n) {
        // Moving the head from 250 to 350 removes page 2 only; page 3 still holds positions 350 to
        // 399.
        try {
            co_await m_storage->remove(page(n));
        } catch (...) { }
    }
}

QCoro::Task<> GpsPageQueue::writeManifest(GpsQueueManifestRecord manifest)
{
    const QJsonObject object { { QStringLiteral("head"), double(manifest.head) },
        { QStringLiteral("tail"), double(manifest.tail) } };
    // The parameter hides the method of the same name, hence this->.
    co_await m_storage->write(
        this->manifest(), QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

} // namespace quorvane
