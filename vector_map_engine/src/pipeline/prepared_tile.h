#pragma once

#include "core/tile_key.h"
#include "style/eval_context.h"
#include "style/value.h"

#include <QByteArray>
#include <QHash>
#include <QMetaType>
#include <QSet>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vme {

enum class PreparedGeomType : std::uint8_t { point, line, polygon };

// The type name the style expressions see: "Point", "LineString" or "Polygon".
QString geometryTypeName(PreparedGeomType type);

struct PreparedFeature
{
    // Null, a number or a text.
    Value id;
    PreparedGeomType type = PreparedGeomType::point;
    // Shared with the decoder's output; x, y interleaved in tile units.
    GeometryRingsPtr rings;
    // The wanted properties only.
    ValueMap properties;
    double minX = 0;
    double minY = 0;
    double maxX = 0;
    double maxY = 0;
};

// Filter id to the ascending indices of the features the filter accepts; an entry without indices (nullopt)
// means every feature matches; an absent id was not evaluated ahead.
using FilterMatches = std::map<int, std::optional<std::vector<std::uint32_t>>>;

// A slot for what the UI thread derives from one object and keys by its identity (matched and sorted features per
// style layer). It dies with its owner and is never copied with it, so it never answers for another object.
struct DerivedCacheSlot
{
    mutable std::shared_ptr<void> value;

    DerivedCacheSlot() = default;
    DerivedCacheSlot(const DerivedCacheSlot &) { }
    DerivedCacheSlot &operator=(const DerivedCacheSlot &) { return *this; }
};

struct PreparedSourceLayer
{
    std::int64_t extent = 4096;
    std::vector<PreparedFeature> features;
    FilterMatches filterMatches;
    // UI thread only.
    DerivedCacheSlot derived;
    // The features by normalised id, built by the feature-state guard on first use (UI thread only).
    DerivedCacheSlot byId;
};
using PreparedSourceLayerPtr = std::shared_ptr<const PreparedSourceLayer>;

// The prepared content of one vector data tile. Immutable once built and shared between holders.
struct PreparedTile
{
    TileKey key;
    // Source layers by name, in the order they appear in the tile.
    std::vector<std::pair<QString, PreparedSourceLayerPtr>> sourceLayers;
    // Estimated bytes held, the tile's cost in the memory caches.
    std::int64_t cost = 0;

    // The source layer of that name, or null.
    PreparedSourceLayerPtr sourceLayer(const QString &name) const;
};
using PreparedTilePtr = std::shared_ptr<const PreparedTile>;

// Source-layer name to the wanted property names, or to nullopt for every property. Only source layers that are
// keys are prepared.
using UsedFields = QHash<QString, std::optional<QSet<QString>>>;
// Source-layer name to the property promoted to feature id.
using PromoteIds = QHash<QString, QString>;
// Source-layer name to the filter ids to evaluate ahead.
using LayerFilterIds = QHash<QString, std::vector<std::int32_t>>;

// One preparation job. A plain value: copied into the worker that runs it.
struct PrepareInput
{
    std::int64_t z = 0;
    std::int64_t x = 0;
    std::int64_t y = 0;
    // Gzip-compressed or not.
    QByteArray bytes;
    UsedFields usedFields;
    PromoteIds promoteIds;
    std::optional<LayerFilterIds> filterIds;
};

} // namespace vme

Q_DECLARE_METATYPE(vme::PrepareInput)
Q_DECLARE_METATYPE(vme::PreparedTilePtr)
