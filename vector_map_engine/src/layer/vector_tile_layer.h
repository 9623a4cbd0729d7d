#pragma once

#include "cache/byte_cache.h"
#include "core/tile_key.h"
#include "grid/grid_layout.h"
#include "grid/render_job_queue.h"
#include "layer/display_tile.h"
#include "layer/layer_ticker.h"
#include "layer/render_job.h"
#include "layer/vector_tile_layer_controller.h"
#include "pipeline/tile_byte_loader.h"
#include "platform/map_view/map_camera.h"
#include "platform/map_view/map_layer.h"
#include "style/source_descriptors.h"

#include "core/shared_result.h"
#include "labels/label_identity_index.h"

#include <QDateTime>
#include <QPointer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace vme {

class Clock;
class GlyphSource;
class HeatmapPainter;
struct HeatmapTile;
class HillshadeThemeLayer;
class RasterTileStore;
class IsolateLabelWorker;
class LabelPainter;
struct LabelWorkerStyle;
class Logger;
class PlatformExecutor;
class Theme;
class TileResultCache;
class TileStore;
class VectorMapPainter;

enum class LabelMode { screen, tile };

// The parameters of the vector map layer, with the values the application's base map passes as defaults.
struct VectorTileLayerOptions
{
    std::shared_ptr<Theme> theme;
    // Compared by identity: a new object rebuilds the stores.
    std::shared_ptr<const TileProviders> providers;
    // Raster and elevation sources by id; a store is made for those a raster or hillshade layer draws.
    std::map<QString, RasterTileSource> rasterSources;
    std::shared_ptr<GlyphSource> glyphs;
    int tileOffset = -1;
    int maxWorkers = 3;
    std::int64_t diskCacheBytes = 41943040;
    std::chrono::seconds diskCacheMaxAge { 1209600 };
    std::int64_t memoryCacheBytes = 25165824;
    std::chrono::milliseconds tileFadeDuration { 0 };
    std::chrono::milliseconds labelFadeDuration { 0 };
    std::int64_t rasterCacheBytes = -1;
    bool resultVariant = true;
    LabelMode labelMode = LabelMode::screen;
    std::shared_ptr<VectorTileLayerController> controller;
    // The localised style document the label worker compiles its own theme from; without it no worker runs.
    std::shared_ptr<const LabelWorkerStyle> labelWorkerStyle;
    // Null: a logger without output.
    std::shared_ptr<Logger> logger;

    // The environment (tests replace them): the clock of "now" and of retry waits, the frame tickers, the
    // monotonic microseconds of the pump's stopwatch, and whether the application is in the foreground at creation.
    Clock *clock = nullptr;
    std::function<std::unique_ptr<LayerTicker>()> makeTicker;
    std::function<std::int64_t()> monotonicMicros;
    // The device pixel ratio when the layer is in no view (2.0 when not given).
    std::function<double()> pixelRatio;
    bool foreground = true;
};

// The engine's map layer inside the map view: the display tiles of the camera loaded centre first with stand-ins
// from other levels, drawn by the tile rasteriser in frame-budgeted jobs, kept in the rendered-result cache, and
// painted with the tiles of the previous level until the new level is ready. UI thread only.
class VectorTileLayer : public quorvane::MapLayer, public FeatureQueryHost
{
    Q_OBJECT

public:
    explicit VectorTileLayer(VectorTileLayerOptions options, QObject *parent = nullptr);
    ~VectorTileLayer() override;

    // The automatic result-cache budget: 2.5 x the RGBA bytes of the visible tiles plus a three-tile border,
    // between 64 MiB and 256 MiB.
    static std::int64_t autoRasterCacheBytesFor(QSizeF viewport, double devicePixelRatio);
    static constexpr std::chrono::milliseconds loadRetryDelay { 16000 };
    static constexpr int maxRetries = 4;
    static constexpr std::int64_t queryOnlyPriority = 1073741824;

    // Shared by every layer of the process: background periods so far, and whether one is running.
    static int backgroundEpoch;
    static bool inBackground;

