/*
 * Builds the input of the label tests, from a style and a generated vector tile up to a painted
 * frame. symbolStyle and cityStyle give style JSON that themeOf turns into a theme; citySymbols
 * encodes a tile, prepares it and lays it out against such a theme. candidate and placed skip the
 * tile and make single symbols by hand, which paintFrame can hand to a painter. The functions keep
 * no changing state, so equal arguments build equal input.
 */
#include "label_fixtures.h"

#include "labels/symbol_layouter.h"
#include "pipeline/tile_preparation.h"
#include "render/display_tile_data.h"
#include "style/logger.h"
#include "style/theme_reader.h"
#include "support/mvt_writer.h"

#include <QPainter>

#include <nlohmann/json.hpp>

#include <random>

namespace labelfixtures {

using quorvane::test::MvtWriter;

// layout and paint are the members of a JSON object without its braces, so an empty string gives
// {}. Both go into one arg call, so a percent sign with a digit inside layout is not taken for the
// place of paint.
QString symbolStyle(const QString &layout, double minzoom, double maxzoom, const QString &paint)
{
    return QStringLiteral(R"({"version": 8, "name": "labels", "sources": {"base": {"type": "vector"}},
        "layers": [{"id": "labels", "type": "symbol", "source": "base", "source-layer": "names",
        "minzoom": %1, "maxzoom": %2, "layout": {%3}, "paint": {%4}}]})")
        .arg(minzoom)
        .arg(maxzoom)
        .arg(layout, paint);
}

// Malformed JSON throws from parse, so a typing error in a test's style ends that test with an
// exception.
std::shared_ptr<vme::Theme> themeOf(const QString &styleJson)
{
    return vme::ThemeReader(vme::Logger::discard()).read(nlohmann::ordered_json::parse(styleJson.toStdString()));
}

const vme::SymbolThemeLayer &symbolLayer(const vme::Theme &theme, int index)
{
    // The cast is unchecked, so the index must name a symbol layer. An index out of range throws
    // from at, also a negative one, which turns into a huge size_t. The reference is valid only as
    // long as the theme.
    return static_cast<const vme::SymbolThemeLayer &>(*theme.layers.at(std::size_t(index)));
}

vme::PreparedTilePtr prepareTile(const QByteArray &bytes, const vme::TileKey &key)
{
    vme::PrepareInput input;
    input.z = key.z;
    input.x = key.x;
    input.y = key.y;
    input.bytes = bytes;
    // These are the source layers that symbolStyle and cityStyle read; a style with another source
    // layer needs its name added to have an entry.
    for (const char *name : { "names", "roads", "places", "water" })
        input.usedFields.insert(QString::fromLatin1(name), std::nullopt);
    return vme::prepareTileSync(input, nullptr);
}

vme::SymbolInstancePtr candidate(const vme::SymbolThemeLayer &layer, int layerIndex, QPointF anchor,
    const QString &text, const vme::TileKey &tile, int featureIndex)
{
    auto s = std::make_shared<vme::SymbolInstance>();
    // A plain pointer into the theme, so the theme must outlive the symbol.
    s->layer = &layer;
    s->layerIndex = layerIndex;
    s->anchor = anchor;
    s->text = text;
    s->tileKey = tile;
    s->featureIndex = featureIndex;
    s->geometryType = QStringLiteral("Point");
    s->properties = std::make_shared<vme::ValueMap>();
    return s;
}

vme::PlacedSymbol placed(
    const vme::SymbolInstancePtr &symbol, int labelId, int order, QPointF origin, double scale, double rotation)
{
    vme::PlacedSymbol p;
    p.symbol = symbol;
    p.labelId = labelId;
    p.order = order;
    p.transform = vme::TileTransform(origin, scale, rotation);
    // Derived from the same transform that is stored, so the screen anchor and the transform
    // cannot disagree.
    p.anchor = p.transform->apply(symbol->anchor);
    p.angle = symbol->angle + rotation;
    return p;
}

QList<vme::PlacedSymbol> paintFrame(
    vme::LabelPainter &painter, QList<vme::PlacedSymbol> candidates, double zoom, QSize size, qint64 now)
{
    // The image is declared before the painter so that it is destroyed after it. Its pixels are
    // thrown away; tests use the returned list.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter canvas(&image);
    return painter.paint(canvas, {}, now, 0, QSizeF(size), 1, zoom, std::move(candidates));
}

