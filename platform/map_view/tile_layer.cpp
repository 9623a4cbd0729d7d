#include "platform/map_view/tile_layer.h"

#include "platform/map_view/map_camera.h"

#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPaintDevice>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {
constexpr double tilePixels = 256.0;
constexpr qint64 retryAfterFailureMs = 30000;
constexpr int fallbackLevels = 4;

int wrapIndex(int x, int n)
{
    const int r = x % n;
    return r < 0 ? r + n : r;
}

LatLngBounds boundsOf(const TileCoord &t)
{
    const LatLng nw = MapCamera::unproject({ t.x * tilePixels, t.y * tilePixels }, t.z);
    const double ws = MapCamera::worldSizeAt(t.z);
    const double lonEast = ((t.x + 1) * tilePixels) / ws * 360.0 - 180.0;
    const LatLng se = MapCamera::unproject({ (t.x + 1) * tilePixels - 1e-9, (t.y + 1) * tilePixels }, t.z);
    // Shrunk by a hair so that tiles which only touch a box along an edge do not count as meeting it.
    constexpr double hair = 1e-9;
    return { se.lat + hair, nw.lon + hair, nw.lat - hair, std::min(lonEast, 180.0) - hair };
}
} // namespace

TileLayer::TileLayer(const TileLayerOptions &options, QObject *parent) : MapLayer(parent), m_options(options)
{
    m_cache.setMaxCost(std::max(1, options.memoryCacheBytes / 1024));
    m_scaled.setMaxCost(std::max(1, options.memoryCacheBytes / 1024));
    m_clock.start();
}

TileLayer::~TileLayer()
{
    // Deleting a running reply cancels its request without the error abort() reports: when the reply's own failure
    // is already on its way, abort() would make Qt report a second error. A finished one may be inside its own
    // signal and goes later.
    for (QNetworkReply *reply : std::as_const(m_inFlight)) {
        reply->disconnect(this);
        if (reply->isRunning())
            delete reply;
        else
            reply->deleteLater();
    }
}

void TileLayer::setNetworkAccessManager(QNetworkAccessManager *manager)
{
    m_network = manager;
}

void TileLayer::setClipProvider(ClipProvider clip)
{
    m_clip = std::move(clip);
    requestRepaint();
}

QUrl TileLayer::templateUrl(const QString &urlTemplate, const QStringList &subdomains, const TileCoord &tile)
{
    QString url = urlTemplate;
    url.replace(QLatin1String("{z}"), QString::number(tile.z));
    url.replace(QLatin1String("{x}"), QString::number(tile.x));
    url.replace(QLatin1String("{y}"), QString::number(tile.y));
    if (!subdomains.isEmpty())
        url.replace(QLatin1String("{s}"), subdomains.at(wrapIndex(tile.x + tile.y, int(subdomains.size()))));
    return QUrl(url);
}

QUrl TileLayer::tileUrl(const TileCoord &tile) const
{
    if (m_options.wms)
        return m_options.wms->getMapUrl(tile.z, tile.x, tile.y, int(tilePixels));
    return templateUrl(m_options.urlTemplate, m_options.subdomains, tile);
}

int TileLayer::tileZoomFor(double cameraZoom) const
{
    return std::clamp(int(std::lround(cameraZoom)), m_options.minZoom, m_options.maxZoom);
}

TileLayer::Source TileLayer::sourceFor(const TileCoord &tile) const
{
    const int native = std::max(m_options.minNativeZoom, m_options.maxNativeZoom);
    if (tile.z <= native)
        return { tile, QRectF(0, 0, tilePixels, tilePixels) };
    const int d = tile.z - native;
    const int n = 1 << d;
    const double part = tilePixels / n;
    const TileCoord parent { native, tile.x >> d, tile.y >> d };
    return { parent, QRectF((tile.x & (n - 1)) * part, (tile.y & (n - 1)) * part, part, part) };
}

bool TileLayer::tileInBounds(const TileCoord &tile) const
{
    return !m_options.bounds || m_options.bounds->intersects(boundsOf(tile));
}