    const VectorTileLayerOptions &options() const { return m_options; }
    // A new set of parameters for the same layer.
    void update(VectorTileLayerOptions options);

    // MapLayer.
    void paint(QPainter &painter, const quorvane::MapCamera &camera) override;
    void setActive(bool foreground) override;
    void attachTo(quorvane::MapView *view) override;

    // FeatureQueryHost.
    std::vector<RenderedFeature> queryRenderedFeatures(const HitArea &area) override;

    // The labels: candidates of the tiles placed and drawn over the tile images by the label painter in every frame.
    LabelPainter &labelPainter() const { return *m_labelPainter; }
    const LabelIdentityIndex &labelIdentity() const { return m_labelIdentity; }
    // Another frame soon, while labels fade in or out.
    void scheduleFadeFrame();
    // The labels of tiles that left the layer while labels fade: drawn as ghosts, which may only fade out, until
    // the fade duration has passed since they left (their label ids are held until then).
    struct GhostLabels
    {
        LabelIds ids;
        TileKey key;
        QDateTime since;
        TileSymbols symbols;
    };
    // Drops the ghosts whose fade is over at `now` and releases their label ids; answers the rest.
    const std::vector<GhostLabels> &ghostLabels(const QDateTime &now);
    int ghostLabelCount() const { return int(m_ghostLabels.size()); }
    // The heatmap layers' overlay: created on first use, repainting the map when a pass delivers.
    HeatmapPainter &heatmapPainter();
    // The heatmap input of the frame, pulled by the heatmap painter when it starts a pass: every current tile with
    // heatmap points, then the retained tiles of the level nearest the grid's that still show ground the current
    // tiles do not cover (a coarser tile masked where finer current tiles have points).
    std::vector<HeatmapTile> heatmapTiles() const;
    // A tile's heatmap points: empty when the style has no heatmap layer, none when no heatmap source is among
    // the tile's data.
    std::optional<std::vector<std::shared_ptr<const HeatmapPoints>>> layoutHeatmap(
        const TileKey &key, const TileSources &sources, double styleZoom) const;
    // Retained tiles whose labels still take part in placement; computed once between changes of candidates.
    const std::set<TileKey, TileKeyLess> &retainedLabelKeys();
    // Called by the map painter before it paints labels: installs the label worker once.
    void ensureLabelWorker();
    IsolateLabelWorker *labelWorker() const { return m_labelWorker.get(); }
    int parkedJobCount() const { return int(m_parkedJobs.size()); }

    // One frame's update for a camera: grid, label camera and viewport.
    void build(const quorvane::MapCamera &camera);
    // The render ticker's callback.
    void pumpRenderQueue();

    double devicePixelRatio() const;
    std::shared_ptr<TileResultCache> resultCache();
    QString resultSignature();
    QString signatureOf(double devicePixelRatio) const;
    std::int64_t rasterCacheBytesOf() const;
    bool cameraStill() const;
    std::chrono::microseconds pumpBudget() const;
    void refreshTiles();
    void reloadRefreshed(const std::function<bool(const TileKey &)> &test);
    void clearTiles();
    bool currentLevelReady() const;
    std::int64_t styleZoomOf(const TileKey &key) const;

