/*
 * Parses GeoJSON into flat coordinate runs (x and y alternating in one vector) and answers two
 * questions about a tile feature: whether it lies within given polygons, and how far it is from
 * given shapes. featureWithin brings the polygons onto the tile grid of the whole world at the
 * feature's zoom and tests there, with edges counting as outside. featureDistance goes the other
 * way, turning tile coordinates into degrees and then projecting both sides onto one flat plane
 * around the feature's first vertex, where edges count as touching. The even-odd and segment tests
 * are shared by both.
 */
#include "style/geometry_expressions.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace vme {

namespace {

constexpr double kPi = 3.141592653589793;

using Run = std::vector<double>;
using Rings = std::vector<Run>;

// Longitudes may run past the antimeridian by one turn (a ring drawn from 170 to 190); anything further, a
// latitude beyond a pole or a non-finite number is not a place on the earth and refuses the geometry.
constexpr double kMaxLongitude = 540;

// Appends both numbers or neither, so a run keeps an even length. Elements after the second, such
// as an altitude, are ignored.
bool position(const Json &j, Run &out)
{
    if (!j.is_array() || j.size() < 2 || !j[0].is_number() || !j[1].is_number())
        return false;
    const double lng = j[0].get<double>(), lat = j[1].get<double>();
    if (!std::isfinite(lng) || !std::isfinite(lat) || std::fabs(lng) > kMaxLongitude || std::fabs(lat) > 90)
        return false;
    out.push_back(lng);
    out.push_back(lat);
    return true;
}

// The longitude difference brought into [-180, 180] in constant time, whatever its size.
double wrapLongitude(double dx)
{
    if (!std::isfinite(dx))
        return dx;
    // The remainder can come out as -180 for a half turn (540 does, 180 does not), so both forms
    // are folded to 180. A difference of 350 becomes -10.
    dx = std::remainder(dx, 360.0);
    return dx == -180 ? 180 : dx;
}

// On failure the positions read so far stay in out; callers pass the failure up and the partial
// result is dropped. An empty array succeeds with an empty run.
bool run(const Json &j, Run &out)
{
    if (!j.is_array())
        return false;
    for (const auto &p : j) {
        if (!position(p, out))
            return false;
    }
    return true;
}

// A polygon needs at least one ring, but a ring may itself be empty, which is why later loops skip
// rings without points.
bool rings(const Json &j, Rings &out)
{
    if (!j.is_array() || j.empty())
        return false;
    for (const auto &r : j) {
        Run ring;
        if (!run(r, ring))
            return false;
        out.push_back(std::move(ring));
    }
    return true;
}

// Gathers the shapes of nested GeoJSON into one flat set. A single bad member, including a Feature
// whose geometry is null, fails the whole value instead of being skipped. The depth limit bounds
// the recursion for deeply nested collections.
bool collect(const Json &value, GeoShapes &shapes, int depth = 0)
{
    if (!value.is_object() || depth > 64)
        return false;
    auto typeIt = value.find("type");
    if (typeIt == value.end() || !typeIt->is_string())
        return false;
    const std::string &type = typeIt->get_ref<const std::string &>();
    auto field = [&](const char *key) -> const Json * {
        auto it = value.find(key);
        return it == value.end() ? nullptr : &*it;
    };
    if (type == "FeatureCollection" || type == "GeometryCollection") {
        const Json *items = field(type == "FeatureCollection" ? "features" : "geometries");
        if (!items || !items->is_array())
            return false;
        for (const auto &item : *items) {
            if (!collect(item, shapes, depth + 1))
                return false;
        }
        return true;
    }
    if (type == "Feature") {
        const Json *g = field("geometry");
        return g && collect(*g, shapes, depth + 1);
    }
    const Json *coords = field("coordinates");
    if (!coords)
        return false;
    if (type == "Point")
        return position(*coords, shapes.points);
    if (type == "MultiPoint")
        return run(*coords, shapes.points);
    if (type == "LineString") {
        Run line;
        if (!run(*coords, line))
            return false;
        shapes.lines.push_back(std::move(line));
        return true;
    }
    if (type == "MultiLineString") {
        if (!coords->is_array())
            return false;
        for (const auto &r : *coords) {
            Run line;
            if (!run(r, line))
                return false;
            shapes.lines.push_back(std::move(line));
        }
        return true;
    }
    if (type == "Polygon") {
        Rings polygon;
        if (!rings(*coords, polygon))
            return false;
        shapes.polygons.push_back(std::move(polygon));
        return true;
    }
    if (type == "MultiPolygon") {
        if (!coords->is_array())
            return false;
        for (const auto &p : *coords) {
            Rings polygon;
            if (!rings(p, polygon))
                return false;
            shapes.polygons.push_back(std::move(polygon));
        }
        return true;
    }
    return false;
}

// Even-odd test over all rings of one polygon; `boundary` is the answer for a point on an edge.
bool pointInPolygon(const Rings &polygon, double x, double y, bool boundary)
{
    // Casts a ray towards greater x and flips the answer at each edge it crosses. In a square from
    // 0 to 10, the point (5, 5) crosses just the edge at x = 10 and is inside; a hole from 4 to 6
    // adds a second crossing and makes it outside. Holes therefore need no special handling or
    // winding.
    bool inside = false;
    for (const auto &ring : polygon) {
        const std::size_t n = ring.size() / 2;
        if (n == 0)
            continue;
        // Starting j at the last vertex includes the closing edge, so it does not matter whether a
        // ring repeats its first point.
        for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
            double xi = ring[2 * i], yi = ring[2 * i + 1], xj = ring[2 * j], yj = ring[2 * j + 1];
            // A zero cross product means the point is on the edge's infinite line; the box
            // comparisons then limit that to the edge itself.
            if ((x - xi) * (yj - yi) - (y - yi) * (xj - xi) == 0 && x >= std::min(xi, xj) && x <= std::max(xi, xj)
                && y >= std::min(yi, yj) && y <= std::max(yi, yj))
                return boundary;
            // One strict comparison used for both ends counts a vertex at exactly y for one side
            // only, so a ray through a vertex is not counted twice. It also skips horizontal
            // edges, which would divide by zero below.
            if ((yi > y) != (yj > y)) {
                double cross = (y - yi) * (xj - xi) / (yj - yi) + xi;
                if (x < cross)
                    inside = !inside;
            }
        }
    }
    return inside;
}

