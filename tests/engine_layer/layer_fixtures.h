#pragma once

// Stand-ins for the map layer's collaborators: a tile provider answering from generated fixture tiles with
// scriptable failures, a frame ticker the test ticks by hand with the factory that makes it, and the fixture style
// and tiles.

#include "layer/layer_ticker.h"
#include "provider/vector_tile_provider.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

namespace vme {
class Theme;
}

namespace quorvane::test {

// A vector tile of the fixture world for any key: "water" (one polygon over the whole tile, id 5), "roads" (a line
// across the tile an eighth below its top edge, id 7) and "pois" (one point in the middle, id 9).
QByteArray fixtureTile();

// The fixture style: white background, blue water, red roads and a circle layer of radius `poiRadius`.
nlohmann::ordered_json fixtureStyle(double poiRadius = 0);
std::shared_ptr<vme::Theme> fixtureTheme(const QString &id, double poiRadius = 0);

class FixtureProvider : public vme::VectorTileProvider
{
public:
    FixtureProvider(QString key, int minZoom, int maxZoom)
        : m_key(std::move(key)), m_minZoom(minZoom), m_maxZoom(maxZoom)
    { }
    QString cacheKey() const override { return m_key; }
    int minZoom() const override { return m_minZoom; }
    int maxZoom() const override { return m_maxZoom; }
    QCoro::Task<vme::TileResponse> load(vme::TileKey key, vme::CancellationTokenPtr cancel) override;
    void dispose() override { }

    // Every key answers an error while set; keys listed in `failing` always do.
    bool failAll = false;
    // When set, the tile of each key (instead of the fixture tile).
    std::function<QByteArray(const vme::TileKey &)> tiles;
    QSet<vme::TileKey> failing;
    int delayMs = 0;
    QList<vme::TileKey> requests;

private:
    QString m_key;
    int m_minZoom;
    int m_maxZoom;
};

class ManualTicker : public vme::LayerTicker
{
public:
    void start() override { m_running = true; }
    void stop() override { m_running = false; }
    bool isRunning() const override { return m_running; }
    // One frame when running.
    void tick()
    {
        if (m_running && onTick)
            onTick(std::chrono::microseconds(0));
    }

private:
    bool m_running = false;
};

// The ticker factory of a layer the test ticks by hand: every ticker it makes is a ManualTicker, and `ticker` points at
// the last one made.
inline std::function<std::unique_ptr<vme::LayerTicker>()> manualTickers(ManualTicker *&ticker)
{
    return [&ticker] {
        auto t = std::make_unique<ManualTicker>();
        ticker = t.get();
        return t;
    };
}

} // namespace quorvane::test
