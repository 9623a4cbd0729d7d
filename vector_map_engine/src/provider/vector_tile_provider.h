#pragma once

#include "core/cancellation_token.h"
#include "core/tile_key.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <variant>

namespace vme {

// The tile as the server sent it (possibly still gzip-compressed); never empty.
struct TileResponseData
{
    QByteArray bytes;
};
// The source has no tile at this key; the absence may be cached.
struct TileResponseNotFound
{
};
// Abandoned: the provider was disposed or every caller cancelled.
struct TileResponseCancelled
{
};
// The request failed; the caller may fall back to older bytes and throttles the key.
struct TileResponseError
{
};

using TileResponse = std::variant<TileResponseData, TileResponseNotFound, TileResponseCancelled, TileResponseError>;

// The raw bytes of one tile of one style source (vector, raster or raster-dem).
class VectorTileProvider
{
public:
    virtual ~VectorTileProvider();

    // Identifies the source in cache keys and signatures.
    virtual QString cacheKey() const = 0;
    virtual int minZoom() const = 0;
    virtual int maxZoom() const = 0;
    // Never throws: failures, absence and abandonment are result kinds.
    virtual QCoro::Task<TileResponse> load(TileKey key, CancellationTokenPtr cancel) = 0;
    // Stops the provider; idempotent.
    virtual void dispose() = 0;
};

} // namespace vme
