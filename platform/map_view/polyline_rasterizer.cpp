#include "platform/map_view/polyline_rasterizer.h"

#include "platform/map_view/parallel_for.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvane {

namespace {
constexpr float far = std::numeric_limits<float>::infinity();
// Four floats handled as one (vector instructions where the processor has them).
using Floats = float __attribute__((vector_size(16)));
// Lines up to about 1000 pixels wide get steps of 1/stepsPerPixel; wider ones coarser steps.
constexpr double maxShadeEntries = 1 << 16;
constexpr size_t maxShades = 256; // kept from one drawing to the next

// Coverage of a one-pixel box at distance `d` from the centre of a band of half-width `r`.
inline double coverage(double d, double r)
{
    return std::clamp(std::min(d + 0.5, r) - std::max(d - 0.5, -r), 0.0, 1.0);
}

// std::ceil and std::floor to int without a library call, for values well within int's range.
inline int ceilToInt(float v)
{
    const int i = int(v);
    return i + (float(i) < v);
}
inline int floorToInt(float v)
{
    const int i = int(v);
    return i - (float(i) > v);
}

// A premultiplied pixel scaled by `a` (0..255) with rounding.
inline quint32 byteMul(quint32 p, quint32 a)
{
    quint32 rb = (p & 0x00ff00ffu) * a;
    rb = ((rb + ((rb >> 8) & 0x00ff00ffu) + 0x00800080u) >> 8) & 0x00ff00ffu;
    quint32 ag = ((p >> 8) & 0x00ff00ffu) * a;
    ag = (ag + ((ag >> 8) & 0x00ff00ffu) + 0x00800080u) & 0xff00ff00u;
    return rb | ag;
}

// One bit per distance below `limit` among the first `n` (at most 32).
inline std::uint32_t reachedMask(const float *d, int n, float limit)
{
#if defined(__SSE2__)
    if (n == 32) {
        const __m128 l = _mm_set1_ps(limit);
        std::uint32_t mask = 0;
        for (int i = 0; i < 32; i += 4)
            mask |= std::uint32_t(_mm_movemask_ps(_mm_cmplt_ps(_mm_loadu_ps(d + i), l))) << i;
        return mask;
    }
#endif
    std::uint32_t mask = 0;
    for (int i = 0; i < n; ++i)
        mask |= std::uint32_t(d[i] < limit) << i;
    return mask;
}

// Cuts the segment a-b to the rectangle (Liang-Barsky); false when nothing of it is inside, or a point is not finite.
bool clipSegment(QPointF &a, QPointF &b, const QRectF &r)
{
    if (!std::isfinite(a.x()) || !std::isfinite(a.y()) || !std::isfinite(b.x()) || !std::isfinite(b.y()))
        return false;
    auto inside = [&r](QPointF p) {
        return p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom();
    };
    if (inside(a) && inside(b))
        return true;
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    double t0 = 0, t1 = 1;
    auto edge = [&t0, &t1](double p, double q) {
        if (p == 0)
            return q >= 0;
        const double t = q / p;
        if (p < 0) {
            if (t > t1)
                return false;
            t0 = std::max(t0, t);
        } else {
            if (t < t0)
                return false;
            t1 = std::min(t1, t);
        }
        return true;
    };
    if (!edge(-dx, a.x() - r.left()) || !edge(dx, r.right() - a.x()) || !edge(-dy, a.y() - r.top())
        || !edge(dy, r.bottom() - a.y()))
        return false;
    const QPointF from = a;
    a = from + QPointF(dx, dy) * t0;
    b = from + QPointF(dx, dy) * t1;
    return true;
}
} // namespace

// The scratch of one thread: the distances and touched blocks over one strip of rows.
struct PolylineRasterizer::Worker
{
    // Squared distance to the line being drawn, +inf where no segment came near; reset after each line.
    std::vector<float> distance;
    // Per row, one bit per block of columns that a segment of the current line went over.
    std::vector<std::uint64_t> blocks;
    int width = -1;
    int wordsPerRow = 0;
    int y0 = 0; // the strip's rows
    int y1 = 0;
    int top = 0; // the rows the current line touched
    int bottom = -1;

