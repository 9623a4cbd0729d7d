#include "platform/map_view/polyline_rasterizer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane {

namespace {
constexpr float far = std::numeric_limits<float>::infinity();

// Coverage of a one-pixel box at distance `d` from the centre of a band of half-width `r`.
inline double coverage(double d, double r)
{
    return std::clamp(std::min(d + 0.5, r) - std::max(d - 0.5, -r), 0.0, 1.0);
}

struct Premultiplied
{
    quint32 a, r, g, b;
};

Premultiplied premultiplied(const QColor &color)
{
    const QRgb p = qPremultiply(color.rgba());
    return { quint32(qAlpha(p)), quint32(qRed(p)), quint32(qGreen(p)), quint32(qBlue(p)) };
}

// Source-over of `c` scaled by `cov` (0..256) onto a premultiplied pixel.
inline quint32 blend(quint32 dst, const Premultiplied &c, quint32 cov)
{
    const quint32 a = (c.a * cov) >> 8;
    if (a == 0)
        return dst;
    const quint32 r = (c.r * cov) >> 8;
    const quint32 g = (c.g * cov) >> 8;
    const quint32 b = (c.b * cov) >> 8;
    if (a == 255)
        return 0xff000000u | (r << 16) | (g << 8) | b;
    const quint32 inv = 255 - a;
    auto mul = [inv](quint32 v) {
        const quint32 x = v * inv + 128;
        return (x + (x >> 8)) >> 8;
    };
    return ((a + mul(dst >> 24)) << 24) | ((r + mul((dst >> 16) & 0xff)) << 16) | ((g + mul((dst >> 8) & 0xff)) << 8)
        | (b + mul(dst & 0xff));
}
} // namespace

void PolylineRasterizer::begin(QImage *target, int firstRow, int endRow)
{
    // The pixels are taken once here: scanLine() on a shared target from several threads would race.
    m_bits = target->bits();
    m_stride = target->bytesPerLine();
    m_width = target->width();
    m_firstRow = std::clamp(firstRow, 0, target->height());
    m_endRow = endRow < 0 ? target->height() : std::clamp(endRow, m_firstRow, target->height());
    const int rows = m_endRow - m_firstRow;
    const size_t n = size_t(m_width) * size_t(rows);
    if (m_distance.size() < n) {
        m_distance.clear();
        m_distance.resize(n, far);
    }
    if (m_rowSpans.size() < size_t(rows))
        m_rowSpans.resize(size_t(rows));
    for (auto &spans : m_rowSpans)
        spans.clear();
    m_top = m_endRow;
    m_bottom = -1;
}

void PolylineRasterizer::end()
{
    m_bits = nullptr;
}

void PolylineRasterizer::gatherSegment(QPointF a, QPointF b, double reach)
{
    const double minX = std::min(a.x(), b.x()) - reach;
    const double maxX = std::max(a.x(), b.x()) + reach;
    const double minY = std::min(a.y(), b.y()) - reach;
    const double maxY = std::max(a.y(), b.y()) + reach;
    if (maxX < 0 || maxY < m_firstRow || minX > m_width || minY > m_endRow)
        return;
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double length2 = dx * dx + dy * dy;
    const double length = std::sqrt(length2);
    // Offsets of the two long edges of the capsule.
    const double nx = length > 0 ? -dy / length * reach : 0.0;
    const double ny = length > 0 ? dx / length * reach : 0.0;
    const double reach2 = reach * reach;
    const int y0 = std::max(m_firstRow, int(std::floor(minY)));
    const int y1 = std::min(m_endRow - 1, int(std::ceil(maxY)));
    for (int y = y0; y <= y1; ++y) {
        const double yc = y + 0.5;
        // The capsule meets the row's centre line in one interval: the hull of where its end discs and its two
        // long edges cross it.
        double lo = 1e300, hi = -1e300;
        auto disc = [&](QPointF p) {
            const double h = reach2 - (yc - p.y()) * (yc - p.y());
            if (h >= 0) {
                const double w = std::sqrt(h);
                lo = std::min(lo, p.x() - w);
                hi = std::max(hi, p.x() + w);
            }
        };
        disc(a);
        disc(b);
        if (dy != 0) {
            for (double side : { 1.0, -1.0 }) {
                const double t = (yc - a.y() - side * ny) / dy;
                if (t >= 0 && t <= 1) {
                    const double x = a.x() + side * nx + t * dx;
                    lo = std::min(lo, x);
                    hi = std::max(hi, x);
                }
            }
        }
        if (hi < lo)
            continue;
        const int x0 = std::max(0, int(std::ceil(lo - 0.5)));
        const int x1 = std::min(m_width - 1, int(std::floor(hi - 0.5)));
        if (x1 < x0)
            continue;
        float *row = m_distance.data() + size_t(y - m_firstRow) * size_t(m_width);
        const double py = yc - a.y();
        for (int x = x0; x <= x1; ++x) {
            const double px = x + 0.5 - a.x();
            double t = length2 > 0 ? (px * dx + py * dy) / length2 : 0.0;
            t = std::clamp(t, 0.0, 1.0);
            const double ex = px - t * dx;
            const double ey = py - t * dy;
            const float d2 = float(ex * ex + ey * ey);
            if (d2 < row[x])
                row[x] = d2;
        }
        m_rowSpans[size_t(y - m_firstRow)].emplace_back(x0, x1);
        m_top = std::min(m_top, y);
        m_bottom = std::max(m_bottom, y);
    }
}

