/*
 * Keeps the display tiles of a map layer in step with the camera and turns their data into images
 * and label candidates. paint() updates the grid when the camera changes, and each new tile runs
 * loadTile(), which takes a cached result or gathers data and queues a raster job.
 * pumpRenderQueue() works through the queue in short time slices; a finished raster job can queue
 * a symbols job, which sets the labels. Coroutines may outlast the layer, its stores or a tile's
 * generation, so they check these after waiting. Tiles of the previous level stay until the new
 * one is ready.
 */
#include "layer/vector_tile_layer.h"

#include "cache/disk_cache.h"
#include "core/clock.h"
#include "core/tile_zoom.h"
#include "grid/tile_result_cache.h"
#include "labels/label_worker.h"
#include "labels/symbol_layouter.h"
#include "layer/feature_query.h"
#include "layer/vector_map_painter.h"
#include "pipeline/executor/platform_executor.h"
#include "pipeline/tile_filter_plan.h"
#include "pipeline/raster_tile_store.h"
#include "pipeline/tile_store.h"
#include "render/hillshade_programs.h"
#include "render/hillshade_renderer.h"
#include "platform/map_view/map_view.h"
#include "provider/vector_tile_provider.h"
#include "render/display_tile_data.h"
#include "render/heatmap_layouter.h"
#include "render/heatmap_painter.h"
#include "style/feature_states.h"
#include "style/logger.h"
#include "style/theme.h"
#include "style/layer_kinds.h"
#include "text/glyph_source.h"
#include "text/label_painter.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace vme {

// Shared by all layers of the process. The epoch counts the moves to the background, and each
// layer compares it with the one it last recovered from.
int VectorTileLayer::backgroundEpoch = 0;
bool VectorTileLayer::inBackground = false;

namespace {

// The label candidates of a cached result with the theme they refer to, which the entry keeps alive.
struct CachedSymbols
{
    SymbolListPtr symbols;
    std::shared_ptr<Theme> theme;
};

QCoro::Task<std::shared_ptr<ByteCache>> openDiskCache(
    std::int64_t maxBytes, std::shared_ptr<Logger> logger, Clock *clock)
{
    // Awaited as a DiskCache and returned as its base, since a task of one type does not convert
    // to a task of the other.
    std::shared_ptr<DiskCache> cache = co_await DiskCacheRegistry::obtain(maxBytes, std::move(logger), clock);
    co_return cache;
}

void loadHillshadePrograms()
{
    // Loads at most once per process; the programs are read by the rasteriser once there.
    HillshadePrograms::load();
}

std::int64_t steadyMicros()
{
    // Started once on first use, so all layers without a clock function of their own measure from
    // the same origin.
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.nsecsElapsed() / 1000;
}

// A logger that outlives whatever holds it by reference: the stores' running loads may finish after the layer.
std::shared_ptr<Logger> discardingLogger()
{
    // The deleter does nothing because the discarding logger is a shared object that this pointer
    // does not own.
    return std::shared_ptr<Logger>(&Logger::discard(), [](Logger *) {});
}

} // namespace

VectorTileLayer::VectorTileLayer(VectorTileLayerOptions options, QObject *parent)
    : quorvane::MapLayer(parent),
      m_options(std::move(options)),
      m_logger(m_options.logger ? m_options.logger : discardingLogger()),
      m_clock(m_options.clock ? m_options.clock : &Clock::system())
{
    // From here on the controller is never null: update() keeps the previous one when it is given
    // none, and other methods use it without a test.
    if (!m_options.controller)
        m_options.controller = std::make_shared<VectorTileLayerController>(std::make_shared<FeatureStates>());
    if (!m_options.monotonicMicros)
        m_options.monotonicMicros = steadyMicros;
    if (!m_options.makeTicker)
        m_options.makeTicker = [] { return std::make_unique<TimerLayerTicker>(); };

    m_labelPainter = std::make_unique<LabelPainter>();
    m_labelPainter->setGlyphSource(m_options.glyphs);
    m_labelPainter->setLabelFadeDuration(m_options.labelFadeDuration);
    m_foreground = m_options.foreground;
    // A layer made while the application is in the background starts one epoch behind, so it
    // counts as suspect. This must be read before the flag is cleared just below.
    m_recovered = inBackground ? backgroundEpoch - 1 : backgroundEpoch;
    if (m_foreground)
        inBackground = false;
    m_executor = std::make_unique<PlatformExecutor>(m_options.maxWorkers);
    m_renderTicker = m_options.makeTicker();
    m_renderTicker->onTick = [this](std::chrono::microseconds) { pumpRenderQueue(); };
    // With no disk budget the stores get a cache future that is already finished and holds null,
    // so they need no second code path.
    m_diskCache = m_options.diskCacheBytes > 0
        ? ByteCacheFuture::start(openDiskCache(m_options.diskCacheBytes, m_logger, m_options.clock))
        : TileByteLoader::readyCache(nullptr);
    // The order matters: the label painter must exist to receive the feature states, the executor
    // and the disk cache must exist for the stores, and recovery reloads through those stores.
    attachController(m_options.controller);
    buildStores();
    recoverIfSuspect();
}

VectorTileLayer::~VectorTileLayer()
{
    // Set first, so that repaints and coroutines that come back during the teardown do nothing.
    m_mounted = false;
    if (m_options.controller)
        m_options.controller->detach(this);
    if (m_renderTicker)
        m_renderTicker->stop();
    // Tiles go before the stores that feed them, and the stores before the executor they were
    // given.
    clearTiles();
    disposeStores();
    m_executor->dispose();
    if (m_labelWorker) {
        // The painter lets go of the worker before the worker is disposed, so it never holds a
        // dead pointer.
        m_labelPainter->setWorker(nullptr);
        m_labelWorker->dispose();
        m_labelWorker.reset();
    }
    m_labelPainter->dispose();
    if (m_heatmapPainter)
        m_heatmapPainter->dispose();
}

// Sizes the cache for the viewport plus a margin of three tiles each way. A 1024 x 768 view at
// ratio 2 gives 7 * 6 = 42 tiles of 512 x 512 pixels, times 4 and 2.5, or 110100480 bytes. At
// ratio 1 the same view gives 27525120, which is raised to the lower limit of 67108864.
std::int64_t VectorTileLayer::autoRasterCacheBytesFor(QSizeF viewport, double dpr)
{
    const double tiles = (std::ceil(viewport.width() / 256) + 3) * (std::ceil(viewport.height() / 256) + 3);
    const double side = 256 * dpr;
    const double bytes = std::round(tiles * side * side * 4 * 2.5);
    return std::clamp<std::int64_t>(std::int64_t(bytes), 67108864, 268435456);
}

QDateTime VectorTileLayer::now() const
{
    return m_clock->now();
}

std::int64_t VectorTileLayer::micros() const
{
    return m_options.monotonicMicros();
}

double VectorTileLayer::devicePixelRatio() const
{
    // The attached view decides. Without one the option's function is asked, and 2.0 is the last
    // resort.
    if (quorvane::MapView *v = view())
        return v->devicePixelRatioF();
    return m_options.pixelRatio ? m_options.pixelRatio() : 2.0;
}

std::int64_t VectorTileLayer::styleZoomOf(const TileKey &key) const
{
    // Not below 0: with an offset of -1, level 12 is styled as 11 and level 0 stays at 0.
    return std::max<std::int64_t>(key.z + m_options.tileOffset, 0);
}

// ---- parameters and lifecycle ----

void VectorTileLayer::attachController(const std::shared_ptr<VectorTileLayerController> &controller)
{
    if (controller) {
        controller->attach(this);
        if (m_labelPainter)
            m_labelPainter->setFeatureStates(controller->featureStates().get());
    }
}

void VectorTileLayer::update(VectorTileLayerOptions options)
{
    // Parameters left empty keep their previous values, so a caller need not repeat them and the
    // members stay usable.
    if (!options.controller)
        options.controller = m_options.controller;
    if (!options.monotonicMicros)
        options.monotonicMicros = m_options.monotonicMicros;
    if (!options.makeTicker)
        options.makeTicker = m_options.makeTicker;
    if (!options.pixelRatio)
        options.pixelRatio = m_options.pixelRatio;
    // The signature the results of the previous parameters were kept under.
    const QString oldSignature = resultSignature();
    VectorTileLayerOptions old = std::move(m_options);
    m_options = std::move(options);
    // Forces the signature to be built anew from the new parameters; the old one was read above,
    // before the options moved.
    m_signature.reset();
    if (old.rasterCacheBytes != m_options.rasterCacheBytes && m_options.rasterCacheBytes < 1)
        TileResultCache::releaseSignature(oldSignature);
    bool refresh = false;
    if (old.controller != m_options.controller) {
        if (old.controller)
            old.controller->detach(this);
        attachController(m_options.controller);
        // Tiles need redrawing only if the old or the new controller holds states; with both empty
        // the pictures would be the same.
        refresh = !old.controller->featureStates()->isEmpty() || !m_options.controller->featureStates()->isEmpty();
        for (const TileKey &key : m_currentOrder) {
            const DisplayTilePtr &tile = m_currentTiles.at(key);
            // Gives tiles without source data a chance to get it now, so that later queries have
            // something to read.
            if (!tile->sources)
                adoptSources(tile);
        }
    }
    if (old.glyphs != m_options.glyphs) {
        m_labelPainter->setGlyphSource(m_options.glyphs);
        refresh = true;
    }
    if (old.labelFadeDuration != m_options.labelFadeDuration)
        m_labelPainter->setLabelFadeDuration(m_options.labelFadeDuration);
    const bool themeReplaced = old.theme != m_options.theme;
    // A variant is another theme object that shares the same global states object. Its tiles are
    // redrawn from the data already loaded, while any other theme change rebuilds the stores and
    // clears all tiles.
    const bool variant = themeReplaced && m_options.theme && old.theme && m_options.theme->globalStates
        && m_options.theme->globalStates == old.theme->globalStates;
    if (variant) {
        // The worker is set up again for the new theme's symbol layers; the other branch gets this
        // from buildStores().
        installLabelWorker();
        refresh = true;
    }
    if (themeReplaced)
        m_stateSourceLayers.reset();
    // Rebuilding clears the tiles and so makes a refresh needless, which is why only one of the
    // two runs.
    if ((themeReplaced && !variant) || old.providers != m_options.providers)
        buildStores();
    else if (refresh)
        refreshTiles();
    repaint();
}