    void prepare(int w)
    {
        // Every distance is back at +inf and every block bit clear after each line, so the buffers are only set
        // up when the width changes.
        if (w == width)
            return;
        width = w;
        wordsPerRow = (w + blockWidth * 64 - 1) / (blockWidth * 64);
        distance.assign(size_t(w) * stripHeight, far);
        blocks.assign(size_t(wordsPerRow) * stripHeight, 0);
    }

    void markSpan(int y, int x0, int x1)
    {
        std::uint64_t *words = blocks.data() + size_t(y - y0) * size_t(wordsPerRow);
        const int b0 = x0 / blockWidth;
        const int b1 = x1 / blockWidth;
        for (int w = b0 / 64; w <= b1 / 64; ++w) {
            const int lo = std::max(b0, w * 64) - w * 64;
            const int hi = std::min(b1, w * 64 + 63) - w * 64;
            words[w] |= (~std::uint64_t(0) >> (63 - (hi - lo))) << lo;
        }
    }
};

PolylineRasterizer::PolylineRasterizer() = default;
PolylineRasterizer::~PolylineRasterizer() = default;

void PolylineRasterizer::clear()
{
    m_points.clear();
    m_lines.clear();
}

int PolylineRasterizer::shadeFor(
    double inner, double outer, bool line, bool border, std::uint32_t linePixel, std::uint32_t edgePixel)
{
    for (size_t i = 0; i < m_shades.size(); ++i) {
        const Shade &s = m_shades[i];
        if (s.inner == inner && s.outer == outer && s.line == line && s.border == border && s.linePixel == linePixel
            && s.edgePixel == edgePixel)
            return int(i);
    }
    // A long-lived rasterizer that has seen many starts over with the next drawing.
    if (m_shades.size() >= maxShades && m_lines.empty())
        m_shades.clear();
    Shade s;
    s.inner = inner;
    s.outer = outer;
    s.line = line;
    s.border = border;
    s.linePixel = linePixel;
    s.edgePixel = edgePixel;
    const double reach = outer + 0.5;
    s.reach = float(reach);
    s.reach2 = float(reach * reach);
    // The middle of each step stands for it. The line goes over its border: their colours are combined into one
    // premultiplied colour, so that a pixel takes a single blend.
    s.steps = float(std::min<double>(stepsPerPixel, (maxShadeEntries - 1) / reach));
    const int entries = int(std::ceil(reach * s.steps) + 1);
    s.colours.resize(size_t(entries));
    const double la = qAlpha(linePixel), lr = qRed(linePixel), lg = qGreen(linePixel), lb = qBlue(linePixel);
    const double ea = qAlpha(edgePixel), er = qRed(edgePixel), eg = qGreen(edgePixel), eb = qBlue(edgePixel);
    for (int i = 0; i < entries; ++i) {
        const double d = (i + 0.5) / s.steps;
        const double cb = border ? coverage(d, outer) : 0.0;
        const double cl = line ? coverage(d, inner) : 0.0;
        const double keep = 1.0 - la * cl / 255.0; // of what lies under the line
        auto channel = [&](double l, double e) { return int(std::lround(l * cl + keep * e * cb)); };
        const int a = std::clamp(channel(la, ea), 0, 255);
        const int r = std::min(a, channel(lr, er));
        const int g = std::min(a, channel(lg, eg));
        const int b = std::min(a, channel(lb, eb));
        s.colours[size_t(i)] = qRgba(r, g, b, a);
    }
    s.colours.push_back(0); // for pixels out of reach
    m_shades.push_back(std::move(s));
    return int(m_shades.size() - 1);
}

void PolylineRasterizer::addPolyline(
    const QPolygonF &points, double lineWidth, const QColor &color, double borderWidth, const QColor &borderColor)
{
    if (points.isEmpty() || !std::isfinite(lineWidth) || !std::isfinite(borderWidth))
        return;
    const double inner = std::max(0.0, lineWidth) / 2;
    const bool border = borderWidth > 0 && borderColor.alpha() > 0;
    const double outer = border ? inner + borderWidth : inner;
    const bool line = inner > 0 && color.alpha() > 0;
    if (!line && !border)
        return;
    const int shade
        = shadeFor(inner, outer, line, border, qPremultiply(color.rgba()), qPremultiply(borderColor.rgba()));
    m_lines.push_back({ shade, qsizetype(m_points.size()), points.size() });
    m_points.insert(m_points.end(), points.cbegin(), points.cend());
}

