#include "labels/collision_index.h"

#include <algorithm>
#include <cmath>

namespace vme {

void CollisionIndex::reset(QSizeF viewSize)
{
    m_permissive = false;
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
        if (m_hard.size() < cells) {
            m_hard.resize(cells);
            m_soft.resize(cells);
        }
        m_columns = columns;
        m_rows = rows;
    } else {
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
    m_permissive = true;
    m_rowWidth = 1;
    m_answered.clear();
}

void CollisionIndex::insert(const QRectF &box, Overlap overlap)
{
    if (m_permissive)
        return;
    const Span s = spanOf(box);
    auto &cells = overlap == Overlap::never ? m_hard : m_soft;
    const Edges edges { box.left(), box.top(), box.right(), box.bottom() };
    for (int r = s.r0; r <= s.r1; ++r) {
        for (int c = s.c0; c <= s.c1; ++c) {
            const int i = r * m_columns + c;
            auto &cell = cells[std::size_t(i)];
            if (m_hard[std::size_t(i)].empty() && m_soft[std::size_t(i)].empty())
                m_used.push_back(i);
            cell.push_back(edges);
        }
    }
    ++m_boxCount;
    if (overlap != Overlap::never)
        ++m_softCount;
    m_answered.clear();
}

void CollisionIndex::insert(const std::vector<QRectF> &boxes, Overlap overlap)
{
    for (const QRectF &box : boxes)
        insert(box, overlap);
}

bool CollisionIndex::hits(const std::vector<Cell> &cells, const Span &s, const Edges &box) const
{
    // The same strict overlap as collides().
    for (int r = s.r0; r <= s.r1; ++r) {
        const Cell *row = cells.data() + std::size_t(r * m_columns);
        for (int c = s.c0; c <= s.c1; ++c) {
            for (const Edges &o : row[c]) {
                if (box.right > o.left && box.left < o.right && box.bottom > o.top && box.top < o.bottom)
                    return true;
            }
        }
    }
    return false;
}

bool CollisionIndex::hitsAny(const QRectF &box, Overlap overlap) const
{
    const Span span = spanOf(box);
    const Edges edges { box.left(), box.top(), box.right(), box.bottom() };
    return hits(m_hard, span, edges) || (overlap == Overlap::never && m_softCount > 0 && hits(m_soft, span, edges));
}

bool CollisionIndex::free(const QRectF &box, Overlap overlap, const QRectF *edgeBounds) const
{
    if (m_permissive)
        return true;
    if (edgeBounds && !within(box, *edgeBounds))
        return false;
    if (overlap == Overlap::always)
        return true;
    if (hitsAny(box, overlap))
        return false;
    if (m_answered.size() == answersKept)
        m_answered.clear();
    m_answered.push_back({ box, overlap, edgeBounds != nullptr, edgeBounds ? *edgeBounds : QRectF() });
    return true;
}

bool CollisionIndex::answeredFree(const std::vector<QRectF> &boxes, Overlap overlap, const QRectF *edgeBounds) const
{
    if (boxes.empty() || boxes.size() > m_answered.size())
        return false;
    const FreeAnswer *answer = m_answered.data() + (m_answered.size() - boxes.size());
    for (const QRectF &box : boxes) {
        // QRectF's == is fuzzy: the answer holds for the very same box only.
        const QRectF &a = answer->box;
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
    if (edgeBounds) {
        for (const QRectF &box : boxes) {
            if (!within(box, *edgeBounds))
                return false;
        }
    }
    if (overlap == Overlap::always)
        return true;
    for (const QRectF &box : boxes) {
        if (hitsAny(box, overlap))
            return false;
    }
    return true;
}

} // namespace vme