void VectorTileLayer::attachTo(quorvane::MapView *v)
{
    MapLayer::attachTo(v);
    // The controller follows the view: it is attached while the layer is on a map and detached
    // when the view is null.
    if (m_options.controller) {
        if (v)
            m_options.controller->attach(this);
        else
            m_options.controller->detach(this);
    }
}

void VectorTileLayer::setActive(bool foreground)
{
    MapLayer::setActive(foreground);
    if (!m_mounted)
        return;
    m_foreground = foreground;
    if (foreground) {
        inBackground = false;
        // Recovery comes before the ticker is started again, because it raises the tile
        // generations and the waiting jobs then count as stale.
        recoverIfSuspect();
        if (!renderQueueEmpty() && !m_renderTicker->isRunning())
            m_renderTicker->start();
    } else if (!inBackground) {
        // Several layers hear of the same move to the background. The flag lets only the first
        // raise the epoch, so one move counts once.
        inBackground = true;
        ++backgroundEpoch;
    }
}

void VectorTileLayer::recoverIfSuspect()
{
    // Runs at most once per epoch and layer, and only in the foreground. A layer that never left
    // the current epoch keeps its images.
    if (m_foreground && m_recovered != backgroundEpoch) {
        m_recovered = backgroundEpoch;
        discardSuspectRasters();
    }
}

void VectorTileLayer::discardSuspectRasters()
{
    ++m_discards;
    // The caches are emptied before the refresh; otherwise loadTile() would find the discarded
    // images again and put them back.
    TileResultCache::clearAll();
    RasterTileStore::clearMemoryCaches();
    m_labelPainter->discardGlyphAtlas();
    refreshTiles();
}

// ---- stores ----

void VectorTileLayer::disposeStores()
{
    for (const auto &store : std::as_const(m_tileStores))
        store->dispose();
    m_tileStores.clear();
    m_storeOrder.clear();
    for (const auto &store : std::as_const(m_rasterStores))
        store->dispose();
    m_rasterStores.clear();
    m_rasterOrder.clear();
    m_demEncodings.clear();
    m_hillshadeLayers.clear();
}

bool VectorTileLayer::demDrawsAt(const QString &sourceId, std::int64_t styleZoom) const
{
    // Hillshade layers are listed by source in buildStores(), so a source without an entry is
    // drawn by none. One visible layer is enough to need the elevation data.
    const auto it = m_hillshadeLayers.constFind(sourceId);
    if (it == m_hillshadeLayers.cend())
        return false;
    return std::any_of(it->begin(), it->end(),
        [styleZoom](const HillshadeThemeLayer *layer) { return layer->isVisibleAt(double(styleZoom)); });
}

std::vector<TileKey> VectorTileLayer::demNeighbourKeys(const TileKey &displayKey, const TileKey &dataKey)
{
    std::vector<TileKey> keys;
    for (const auto &[dx, dy] : HillshadeRenderer::neighboursNeeded(displayKey, dataKey)) {
        // A neighbour without a key is left out, so the list may be shorter than the offsets asked
        // for.
        if (const std::optional<TileKey> key = HillshadeRenderer::neighbourKey(dataKey, dx, dy))
            keys.push_back(*key);
    }
    return keys;
}

QHash<QString, std::vector<RasterTile>> VectorTileLayer::peekDemNeighbours(
    const TileKey &displayKey, const QHash<QString, RasterTile> &rasters)
{
    QHash<QString, std::vector<RasterTile>> neighbours;
    for (auto it = rasters.cbegin(); it != rasters.cend(); ++it) {
        const std::shared_ptr<RasterTileStore> store = m_rasterStores.value(it.key());
        if (!store || !m_demEncodings.contains(it.key()))
            continue;
        std::vector<RasterTile> found;
        for (const TileKey &key : demNeighbourKeys(displayKey, it->key)) {
            if (std::optional<RasterTile> hit = store->peek(key))
                found.push_back(std::move(*hit));
        }
        if (!found.empty())
            neighbours.insert(it.key(), std::move(found));
    }
    return neighbours;
}

void VectorTileLayer::buildStores()
{
    // Starts from nothing, so sources that the new theme or providers lack leave no store behind.
    disposeStores();
    // Used fields per source and source layer; none reads every field.
    std::map<QString, std::map<QString, std::optional<QSet<QString>>>> used;
    for (const auto &layer : m_options.theme->layers) {
        if (!layer->source || !layer->sourceLayer)
            continue;
        auto &layers = used[*layer->source];
        auto it = layers.find(*layer->sourceLayer);
        if (it == layers.end()) {
            // The first layer over a source layer sets the field list and later ones widen it:
            // {name} and {class} give both. A layer without a list needs all fields, and once the
            // entry is reset no later layer narrows it.
            layers.emplace(*layer->sourceLayer, layer->usedProperties);
        } else if (it->second) {
            if (!layer->usedProperties)
                it->second.reset();
            else
                it->second->unite(*layer->usedProperties);
        }
    }
    if (m_options.providers) {
        for (const auto &[sourceId, provider] : m_options.providers->providers()) {
            const auto entry = used.find(sourceId);
            // A source that no style layer reads gets no store and so loads nothing.
            if (entry == used.end() || !provider)
                continue;
            UsedFields fields;
            PromoteIds promoteIds;
            const std::optional<PromoteId> promote = m_options.providers->promoteIdOf(sourceId);
            // A copy of each entry, so adding the promoted field does not change the collected
            // map.
            for (auto [sourceLayer, names] : entry->second) {
                if (promote) {
                    if (const std::optional<QString> property = promote->propertyFor(sourceLayer)) {
                        promoteIds.insert(sourceLayer, *property);
                        // The property that supplies the id must be read even if no style layer
                        // uses it. When all fields are read there is nothing to add.
                        if (names)
                            names->insert(*property);
                    }
                }
                fields.insert(sourceLayer, names);
            }
            std::vector<const ThemeLayer *> sourceLayers;
            for (const auto &layer : m_options.theme->layers) {
                if (layer->source == sourceId)
                    sourceLayers.push_back(layer.get());
            }
            auto store = std::make_shared<TileStore>(m_diskCache, QPointer<PlatformExecutor>(m_executor.get()),
                TileFilterPlan(sourceLayers, provider->maxZoom(), provider->minZoom()), fields, promoteIds, provider,
                m_options.memoryCacheBytes, m_logger, m_options.clock);
            // The store keeps this callback, so capturing the store strongly would form a cycle
            // and it would never be freed. The guarded layer pointer covers a change reported
            // after the layer is gone.
            std::weak_ptr<TileStore> weak = store;
            QPointer<VectorTileLayer> self(this);
            store->onChanged = [self, weak](const TileKey &dataKey) {
                auto store = weak.lock();
                if (!self || !store)
                    return;
                // A data tile can serve several display tiles, so each tile that reads the changed
                // one is reloaded.
                self->reloadRefreshed(
                    [store, dataKey](const TileKey &display) { return store->dataKeyFor(display) == dataKey; });
            };
            m_tileStores.insert(sourceId, store);
            m_storeOrder << sourceId;
        }
    }
    // Raster and elevation sources that a raster or hillshade layer draws.
    QSet<QString> rasterIds;
    for (const auto &layer : m_options.theme->layers) {
        if (!layer->source)
            continue;
        if (layer->type() == ThemeLayerType::Hillshade) {
            // Non-owning pointers into the theme's layer list.
            m_hillshadeLayers[*layer->source].push_back(static_cast<const HillshadeThemeLayer *>(layer.get()));
            rasterIds.insert(*layer->source);
        } else if (layer->type() == ThemeLayerType::Raster) {
            rasterIds.insert(*layer->source);
        }
    }
    for (const auto &[sourceId, source] : m_options.rasterSources) {
        if (!rasterIds.contains(sourceId) || !source.provider)
            continue;
        auto store = std::make_shared<RasterTileStore>(
            m_diskCache, source, m_options.memoryCacheBytes, m_logger, m_options.clock);
        // A source with an encoding counts as elevation data. The rest of the code tells the two
        // kinds apart by looking in this map.
        if (source.encoding)
            m_demEncodings.insert(sourceId, *source.encoding);
        const bool dem = source.encoding.has_value();
        std::weak_ptr<RasterTileStore> weak = store;
        QPointer<VectorTileLayer> self(this);
        store->onChanged = [self, weak, dem](const TileKey &dataKey) {
            auto store = weak.lock();
            if (!self || !store)
                return;
            self->reloadRefreshed([store, dataKey, dem](const TileKey &display) {
                const std::optional<TileKey> own = store->dataKeyFor(display);
                if (!own)
                    return false;
                if (*own == dataKey)
                    return true;
                // An image tile affects only the display tiles drawn from it. An elevation tile
                // also affects the shading at the edges of its neighbours, so those are checked
                // next.
                if (!dem)
                    return false;
                const std::vector<TileKey> around = demNeighbourKeys(display, *own);
                return std::find(around.begin(), around.end(), dataKey) != around.end();
            });
        };
        m_rasterStores.insert(sourceId, store);
        m_rasterOrder << sourceId;
    }
    // Started early so the programs may be there when the first tile needs them; loadTile() still
    // waits for them if they are not.
    if (!m_demEncodings.isEmpty())
        loadHillshadePrograms();
    // Raised before the tiles are cleared, so loads and retries begun with the old stores drop
    // their results.
    ++m_storesGeneration;
    clearTiles();
    installLabelWorker();
}

