/*
 * Cuts polylines and rings of interleaved x, y floats to an axis-aligned rectangle. A line is
 * walked segment by segment: SegmentClip finds the part inside, and the points gather in a scratch
 * buffer that is copied out whenever the line leaves the rectangle. A ring instead passes through
 * four half-plane cuts, each reading the output of the one before. The line path keeps its
 * interval and buffer in file-level objects, so two calls must not overlap; the ring path uses
 * local vectors only.
 */
#include "render/geometry_clipper.h"

#include <cmath>

namespace vme {

// Narrows [t0, t1] to the part where p * t <= q, for one side of the rectangle. A negative p means
// the segment enters through that side and can raise t0; a positive p means it leaves and can
// lower t1. With x0 = 0, dx = 10 and right = 4, p = 10 and q = 4 give t1 = 0.4.
bool SegmentClip::edge(double p, double q)
{
    // Parallel to this side: q alone decides, and a segment lying on the edge (q = 0) counts as
    // inside.
    if (p == 0)
        return !(q < 0);
    const double r = q / p;
    if (p < 0) {
        if (r > t1)
            return false;
        if (r > t0)
            t0 = r;
    } else {
        if (r < t0)
            return false;
        if (r < t1)
            t1 = r;
    }
    return true;
}

bool SegmentClip::clip(const ClipRect &rect, double x0, double y0, double dx, double dy)
{
    // The first side that rejects ends the chain, so t0 and t1 have a meaning only after a true
    // result.
    t0 = 0;
    t1 = 1;
    return edge(-dx, x0 - rect.left) && edge(dx, rect.right - x0) && edge(-dy, y0 - rect.top)
        && edge(dy, rect.bottom - y0);
}

namespace {

SegmentClip segmentClip;

// Collects the points of the run being built; grows by doubling and is never shrunk.
struct RunScratch
{
    std::vector<float> data = std::vector<float>(512);
    std::size_t used = 0;

