#pragma once

#include "style/geometry_rings.h"

#include <QPointF>
#include <QRectF>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vme {

struct SymbolInstance;

// A query shape of the map layer: a convex polygon given by its corners (either winding), one point, or two points
// (a segment), in whatever plane the caller works in. Immutable; bounds and edges are computed on first use. Every
// test is exact: tolerances come from the caller.
class HitArea
{
public:
    using Edge = std::pair<QPointF, QPointF>;
    // Flat x, y lists as prepared tiles store them.
    using Ring = std::vector<float>;

    explicit HitArea(std::vector<QPointF> points);

    const std::vector<QPointF> &points() const { return m_points; }
    bool isPoint() const { return m_points.size() == 1; }
    // The least and greatest x and y over the points.
    const QRectF &bounds() const;
    // For one point the degenerate edge (p, p); otherwise every corner with its successor, the last closing.
    const std::vector<Edge> &edges() const;

    // False for fewer than three points; a point on the boundary is inside.
    bool contains(QPointF point) const;
    HitArea map(const std::function<QPointF(QPointF)> &mapping) const;
    // The part inside the rectangle (edges included), or none.
    std::optional<HitArea> clipTo(const QRectF &rect) const;
    bool hitsLine(const GeometryRings &rings, bool closed, double tolerance) const;
    bool hitsPolygon(const GeometryRings &rings) const;
    // Meets a convex quad.
    bool hitsConvex(const std::array<QPointF, 4> &quad) const;
    // The least squared distance of a point to the area's edges; infinite without edges.
    double distanceSqTo(QPointF point) const;

    // Plane helpers.
    static double cross(QPointF a, QPointF b, QPointF c);
    static bool insideConvex(const std::vector<QPointF> &polygon, QPointF point);
    static bool separated(const std::vector<QPointF> &a, const std::vector<QPointF> &b);
    static double pointSegmentDistanceSq(QPointF p, QPointF a, QPointF b);
    static double segmentDistanceSq(QPointF p1, QPointF p2, QPointF q1, QPointF q2);
    static bool segmentsIntersect(QPointF p1, QPointF p2, QPointF p3, QPointF p4);
    static bool onSegment(QPointF a, QPointF b, QPointF p);
    static int windingNumber(const GeometryRings &rings, double x, double y);

private:
    std::vector<QPointF> m_points;
    mutable std::optional<QRectF> m_bounds;
    mutable std::optional<std::vector<Edge>> m_edges;
};

// A label drawn into a tile image: its instance and its quads, eight numbers per quad (four corners in the tile's
// 0..256 space). The screen label mode never makes one.
struct LabelHit
{
    std::shared_ptr<const SymbolInstance> instance;
    std::vector<float> quads;
    bool hits(const HitArea &area) const;
};

// The corners of a w x h box turned by `angle` (radians) about its centre.
std::array<QPointF, 4> rotatedBox(QPointF centre, double width, double height, double angle);
// The corners top-left, top-right, bottom-right, bottom-left of `rect`, turned about `pivot` unless the angle is 0.
std::array<QPointF, 4> rotatedRect(const QRectF &rect, QPointF pivot, double angle);

} // namespace vme