    // Read by the painter, the queries and tests.
    const DisplayTileMap &currentTiles() const { return m_currentTiles; }
    const DisplayTileMap &retainedTiles() const { return m_retainedTiles; }
    const std::vector<TileKey> &currentOrder() const { return m_currentOrder; }
    const QHash<QString, std::shared_ptr<TileStore>> &tileStores() const { return m_tileStores; }
    const QHash<QString, std::shared_ptr<RasterTileStore>> &rasterStores() const { return m_rasterStores; }
    const QHash<QString, DemEncoding> &demEncodings() const { return m_demEncodings; }
    // Whether some hillshade layer of the elevation source draws at the style zoom.
    bool demDrawsAt(const QString &sourceId, std::int64_t styleZoom) const;
    // The keys of the elevation tiles around a data key that shading the display tile reads, x wrapped around the
    // antimeridian, none beyond the top or bottom of the world.
    static std::vector<TileKey> demNeighbourKeys(const TileKey &displayKey, const TileKey &dataKey);
    const std::optional<GridLayout> &grid() const { return m_grid; }
    const std::optional<quorvane::MapCamera> &camera() const { return m_camera; }
    bool isForeground() const { return m_foreground; }
    bool renderTickerRunning() const { return m_renderTicker && m_renderTicker->isRunning(); }
    bool renderQueueEmpty() const { return !m_renderQueue || m_renderQueue->isEmpty(); }
    int storesGeneration() const { return m_storesGeneration; }
    int labelGeneration() const { return m_labelGeneration; }
    int contentGeneration() const { return m_contentGeneration; }
    // How often the shared image caches were discarded after a background period, and jobs run by the pump.
    int discardCount() const { return m_discards; }
    std::int64_t jobsRun() const { return m_jobsRun; }
    std::int64_t staleJobsDropped() const { return m_staleJobs; }
    LayerTicker *renderTicker() const { return m_renderTicker.get(); }
    const Theme &theme() const { return *m_options.theme; }
    QDateTime now() const;

private:
    using Queue = RenderJobQueue<DisplayTileRef, RenderJobPtr>;

    void buildStores();
    void disposeStores();
    void attachController(const std::shared_ptr<VectorTileLayerController> &controller);
    void updateLabelCamera(const quorvane::MapCamera &camera);
    void cameraMoved();
    void updateGrid(const quorvane::MapCamera &camera);
    void pruneRetained(const quorvane::MapCamera &camera);
    void dropRetained(const std::vector<TileKey> &keys);
    void releaseRetainedIfReady();
    void removeCurrent(const TileKey &key);
    void discardTileWork(const DisplayTilePtr &tile);
    void recoverIfSuspect();
    void discardSuspectRasters();
    void labelCandidatesChanged();
    void repaint();
    void startRenderTicker();
    Queue &renderQueue();
    void adoptSources(const DisplayTilePtr &tile);
    void revalidateSourcesOf(const DisplayTilePtr &tile);
    bool mayDrawFeatureState(const TileKey &key) const;
    bool drewFeatureState(const TileKey &key, const TileSources &sources) const;
    bool coveredByRetained(const TileKey &key) const;
    void enqueueRaster(const DisplayTilePtr &tile, RenderJobPtr job);
    QHash<QString, std::vector<RasterTile>> peekDemNeighbours(
        const TileKey &displayKey, const QHash<QString, RasterTile> &rasters);
    bool symbolsFollow(const DisplayTilePtr &tile, const TileSources &sources) const;
    bool rasterizeJob(const DisplayTilePtr &tile, const RenderJobPtr &job, std::int64_t startMicros);
    void setTileSymbols(const DisplayTilePtr &tile, TileSymbols symbols, bool placeholder);
    enum class SymbolsOutcome { done, parked, outOfTick };
    SymbolsOutcome symbolsJob(const DisplayTilePtr &tile, const RenderJobPtr &job, std::int64_t startMicros);
    void enqueueSymbols(const DisplayTilePtr &tile, RenderJobPtr job, bool resumed);
    void parkForGlyphs(const DisplayTilePtr &tile, const RenderJobPtr &job, SharedResult<bool> glyphs);
    void resumeParked(const DisplayTilePtr &tile, const RenderJobPtr &job);
    void unparkTile(const DisplayTile *tile);
    void dropParkedJobs();
    void installLabelWorker();
    void releaseLabelIds(const DisplayTilePtr &tile);
    void cacheResult(const DisplayTilePtr &tile, const RenderJobPtr &job, const TileSymbols &symbols);
    std::int64_t micros() const;
    void scheduleRetry(const DisplayTilePtr &tile, std::int64_t priority);