// ---- tiles ----

void VectorTileLayer::discardTileWork(const DisplayTilePtr &tile)
{
    // Removes the tile from the queue and from the parked jobs while it is still whole; disposing
    // it comes last.
    if (m_renderQueue)
        m_renderQueue->remove(DisplayTileRef { tile });
    unparkTile(tile.get());
    // Ghosts need one id per symbol. If the counts differ, fading is off or the layer is being
    // destroyed, the ids are given back at once.
    if (m_options.labelFadeDuration.count() > 0 && m_mounted && tile->hasOwnSymbols()
        && tile->labelIds.size() == symbolCount(tile->symbols)) {
        // Its labels fade out as ghosts; their ids stay taken until the ghosts go.
        m_ghostLabels.push_back(GhostLabels { tile->labelIds, tile->key, now(), tile->symbols });
        // The ghost now owns the ids; emptying the tile's list keeps them from being released
        // twice.
        tile->labelIds.clear();
    } else {
        releaseLabelIds(tile);
    }
    m_adoptions.erase(tile.get());
    tile->dispose();
}

const std::vector<VectorTileLayer::GhostLabels> &VectorTileLayer::ghostLabels(const QDateTime &at)
{
    const qint64 fadeMs = m_options.labelFadeDuration.count();
    // A ghost lives for the fade duration: with 300 ms, one made at 1000 is gone from 1300 on.
    const auto expired = [&](const GhostLabels &ghost) { return ghost.since.msecsTo(at) >= fadeMs; };
    // Ids are released before the entries are erased, since the entries hold the only record of
    // them.
    for (const GhostLabels &ghost : m_ghostLabels)
        if (expired(ghost) && !ghost.ids.isEmpty())
            m_labelIdentity.release(ghost.key, ghost.ids);
    std::erase_if(m_ghostLabels, expired);
    return m_ghostLabels;
}

void VectorTileLayer::releaseLabelIds(const DisplayTilePtr &tile)
{
    if (!tile->labelIds.isEmpty())
        m_labelIdentity.release(tile->key, tile->labelIds);
}

void VectorTileLayer::clearTiles()
{
    // Queued and parked jobs refer to the tiles, so they go before the tiles are disposed.
    if (m_renderQueue)
        m_renderQueue->clear();
    dropParkedJobs();
    for (const auto &[key, tile] : m_currentTiles)
        tile->dispose();
    for (const auto &[key, tile] : m_retainedTiles)
        tile->dispose();
    m_currentTiles.clear();
    m_currentOrder.clear();
    m_retainedTiles.clear();
    m_ghostLabels.clear();
    m_adoptions.clear();
    labelCandidatesChanged();
    // All ids are forgotten together, which is why neither tiles nor ghosts release theirs one by
    // one here.
    m_labelIdentity.clear();
    m_labelPainter->reset();
    if (m_heatmapPainter)
        m_heatmapPainter->reset();
    // Without a grid the next paint() builds one even if the camera has not moved, and that
    // creates the tiles again.
    m_gridZoom.reset();
    m_grid.reset();
}

void VectorTileLayer::refreshTiles()
{
    for (const TileKey &key : m_currentOrder) {
        const DisplayTilePtr tile = m_currentTiles.at(key);
        // An empty source set lets loadTile() look in the result cache again and makes it redraw
        // even if the same sources come back.
        tile->sourceSet.reset();
        // Makes queued jobs and running loads of the old state stale before the new load starts.
        ++tile->generation;
        loadTile(this, tile, m_grid ? m_grid->priorityOf(key) : 0, false);
    }
    // Retained tiles are not loaded again; the new generation only stops their unfinished work.
    for (const auto &[key, tile] : m_retainedTiles)
        ++tile->generation;
}

void VectorTileLayer::reloadRefreshed(const std::function<bool(const TileKey &)> &test)
{
    if (!m_mounted)
        return;
    // Old results must leave the cache before the reload, or the tile would be restored from them.
    if (auto cache = resultCache())
        cache->removeWhere(test);
    // Works on a copy of the list, so the loop does not depend on the member staying unchanged
    // while loads start.
    for (const TileKey &key : std::vector<TileKey>(m_currentOrder)) {
        if (!test(key))
            continue;
        const DisplayTilePtr tile = m_currentTiles.at(key);
        tile->sourceSet.reset();
        ++tile->generation;
        loadTile(this, tile, m_grid ? m_grid->priorityOf(key) : 0, true);
    }
    for (const auto &[key, tile] : m_retainedTiles) {
        if (test(key))
            ++tile->generation;
    }
}

void VectorTileLayer::labelCandidatesChanged()
{
    // Whether a retained tile's labels are needed depends on the current tiles, so the stored
    // answer goes with each change. The two counters tell the label and heatmap painters that
    // their input changed.
    m_retainedLabelKeys.reset();
    ++m_labelGeneration;
    ++m_contentGeneration;
}

void VectorTileLayer::repaint()
{
    if (m_mounted)
        requestRepaint();
}

// ---- frames ----

void VectorTileLayer::paint(QPainter &painter, const quorvane::MapCamera &camera)
{
    // A new camera, or tiles cleared since the last frame (new stores): the grid is made again.
    if (!m_camera || !(*m_camera == camera) || !m_grid)
        build(camera);
    // The painter object lives for this frame only; what lasts between frames is kept in the
    // layer.
    VectorMapPainter(*this, camera, devicePixelRatio()).paint(painter, camera.nonRotatedSize());
}

void VectorTileLayer::build(const quorvane::MapCamera &camera)
{
    m_camera = camera;
    updateLabelCamera(camera);
    m_viewportSize = camera.nonRotatedSize();
    updateGrid(camera);
}

void VectorTileLayer::updateLabelCamera(const quorvane::MapCamera &camera)
{
    const LabelCamera next { camera.center().lat, camera.center().lon, camera.rotation(), camera.zoom() };
    if (m_labelCamera && *m_labelCamera == next)
        return;
    // The first camera is no movement, so a new map starts with the larger work budget.
    if (m_labelCamera)
        cameraMoved();
    m_labelCamera = next;
    ++m_labelGeneration;
}

void VectorTileLayer::cameraMoved()
{
    m_cameraMovedAt = now();
}

bool VectorTileLayer::cameraStill() const
{
    // Still means that no change came for at least 150 ms; a layer whose camera never moved is
    // still from the start.
    return !m_cameraMovedAt || m_cameraMovedAt->msecsTo(now()) > 149;
}

std::chrono::microseconds VectorTileLayer::pumpBudget() const
{
    // Per tick 12 ms of work while the map rests, 4 ms while it moves, which leaves more of each
    // frame to the movement.
    return std::chrono::microseconds(cameraStill() ? 12000 : 4000);
}

void VectorTileLayer::updateGrid(const quorvane::MapCamera &camera)
{
    const QSizeF size = camera.size();
    const GridLayout grid = GridLayout::forCamera(
        GridCamera { camera.zoom(), camera.center().lon, camera.center().lat, size.width(), size.height() });
    // An equal grid needs no new tiles, so small camera moves only prune the retained ones.
    if (!m_grid || !(*m_grid == grid)) {
        m_grid = grid;
        // On a change of level all current tiles become retained ones and keep covering the map
        // until their successors are drawn.
        if (!m_gridZoom || *m_gridZoom != grid.z) {
            for (const TileKey &key : m_currentOrder) {
                const DisplayTilePtr tile = m_currentTiles.at(key);
                auto retained = m_retainedTiles.find(key);
                // The same key may still be retained from an earlier visit to this level. That
                // older tile is dropped properly first, as overwriting the entry would skip the
                // release of its jobs and label ids.
                if (retained != m_retainedTiles.end() && retained->second != tile)
                    dropRetained({ key });
                // A retained tile is drawn at full opacity, where the previous image is not used.
                tile->previousImage = QImage();
                m_retainedTiles[key] = tile;
            }
            m_currentTiles.clear();
            m_currentOrder.clear();
            m_gridZoom = grid.z;
        }
        std::vector<TileKey> kept;
        for (const TileKey &key : m_currentOrder) {
            const bool inside = key.z == grid.z && key.x >= grid.minX && key.x <= grid.maxX && key.y >= grid.minY
                && key.y <= grid.maxY;
            if (inside) {
                kept.push_back(key);
                continue;
            }
            // Disposes the tile's work while the map still holds it; the entry is erased
            // afterwards.
            discardTileWork(m_currentTiles.at(key));
            m_currentTiles.erase(key);
        }
        m_currentOrder = std::move(kept);
        // New tiles are created in order of distance, so their loads also start in that order.
        for (const TileKey &key : grid.keysByDistance()) {
            if (m_currentTiles.count(key))
                continue;
            auto tile = std::make_shared<DisplayTile>(key);
            m_currentTiles.emplace(key, tile);
            m_currentOrder.push_back(key);
            loadTile(this, tile, grid.priorityOf(key), true);
        }
        labelCandidatesChanged();
    }
    pruneRetained(camera);
}

