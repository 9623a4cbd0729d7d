/*
 * Draws onto a tile surface through a stack of painters: the bottom one paints the surface itself,
 * and those above paint offscreen images that endLayer blends into the layer below. The painters
 * scale tile units to device pixels, and a layer's origin records where its image sits on the
 * surface. Masks are placed in device pixels, past that scale. A separate routine blurs 8-bit
 * alpha masks in place.
 */
#include "render/tile_rasterizer.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vme {

TileCanvas::TileCanvas(QImage &surface, double pixelScale) : m_surface(&surface), m_scale(pixelScale)
{
    Layer base;
    base.painter = std::make_unique<QPainter>(&surface);
    base.painter->setRenderHint(QPainter::Antialiasing);
    // The clip is set before the scale, so its rectangle is in device pixels.
    base.painter->setClipRect(QRect(0, 0, surface.width(), surface.height()));
    base.painter->scale(pixelScale, pixelScale);
    m_layers.push_back(std::move(base));
}

TileCanvas::~TileCanvas()
{
    // Layers left open are blended in from the top down, and the base painter ends last, because
    // they all end up in it.
    while (m_layers.size() > 1)
        endLayer();
    m_layers.back().painter->end();
}

QRect TileCanvas::deviceRectOf(const QRectF &bounds, int margin) const
{
    const QRectF device(
        bounds.left() * m_scale, bounds.top() * m_scale, bounds.width() * m_scale, bounds.height() * m_scale);
    const Layer &current = m_layers.back();
    margin = std::clamp(margin, 0, 4096);
    const QRect limit = (!current.image ? QRect(0, 0, m_surface->width(), m_surface->height())
                                        : QRect(current.origin, current.image->size()))
                            .adjusted(-margin, -margin, margin, margin);
    // Empty or non-finite bounds cannot be intersected usefully, so the whole target area is
    // returned instead.
    if (!device.isValid() || !std::isfinite(device.left()) || !std::isfinite(device.right())
        || !std::isfinite(device.top()) || !std::isfinite(device.bottom()))
        return limit;
    const QRectF cut = device.intersected(QRectF(limit));
    // toAlignedRect rounds outwards to keep partly covered pixels: 10.2 to 20.5 becomes pixels 10
    // to 20. The second intersection removes whatever that rounding adds beyond the limit.
    return cut.isEmpty() ? QRect() : cut.toAlignedRect().intersected(limit);
}

void TileCanvas::beginLayer(const QRectF &bounds, double opacity)
{
    QRect rect = deviceRectOf(bounds);
    // Bounds outside the target still push a one-pixel layer, so that the matching endLayer pops
    // this layer and not its parent.
    if (rect.isEmpty())
        rect = QRect(0, 0, 1, 1);
    Layer layer;
    layer.image = std::make_unique<QImage>(rect.size(), QImage::Format_ARGB32_Premultiplied);
    layer.image->fill(Qt::transparent);
    layer.origin = rect.topLeft();
    layer.opacity = opacity;
    layer.painter = std::make_unique<QPainter>(layer.image.get());
    layer.painter->setRenderHint(QPainter::Antialiasing);
    // The shift comes before the scale and is therefore in device pixels: surface pixel
    // rect.topLeft() lands on pixel (0, 0) of the image.
    layer.painter->translate(-rect.left(), -rect.top());
    layer.painter->scale(m_scale, m_scale);
    m_layers.push_back(std::move(layer));
}

void TileCanvas::endLayer()
{
    if (m_layers.size() < 2)
        return;
    Layer layer = std::move(m_layers.back());
    m_layers.pop_back();
    // Painting must end before the image is read below. Moving the layer out of the stack keeps
    // the image at its address, so its painter remains valid until here.
    layer.painter->end();
    QPainter &parent = painter();
    const QPoint parentOrigin = m_layers.back().origin;
    parent.save();
    // Both origins are in device pixels, so the parent's scale must not apply; their difference is
    // the position inside the parent's image.
    parent.resetTransform();
    parent.setOpacity(std::clamp(layer.opacity, 0.0, 1.0));
    parent.setCompositionMode(QPainter::CompositionMode_SourceOver);
    parent.drawImage(layer.origin - parentOrigin, *layer.image);
    parent.restore();
}

void TileCanvas::drawMask(const QImage &mask, QPoint devicePos, const QColor &color)
{
    if (mask.isNull())
        return;
    QImage colored(mask.size(), QImage::Format_ARGB32_Premultiplied);
    const int a = color.alpha();
    // The output format is premultiplied, so the channels are scaled by alpha once here and by the
    // mask below. Red 255 at alpha 128 gives 128, and a mask value of 128 then gives (128 * 128 +
    // 127) / 255 = 64.
    const int r = color.red() * a / 255;
    const int g = color.green() * a / 255;
    const int b = color.blue() * a / 255;
    for (int y = 0; y < mask.height(); ++y) {
        // The mask is read as one byte per pixel, so it must have an 8-bit format.
        const uchar *in = mask.constScanLine(y);
        auto *out = reinterpret_cast<QRgb *>(colored.scanLine(y));
        for (int x = 0; x < mask.width(); ++x) {
            const int m = in[x];
            out[x] = qRgba((r * m + 127) / 255, (g * m + 127) / 255, (b * m + 127) / 255, (a * m + 127) / 255);
        }
    }
    QPainter &p = painter();
    p.save();
    p.resetTransform();
    p.drawImage(devicePos - m_layers.back().origin, colored);
    p.restore();
}

void TileRasterizer::blurAlphaMask(QImage &mask, double sigma)
{
    if (mask.isNull() || !(sigma > 0) || !std::isfinite(sigma))
        return;
    // Three sigmas hold nearly all of the Gaussian's weight. A sigma of 2 gives radius 6 and 13
    // weights.
    const int radius = std::max(1, int(std::ceil(3 * sigma)));
    std::vector<float> kernel(std::size_t(2 * radius + 1));
    float sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        const float w = float(std::exp(-double(i * i) / (2 * sigma * sigma)));
        kernel[std::size_t(i + radius)] = w;
        sum += w;
    }
    // Weights that add up to 1 leave the inside of a large flat area unchanged.
    for (float &w : kernel)
        w /= sum;
    const int width = mask.width();
    const int height = mask.height();
    std::vector<float> line(std::size_t(std::max(width, height)));
    // Rows, then columns; outside the mask counts as empty.
    for (int y = 0; y < height; ++y) {
        uchar *row = mask.scanLine(y);
        for (int x = 0; x < width; ++x) {
            float acc = 0;
            const int lo = std::max(0, x - radius);
            const int hi = std::min(width - 1, x + radius);
            for (int k = lo; k <= hi; ++k)
                acc += kernel[std::size_t(k - x + radius)] * row[k];
            // Results wait in `line` because the following pixels still need the unblurred values
            // of this row.
            line[std::size_t(x)] = acc;
        }
        for (int x = 0; x < width; ++x)
            row[x] = uchar(std::clamp(int(std::lround(line[std::size_t(x)])), 0, 255));
    }
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
            float acc = 0;
            const int lo = std::max(0, y - radius);
            const int hi = std::min(height - 1, y + radius);
            for (int k = lo; k <= hi; ++k)
                acc += kernel[std::size_t(k - y + radius)] * mask.constScanLine(k)[x];
            line[std::size_t(y)] = acc;
        }
        for (int y = 0; y < height; ++y)
            mask.scanLine(y)[x] = uchar(std::clamp(int(std::lround(line[std::size_t(y)])), 0, 255));
    }
}

} // namespace vme
