#pragma once

#include <QPointF>

#include <memory>
#include <vector>

namespace vme {

// A line part in display-tile pixels with the cumulative length at each point (the first is 0). Shared by the
// candidates anchored on it; its identity tells two labels on the same line apart from labels on other lines.
class SymbolPath
{
public:
    SymbolPath(std::vector<float> points, std::vector<float> distances);

    // x0, y0, x1, y1, … (at least two points).
    const std::vector<float> points;
    // One per point.
    const std::vector<float> distances;
    // The direction of each segment, computed once: placement reads it for every glyph of every frame.
    const std::vector<double> angles;

    int pointCount() const { return int(distances.size()); }
    double length() const { return distances.empty() ? 0.0 : double(distances.back()); }
    QPointF point(int i) const { return QPointF(points[std::size_t(2 * i)], points[std::size_t(2 * i + 1)]); }

    // The last point index i in 0 .. n − 2 with distances[i] ≤ t; 0 before the start or for NaN.
    int segmentAt(double t) const;
    // The point at distance t, clamped to the ends.
    QPointF pointAt(double t) const;
    // The direction (atan2 of dy, dx) of the segment holding t.
    double angleAt(double t) const;
    // pointAt(t) and angleAt(t) from one segment lookup.
    void sampleAt(double t, QPointF &point, double &angle) const;
};

using SymbolPathPtr = std::shared_ptr<const SymbolPath>;

} // namespace vme
