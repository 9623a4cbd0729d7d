/*
 * Holds a path in world units, where the world is 1.0 wide, and prepares it for drawing. The
 * constructor projects the points and unrolls them over the date line, so x may leave the range 0
 * to 1. For a given view, visibleCopies() tells which repeats of the world show the path, and
 * toScreen() maps the points for one of them; simplified() thins the path in world units.
 */
#include "platform/map_view/geo_path.h"

#include "platform/map_view/map_camera.h"

#include <QTransform>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace quorvane {

GeoPath::GeoPath(const QList<LatLng> &points)
{
    m_points.reserve(points.size());
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (const LatLng &p : points) {
        QPointF n = MapCamera::project(p, 0.0) / MapCamera::tileSize;
        if (!m_points.isEmpty()) {
            // Take the copy of the point nearest to the previous one.
            const double prev = m_points.last().x();
            // Shifts by whole worlds: after 0.99, a point at 0.01 gets round(0.98) = 1 added and
            // becomes 1.01, so the line takes the short way instead of crossing the map.
            n.rx() += std::round(prev - n.x());
        }
        m_points.append(n);
        minX = std::min(minX, n.x());
        maxX = std::max(maxX, n.x());
        minY = std::min(minY, n.y());
        maxY = std::max(maxY, n.y());
    }
    if (!m_points.isEmpty())
        m_bounds = QRectF(QPointF(minX, minY), QPointF(maxX, maxY));
}

QList<int> GeoPath::visibleCopies(const QTransform &toScreen, const QRectF &view, double margin) const
{
    QList<int> copies;
    if (m_points.isEmpty())
        return copies;
    const QRectF grown = view.adjusted(-margin, -margin, margin, margin);
    // The world repeats every 1.0 in x: look at the copies that can reach the view.
    const QTransform inverse = toScreen.inverted();
    const QRectF viewWorld = inverse.mapRect(grown);
    // A first, generous range. For a path from 0.9 to 1.1 and a view from 0.0 to 0.3 it gives -2
    // to 0; the box test below then keeps only -1, which puts the path at -0.1 to 0.1.
    const int first = int(std::floor(viewWorld.left() - m_bounds.right()));
    const int last = int(std::ceil(viewWorld.right() - m_bounds.left()));
    // The limit of two worlds to either side keeps the loop at five rounds, however far out the
    // view is zoomed.
    for (int k = std::max(first, -2); k <= std::min(last, 2); ++k) {
        // Compared by hand: a horizontal or vertical line has an empty box that QRectF never sees intersect.
        const QRectF box = toScreen.mapRect(m_bounds.translated(k, 0));
        if (box.left() <= grown.right() && box.right() >= grown.left() && box.top() <= grown.bottom()
            && box.bottom() >= grown.top())
            copies.append(k);
    }
    return copies;
}

QPolygonF GeoPath::toScreen(const QTransform &toScreen, int copy, double tolerance) const
{
    QPolygonF out;
    out.reserve(m_points.size());
    const double tol2 = tolerance * tolerance;
    const qsizetype n = m_points.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QPointF s = toScreen.map(QPointF(m_points[i].x() + copy, m_points[i].y()));
        // Distance is measured from the last point kept, so small steps add up instead of all
        // vanishing. With tolerance 2 and x at 0, 1.5, 3 and 3.5, 1.5 is dropped, 3 is kept, and
        // 3.5 stays because the last point is exempt.
        if (!out.isEmpty() && i + 1 < n) {
            const QPointF d = s - out.last();
            if (d.x() * d.x() + d.y() * d.y() < tol2)
                continue;
        }
        out.append(s);
    }
    return out;
}

QList<QPointF> GeoPath::simplified(double tolerance) const
{
    const qsizetype n = m_points.size();
    if (n <= 2 || tolerance <= 0)
        return m_points;
    std::vector<bool> keep(size_t(n), false);
    keep.front() = keep.back() = true;
    const double tol2 = tolerance * tolerance;
    // Ranges still to split, without recursion: long paths must not exhaust the stack.
    std::vector<std::pair<qsizetype, qsizetype>> ranges { { 0, n - 1 } };
    while (!ranges.empty()) {
        const auto [first, last] = ranges.back();
        ranges.pop_back();
        if (last - first < 2)
            continue;
        const QPointF a = m_points[first];
        const QPointF d = m_points[last] - a;
        const double length2 = d.x() * d.x() + d.y() * d.y();
        // Below any squared distance, so the first inner point always replaces it and worstAt is
        // valid.
        double worst = -1.0;
        qsizetype worstAt = -1;
        for (qsizetype i = first + 1; i < last; ++i) {
            const QPointF p = m_points[i] - a;
            double dist2;
            if (length2 > 0) {
                // Distance to the segment (not the infinite line), so that a path turning back is kept.
                const double t = std::clamp((p.x() * d.x() + p.y() * d.y()) / length2, 0.0, 1.0);
                const QPointF e = p - t * d;
                dist2 = e.x() * e.x() + e.y() * e.y();
            } else {
                // Both ends coincide, as in a closed ring, so there is no direction to project on
                // and the distance to that point is used.
                dist2 = p.x() * p.x() + p.y() * p.y();
            }
            if (dist2 > worst) {
                worst = dist2;
                worstAt = i;
            }
        }
        // With tolerance 1 and points (0,0), (1,0.1), (2,3), (3,0), the third is 3 away from the
        // line between the ends and is kept; the second is then about 0.78 from the segment (0,0)
        // to (2,3) and is dropped.
        if (worst > tol2) {
            keep[size_t(worstAt)] = true;
            ranges.push_back({ first, worstAt });
            ranges.push_back({ worstAt, last });
        }
    }
    // The flags restore the path's order, whatever order the ranges were split in.
    QList<QPointF> out;
    for (qsizetype i = 0; i < n; ++i) {
        if (keep[size_t(i)])
            out.append(m_points[i]);
    }
    return out;
}

} // namespace quorvane
