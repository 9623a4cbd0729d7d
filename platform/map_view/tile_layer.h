#pragma once

#include "platform/map_view/lat_lng.h"
#include "platform/map_view/map_layer.h"
#include "platform/map_view/wms_options.h"

#include <QByteArray>
#include <QCache>
#include <QElapsedTimer>
#include <QHash>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace quorvane {

// One raster tile: zoom, column, row.
struct TileCoord
{
    int z = 0;
    int x = 0;
    int y = 0;
    friend bool operator==(const TileCoord &, const TileCoord &) = default;
};
inline size_t qHash(const TileCoord &c, size_t seed = 0)
{
    return qHashMulti(seed, c.z, c.x, c.y);
}

struct TileLayerOptions
{
    QString key; // identity of the layer (for the page)
    QString urlTemplate; // "{z}", "{x}", "{y}" and "{s}" (subdomain) are replaced
    QStringList subdomains { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") };
    std::optional<WmsOptions> wms; // given: tiles come from WMS GetMap instead of the template
    int minZoom = 0; // the layer shows between these camera zooms
    int maxZoom = 22;
    int minNativeZoom = 0; // tiles exist between these zooms
    int maxNativeZoom = 19; // above it, a parent tile is scaled up
    std::optional<LatLngBounds> bounds; // no tile outside is requested or drawn
    QHash<QByteArray, QByteArray> headers; // e.g. "User-Agent"
    int timeoutMs = 15000; // transfer time-out of one tile
    int memoryCacheBytes = 48 * 1024 * 1024; // decoded tiles kept in memory (least recently used go first)
    int maxConcurrentLoads = 8;
    double opacity = 1.0;
};

// A raster tile layer over a URL template or a WMS service: 256-pixel tiles of the rounded camera zoom, loaded once
// each over HTTP(S), kept in a memory cache and drawn at whole device pixels; above the native maximum zoom the
// matching part of the parent tile is scaled up, and while a tile loads a cached ancestor stands in.
class TileLayer : public MapLayer
{
    Q_OBJECT
public:
    // Returns the clip of the layer in screen coordinates for a camera (filled even-odd).
    using ClipProvider = std::function<QPainterPath(const MapCamera &)>;

    explicit TileLayer(const TileLayerOptions &options, QObject *parent = nullptr);
    ~TileLayer() override;

    const TileLayerOptions &options() const { return m_options; }
    void setNetworkAccessManager(QNetworkAccessManager *manager);
    void setClipProvider(ClipProvider clip);

    // The address of one tile (template or WMS).
    QUrl tileUrl(const TileCoord &tile) const;
    static QUrl templateUrl(const QString &urlTemplate, const QStringList &subdomains, const TileCoord &tile);

    void paint(QPainter &painter, const MapCamera &camera) override;
    bool rotatesPainter() const override { return true; }
    // Kept as an image only on a turned map, and never when clipped (a clip provider may depend on more than the
    // camera it is given). Unturned, the tiles are copied onto the view from parts already scaled to their size on
    // screen, which costs no more than laying a kept image over it and spares drawing the image's margin.
    bool cachesImage(const MapCamera &camera) const override;
    void setActive(bool active) override;
    // True when every tile the view needs (or an ancestor standing in for it) is in memory and opaque, and the layer
    // is drawn unturned, unclipped, unbounded and at full opacity.
    bool coversView(const MapCamera &camera) const override;

    // The tile zoom drawn for a camera zoom (rounded, within the layer's zooms).
    int tileZoomFor(double cameraZoom) const;
    bool isCached(const TileCoord &tile) const { return m_cache.contains(tile); }
    int loadsInFlight() const { return int(m_inFlight.size()); }
    void clearCache();

signals:
    void tileLoaded(const quorvane::TileCoord &tile);
    void tileFailed(const quorvane::TileCoord &tile);

private:
    struct Source
    {
        TileCoord tile;
        QRectF part; // in the source tile's pixels
    };
    // The tiles over the view for a camera: tile zoom, scale from it to the camera's, the camera centre in world
    // pixels at that zoom, and the range of columns and rows (rows not limited to the world).
    struct Grid
    {
        int z;
        double scale;
        QPointF center;
        int x0, x1, y0, y1;
    };
    Grid gridFor(const MapCamera &camera) const;
    // The cached pixmap drawn for a tile (the tile's source or a cached ancestor standing in), or null.
    const QPixmap *cachedFor(const TileCoord &tile) const;
    Source sourceFor(const TileCoord &tile) const;
    bool tileInBounds(const TileCoord &tile) const;
    bool drawBest(QPainter &painter, const TileCoord &tile, const QRectF &target);
    void drawPart(
        QPainter &painter, const TileCoord &tile, const QPixmap &pixmap, const QRectF &part, const QRectF &target);
    void want(const TileCoord &tile);
    void scheduleLoads();
    void startLoads();
    void finished(QNetworkReply *reply, const TileCoord &tile);

    TileLayerOptions m_options;
    QPointer<QNetworkAccessManager> m_network;
    QNetworkAccessManager *m_ownNetwork = nullptr;
    ClipProvider m_clip;
    QCache<TileCoord, QPixmap> m_cache;
    // Tile parts already scaled to their size on screen, kept while the scale stays the same from one paint to the
    // next (a map at rest at a fractional zoom), so that a redraw only copies pixels.
    struct ScaledKey
    {
        TileCoord tile;
        QRectF part;
        QSize size; // device pixels
        friend bool operator==(const ScaledKey &, const ScaledKey &) = default;
        friend size_t qHash(const ScaledKey &k, size_t seed = 0)
        {
            return qHashMulti(seed, k.tile, k.part.x(), k.part.y(), k.part.width(), k.size.width(), k.size.height());
        }
    };
    QCache<ScaledKey, QPixmap> m_scaled;
    double m_scaledScale = 0; // scale and pixel ratio of the parts in m_scaled
    double m_scaledDpr = 0;
    bool m_prescale = false; // this paint scales through m_scaled
    QHash<TileCoord, QNetworkReply *> m_inFlight;
    QHash<TileCoord, qint64> m_failedAt;
    QList<TileCoord> m_wanted;
    QElapsedTimer m_clock;
    bool m_loadScheduled = false;
    bool m_active = true;
};

} // namespace quorvane
