// Draws a dense real-size vector tile (about 100,000 vertices) whole under a style of 40 fill, line and circle
// layers with the tile rasteriser, and beside it the same decoded geometry drawn with a bare painter using the same
// pens and brushes into an image of the same size. Prints both times (best of several runs) and their ratio at
// pixel ratios 1 and 2. Goal: the rasteriser takes at most 1.3 times the bare drawing.

#include "pipeline/tile_preparation.h"
#include "render/display_tile_data.h"
#include "render/tile_rasterizer.h"
#include "style/layer_kinds.h"
#include "style/logger.h"
#include "style/theme_reader.h"
#include "support/mvt_writer.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

using namespace vme;
using Json = nlohmann::ordered_json;

namespace {

// Compares the tile rasteriser with a bare QPainter drawing the same features in the same style.
// The style built here is read into a theme, and bareLayers resolves that theme once into pens,
// colours and lists of matching features, so drawBare spends no timed work on expressions or
// filters. main prepares one dense tile, runs the rasteriser once per pixel ratio as a warm-up,
// then times both sides with bestMillis. The bare layers hold pointers into the prepared tile,
// which must therefore outlive them.
Json styleDocument()
{
    Json layers = Json::array();
    layers.push_back(
        { { "id", "background" }, { "type", "background" }, { "paint", { { "background-color", "#f2efe9" } } } });
    layers.push_back({ { "id", "water" }, { "type", "fill" }, { "source", "v" }, { "source-layer", "water" },
        { "paint", { { "fill-color", "#a0c8f0" } } } });
    layers.push_back({ { "id", "water-edge" }, { "type", "line" }, { "source", "v" }, { "source-layer", "water" },
        { "paint", { { "line-color", "#6d9fd0" }, { "line-width", 0.8 } } } });
    for (int band = 0; band < 10; ++band) {
        // Bands are half open and meet without overlap: 3 to below 9, 9 to below 15, up to 57 to
        // below 63. A building thus matches at most one fill layer, and one outside that range
        // gets just the outline.
        const int lo = 3 + band * 6;
        layers.push_back({ { "id", "building-" + std::to_string(band) }, { "type", "fill" }, { "source", "v" },
            { "source-layer", "building" },
            { "filter",
                Json::array({ "all", Json::array({ ">=", "render_height", lo }),
                    Json::array({ "<", "render_height", lo + 6 }) }) },
            { "paint", { { "fill-color", "rgb(" + std::to_string(200 - band * 8) + ", 190, 180)" } } } });
    }
    layers.push_back({ { "id", "building-outline" }, { "type", "line" }, { "source", "v" },
        { "source-layer", "building" }, { "paint", { { "line-color", "#b0a89c" }, { "line-width", 0.5 } } } });
    const char *classes[] = { "track", "service", "residential", "tertiary", "secondary", "primary" };
    // Casings for every class come before the first road layer, so where roads cross, no casing is
    // drawn over another road's fill. Each casing is 2 wider than its road, leaving 1 visible on
    // either side: the primary road is 5 wide and its casing 7.
    for (int i = 0; i < 6; ++i) {
        const double width = 1 + i * 0.8;
        layers.push_back({ { "id", std::string("casing-") + classes[i] }, { "type", "line" }, { "source", "v" },
            { "source-layer", "transportation" }, { "filter", Json::array({ "==", "class", classes[i] }) },
            { "layout", { { "line-join", "round" } } },
            { "paint", { { "line-color", "#9a8f80" }, { "line-width", width + 2 } } } });
    }
    for (int i = 0; i < 6; ++i) {
        const double width = 1 + i * 0.8;
        // The classes run from minor to major, so at crossings the wider roads are drawn last.
        // Index 4 and 5, secondary and primary, get the yellow.
        layers.push_back({ { "id", std::string("road-") + classes[i] }, { "type", "line" }, { "source", "v" },
            { "source-layer", "transportation" }, { "filter", Json::array({ "==", "class", classes[i] }) },
            { "layout", { { "line-join", "round" } } },
            { "paint", { { "line-color", i > 3 ? "#f8c86c" : "#ffffff" }, { "line-width", width } } } });
    }
    // These layers filter on two properties, so they add matching work while reusing the road
    // geometry.
    for (int i = 0; i < 6; ++i) {
        layers.push_back({ { "id", std::string("oneway-") + classes[i] }, { "type", "line" }, { "source", "v" },
            { "source-layer", "transportation" },
            { "filter",
                Json::array(
                    { "all", Json::array({ "==", "class", classes[i] }), Json::array({ "==", "oneway", true }) }) },
            { "paint", { { "line-color", "#7a6f60" }, { "line-width", 0.6 } } } });
    }
    for (int band = 0; band < 8; ++band) {
        // Ranks 1 to 32 fall into eight bands of four, and the radius grows from 2 to 5.5 with the
        // band.
        const int lo = 1 + band * 4;
        layers.push_back({ { "id", "poi-" + std::to_string(band) }, { "type", "circle" }, { "source", "v" },
            { "source-layer", "poi" },
            { "filter",
                Json::array({ "all", Json::array({ ">=", "rank", lo }), Json::array({ "<", "rank", lo + 4 }) }) },
            { "paint",
                { { "circle-radius", 2 + band * 0.5 }, { "circle-color", "#d0604a" }, { "circle-stroke-width", 1 },
                    { "circle-stroke-color", "#ffffff" } } } });
    }
    return { { "version", 8 }, { "sources", { { "v", { { "type", "vector" } } } } }, { "layers", layers } };
}

// What the bare drawing needs of one style layer: its kind, look and the features it draws.
struct BareLayer
{
    ThemeLayerType type;
    QColor color;
    QPen pen;
    double radius = 0;
    // Borrowed from the PreparedTile and not owned; valid as long as that tile lives.
    std::vector<const PreparedFeature *> features;
};

std::vector<BareLayer> bareLayers(const Theme &theme, const PreparedTile &tile, double zoom)
{
    std::vector<BareLayer> out;
    // Colours, widths and radii are evaluated once per layer with nothing but the zoom, so this
    // suits styles whose paint does not depend on feature properties. Filters do get each
    // feature's own context further down.
    const EvalContext tileContext(zoom);
    for (const auto &layer : theme.layers) {
        BareLayer bare { layer->type(), {}, {}, 0, {} };
        // A background has no source layer, so it must leave the loop before sourceLayer is
        // dereferenced below.
        if (layer->type() == ThemeLayerType::Background) {
            bare.color
                = TileRasterizer::toQColor(static_cast<const BackgroundThemeLayer &>(*layer).color.eval(tileContext));
            out.push_back(bare);
            continue;
        }
        if (layer->type() == ThemeLayerType::Fill)
            bare.color = TileRasterizer::toQColor(static_cast<const FillThemeLayer &>(*layer).color.eval(tileContext));
        if (layer->type() == ThemeLayerType::Line) {
            const auto &line = static_cast<const LineThemeLayer &>(*layer);
            bare.pen = QPen(TileRasterizer::toQColor(line.color.eval(tileContext)), line.width.eval(tileContext),
                Qt::SolidLine, Qt::FlatCap, TileRasterizer::join(line.join.eval(tileContext)));
            // The SVG join turns corners beyond the miter limit into bevels, where Qt's plain
            // miter join would cut them off at the limit instead.
            if (bare.pen.joinStyle() == Qt::MiterJoin) {
                bare.pen.setJoinStyle(Qt::SvgMiterJoin);
                bare.pen.setMiterLimit(2);
            }
        }
        if (layer->type() == ThemeLayerType::Circle) {
            const auto &circle = static_cast<const CircleThemeLayer &>(*layer);
            bare.color = TileRasterizer::toQColor(circle.color.eval(tileContext));
            bare.radius = circle.radius.eval(tileContext);
            // The pen width of 1 repeats the circle-stroke-width in styleDocument, and the + 0.5
            // in drawBare is half of it; the three have to change together.
            bare.pen = QPen(TileRasterizer::toQColor(circle.strokeColor.eval(tileContext)), 1);
        }
        // Dereferenced without a check, so the tile must contain every source layer the style
        // names.
        const auto sourceLayer = tile.sourceLayer(*layer->sourceLayer);
        for (const PreparedFeature &feature : sourceLayer->features) {
            const EvalContext context(zoom, feature.properties, geometryTypeName(feature.type), feature.id);
            // Features stay in tile order, and one feature can be listed under several layers, as
            // a road is under its casing and its fill.
            if (layer->matches(context))
                bare.features.push_back(&feature);
        }
        out.push_back(std::move(bare));
    }
    return out;
}

QImage drawBare(const std::vector<BareLayer> &layers, double dpr)
{
    const int n = TileRasterizer::imageSizeFor(dpr);
    QImage image(n, n, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so it is cleared before anything is blended onto it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(QRect(0, 0, n, n));
    // From here on the units are those of a 256-wide tile, so widths and radii from the style
    // scale with the pixel ratio along with the geometry.
    painter.scale(n / 256.0, n / 256.0);
    // Tile coordinates run to 4096 across the tile: a vertex at 2048 lands at 128.
    const double k = 256.0 / 4096;
    for (const BareLayer &layer : layers) {
        if (layer.type == ThemeLayerType::Background) {
            // Reaches 4 units past each side, so the antialiased edge of the rectangle falls
            // outside the clip.
            painter.fillRect(QRectF(-4, -4, 264, 264), layer.color);
            continue;
        }
        for (const PreparedFeature *feature : layer.features) {
            if (layer.type == ThemeLayerType::Circle) {
                for (const auto &part : *feature->rings) {
                    for (std::size_t i = 0; i + 1 < part.size(); i += 2) {
                        const QPointF centre(part[i] * k, part[i + 1] * k);
                        painter.setPen(Qt::NoPen);
                        painter.setBrush(layer.color);
                        // The outline is centred on radius + 0.5 with a width of 1, so a radius of
                        // 2 is stroked from 2 to 3 and its inner edge lies on the styled radius.
                        // The fill runs to 2.5, beneath the stroke, which leaves no gap between
                        // them.
                        painter.drawEllipse(centre, layer.radius + 0.5, layer.radius + 0.5);
                        painter.setBrush(Qt::NoBrush);
                        painter.setPen(layer.pen);
                        painter.drawEllipse(centre, layer.radius + 0.5, layer.radius + 0.5);
                    }
                }
                continue;
            }
            QPainterPath path;
            // With the winding rule an inner ring is a hole when it runs in the opposite direction
            // to the outer one.
            path.setFillRule(Qt::WindingFill);
            const bool closed = feature->type == PreparedGeomType::polygon;
            for (const auto &part : *feature->rings) {
                // Parts are flat x, y lists, so fewer than 4 numbers means fewer than two points
                // and nothing to draw.
                if (part.size() < 4)
                    continue;
                path.moveTo(part[0] * k, part[1] * k);
                for (std::size_t i = 2; i + 1 < part.size(); i += 2)
                    path.lineTo(part[i] * k, part[i + 1] * k);
                // Filling closes a ring by itself, but the water and building outlines are stroked
                // and would otherwise lack a final side if the ring does not repeat its first
                // point.
                if (closed)
                    path.closeSubpath();
            }
            if (layer.type == ThemeLayerType::Fill)
                painter.fillPath(path, layer.color);
            else
                painter.strokePath(path, layer.pen);
        }
    }
    return image;
}

template<typename F> double bestMillis(int runs, F &&draw)
{
    // Other work on the machine can only add time, so the smallest run is kept. With runs at 0
    // this start value would be returned, which is why main asks for at least 1.
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        const QImage image = draw();
        // The clock is read before the null check and before the image is freed, so neither is
        // counted.
        best = std::min(best, timer.nsecsElapsed() / 1e6);
        if (image.isNull())
            std::fprintf(stderr, "nothing drawn\n");
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin when the application object is constructed, so the variable has
    // to be set first; a value given by the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const TileKey key(15, 16000, 12000);
    PrepareInput input;
    input.z = key.z;
    input.x = key.x;
    input.y = key.y;
    input.bytes = quorvane::test::MvtWriter::denseTile(100000, 42);
    for (const char *name : { "building", "transportation", "water", "poi" })
        input.usedFields.insert(QString::fromLatin1(name), std::nullopt);
    const PreparedTilePtr tile = prepareTileSync(input, nullptr);
    CollectingLogger logger;
    const std::shared_ptr<Theme> theme = ThemeReader(logger).read(styleDocument());
    const double zoom = 14;
    DisplayTileData data;
    data.key = key;
    data.sources.insert(QStringLiteral("v"), tile);
    const std::vector<BareLayer> bare = bareLayers(*theme, *tile, zoom);
    // Every part stores two numbers per vertex, hence the halving. The count covers the tile once,
    // although several layers draw the same geometry again.
    std::size_t vertices = 0;
    for (const auto &[name, layer] : tile->sourceLayers)
        for (const PreparedFeature &feature : layer->features)
            for (const auto &part : *feature.rings)
                vertices += part.size() / 2;
    std::printf("tile: %zu vertices, style: %zu layers\n", vertices, theme->layers.size());
    // The first argument sets the run count; 0, a negative number or text that is no number ends
    // up as 1.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    for (const double dpr : { 1.0, 2.0 }) {
        const auto rasteriser = [&] {
            // Recording and turning the picture into an image are timed together, since drawBare
            // also covers everything from geometry to pixels.
            auto [next, picture] = TileRasterizer::recordSlice(data, 0, {}, *theme, dpr, zoom);
            return TileRasterizer::toImage(picture, dpr);
        };
        rasteriser(); // matched features are cached per tile, as on the map
        const double ours = bestMillis(runs, rasteriser);
        const double plain = bestMillis(runs, [&] { return drawBare(bare, dpr); });
        std::printf("pixel ratio %.0f: rasteriser %.2f ms, bare painter %.2f ms, ratio %.2f (goal <= 1.30)\n", dpr,
            ours, plain, ours / plain);
    }
    return 0;
}