// Twice the signed area of triangle abc: positive when c is to the left of a to b with y pointing
// up, zero when the three are in line. For (0,0), (1,0), (0,1) it is 1.
double orient(double ax, double ay, double bx, double by, double cx, double cy)
{
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

// Says that p is on the segment only when p is already known to be in line with it, as in the
// callers' zero checks.
bool inBox(double px, double py, double ax, double ay, double bx, double by)
{
    return px >= std::min(ax, bx) && px <= std::max(ax, bx) && py >= std::min(ay, by) && py <= std::max(ay, by);
}

bool segmentsIntersect(double p1x, double p1y, double p2x, double p2y, double p3x, double p3y, double p4x, double p4y)
{
    double d1 = orient(p3x, p3y, p4x, p4y, p1x, p1y);
    double d2 = orient(p3x, p3y, p4x, p4y, p2x, p2y);
    double d3 = orient(p1x, p1y, p2x, p2y, p3x, p3y);
    double d4 = orient(p1x, p1y, p2x, p2y, p4x, p4y);
    // A proper crossing has the ends of each segment strictly on opposite sides of the other. The
    // four checks after it catch an endpoint lying on the other segment, which also covers
    // overlapping collinear segments and segments of zero length.
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0)))
        return true;
    if (d1 == 0 && inBox(p1x, p1y, p3x, p3y, p4x, p4y))
        return true;
    if (d2 == 0 && inBox(p2x, p2y, p3x, p3y, p4x, p4y))
        return true;
    if (d3 == 0 && inBox(p3x, p3y, p1x, p1y, p2x, p2y))
        return true;
    if (d4 == 0 && inBox(p4x, p4y, p1x, p1y, p2x, p2y))
        return true;
    return false;
}

