#pragma once

#include <QPointF>

#include <algorithm>
#include <cmath>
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
    // The distances never decrease and none is NaN: every distance has one segment, found from any other.
    const bool ordered;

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

    // segmentAt(t), walking from the segment `from` (any index): cheap for distances near the last one.
    int segmentFrom(int from, double t) const
    {
        if (!ordered)
            return segmentAt(t);
        const int last = pointCount() - 2;
        if (last <= 0)
            return 0;
        const float *d = distances.data();
        int i = std::clamp(from, 0, last);
        while (i < last && double(d[i + 1]) <= t)
            ++i;
        while (i > 0 && !(double(d[i]) <= t))
            --i;
        return i;
    }
    // Samples the path as sampleAt does at distances that mostly grow (or shrink) from one to the next: each
    // segment lookup starts from the last segment, whose ends are kept (n ≥ 2).
    class Walk
    {
    public:
        explicit Walk(const SymbolPath &path) : m_path(path) { }
        // Finds the segment of t, as sampleAt does; true when it is another than the last one found, whose angle is
        // then set.
        bool locate(double t, double &angle)
        {
            const int i = m_path.segmentFrom(m_segment, t);
            if (i == m_segment)
                return false;
            m_segment = i;
            m_a = m_path.distances[std::size_t(i)];
            m_length = double(m_path.distances[std::size_t(i + 1)]) - m_a;
            m_p = m_path.point(i);
            const QPointF q = m_path.point(i + 1);
            m_d = q - m_p;
            angle = std::size_t(i) < m_path.angles.size() ? m_path.angles[std::size_t(i)] : segmentAngle(m_p, q);
            return true;
        }
        // The segment found last.
        int segment() const { return m_segment; }
        // The point sampleAt finds at t, t lying on the segment i.
        QPointF pointOn(int i, double t) const
        {
            if (i == m_segment)
                return pointOn(m_a, m_length, m_p, m_d, t);
            const double a = m_path.distances[std::size_t(i)];
            const QPointF p = m_path.point(i);
            return pointOn(a, double(m_path.distances[std::size_t(i + 1)]) - a, p, m_path.point(i + 1) - p, t);
        }
        // The point at t; true when t lies on another segment than the last one found, whose angle is then set.
        bool sample(double t, QPointF &point, double &angle)
        {
            const bool moved = locate(t, angle);
            point = pointOn(m_segment, t);
            return moved;
        }

    private:
        static QPointF pointOn(double a, double length, QPointF p, QPointF d, double t)
        {
            double f = 0;
            if (length > 0)
                f = std::clamp((t - a) / length, 0.0, 1.0);
            if (std::isnan(f))
                f = 0;
            return p + d * f;
        }

        const SymbolPath &m_path;
        int m_segment = -1;
        double m_a = 0, m_length = 0;
        QPointF m_p, m_d;
    };

private:
    static double segmentAngle(QPointF p, QPointF q);
};

using SymbolPathPtr = std::shared_ptr<const SymbolPath>;

} // namespace vme