void PolylineRasterizer::drawPolyline(
    const QPolygonF &points, double lineWidth, const QColor &color, double borderWidth, const QColor &borderColor)
{
    if (!m_bits || points.isEmpty() || m_width <= 0 || m_endRow <= m_firstRow)
        return;
    const double inner = std::max(0.0, lineWidth) / 2;
    const bool border = borderWidth > 0 && borderColor.alpha() > 0;
    const double outer = border ? inner + borderWidth : inner;
    const bool line = inner > 0 && color.alpha() > 0;
    if (!line && !border)
        return;
    const double reach = outer + 0.5;
    if (points.size() == 1)
        gatherSegment(points[0], points[0], reach);
    for (qsizetype i = 1; i < points.size(); ++i)
        gatherSegment(points[i - 1], points[i], reach);

    const Premultiplied lineColor = premultiplied(color);
    const Premultiplied edgeColor = premultiplied(borderColor);
    const float reach2 = float(reach * reach);
    // Most pixels lie wholly inside the line or wholly inside its border, where the coverages are 0 or 1 and need
    // no square root: within innerFull2 the line covers the pixel fully, between innerNone2 and outerFull2 only the
    // border does (squared distances; -1 where there is no such band).
    auto square = [](double v) { return float(v * v); };
    const float innerFull2 = line && inner >= 0.5 ? square(inner - 0.5) : -1.0f;
    const float innerNone2 = square(inner + 0.5);
    const float outerFull2 = border && outer >= 0.5 ? square(outer - 0.5) : -1.0f;
    const bool opaqueLine = lineColor.a == 255;
    const quint32 linePixel = (lineColor.a << 24) | (lineColor.r << 16) | (lineColor.g << 8) | lineColor.b;
    for (int y = m_top; y <= m_bottom; ++y) {
        std::vector<std::pair<int, int>> &spans = m_rowSpans[size_t(y - m_firstRow)];
        if (spans.empty())
            continue;
        std::sort(spans.begin(), spans.end());
        float *row = m_distance.data() + size_t(y - m_firstRow) * size_t(m_width);
        auto *pixels = reinterpret_cast<quint32 *>(m_bits + y * m_stride);
        int done = -1; // columns up to here are composed already
        for (const auto &[first, last] : spans) {
            for (int x = std::max(first, done + 1); x <= last; ++x) {
                const float d2 = row[x];
                row[x] = far;
                if (!(d2 < reach2))
                    continue;
                if (opaqueLine && d2 <= innerFull2) {
                    pixels[x] = linePixel;
                    continue;
                }
                if (d2 >= innerNone2 && d2 <= outerFull2) {
                    pixels[x] = blend(pixels[x], edgeColor, 256);
                    continue;
                }
                const double d = std::sqrt(double(d2));
                quint32 p = pixels[x];
                if (border)
                    p = blend(p, edgeColor, quint32(coverage(d, outer) * 256 + 0.5));
                if (line)
                    p = blend(p, lineColor, quint32(coverage(d, inner) * 256 + 0.5));
                pixels[x] = p;
            }
            done = std::max(done, last);
        }
        spans.clear();
    }
    m_top = m_endRow;
    m_bottom = -1;
}

} // namespace quorvane