vme::SymbolList citySymbols(const vme::TileKey &key, std::uint32_t seed, const vme::Theme &theme, double zoom)
{
    vme::DisplayTileData d;
    d.key = key;
    // The key must equal the source name in the style, "base", or the layers find no data.
    d.sources.insert(QStringLiteral("base"), prepareTile(cityTile(8, seed), key));
    return vme::SymbolLayouter::layout(d, false, theme, zoom);
}

QByteArray cityTile(int streets, std::uint32_t seed)
{
    // The engine's sequence is fixed by the standard and reduced with a plain remainder, so a seed
    // gives the same tile on every platform.
    std::mt19937 random(seed);
    static const char *const names[]
        = { "Calle Mayor", "Gran Vía", "Calle de Alcalá", "Paseo del Prado", "Calle de Atocha", "Calle de Toledo",
              "Calle de Segovia", "Calle Serrano", "Calle de Velázquez", "Calle de Goya", "Calle de Fuencarral",
              "Calle de Hortaleza", "Calle del Pez", "Calle Ancha", "Calle de Bravo Murillo", "Avenida de América" };
    MvtWriter writer;
    auto &roads = writer.addLayer(QStringLiteral("roads"));
    // For 8 streets the step is 4096 / 9 = 455, so the lines run from 455 to 3640 and none lies on
    // the tile's edge. Each reaches 64 units past both edges and bends in the middle by -100 to
    // 99.
    const int step = 4096 / (streets + 1);
    std::uint64_t id = 1;
    for (int i = 1; i <= streets; ++i) {
        const int wobble = int(random() % 200) - 100;
        auto &h = roads.addFeature(MvtWriter::LineString,
            MvtWriter::line({ { -64, i * step }, { 2048, i * step + wobble }, { 4160, i * step } }));
        h.id = id++;
        h.properties.append({ QStringLiteral("name"), MvtWriter::string(QString::fromUtf8(names[i % 16])) });
        auto &v = roads.addFeature(MvtWriter::LineString,
            MvtWriter::line({ { i * step, -64 }, { i * step + wobble, 2048 }, { i * step, 4160 } }));
        v.id = id++;
        // The shift by 7 gives the two streets of one i different names.
        v.properties.append({ QStringLiteral("name"), MvtWriter::string(QString::fromUtf8(names[(i + 7) % 16])) });
    }
    auto &water = writer.addLayer(QStringLiteral("water"));
    auto &river = water.addFeature(MvtWriter::LineString,
        MvtWriter::line({ { -64, 300 }, { 900, 1200 }, { 1800, 1500 }, { 2600, 2600 }, { 4160, 3000 } }));
    river.id = 9000;
    river.properties.append({ QStringLiteral("name"), MvtWriter::string(QStringLiteral("Río Manzanares")) });
    auto &places = writer.addLayer(QStringLiteral("places"));
    static const char *const towns[] = { "Madrid", "Getafe", "Leganés", "Alcorcón", "Móstoles", "Fuenlabrada", "Pinto",
        "Parla", "Valdemoro", "Aranjuez", "Coslada", "Rivas" };
    for (int i = 0; i < streets * 4; ++i) {
        const int x = int(random() % 4096), y = int(random() % 4096);
        auto &p = places.addFeature(MvtWriter::Point, MvtWriter::points({ { x, y } }));
        // Streets count up from 1 and the river has 9000, so starting at 10000 keeps the ids
        // apart.
        p.id = 10000 + std::uint64_t(i);
        p.properties.append({ QStringLiteral("name"), MvtWriter::string(QString::fromUtf8(towns[i % 12])) });
        p.properties.append({ QStringLiteral("rank"), MvtWriter::intValue(i % 5) });
    }
    return writer.write();
}

// The order fixes the indices for symbolLayer: 0 water, 1 roads, 2 places. The first two run text
// along lines; the last adds sort keys and variable anchors on points.
QString cityStyle()
{
    return QStringLiteral(R"({"version": 8, "name": "city", "sources": {"base": {"type": "vector"}},
        "layers": [
        {"id": "water-name", "type": "symbol", "source": "base", "source-layer": "water",
         "layout": {"text-field": "{name}", "symbol-placement": "line", "text-size": 13}},
        {"id": "road-name", "type": "symbol", "source": "base", "source-layer": "roads",
         "layout": {"text-field": "{name}", "symbol-placement": "line", "text-size": 12, "symbol-spacing": 200}},
        {"id": "place-name", "type": "symbol", "source": "base", "source-layer": "places",
         "layout": {"text-field": "{name}", "text-size": 14, "symbol-sort-key": ["get", "rank"],
                    "text-variable-anchor": ["top", "bottom", "left", "right"], "text-radial-offset": 0.5}}
        ]})");
}

} // namespace labelfixtures
