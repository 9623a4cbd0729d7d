/*
 * Answers where a distance along a polyline lies and which way the line runs there. The
 * constructor computes the segment directions and checks the order of the distances once;
 * afterwards the object is immutable. Each query finds the segment by binary search, then
 * interpolates between its ends or reads its stored direction.
 */
#include "labels/symbol_path.h"

#include <algorithm>
#include <cmath>

namespace vme {

namespace {

// Returns nothing when there are too few points for the count; the readers check the index and
// then compute the angle themselves.
std::vector<double> segmentAngles(const std::vector<float> &points, std::size_t count)
{
    std::vector<double> angles;
    if (count < 2 || points.size() < 2 * count)
        return angles;
    angles.reserve(count - 1);
    for (std::size_t i = 0; i + 1 < count; ++i) {
        const double dx = double(points[2 * i + 2]) - double(points[2 * i]);
        const double dy = double(points[2 * i + 3]) - double(points[2 * i + 1]);
        angles.push_back(std::atan2(dy, dx));
    }
    return angles;
}

bool nonDecreasing(const std::vector<float> &distances)
{
    for (std::size_t i = 0; i < distances.size(); ++i) {
        if (std::isnan(distances[i]) || (i > 0 && distances[i] < distances[i - 1]))
            return false;
    }
    return true;
}

} // namespace

// Members are initialized in declaration order, and angles and ordered read this->points and
// this->distances because the parameters have been moved from by then.
SymbolPath::SymbolPath(std::vector<float> points, std::vector<float> distances)
    : points(std::move(points)),
      distances(std::move(distances)),
      angles(segmentAngles(this->points, this->distances.size())),
      ordered(nonDecreasing(this->distances))
{ }

double SymbolPath::segmentAngle(QPointF p, QPointF q)
{
    const QPointF d = q - p;
    return std::atan2(d.y(), d.x());
}

int SymbolPath::segmentAt(double t) const
{
    // The negated test sends NaN to segment 0 as well.
    const int n = pointCount();
    if (n < 2 || !(t >= double(distances[1])))
        return 0;
    int lo = 0, hi = n - 2;
    while (lo < hi) {
        // Rounding up makes lo = mid always advance. With distances 0, 3, 3, 8 and t = 3 the
        // search ends at 2, past the zero-length segment.
        const int mid = (lo + hi + 1) / 2;
        if (double(distances[std::size_t(mid)]) <= t)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

QPointF SymbolPath::pointAt(double t) const
{
    const int n = pointCount();
    if (n == 0)
        return {};
    if (n == 1)
        return point(0);
    const int i = segmentAt(t);
    const double a = distances[std::size_t(i)], b = distances[std::size_t(i + 1)];
    double f = 0;
    // A segment without length keeps f at 0, its start. Distances 0, 4, 10 with t = 7 give f =
    // 0.5.
    if (b - a > 0)
        f = std::clamp((t - a) / (b - a), 0.0, 1.0);
    // A NaN passes through the clamp, so it is caught here.
    if (std::isnan(f))
        f = 0;
    const QPointF p = point(i), q = point(i + 1);
    return p + (q - p) * f;
}

void SymbolPath::sampleAt(double t, QPointF &point, double &angle) const
{
    const int n = pointCount();
    if (n < 2) {
        point = pointAt(t);
        angle = 0;
        return;
    }
    const int i = segmentAt(t);
    const double a = distances[std::size_t(i)], b = distances[std::size_t(i + 1)];
    double f = 0;
    if (b - a > 0)
        f = std::clamp((t - a) / (b - a), 0.0, 1.0);
    if (std::isnan(f))
        f = 0;
    const QPointF p = this->point(i), q = this->point(i + 1);
    point = p + (q - p) * f;
    angle = std::size_t(i) < angles.size() ? angles[std::size_t(i)] : segmentAngle(p, q);
}

double SymbolPath::angleAt(double t) const
{
    if (pointCount() < 2)
        return 0;
    const std::size_t i = std::size_t(segmentAt(t));
    if (i < angles.size())
        return angles[i];
    const QPointF d = point(int(i) + 1) - point(int(i));
    return std::atan2(d.y(), d.x());
}

} // namespace vme
