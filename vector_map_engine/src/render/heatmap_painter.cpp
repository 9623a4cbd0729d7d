/*
 * Draws one cached overlay per visible heatmap layer and decides when those overlays must be
 * rendered again. paint() first lets maybePass() compare the view with the key and extent of the
 * last pass; that either starts pass(), arms a throttle or leaves things as they are. pass()
 * builds a job per layer, and runJob() awaits the worker, stores the image under the layer's
 * serial and asks for a repaint, which draws it. The pass generation separates current results
 * from outdated ones, and m_alive tells a resumed coroutine whether the painter still exists.
 */
#include "render/heatmap_painter.h"

#include "core/clock.h"
#include "render/heatmap_worker.h"
#include "style/compiled_props.h"
#include "style/layer_kinds.h"
#include "style/logger.h"
#include "style/theme.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vme {

namespace {

// Ramps are rebuilt per style zoom; a view that zooms steadily would otherwise collect them without end.
constexpr std::size_t maxRamps = 64;

} // namespace

// An empty worker factory is allowed: runJob() then creates the platform worker itself.
HeatmapPainter::HeatmapPainter(std::function<void()> repaint, Clock *clock, WorkerFactory workerFactory)
    : m_repaint(std::move(repaint)),
      m_clock(clock ? clock : &Clock::system()),
      m_logger(&Logger::discard()),
      m_workerFactory(std::move(workerFactory)),
      m_alive(std::make_shared<bool>(true))
{ }

HeatmapPainter::~HeatmapPainter()
{
    // Comes before the flag is cleared: jobs resumed by the disposal still find a live painter
    // marked as disposed, while coroutines resumed later see false and touch no member.
    dispose();
    *m_alive = false;
}

// Takes the bounding box of the rotated view. For 800 x 600 turned by a quarter turn, c is 0 and s
// is 1, which gives (300, 400).
QPointF HeatmapPainter::halfExtents(QSizeF size, double rotation)
{
    const double c = std::fabs(std::cos(rotation));
    const double s = std::fabs(std::sin(rotation));
    return { (size.width() * c + size.height() * s) / 2, (size.width() * s + size.height() * c) / 2 };
}

const HeatmapImage *HeatmapPainter::imageOf(const HeatmapThemeLayer &layer) const
{
    const auto it = m_images.find(layer.serial());
    return it == m_images.end() ? nullptr : &it->second;
}

qint64 HeatmapPainter::elapsedMs() const
{
    // The start time survives reset(), which does no harm to the throttle: a missing extent starts
    // a pass without asking for the elapsed time.
    return m_passStarted ? m_passStarted->msecsTo(m_clock->now()) : 0;
}

void HeatmapPainter::paint(QPainter &canvas, std::uint64_t generation, const Theme &theme,
    const HeatmapTilesSource &tiles, QSizeF size, double zoom, double pixelRatio, double rotation, double styleZoom,
    QPointF centre)
{
    if (m_disposed)
        return;
    // Collected in theme order, which is also the order in which the overlays are drawn on top of
    // each other.
    std::vector<const HeatmapThemeLayer *> visible;
    for (const auto &layer : theme.layers)
        if (layer->type() == ThemeLayerType::Heatmap && layer->isVisibleAt(styleZoom))
            visible.push_back(static_cast<const HeatmapThemeLayer *>(layer.get()));
    if (visible.empty())
        return;
    // Must precede the image lookups below, because a pass may erase or replace entries of
    // m_images.
    maybePass(visible, generation, tiles, size, zoom, pixelRatio, rotation, styleZoom, centre);

    const EvalContext context(styleZoom);
    for (const HeatmapThemeLayer *layer : visible) {
        const HeatmapImage *image = imageOf(*layer);
        // The layer's first pass is still running, or its last one gave no image.
        if (!image)
            continue;
        const double opacity = std::clamp(layer->opacity.eval(context), 0.0, 1.0);
        if (opacity <= 0)
            continue;
        // Stored origins and extents are world pixels at the zoom of the pass. An image from zoom
        // 10 drawn at zoom 11 gets s = 2, so an origin of 1000 moves to 2000 before the centre is
        // subtracted.
        const double s = std::exp2(zoom - image->passZoom);
        const QRectF target(image->originX * s - centre.x(), image->originY * s - centre.y(), image->extentWidth * s,
            image->extentHeight * s);
        canvas.save();
        canvas.setRenderHint(QPainter::Antialiasing, false);
        canvas.setRenderHint(QPainter::SmoothPixmapTransform, true);
        canvas.setOpacity(opacity);
        canvas.drawImage(target, image->image);
        canvas.restore();
    }
}