    static QCoro::Task<> loadTile(
        QPointer<VectorTileLayer> self, DisplayTilePtr tile, std::int64_t priority, bool fadeIn);
    static QCoro::Task<> awaitGlyphs(
        QPointer<VectorTileLayer> self, DisplayTilePtr tile, RenderJobPtr job, SharedResult<bool> glyphs);
    static QCoro::Task<> glyphTimeout(QPointer<VectorTileLayer> self, DisplayTilePtr tile, RenderJobPtr job);
    static QCoro::Task<> retryAfter(QPointer<VectorTileLayer> self, DisplayTilePtr tile, quint64 timer,
        int storesGeneration, std::int64_t priority);
    static QCoro::Task<> fillSource(QPointer<VectorTileLayer> self, DisplayTilePtr tile,
        std::shared_ptr<TileStore> store, QString sourceId, TileKey dataKey, std::shared_ptr<TileSources> map);

    VectorTileLayerOptions m_options;
    std::shared_ptr<Logger> m_logger;
    Clock *m_clock;
    std::unique_ptr<PlatformExecutor> m_executor;
    ByteCacheFuture m_diskCache;
    QHash<QString, std::shared_ptr<TileStore>> m_tileStores;
    QHash<QString, std::shared_ptr<RasterTileStore>> m_rasterStores;
    // Source ids of the raster stores in the sources' order.
    QStringList m_rasterOrder;
    QHash<QString, DemEncoding> m_demEncodings;
    QHash<QString, std::vector<const HillshadeThemeLayer *>> m_hillshadeLayers;
    // Source ids of the stores in the providers' order.
    QStringList m_storeOrder;
    // The sources map each tile is adopting: loads that finish later fill it only while it is still the tile's.
    std::unordered_map<const DisplayTile *, std::shared_ptr<TileSources>> m_adoptions;
    DisplayTileMap m_currentTiles;
    // Insertion order of the current tiles (nearest the middle first).
    std::vector<TileKey> m_currentOrder;
    DisplayTileMap m_retainedTiles;
    std::unique_ptr<Queue> m_renderQueue;
    std::unique_ptr<LayerTicker> m_renderTicker;
    int m_storesGeneration = 0;
    int m_contentGeneration = 0;
    int m_labelGeneration = 0;
    std::optional<GridLayout> m_grid;
    std::optional<int> m_gridZoom;
    struct LabelCamera
    {
        double lat, lng, rotation, zoom;
        friend bool operator==(const LabelCamera &, const LabelCamera &) = default;
    };
    std::optional<LabelCamera> m_labelCamera;
    std::optional<QDateTime> m_cameraMovedAt;
    QSizeF m_viewportSize;
    std::optional<quorvane::MapCamera> m_camera;
    bool m_foreground = true;
    int m_recovered = 0;
    bool m_mounted = true;
    // The cached signature and the pixel ratio it was built for.
    std::optional<std::pair<QString, double>> m_signature;
    // Non-symbol layers that read feature state: (source, source layer), made on first use for the theme.
    mutable std::optional<std::vector<std::pair<QString, QString>>> m_stateSourceLayers;
    const std::vector<std::pair<QString, QString>> &stateSourceLayers() const;
    // Whether a state could show on the display tile, with the prepared tile of each source (null: unknown).
    bool statesReach(const TileKey &key, const std::function<PreparedTilePtr(const QString &)> &tileOf,
        bool unknownReaches) const;
    int m_discards = 0;
    std::int64_t m_jobsRun = 0;
    std::int64_t m_staleJobs = 0;
    std::int64_t m_pumpStart = 0;
    std::unique_ptr<LabelPainter> m_labelPainter;
    LabelIdentityIndex m_labelIdentity;
    // Symbols jobs waiting for glyph ranges, at most one per tile.
    std::unordered_map<const DisplayTile *, std::pair<DisplayTilePtr, RenderJobPtr>> m_parkedJobs;
    std::optional<std::set<TileKey, TileKeyLess>> m_retainedLabelKeys;
    bool m_labelWorkerWanted = false;
    std::unique_ptr<IsolateLabelWorker> m_labelWorker;
    std::unique_ptr<HeatmapPainter> m_heatmapPainter;
    bool m_fadeFramePending = false;
    std::vector<GhostLabels> m_ghostLabels;
};

} // namespace vme