bool VectorTileLayer::currentLevelReady() const
{
    for (const auto &[key, tile] : m_currentTiles) {
        // A tile still fading in is not ready: dropping the level below it would show the
        // background through it. With no current tiles the answer is true.
        if (tile->isLoading() || tile->fadeProgress() < 1)
            return false;
    }
    return true;
}

void VectorTileLayer::pruneRetained(const quorvane::MapCamera &camera)
{
    if (m_retainedTiles.empty())
        return;
    std::vector<TileKey> drop;
    if (currentLevelReady()) {
        for (const auto &[key, tile] : m_retainedTiles)
            drop.push_back(key);
    } else {
        // The view's box in world pixels at the camera zoom. Tiles that only touch its border do
        // not overlap it.
        const QPointF centre = camera.centerWorld();
        const QSizeF size = camera.size();
        const double left = centre.x() - size.width() / 2, right = centre.x() + size.width() / 2;
        const double top = centre.y() - size.height() / 2, bottom = centre.y() + size.height() / 2;
        for (const auto &[key, tile] : m_retainedTiles) {
            const WorldRect r = displayTileRect(key, camera.zoom());
            const bool overlaps = r.right > left && right > r.left && r.bottom > top && bottom > r.top;
            // While the new level loads, a retained tile is worth keeping only if it has an image
            // and is in view.
            if (tile->image.isNull() || !overlaps)
                drop.push_back(key);
        }
    }
    dropRetained(drop);
}

void VectorTileLayer::dropRetained(const std::vector<TileKey> &keys)
{
    if (keys.empty())
        return;
    for (const TileKey &key : keys) {
        auto it = m_retainedTiles.find(key);
        if (it == m_retainedTiles.end())
            continue;
        // Holds the tile, as erasing the entry may remove the last other reference before its work
        // is discarded.
        const DisplayTilePtr tile = it->second;
        m_retainedTiles.erase(it);
        discardTileWork(tile);
    }
    labelCandidatesChanged();
}

void VectorTileLayer::releaseRetainedIfReady()
{
    if (m_retainedTiles.empty() || !currentLevelReady())
        return;
    std::vector<TileKey> keys;
    for (const auto &[key, tile] : m_retainedTiles)
        keys.push_back(key);
    dropRetained(keys);
}

bool VectorTileLayer::coveredByRetained(const TileKey &key) const
{
    for (const auto &[retainedKey, tile] : m_retainedTiles) {
        if (tile->image.isNull())
            continue;
        // The two tiles may be of either order in depth. The deeper key is shifted up to the
        // shallower level and compared: x = 10 at level 4 becomes 10 >> 1 = 5 at level 3.
        const TileKey &deep = retainedKey.z >= key.z ? retainedKey : key;
        const TileKey &shallow = retainedKey.z >= key.z ? key : retainedKey;
        const std::int64_t d = deep.z - shallow.z;
        if ((deep.x >> d) == shallow.x && (deep.y >> d) == shallow.y)
            return true;
    }
    return false;
}

// ---- loading ----

void VectorTileLayer::adoptSources(const DisplayTilePtr &tile)
{
    auto map = std::make_shared<TileSources>();
    tile->sources = TileSources();
    // The shared map serves as a token for this round: a later round or a finished raster job
    // replaces or erases it, and late results then find no match. The data itself goes into the
    // tile's sources.
    m_adoptions[tile.get()] = map;
    for (const QString &sourceId : m_storeOrder) {
        const std::shared_ptr<TileStore> store = m_tileStores.value(sourceId);
        const std::optional<TileKey> dataKey = store->dataKeyFor(tile->key);
        if (!dataKey)
            continue;
        if (PreparedTilePtr found = store->peek(*dataKey))
            tile->sources->insert(sourceId, found);
        else
            fillSource(this, tile, store, sourceId, *dataKey, map);
    }
}

QCoro::Task<> VectorTileLayer::fillSource(QPointer<VectorTileLayer> self, DisplayTilePtr tile,
    std::shared_ptr<TileStore> store, QString sourceId, TileKey dataKey, std::shared_ptr<TileSources> map)
{
    // These loads only serve queries, as the picture is already there, so they ask with the
    // priority for that.
    PreparedTilePtr found = co_await store->obtain(dataKey, tile->token, int(queryOnlyPriority));
    if (!self || !found || tile->isDisposed())
        co_return;
    // The tile may have been drawn from newer data or adopted again during the wait. In both cases
    // the stored token differs or is gone, and this result is dropped.
    const auto it = self->m_adoptions.find(tile.get());
    if (it == self->m_adoptions.end() || it->second != map || !tile->sources)
        co_return;
    tile->sources->insert(sourceId, found);
}

void VectorTileLayer::revalidateSourcesOf(const DisplayTilePtr &tile)
{
    for (const auto &store : std::as_const(m_tileStores)) {
        // The first step shows what is cached; a store that finds a newer tile reports it through
        // onChanged, which reloads the tile.
        if (!store->isDisposed())
            store->revalidateIfStale(tile->key);
    }
    for (const auto &store : std::as_const(m_rasterStores)) {
        if (!store->isDisposed())
            store->revalidateIfStale(tile->key);
    }
}

const std::vector<std::pair<QString, QString>> &VectorTileLayer::stateSourceLayers() const
{
    if (!m_stateSourceLayers) {
        std::vector<std::pair<QString, QString>> pairs;
        for (const auto &layer : m_options.theme->layers) {
            // Symbol layers are left out because their labels are placed by the label painter and
            // not drawn into the tile image.
            if (layer->type() == ThemeLayerType::Symbol || !layer->usesFeatureState || !layer->source
                || !layer->sourceLayer)
                continue;
            const std::pair<QString, QString> pair(*layer->source, *layer->sourceLayer);
            // Layers over the same source layer give the same pair, which is listed once to avoid
            // repeated bounding-box tests.
            if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end())
                pairs.push_back(pair);
        }
        m_stateSourceLayers = std::move(pairs);
    }
    return *m_stateSourceLayers;
}

bool VectorTileLayer::statesReach(
    const TileKey &key, const std::function<PreparedTilePtr(const QString &)> &tileOf, bool unknownReaches) const
{
    const FeatureStates &states = *m_options.controller->featureStates();
    // The usual quick exit: without any state there is nothing to look up for the tile.
    if (states.isEmpty())
        return false;
    const double styleZoom = double(styleZoomOf(key));
    for (const auto &[source, sourceLayer] : stateSourceLayers()) {
        const FeatureLayerStates *layerStates = states.sourceLayer(source, sourceLayer);
        if (!layerStates || layerStates->isEmpty())
            continue;
        const auto store = m_tileStores.value(source);
        // A source that does not cover the tile cannot draw a state into it.
        if (!store || !store->dataKeyFor(key))
            continue;
        const PreparedTilePtr tile = tileOf(source);
        if (!tile) {
            // The caller decides what unknown data means: before loading it has to count as a
            // possible hit, after drawing it was not part of the picture.
            if (unknownReaches)
                return true;
            continue;
        }
        // The slack covers features that a style translation moves into the tile from outside.
        if (FeatureQuery::drawsAny(key, *tile, sourceLayer, layerStates->ids(),
                FeatureQuery::stateSlackPx(*m_options.theme, source, sourceLayer, styleZoom)))
            return true;
    }
    return false;
}

bool VectorTileLayer::mayDrawFeatureState(const TileKey &key) const
{
    // Feature state drawn by non-symbol layers: a tile whose data is not in memory may show any state; one whose
    // data is known shows only the states of features that reach it.
    return statesReach(
        key,
        [this, &key](const QString &source) -> PreparedTilePtr {
            const auto store = m_tileStores.value(source);
            const std::optional<TileKey> dataKey = store ? store->dataKeyFor(key) : std::nullopt;
            return dataKey ? store->peek(*dataKey) : nullptr;
        },
        true);
}

bool VectorTileLayer::drewFeatureState(const TileKey &key, const TileSources &sources) const
{
    // Looks at the data the job was drawn from, not at what the stores hold now.
    return statesReach(key, [&sources](const QString &source) { return sources.value(source); }, false);
}