struct Bounds
{
    // Starts inverted, so the first min and max take the first vertex, and a box that received no
    // vertex contains nothing.
    double minX = std::numeric_limits<double>::infinity(), minY = minX;
    double maxX = -std::numeric_limits<double>::infinity(), maxY = maxX;
};

struct GridPolygon
{
    Rings rings;
    Bounds bounds;
};

bool pointInAny(const std::vector<GridPolygon> &polygons, double x, double y)
{
    for (const auto &p : polygons) {
        // The strict box test is a cheap rejection that cannot change the answer, because a point
        // on the box's edge is at best on the polygon's boundary, which counts as outside here.
        if (p.bounds.minX < x && x < p.bounds.maxX && p.bounds.minY < y && y < p.bounds.maxY
            && pointInPolygon(p.rings, x, y, false))
            return true;
    }
    return false;
}

// Requires every vertex strictly inside and no segment touching any ring. The second pass is
// needed because a segment can leave through a notch or cross a hole while both of its ends are
// inside. A line with one vertex is decided by the first pass alone.
bool lineInPolygon(const Run &line, const GridPolygon &polygon)
{
    const std::size_t n = line.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
        double x = line[2 * i], y = line[2 * i + 1];
        if (!(polygon.bounds.minX < x && x < polygon.bounds.maxX && polygon.bounds.minY < y && y < polygon.bounds.maxY)
            || !pointInPolygon(polygon.rings, x, y, false))
            return false;
    }
    for (std::size_t i = 0; i + 1 < n; ++i) {
        for (const auto &ring : polygon.rings) {
            const std::size_t m = ring.size() / 2;
            if (m == 0)
                continue;
            for (std::size_t k = 0, j = m - 1; k < m; j = k++) {
                if (segmentsIntersect(line[2 * i], line[2 * i + 1], line[2 * i + 2], line[2 * i + 3], ring[2 * j],
                        ring[2 * j + 1], ring[2 * k], ring[2 * k + 1]))
                    return false;
            }
        }
    }
    return true;
}

// Shapes in a local plane.
struct Shape
{
    Run points;
    Rings lines;
    std::vector<Rings> polygons;
    bool empty() const { return points.empty() && lines.empty() && polygons.empty(); }
};

// A flat approximation around one origin: degrees are scaled by factors fixed for the origin's
// latitude, so it is most accurate near that origin. Results from different Planes must not be
// mixed.
struct Plane
{
    double lng0, lat0, kx, ky;
    Plane(double lng, double lat) : lng0(lng), lat0(lat)
    {
        double c = std::cos(lat * kPi / 180);
        // 1 - c * c is the squared sine of the latitude, so this correction is 1 at the equator
        // and grows towards the poles. The extra factor c in kx makes a degree of longitude at
        // latitude 60 about half as long as at the equator.
        double w2 = 1 / (1 - 0.0066943799901413165 * (1 - c * c));
        double w = std::sqrt(w2);
        double m = 111319.49079327357;
        kx = m * w * c;
        ky = m * w * w2 * 0.9933056200098587;
    }
    Run project(const Run &lngLat) const
    {
        Run out;
        out.reserve(lngLat.size());
        for (std::size_t i = 0; i + 1 < lngLat.size(); i += 2) {
            // Wrapping keeps neighbours across the antimeridian close: with the origin at -179, a
            // point at 179 differs by 358 degrees and lands 2 degrees to the west.
            out.push_back(wrapLongitude(lngLat[i] - lng0) * kx);
            out.push_back((lngLat[i + 1] - lat0) * ky);
        }
        return out;
    }
};