void PolylineRasterizer::draw(QImage *target, int threads)
{
    if (m_lines.empty() || !target || target->isNull() || target->format() != QImage::Format_ARGB32_Premultiplied)
        return;
    // The pixels are taken once here: bits() on a shared target from several threads would race.
    m_bits = target->bits();
    m_stride = target->bytesPerLine();
    m_width = target->width();
    m_height = target->height();
    const int strips = (m_height + stripHeight - 1) / stripHeight;
    if (m_strips.size() < size_t(strips))
        m_strips.resize(size_t(strips));
    for (auto &strip : m_strips)
        strip.clear();

    // Each segment goes to the strips its capsule's rows meet, cut to the target grown by more than its reach: the
    // part cut off is too far from every pixel to change its distance.
    for (size_t l = 0; l < m_lines.size(); ++l) {
        const Line &line = m_lines[l];
        const double reach = m_shades[size_t(line.shade)].reach;
        const double guard = reach + 2;
        const QRectF area(-guard, -guard, m_width + 2 * guard, m_height + 2 * guard);
        auto bin = [&](QPointF a, QPointF b) {
            if (!clipSegment(a, b, area))
                return;
            const double minY = std::min(a.y(), b.y()) - reach;
            const double maxY = std::max(a.y(), b.y()) + reach;
            const int first = std::max(0, int(std::ceil(minY - 0.5)));
            const int last = std::min(m_height - 1, int(std::floor(maxY - 0.5)));
            if (last < first)
                return;
            const Segment segment { std::uint32_t(l), float(a.x()), float(a.y()), float(b.x()), float(b.y()) };
            for (int s = first / stripHeight; s <= last / stripHeight; ++s)
                m_strips[size_t(s)].push_back(segment);
        };
        const QPointF *p = m_points.data() + line.first;
        if (line.count == 1)
            bin(p[0], p[0]);
        for (qsizetype i = 1; i < line.count; ++i)
            bin(p[i - 1], p[i]);
    }

    threads = std::clamp(threads, 1, std::max(1, strips));
    while (m_workers.size() < size_t(threads))
        m_workers.push_back(std::make_unique<Worker>());
    for (int k = 0; k < threads; ++k)
        m_workers[size_t(k)]->prepare(m_width);
    parallelFor(strips, threads, [this](int strip, int thread) { drawStrip(*m_workers[size_t(thread)], strip); });
    m_bits = nullptr;
}

void PolylineRasterizer::drawStrip(Worker &worker, int strip) const
{
    const std::vector<Segment> &segments = m_strips[size_t(strip)];
    worker.y0 = strip * stripHeight;
    worker.y1 = std::min(m_height, worker.y0 + stripHeight);
    size_t i = 0;
    while (i < segments.size()) {
        const std::uint32_t index = segments[i].line;
        const Line &line = m_lines[index];
        const float reach = m_shades[size_t(line.shade)].reach;
        worker.top = worker.y1;
        worker.bottom = -1;
        for (; i < segments.size() && segments[i].line == index; ++i)
            gather(worker, segments[i], reach);
        if (worker.bottom >= worker.top)
            compose(worker, line);
    }
}

