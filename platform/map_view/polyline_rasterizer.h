#pragma once

#include <QColor>
#include <QImage>
#include <QPolygonF>

#include <utility>
#include <vector>

namespace quorvane {

// Strokes wide anti-aliased polylines with round caps and joins straight into an ARGB32 premultiplied image, the
// border and the line in one pass. A round-joined line is the set of points within half its width of the centre
// line, so each pixel needs only its distance to the nearest segment: it is gathered segment by segment over the
// rows each segment touches, then turned into the coverage of the border and of the line.
class PolylineRasterizer
{
public:
    // The image drawn into (device pixels); it must stay alive until the last drawPolyline(). Only the rows from
    // `firstRow` up to (not including) `endRow` are drawn (all when endRow is negative): rasterizers given disjoint
    // rows of one image may draw on separate threads.
    void begin(QImage *target, int firstRow = 0, int endRow = -1);
    // `points` in the image's pixels; `borderWidth` is added on each side of the line.
    void drawPolyline(
        const QPolygonF &points, double lineWidth, const QColor &color, double borderWidth, const QColor &borderColor);
    void end();

private:
    void gatherSegment(QPointF a, QPointF b, double reach);

    uchar *m_bits = nullptr; // the target's pixels
    qsizetype m_stride = 0;
    int m_width = 0;
    int m_firstRow = 0;
    int m_endRow = 0;
    // Squared distance to the line being drawn over the rows from m_firstRow, +inf where no segment came near; reset
    // after each line.
    std::vector<float> m_distance;
    // Per row (from m_firstRow), the column ranges the segments of the current line went over (they may overlap).
    std::vector<std::vector<std::pair<int, int>>> m_rowSpans;
    int m_top = 0;
    int m_bottom = -1;
};

} // namespace quorvane