void HeatmapPainter::maybePass(const std::vector<const HeatmapThemeLayer *> &visible, std::uint64_t generation,
    const HeatmapTilesSource &tiles, QSizeF size, double zoom, double pixelRatio, double rotation, double styleZoom,
    QPointF centre)
{
    // Nothing is remembered about the skipped request: the last job to finish asks for a repaint,
    // and that paint compares the view again.
    if (m_inFlight > 0)
        return;
    const PassKey key { pixelRatio, generation, size, zoom };
    const QPointF half = halfExtents(size, rotation);
    // Without a previous pass, or with another pixel ratio or view size, the throttle is bypassed.
    bool now = !m_extent || !m_lastKey || m_lastKey->pixelRatio != pixelRatio || m_lastKey->size != size;
    if (!now) {
        // Converts the current world pixels to those of the last pass. From a pass at zoom 10 to a
        // view at zoom 11, m is 0.5, so x = 2000 is compared with the old extent as 1000.
        const double m = std::exp2(m_lastKey->zoom - zoom);
        const bool inside = (centre.x() - half.x()) * m >= m_extent->left
            && (centre.y() - half.y()) * m >= m_extent->top && (centre.x() + half.x()) * m <= m_extent->right
            && (centre.y() + half.y()) * m <= m_extent->bottom;
        // Leaving the extent also bypasses the throttle, since the old image no longer covers the
        // view.
        now = !inside;
    }
    if (!now) {
        if (key == *m_lastKey)
            return;
        // Only the generation or the zoom can differ here. If 30 ms have gone by since the last
        // pass began, the wait is 70 ms.
        const qint64 elapsed = elapsedMs();
        if (elapsed < throttleMs) {
            // One wait serves all paints in the meantime; its repaint brings the inputs that are
            // current by then.
            if (!m_throttlePending) {
                m_throttlePending = true;
                throttle(throttleMs - elapsed, ++m_throttleTicket);
            }
            return;
        }
    }
    // This pass already covers what a waiting throttle would have asked for.
    cancelThrottle();
    m_lastKey = key;
    // The margin lets the view pan 64 pixels before it leaves the extent. An unrotated 800 x 600
    // view is rendered as 928 x 728. pass() and inputs() read this value, so it has to be set
    // before they run.
    m_extent = Extent { centre.x() - half.x() - extentMargin, centre.y() - half.y() - extentMargin,
        centre.x() + half.x() + extentMargin, centre.y() + half.y() + extentMargin };
    m_passStarted = m_clock->now();
    pass(visible, tiles, zoom, pixelRatio, styleZoom);
}

QCoro::Task<> HeatmapPainter::throttle(std::int64_t remainingMs, int ticket)
{
    // Held by the coroutine itself, as the painter may be destroyed during the sleep.
    std::shared_ptr<bool> alive = m_alive;
    co_await m_clock->sleep(std::chrono::milliseconds(remainingMs));
    // The flag is tested first because the other operands read members. A ticket that no longer
    // matches belongs to a cancelled wait.
    if (!*alive || ticket != m_throttleTicket || !m_throttlePending)
        co_return;
    m_throttlePending = false;
    if (!m_disposed && m_repaint)
        m_repaint();
}

void HeatmapPainter::cancelThrottle()
{
    m_throttlePending = false;
    // The sleep itself is not interrupted; the new ticket makes it return without a repaint.
    ++m_throttleTicket;
}

