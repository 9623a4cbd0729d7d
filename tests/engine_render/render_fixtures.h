#pragma once

// Small fixture tiles and styles for the drawing tests and the benchmark.

#include "core/tile_key.h"
#include "pipeline/prepared_tile.h"
#include "render/display_tile_data.h"
#include "style/theme.h"

#include <QByteArray>
#include <QImage>

#include <memory>

namespace quorvane::test {

// Style documents of the drawing tests.
extern const char *const areaStyleJson;
extern const char *const lineStyleJson;
extern const char *const frameStyleJson;
extern const char *const seamStyleJson;
extern const char *const rasterStyleJson;
extern const char *const miterStyleJson;
extern const char *const coverageStyleJson;

// Prepares vector tile bytes as the tile stores do (every layer and field wanted).
vme::PreparedTilePtr prepareTile(const QByteArray &bytes, const vme::TileKey &key);
// Compiles a style document's JSON text.
std::shared_ptr<vme::Theme> themeOf(const char *styleJson);
// Draws the whole tile slice by slice (a yield test that always says stop) and returns its image.
QImage renderTile(const vme::DisplayTileData &data, const vme::Theme &theme, double dpr, double styleZoom);

} // namespace quorvane::test
