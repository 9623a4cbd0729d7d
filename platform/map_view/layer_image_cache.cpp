#include "platform/map_view/layer_image_cache.h"

#include "platform/map_view/parallel_for.h"

#include <QPaintDevice>
#include <QPainter>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvane {

void LayerImageCache::clear()
{
    m_image = QImage();
    m_painted = false;
}

void LayerImageCache::clearDrawn()
{
    if (m_drawn.isEmpty())
        return;
    // Large images are cleared in bands of rows on pooled threads: one thread alone does not reach the memory's
    // speed.
    constexpr int bandRows = 64;
    constexpr qsizetype pixelsPerThread = 256 * 1024;
    const int bands = (m_drawn.height() + bandRows - 1) / bandRows;
    const int threads = int(std::clamp<qsizetype>(qsizetype(m_drawn.width()) * m_drawn.height() / pixelsPerThread, 1,
        std::clamp(QThread::idealThreadCount(), 1, 4)));
    // The pixels are taken once here: bits() on the image from several threads would race.
    uchar *bits = m_image.bits();
    const qsizetype stride = m_image.bytesPerLine();
    const QRect drawn = m_drawn;
    const size_t bytes = size_t(drawn.width()) * 4;
    parallelFor(bands, threads, [bits, stride, drawn, bytes](int band, int) {
        const int last = std::min(drawn.bottom(), drawn.top() + (band + 1) * bandRows - 1);
        for (int y = drawn.top() + band * bandRows; y <= last; ++y)
            std::memset(bits + y * stride + qsizetype(drawn.left()) * 4, 0, bytes);
    });
}

QPoint LayerImageCache::deviceTopLeft(const MapCamera &camera, qreal dpr) const
{
    // Where the centre of the kept image lies on the view now, taking the copy of the world nearest to the view.
    const double world = camera.worldSize();
    QPointF delta = m_camera.centerWorld() - camera.centerWorld();
    delta.rx() -= std::round(delta.x() / world) * world;
    const QPointF centre = camera.worldToScreen(camera.centerWorld() + delta);
    const QSizeF grown = m_camera.nonRotatedSize();
    return { int(std::lround((centre.x() - grown.width() / 2) * dpr)),
        int(std::lround((centre.y() - grown.height() / 2) * dpr)) };
}

bool LayerImageCache::fits(const MapCamera &camera, qreal dpr, quint64 version) const
{
    if (m_image.isNull() || m_version != version || m_dpr != dpr || m_viewSize != camera.nonRotatedSize()
        || m_camera.zoom() != camera.zoom() || m_camera.rotation() != camera.rotation())
        return false;
    const QPoint topLeft = deviceTopLeft(camera, dpr);
    const QSizeF view = camera.nonRotatedSize() * dpr;
    return topLeft.x() <= 0 && topLeft.y() <= 0 && topLeft.x() + m_image.width() >= std::ceil(view.width())
        && topLeft.y() + m_image.height() >= std::ceil(view.height());
}

bool LayerImageCache::paint(QPainter &painter, const MapCamera &camera, quint64 version,
    const PaintFunction &paintLayer, const BoundsFunction &bounds)
{
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const bool changing = m_painted && (camera.zoom() != m_lastZoom || camera.rotation() != m_lastRotation);
    m_painted = true;
    m_lastZoom = camera.zoom();
    m_lastRotation = camera.rotation();
    if (!painter.worldTransform().isIdentity() || camera.nonRotatedSize().isEmpty()) {
        paintLayer(painter, camera);
        return false;
    }
    if (!fits(camera, dpr, version)) {
        if (changing) {
            m_image = QImage();
            paintLayer(painter, camera);
            return true;
        }
        const QSizeF grown = camera.nonRotatedSize() + QSizeF(2 * margin, 2 * margin);
        m_camera = camera.withSize(grown);
        m_viewSize = camera.nonRotatedSize();
        m_version = version;
        m_dpr = dpr;
        const QSize pixels(int(std::ceil(grown.width() * dpr)), int(std::ceil(grown.height() * dpr)));
        // The earlier image's memory is drawn over when it has the size (and nobody else holds it): a fresh
        // allocation of this size costs more than the clearing below, and only the part drawn in before needs it.
        if (m_image.size() != pixels || m_image.format() != QImage::Format_ARGB32_Premultiplied
            || !m_image.isDetached()) {
            m_image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            m_drawn = m_image.rect();
        }
        m_image.setDevicePixelRatio(dpr);
        clearDrawn();
        // Where the layer will draw, in whole device pixels with one more around for anti-aliased edges.
        const std::optional<QRectF> box = bounds ? bounds(m_camera) : std::nullopt;
        if (!box)
            m_drawn = m_image.rect();
        else if (box->isEmpty())
            m_drawn = QRect();
        else
            m_drawn = QRectF(box->topLeft() * dpr, box->bottomRight() * dpr).toAlignedRect().adjusted(-1, -1, 1, 1)
                & m_image.rect();
        QPainter p(&m_image);
        p.setRenderHints(painter.renderHints());
        paintLayer(p, m_camera);
        ++m_renders;
    }
    const QPoint topLeft = deviceTopLeft(camera, dpr);
    const QSizeF view = camera.nonRotatedSize() * dpr;
    // Only the part over the view (the margin around it is there for the next frames) that the layer drew in.
    const QRect source = QRect(-topLeft, QSize(int(std::ceil(view.width())), int(std::ceil(view.height())))) & m_drawn;
    if (source.isEmpty())
        return false;
    painter.drawImage(
        QPointF((source.left() + topLeft.x()) / dpr, (source.top() + topLeft.y()) / dpr), m_image, source);
    return false;
}

} // namespace quorvane