void PolylineRasterizer::gather(Worker &worker, const Segment &segment, float reach) const
{
    const float ax = segment.ax, ay = segment.ay, bx = segment.bx, by = segment.by;
    const float minX = std::min(ax, bx) - reach;
    const float maxX = std::max(ax, bx) + reach;
    const float minY = std::min(ay, by) - reach;
    const float maxY = std::max(ay, by) + reach;
    if (maxX < 0 || minX > float(m_width))
        return;
    // Rows of the strip whose centre lies within the capsule's box.
    const int y0 = std::max(worker.y0, ceilToInt(minY - 0.5f));
    const int y1 = std::min(worker.y1 - 1, floorToInt(maxY - 0.5f));
    if (y1 < y0)
        return;
    const float dx = bx - ax;
    const float dy = by - ay;
    const float length2 = dx * dx + dy * dy;
    const float invLength2 = length2 > 0 ? 1.0f / length2 : 0.0f;
    const Floats lanes = { 0.5f, 1.5f, 2.5f, 3.5f };
    const Floats zero = {};
    const Floats one = zero + 1.0f;
    // Columns of the box, cut to the target with a pixel to spare on each side.
    const float left = std::max(minX, -1.0f);
    const float right = std::min(maxX, float(m_width) + 1);
    // Along a segment longer than the capsule is wide, each row also only meets the band within reach of the
    // segment's line: around where the line crosses the row, half as wide as the band is along the row. Box and band
    // together hold the whole capsule (a little more near its ends, where pixels get their true, too large distance).
    float cross = 0, slope = 0, halfWidth = far;
    if (length2 > reach * reach && dy != 0) {
        slope = dx / dy;
        cross = ax - ay * slope;
        halfWidth = reach * std::sqrt(length2) / std::abs(dy);
    }
    worker.top = std::min(worker.top, y0);
    worker.bottom = std::max(worker.bottom, y1);
    for (int y = y0; y <= y1; ++y) {
        const float yc = float(y) + 0.5f;
        const float centre = cross + yc * slope;
        const int x0 = std::max(0, ceilToInt(std::max(left, centre - halfWidth) - 0.5f));
        const int x1 = std::min(m_width - 1, floorToInt(std::min(right, centre + halfWidth) - 0.5f));
        if (x1 < x0)
            continue;
        // The pixels are read only once the whole line has been gathered: ask for them now, so that they are in the
        // cache by then.
        const uchar *pixels = m_bits + y * m_stride;
        __builtin_prefetch(pixels + x0 * 4, 1);
        __builtin_prefetch(pixels + x1 * 4, 1);
        // The squared distance to the segment over the columns x0..x1.
        const float py = yc - ay;
        const float pyDy = py * dy;
        float *row = worker.distance.data() + size_t(y - worker.y0) * size_t(m_width);
        // Whole groups of four pixels, moved left where they would pass the row's end. Pixels a group takes beyond
        // the capsule get their true (too large) distance, and their blocks are marked so that it is reset.
        const int groups = (x1 - x0 + 4) / 4;
        const int start = std::max(0, std::min(x0, m_width - groups * 4));
        if (start + groups * 4 > m_width) {
            for (int x = x0; x <= x1; ++x) {
                const float px = float(x) + 0.5f - ax;
                const float t = std::clamp((px * dx + pyDy) * invLength2, 0.0f, 1.0f);
                const float ex = px - t * dx;
                const float ey = py - t * dy;
                row[x] = std::min(row[x], ex * ex + ey * ey);
            }
            worker.markSpan(y, x0, x1);
            continue;
        }
        for (int g = 0; g < groups; ++g) {
            float *at = row + start + g * 4;
            const Floats px = lanes + (float(start + g * 4) - ax);
            Floats t = (px * dx + pyDy) * invLength2;
            t = t < zero ? zero : t;
            t = t > one ? one : t;
            const Floats ex = px - t * dx;
            const Floats ey = py - t * dy;
            const Floats d2 = ex * ex + ey * ey;
            Floats old;
            std::memcpy(&old, at, sizeof old);
            old = d2 < old ? d2 : old;
            std::memcpy(at, &old, sizeof old);
        }
        worker.markSpan(y, start, start + groups * 4 - 1);
    }
}

