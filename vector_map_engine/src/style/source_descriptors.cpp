/*
 * Implements the value types that describe tile sources, and the per-style registry of vector tile
 * providers. The registry keeps providers and promoted ids in two separate lists, so a source id
 * may be in one and not in the other. Both are searched from the front by source id, and inserting
 * a known id replaces its value in place, which keeps the original order.
 */
#include "style/source_descriptors.h"

#include "provider/vector_tile_provider.h"

namespace vme {

QString DemEncoding::toString() const
{
    return QStringLiteral("DemEncoding(%1, %2, %3, %4)").arg(redFactor).arg(greenFactor).arg(blueFactor).arg(baseShift);
}

std::optional<PromoteId> PromoteId::parse(const nlohmann::ordered_json &value)
{
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>());
        if (text.isEmpty())
            return std::nullopt;
        return PromoteId { text, {} };
    }
    if (value.is_object()) {
        PromoteId id;
        for (const auto &[key, entry] : value.items()) {
            if (entry.is_string())
                id.bySourceLayer.insert(QString::fromStdString(key), QString::fromStdString(entry.get<std::string>()));
        }
        // Without a usable entry the object counts as no promotion at all: {"roads": 3} gives
        // none, while {"roads": "id", "water": 3} keeps just roads.
        if (id.bySourceLayer.isEmpty())
            return std::nullopt;
        return id;
    }
    return std::nullopt;
}

std::optional<QString> PromoteId::propertyFor(const QString &sourceLayer) const
{
    // The layer's own entry wins over the general property. A value parsed from an object has no
    // general property, so a layer it does not list gets none.
    if (auto it = bySourceLayer.find(sourceLayer); it != bySourceLayer.end())
        return it.value();
    return property;
}

QString PromoteId::toString() const
{
    // If both members are set, only the general property is printed.
    if (property)
        return QStringLiteral("PromoteId(%1)").arg(*property);
    QStringList parts;
    for (auto it = bySourceLayer.cbegin(); it != bySourceLayer.cend(); ++it)
        parts.append(it.key() + QStringLiteral(": ") + it.value());
    return QStringLiteral("PromoteId.bySourceLayer({%1})").arg(parts.join(QStringLiteral(", ")));
}

size_t qHash(const PromoteId &id, size_t seed) noexcept
{
    // QMap iterates in key order, so equal maps hash alike whatever order they were filled in.
    size_t entries = 0;
    // Each pair is hashed with seed 0 and folded in with XOR; the caller's seed enters once, in
    // the final mix.
    for (auto it = id.bySourceLayer.cbegin(); it != id.bySourceLayer.cend(); ++it)
        entries ^= qHashMulti(0, it.key(), it.value());
    // Hashing has_value() as well tells an absent property from an empty one, since value_or()
    // maps both to the same text.
    return qHashMulti(seed, id.property.value_or(QString()), id.property.has_value(), entries);
}

void TileProviders::insert(const QString &sourceId, std::shared_ptr<VectorTileProvider> provider)
{
    for (auto &entry : m_providers) {
        if (entry.first == sourceId) {
            entry.second = std::move(provider);
            return;
        }
    }
    m_providers.append({ sourceId, std::move(provider) });
}

void TileProviders::insertPromoteId(const QString &sourceId, PromoteId promoteId)
{
    for (auto &entry : m_promoteIds) {
        if (entry.first == sourceId) {
            entry.second = std::move(promoteId);
            return;
        }
    }
    m_promoteIds.append({ sourceId, std::move(promoteId) });
}

// The caller gets a share in the ownership, so the provider outlives a later replacement in the
// list for as long as it is held.
std::shared_ptr<VectorTileProvider> TileProviders::operator[](const QString &sourceId) const
{
    for (const auto &entry : m_providers) {
        if (entry.first == sourceId)
            return entry.second;
    }
    return nullptr;
}

std::optional<PromoteId> TileProviders::promoteIdOf(const QString &sourceId) const
{
    for (const auto &entry : m_promoteIds) {
        if (entry.first == sourceId)
            return entry.second;
    }
    return std::nullopt;
}

void TileProviders::dispose()
{
    for (const auto &entry : m_providers) {
        // A null provider may have been inserted, hence the check. Entries stay in the list
        // afterwards, so lookups still return the disposed providers.
        if (entry.second)
            entry.second->dispose();
    }
}

} // namespace vme