void HeatmapPainter::pass(const std::vector<const HeatmapThemeLayer *> &visible, const HeatmapTilesSource &source,
    double zoom, double pixelRatio, double styleZoom)
{
    const int generation = ++m_passGeneration;
    ++m_passesStarted;
    // Read once, so that all layers of the pass see the same tiles. A layer without points still
    // gets a job, and its empty result removes the old image.
    const std::vector<HeatmapTile> tiles = source ? source() : std::vector<HeatmapTile> {};
    const EvalContext context(styleZoom);
    const Extent extent = *m_extent;
    for (const HeatmapThemeLayer *layer : visible) {
        HeatmapJob job;
        job.left = extent.left;
        job.top = extent.top;
        job.width = extent.right - extent.left;
        job.height = extent.bottom - extent.top;
        job.pixelRatio = pixelRatio;
        job.intensityFactor = std::max(0.0, layer->intensity.eval(context)) * 0.3989422804014327;
        job.ramp = rampOf(*layer, styleZoom);
        job.tiles = inputs(*layer, tiles, zoom, styleZoom);
        // Counted before the call, because runJob() can run to its end inside it when the worker
        // renders on this thread.
        ++m_inFlight;
        runJob(layer->serial(), std::move(job), generation, zoom);
    }
    // Images of layers that are no longer visible go.
    for (auto it = m_images.begin(); it != m_images.end();) {
        const bool shown = std::any_of(
            visible.begin(), visible.end(), [&it](const HeatmapThemeLayer *l) { return l->serial() == it->first; });
        it = shown ? std::next(it) : m_images.erase(it);
    }
}

QList<HeatmapTileInput> HeatmapPainter::inputs(
    const HeatmapThemeLayer &layer, const std::vector<HeatmapTile> &tiles, double zoom, double styleZoom) const
{
    const EvalContext context(styleZoom);
    QList<HeatmapTileInput> out;
    for (const HeatmapTile &tile : tiles) {
        const HeatmapPoints *points = nullptr;
        // The id is accepted too, so points laid out for another layer object with the same id are
        // still used. The last match wins.
        for (const auto &candidate : tile.points)
            if (candidate && candidate->layer && (candidate->layer == &layer || candidate->layer->id == layer.id))
                points = candidate.get();
        if (!points || points->pointCount() == 0)
            continue;
        HeatmapTileInput input;
        std::optional<QList<float>> weights = points->weights;
        std::optional<QList<float>> radii = points->radii;
        // Lists made at layout take precedence. What is missing and depends on the feature is
        // evaluated now, by the layer the points were laid out for.
        const bool weightsPerPass = !weights && HeatmapPoints::perPass(points->layer->weight);
        const bool radiiPerPass = !radii && HeatmapPoints::perPass(points->layer->radius);
        if (weightsPerPass || radiiPerPass) {
            auto [passWeights, passRadii] = points->perPassAt(styleZoom);
            if (weightsPerPass)
                weights = std::move(passWeights);
            if (radiiPerPass)
                radii = std::move(passRadii);
        }
        // Without a list one value applies to the whole tile. The negated comparison drops the
        // tile for zero, negative and NaN alike.
        if (!weights) {
            input.weight = layer.weight.eval(context);
            if (!(input.weight > 0))
                continue;
        }
        if (!radii) {
            input.radius = layer.radius.eval(context);
            if (!(input.radius > 0))
                continue;
        }
        // Scales tile units to world pixels of the pass. A tile with z = 2 and x = 3 in a pass at
        // zoom 3 has f = 2 and its left edge at 3 * 256 * 2 = 1536, from which the extent's left
        // is taken.
        const double f = std::exp2(zoom - double(tile.key.z));
        input.originX = double(tile.key.x) * 256 * f - m_extent->left;
        input.originY = double(tile.key.y) * 256 * f - m_extent->top;
        input.scale = f;
        input.coordinates = points->coordinates;
        input.weights = std::move(weights);
        input.radii = std::move(radii);
        input.skipMask = tile.skipMask;
        out.append(std::move(input));
    }
    return out;
}

