#include "platform/map_view/polyline_layer.h"

#include "platform/map_view/map_camera.h"
#include "platform/map_view/parallel_for.h"

#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QThread>
#include <QTransform>

#include <algorithm>
#include <cmath>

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
    // A line with the points of the line given before at its place keeps that line's projection and simplification:
    // lines set again with only a few of them changed cost only for those.
    QList<GeoPath> paths;
    paths.reserve(polylines.size());
    QList<QList<QPointF>> simplified(polylines.size());
    std::vector<bool> valid(size_t(polylines.size()), false);
    for (qsizetype i = 0; i < polylines.size(); ++i) {
        if (i < m_lines.size() && m_lines[i].points == polylines[i].points) {
            paths.append(m_paths[i]);
            if (size_t(i) < m_simplifiedValid.size() && m_simplifiedValid[size_t(i)]) {
                simplified[i] = m_simplified[i];
                valid[size_t(i)] = true;
            }
        } else {
            paths.append(GeoPath(polylines[i].points));
        }
    }
    m_lines = polylines;
    m_paths = std::move(paths);
    m_simplified = std::move(simplified);
    m_simplifiedValid = std::move(valid);
    requestRepaint();
}

void PolylineLayer::setSimplificationTolerance(double pixels)
{
    m_tolerance = std::max(0.0, pixels);
    m_simplifiedLevel = -1;
    requestRepaint();
}

const QList<QList<QPointF>> &PolylineLayer::simplifiedFor(double zoom)
{
    // One simplification per whole zoom level, made for the level's largest scale so that it stays within the
    // tolerance on screen at every zoom that rounds up to it.
    const int level = std::max(0, int(std::ceil(zoom - 1e-9)));
    if (level != m_simplifiedLevel || m_simplified.size() != m_paths.size()) {
        m_simplified = QList<QList<QPointF>>(m_paths.size());
        m_simplifiedValid.assign(size_t(m_paths.size()), false);
        m_simplifiedLevel = level;
    }
    std::vector<int> missing;
    qsizetype points = 0;
    for (qsizetype i = 0; i < m_paths.size(); ++i) {
        if (!m_simplifiedValid[size_t(i)]) {
            missing.push_back(int(i));
            points += m_paths[i].normalized().size();
        }
    }
    if (missing.empty())
        return m_simplified;
    const double tolerance = m_tolerance / MapCamera::worldSizeAt(level);
    // Lines are simplified each on its own: many points are shared out over pooled threads.
    constexpr qsizetype pointsPerThread = 2000;
    const int threads = int(
        std::clamp<qsizetype>(points / pointsPerThread, 1, std::clamp(QThread::idealThreadCount(), 1, maxThreads)));
    // Plain pointers taken here: the threads must not detach the lists.
    QList<QPointF> *out = m_simplified.data();
    const GeoPath *paths = m_paths.constData();
    const int *lines = missing.data();
    parallelFor(int(missing.size()), threads,
        [out, paths, lines, tolerance](int i, int) { out[lines[i]] = paths[lines[i]].simplified(tolerance); });
    for (int i : missing)
        m_simplifiedValid[size_t(i)] = true;
    return m_simplified;
}

std::optional<QRectF> PolylineLayer::paintedBounds(const MapCamera &camera) const
{
    const QTransform t = camera.normalizedToScreenTransform();
    const QRectF view(QPointF(0, 0), camera.nonRotatedSize());
    double left = 0, top = 0, right = 0, bottom = 0;
    bool any = false;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const MapPolyline &line = m_lines[i];
        if (m_paths[i].normalized().size() < 2)
            continue;
        const double outer = line.strokeWidth + 2 * line.borderWidth;
        // Half the widest stroke (a hairline is one device pixel, at most one logical pixel) and a pixel for the
        // anti-aliased edge.
        const double grow = std::max(outer, 1.0) / 2 + 1;
        for (int copy : m_paths[i].visibleCopies(t, view, outer)) {
            // By hand: a straight horizontal or vertical line has an empty box that QRectF would not unite.
            const QRectF box = t.mapRect(m_paths[i].normalizedBounds().translated(copy, 0));
            if (!any) {
                left = box.left() - grow;
                top = box.top() - grow;
                right = box.right() + grow;
                bottom = box.bottom() + grow;
                any = true;
                continue;
            }
            left = std::min(left, box.left() - grow);
            top = std::min(top, box.top() - grow);
            right = std::max(right, box.right() + grow);
            bottom = std::max(bottom, box.bottom() + grow);
        }
    }
    return any ? QRectF(QPointF(left, top), QPointF(right, bottom)) : QRectF();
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
    m_rasterizer.clear();
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const MapPolyline &line = m_lines[i];
        if (m_paths[i].normalized().size() < 2)
            continue;
        const double outer = line.strokeWidth + 2 * line.borderWidth;
        for (int copy : m_paths[i].visibleCopies(t, view, outer)) {
            // A zero width is a hairline of one device pixel, as a cosmetic pen draws it.
            const double width = line.strokeWidth > 0 ? line.strokeWidth * scale : 1.0;
            m_rasterizer.addPolyline(
                mapped(lines[i], toArea, copy), width, line.color, line.borderWidth * scale, line.borderColor);
        }
    }
    if (m_rasterizer.isEmpty())
        return;
    if (direct) {
        rasterize(direct);
        return;
    }
    QImage scratch(area.size(), QImage::Format_ARGB32_Premultiplied);
    scratch.fill(Qt::transparent);
    rasterize(&scratch);
    const qreal dpr = painter.device()->devicePixelRatioF();
    scratch.setDevicePixelRatio(dpr);
    painter.save();
    painter.resetTransform();
    painter.drawImage(QPointF(area.left() / dpr, area.top() / dpr), scratch);
    painter.restore();
}

void PolylineLayer::rasterize(QImage *target)
{
    // Large drawings are shared out over pooled threads (the calling thread is one of them), strip of rows by strip:
    // within a strip the lines are drawn in order, so the picture is the same as from one thread.
    constexpr qsizetype pointsPerThread = 250;
    constexpr int rowsPerThread = 128;
    const int threads = int(std::clamp<qsizetype>(
        std::min<qsizetype>(m_rasterizer.pointCount() / pointsPerThread, target->height() / rowsPerThread), 1,
        std::clamp(QThread::idealThreadCount(), 1, maxThreads)));
    m_rasterizer.draw(target, threads);
    m_rasterizer.clear();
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
