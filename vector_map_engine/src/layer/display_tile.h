#pragma once

#include "core/cancellation_token.h"
#include "core/tile_key.h"
#include "layer/hit_area.h"
#include "pipeline/prepared_tile.h"
#include "labels/label_identity_index.h"
#include "text/symbol_instance.h"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QSet>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace vme {

class HeatmapPoints;

enum class TileState { loading, ready, empty };

// A tile's label candidates; null when it has none. The list object names the candidates to the label worker.
using TileSymbols = SymbolListPtr;

inline int symbolCount(const TileSymbols &symbols)
{
    return symbols ? int(symbols->size()) : 0;
}
using TileSources = QHash<QString, PreparedTilePtr>;

// One display tile of the map layer: a 256-pixel square of the view at an integer zoom with its cached image, its
// label candidates and the prepared tiles it was drawn from. UI thread only.
class DisplayTile
{
public:
    explicit DisplayTile(TileKey key) : key(key) { }
    DisplayTile(const DisplayTile &) = delete;
    DisplayTile &operator=(const DisplayTile &) = delete;

    static const LabelIds &noIds();

    const TileKey key;
    CancellationTokenPtr token = std::make_shared<CancellationToken>();
    TileState state = TileState::loading;
    QImage image;
    QImage previousImage;
    TileSymbols symbols;
    LabelIds labelIds;
    std::optional<std::vector<std::shared_ptr<const HeatmapPoints>>> heatmap;
    std::vector<LabelHit> labelHits;
    std::optional<TileSources> sources;
    bool placeholderSymbols = false;
    bool symbolsPending = false;
    bool placeholderImage = false;
    std::optional<QDateTime> fadeStart;
    std::optional<QSet<QString>> sourceSet;
    int retries = 0;
    // Bumped by every retry scheduled or cancelled: a waiting retry runs only while it still holds the number.
    quint64 retryTimer = 0;
    bool retryPending = false;
    int generation = 0;

    void setImage(bool fade, QImage newImage, bool placeholder, bool pendingSymbols, const QDateTime &now);
    void setSymbols(TileSymbols newSymbols, LabelIds ids, bool placeholder);
    void cancelRetry()
    {
        ++retryTimer;
        retryPending = false;
    }
    void dispose();
    bool isDisposed() const { return m_disposed; }

    // The fade-in progress; always 1 with the zero fade duration this layer runs with.
    double fadeProgress() const { return 1.0; }
    bool isLoading() const { return state == TileState::loading || symbolsPending; }
    bool hasOwnSymbols() const { return !placeholderSymbols && symbolCount(symbols) > 0; }

private:
    bool m_disposed = false;
};

using DisplayTilePtr = std::shared_ptr<DisplayTile>;

// Orders tile keys by zoom, row and column.
struct TileKeyLess
{
    bool operator()(const TileKey &a, const TileKey &b) const
    {
        return std::tie(a.z, a.y, a.x) < std::tie(b.z, b.y, b.x);
    }
};

using DisplayTileMap = std::map<TileKey, DisplayTilePtr, TileKeyLess>;

// A display tile as a hash key, by identity.
struct DisplayTileRef
{
    DisplayTilePtr tile;
    friend bool operator==(const DisplayTileRef &a, const DisplayTileRef &b) { return a.tile == b.tile; }
};

inline size_t qHash(const DisplayTileRef &ref, size_t seed = 0) noexcept
{
    return ::qHash(reinterpret_cast<quintptr>(ref.tile.get()), seed);
}

} // namespace vme
