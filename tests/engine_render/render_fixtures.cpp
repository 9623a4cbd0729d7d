/*
 * Turns style JSON and vector tile bytes into an image for pixel checks. Style text goes through
 * themeOf to become a Theme, and tile bytes go through prepareTile to become a prepared tile.
 * renderTile then records a theme's layers over display tile data in slices, composes them and
 * rasterizes the result. No state is kept between calls.
 */
#include "render_fixtures.h"

#include "pipeline/tile_preparation.h"
#include "render/tile_rasterizer.h"
#include "style/logger.h"
#include "style/theme_reader.h"

#include <nlohmann/json.hpp>

namespace quorvane::test {

// The extrusion colour is read from each building's "colour" property, so a tile drawn with this
// style has to carry it.
const char *const areaStyleJson = R"({"version": 8, "sources": {"v": {"type": "vector"}}, "layers": [
  {"id": "bg", "type": "background", "paint": {"background-color": "#f4f1e8"}},
  {"id": "water", "type": "fill", "source": "v", "source-layer": "water",
   "paint": {"fill-color": "#6fa8dc", "fill-outline-color": "#1c4587"}},
  {"id": "buildings", "type": "fill-extrusion", "source": "v", "source-layer": "buildings",
   "paint": {"fill-extrusion-color": ["get", "colour"], "fill-extrusion-opacity": 0.5}}
]})";

// Each line layer picks its roads by "kind", so a road of another kind is not drawn. The casing
// spans 3 + 6 + 3 = 12 pixels, and dashes count in line widths: [3, 2] at width 2 is 6 pixels on,
// 4 off.
const char *const lineStyleJson = R"({"version": 8, "sources": {"v": {"type": "vector"}}, "layers": [
  {"id": "bg", "type": "background", "paint": {"background-color": "#ffffff"}},
  {"id": "cased", "type": "line", "source": "v", "source-layer": "roads", "filter": ["==", "kind", "cased"],
   "paint": {"line-color": "#cc4125", "line-width": 3, "line-gap-width": 6}},
  {"id": "cased-blur", "type": "line", "source": "v", "source-layer": "roads", "filter": ["==", "kind", "casedblur"],
   "paint": {"line-color": "#674ea7", "line-width": 3, "line-gap-width": 6, "line-blur": 2}},
  {"id": "dashed", "type": "line", "source": "v", "source-layer": "roads", "filter": ["==", "kind", "dashed"],
   "layout": {"line-cap": "butt"}, "paint": {"line-color": "#000000", "line-width": 2, "line-dasharray": [3, 2]}},
  {"id": "offset", "type": "line", "source": "v", "source-layer": "roads", "filter": ["==", "kind", "offset"],
   "layout": {"line-join": "round"}, "paint": {"line-color": "#38761d", "line-width": 2, "line-offset": 6}},
  {"id": "blurred", "type": "line", "source": "v", "source-layer": "roads", "filter": ["==", "kind", "blurred"],
   "layout": {"line-cap": "round"}, "paint": {"line-color": "#0b5394", "line-width": 6, "line-blur": 4}},
  {"id": "circles", "type": "circle", "source": "v", "source-layer": "places",
   "paint": {"circle-radius": ["get", "r"], "circle-color": "#e69138", "circle-stroke-width": 2,
             "circle-stroke-color": "#783f04", "circle-blur": ["get", "blur"]}}
]})";

// A minzoom is inclusive and a maxzoom exclusive: at zoom 10 "bg" is in range, while
// "fill-until-10" has ended and "bg-later" has not begun.
const char *const frameStyleJson = R"({"version": 8, "sources": {"v": {"type": "vector"}}, "layers": [
          {"id": "labels", "type": "symbol", "source": "v", "source-layer": "roads", "layout": {"text-field": "x"}},
          {"id": "bg-later", "type": "background", "minzoom": 11},
          {"id": "fill-until-10", "type": "fill", "source": "v", "source-layer": "water", "maxzoom": 10},
          {"id": "bg", "type": "background", "minzoom": 10, "paint": {"background-color": "#336699"}},
          {"id": "heat", "type": "heatmap", "source": "v", "source-layer": "places"},
          {"id": "roads", "type": "line", "source": "v", "source-layer": "roads"},
          {"id": "water", "type": "fill", "source": "v", "source-layer": "water"},
          {"id": "places", "type": "circle", "source": "v", "source-layer": "places"}
        ]})";

