#pragma once

// Fixture styles, tiles and candidates of the label placement tests and benchmark.

#include "core/tile_key.h"
#include "labels/label_placement.h"
#include "pipeline/prepared_tile.h"
#include "style/layer_kinds.h"
#include "style/theme.h"
#include "text/label_painter.h"
#include "text/symbol_instance.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <memory>

namespace labelfixtures {

// A style of one symbol layer "labels" on source "base", source layer "names", with the given layout properties
// (a JSON object body without braces, e.g. "\"text-field\": \"{name}\"") and zoom range.
QString symbolStyle(const QString &layout, double minzoom = 0, double maxzoom = 24, const QString &paint = {});
std::shared_ptr<vme::Theme> themeOf(const QString &styleJson);
const vme::SymbolThemeLayer &symbolLayer(const vme::Theme &theme, int index = 0);

// Prepares vector tile bytes as the tile stores do (every layer and field wanted).
vme::PreparedTilePtr prepareTile(const QByteArray &bytes, const vme::TileKey &key);

// A candidate of a layer with a text at a tile anchor.
vme::SymbolInstancePtr candidate(const vme::SymbolThemeLayer &layer, int layerIndex, QPointF anchor,
    const QString &text, const vme::TileKey &tile = vme::TileKey(10, 0, 0), int featureIndex = 0);
// A placed symbol of a candidate on a tile drawn at the origin with the scale.
vme::PlacedSymbol placed(const vme::SymbolInstancePtr &symbol, int labelId, int order, QPointF origin = {},
    double scale = 1, double rotation = 0);

// Paints one frame into an image of the size and answers the placed symbols drawn.
QList<vme::PlacedSymbol> paintFrame(vme::LabelPainter &painter, QList<vme::PlacedSymbol> candidates, double zoom,
    QSize size = QSize(1000, 800), qint64 now = 0);

// A street grid with names, a river and place names over one data tile: the dense fixture of the frame tests and
// the benchmark. Streets are about `spacing` extent units apart.
QByteArray cityTile(int streets, std::uint32_t seed = 7);
// A style of the city tile: place names (points), street names along lines, water names.
QString cityStyle();
// The label candidates of a city tile of eight streets with the seed, laid out as the layer does at the zoom.
vme::SymbolList citySymbols(const vme::TileKey &key, std::uint32_t seed, const vme::Theme &theme, double zoom);

} // namespace labelfixtures