// True as soon as one vertex of b is in or on a polygon of a, which is enough to make the distance
// zero; it does not mean that b is fully contained. Overlaps with no vertex inside are left to the
// segment intersections in distanceTo.
bool covers(const Shape &a, const Shape &b)
{
    if (a.polygons.empty())
        return false;
    auto inside = [&](double x, double y) {
        for (const auto &p : a.polygons) {
            if (pointInPolygon(p, x, y, true))
                return true;
        }
        return false;
    };
    auto anyIn = [&](const Run &r) {
        for (std::size_t i = 0; i + 1 < r.size(); i += 2) {
            if (inside(r[i], r[i + 1]))
                return true;
        }
        return false;
    };
    if (anyIn(b.points))
        return true;
    for (const auto &l : b.lines) {
        if (anyIn(l))
            return true;
    }
    for (const auto &p : b.polygons) {
        for (const auto &r : p) {
            if (anyIn(r))
                return true;
        }
    }
    return false;
}

struct Segment
{
    double ax, ay, bx, by;
};

// Reduces all shapes to segments so that one distance routine serves them. Points and one-vertex
// lines become zero-length segments, and each ring gets its closing edge, which has zero length if
// the ring already repeats its first point.
std::vector<Segment> segments(const Shape &s)
{
    std::vector<Segment> out;
    for (std::size_t i = 0; i + 1 < s.points.size(); i += 2)
        out.push_back({ s.points[i], s.points[i + 1], s.points[i], s.points[i + 1] });
    for (const auto &l : s.lines) {
        const std::size_t n = l.size() / 2;
        if (n == 1)
            out.push_back({ l[0], l[1], l[0], l[1] });
        for (std::size_t i = 0; i + 1 < n; ++i)
            out.push_back({ l[2 * i], l[2 * i + 1], l[2 * i + 2], l[2 * i + 3] });
    }
    for (const auto &p : s.polygons) {
        for (const auto &r : p) {
            const std::size_t n = r.size() / 2;
            for (std::size_t i = 0; i + 1 < n; ++i)
                out.push_back({ r[2 * i], r[2 * i + 1], r[2 * i + 2], r[2 * i + 3] });
            if (n >= 2)
                out.push_back({ r[2 * (n - 1)], r[2 * (n - 1) + 1], r[0], r[1] });
        }
    }
    return out;
}

double pointSegment(double px, double py, const Segment &s)
{
    double dx = s.bx - s.ax, dy = s.by - s.ay;
    double len2 = dx * dx + dy * dy;
    // t is where the perpendicular from the point meets the line, as a fraction of the segment;
    // clamping moves it to the nearest end. For (6, 4) and the segment (0,0) to (3,0), t is 18 / 9
    // = 2, clamped to 1, and the distance is 5. Zero length uses t = 0 to avoid the division.
    double t = len2 == 0 ? 0 : ((px - s.ax) * dx + (py - s.ay) * dy) / len2;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (s.ax + t * dx), py - (s.ay + t * dy));
}

double segmentDistance(const Segment &p, const Segment &q)
{
    if (segmentsIntersect(p.ax, p.ay, p.bx, p.by, q.ax, q.ay, q.bx, q.by))
        return 0;
    // When two segments do not meet, their shortest connection has an endpoint of one of them at
    // one end, so these four distances are enough.
    return std::min({ pointSegment(p.ax, p.ay, q), pointSegment(p.bx, p.by, q), pointSegment(q.ax, q.ay, p),
        pointSegment(q.bx, q.by, p) });
}

double distanceTo(const Shape &a, const Shape &b)
{
    // Must come before the edge comparison: a shape deep inside a polygon meets none of its edges
    // and would otherwise get the distance to the outline.
    if (covers(a, b) || covers(b, a))
        return 0;
    // Compares every pair of segments, so the cost is the product of both counts unless a zero
    // ends it early. The result stays infinite if either side yields no segment.
    double best = std::numeric_limits<double>::infinity();
    const auto sa = segments(a), sb = segments(b);
    for (const auto &p : sa) {
        for (const auto &q : sb) {
            double d = segmentDistance(p, q);
            if (d < best) {
                best = d;
                if (best == 0)
                    return 0;
            }
        }
    }
    return best;
}

} // namespace

std::optional<GeoShapes> GeoShapes::parse(const Json &value)
{
    GeoShapes shapes;
    if (!collect(value, shapes))
        return std::nullopt;
    // Empty collections and an empty MultiPoint pass collect without adding anything, so they are
    // refused here.
    if (shapes.points.empty() && shapes.lines.empty() && shapes.polygons.empty())
        return std::nullopt;
    return shapes;
}

