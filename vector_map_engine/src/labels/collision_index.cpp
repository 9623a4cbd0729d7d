/*
 * Answers whether label boxes can be placed without hitting boxes placed earlier, using a grid so
 * that a query looks only at the cells its box spans. Boxes that forbid overlap and boxes that
 * tolerate it live in two parallel sets of cells. A pass starts with reset(), then alternates
 * free() and insert(). Recent positive answers for single boxes are remembered, so that asking
 * again for the same boxes as a list skips the search; whatever changes the index forgets them.
 */
#include "labels/collision_index.h"

#include <algorithm>
#include <cmath>

namespace vme {

void CollisionIndex::reset(QSizeF viewSize)
{
    m_permissive = false;
    // A non-finite size counts as 0, and the upper limit bounds the number of cells allocated
    // below.
    const double w = std::isfinite(viewSize.width()) ? std::clamp(viewSize.width(), 0.0, 1e6) : 0.0;
    const double h = std::isfinite(viewSize.height()) ? std::clamp(viewSize.height(), 0.0, 1e6) : 0.0;
    m_rowWidth = std::max(int(std::ceil(w / cellSize)) + 4, 1);
    // The grid covers −512 .. size + 512 on both axes; anything further lies in the border cells.
    const int columns = int(std::ceil((w + 1024) / cellSize)) + 1;
    const int rows = int(std::ceil((h + 1024) / cellSize)) + 1;
    const std::size_t cells = std::size_t(columns) * std::size_t(rows);
    if (columns != m_columns || rows != m_rows) {
        for (auto &cell : m_hard)
            cell.clear();
        for (auto &cell : m_soft)
            cell.clear();
        // The cell arrays only grow; after a smaller view the surplus cells stay behind, empty.
        if (m_hard.size() < cells) {
            m_hard.resize(cells);
            m_soft.resize(cells);
        }
        m_columns = columns;
        m_rows = rows;
    } else {
        // With an unchanged grid only the cells that received boxes are emptied, so the cost
        // follows the boxes and not the view size.
        for (int i : m_used) {
            m_hard[std::size_t(i)].clear();
            m_soft[std::size_t(i)].clear();
        }
    }
    m_used.clear();
    m_boxCount = 0;
    m_softCount = 0;
    m_answered.clear();
}

void CollisionIndex::makePermissive()
{
    // From here until the next reset(), insert() drops its boxes and both free() overloads return
    // true, even for a box outside its edge bounds.
    m_permissive = true;
    m_rowWidth = 1;
    m_answered.clear();
}

void CollisionIndex::insert(const QRectF &box, Overlap overlap)
{
    if (m_permissive)
        return;
    const Edges edges = edgesOf(box);
    const Span s = spanOf(edges);
    auto &cells = overlap == Overlap::never ? m_hard : m_soft;
    // A box is copied into each cell it spans: 2 rows by 3 columns make six copies but count as
    // one box.
    for (int r = s.r0; r <= s.r1; ++r) {
        for (int c = s.c0; c <= s.c1; ++c) {
            const int i = r * m_columns + c;
            auto &cell = cells[std::size_t(i)];
            // Must run before the push: the cell is still empty in both sets only for its first
            // box, so its index is recorded once.
            if (m_hard[std::size_t(i)].empty() && m_soft[std::size_t(i)].empty())
                m_used.push_back(i);
            cell.push_back(edges);
        }
    }
    ++m_boxCount;
    if (overlap != Overlap::never)
        ++m_softCount;
    // The new box may cover a place that was answered free before.
    m_answered.clear();
}

void CollisionIndex::insert(const std::vector<QRectF> &boxes, Overlap overlap)
{
    for (const QRectF &box : boxes)
        insert(box, overlap);
}

namespace {

// Whether a stored box overlaps the box strictly on both axes, as collides() tests; NaN overlaps nothing.
#ifdef __SSE2__
Q_ALWAYS_INLINE bool hitsOne(const double *stored, std::size_t count, __m128d leftTop, __m128d rightBottom)
{
    for (const double *o = stored, *end = stored + 4 * count; o != end; o += 4) {
        // right > o.left, bottom > o.top, left < o.right, top < o.bottom: every comparison with NaN is false.
        const __m128d before = _mm_cmpgt_pd(rightBottom, _mm_loadu_pd(o));
        const __m128d after = _mm_cmplt_pd(leftTop, _mm_loadu_pd(o + 2));
        // One bit per axis, so 3 means that the boxes overlap both horizontally and vertically.
        // Boxes that merely touch, such as a right edge at 10 and a left edge at 10, do not
        // collide.
        if (_mm_movemask_pd(_mm_and_pd(before, after)) == 3)
            return true;
    }
    return false;
}
#endif

} // namespace

// Inlined into both free(): it is most of their work.
Q_ALWAYS_INLINE bool CollisionIndex::hitsAny(const Edges &box, Overlap overlap) const
{
    // Only a query that forbids overlap minds the tolerant boxes; other queries test the hard
    // cells alone. The count spares the second lookup while no tolerant box exists.
    const bool soft = overlap == Overlap::never && m_softCount > 0;
    const Span span = spanOf(box);
    const int c0 = span.c0, c1 = span.c1, r0 = span.r0, r1 = span.r1;
#ifdef __SSE2__
    // hitsOne() walks a cell as one flat run of doubles, four to a box, so padding or another
    // member in Edges would break its stride.
    static_assert(sizeof(Edges) == 4 * sizeof(double));
    const __m128d leftTop = _mm_set_pd(box.top, box.left), rightBottom = _mm_set_pd(box.bottom, box.right);
    const auto hitsIn = [&](const Cell &cell) {
        return !cell.empty() && hitsOne(&cell.front().left, cell.size(), leftTop, rightBottom);
    };
#else
    const auto hitsIn = [&](const Cell &cell) {
        for (const Edges &o : cell) {
            if (box.right > o.left && box.left < o.right && box.bottom > o.top && box.top < o.bottom)
                return true;
        }
        return false;
    };
#endif
    const Cell *hard = m_hard.data(), *softCells = m_soft.data();
    for (int r = r0; r <= r1; ++r) {
        const std::size_t row = std::size_t(r) * std::size_t(m_columns);
        for (int c = c0; c <= c1; ++c) {
            if (hitsIn(hard[row + std::size_t(c)]) || (soft && hitsIn(softCells[row + std::size_t(c)])))
                return true;
        }
    }
    return false;
}

bool CollisionIndex::free(const QRectF &box, Overlap overlap, const QRectF *edgeBounds) const
{
    if (m_permissive)
        return true;
    // Comes before the shortcut for Overlap::always, so even such a box must lie within the
    // bounds.
    if (edgeBounds && !within(box, *edgeBounds))
        return false;
    if (overlap == Overlap::always)
        return true;
    if (hitsAny(edgesOf(box), overlap))
        return false;
    // The list is dropped whole when full, which costs repeated searches but never a wrong answer.
    if (m_answered.size() == answersKept)
        m_answered.clear();
    m_answered.push_back({ box, overlap, edgeBounds != nullptr, edgeBounds ? *edgeBounds : QRectF() });
    return true;
}

// Compares the boxes, in order, with the latest answers: after A, B, C were found free, the list
// B, C matches and A, B does not. False means only that nothing is known, so the caller must then
// search.
bool CollisionIndex::answeredFree(const std::vector<QRectF> &boxes, Overlap overlap, const QRectF *edgeBounds) const
{
    if (boxes.empty() || boxes.size() > m_answered.size())
        return false;
    const FreeAnswer *answer = m_answered.data() + (m_answered.size() - boxes.size());
    for (const QRectF &box : boxes) {
        // QRectF's == is fuzzy: the answer holds for the very same box only.
        const QRectF &a = answer->box;
        // Written as a negated equality so that a NaN coordinate counts as a mismatch and leads to
        // the full search.
        if (!(a.x() == box.x() && a.y() == box.y() && a.width() == box.width() && a.height() == box.height())
            || answer->overlap != overlap || answer->bounded != (edgeBounds != nullptr))
            return false;
        if (edgeBounds) {
            const QRectF &b = answer->bounds;
            if (!(b.x() == edgeBounds->x() && b.y() == edgeBounds->y() && b.width() == edgeBounds->width()
                    && b.height() == edgeBounds->height()))
                return false;
        }
        ++answer;
    }
    return true;
}

bool CollisionIndex::free(const std::vector<QRectF> &boxes, Overlap overlap, const QRectF *edgeBounds) const
{
    if (m_permissive)
        return true;
    if (answeredFree(boxes, overlap, edgeBounds))
        return true;
    // All bounds are checked before the first grid search, since one box outside settles the
    // answer cheaply. An empty list passes every loop and is free.
    if (edgeBounds) {
        for (const QRectF &box : boxes) {
            if (!within(box, *edgeBounds))
                return false;
        }
    }
    if (overlap == Overlap::always)
        return true;
    for (const QRectF &box : boxes) {
        if (hitsAny(edgesOf(box), overlap))
            return false;
    }
    return true;
}

} // namespace vme