// The reference holds only until the ramps are cleared, by reset() or by a later call that finds
// the map full; pass() copies the list into its job at once.
const QList<std::uint32_t> &HeatmapPainter::rampOf(const HeatmapThemeLayer &layer, double styleZoom)
{
    // Keyed by the style zoom too: a zoom-dependent "heatmap-color" changes with it.
    const std::pair<std::uint64_t, double> key(layer.serial(), styleZoom);
    auto it = m_ramps.find(key);
    if (it != m_ramps.end())
        return it->second;
    if (m_ramps.size() >= maxRamps)
        m_ramps.clear();
    QList<std::uint32_t> ramp(256);
    for (int i = 0; i < 256; ++i) {
        // The last argument runs from 0.0 at entry 0 through 0.2 at entry 51 to exactly 1.0 at
        // entry 255.
        const FeatureEvalContext context(styleZoom, ValueMap::empty(), QString(), Value(), nullptr, nullptr, i / 255.0);
        const Color c = layer.color.eval(context);
        ramp[i] = HeatmapGrid::packRgba(c.r, c.g, c.b, c.a);
    }
    return m_ramps.emplace(key, std::move(ramp)).first->second;
}

// Takes the serial and not the layer, and the job by value, since the coroutine can outlive both
// the theme and its caller.
QCoro::Task<> HeatmapPainter::runJob(std::uint64_t layerSerial, HeatmapJob job, int generation, double passZoom)
{
    std::shared_ptr<bool> alive = m_alive;
    if (!m_worker)
        m_worker = m_workerFactory ? m_workerFactory() : std::make_unique<PlatformHeatmapWorker>();
    std::optional<HeatmapResult> result = co_await m_worker->render(std::move(job));
    // The painter may have been reset, disposed or destroyed during the await, so no member is
    // read before this check.
    if (!*alive)
        co_return;
    if (result && !result->refusal.isEmpty() && result->refusal != m_lastRefusal) {
        // Reported once, not at every pass that the view asks for again.
        m_lastRefusal = result->refusal;
        m_logger->log(result->refusal);
    }
    QImage image;
    // The buffer must hold exactly four bytes per pixel, or QImage would read past its end. The
    // product is computed as qsizetype to keep large sizes from overflowing int.
    if (result && !m_disposed && result->width > 0 && result->height > 0
        && result->pixels.size() == qsizetype(result->width) * result->height * 4) {
        // The pixels are premultiplied RGBA; the image keeps its own copy of them.
        image = QImage(reinterpret_cast<const uchar *>(result->pixels.constData()), result->width, result->height,
            result->width * 4, QImage::Format_RGBA8888_Premultiplied)
                    .copy();
    }
    // Done for outdated and failed jobs as well; a missed decrement would keep maybePass() from
    // ever starting another pass.
    --m_inFlight;
    if (!m_disposed && generation == m_passGeneration) {
        // Erased even when there is no new image, so a layer whose points are gone disappears.
        m_images.erase(layerSerial);
        if (!image.isNull())
            m_images[layerSerial] = HeatmapImage { std::move(image), passZoom, result->originX, result->originY,
                result->extentWidth, result->extentHeight };
        if (m_repaint)
            m_repaint();
    } else if (!m_disposed && m_inFlight == 0 && m_repaint) {
        // Outdated results are dropped, but they have held back new passes; the last one triggers
        // the paint that can start the next.
        m_repaint();
    }
}

void HeatmapPainter::setLogger(Logger *logger)
{
    m_logger = logger ? logger : &Logger::discard();
}

void HeatmapPainter::reset()
{
    // Jobs in flight now carry an old generation. m_inFlight stays as it is, because each of them
    // still counts itself down.
    ++m_passGeneration;
    m_images.clear();
    m_ramps.clear();
    m_lastKey.reset();
    m_extent.reset();
    cancelThrottle();
}

void HeatmapPainter::dispose()
{
    if (m_disposed)
        return;
    reset();
    // Set before the worker is disposed, which can resume waiting jobs on the spot; they must not
    // store an image or ask for a repaint.
    m_disposed = true;
    if (m_worker) {
        m_worker->dispose();
        m_worker.reset();
    }
}

} // namespace vme
