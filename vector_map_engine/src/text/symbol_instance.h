#pragma once

#include "core/tile_key.h"
#include "labels/symbol_path.h"
#include "style/eval_context.h"
#include "style/value.h"

#include <QList>
#include <QPointF>
#include <QString>

#include <memory>
#include <optional>

namespace vme {

class SymbolThemeLayer;
struct TextStyleMemo;

// Says that two candidates show the same label: the same style layer, text and icon.
class ContinuityKey
{
public:
    ContinuityKey() = default;
    ContinuityKey(int layerIndex, QString text, std::optional<QString> icon);

    int layerIndex = 0;
    QString text;
    std::optional<QString> icon;
    size_t hash = 0;

    friend bool operator==(const ContinuityKey &a, const ContinuityKey &b)
    {
        return a.hash == b.hash && a.layerIndex == b.layerIndex && a.text == b.text && a.icon == b.icon;
    }
    QString toString() const;
};

inline size_t qHash(const ContinuityKey &key, size_t seed = 0) noexcept
{
    return key.hash ^ seed;
}

// One label candidate of a display tile, as the symbol layouter makes it. Immutable once made, apart from the
// text style memo and the values computed on first use (UI thread only). The style layer belongs to the theme the
// candidate was laid out with, which its holders keep alive.
struct SymbolInstance
{
    // The fields placement reads for every candidate of every frame (its order, its layer and anchor) come first,
    // the order's together in the first 64 bytes.
    const SymbolThemeLayer *layer = nullptr;
    int layerIndex = 0; // index of the candidate's style layer in the style
    int featureIndex = 0;
    int anchorIndex = 0;
    bool alongLine = false; // placed along a line (no wrapping, one line)
    bool glyphShapeable = false; // isGlyphShapeable(text)
    double sortKey = 0;
    double pathDistance = 0;
    TileKey tileKey; // the data tile the feature came from
    QPointF anchor; // display-tile pixels
    double angle = 0; // direction of the line under the anchor; 0 for point placement
    SymbolPathPtr path; // line placement only
    std::shared_ptr<TextStyleMemo> textStyle;
    QString text;
    std::optional<QString> icon;
    // The feature's properties; the map's identity names a feature without id.
    std::shared_ptr<const ValueMap> properties;
    QString geometryType;
    Value featureId;
    std::shared_ptr<const FeatureGeometry> geometry; // only when the layer's expressions read geometry

    // Asks the processor to bring the candidate's fields (and with `memo`, its text style memo) into the cache:
    // placement walks candidates in its own order, each far from the last in memory.
    void prefetch() const
    {
        for (std::size_t offset = 0; offset < sizeof(SymbolInstance); offset += 64)
            __builtin_prefetch(reinterpret_cast<const char *>(this) + offset);
    }
    void prefetchMemo() const
    {
        if (textStyle)
            __builtin_prefetch(textStyle.get());
    }

    const ContinuityKey &continuityKey() const;
    // The text splits into per-character clusters along a curve.
    bool curveSafe() const;
    // RepeatKey::hashOf the layer's source, source layer and the text (a layer with both).
    size_t repeatKeyHash() const;
    const ValueMap &propertyMap() const { return properties ? *properties : ValueMap::empty(); }

private:
    mutable std::optional<ContinuityKey> m_continuityKey;
    mutable std::optional<bool> m_curveSafe;
    mutable std::optional<size_t> m_repeatKeyHash;
};

using SymbolInstancePtr = std::shared_ptr<SymbolInstance>;
// The candidates of one display tile, made once per layout and then only read; the list object's identity names
// the tile's candidates for the label worker.
using SymbolList = QList<SymbolInstancePtr>;
using SymbolListPtr = std::shared_ptr<const SymbolList>;

} // namespace vme