bool TileLayer::cachesImage(const MapCamera &camera) const
{
    return !m_clip && camera.rotation() != 0.0;
}

TileLayer::Grid TileLayer::gridFor(const MapCamera &camera) const
{
    Grid g;
    g.z = tileZoomFor(camera.zoom());
    g.scale = std::exp2(camera.zoom() - g.z);
    g.center = MapCamera::project(camera.center(), g.z);
    const QSizeF cover = camera.size();
    g.x0 = int(std::floor((g.center.x() - cover.width() / 2 / g.scale) / tilePixels));
    // A tile that only touches the view's right or bottom edge is not needed.
    g.x1 = int(std::ceil((g.center.x() + cover.width() / 2 / g.scale) / tilePixels)) - 1;
    g.y0 = int(std::floor((g.center.y() - cover.height() / 2 / g.scale) / tilePixels));
    g.y1 = int(std::ceil((g.center.y() + cover.height() / 2 / g.scale) / tilePixels)) - 1;
    return g;
}

const QPixmap *TileLayer::cachedFor(const TileCoord &tile) const
{
    const Source src = sourceFor(tile);
    if (const QPixmap *pixmap = m_cache.object(src.tile))
        return pixmap;
    for (int level = 1; level <= fallbackLevels && src.tile.z - level >= m_options.minNativeZoom; ++level) {
        if (const QPixmap *pixmap = m_cache.object({ src.tile.z - level, src.tile.x >> level, src.tile.y >> level }))
            return pixmap;
    }
    return nullptr;
}

bool TileLayer::coversView(const MapCamera &camera) const
{
    if (m_clip || m_options.bounds || m_options.opacity < 1.0 || camera.rotation() != 0.0
        || camera.nonRotatedSize().isEmpty())
        return false;
    if (camera.zoom() < m_options.minZoom - 0.5 || camera.zoom() > m_options.maxZoom + 0.5 + 1e-9)
        return false;
    const Grid g = gridFor(camera);
    const int n = 1 << g.z;
    // Beyond the world's top or bottom edge there is no tile.
    if (g.y0 < 0 || g.y1 > n - 1 || g.x1 - g.x0 > 4 * n + 64)
        return false;
    for (int y = g.y0; y <= g.y1; ++y) {
        for (int x = g.x0; x <= g.x1; ++x) {
            const QPixmap *pixmap = cachedFor({ g.z, wrapIndex(x, n), y });
            if (!pixmap || pixmap->hasAlphaChannel())
                return false;
        }
    }
    return true;
}