bool featureWithin(const FeatureGeometry &geometry, const GeoShapes &shapes)
{
    if (shapes.polygons.empty() || !geometry.rings)
        return false;
    // Width of the whole world in tile units at the feature's zoom. With extent 4096 and zoom 1 it
    // is 8192, and longitude 0 falls on 4096.
    const double worldSize = double(geometry.extent) * std::pow(2.0, geometry.z);
    std::vector<GridPolygon> polygons;
    double minX = std::numeric_limits<double>::infinity(), maxX = -minX;
    for (const auto &polygon : shapes.polygons) {
        GridPolygon gp;
        for (const auto &ring : polygon) {
            Run grid;
            for (std::size_t i = 0; i + 1 < ring.size(); i += 2) {
                double gx = std::round((ring[i] + 180) / 360 * worldSize);
                // The clamp keeps the Mercator formula finite, since at a pole the sine is 1 or -1
                // and the logarithm has no finite value.
                double lat = std::clamp(ring[i + 1], -85.0511287798066, 85.0511287798066);
                double s = std::sin(lat * kPi / 180);
                double gy = std::round((0.5 - std::log((1 + s) / (1 - s)) / (4 * kPi)) * worldSize);
                grid.push_back(gx);
                grid.push_back(gy);
            }
            gp.rings.push_back(std::move(grid));
        }
        if (!gp.rings.empty()) {
            // The first ring is taken as the outer one, and holes do not widen the bounds.
            const Run &outer = gp.rings.front();
            for (std::size_t i = 0; i + 1 < outer.size(); i += 2) {
                gp.bounds.minX = std::min(gp.bounds.minX, outer[i]);
                gp.bounds.maxX = std::max(gp.bounds.maxX, outer[i]);
                gp.bounds.minY = std::min(gp.bounds.minY, outer[i + 1]);
                gp.bounds.maxY = std::max(gp.bounds.maxY, outer[i + 1]);
            }
        }
        minX = std::min(minX, gp.bounds.minX);
        maxX = std::max(maxX, gp.bounds.maxX);
        polygons.push_back(std::move(gp));
    }
    const double ox = double(geometry.x) * geometry.extent, oy = double(geometry.y) * geometry.extent;
    const double half = worldSize / 2;
    // Moves x by one world width when it is more than half a world away from the polygons' range.
    // With a world of 8192 and a polygon from longitude 170 to 190, the range is 7964 to 8420; x =
    // 100 is 7864 below it and becomes 8292, which is inside.
    auto wrap = [&](double x) {
        if (x >= minX && x <= maxX)
            return x;
        if (x - minX > half)
            return x - worldSize;
        if (minX - x > half)
            return x + worldSize;
        if (x - maxX > half)
            return x - worldSize;
        if (maxX - x > half)
            return x + worldSize;
        return x;
    };
    // Stays false when the geometry has no usable vertex, so an empty feature is not reported as
    // within.
    bool tested = false;
    if (geometry.type == QLatin1String("Point")) {
        for (const auto &r : *geometry.rings) {
            for (std::size_t i = 0; i + 1 < r.size(); i += 2) {
                tested = true;
                if (!pointInAny(polygons, wrap(r[i] + ox), r[i + 1] + oy))
                    return false;
            }
        }
        return tested;
    }
    if (geometry.type == QLatin1String("LineString")) {
        for (const auto &r : *geometry.rings) {
            if (r.size() < 2)
                continue;
            tested = true;
            const double first = r[0] + ox;
            // One shift, taken from the first vertex, is applied to the whole line. Wrapping each
            // vertex by itself could tear a line apart where it crosses the wrap limit.
            const double shift = wrap(first) - first;
            Run line;
            line.reserve(r.size());
            for (std::size_t i = 0; i + 1 < r.size(); i += 2) {
                line.push_back(r[i] + ox + shift);
                line.push_back(r[i + 1] + oy);
            }
            bool inSome = false;
            // A line has to fit in a single polygon; one that runs from one polygon into an
            // adjoining one fails. Separate lines of the feature may use different polygons.
            for (const auto &p : polygons) {
                if (lineInPolygon(line, p)) {
                    inSome = true;
                    break;
                }
            }
            if (!inSome)
                return false;
        }
        return tested;
    }
    return false;
}

