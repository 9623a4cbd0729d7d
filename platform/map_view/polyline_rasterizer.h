#pragma once

#include <QColor>
#include <QImage>
#include <QPolygonF>

#include <cstdint>
#include <memory>
#include <vector>

namespace quorvane {

// Strokes wide anti-aliased polylines with round caps and joins straight into an ARGB32 premultiplied image, the
// border and the line in one pass. A round-joined line is the set of points within half its width of the centre
// line, so each pixel needs only its distance to the nearest segment: it is gathered segment by segment over the
// rows each segment touches, then turned into the colour laid over the pixel through a table by distance.
//
// The lines are first given, then drawn together strip of rows by strip of rows: every line (in the order given) is
// drawn over one strip before the next strip is started, so that the strip's pixels and distances stay in the
// processor's cache. Strips share no pixels and may be drawn on separate threads.
class PolylineRasterizer
{
public:
    PolylineRasterizer();
    ~PolylineRasterizer();
    PolylineRasterizer(const PolylineRasterizer &) = delete;
    PolylineRasterizer &operator=(const PolylineRasterizer &) = delete;

    // Forgets the lines given so far.
    void clear();
    // A line to draw, `points` in the target's pixels; `borderWidth` is added on each side of the line. A zero width
    // draws no line (only its border, if any).
    void addPolyline(
        const QPolygonF &points, double lineWidth, const QColor &color, double borderWidth, const QColor &borderColor);
    bool isEmpty() const { return m_lines.empty(); }
    qsizetype pointCount() const { return qsizetype(m_points.size()); }

    // Draws the lines given into `target` (ARGB32 premultiplied, device pixels), in order, on up to `threads` threads
    // (the calling thread is one of them; helpers come from the global thread pool when it has room).
    void draw(QImage *target, int threads = 1);

    static constexpr int stripHeight = 16;
    static constexpr int stepsPerPixel = 128;
    // Pixels are gathered and composed in blocks of this many columns.
    static constexpr int blockWidth = 32;

private:
    // What a line puts over a pixel by the pixel's distance to its centre line: border and line together as one
    // premultiplied colour, in steps of 1/steps pixel. One per set of widths and colours, kept from one drawing
    // to the next (a map has few).
    struct Shade
    {
        double inner = 0; // half the line's width
        double outer = 0; // the border's outer edge (inner when there is no border)
        bool line = false;
        bool border = false;
        std::uint32_t linePixel = 0; // premultiplied
        std::uint32_t edgePixel = 0;
        float reach = 0; // no pixel centre farther than this is touched
        float reach2 = 0;
        float steps = stepsPerPixel; // table entries per pixel of distance
        std::vector<std::uint32_t> colours;
    };
    struct Line
    {
        int shade;
        qsizetype first; // in m_points
        qsizetype count;
    };
    // One segment of one line (the same point twice for a one-point line), cut to the part that can reach the
    // target: its pixel coordinates are then small enough for single precision.
    struct Segment
    {
        std::uint32_t line;
        float ax, ay, bx, by;
    };
    struct Worker;

    int shadeFor(double inner, double outer, bool line, bool border, std::uint32_t linePixel, std::uint32_t edgePixel);
    void drawStrip(Worker &worker, int strip) const;
    void gather(Worker &worker, const Segment &segment, float reach) const;
    void compose(Worker &worker, const Line &line) const;

    std::vector<QPointF> m_points; // the points of every line
    std::vector<Line> m_lines;
    std::vector<Shade> m_shades;
    // Per strip of rows, the segments that reach it, in line order.
    std::vector<std::vector<Segment>> m_strips;
    std::vector<std::unique_ptr<Worker>> m_workers;
    // The target being drawn.
    uchar *m_bits = nullptr;
    qsizetype m_stride = 0;
    int m_width = 0;
    int m_height = 0;
};

} // namespace quorvane