QCoro::Task<> VectorTileLayer::loadTile(
    QPointer<VectorTileLayer> self, DisplayTilePtr tile, std::int64_t priority, bool fadeIn)
{
    // The retry coroutine also comes through here, so layer and tile may be gone already.
    if (!self || tile->isDisposed())
        co_return;
    // Both numbers are noted before the first wait and compared at the commit.
    const int storesGeneration = self->m_storesGeneration;
    const int generation = tile->generation;
    const TileKey key = tile->key;

    // 1. A finished result of this tile.
    const auto retained = self->m_retainedTiles.find(key);
    const bool isRetained = retained != self->m_retainedTiles.end() && retained->second == tile;
    // The cache serves only a tile's first load after a reset. Retained tiles finish with their
    // own data, and a tile that may show feature state is drawn anew because cached images are
    // made without it.
    if (!tile->sourceSet && !isRetained && !self->mayDrawFeatureState(key)) {
        if (auto cache = self->resultCache()) {
            std::optional<TileResult> hit = cache->get(key);
            // Cached candidates point into the theme they were laid out with: another theme object of the same
            // style lays the tile out anew.
            const auto cachedSymbols = hit ? std::static_pointer_cast<const CachedSymbols>(hit->symbols) : nullptr;
            if (hit && cachedSymbols && cachedSymbols->theme != self->m_options.theme)
                hit.reset();
            if (hit) {
                // Taking over the source set makes a later load with the same sources leave the
                // image as it is.
                tile->sourceSet = hit->sources;
                if (hit->heatmap)
                    tile->heatmap = *hit->heatmap;
                else
                    tile->heatmap.reset();
                tile->labelHits.clear();
                // The cached result holds no feature data, so this fetches it for queries.
                self->adoptSources(tile);
                const SymbolListPtr symbols = cachedSymbols ? cachedSymbols->symbols : nullptr;
                const bool hasSymbols = symbols && !symbols->empty();
                tile->setImage(false, hit->image, false, hasSymbols, self->now());
                if (hasSymbols) {
                    // The cached candidates are committed by a symbols job, which shapes their texts ahead.
                    auto job = std::make_shared<RenderJob>();
                    job->complete = true;
                    // Keeps the symbols job from writing the same result back into the cache.
                    job->fromCache = true;
                    job->generation = tile->generation;
                    job->priority = priority;
                    job->symbols = symbols;
                    self->enqueueSymbols(tile, job, false);
                } else {
                    // With nothing to lay out the empty label list is set at once, which also
                    // releases old ids.
                    self->setTileSymbols(tile, {}, false);
                }
                self->labelCandidatesChanged();
                self->repaint();
                self->revalidateSourcesOf(tile);
                // A cached result ends the load; newer data comes through the revalidation started
                // above.
                co_return;
            }
        }
    }

    // 2. Vector data: from memory at once, else loads started in store order.
    TileSources found;
    struct Pending
    {
        QString sourceId;
        std::shared_ptr<TileStore> store;
        TileKey dataKey;
        QCoro::Task<PreparedTilePtr> load;
    };
    // Tasks of this library run as soon as they are created, so all loads are under way together
    // and the waits below only collect them.
    std::vector<Pending> pending;
    // Set when data failed to arrive but may still come. It keeps the result out of the cache and
    // schedules a retry.
    bool missing = false;
    for (const QString &sourceId : self->m_storeOrder) {
        const std::shared_ptr<TileStore> store = self->m_tileStores.value(sourceId);
        if (!store)
            continue;
        const std::optional<TileKey> dataKey = store->dataKeyFor(key);
        if (!dataKey)
            continue;
        if (PreparedTilePtr memory = store->peek(*dataKey))
            found.insert(sourceId, memory);
        else
            pending.push_back(
                Pending { sourceId, store, *dataKey, store->obtain(*dataKey, tile->token, int(priority)) });
    }

    // 3. Raster stores: every non-elevation store, and elevation stores only where a hillshade layer draws them.
    const std::int64_t styleZoom = self->styleZoomOf(key);
    QHash<QString, RasterTile> rasters;
    struct PendingRaster
    {
        QString sourceId;
        std::shared_ptr<RasterTileStore> store;
        TileKey dataKey;
        QCoro::Task<std::optional<RasterTile>> load;
    };
    std::vector<PendingRaster> pendingRasters;
    QStringList drawnDems;
    for (const QString &sourceId : self->m_rasterOrder) {
        const std::shared_ptr<RasterTileStore> store = self->m_rasterStores.value(sourceId);
        if (!store)
            continue;
        if (self->m_demEncodings.contains(sourceId)) {
            // No visible hillshade layer at this zoom means that the elevation data would be
            // loaded and never drawn.
            if (!self->demDrawsAt(sourceId, styleZoom))
                continue;
            drawnDems << sourceId;
        }
        const std::optional<TileKey> dataKey = store->dataKeyFor(key);
        if (!dataKey)
            continue;
        // A raster tile the source lacks is drawn from an ancestor; elevation shades from tiles of its own zoom.
        if (std::optional<RasterTile> memory = store->peek(*dataKey))
            rasters.insert(sourceId, std::move(*memory));
        else
            pendingRasters.push_back(PendingRaster { sourceId, store, *dataKey,
                drawnDems.contains(sourceId) ? store->obtain(*dataKey, tile->token)
                                             : store->obtainOrAncestor(*dataKey, tile->token) });
    }

    // 4. The elevation neighbours of the drawn elevation tiles.
    QHash<QString, std::vector<RasterTile>> neighbours;
    struct PendingNeighbour
    {
        QString sourceId;
        std::shared_ptr<RasterTileStore> store;
        TileKey key;
        QCoro::Task<std::optional<RasterTile>> load;
    };
    std::vector<PendingNeighbour> pendingNeighbours;
    for (const QString &sourceId : drawnDems) {
        const std::shared_ptr<RasterTileStore> store = self->m_rasterStores.value(sourceId);
        const std::optional<TileKey> dataKey = store->dataKeyFor(key);
        if (!dataKey)
            continue;
        for (const TileKey &around : demNeighbourKeys(key, *dataKey)) {
            if (std::optional<RasterTile> memory = store->peek(around))
                neighbours[sourceId].push_back(std::move(*memory));
            else if (!store->knownAbsent(around))
                pendingNeighbours.push_back(
                    PendingNeighbour { sourceId, store, around, store->obtain(around, tile->token) });
        }
    }

    // 5. A stand-in from other levels while the exact data loads.
    if (!pending.empty() || !pendingRasters.empty()) {
        TileSources ancestors = found;
        QHash<QString, std::vector<PreparedTilePtr>> descendants;
        for (const Pending &p : pending) {
            // One coarser tile covers the whole area, so it is preferred; finer tiles are looked
            // for only if there is none.
            if (PreparedTilePtr ancestor = p.store->peekWithAncestors(p.dataKey)) {
                ancestors.insert(p.sourceId, ancestor);
                continue;
            }
            auto &memory = p.store->memory();
            const QList<PreparedTilePtr> finer = tile_zoom::findDescendants<PreparedTilePtr>(p.dataKey,
                p.store->provider()->maxZoom(), [&memory](const TileKey &k) -> std::optional<PreparedTilePtr> {
                    if (std::optional<PreparedTilePtr> hit = memory.get(k))
                        return *hit;
                    return std::nullopt;
                });
            if (!finer.isEmpty())
                descendants.insert(p.sourceId, std::vector<PreparedTilePtr>(finer.begin(), finer.end()));
        }
        QHash<QString, RasterTile> ancestorRasters = rasters;
        QHash<QString, std::vector<RasterTile>> descendantRasters;
        for (const PendingRaster &p : pendingRasters) {
            if (std::optional<RasterTile> ancestor = p.store->peekWithAncestors(p.dataKey)) {
                ancestorRasters.insert(p.sourceId, std::move(*ancestor));
                continue;
            }
            const std::shared_ptr<RasterTileStore> store = p.store;
            const QList<RasterTile> finer = tile_zoom::findDescendants<RasterTile>(p.dataKey,
                store->source().provider->maxZoom(),
                [store](const TileKey &k) -> std::optional<RasterTile> { return store->peek(k); });
            if (!finer.isEmpty())
                descendantRasters.insert(p.sourceId, std::vector<RasterTile>(finer.begin(), finer.end()));
        }
        // With nothing at all in memory no job is made, and the tile stays empty until its data
        // arrives.
        if (!ancestors.isEmpty() || !descendants.isEmpty() || !ancestorRasters.isEmpty()
            || !descendantRasters.isEmpty()) {
            auto job = std::make_shared<RenderJob>();
            job->neighbourRasters = self->peekDemNeighbours(key, ancestorRasters);
            job->sources = std::move(ancestors);
            job->descendantSources = std::move(descendants);
            job->rasters = std::move(ancestorRasters);
            job->descendantRasters = std::move(descendantRasters);
            // Marks the result as provisional: it may not replace a real one and is not cached.
            job->placeholder = true;
            job->priority = priority;
            self->enqueueRaster(tile, job);
        }
        // The waits come one after the other, but the loads already run side by side, so the total
        // is about the time of the slowest. Until the commit check the loops use only local
        // values, because the layer may be destroyed meanwhile.
        for (Pending &p : pending) {
            PreparedTilePtr loaded = co_await std::move(p.load);
            if (loaded)
                found.insert(p.sourceId, loaded);
            else
                missing = true;
        }
        for (PendingRaster &p : pendingRasters) {
            std::optional<RasterTile> loaded = co_await std::move(p.load);
            // A raster tile that the source is known not to have is final and not missing, so it
            // causes no retry.
            if (loaded)
                rasters.insert(p.sourceId, std::move(*loaded));
            else if (!p.store->knownAbsent(p.dataKey))
                missing = true;
        }
    }

    // 6. The elevation neighbours still loading.
    for (PendingNeighbour &p : pendingNeighbours) {
        std::optional<RasterTile> loaded = co_await std::move(p.load);
        if (loaded)
            neighbours[p.sourceId].push_back(std::move(*loaded));
        else if (!p.store->knownAbsent(p.key))
            missing = true;
    }

    // 7. The shading programs, before the first elevation tile is drawn.
    if (!drawnDems.isEmpty() && !HillshadePrograms::loaded()) {
        QCoro::Task<const HillshadePrograms *> programs = HillshadePrograms::load();
        co_await std::move(programs);
    }

    // 8. Commit; late data is released.
    auto release = [&rasters, &neighbours] {
        for (RasterTile &raster : rasters)
            raster.dispose();
        for (auto &list : neighbours) {
            for (RasterTile &raster : list)
                raster.dispose();
        }
    };
    // Any of these means that someone else now decides about the tile: the layer is gone, the
    // stores were rebuilt, a newer load began or the tile was discarded. The layer pointer is
    // tested first because the next test reads through it.
    if (!self || self->m_storesGeneration != storesGeneration || tile->generation != generation
        || tile->token->isCancelled()) {
        release();
        co_return;
    }
    QSet<QString> sourceSet;
    for (auto it = found.cbegin(); it != found.cend(); ++it)
        sourceSet.insert(it.key());
    for (auto it = rasters.cbegin(); it != rasters.cend(); ++it)
        sourceSet.insert(QStringLiteral("raster:") + it.key());
    // Neighbours are listed with their keys, so an edge tile that arrives late changes the set and
    // the shading is redrawn.
    for (auto it = neighbours.cbegin(); it != neighbours.cend(); ++it) {
        for (const RasterTile &raster : it.value())
            sourceSet.insert(QStringLiteral("raster:") + it.key() + QLatin1Char(':') + raster.key.toString());
    }
    // Redraws only if the sources differ from those of the last drawn state. A retry that brought
    // nothing new thus costs no rendering.
    if (!tile->sourceSet || *tile->sourceSet != sourceSet) {
        tile->sourceSet = sourceSet;
        // New data counts as progress and gives the tile its full number of retries again.
        tile->retries = 0;
        auto job = std::make_shared<RenderJob>();
        job->sources = std::move(found);
        job->rasters = std::move(rasters);
        job->neighbourRasters = std::move(neighbours);
        job->priority = priority;
        job->fadeIn = fadeIn;
        // Incomplete pictures are shown but not cached.
        job->complete = !missing;
        self->enqueueRaster(tile, job);
    } else {
        release();
    }
    // Ends after a fixed number of tries without progress, so a source that stays away is not
    // asked for ever.
    if (missing && tile->retries < maxRetries) {
        ++tile->retries;
        self->scheduleRetry(tile, priority);
    }
}

