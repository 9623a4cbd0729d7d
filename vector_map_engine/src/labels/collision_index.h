#pragma once

#include <QRectF>
#include <QSizeF>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vme {

// How a label's box may overlap others.
enum class Overlap : std::uint8_t { always, never, cooperative };

// The screen boxes of the labels placed in one frame, on a grid of 128-pixel cells whose column and row 0 start at
// −512 pixels. Boxes of labels placed with overlap `never` are hard, the others soft. A `never` label needs space
// free of every box, a `cooperative` one space free of hard boxes, an `always` one no space at all. Boxes that only
// touch do not collide.
//
// One index is kept by its painter and reset for every frame: its cells are flat arrays whose storage stays
// allocated from frame to frame. Cells outside the grid (far off screen) are folded into its border cells, which
// the exact box test makes harmless.
class CollisionIndex
{
public:
    static constexpr double cellSize = 128;
    static constexpr double gridOrigin = -512;

    // A permissive index: every box is free and nothing is recorded.
    CollisionIndex() = default;
    explicit CollisionIndex(QSizeF viewSize) { reset(viewSize); }
    static CollisionIndex permissive() { return CollisionIndex(); }

    // Empties the index for a frame of this view size (keeping its storage).
    void reset(QSizeF viewSize);
    // Makes it permissive (keeping its storage).
    void makePermissive();

    bool isPermissive() const { return m_permissive; }
    // Cells per grid row, max(ceil(width / 128) + 4, 1).
    int rowWidth() const { return m_rowWidth; }
    // floor((c + 512) / 128).
    static std::int64_t cellOf(double c);

    void insert(const std::vector<QRectF> &boxes, Overlap overlap);
    void insert(const QRectF &box, Overlap overlap);
    // Whether the boxes may be placed with that overlap; with edge bounds, every box must lie within them.
    bool free(const std::vector<QRectF> &boxes, Overlap overlap, const QRectF *edgeBounds = nullptr) const;
    bool free(const QRectF &box, Overlap overlap, const QRectF *edgeBounds = nullptr) const;

    // Strict overlap on both axes.
    static bool collides(const QRectF &a, const QRectF &b)
    {
        return a.right() > b.left() && a.left() < b.right() && a.bottom() > b.top() && a.top() < b.bottom();
    }
    static bool within(const QRectF &box, const QRectF &rect)
    {
        return box.left() >= rect.left() && box.top() >= rect.top() && box.right() <= rect.right()
            && box.bottom() <= rect.bottom();
    }

    // Number of boxes stored (each box once).
    int boxCount() const { return m_boxCount; }

private:
    struct Span
    {
        int c0 = 0, c1 = -1, r0 = 0, r1 = -1;
    };
    // A stored box by its edges, so the overlap test needs no additions.
    struct Edges
    {
        double left, top, right, bottom;
    };
    using Cell = std::vector<Edges>;
    // A box found free, with the overlap and edge bounds it was asked with.
    struct FreeAnswer
    {
        QRectF box;
        Overlap overlap;
        bool bounded;
        QRectF bounds;
    };
    static constexpr std::size_t answersKept = 256;
    static Edges edgesOf(const QRectF &box) { return { box.left(), box.top(), box.right(), box.bottom() }; }
    Span spanOf(const Edges &box) const;
    bool hitsAny(const Edges &box, Overlap overlap) const;
    // Whether these boxes, asked with this overlap and bounds, are the last ones found free one by one.
    bool answeredFree(const std::vector<QRectF> &boxes, Overlap overlap, const QRectF *edgeBounds) const;

    bool m_permissive = true;
    int m_rowWidth = 1;
    int m_columns = 0; // flat grid columns (cells −4 .. beyond the right edge)
    int m_rows = 0;
    int m_boxCount = 0;
    int m_softCount = 0;
    std::vector<Cell> m_hard;
    std::vector<Cell> m_soft;
    std::vector<int> m_used; // cells holding a box, to empty them at the next reset
    // Placement tests a label's boxes one at a time while it looks for room (each anchor, each glyph along a
    // line), then asks again for the chosen boxes together before inserting them. The boxes found free since the
    // index last changed are kept, in the order asked, so that the second question is a comparison.
    mutable std::vector<FreeAnswer> m_answered;
};

// Inline: placement asks for the cells of every box it tests.
inline std::int64_t CollisionIndex::cellOf(double c)
{
    // The cell size is a power of two: multiplying by its inverse is exact.
    const double scaled = (c - gridOrigin) * (1.0 / cellSize);
    // On and near the screen truncation is the floor.
    if (scaled >= 0 && scaled < 1e9)
        return std::int64_t(scaled);
    const double cell = std::floor(scaled);
    if (!(cell > -1e15))
        return std::int64_t(-1e15);
    if (cell > 1e15)
        return std::int64_t(1e15);
    return std::int64_t(cell);
}

inline CollisionIndex::Span CollisionIndex::spanOf(const Edges &box) const
{
    Span s;
    // cellOf clamped to the grid: clamping the scaled coordinate first gives the same cell (below 0 the floor
    // is below 0 too, and beyond the last cell it is the last cell or further), and then truncation is the floor.
#ifdef __SSE2__
    // Both axes at once, left and top, then right and bottom.
    const __m128d leftTop = _mm_set_pd(box.top, box.left), rightBottom = _mm_set_pd(box.bottom, box.right);
    if (_mm_movemask_pd(_mm_or_pd(_mm_cmpunord_pd(leftTop, leftTop), _mm_cmpunord_pd(rightBottom, rightBottom))))
        return s; // a box with NaN collides with nothing
    const __m128d origin = _mm_set1_pd(gridOrigin), scale = _mm_set1_pd(1.0 / cellSize), zero = _mm_setzero_pd();
    const __m128d last = _mm_set_pd(m_rows - 1, m_columns - 1);
    const auto cells = [&](__m128d edges) {
        return _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(_mm_mul_pd(_mm_sub_pd(edges, origin), scale), zero), last));
    };
    const __m128i first = cells(leftTop), beyond = cells(rightBottom);
    s.c0 = _mm_cvtsi128_si32(first);
    s.r0 = _mm_cvtsi128_si32(_mm_shuffle_epi32(first, 1));
    s.c1 = _mm_cvtsi128_si32(beyond);
    s.r1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(beyond, 1));
#else
    if (std::isnan(box.left) || std::isnan(box.right) || std::isnan(box.top) || std::isnan(box.bottom))
        return s; // a box with NaN collides with nothing
    const double lastColumn = m_columns - 1, lastRow = m_rows - 1;
    const auto cell = [](double c, double last) {
        return int(std::clamp((c - gridOrigin) * (1.0 / cellSize), 0.0, last));
    };
    s.c0 = cell(box.left, lastColumn);
    s.c1 = cell(box.right, lastColumn);
    s.r0 = cell(box.top, lastRow);
    s.r1 = cell(box.bottom, lastRow);
#endif
    return s;
}

} // namespace vme
