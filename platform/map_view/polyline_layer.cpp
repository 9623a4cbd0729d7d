#include "platform/map_view/polyline_layer.h"

#include "platform/map_view/map_camera.h"

#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <memory>

namespace quorvane {

namespace {
// True when `t` only moves, turns and scales evenly, with its scale: widths then scale by one number.
bool isSimilarity(const QTransform &t, double *scale)
{
    if (t.type() > QTransform::TxRotate)
        return false;
    const double det = t.m11() * t.m22() - t.m12() * t.m21();
    if (det <= 0)
        return false;
    const double s = std::sqrt(det);
    constexpr double eps = 1e-9;
    if (std::abs(t.m11() - t.m22()) > eps * s || std::abs(t.m12() + t.m21()) > eps * s)
        return false;
    *scale = s;
    return true;
}

// The image `painter` draws on when lines may be blended into its pixels directly: a premultiplied image wholly
// inside `area` (device pixels), not shared, drawn on with full opacity, source-over and no clip.
QImage *directTarget(QPainter &painter, const QRect &area)
{
    QPaintDevice *device = painter.device();
    if (!device || device->devType() != QInternal::Image)
        return nullptr;
    auto *image = static_cast<QImage *>(device);
    if (image->format() != QImage::Format_ARGB32_Premultiplied || !image->isDetached() || !area.contains(image->rect())
        || painter.opacity() != 1.0 || painter.compositionMode() != QPainter::CompositionMode_SourceOver
        || painter.hasClipping())
        return nullptr;
    return image;
}

QPolygonF mapped(const QList<QPointF> &points, const QTransform &t, int copy)
{
    QPolygonF out;
    out.reserve(points.size());
    for (const QPointF &p : points)
        out.append(t.map(QPointF(p.x() + copy, p.y())));
    return out;
}
} // namespace

PolylineLayer::PolylineLayer(QObject *parent) : MapLayer(parent) { }

void PolylineLayer::setPolylines(const QList<MapPolyline> &polylines)
{
    m_lines = polylines;
    m_paths.clear();
    m_paths.reserve(polylines.size());
    for (const MapPolyline &line : polylines)
        m_paths.append(GeoPath(line.points));
    m_simplifiedLevel = -1;
    m_simplified.clear();
    requestRepaint();
}

void PolylineLayer::setSimplificationTolerance(double pixels)
{
    m_tolerance = std::max(0.0, pixels);
    m_simplifiedLevel = -1;
    m_simplified.clear();
    requestRepaint();
}

const QList<QList<QPointF>> &PolylineLayer::simplifiedFor(double zoom)
{
    // One simplification per whole zoom level, made for the level's largest scale so that it stays within the
    // tolerance on screen at every zoom that rounds up to it.
    const int level = std::max(0, int(std::ceil(zoom - 1e-9)));
    if (level != m_simplifiedLevel || m_simplified.size() != m_paths.size()) {
        const double tolerance = m_tolerance / MapCamera::worldSizeAt(level);
        m_simplified.clear();
        m_simplified.reserve(m_paths.size());
        for (const GeoPath &path : std::as_const(m_paths))
            m_simplified.append(path.simplified(tolerance));
        m_simplifiedLevel = level;
    }
    return m_simplified;
}

void PolylineLayer::paint(QPainter &painter, const MapCamera &camera)
{
    if (m_lines.isEmpty())
        return;
    const QList<QList<QPointF>> &lines = simplifiedFor(camera.zoom());
    double scale = 1.0;
    const QTransform device = painter.deviceTransform();
    if (!painter.device() || !painter.testRenderHint(QPainter::Antialiasing) || !isSimilarity(device, &scale)) {
        paintWithPainter(painter, camera, lines);
        return;
    }
    const QTransform t = camera.normalizedToScreenTransform();
    const QRectF view(QPointF(0, 0), camera.nonRotatedSize());
    const QRect area = device.mapRect(view).toAlignedRect();
    if (area.isEmpty())
        return;
    // Lines are stroked in device pixels. When the painter draws plainly onto a premultiplied image that the view
    // covers whole (as a kept layer image is), they go straight into that image; otherwise into a scratch image the
    // size of the view, which is then laid over the painter.
    QImage *direct = directTarget(painter, area);
    const QTransform toArea = direct ? t * device : t * device * QTransform::fromTranslate(-area.left(), -area.top());
    std::vector<Stroke> strokes;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const MapPolyline &line = m_lines[i];
        if (m_paths[i].normalized().size() < 2)
            continue;
        const double outer = line.strokeWidth + 2 * line.borderWidth;
        for (int copy : m_paths[i].visibleCopies(t, view, outer)) {
            // A zero width is a hairline of one device pixel, as a cosmetic pen draws it.
            const double width = line.strokeWidth > 0 ? line.strokeWidth * scale : 1.0;
            strokes.push_back(
                { mapped(lines[i], toArea, copy), width, line.color, line.borderWidth * scale, line.borderColor });
        }
    }
    if (strokes.empty())
        return;
    if (direct) {
        rasterize(direct, strokes);
        return;
    }
    QImage scratch(area.size(), QImage::Format_ARGB32_Premultiplied);
    scratch.fill(Qt::transparent);
    rasterize(&scratch, strokes);
    const qreal dpr = painter.device()->devicePixelRatioF();
    scratch.setDevicePixelRatio(dpr);
    painter.save();
    painter.resetTransform();
    painter.drawImage(QPointF(area.left() / dpr, area.top() / dpr), scratch);
    painter.restore();
}