void TileLayer::paint(QPainter &painter, const MapCamera &camera)
{
    if (camera.zoom() < m_options.minZoom - 0.5 || camera.zoom() > m_options.maxZoom + 0.5 + 1e-9)
        return;
    const Grid grid = gridFor(camera);
    const int z = grid.z;
    const int n = 1 << z;
    const double scale = grid.scale;
    const QPointF cw = grid.center;
    const QSizeF viewSize = camera.nonRotatedSize();
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;

    const int x0 = grid.x0;
    const int x1 = grid.x1;
    const int y0 = std::max(0, grid.y0);
    const int y1 = std::min(n - 1, grid.y1);
    if (x1 - x0 > 4 * n + 64 || y1 < y0)
        return;

    painter.save();
    if (m_clip) {
        QPainterPath clip = m_clip(camera);
        clip.setFillRule(Qt::OddEvenFill);
        // The clip is in screen coordinates: set it without the rotation the view applied for this layer.
        const QTransform t = painter.worldTransform();
        painter.setWorldTransform(QTransform());
        painter.setClipPath(clip, Qt::IntersectClip);
        painter.setWorldTransform(t);
    }
    painter.setOpacity(painter.opacity() * m_options.opacity);
    const bool exact = std::abs(scale - 1.0) < 1e-9 && camera.rotation() == 0.0 && dpr == 1.0;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !exact);
    // Scaled parts are reused only while the scale holds from one paint to the next: during a zoom animation every
    // frame has its own scale, and keeping parts for it would cost more than it saves.
    const bool sameScale = scale == m_scaledScale && dpr == m_scaledDpr;
    if (!sameScale) {
        m_scaled.clear();
        m_scaledScale = scale;
        m_scaledDpr = dpr;
    }
    // Only where the painter maps the view onto whole device pixels unturned, as into the view's kept image.
    const QTransform device = painter.deviceTransform();
    m_prescale = sameScale && !exact && device.type() <= QTransform::TxScale && device.m11() == dpr
        && device.m22() == dpr && device.dx() == std::round(device.dx()) && device.dy() == std::round(device.dy());

    // Nearest tiles first: they are requested first.
    struct Cell
    {
        int x, y;
        double d;
    };
    QList<Cell> cells;
    cells.reserve((x1 - x0 + 1) * (y1 - y0 + 1));
    const double cx = cw.x() / tilePixels - 0.5;
    const double cy = cw.y() / tilePixels - 0.5;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            cells.append({ x, y, (x - cx) * (x - cx) + (y - cy) * (y - cy) });
    std::sort(cells.begin(), cells.end(), [](const Cell &a, const Cell &b) { return a.d < b.d; });

    // Snap a screen coordinate to whole device pixels so that tiles abut without seams and stay sharp.
    auto snap = [dpr](double v) { return std::round(v * dpr) / dpr; };
    m_wanted.clear();
    for (const Cell &cell : cells) {
        const TileCoord tile { z, wrapIndex(cell.x, n), cell.y };
        if (!tileInBounds(tile))
            continue;
        // Neighbours share their edges exactly: no seam between them.
        auto column = [&](int x) { return snap(viewSize.width() / 2 + (x * tilePixels - cw.x()) * scale); };
        auto row = [&](int y) { return snap(viewSize.height() / 2 + (y * tilePixels - cw.y()) * scale); };
        const QRectF target(QPointF(column(cell.x), row(cell.y)), QPointF(column(cell.x + 1), row(cell.y + 1)));
        drawBest(painter, tile, target);
    }
    painter.restore();
    scheduleLoads();
}

bool TileLayer::drawBest(QPainter &painter, const TileCoord &tile, const QRectF &target)
{
    const Source src = sourceFor(tile);
    if (const QPixmap *pixmap = m_cache.object(src.tile)) {
        drawPart(painter, src.tile, *pixmap, src.part, target);
        return true;
    }
    want(src.tile);
    // A cached ancestor stands in while the tile loads.
    for (int level = 1; level <= fallbackLevels && src.tile.z - level >= m_options.minNativeZoom; ++level) {
        const TileCoord ancestor { src.tile.z - level, src.tile.x >> level, src.tile.y >> level };
        const QPixmap *pixmap = m_cache.object(ancestor);
        if (!pixmap)
            continue;
        const int n = 1 << level;
        const double part = src.part.width() / n;
        const QRectF sub((src.tile.x & (n - 1)) * tilePixels / n + src.part.x() / n,
            (src.tile.y & (n - 1)) * tilePixels / n + src.part.y() / n, part, part);
        drawPart(painter, ancestor, *pixmap, sub, target);
        return true;
    }
    return false;
}

void TileLayer::drawPart(
    QPainter &painter, const TileCoord &tile, const QPixmap &pixmap, const QRectF &part, const QRectF &target)
{
    if (!m_prescale) {
        painter.drawPixmap(target, pixmap, part);
        return;
    }
    // `target` lies on whole device pixels: scale the part once to that size, the same way the painter would, and
    // from then on copy it.
    const double dpr = m_scaledDpr;
    const QSize size(int(std::lround(target.width() * dpr)), int(std::lround(target.height() * dpr)));
    if (size.isEmpty())
        return;
    const ScaledKey key { tile, part, size };
    const QPixmap *scaled = m_scaled.object(key);
    if (!scaled) {
        // An opaque tile stays opaque: its copies are then plain pixel copies.
        QImage image(size, pixmap.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawPixmap(QRectF(QPointF(0, 0), QSizeF(size)), pixmap, part);
        }
        auto *made = new QPixmap(QPixmap::fromImage(std::move(image)));
        made->setDevicePixelRatio(dpr);
        m_scaled.insert(key, made, std::max<qsizetype>(1, qsizetype(size.width()) * size.height() * 4 / 1024));
        scaled = m_scaled.object(key);
        if (!scaled) {
            painter.drawPixmap(target, pixmap, part);
            return;
        }
    }
    painter.drawPixmap(target.topLeft(), *scaled);
}