void PolylineRasterizer::compose(Worker &worker, const Line &line) const
{
    const Shade &shade = m_shades[size_t(line.shade)];
    const quint32 *colours = shade.colours.data();
    // The table ends with one transparent entry past the last step, taken by pixels the line does not reach.
    const int last = int(shade.colours.size()) - 2;
    const float reach2 = shade.reach2;
    const float steps = shade.steps;
#if defined(__SSE2__)
    const __m128 reach2s = _mm_set1_ps(reach2);
    const __m128 stepss = _mm_set1_ps(steps);
    const __m128i lasts = _mm_set1_epi32(last);
    const __m128i nones = _mm_set1_epi32(last + 1);
    const __m128i zero = _mm_setzero_si128();
    const __m128i opaque = _mm_set1_epi32(255);
    const __m128i half = _mm_set1_epi16(0x80);
#endif
    // The colour for the pixel's distance laid over it (scalar, for the few pixels at a row's end).
    auto single = [&](quint32 *pixel, float d2) {
        const quint32 s = colours[std::min(last, int(std::sqrt(d2) * steps))];
        *pixel = s + byteMul(*pixel, 255 - (s >> 24));
    };
    for (int y = worker.top; y <= worker.bottom; ++y) {
        std::uint64_t *words = worker.blocks.data() + size_t(y - worker.y0) * size_t(worker.wordsPerRow);
        float *row = worker.distance.data() + size_t(y - worker.y0) * size_t(m_width);
        auto *pixels = reinterpret_cast<quint32 *>(m_bits + y * m_stride);
        for (int w = 0; w < worker.wordsPerRow; ++w) {
            std::uint64_t bits = words[w];
            words[w] = 0;
            while (bits) {
                const int block = w * 64 + std::countr_zero(bits);
                bits &= bits - 1;
                const int x0 = block * blockWidth;
                const int x1 = std::min(m_width, x0 + blockWidth);
                // Each pixel of the block that the line reaches takes the colour for its distance over it.
                const std::uint32_t reached = reachedMask(row + x0, x1 - x0, reach2);
#if defined(__SSE2__)
                // Four pixels at a time: their table entries looked up together and laid over them as one.
                int x = x0;
                for (; x + 4 <= x1; x += 4) {
                    if (((reached >> (x - x0)) & 15) == 0)
                        continue;
                    const __m128 d2 = _mm_loadu_ps(row + x);
                    const __m128i in = _mm_castps_si128(_mm_cmplt_ps(d2, reach2s));
                    __m128i index = _mm_cvttps_epi32(_mm_mul_ps(_mm_sqrt_ps(_mm_min_ps(d2, reach2s)), stepss));
                    const __m128i over = _mm_cmpgt_epi32(index, lasts);
                    index = _mm_or_si128(_mm_and_si128(over, lasts), _mm_andnot_si128(over, index));
                    index = _mm_or_si128(_mm_and_si128(in, index), _mm_andnot_si128(in, nones));
                    alignas(16) std::int32_t at[4];
                    _mm_store_si128(reinterpret_cast<__m128i *>(at), index);
                    const __m128i s = _mm_setr_epi32(std::int32_t(colours[at[0]]), std::int32_t(colours[at[1]]),
                        std::int32_t(colours[at[2]]), std::int32_t(colours[at[3]]));
                    // What lies under keeps 255 - the colour's alpha of itself, each channel rounded as byteMul.
                    const __m128i keep = _mm_sub_epi32(opaque, _mm_srli_epi32(s, 24));
                    const __m128i keep2 = _mm_or_si128(keep, _mm_slli_epi32(keep, 16));
                    const __m128i under = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels + x));
                    auto scale = [&](__m128i channels, __m128i factor) {
                        const __m128i m = _mm_mullo_epi16(channels, factor);
                        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(m, _mm_srli_epi16(m, 8)), half), 8);
                    };
                    const __m128i lo = scale(_mm_unpacklo_epi8(under, zero), _mm_unpacklo_epi32(keep2, keep2));
                    const __m128i hi = scale(_mm_unpackhi_epi8(under, zero), _mm_unpackhi_epi32(keep2, keep2));
                    _mm_storeu_si128(
                        reinterpret_cast<__m128i *>(pixels + x), _mm_add_epi32(s, _mm_packus_epi16(lo, hi)));
                }
                for (; x < x1; ++x) {
                    if ((reached >> (x - x0)) & 1)
                        single(pixels + x, row[x]);
                }
#else
                std::uint32_t left = reached;
                while (left) {
                    const int x = x0 + std::countr_zero(left);
                    left &= left - 1;
                    single(pixels + x, row[x]);
                }
#endif
                std::fill(row + x0, row + x1, far);
            }
        }
    }
}

} // namespace quorvane