void VectorTileLayer::scheduleRetry(const DisplayTilePtr &tile, std::int64_t priority)
{
    // At most one retry per tile is waiting: the earlier one is cancelled before the new one
    // starts.
    tile->cancelRetry();
    tile->retryPending = true;
    retryAfter(this, tile, tile->retryTimer, m_storesGeneration, priority);
}

QCoro::Task<> VectorTileLayer::retryAfter(
    QPointer<VectorTileLayer> self, DisplayTilePtr tile, quint64 timer, int storesGeneration, std::int64_t priority)
{
    Clock *clock = self->m_clock;
    co_await clock->sleep(loadRetryDelay);
    // The timer number tells whether this wait is still the tile's latest; a cancelled or replaced
    // one ends here without a load.
    if (!self || tile->retryTimer != timer || tile->isDisposed() || self->m_storesGeneration != storesGeneration)
        co_return;
    tile->retryPending = false;
    co_await loadTile(self, tile, priority, true);
}

// ---- render jobs ----

VectorTileLayer::Queue &VectorTileLayer::renderQueue()
{
    // Made on first use. The given function releases the images of jobs that the queue drops
    // itself.
    if (!m_renderQueue)
        m_renderQueue = std::make_unique<Queue>([](RenderJobPtr job) { job->dispose(); });
    return *m_renderQueue;
}

void VectorTileLayer::startRenderTicker()
{
    // In the background the ticker stays off and jobs pile up; setActive() starts it on return.
    if (m_foreground && !m_renderTicker->isRunning())
        m_renderTicker->start();
}

bool VectorTileLayer::symbolsFollow(const DisplayTilePtr &tile, const TileSources &sources) const
{
    if (sources.isEmpty())
        return false;
    return SymbolLayouter::anySymbolLayerCovers(
        *m_options.theme, m_options.labelMode == LabelMode::tile, double(styleZoomOf(tile->key)));
}

void VectorTileLayer::enqueueRaster(const DisplayTilePtr &tile, RenderJobPtr job)
{
    // Stamped on entry, so a later change of the tile makes the waiting job stale.
    job->generation = tile->generation;
    if (tile->token->isCancelled()) {
        job->dispose();
        return;
    }
    Queue &queue = renderQueue();
    const DisplayTileRef ref { tile };
    if (job->placeholder) {
        const RenderJobPtr *raster = queue.pendingRaster(ref);
        const RenderJobPtr *symbols = queue.pendingSymbols(ref);
        const auto parked = m_parkedJobs.find(tile.get());
        const bool parkedReal = parked != m_parkedJobs.end() && !parked->second.second->placeholder;
        const bool hidesBetter = (raster && !(*raster)->placeholder) || (symbols && !(*symbols)->placeholder)
            || parkedReal || (!tile->placeholderImage && (!tile->image.isNull() || tile->hasOwnSymbols()));
        if (hidesBetter) {
            job->dispose();
            return;
        }
    }
    const std::int64_t priority = job->priority;
    // Read before the job is moved into the queue, as is the priority.
    const bool follow = symbolsFollow(tile, job->sources);
    queue.enqueueRaster(ref, priority, std::move(job));
    // A parked symbols job belongs to the older data. The new raster job brings its own symbols,
    // so the parked one is released.
    unparkTile(tile.get());
    // Marks that labels are still to come, for as long as the raster job has not produced them.
    tile->symbolsPending = follow;
    labelCandidatesChanged();
    startRenderTicker();
}

void VectorTileLayer::enqueueSymbols(const DisplayTilePtr &tile, RenderJobPtr job, bool resumed)
{
    const std::int64_t priority = job->priority;
    renderQueue().enqueueSymbols(DisplayTileRef { tile }, priority, std::move(job), resumed);
    startRenderTicker();
}

void VectorTileLayer::pumpRenderQueue()
{
    if (!m_foreground) {
        m_renderTicker->stop();
        return;
    }
    Queue &queue = renderQueue();
    const std::int64_t start = micros();
    m_pumpStart = start;
    const std::int64_t budget = pumpBudget().count();
    int processed = 0;
    while (!queue.isEmpty()) {
        // At least one job runs per tick, even if the budget is already spent, so the queue always
        // moves on.
        if (processed > 0 && micros() - start >= budget)
            break;
        std::optional<Queue::Popped> popped = queue.pop();
        if (!popped)
            break;
        const DisplayTilePtr tile = popped->key.tile;
        RenderJobPtr job = std::move(popped->job);
        // Stale jobs are thrown away without counting as work, so a tick is not used up by them.
        if (tile->token->isCancelled() || job->generation != tile->generation) {
            job->dispose();
            ++m_staleJobs;
            continue;
        }
        ++processed;
        ++m_jobsRun;
        if (popped->phase == RenderPhase::symbols) {
            switch (symbolsJob(tile, job, start)) {
            // The job now belongs to the parked list and must not be released here.
            case SymbolsOutcome::parked:
                break;
            case SymbolsOutcome::outOfTick: {
                // The priority is copied first because the same call moves the job away. The last
                // argument marks it as resumed, unlike a new job.
                const std::int64_t priority = job->priority;
                queue.enqueueSymbols(popped->key, priority, std::move(job), true);
                break;
            }
            case SymbolsOutcome::done:
                job->dispose();
                break;
            }
            continue;
        }
        // The slice ran out of time. The job goes back with its recorded slices and continues at
        // the next layer.
        if (!rasterizeJob(tile, job, start)) {
            const std::int64_t priority = job->priority;
            queue.enqueueRaster(popped->key, priority, std::move(job), true);
            continue;
        }
        job->dispose();
    }
    // An empty queue stops the ticker; the next enqueue starts it again.
    if (queue.isEmpty())
        m_renderTicker->stop();
}

