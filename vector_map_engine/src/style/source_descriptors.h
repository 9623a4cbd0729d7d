#pragma once

#include <QHashFunctions>
#include <QList>
#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <utility>

namespace vme {

class VectorTileProvider;

// How a raster-dem source encodes elevation: red × redFactor + green × greenFactor + blue × blueFactor − baseShift.
struct DemEncoding
{
    double redFactor = 6553.6;
    double greenFactor = 25.6;
    double blueFactor = 0.1;
    double baseShift = 10000.0;

    static DemEncoding terrainRgb() { return {}; }
    static DemEncoding terrarium() { return { 256.0, 1.0, 1.0 / 256.0, 32768.0 }; }

    friend bool operator==(const DemEncoding &, const DemEncoding &) = default;
    QString toString() const;
};

inline size_t qHash(const DemEncoding &e, size_t seed = 0) noexcept
{
    return qHashMulti(seed, e.redFactor, e.greenFactor, e.blueFactor, e.baseShift);
}

// Which feature property replaces the tile's feature id: one name for every source layer, or one per layer.
struct PromoteId
{
    std::optional<QString> property;
    QMap<QString, QString> bySourceLayer;

    // A non-empty text, or an object of text entries (other entries are passed over); anything else gives none.
    static std::optional<PromoteId> parse(const nlohmann::ordered_json &value);

    std::optional<QString> propertyFor(const QString &sourceLayer) const;

    friend bool operator==(const PromoteId &, const PromoteId &) = default;
    QString toString() const;
};

size_t qHash(const PromoteId &id, size_t seed = 0) noexcept;

// The vector sources of a style in document order, with their promoted ids.
class TileProviders
{
public:
    using Entry = std::pair<QString, std::shared_ptr<VectorTileProvider>>;

    void insert(const QString &sourceId, std::shared_ptr<VectorTileProvider> provider);
    void insertPromoteId(const QString &sourceId, PromoteId promoteId);

    // The provider of a source id, or null.
    std::shared_ptr<VectorTileProvider> operator[](const QString &sourceId) const;

    const QList<Entry> &providers() const { return m_providers; }
    const QList<std::pair<QString, PromoteId>> &promoteIds() const { return m_promoteIds; }
    std::optional<PromoteId> promoteIdOf(const QString &sourceId) const;
    bool isEmpty() const { return m_providers.isEmpty(); }

    // Disposes every provider in order.
    void dispose();

private:
    QList<Entry> m_providers;
    QList<std::pair<QString, PromoteId>> m_promoteIds;
};

// One raster or raster-dem source.
struct RasterTileSource
{
    std::shared_ptr<VectorTileProvider> provider;
    int tileSize = 512;
    std::optional<DemEncoding> encoding; // raster-dem only
};

} // namespace vme
