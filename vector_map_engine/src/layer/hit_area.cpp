/*
 * Decides whether a query shape of one, two or more corners meets lines, polygon rings or convex
 * quads. The member tests build on static plane helpers that work with the signs of cross products
 * and with squared distances, so no square root is taken. Ring segments that lie wholly beyond one
 * side of the shape's bounds are dropped first, and only the rest are compared with the shape's
 * edges. Bounds and edges are filled in by const methods on first use and without a lock, so
 * threads must not share an instance while that can still happen.
 */
#include "layer/hit_area.h"

#include <cmath>
#include <limits>

namespace vme {

namespace {

// Point 3 of a ring sits at entries 6 and 7. The index must be below half the ring's size.
QPointF ringPoint(std::span<const float> ring, std::size_t index)
{
    return QPointF(ring[2 * index], ring[2 * index + 1]);
}

// Needs at least one point, since it starts from front(); bounds() handles the empty list itself.
QRectF boundsOf(const std::vector<QPointF> &points)
{
    double minX = points.front().x(), maxX = minX, minY = points.front().y(), maxY = minY;
    for (const QPointF &p : points) {
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    return QRectF(QPointF(minX, minY), QPointF(maxX, maxY));
}

// Divides by the x distance, so the ends must differ in x. clipTo() ensures this by cutting only
// edges that have one end on each side of the line. The given x is taken over unchanged, so a cut
// point lies exactly on the limit.
QPointF atX(QPointF a, QPointF b, double x)
{
    return QPointF(x, a.y() + (b.y() - a.y()) * (x - a.x()) / (b.x() - a.x()));
}

QPointF atY(QPointF a, QPointF b, double y)
{
    return QPointF(a.x() + (b.x() - a.x()) * (y - a.y()) / (b.y() - a.y()), y);
}

// Both ends on the outer side of one side of the rectangle.
bool outsideOneSide(QPointF a, QPointF b, const QRectF &r)
{
    // Strict comparisons keep a segment that just touches a side. A slanted segment that passes a
    // corner on the outside is kept too, so this is a quick rejection and the exact tests must
    // still follow.
    return (a.x() < r.left() && b.x() < r.left()) || (a.x() > r.right() && b.x() > r.right())
        || (a.y() < r.top() && b.y() < r.top()) || (a.y() > r.bottom() && b.y() > r.bottom());
}

double dot(QPointF a, QPointF b)
{
    return a.x() * b.x() + a.y() * b.y();
}

int signOf(double value)
{
    return value > 0 ? 1 : (value < 0 ? -1 : 0);
}

} // namespace

HitArea::HitArea(std::vector<QPointF> points) : m_points(std::move(points)) { }

const QRectF &HitArea::bounds() const
{
    if (!m_bounds)
        m_bounds = m_points.empty() ? QRectF() : boundsOf(m_points);
    return *m_bounds;
}

const std::vector<HitArea::Edge> &HitArea::edges() const
{
    if (!m_edges) {
        std::vector<Edge> edges;
        const std::size_t n = m_points.size();
        if (n == 1) {
            edges.emplace_back(m_points[0], m_points[0]);
        } else {
            // With two points the wrap yields the same segment there and back; that repeats a test
            // but changes no result.
            for (std::size_t i = 0; i < n; ++i)
                edges.emplace_back(m_points[i], m_points[(i + 1) % n]);
        }
        m_edges = std::move(edges);
    }
    return *m_edges;
}

double HitArea::cross(QPointF a, QPointF b, QPointF c)
{
    // Twice the signed area of the triangle a, b, c, and zero when c lies on the line through a
    // and b. For (0, 0), (4, 0), (1, 2) it is 4 * 2 - 0 * 1 = 8.
    return (b.x() - a.x()) * (c.y() - a.y()) - (b.y() - a.y()) * (c.x() - a.x());
}

bool HitArea::insideConvex(const std::vector<QPointF> &polygon, QPointF point)
{
    const std::size_t n = polygon.size();
    int sign = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double c = cross(polygon[i], polygon[(i + 1) % n], point);
        // A point on the line of an edge has no side there, so it neither sets nor breaks the
        // sign. This is what lets boundary points count as inside.
        if (c == 0)
            continue;
        const int s = (std::isnan(c) || c < 0) ? -1 : 1;
        // The first side found is the reference, so corners in either winding work: inside means
        // that the point is on the same side of every edge.
        if (sign == 0)
            sign = s;
        else if (s != sign)
            return false;
    }
    // Without any sign all cross products were zero, as for a shape collapsed to a line or point,
    // and nothing counts as inside.
    return sign != 0;
}

// Looks for a separating line along the edges of `a` only. A false answer therefore proves nothing
// alone; the caller must also ask with the arguments swapped.
bool HitArea::separated(const std::vector<QPointF> &a, const std::vector<QPointF> &b)
{
    const std::size_t n = a.size();
    for (std::size_t i = 0; i < n; ++i) {
        const QPointF p = a[i];
        const QPointF q = a[(i + 1) % n];
        // A repeated corner has no direction. Its zero axis would project everything to 0 and
        // could never separate.
        if (p == q)
            continue;
        // The edge's normal, not scaled to length 1: both shapes are projected on the same axis,
        // so the comparison is unaffected.
        const QPointF axis(q.y() - p.y(), p.x() - q.x());
        double minA = std::numeric_limits<double>::infinity(), maxA = -minA;
        double minB = minA, maxB = -minA;
        for (const QPointF &v : a) {
            const double d = dot(v, axis);
            minA = std::min(minA, d);
            maxA = std::max(maxA, d);
        }
        for (const QPointF &v : b) {
            const double d = dot(v, axis);
            minB = std::min(minB, d);
            maxB = std::max(maxB, d);
        }
        // Strict, so shapes that only touch are not separated. An empty `b` keeps its infinite
        // start values and counts as separated.
        if (maxA < minB || maxB < minA)
            return true;
    }
    return false;
}

double HitArea::pointSegmentDistanceSq(QPointF p, QPointF a, QPointF b)
{
    const QPointF d = b - a;
    const double lengthSq = dot(d, d);
    // The position along the segment, 0 at `a` and 1 at `b`; a segment of no length uses `a`.
    // Clamping then moves a foot point beyond the ends back to the nearer end.
    double t = lengthSq == 0 ? 0 : dot(p - a, d) / lengthSq;
    t = std::clamp(t, 0.0, 1.0);
    const QPointF nearest = a + t * d;
    const QPointF delta = p - nearest;
    return dot(delta, delta);
}

// Checks the bounding box only, so it is right just for a point already known to lie on the
// segment's line.
bool HitArea::onSegment(QPointF a, QPointF b, QPointF p)
{
    return std::min(a.x(), b.x()) <= p.x() && p.x() <= std::max(a.x(), b.x()) && std::min(a.y(), b.y()) <= p.y()
        && p.y() <= std::max(a.y(), b.y());
}

bool HitArea::segmentsIntersect(QPointF p1, QPointF p2, QPointF p3, QPointF p4)
{
    const double d1 = cross(p3, p4, p1);
    const double d2 = cross(p3, p4, p2);
    const double d3 = cross(p1, p2, p3);
    const double d4 = cross(p1, p2, p4);
    // A true crossing: each segment has its ends on opposite sides of the other. Signs are
    // multiplied rather than the values, so very small products cannot underflow to zero.
    if (signOf(d1) * signOf(d2) < 0 && signOf(d3) * signOf(d4) < 0)
        return true;
    // The touching and collinear cases: an end with cross product zero counts if it also lies
    // within the other segment's box. This covers segments of no length, such as the edge of a
    // one-point area.
    return (d1 == 0 && onSegment(p3, p4, p1)) || (d2 == 0 && onSegment(p3, p4, p2))
        || (d3 == 0 && onSegment(p1, p2, p3)) || (d4 == 0 && onSegment(p1, p2, p4));
}

double HitArea::segmentDistanceSq(QPointF p1, QPointF p2, QPointF q1, QPointF q2)
{
    if (segmentsIntersect(p1, p2, q1, q2))
        return 0;
    // Segments that do not meet are closest at one of the four ends, so four point distances are
    // enough.
    return std::min({ pointSegmentDistanceSq(p1, q1, q2), pointSegmentDistanceSq(p2, q1, q2),
        pointSegmentDistanceSq(q1, p1, p2), pointSegmentDistanceSq(q2, p1, p2) });
}

int HitArea::windingNumber(const GeometryRings &rings, double x, double y)
{
    int winding = 0;
    for (const std::span<const float> ring : rings) {
        const std::size_t n = ring.size() / 2;
        for (std::size_t i = 0; i < n; ++i) {
            const QPointF a = ringPoint(ring, i);
            const QPointF b = ringPoint(ring, (i + 1) % n);
            const double s = (b.x() - a.x()) * (y - a.y()) - (x - a.x()) * (b.y() - a.y());
            // Each edge includes its lower y and excludes its upper one, so a ray through a shared
            // corner is counted once and horizontal edges never count. For the square (0, 0), (4,
            // 0), (4, 4), (0, 4) and the point (1, 1), only the edge at x = 4 counts and the
            // result is 1.
            if (a.y() <= y && y < b.y() && s > 0)
                ++winding;
            else if (b.y() <= y && y < a.y() && s < 0)
                --winding;
        }
    }
    // A hole wound against its outer ring cancels it, so a point in the hole gets 0.
    return winding;
}

double HitArea::distanceSqTo(QPointF point) const
{
    double best = std::numeric_limits<double>::infinity();
    for (const Edge &edge : edges())
        best = std::min(best, pointSegmentDistanceSq(point, edge.first, edge.second));
    return best;
}

bool HitArea::contains(QPointF point) const
{
    return m_points.size() >= 3 && insideConvex(m_points, point);
}

HitArea HitArea::map(const std::function<QPointF(QPointF)> &mapping) const
{
    std::vector<QPointF> mapped;
    mapped.reserve(m_points.size());
    for (const QPointF &p : m_points)
        mapped.push_back(mapping(p));
    return HitArea(std::move(mapped));
}

std::optional<HitArea> HitArea::clipTo(const QRectF &rect) const
{
    const auto within = [&rect](QPointF p) {
        return p.x() >= rect.left() && p.x() <= rect.right() && p.y() >= rect.top() && p.y() <= rect.bottom();
    };
    if (m_points.empty())
        return std::nullopt;
    if (isPoint())
        return within(m_points[0]) ? std::optional<HitArea>(*this) : std::nullopt;
    const QRectF &b = bounds();
    // The bounds lie wholly inside, so nothing needs cutting.
    if (within(b.topLeft()) && within(b.bottomRight()))
        return *this;

    // Cuts the shape by one side after another, each pass working on the output of the one before.
    // A segment from (-10, 5) to (10, 5) cut at x = 0 becomes (0, 5), (10, 5), (0, 5): three
    // corners, no longer two.
    std::vector<QPointF> current = m_points;
    const auto clipSide
        = [&current](const std::function<bool(QPointF)> &inside, const std::function<QPointF(QPointF, QPointF)> &cut) {
              std::vector<QPointF> out;
              const std::size_t n = current.size();
              for (std::size_t i = 0; i < n; ++i) {
                  const QPointF p = current[i];
                  const QPointF next = current[(i + 1) % n];
                  const bool pIn = inside(p);
                  if (pIn)
                      out.push_back(p);
                  if (pIn != inside(next))
                      out.push_back(cut(p, next));
              }
              current = std::move(out);
              return !current.empty();
          };
    const double left = rect.left(), right = rect.right(), top = rect.top(), bottom = rect.bottom();
    if (!clipSide(
            [left](QPointF p) { return p.x() >= left; }, [left](QPointF a, QPointF c) { return atX(a, c, left); }))
        return std::nullopt;
    if (!clipSide(
            [right](QPointF p) { return p.x() <= right; }, [right](QPointF a, QPointF c) { return atX(a, c, right); }))
        return std::nullopt;
    if (!clipSide([top](QPointF p) { return p.y() >= top; }, [top](QPointF a, QPointF c) { return atY(a, c, top); }))
        return std::nullopt;
    if (!clipSide([bottom](QPointF p) { return p.y() <= bottom; },
            [bottom](QPointF a, QPointF c) { return atY(a, c, bottom); }))
        return std::nullopt;
    return HitArea(std::move(current));
}

bool HitArea::hitsLine(const GeometryRings &rings, bool closed, double tolerance) const
{
    const double t2 = tolerance * tolerance;
    // Widened by the tolerance, or segments near the area but outside its bounds would be dropped
    // before their distance is measured.
    const QRectF r = bounds().adjusted(-tolerance, -tolerance, tolerance, tolerance);
    const bool polygonArea = m_points.size() >= 3;
    for (const std::span<const float> ring : rings) {
        const std::size_t n = ring.size() / 2;
        if (n == 0)
            continue;
        // A single point has no segment, so its distance to the area's edges decides.
        if (n == 1) {
            if (distanceSqTo(ringPoint(ring, 0)) <= t2)
                return true;
            continue;
        }
        const std::size_t segments = closed ? n : n - 1;
        for (std::size_t j = 0; j < segments; ++j) {
            const QPointF a = ringPoint(ring, j);
            const QPointF b = ringPoint(ring, (j + 1) % n);
            if (outsideOneSide(a, b, r))
                continue;
            // Catches a line that lies wholly inside the area and so may be far from its edges.
            // Testing the first end is enough: if only the second is inside, the segment crosses
            // an edge.
            if (polygonArea && insideConvex(m_points, a))
                return true;
            for (const Edge &edge : edges()) {
                if (segmentDistanceSq(a, b, edge.first, edge.second) <= t2)
                    return true;
            }
        }
    }
    return false;
}

bool HitArea::hitsPolygon(const GeometryRings &rings) const
{
    if (m_points.size() >= 3) {
        const QRectF &r = bounds();
        for (const std::span<const float> ring : rings) {
            const std::size_t n = ring.size() / 2;
            for (std::size_t j = 0; j < n; ++j) {
                const QPointF a = ringPoint(ring, j);
                const QPointF b = ringPoint(ring, (j + 1) % n);
                if (outsideOneSide(a, b, r))
                    continue;
                if (insideConvex(m_points, a))
                    return true;
                for (const Edge &edge : edges()) {
                    if (segmentsIntersect(a, b, edge.first, edge.second))
                        return true;
                }
            }
        }
        // No ring segment enters or crosses the area here, so the area is either wholly inside the
        // polygon or wholly outside, and one corner tells which.
        return windingNumber(rings, m_points[0].x(), m_points[0].y()) != 0;
    }
    for (const QPointF &p : m_points) {
        if (windingNumber(rings, p.x(), p.y()) != 0)
            return true;
    }
    return false;
}

bool HitArea::hitsConvex(const std::array<QPointF, 4> &quad) const
{
    const std::vector<QPointF> corners(quad.begin(), quad.end());
    if (isPoint())
        return insideConvex(corners, m_points[0]);
    // Both directions are needed, since the separating line may run along an edge of either shape.
    return !separated(m_points, corners) && !separated(corners, m_points);
}

bool LabelHit::hits(const HitArea &area) const
{
    // Stops before a trailing group of fewer than eight numbers.
    for (std::size_t i = 0; i + 7 < quads.size(); i += 8) {
        const std::array<QPointF, 4> quad { QPointF(quads[i], quads[i + 1]), QPointF(quads[i + 2], quads[i + 3]),
            QPointF(quads[i + 4], quads[i + 5]), QPointF(quads[i + 6], quads[i + 7]) };
        if (area.hitsConvex(quad))
            return true;
    }
    return false;
}

std::array<QPointF, 4> rotatedBox(QPointF centre, double width, double height, double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    const double hw = width / 2, hh = height / 2;
    const std::array<QPointF, 4> corners { QPointF(-hw, -hh), QPointF(hw, -hh), QPointF(hw, hh), QPointF(-hw, hh) };
    std::array<QPointF, 4> out;
    for (int i = 0; i < 4; ++i) {
        const QPointF p = corners[i];
        out[i] = centre + QPointF(p.x() * c - p.y() * s, p.x() * s + p.y() * c);
    }
    return out;
}

std::array<QPointF, 4> rotatedRect(const QRectF &rect, QPointF pivot, double angle)
{
    std::array<QPointF, 4> out { rect.topLeft(), rect.topRight(), rect.bottomRight(), rect.bottomLeft() };
    // Returns the exact corners, without rounding from the rotation.
    if (angle == 0)
        return out;
    const double c = std::cos(angle), s = std::sin(angle);
    for (QPointF &p : out) {
        const QPointF d = p - pivot;
        p = pivot + QPointF(d.x() * c - d.y() * s, d.x() * s + d.y() * c);
    }
    return out;
}

} // namespace vme