bool VectorTileLayer::rasterizeJob(const DisplayTilePtr &tile, const RenderJobPtr &job, std::int64_t start)
{
    const Theme &theme = *m_options.theme;
    const double styleZoom = double(styleZoomOf(tile->key));
    DisplayTileData data;
    data.key = tile->key;
    data.sources = job->sources;
    data.descendantSources = job->descendantSources;
    data.rasters = job->rasters;
    data.descendantRasters = job->descendantRasters;
    data.neighbourRasters = job->neighbourRasters;
    data.demEncodings = m_demEncodings;
    data.featureStates = m_options.controller->featureStates().get();
    const double ratio = devicePixelRatio();
    // Slices recorded for another pixel ratio cannot be joined with new ones, so recording starts
    // over from the first layer.
    if (job->pixelRatio && *job->pixelRatio != ratio)
        job->resetRecording();
    job->pixelRatio = ratio;
    const std::int64_t budget = pumpBudget().count();
    // Measured from the start of the tick and not of the job, so a job that comes late in a tick
    // gets only what is left.
    const TileRasterizer::YieldTest yield = [this, start, budget] { return micros() - start >= budget; };
    auto [next, picture] = TileRasterizer::recordSlice(
        data, job->nextLayer, yield, theme, ratio, styleZoom, job->slices.empty() ? nullptr : job->slices.back());
    if (picture)
        job->slices.push_back(picture);
    job->nextLayer = next;
    // Layers are left, so nothing is shown yet; the tile keeps its old image until all are
    // recorded.
    if (next < int(theme.layers.size()))
        return false;
    TilePicturePtr composed = TileRasterizer::compose(std::move(job->slices));
    job->slices.clear();
    const bool follow = symbolsFollow(tile, job->sources);
    QImage image = composed ? TileRasterizer::toImage(composed, ratio) : QImage();
    tile->setImage(false, std::move(image), job->placeholder, follow, now());
    // Set before cacheResult() runs, as the cached entry includes these points.
    tile->heatmap = layoutHeatmap(tile->key, job->sources, styleZoom);
    tile->labelHits.clear();
    tile->sources = job->sources;
    // The job's sources are now the tile's, so query data still loading for an earlier adoption
    // must not overwrite them.
    m_adoptions.erase(tile.get());
    if (follow) {
        auto symbolsJob = std::make_shared<RenderJob>();
        // The second job takes over only what the symbols need. Rasters stay with the finished job
        // and are released with it.
        symbolsJob->sources = job->sources;
        symbolsJob->complete = job->complete;
        symbolsJob->fadeIn = job->fadeIn;
        symbolsJob->generation = job->generation;
        symbolsJob->priority = job->priority;
        symbolsJob->placeholder = job->placeholder;
        symbolsJob->pixelRatio = job->pixelRatio;
        enqueueSymbols(tile, std::move(symbolsJob), false);
    } else {
        // Without symbols the tile is complete now, so labels are cleared and the result is cached
        // at once. Otherwise both wait for the symbols job.
        setTileSymbols(tile, {}, job->placeholder);
        cacheResult(tile, job, {});
    }
    labelCandidatesChanged();
    repaint();
    // This may have been the last tile the level was waiting for.
    releaseRetainedIfReady();
    return true;
}

VectorTileLayer::SymbolsOutcome VectorTileLayer::symbolsJob(
    const DisplayTilePtr &tile, const RenderJobPtr &job, std::int64_t start)
{
    const double styleZoom = double(styleZoomOf(tile->key));
    // Laid out once and kept in the job, so a job that was parked or ran out of time does not
    // repeat it. Cached results arrive with their symbols already set.
    if (!job->symbols) {
        DisplayTileData data;
        data.key = tile->key;
        data.sources = job->sources;
        job->symbols = std::make_shared<const SymbolList>(
            SymbolLayouter::layout(data, m_options.labelMode == LabelMode::tile, *m_options.theme, styleZoom));
    }
    const SymbolList &symbols = **job->symbols;
    if (!job->glyphsReady) {
        if (std::optional<SharedResult<bool>> pending = m_labelPainter->glyphsPending(symbols, styleZoom)) {
            // Waits away from the queue, so missing glyphs do not block other tiles.
            parkForGlyphs(tile, job, *pending);
            return SymbolsOutcome::parked;
        }
        job->glyphsReady = true;
    }
    const std::int64_t budget = pumpBudget().count();
    // Prepares texts from where the last tick stopped. The labels are set only when all are done,
    // and until then the tile keeps its old ones.
    job->prewarmIndex = m_labelPainter->prewarm(
        symbols, job->prewarmIndex, [this, start, budget] { return micros() - start >= budget; }, styleZoom);
    if (qsizetype(job->prewarmIndex) < symbols.size())
        return SymbolsOutcome::outOfTick;
    setTileSymbols(tile, *job->symbols, job->placeholder);
    cacheResult(tile, job, *job->symbols);
    m_labelPainter->mirror(*job->symbols);
    labelCandidatesChanged();
    repaint();
    releaseRetainedIfReady();
    return SymbolsOutcome::done;
}

void VectorTileLayer::parkForGlyphs(const DisplayTilePtr &tile, const RenderJobPtr &job, SharedResult<bool> glyphs)
{
    const auto it = m_parkedJobs.find(tile.get());
    // A different job parked for the same tile is outdated and is released before it is
    // overwritten.
    if (it != m_parkedJobs.end() && it->second.second != job)
        it->second.second->dispose();
    // Stored before the two waits begin, as a wait may end at once and then looks for the job
    // here.
    m_parkedJobs[tile.get()] = { tile, job };
    awaitGlyphs(this, tile, job, glyphs);
    glyphTimeout(this, tile, job);
}

QCoro::Task<> VectorTileLayer::awaitGlyphs(
    QPointer<VectorTileLayer> self, DisplayTilePtr tile, RenderJobPtr job, SharedResult<bool> glyphs)
{
    try {
        co_await glyphs;
    } catch (...) {
        // Missing ranges are drawn without their glyphs; the job goes on either way.
    }
    if (!self || !self->m_mounted)
        co_return;
    // The time limit passed first and the job went on without these glyphs, so a repaint is all
    // that is left to do.
    if (job->glyphWaitOver) {
        self->repaint();
        co_return;
    }
    // Whichever of the two waits ends first sets this flag, so the job is resumed only once.
    job->glyphWaitOver = true;
    self->resumeParked(tile, job);
}

QCoro::Task<> VectorTileLayer::glyphTimeout(QPointer<VectorTileLayer> self, DisplayTilePtr tile, RenderJobPtr job)
{
    // Taken before the wait, while the layer is certain to exist.
    Clock *clock = self->m_clock;
    co_await clock->sleep(std::chrono::milliseconds(5000));
    if (!self || job->glyphWaitOver)
        co_return;
    job->glyphWaitOver = true;
    self->resumeParked(tile, job);
}

void VectorTileLayer::resumeParked(const DisplayTilePtr &tile, const RenderJobPtr &job)
{
    const auto it = m_parkedJobs.find(tile.get());
    // The tile may have been discarded or have parked a newer job; the old one was then released
    // already.
    if (it == m_parkedJobs.end() || it->second.second != job)
        return;
    m_parkedJobs.erase(it);
    const DisplayTileRef ref { tile };
    // Work already queued for the tile is newer than this job, so the job is released and not
    // added to it.
    const bool busy = m_renderQueue && (m_renderQueue->pendingRaster(ref) || m_renderQueue->pendingSymbols(ref));
    if (!m_mounted || tile->token->isCancelled() || job->generation != tile->generation || busy) {
        job->dispose();
        return;
    }
    // Skips the glyph check on the next run. Otherwise a range that never arrives would park the
    // job again and again.
    job->glyphsReady = true;
    enqueueSymbols(tile, job, true);
}

void VectorTileLayer::unparkTile(const DisplayTile *tile)
{
    const auto it = m_parkedJobs.find(tile);
    if (it == m_parkedJobs.end())
        return;
    // Released before the entry is erased, because the entry may hold the last reference.
    it->second.second->dispose();
    m_parkedJobs.erase(it);
}

void VectorTileLayer::dropParkedJobs()
{
    for (auto &[tile, parked] : m_parkedJobs)
        parked.second->dispose();
    m_parkedJobs.clear();
}

void VectorTileLayer::setTileSymbols(const DisplayTilePtr &tile, TileSymbols symbols, bool placeholder)
{
    // The tile's present ids are handed in with the new symbols, so the assignment can take them
    // into account.
    LabelIds ids = symbols && !symbols->isEmpty() ? m_labelIdentity.assign(tile->key, *symbols, tile->labelIds)
                                                  : LabelIds();
    // Comes before the new symbols are set, while the tile still has the old ids to give back.
    if (ids.isEmpty())
        releaseLabelIds(tile);
    tile->setSymbols(std::move(symbols), std::move(ids), placeholder);
}

const std::set<TileKey, TileKeyLess> &VectorTileLayer::retainedLabelKeys()
{
    if (!m_retainedLabelKeys) {
        std::vector<TileStatus> statuses;
        statuses.reserve(m_currentOrder.size());
        for (const auto &[key, tile] : m_currentTiles)
            statuses.push_back(TileStatus { tile->hasOwnSymbols(), tile->fadeProgress() >= 1, tile->isLoading(), key });
        std::set<TileKey, TileKeyLess> keys;
        for (const auto &[key, tile] : m_retainedTiles) {
            // Judged against the state of all current tiles. The result is kept until
            // labelCandidatesChanged() clears it, so drawing several frames does not repeat the
            // work.
            if (tile_retention::retainedSymbolsNeeded(statuses, tile->hasOwnSymbols(), key))
                keys.insert(key);
        }
        m_retainedLabelKeys = std::move(keys);
    }
    return *m_retainedLabelKeys;
}

void VectorTileLayer::scheduleFadeFrame()
{
    // However many frames ask for it, only one timer is waiting at a time.
    if (m_fadeFramePending || !m_mounted)
        return;
    m_fadeFramePending = true;
    QTimer::singleShot(16, this, [this] {
        m_fadeFramePending = false;
        repaint();
    });
}

