#pragma once

#include <optional>
#include <span>
#include <vector>

namespace vme {

// An axis-aligned rectangle in a data tile's own units; its edges belong to the inside.
struct ClipRect
{
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;

    bool containsBounds(double minX, double minY, double maxX, double maxY) const
    {
        return minX >= left && maxX <= right && minY >= top && maxY <= bottom;
    }
};

// The parametric interval [t0, t1] of one segment inside a rectangle (Liang-Barsky).
struct SegmentClip
{
    double t0 = 0;
    double t1 = 1;

    // False when no part of the segment from (x0, y0) along (dx, dy), t in [0, 1], lies inside.
    bool clip(const ClipRect &rect, double x0, double y0, double dx, double dy);
    bool edge(double p, double q);
};

// The runs of a line cut to a rectangle: per run its points (x, y interleaved, at least two points), the
// distance along the source line at which it begins and whether it is closed.
struct ClippedRuns
{
    std::vector<std::vector<float>> runs;
    std::vector<double> beginDistances;
    std::vector<bool> closed;

    std::size_t size() const { return runs.size(); }
};

// Cuts a line (or, with `closed`, a ring walked as a closed line) to the rectangle. A closed line wholly inside
// gives one closed run; one that leaves the rectangle gives open runs, the run through the first point joined
// across it with a negative begin distance. UI thread only (shared scratch).
ClippedRuns clipPolyline(const std::vector<float> &coordinates, const ClipRect &rect, bool closed);
ClippedRuns clipPolyline(std::span<const float> coordinates, const ClipRect &rect, bool closed);
ClippedRuns clipPolyline(const float *coordinates, std::size_t count, const ClipRect &rect, bool closed);

// The ring cut to the rectangle (Sutherland-Hodgman), or none when fewer than three points remain.
std::optional<std::vector<float>> clipRing(const std::vector<float> &coordinates, const ClipRect &rect);
std::optional<std::vector<float>> clipRing(std::span<const float> coordinates, const ClipRect &rect);

} // namespace vme
