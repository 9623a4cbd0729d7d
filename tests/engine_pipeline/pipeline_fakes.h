#pragma once

// Scriptable stand-ins for the tile pipeline's collaborators: a provider with per-key answers and a request log,
// and an in-memory byte cache with fresh and expired entries.

#include "cache/byte_cache.h"
#include "provider/vector_tile_provider.h"

#include <QHash>
#include <QList>

#include <qcoro/qcorotimer.h>

#include <chrono>

namespace vme::test {

class FakeProvider : public VectorTileProvider
{
public:
    explicit FakeProvider(QString key, int minZoom = 0, int maxZoom = 14)
        : m_key(std::move(key)), m_minZoom(minZoom), m_maxZoom(maxZoom)
    { }

    QString cacheKey() const override { return m_key; }
    int minZoom() const override { return m_minZoom; }
    int maxZoom() const override { return m_maxZoom; }
    QCoro::Task<TileResponse> load(TileKey key, CancellationTokenPtr cancel) override
    {
        requests.append(key);
        // Answers on a later turn, like a real request.
        co_await QCoro::sleepFor(std::chrono::milliseconds(delayMs));
        if (cancel && cancel->isCancelled())
            co_return TileResponseCancelled {};
        co_return answers.value(key, fallback);
    }
    void dispose() override { }

    QHash<TileKey, TileResponse> answers;
    TileResponse fallback = TileResponseNotFound {};
    QList<TileKey> requests;
    int delayMs = 0;

private:
    QString m_key;
    int m_minZoom;
    int m_maxZoom;
};

class MemoryByteCache : public ByteCache
{
public:
    QCoro::Task<std::optional<QByteArray>> get(QString key) override
    {
        if (!entries.contains(key) || expired.contains(key))
            co_return std::nullopt;
        co_return std::optional<QByteArray>(QByteArray(entries.value(key)));
    }
    QCoro::Task<std::optional<QByteArray>> getStale(QString key) override
    {
        if (!entries.contains(key))
            co_return std::nullopt;
        co_return std::optional<QByteArray>(QByteArray(entries.value(key)));
    }
    QCoro::Task<> put(QString key, QByteArray bytes) override
    {
        entries.insert(key, bytes);
        expired.remove(key);
        writes.append(key);
        co_return;
    }
    // Stores an entry that is no longer fresh.
    void putExpired(const QString &key, const QByteArray &bytes)
    {
        entries.insert(key, bytes);
        expired.insert(key, true);
    }

    QHash<QString, QByteArray> entries;
    QHash<QString, bool> expired;
    QList<QString> writes;
};

} // namespace vme::test