std::optional<double> featureDistance(const FeatureGeometry &geometry, const GeoShapes &shapes)
{
    if (!geometry.rings)
        return std::nullopt;
    const double n = std::pow(2.0, geometry.z);
    std::vector<Run> runs;
    for (const auto &r : *geometry.rings) {
        if (r.size() < 2)
            continue;
        Run ll;
        for (std::size_t i = 0; i + 1 < r.size(); i += 2) {
            // Inverse of the Web Mercator tile mapping. At zoom 1, the corner of tile (1, 1) gives
            // 1 / 2 * 360 - 180 = 0 for the longitude, and e = 0, hence latitude 0.
            double lng = (geometry.x + r[i] / double(geometry.extent)) / n * 360 - 180;
            double e = kPi * (1 - 2 * (geometry.y + r[i + 1] / double(geometry.extent)) / n);
            double lat = std::atan(std::sinh(e)) * 180 / kPi;
            ll.push_back(lng);
            ll.push_back(lat);
        }
        runs.push_back(std::move(ll));
    }
    if (runs.empty())
        return std::nullopt;
    // Both sides are projected with this same plane, centred on the feature because accuracy
    // matters most where it is.
    const Plane plane(runs[0][0], runs[0][1]);
    Shape feature;
    if (geometry.type == QLatin1String("Point")) {
        for (const auto &r : runs) {
            Run p = plane.project(r);
            feature.points.insert(feature.points.end(), p.begin(), p.end());
        }
    } else if (geometry.type == QLatin1String("LineString")) {
        for (const auto &r : runs)
            feature.lines.push_back(plane.project(r));
    } else {
        // Group rings into polygons by winding: the first kept ring's sign marks outer rings.
        int outerSign = 0;
        for (std::size_t k = 0; k < geometry.rings->size(); ++k) {
            const auto &ring = (*geometry.rings)[k];
            const std::size_t m = ring.size() / 2;
            if (m == 0)
                continue;
            double area = 0;
            // Shoelace sum in tile coordinates, twice the signed area; its sign gives the winding.
            // Rings of zero area have no winding and are dropped below.
            for (std::size_t i = 0, j = m - 1; i < m; j = i++)
                area += double(ring[2 * j]) * ring[2 * i + 1] - double(ring[2 * i]) * ring[2 * j + 1];
            if (area == 0)
                continue;
            int sign = area > 0 ? 1 : -1;
            Run ll;
            for (std::size_t i = 0; i < m; ++i) {
                double lng = (geometry.x + ring[2 * i] / double(geometry.extent)) / n * 360 - 180;
                double e = kPi * (1 - 2 * (geometry.y + ring[2 * i + 1] / double(geometry.extent)) / n);
                ll.push_back(lng);
                ll.push_back(std::atan(std::sinh(e)) * 180 / kPi);
            }
            if (outerSign == 0)
                outerSign = sign;
            // A ring wound like the first kept one starts a new polygon, and one wound the other
            // way becomes a hole of the latest polygon. Ring order therefore matters: holes must
            // follow their outer ring.
            if (sign == outerSign || feature.polygons.empty())
                feature.polygons.push_back(Rings { plane.project(ll) });
            else
                feature.polygons.back().push_back(plane.project(ll));
        }
    }
    // Reached, for example, when every ring of a polygon had zero area.
    if (feature.empty())
        return std::nullopt;
    Shape other;
    other.points = plane.project(shapes.points);
    for (const auto &l : shapes.lines)
        other.lines.push_back(plane.project(l));
    for (const auto &p : shapes.polygons) {
        Rings rs;
        for (const auto &r : p)
            rs.push_back(plane.project(r));
        other.polygons.push_back(std::move(rs));
    }
    return distanceTo(feature, other);
}

} // namespace vme
