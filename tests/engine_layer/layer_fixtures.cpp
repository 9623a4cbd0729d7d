/*
 * Builds the small tile, style and theme that the map layer tests draw, and answers tile requests
 * from them without a network. The style picks features by the layer names and the class that
 * fixtureTile writes, so the two have to change together.
 */
#include "layer_fixtures.h"

#include "style/logger.h"
#include "style/theme.h"
#include "style/theme_reader.h"
#include "support/mvt_writer.h"

#include <qcoro/qcorotimer.h>

namespace quorvane::test {

QByteArray fixtureTile()
{
    // Coordinates run from 0 to 4096 across the tile, so the road at 512 lies an eighth of the way
    // down.
    MvtWriter writer;
    auto &water = writer.addLayer(QStringLiteral("water"));
    auto &w = water.addFeature(
        MvtWriter::Polygon, MvtWriter::polygon({ { { 0, 0 }, { 4096, 0 }, { 4096, 4096 }, { 0, 4096 } } }));
    w.id = 5;
    w.properties.append({ QStringLiteral("class"), MvtWriter::string(QStringLiteral("lake")) });
    auto &roads = writer.addLayer(QStringLiteral("roads"));
    auto &r = roads.addFeature(MvtWriter::LineString, MvtWriter::line({ { 0, 512 }, { 4096, 512 } }));
    r.id = 7;
    r.properties.append({ QStringLiteral("class"), MvtWriter::string(QStringLiteral("primary")) });
    auto &pois = writer.addLayer(QStringLiteral("pois"));
    auto &p = pois.addFeature(MvtWriter::Point, MvtWriter::points({ { 2048, 2048 } }));
    p.id = 9;
    return writer.write();
}

nlohmann::ordered_json fixtureStyle(double poiRadius)
{
    using J = nlohmann::ordered_json;
    J style = J::object();
    style["version"] = 8;
    style["sources"]
        = { { "src", { { "type", "vector" }, { "tiles", J::array({ "https://127.0.0.1/{z}/{x}/{y}" }) } } } };
    // A braced list whose items are all pairs starting with a string becomes a JSON object, so
    // real lists are spelled out with J::array.
    style["layers"] = J::array({
        { { "id", "background" }, { "type", "background" }, { "paint", { { "background-color", "#ffffff" } } } },
        { { "id", "water" }, { "type", "fill" }, { "source", "src" }, { "source-layer", "water" },
            { "paint", { { "fill-color", "#3366cc" } } } },
        { { "id", "road" }, { "type", "line" }, { "source", "src" }, { "source-layer", "roads" },
            { "filter", J::array({ "==", J::array({ "get", "class" }), "primary" }) },
            { "paint", { { "line-color", "#ff0000" }, { "line-width", 4 } } } },
        { { "id", "poi" }, { "type", "circle" }, { "source", "src" }, { "source-layer", "pois" },
            { "paint", { { "circle-radius", poiRadius }, { "circle-color", "#00aa00" } } } },
    });
    return style;
}

std::shared_ptr<vme::Theme> fixtureTheme(const QString &id, double poiRadius)
{
    vme::ThemeReader reader(vme::Logger::discard());
    return reader.read(fixtureStyle(poiRadius), id);
}

QCoro::Task<vme::TileResponse> FixtureProvider::load(vme::TileKey key, vme::CancellationTokenPtr cancel)
{
    // Noted before the wait, so requests that end cancelled or failed are listed as well.
    requests.append(key);
    co_await QCoro::sleepFor(std::chrono::milliseconds(delayMs));
    // Checked after the wait, so that a request cancelled meanwhile answers as cancelled, even if
    // its key is set to fail.
    if (cancel && cancel->isCancelled())
        co_return vme::TileResponseCancelled {};
    if (failAll || failing.contains(key))
        co_return vme::TileResponseError {};
    co_return vme::TileResponseData { tiles ? tiles(key) : fixtureTile() };
}

} // namespace quorvane::test