const char *const seamStyleJson = R"({"version": 8, "sources": {"v": {"type": "vector"}}, "layers": [
          {"id": "land", "type": "fill", "source": "v", "source-layer": "land",
           "paint": {"fill-color": "#93c47d", "fill-outline-color": "#000000"}},
          {"id": "roads", "type": "line", "source": "v", "source-layer": "roads",
           "paint": {"line-color": "#444444", "line-width": 2, "line-dasharray": [4, 2]}}
        ]})";

// From zoom 6 on, "adjusted" draws the same source over "plain" in grey, and its 0.8 opacity lets
// a fifth of "plain" through.
const char *const rasterStyleJson = R"({"version": 8, "sources": {"r": {"type": "raster", "tiles": ["x"]}}, "layers": [
          {"id": "plain", "type": "raster", "source": "r", "paint": {"raster-resampling": "nearest"}},
          {"id": "adjusted", "type": "raster", "source": "r", "minzoom": 6,
           "paint": {"raster-saturation": -1, "raster-contrast": 0.3, "raster-opacity": 0.8}}
        ]})";

// A miter is 1 / sin(angle / 2) line widths long, so limit 2 cuts off corners sharper than 60
// degrees.
const char *const miterStyleJson = R"({"version": 8, "sources": {"v": {"type": "vector"}}, "layers": [
          {"id": "roads", "type": "line", "source": "v", "source-layer": "roads",
           "paint": {"line-color": "#000000", "line-width": 10, "line-miter-limit": 2}}
        ]})";

const char *const coverageStyleJson = R"({"version": 8, "sources": {"v": {"type": "vector"}}, "layers": [
          {"id": "land", "type": "fill", "source": "v", "source-layer": "land", "paint": {"fill-color": "#000000"}}
        ]})";

vme::PreparedTilePtr prepareTile(const QByteArray &bytes, const vme::TileKey &key)
{
    vme::PrepareInput input;
    input.z = key.z;
    input.x = key.x;
    input.y = key.y;
    input.bytes = bytes;
    // A nullopt value names no particular fields, which stands for all of them. A fixture style
    // that uses a new source layer needs its name added here.
    for (const char *name : { "water", "land", "roads", "places", "dense_polygons", "dense_lines", "dense_points",
             "buildings", "pois", "landuse", "boundaries" })
        input.usedFields.insert(QString::fromLatin1(name), std::nullopt);
    return vme::prepareTileSync(input, nullptr);
}

std::shared_ptr<vme::Theme> themeOf(const char *styleJson)
{
    // What the reader logs ends with this local logger, so a test that checks style warnings has
    // to run ThemeReader itself. Malformed JSON throws from parse.
    vme::CollectingLogger logger;
    return vme::ThemeReader(logger).read(nlohmann::ordered_json::parse(styleJson));
}

QImage renderTile(const vme::DisplayTileData &data, const vme::Theme &theme, double dpr, double styleZoom)
{
    std::vector<vme::TilePicturePtr> pictures;
    int index = 0;
    vme::TilePicturePtr last;
    // Each call starts at the layer index the last one returned. The yield test always says stop,
    // so the loop ends only because recordSlice still moves past at least one layer per call.
    while (index < int(theme.layers.size())) {
        auto [next, picture] = vme::TileRasterizer::recordSlice(
            data, index, [] { return true; }, theme, dpr, styleZoom, last);
        // A slice may yield no picture. It is skipped, and `last` stays at the latest real picture
        // for the next call.
        if (picture) {
            last = picture;
            pictures.push_back(picture);
        }
        index = next;
    }
    vme::TilePicturePtr composed = vme::TileRasterizer::compose(std::move(pictures));
    // Callers get a null QImage when there is nothing to rasterize.
    if (!composed)
        return {};
    return vme::TileRasterizer::toImage(std::move(composed), dpr);
}

} // namespace quorvane::test
