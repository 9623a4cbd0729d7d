#pragma once

// What the raster and vector tile stores share of loading and background revalidation. A store here is a
// RasterTileStore or a TileStore: isDisposed(), dataKeyFor(), memory(), loader() and detach() are all it is asked for.

#include "pipeline/tile_byte_loader.h"
#include "style/logger.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace vme {

// Whether the store is gone or disposed, for its loader to ask while a load or refresh waits; it does not keep the
// store alive.
template<typename Store> TileByteLoader::IsDisposed disposedCheck(const std::shared_ptr<Store> &store)
{
    std::weak_ptr<Store> weak = store;
    return [weak] {
        auto held = weak.lock();
        return !held || held->isDisposed();
    };
}

// Runs a background revalidation of one tile to its end without anybody awaiting it. `owner` keeps the store
// alive meanwhile and the logger is shared for the same reason; a failure is reported to the logger with the tile's
// key and never escapes.
inline QCoro::Task<> runDetachedRevalidation(
    QCoro::Task<> revalidation, QString key, std::shared_ptr<const void> owner, std::shared_ptr<Logger> logger)
{
    try {
        co_await revalidation;
    } catch (const std::exception &e) {
        logger->log(QStringLiteral("revalidation of %1 failed: %2").arg(key, QString::fromUtf8(e.what())));
    } catch (...) {
        logger->log(QStringLiteral("revalidation of %1 failed: unknown error").arg(key));
    }
    (void)owner;
}

// The refresh of a data tile whose disk entry has expired: `revalidate(store, key, expiredBytes)`.
template<typename Store, typename Revalidate>
QCoro::Task<> revalidateExpiredTile(std::shared_ptr<Store> store, TileKey key, Revalidate revalidate)
{
    const std::optional<QByteArray> bytes = co_await store->loader().expiredBytes(key);
    if (!bytes || store->isDisposed())
        co_return;
    co_await revalidate(store, key, QByteArray(*bytes));
}

// When the data tile of a display key is not in the store's memory and its disk entry has expired, refreshes it in
// the background through `revalidate` (see revalidateExpiredTile), detached from the store.
template<typename Store, typename Revalidate>
void revalidateStaleTile(const std::shared_ptr<Store> &store, const TileKey &displayKey, Revalidate revalidate)
{
    const std::optional<TileKey> key = store->dataKeyFor(displayKey);
    if (!key || store->isDisposed() || store->memory().get(*key))
        return;
    store->detach(revalidateExpiredTile(store, *key, std::move(revalidate)), *key);
}

} // namespace vme