    void append(float x, float y)
    {
        if (used + 2 > data.size()) {
            std::size_t size = data.size() * 2;
            while (size < used + 2)
                size *= 2;
            data.resize(size);
        }
        data[used++] = x;
        data[used++] = y;
    }
};

RunScratch runScratch;

} // namespace

ClippedRuns clipPolyline(const std::vector<float> &coordinates, const ClipRect &rect, bool closed)
{
    return clipPolyline(coordinates.data(), coordinates.size(), rect, closed);
}

ClippedRuns clipPolyline(std::span<const float> coordinates, const ClipRect &rect, bool closed)
{
    return clipPolyline(coordinates.data(), coordinates.size(), rect, closed);
}

ClippedRuns clipPolyline(const float *c, std::size_t count, const ClipRect &rect, bool closed)
{
    ClippedRuns out;
    const std::size_t n = count / 2;
    if (n < 2)
        return out;
    runScratch.used = 0;
    bool open = false;
    double runBegin = 0;
    bool closesInside = false;
    auto endRun = [&]() {
        if (open && runScratch.used >= 4) {
            out.runs.emplace_back(runScratch.data.begin(), runScratch.data.begin() + std::ptrdiff_t(runScratch.used));
            out.beginDistances.push_back(runBegin);
        }
        runScratch.used = 0;
        open = false;
    };
    double distance = 0;
    const std::size_t segments = closed ? n : n - 1;
    for (std::size_t i = 0; i < segments; ++i) {
        const std::size_t j = (i + 1) % n;
        const double x0 = c[2 * i];
        const double y0 = c[2 * i + 1];
        const double dx = double(c[2 * j]) - x0;
        const double dy = double(c[2 * j + 1]) - y0;
        const double length = std::sqrt(dx * dx + dy * dy);
        // A repeated point has no length and must not break an open run.
        if (length == 0)
            continue;
        // Non-finite input lengths cannot be walked; they end the run.
        if (!std::isfinite(length) || !segmentClip.clip(rect, x0, y0, dx, dy) || segmentClip.t1 <= segmentClip.t0) {
            endRun();
            distance += std::isfinite(length) ? length : 0;
            continue;
        }
        const double t0 = segmentClip.t0;
        const double t1 = segmentClip.t1;
        // An open run already ends at this segment's start and needs only the new end point.
        // Otherwise a run starts where the segment enters.
        if (!open || t0 > 0) {
            endRun();
            open = true;
            runBegin = distance + t0 * length;
            runScratch.append(float(x0 + dx * t0), float(y0 + dy * t0));
        }
        runScratch.append(float(x0 + dx * t1), float(y0 + dy * t1));
        if (t1 < 1)
            endRun();
        else if (closed && i == n - 1)
            closesInside = true;
        distance += length;
    }
    endRun();
    out.closed.assign(out.runs.size(), false);
    if (closed && closesInside && !out.runs.empty() && out.beginDistances.front() == 0) {
        if (out.runs.size() == 1) {
            out.closed[0] = true;
        } else {
            // The last run ends at the first vertex, where the first run starts, so the two are
            // joined. For the ring (0,0), (10,0), (10,10), (0,10) cut only at x = 5, the runs
            // begin at 0 and 25 on a perimeter of 40, and the joined run begins at 25 - 40 = -15.
            // The shared vertex is kept once.
            std::vector<float> merged = std::move(out.runs.back());
            const double begin = out.beginDistances.back() - distance;
            out.runs.pop_back();
            out.beginDistances.pop_back();
            out.closed.pop_back();
            const std::vector<float> &first = out.runs.front();
            merged.insert(merged.end(), first.begin() + 2, first.end());
            out.runs.front() = std::move(merged);
            out.beginDistances.front() = begin;
        }
    }
    return out;
}

namespace {

enum class Side { left, right, top, bottom };

bool inside(Side side, double edge, float x, float y)
{
    switch (side) {
    case Side::left:
        return x >= edge;
    case Side::right:
        return x <= edge;
    case Side::top:
        return y >= edge;
    case Side::bottom:
        return y <= edge;
    }
    return false;
}

// Cuts the ring at one side, treating the last vertex as joined to the first. A crossing point
// goes out before the current vertex, which keeps the ring's order. The input and output must be
// different vectors, since the output is cleared first.
void clipAgainst(const std::vector<float> &in, std::vector<float> &out, Side side, double edge)
{
    out.clear();
    const std::size_t n = in.size() / 2;
    if (n == 0)
        return;
    float px = in[2 * (n - 1)];
    float py = in[2 * (n - 1) + 1];
    bool prevInside = inside(side, edge, px, py);
    for (std::size_t i = 0; i < n; ++i) {
        const float x = in[2 * i];
        const float y = in[2 * i + 1];
        const bool curInside = inside(side, edge, x, y);
        if (curInside != prevInside) {
            // The two ends lie on different sides of the edge, so the divisor cannot be zero.
            if (side == Side::left || side == Side::right) {
                out.push_back(float(edge));
                out.push_back(float(double(py) + (double(y) - py) * (edge - px) / (double(x) - px)));
            } else {
                out.push_back(float(double(px) + (double(x) - px) * (edge - py) / (double(y) - py)));
                out.push_back(float(edge));
            }
        }
        if (curInside) {
            out.push_back(x);
            out.push_back(y);
        }
        px = x;
        py = y;
        prevInside = curInside;
    }
}

} // namespace

std::optional<std::vector<float>> clipRing(const std::vector<float> &coordinates, const ClipRect &rect)
{
    return clipRing(std::span<const float>(coordinates), rect);
}

std::optional<std::vector<float>> clipRing(std::span<const float> coordinates, const ClipRect &rect)
{
    if (coordinates.size() < 6)
        return std::nullopt;
    std::vector<float> a(coordinates.begin(), coordinates.end() - std::ptrdiff_t(coordinates.size() % 2));
    a.reserve(coordinates.size() + 16);
    std::vector<float> b;
    b.reserve(2 * coordinates.size() + 8);
    const std::pair<Side, double> passes[] = { { Side::left, rect.left }, { Side::right, rect.right },
        { Side::top, rect.top }, { Side::bottom, rect.bottom } };
    for (const auto &[side, edge] : passes) {
        clipAgainst(a, b, side, edge);
        // Fewer than three points enclose no area, and further cuts cannot bring any back.
        if (b.size() < 6)
            return std::nullopt;
        std::swap(a, b);
    }
    return a;
}

} // namespace vme
