/*
 * Decodes one tile's bytes into the layers, features and filter results that the map is drawn
 * from. prepareTileSync drives the work: it unpacks gzip, decodes the tile, then moves the rings
 * of each used layer's features into prepared features while it adds up a cost estimate. Filters
 * run last in a layer, because they need the final properties, type and id of its features. Calls
 * share no mutable state, and an exception at any step leaves before a result is returned.
 */
#include "pipeline/tile_preparation.h"

#include "core/gzip.h"
#include "mvt/mvt_decoder.h"
#include "pipeline/compiled_filters.h"

namespace vme {

namespace {

PreparedGeomType preparedTypeOf(MvtGeomType type)
{
    switch (type) {
    case MvtGeomType::lineString:
        return PreparedGeomType::line;
    case MvtGeomType::polygon:
        return PreparedGeomType::polygon;
    default:
        return PreparedGeomType::point;
    }
}

// Numbers and strings are used as they are and booleans become 1 or 0. A missing property or a
// value of another type gives an empty id; there is no fallback to the id encoded in the tile.
Value promotedId(const ValueMap &properties, const QString &promote)
{
    const Value *value = properties.find(promote);
    if (!value)
        return {};
    if (value->isNumber() || value->isString())
        return *value;
    if (value->isBool())
        return Value(std::int64_t(value->toBool() ? 1 : 0));
    return {};
}

// Each id that has a filter gets an entry: nullopt when all features match, else the ascending
// indices of the matches. With three features, matches at 0 and 2 give {0, 2}, while three matches
// give nullopt. An id without a filter gets no entry.
FilterMatches resolveFilters(
    const std::vector<PreparedFeature> &features, const std::vector<std::int32_t> &ids, const CompiledFilters &filters)
{
    FilterMatches out;
    // Indexed by the numeric value of PreparedGeomType below, so the order here must follow the
    // enum's values.
    std::vector<QString> typeNames = { geometryTypeName(PreparedGeomType::point),
        geometryTypeName(PreparedGeomType::line), geometryTypeName(PreparedGeomType::polygon) };
    std::vector<EvalContext> contexts;
    contexts.reserve(features.size());
    for (const PreparedFeature &feature : features)
        contexts.emplace_back(0.0, feature.properties, typeNames[std::size_t(feature.type)], feature.id);
    // Large enough for a full match and overwritten from the start by each filter; only the first
    // `matched` entries belong to the current one.
    std::vector<std::uint32_t> scratch(features.size());
    for (const std::int32_t id : ids) {
        const Evaluator filter = filters.find(id);
        if (!filter)
            continue;
        std::size_t matched = 0;
        for (std::size_t i = 0; i < contexts.size(); ++i) {
            if (toBoolean(filter->eval(contexts[i])))
                scratch[matched++] = std::uint32_t(i);
        }
        // With no features this would also count as a full match, but the caller skips empty
        // layers before it gets here.
        if (matched == features.size())
            out[id] = std::nullopt;
        else
            out[id] = std::vector<std::uint32_t>(scratch.begin(), scratch.begin() + std::ptrdiff_t(matched));
    }
    return out;
}

} // namespace

QString geometryTypeName(PreparedGeomType type)
{
    switch (type) {
    case PreparedGeomType::point:
        return QStringLiteral("Point");
    case PreparedGeomType::line:
        return QStringLiteral("LineString");
    case PreparedGeomType::polygon:
        return QStringLiteral("Polygon");
    }
    return {};
}

PreparedSourceLayerPtr PreparedTile::sourceLayer(const QString &name) const
{
    for (const auto &[layerName, layer] : sourceLayers) {
        if (layerName == name)
            return layer;
    }
    return nullptr;
}

QByteArray maybeGunzip(const QByteArray &bytes)
{
    if (bytes.size() >= 2 && isGzip(bytes))
        return gunzip(bytes, maxUnpackedTileBytes);
    return bytes;
}

PreparedTilePtr prepareTileSync(const PrepareInput &input, const CompiledFilters *filters)
{
    const QByteArray bytes = maybeGunzip(input.bytes);
    // Rings are built only for the layers the style uses, in the same pass.
    MvtTile tile = decodeMvtWithRings(bytes, [&input](const QString &name) { return input.usedFields.contains(name); });

    auto result = std::make_shared<PreparedTile>();
    result->key = TileKey(input.z, input.x, input.y);
    // The estimate the memory cache charges for the tile. A feature with one ring of size 10 and
    // two properties adds 4 * 10 + 16 for the ring and 48 * 2 + 32 for the rest, 184 in all.
    std::int64_t cost = 128;
    for (MvtLayer &layer : tile.layers) {
        const auto used = input.usedFields.constFind(layer.name);
        if (used == input.usedFields.cend())
            continue;
        // No set means all properties are wanted, an empty set means none, and then decoding
        // properties is skipped altogether.
        const std::optional<QSet<QString>> &wanted = used.value();
        const auto promoteIt = input.promoteIds.constFind(layer.name);
        const QString *promote = promoteIt == input.promoteIds.cend() ? nullptr : &promoteIt.value();
        const bool readProperties = !wanted || !wanted->isEmpty();
        const std::vector<char> keyMask
            = readProperties ? layer.keyMask(wanted ? &*wanted : nullptr) : std::vector<char>();

        auto prepared = std::make_shared<PreparedSourceLayer>();
        prepared->extent = layer.extent;
        prepared->features.reserve(layer.features.size());
        for (MvtFeature &feature : layer.features) {
            PreparedFeature out;
            out.type = preparedTypeOf(feature.type);
            if (readProperties)
                out.properties = feature.decodeProperties(layer, keyMask);
            for (const auto &ring : *feature.rings)
                cost += 4 * std::int64_t(ring.size()) + 16;
            // An encoded id of 0 counts as no id. A promoted id is looked up in the decoded
            // properties, so its property has to be among the wanted ones.
            if (!promote)
                out.id = feature.id == 0 ? Value() : Value(feature.id);
            else
                out.id = promotedId(out.properties, *promote);
            // The cost loop above reads the rings, so it has to run before this move.
            out.rings = std::move(feature.rings);
            out.minX = feature.minX;
            out.minY = feature.minY;
            out.maxX = feature.maxX;
            out.maxY = feature.maxY;
            cost += 48 * std::int64_t(out.properties.size()) + 32;
            prepared->features.push_back(std::move(out));
        }
        if (prepared->features.empty())
            continue;

        if (filters && input.filterIds) {
            const auto ids = input.filterIds->constFind(layer.name);
            if (ids != input.filterIds->cend())
                prepared->filterMatches = resolveFilters(prepared->features, ids.value(), *filters);
        }
        for (const auto &[id, matches] : prepared->filterMatches)
            cost += 16 + (matches ? 4 * std::int64_t(matches->size()) : 0);

        PreparedSourceLayerPtr stored = std::move(prepared);
        bool replaced = false;
        // Layer names stay unique in the result: a later layer of the same name takes the place of
        // the earlier one, so sourceLayer can stop at its first match.
        for (auto &[name, existing] : result->sourceLayers) {
            if (name == layer.name) {
                existing = stored;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            result->sourceLayers.emplace_back(layer.name, std::move(stored));
    }
    result->cost = cost;
    return result;
}

} // namespace vme