void TileLayer::want(const TileCoord &tile)
{
    if (m_inFlight.contains(tile) || m_wanted.contains(tile))
        return;
    auto failed = m_failedAt.constFind(tile);
    if (failed != m_failedAt.constEnd() && m_clock.elapsed() - *failed < retryAfterFailureMs)
        return;
    m_wanted.append(tile);
}

void TileLayer::scheduleLoads()
{
    if (m_loadScheduled || m_wanted.isEmpty() || !m_active)
        return;
    m_loadScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_loadScheduled = false;
        startLoads();
    });
}

void TileLayer::startLoads()
{
    if (!m_active)
        return;
    if (!m_network) {
        if (!m_ownNetwork)
            m_ownNetwork = new QNetworkAccessManager(this);
        m_network = m_ownNetwork;
    }
    while (!m_wanted.isEmpty() && m_inFlight.size() < m_options.maxConcurrentLoads) {
        const TileCoord tile = m_wanted.takeFirst();
        if (m_cache.contains(tile) || m_inFlight.contains(tile))
            continue;
        QNetworkRequest request(tileUrl(tile));
        for (auto it = m_options.headers.cbegin(); it != m_options.headers.cend(); ++it)
            request.setRawHeader(it.key(), it.value());
        request.setTransferTimeout(m_options.timeoutMs);
        QNetworkReply *reply = m_network->get(request);
        m_inFlight.insert(tile, reply);
        connect(reply, &QNetworkReply::finished, this, [this, reply, tile] { finished(reply, tile); });
    }
}

void TileLayer::finished(QNetworkReply *reply, const TileCoord &tile)
{
    reply->deleteLater();
    if (m_inFlight.value(tile) == reply)
        m_inFlight.remove(tile);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QImage image;
    // HTTP answers must be 200; other schemes (file, data) have no status.
    const bool http = reply->url().scheme().startsWith(QLatin1String("http"));
    if (reply->error() == QNetworkReply::NoError && (!http || status == 200))
        image.loadFromData(reply->readAll());
    if (image.isNull()) {
        m_failedAt.insert(tile, m_clock.elapsed());
        emit tileFailed(tile);
    } else {
        m_failedAt.remove(tile);
        // Scaled parts made from an earlier copy of this tile (even one evicted since) must not stay on screen.
        const QList<ScaledKey> scaledKeys = m_scaled.keys();
        for (const ScaledKey &key : scaledKeys) {
            if (key.tile == tile)
                m_scaled.remove(key);
        }
        // A tile whose pixels are all opaque is kept without alpha: it is then copied rather than blended, and
        // lets the view skip what lies under the layer.
        if (image.hasAlphaChannel()) {
            image.convertTo(QImage::Format_ARGB32_Premultiplied);
            bool opaque = true;
            for (int y = 0; y < image.height() && opaque; ++y) {
                const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
                for (int x = 0; x < image.width(); ++x) {
                    if (qAlpha(line[x]) != 255) {
                        opaque = false;
                        break;
                    }
                }
            }
            if (opaque)
                image.convertTo(QImage::Format_RGB32);
        }
        auto *pixmap = new QPixmap(QPixmap::fromImage(std::move(image)));
        const qsizetype cost = std::max<qsizetype>(1, qsizetype(pixmap->width()) * pixmap->height() * 4 / 1024);
        m_cache.insert(tile, pixmap, cost);
        emit tileLoaded(tile);
        requestRepaint();
    }
    startLoads();
}

void TileLayer::setActive(bool active)
{
    m_active = active;
    if (active)
        requestRepaint();
}

void TileLayer::clearCache()
{
    m_cache.clear();
    m_scaled.clear();
    m_failedAt.clear();
    requestRepaint();
}

} // namespace quorvane
