#pragma once

#include "core/tile_key.h"
#include "render/heatmap_grid.h"
#include "render/heatmap_points.h"

#include <QDateTime>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace vme {

class Clock;
class HeatmapThemeLayer;
class HeatmapWorker;
class Logger;
class Theme;

// The heatmap data of one visible tile.
struct HeatmapTile
{
    HeatmapPointsList points;
    TileKey key;
    // Row-major cells drawn by other tiles, or none.
    std::optional<QByteArray> skipMask;
};
using HeatmapTilesSource = std::function<std::vector<HeatmapTile>()>;

// The last finished overlay of one heatmap layer.
struct HeatmapImage
{
    QImage image;
    double passZoom = 0;
    double originX = 0;
    double originY = 0;
    double extentWidth = 0;
    double extentHeight = 0;
};

// Draws the heatmap layers of a view as one overlay image per layer, from passes rendered by the heatmap worker.
// A pass starts when the view leaves the extent of the last one, or its inputs change (at most once per 100 ms);
// passes never overlap. Between passes the last image moves and scales with the camera.
//
// UI thread only.
class HeatmapPainter
{
public:
    using WorkerFactory = std::function<std::unique_ptr<HeatmapWorker>()>;

    explicit HeatmapPainter(std::function<void()> repaint, Clock *clock = nullptr, WorkerFactory workerFactory = {});
    ~HeatmapPainter();
    HeatmapPainter(const HeatmapPainter &) = delete;
    HeatmapPainter &operator=(const HeatmapPainter &) = delete;

    // Draws the finished images and starts a pass when one is due. The canvas is translated to the view's centre
    // and rotated with the map; `centre` is the camera centre in world pixels.
    void paint(QPainter &canvas, std::uint64_t generation, const Theme &theme, const HeatmapTilesSource &tiles,
        QSizeF size, double zoom, double pixelRatio, double rotation, double styleZoom, QPointF centre);
    // Where refused passes are reported (the discarding logger until set).
    void setLogger(Logger *logger);
    // Drops every image, ramp and throttle, so that results still in flight are dropped on arrival.
    void reset();
    void dispose();

    struct Extent
    {
        double left = 0;
        double top = 0;
        double right = 0;
        double bottom = 0;
    };
    // Half the width and height of a view of `size` rotated by `rotation`.
    static QPointF halfExtents(QSizeF size, double rotation);
    // The 256-entry colour ramp of a layer at a style zoom.
    const QList<std::uint32_t> &rampOf(const HeatmapThemeLayer &layer, double styleZoom);

    int inFlight() const { return m_inFlight; }
    int passGeneration() const { return m_passGeneration; }
    int passesStarted() const { return m_passesStarted; }
    const std::optional<Extent> &extent() const { return m_extent; }
    const HeatmapImage *imageOf(const HeatmapThemeLayer &layer) const;
    bool throttlePending() const { return m_throttlePending; }

    static constexpr std::int64_t throttleMs = 100;
    static constexpr double extentMargin = 64;

private:
    struct PassKey
    {
        double pixelRatio = 0;
        std::uint64_t generation = 0;
        QSizeF size;
        double zoom = 0;
        friend bool operator==(const PassKey &, const PassKey &) = default;
    };

    void maybePass(const std::vector<const HeatmapThemeLayer *> &visible, std::uint64_t generation,
        const HeatmapTilesSource &tiles, QSizeF size, double zoom, double pixelRatio, double rotation, double styleZoom,
        QPointF centre);
    void pass(const std::vector<const HeatmapThemeLayer *> &visible, const HeatmapTilesSource &tiles, double zoom,
        double pixelRatio, double styleZoom);
    QList<HeatmapTileInput> inputs(
        const HeatmapThemeLayer &layer, const std::vector<HeatmapTile> &tiles, double zoom, double styleZoom) const;
    QCoro::Task<> runJob(std::uint64_t layerSerial, HeatmapJob job, int generation, double passZoom);
    QCoro::Task<> throttle(std::int64_t remainingMs, int ticket);
    void cancelThrottle();
    qint64 elapsedMs() const;

    std::function<void()> m_repaint;
    Clock *m_clock;
    Logger *m_logger;
    QString m_lastRefusal;
    WorkerFactory m_workerFactory;
    std::unique_ptr<HeatmapWorker> m_worker;
    std::map<std::uint64_t, HeatmapImage> m_images;
    // By layer serial and style zoom.
    std::map<std::pair<std::uint64_t, double>, QList<std::uint32_t>> m_ramps;
    std::optional<PassKey> m_lastKey;
    std::optional<Extent> m_extent;
    std::optional<QDateTime> m_passStarted;
    int m_passGeneration = 0;
    int m_passesStarted = 0;
    int m_inFlight = 0;
    bool m_throttlePending = false;
    int m_throttleTicket = 0;
    bool m_disposed = false;
    std::shared_ptr<bool> m_alive;
};

} // namespace vme