void PolylineLayer::rasterize(QImage *target, const std::vector<Stroke> &strokes)
{
    // Large drawings are split into bands of rows, each stroked by its own rasterizer on a pooled thread (the
    // calling thread takes the first band). Bands share no pixels, and within a band the lines are drawn in order,
    // so the picture is the same as from one rasterizer.
    qsizetype points = 0;
    for (const Stroke &stroke : strokes)
        points += stroke.points.size();
    constexpr qsizetype pointsPerBand = 250;
    constexpr int rowsPerBand = 128;
    const int bands
        = int(std::clamp<qsizetype>(std::min<qsizetype>(points / pointsPerBand, target->height() / rowsPerBand), 1,
            std::clamp(QThread::idealThreadCount(), 1, maxBands)));
    while (m_rasterizers.size() < size_t(bands))
        m_rasterizers.push_back(std::make_unique<PolylineRasterizer>());
    const int height = target->height();
    // Every band takes the image's pixels here, on this thread.
    for (int b = 0; b < bands; ++b)
        m_rasterizers[size_t(b)]->begin(target, height * b / bands, height * (b + 1) / bands);
    auto draw = [this, &strokes](int band) {
        PolylineRasterizer &rasterizer = *m_rasterizers[size_t(band)];
        for (const Stroke &stroke : strokes)
            rasterizer.drawPolyline(stroke.points, stroke.width, stroke.color, stroke.borderWidth, stroke.borderColor);
        rasterizer.end();
    };
    QSemaphore done;
    int started = 0;
    for (int b = 1; b < bands; ++b) {
        // A band the pool cannot take now is drawn here rather than waited for.
        if (QThreadPool::globalInstance()->tryStart([&draw, &done, b] {
                draw(b);
                done.release();
            }))
            ++started;
        else
            draw(b);
    }
    draw(0);
    done.acquire(started);
}

void PolylineLayer::paintWithPainter(QPainter &painter, const MapCamera &camera, const QList<QList<QPointF>> &lines)
{
    const QTransform t = camera.normalizedToScreenTransform();
    const QRectF view(QPointF(0, 0), camera.nonRotatedSize());
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const MapPolyline &line = m_lines[i];
        if (m_paths[i].normalized().size() < 2)
            continue;
        const double outer = line.strokeWidth + 2 * line.borderWidth;
        for (int copy : m_paths[i].visibleCopies(t, view, outer)) {
            const QPolygonF screen = mapped(lines[i], t, copy);
            if (line.borderWidth > 0 && line.borderColor.alpha() > 0) {
                painter.setPen(QPen(line.borderColor, outer, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                painter.drawPolyline(screen);
            }
            painter.setPen(QPen(line.color, line.strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPolyline(screen);
        }
    }
}

} // namespace quorvane