HeatmapPainter &VectorTileLayer::heatmapPainter()
{
    if (!m_heatmapPainter) {
        // The painter may call back after the layer is gone, so the callback holds a guarded
        // pointer.
        QPointer<VectorTileLayer> self(this);
        m_heatmapPainter = std::make_unique<HeatmapPainter>(
            [self] {
                if (self)
                    self->repaint();
            },
            m_clock);
        m_heatmapPainter->setLogger(m_logger.get());
    }
    return *m_heatmapPainter;
}

std::optional<HeatmapPointsList> VectorTileLayer::layoutHeatmap(
    const TileKey &key, const TileSources &sources, double styleZoom) const
{
    const Theme &theme = *m_options.theme;
    // No heatmap layer gives an empty list, which is a known result. A missing source gives no
    // value at all, which means unknown, and heatmapTiles() leaves such tiles out.
    if (!HeatmapLayouter::any(theme))
        return HeatmapPointsList();
    const HeatmapLayouter::PreparedTileOf prepared = [&sources](const QString &source) {
        return sources.value(source);
    };
    if (!HeatmapLayouter::hasSource(theme, prepared))
        return std::nullopt;
    return HeatmapLayouter::layout(key, prepared, theme, styleZoom);
}

std::vector<HeatmapTile> VectorTileLayer::heatmapTiles() const
{
    std::vector<HeatmapTile> out;
    const auto hasPoints = [](const DisplayTile &tile) {
        return tile.heatmap && std::any_of(tile.heatmap->begin(), tile.heatmap->end(), [](const auto &points) {
            return points && points->pointCount() > 0;
        });
    };
    for (const auto &[key, tile] : m_currentTiles) {
        if (tile->heatmap)
            out.push_back(HeatmapTile { *tile->heatmap, key, std::nullopt });
    }
    if (m_retainedTiles.empty() || !m_gridZoom)
        return out;
    const std::int64_t G = *m_gridZoom;
    // The one retained level nearest the grid's; of two as near, the finer.
    std::optional<std::int64_t> level;
    for (const auto &[key, tile] : m_retainedTiles) {
        // With the grid at 12, levels 11 and 13 are equally near and 13 is taken; level 10 would
        // lose to both. Using a single level keeps retained points from being counted twice.
        if (!level || std::abs(key.z - G) < std::abs(*level - G)
            || (std::abs(key.z - G) == std::abs(*level - G) && key.z > *level))
            level = key.z;
    }
    const std::int64_t L = *level;
    const auto currentWithPoints = [&](const TileKey &key) {
        const auto it = m_currentTiles.find(key);
        return it != m_currentTiles.end() && hasPoints(*it->second);
    };
    for (const auto &[key, tile] : m_retainedTiles) {
        if (key.z != L || !hasPoints(*tile))
            continue;
        if (G > L) {
            // A retained tile coarser than the grid covers side x side current tiles. Two levels
            // apart the side is 4, and the tile with x = 5 covers columns 20 to 23.
            const std::int64_t d = G - L;
            if (d > 3)
                continue;
            const int side = 1 << d;
            QByteArray mask(side * side, '\0');
            int marked = 0;
            for (int row = 0; row < side; ++row) {
                for (int column = 0; column < side; ++column) {
                    if (currentWithPoints(TileKey(G, key.x * side + column, key.y * side + row))) {
                        // Marks the parts whose current tile already supplies points, row by row,
                        // so that the same points are not added twice.
                        mask[column + side * row] = 1;
                        ++marked;
                    }
                }
            }
            // Every part is covered by current tiles, so the retained one has nothing to add.
            if (marked == side * side)
                continue;
            out.push_back(
                HeatmapTile { *tile->heatmap, key, marked > 0 ? std::optional<QByteArray>(mask) : std::nullopt });
        } else {
            // For a level as fine as the grid or finer, one current tile covers the retained one:
            // from 13 to 12, x = 11 becomes 5. At equal levels the shift is 0 and the key stays as
            // it is.
            const TileKey ancestor(G, key.x >> (L - G), key.y >> (L - G));
            if (!currentWithPoints(ancestor))
                out.push_back(HeatmapTile { *tile->heatmap, key, std::nullopt });
        }
    }
    return out;
}

void VectorTileLayer::ensureLabelWorker()
{
    // Called in each frame with labels, but only the first call does anything. Later changes of
    // the theme go through installLabelWorker() directly.
    if (m_labelWorkerWanted)
        return;
    m_labelWorkerWanted = true;
    installLabelWorker();
}

void VectorTileLayer::installLabelWorker()
{
    if (!m_labelWorkerWanted)
        return;
    // A pass still under way was started for the old style, so its result must not be taken over.
    m_labelPainter->dropPendingPass();
    bool uiOnly = !m_options.labelWorkerStyle;
    for (const auto &layer : m_options.theme->layers) {
        // Symbol layers that read feature state or geometry keep label placement on the UI thread,
        // as does a missing worker style. One such layer decides for all.
        if (layer->type() == ThemeLayerType::Symbol && (layer->usesFeatureState || layer->usesGeometry))
            uiOnly = true;
    }
    if (uiOnly) {
        if (m_labelWorker) {
            m_labelPainter->setWorker(nullptr);
            m_labelWorker->dispose();
            m_labelWorker.reset();
        }
        return;
    }
    // An existing worker is reused and just receives the new style.
    if (!m_labelWorker) {
        m_labelWorker = createLabelWorker();
        m_labelPainter->setWorker(m_labelWorker.get());
    }
    m_labelWorker->install(*m_options.labelWorkerStyle);
}

void VectorTileLayer::cacheResult(const DisplayTilePtr &tile, const RenderJobPtr &job, const TileSymbols &symbols)
{
    if (job->placeholder || !job->complete || job->fromCache)
        return;
    // Feature state can change at any time and is not part of the cache key, so such images are
    // not shared.
    if (drewFeatureState(tile->key, job->sources))
        return;
    // The ratio may have changed since the image was drawn, and the entry would then be filed
    // under the wrong signature.
    if (job->pixelRatio && *job->pixelRatio != devicePixelRatio())
        return;
    auto cache = resultCache();
    if (!cache)
        return;
    cache->put(tile->key, std::make_shared<const HeatmapPointsList>(tile->heatmap.value_or(HeatmapPointsList())),
        tile->image, nullptr,
        tile->sourceSet.value_or(QSet<QString>()),
        std::make_shared<const CachedSymbols>(CachedSymbols { symbols, m_options.theme }));
}

// ---- result cache ----

std::int64_t VectorTileLayer::rasterCacheBytesOf() const
{
    // The value -1 selects the automatic size, which follows the viewport and the pixel ratio.
    if (m_options.rasterCacheBytes == -1)
        return autoRasterCacheBytesFor(m_viewportSize, devicePixelRatio());
    return m_options.rasterCacheBytes;
}

std::shared_ptr<TileResultCache> VectorTileLayer::resultCache()
{
    const std::int64_t budget = rasterCacheBytesOf();
    // A budget below 1 turns the cache off, so callers must expect null.
    if (budget < 1)
        return nullptr;
    return TileResultCache::forSignature(resultSignature(), budget);
}

QString VectorTileLayer::resultSignature()
{
    const double ratio = devicePixelRatio();
    // Rebuilt only when the ratio differs from the one it was made for; update() clears it when
    // other parameters change.
    if (!m_signature || m_signature->second != ratio)
        m_signature = std::make_pair(signatureOf(ratio), ratio);
    return m_signature->first;
}

// Joins all parameters that make results differ into one text, so that layers with equal
// parameters share their results. A new option that changes the picture has to be added here, or
// old images would be used for it.
QString VectorTileLayer::signatureOf(double ratio) const
{
    QString ratioText = QString::number(ratio, 'g', 17);
    // Whole ratios get a decimal part: 2 is written as 2.0, while 1.5 stays as it is.
    if (!ratioText.contains(QLatin1Char('.')) && !ratioText.contains(QLatin1Char('e')))
        ratioText += QStringLiteral(".0");
    QStringList sources;
    if (m_options.providers) {
        for (const auto &[sourceId, provider] : m_options.providers->providers())
            sources << sourceId + QLatin1Char('=') + (provider ? provider->cacheKey() : QString());
    }
    for (const auto &[sourceId, source] : m_options.rasterSources) {
        // An archive's key is "pmtiles:" and its address, a tile service's its address template.
        sources << QStringLiteral("raster:") + sourceId + QLatin1Char('=')
                + (source.provider ? source.provider->cacheKey() : QString());
    }
    // Sorted, so the order in which sources are listed does not change the signature.
    sources.sort();
    QStringList parts { m_options.theme->id, QString::number(m_options.tileOffset), ratioText,
        m_options.resultVariant ? QStringLiteral("true") : QStringLiteral("false"),
        m_options.labelMode == LabelMode::screen ? QStringLiteral("screen") : QStringLiteral("tile"),
        QStringLiteral("null"), m_options.glyphs ? m_options.glyphs->urlTemplate : QStringLiteral("null"),
        sources.join(QLatin1Char(',')) };
    QString text = parts.join(QLatin1Char('|'));
    // Promoted ids are appended only if there are some, so signatures without them keep the
    // shorter form.
    if (m_options.providers && !m_options.providers->promoteIds().isEmpty()) {
        QStringList promoted;
        for (const auto &[sourceId, promoteId] : m_options.providers->promoteIds())
            promoted << sourceId + QLatin1Char('=') + promoteId.toString();
        promoted.sort();
        text += QStringLiteral("|promoteId:") + promoted.join(QLatin1Char(','));
    }
    return text;
}

} // namespace vme
