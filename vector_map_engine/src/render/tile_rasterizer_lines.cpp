/*
 * Draws the line features of a tile: paintLine evaluates the layer's style, has addLineRuns turn
 * each feature's rings into a painter path (clipped, offset and dashed as needed) and passes that
 * path to drawStroke. drawStroke then strokes it sharply or fills it through a blurred alpha mask.
 * Widths, offsets, blur and dash lengths are in display units, of which a tile spans 256, and
 * pixelScale converts them to device pixels. Point runs are flat float arrays of x, y pairs, so a
 * `count` parameter is the number of floats, twice the number of points. offsetLineRuns gives
 * offset geometry as plain point lists, without painting.
 */
#include "render/display_tile_data.h"
#include "render/tile_rasterizer.h"
#include "style/layer_kinds.h"

#include <algorithm>
#include <cmath>

namespace vme {

// Carries only what a solid pen can express. The blur, the clear mode and the snapping of sharp
// ends are not in the pen; drawStroke acts on those itself.
QPen StrokePaint::pen() const
{
    QPen pen(color, width, Qt::SolidLine, cap, join);
    if (join == Qt::MiterJoin) {
        // The style's limit is the ratio of miter length (outer tip to inner corner) to line width. The painter's
        // plain miter join measures from the join point and cuts the tip off instead of bevelling; its SVG miter
        // join bevels once the tip lies farther than limit x width / 2 from the join point, which is exactly where
        // the ratio exceeds the limit, so the ratio is handed to that join unchanged.
        pen.setJoinStyle(Qt::SvgMiterJoin);
        pen.setMiterLimit(miterLimit);
    }
    return pen;
}

// An unknown or empty name falls through to the flat cap, so a bad style value still gives a
// drawable pen.
Qt::PenCapStyle TileRasterizer::cap(const QString &name)
{
    if (name == QLatin1String("round"))
        return Qt::RoundCap;
    if (name == QLatin1String("square"))
        return Qt::SquareCap;
    return Qt::FlatCap;
}

// As with cap(), any other name gets a default, here the miter join, which pen() then turns into
// the SVG variant with its limit.
Qt::PenJoinStyle TileRasterizer::join(const QString &name)
{
    if (name == QLatin1String("round"))
        return Qt::RoundJoin;
    if (name == QLatin1String("bevel"))
        return Qt::BevelJoin;
    return Qt::MiterJoin;
}

// Converts a linear edge ramp `feather` wide into the Gaussian sigma of equal variance: a box of
// width f has variance f² / 12. One device pixel's own box is subtracted first, because
// antialiasing already softens the edge that much. Below 0.75 device pixels the blur is dropped.
// At scale 1 a feather of 4 gives sqrt(15 / 12) = 1.12 and is kept, while 2 gives sqrt(3 / 12) =
// 0.5 and yields nullopt.
std::optional<double> TileRasterizer::blurFilter(double feather, double pixelScale)
{
    const double p = 1 / pixelScale;
    const double v = std::max(0.0, feather * feather - p * p);
    const double sigma = std::sqrt(v / 12);
    if (!(sigma * pixelScale >= 0.75))
        return std::nullopt;
    return sigma;
}

// Evaluates the layer for one context and returns nullopt when nothing would show. The same
// function serves the whole tile with a zoom-only context and single features with their own, so
// both paths of paintLine agree on widths and blur.
std::optional<LineStyle> TileRasterizer::lineStyle(
    const LineThemeLayer &layer, const EvalContext &context, double pixelScale)
{
    const double p = 1 / pixelScale;
    LineStyle style;
    style.width = layer.width.eval(context);
    // The test is negated so that a NaN width is rejected too; the opacity and alpha tests below
    // work the same way.
    if (!(style.width > 0))
        return std::nullopt;
    const double opacity = std::clamp(layer.opacity.eval(context), 0.0, 1.0);
    if (!(opacity > 0))
        return std::nullopt;
    Color color = withOpacity(layer.color.eval(context), opacity);
    if (!(color.a > 0))
        return std::nullopt;
    style.gapWidth = layer.gapWidth.eval(context);
    style.blur = std::max(0.0, layer.blur ? layer.blur->eval(context) : 0.0);
    style.miterLimit = std::max(0.0, layer.miterLimit ? layer.miterLimit->eval(context) : 2.0);
    style.paint.width = style.width;
    style.paint.cap = cap(layer.cap.eval(context));
    style.paint.join = join(layer.join.eval(context));
    style.paint.miterLimit = style.miterLimit;
    // Lines with a gap are left out here, because paintLine works out their blur from the outer
    // and eraser widths. For the others the stroke is narrowed by the ramp f, so that stroke plus
    // ramp together span width + p. Width 4 and blur 1 at scale 1 give g = 2, h = 2.5, f = 2 and a
    // stroke of 3.
    if (style.blur > 0 && style.gapWidth <= 0) {
        const double g = style.blur + p;
        const double h = (style.width + p) / 2;
        const double f = std::min(g, h);
        style.paint.width = style.width + p - f;
        style.paint.blurSigma = blurFilter(f, pixelScale);
        // The ramp cannot be wider than half the line, so blur beyond that fades the whole line
        // instead. Width 4 and blur 9 at scale 1 give g = 10 and h = 2.5, leaving a quarter of the
        // alpha.
        if (g > h)
            color.a *= h / g;
    }
    style.paint.color = toQColor(color);
    if (layer.dasharray)
        style.dashArray = layer.dasharray->eval(context);
    // Only undashed lines get their ends snapped to pixel edges; snapping the ends of single
    // dashes would change their lengths. Fewer than two entries count as undashed, the same test
    // paintLine uses.
    style.paint.sharpEnds = !(style.dashArray && style.dashArray->size() >= 2);
    style.offset = layer.offset ? layer.offset->eval(context) : 0.0;
    // A non-finite offset would spread into every shifted point, so it counts as no offset.
    if (!std::isfinite(style.offset))
        style.offset = 0;
    return style;
}

namespace {

// Moves each open run's end along its last segment until the end's main coordinate lies on a device pixel edge.
QPainterPath withEndsOnPixelEdges(const QPainterPath &path, double scale)
{
    QPainterPath out = path;
    const int count = out.elementCount();
    // Moves one end in proportion along its segment, so the direction stays the same. With scale
    // 2, an end at x = 10.3 on a horizontal segment from 0 sits at device 20.6, is rounded to 21
    // and moves to 10.5.
    const auto snap = [&](int end, int inner) {
        const QPointF p = out.elementAt(end), q = out.elementAt(inner);
        const double dx = p.x() - q.x(), dy = p.y() - q.y();
        // The longer axis is the one the flat end faces most directly, and dividing by it keeps
        // the shift small. When both differences are zero the segment has no direction and the end
        // stays put.
        const bool alongX = std::abs(dx) >= std::abs(dy);
        const double d = alongX ? dx : dy;
        if (!(std::abs(d) > 0))
            return;
        const double coordinate = (alongX ? p.x() : p.y()) * scale;
        const double shift = (std::round(coordinate) - coordinate) / scale / d;
        if (std::isfinite(shift))
            out.setElementPositionAt(end, p.x() + dx * shift, p.y() + dy * shift);
    };
    for (int start = 0; start < count;) {
        int end = start + 1;
        while (end < count && !out.elementAt(end).isMoveTo())
            ++end;
        const int last = end - 1;
        // Skips single points, runs ending in a curve, and runs that return to their start, which
        // have no open ends to snap.
        if (last > start && out.elementAt(last).isLineTo()
            && QPointF(out.elementAt(last)) != QPointF(out.elementAt(start))) {
            snap(start, start + 1);
            snap(last, last - 1);
        }
        start = end;
    }
    return out;
}

} // namespace

// Paints one path with the tile's painter. A paint with `clear` set erases instead of colouring,
// which paintLine uses to cut the gap out of a cased line while a layer is open.
void TileRasterizer::drawStroke(TileCanvas &canvas, const QPainterPath &givenPath, const StrokePaint &paint)
{
    QPainter &painter = canvas.painter();
    const double scale = canvas.pixelScale();
    const bool snapEnds = paint.sharpEnds && paint.cap == Qt::FlatCap;
    const QPainterPath snapped = snapEnds ? withEndsOnPixelEdges(givenPath, scale) : QPainterPath();
    const QPainterPath &path = snapEnds ? snapped : givenPath;
    std::optional<double> sigma = paint.blurSigma;
    if (sigma) {
        const QRectF bounds = path.boundingRect();
        // Paths lying wholly on one horizontal or vertical line lose the blur when they hold two
        // or more subpaths, as a dashed straight line does. Counting stops at the second subpath,
        // since more make no difference.
        if (bounds.width() == 0 || bounds.height() == 0) {
            int contours = 0;
            for (int i = 0; i < path.elementCount() && contours < 2; ++i)
                contours += path.elementAt(i).isMoveTo() ? 1 : 0;
            if (contours >= 2)
                sigma.reset();
        }
    }
    if (paint.clear)
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
    if (!sigma) {
        if (paint.width * scale <= 1.0001 && !paint.clear) {
            // The painter draws strokes up to one device pixel wide as hairlines, which carry one pixel of ink per
            // row or column instead of per unit of length: the outline is filled instead, at its true coverage.
            QPainterPathStroker stroker(paint.pen());
            painter.fillPath(stroker.createStroke(path), paint.color);
        } else {
            painter.strokePath(path, paint.pen());
        }
        if (paint.clear)
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        return;
    }
    // A blurred edge: the stroke drawn into an alpha mask, blurred, then filled with the colour through it. The mask
    // reaches three blur radii past the tile, so that ink beyond the edge blurs back in as on the neighbour tile;
    // only the fill through it is cut to the tile.
    const double s = canvas.pixelScale();
    // The furthest ink from the path is a miter tip, at up to miterLimit times half the width,
    // followed by the blur tail and one device pixel. Width 4, limit 2 and sigma 1 at scale 1 give
    // 4 + 3 + 1 = 8.
    const double reach = paint.width / 2 * std::max(1.0, paint.miterLimit) + 3 * *sigma + 1 / s;
    const QRect rect = canvas.deviceRectOf(
        path.boundingRect().adjusted(-reach, -reach, reach, reach), int(std::ceil(3 * *sigma * s)) + 1);
    if (rect.isEmpty())
        return;
    QImage mask(rect.size(), QImage::Format_Alpha8);
    mask.fill(0);
    {
        // This painter lives in its own block so that it has finished with the mask before
        // blurAlphaMask changes the image.
        QPainter mp(&mask);
        mp.setRenderHint(QPainter::Antialiasing);
        // The shift comes before the scale because rect is in device pixels while the path is in
        // display units.
        mp.translate(-rect.left(), -rect.top());
        mp.scale(s, s);
        // Drawn fully opaque so that the mask holds pure coverage; the paint's own alpha is
        // applied once, when the mask is filled.
        StrokePaint opaque = paint;
        opaque.color = QColor(0, 0, 0, 255);
        mp.strokePath(path, opaque.pen());
    }
    blurAlphaMask(mask, *sigma * s);
    canvas.drawMask(mask, rect.topLeft(), paint.clear ? QColor(0, 0, 0, 255) : paint.color);
    if (paint.clear)
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// Paints one line layer of a tile and returns whether any feature reached the drawing step. Point
// features are passed over.
bool TileRasterizer::paintLine(
    TileCanvas &canvas, const LineThemeLayer &layer, const DisplayTileData &data, double styleZoom, double pixelScale)
{
    const double p = 1 / pixelScale;
    const QPointF translate = translateOf(layer.translate, styleZoom);
    const auto zoomOnly = [](const auto &prop) { return prop.isConstant || prop.zoomOnly; };
    const auto optionalZoomOnly = [&](const auto &prop) { return !prop || zoomOnly(*prop); };
    const bool dashZoomOnly = !layer.dasharray || layer.dasharray->constantValue || layer.dasharray->zoomOnly;
    std::optional<LineStyle> tileStyle;
    // When no property depends on the feature, one style is evaluated for the whole tile and
    // shared, and a layer that cannot show returns before any feature is visited. Each property
    // that lineStyle reads must be tested here; a feature-dependent one left out would be
    // evaluated without its feature.
    if (!layer.pattern && zoomOnly(layer.color) && zoomOnly(layer.width) && zoomOnly(layer.opacity)
        && zoomOnly(layer.gapWidth) && zoomOnly(layer.cap) && zoomOnly(layer.join) && dashZoomOnly
        && optionalZoomOnly(layer.offset) && optionalZoomOnly(layer.blur) && optionalZoomOnly(layer.miterLimit)) {
        tileStyle = lineStyle(layer, EvalContext(styleZoom), pixelScale);
        if (!tileStyle)
            return false;
    }
    // Blurred strokes are gathered into one path so that the tile needs a single mask and blur.
    // This is limited to opaque colours, because translucent strokes painted one by one add up
    // where they overlap, which a shared mask would not show.
    const bool batching
        = tileStyle && tileStyle->paint.blurSigma && tileStyle->paint.color.alpha() >= 255 && tileStyle->gapWidth <= 0;
    QPainterPath batch;
    bool batched = false;
    bool drew = false;
    std::vector<double> dashes;
    eachFeature(
        layer, data, std::nullopt,
        [&](const PreparedFeature &feature, const EvalContext &context, const DataTileTransform &transform,
            const ClipRect *clip) {
            if (feature.type == PreparedGeomType::point)
                return;
            std::optional<LineStyle> featureStyle;
            if (!tileStyle) {
                featureStyle = lineStyle(layer, context, pixelScale);
                if (!featureStyle)
                    return;
            }
            const LineStyle &style = tileStyle ? *tileStyle : *featureStyle;
            const std::vector<double> *dashArray = nullptr;
            if (style.dashArray && style.dashArray->size() >= 2) {
                dashes.clear();
                // Dash entries are multiples of the line width: [2, 1] at width 3 becomes 6 and 3
                // display units. The buffer is reused between features, so dashArray points at
                // valid lengths only until the next one.
                for (const double entry : *style.dashArray)
                    dashes.push_back(std::clamp(std::isfinite(entry) ? entry * style.width : 0.01, 0.01, 4096.0));
                dashArray = &dashes;
            }
            QPainterPath own;
            QPainterPath &path = batching ? batch : own;
            addLineRuns(path, feature, transform, clip, dashArray, style.offset);
            if (batching)
                batched = true;
            // A line with a gap is one wide stroke with its middle erased. Width 2 and gap 6 give
            // an outer stroke of 10 and an eraser of 6, leaving two bands of 2. Both go into a
            // layer of their own, as the eraser would otherwise clear what was painted before. The
            // layer's margin covers miter tips, which reach miterLimit / 2 times the outer width.
            if (style.gapWidth > 0) {
                const double w = style.width;
                const double gap = style.gapWidth;
                const double grow = std::max(style.miterLimit / 2, 2.0) * (2 * w + gap);
                canvas.beginLayer(path.boundingRect().adjusted(-grow, -grow, grow, grow));
                StrokePaint outer = style.paint;
                outer.width = 2 * w + gap;
                StrokePaint eraser = style.paint;
                eraser.clear = true;
                eraser.width = gap;
                // The ramp is limited to one band's width. Only the outer stroke is blurred; the
                // eraser keeps sharp edges and is narrowed by the same amount. A flat eraser
                // becomes square, since the outer blur spills past the line's end and would
                // otherwise close the gap there.
                if (style.blur > 0) {
                    const double f = std::min(style.blur + p, w);
                    outer.width = (2 * w + gap) - (f - p);
                    outer.blurSigma = blurFilter(f, pixelScale);
                    eraser.width = std::max(0.0, gap - (f - p));
                    if (eraser.cap == Qt::FlatCap)
                        eraser.cap = Qt::SquareCap;
                }
                drawStroke(canvas, path, outer);
                // A pen of width 0 is a one-pixel cosmetic pen in Qt, not an invisible one, so a
                // vanished gap must skip the eraser.
                if (eraser.width > 0)
                    drawStroke(canvas, path, eraser);
                canvas.endLayer();
            } else if (!batching) {
                drawStroke(canvas, path, style.paint);
            }
            drew = true;
        },
        translate, styleZoom);
    // The shared path can only be drawn once every feature has been added to it.
    if (batching && batched)
        drawStroke(canvas, batch, tileStyle->paint);
    return drew;
}

// ---- Runs ----

void TileRasterizer::addLineRuns(QPainterPath &path, const PreparedFeature &feature, const DataTileTransform &transform,
    const ClipRect *clip, const std::vector<double> *dashArray, double offset)
{
    if (!feature.rings)
        return;
    const bool polygon = feature.type == PreparedGeomType::polygon;
    const auto addPart = [&](const float *c, std::size_t count, bool closed, bool clipped, double begin) {
        const DataTileTransform *t = &transform;
        std::vector<float> moved;
        // offsetRun returns points already in display units, so the identity transform replaces
        // the tile's from here on; applying both would map them twice. `moved` owns the points
        // that c then refers to.
        if (offset != 0) {
            moved = offsetRun(c, count, transform, closed, offset);
            c = moved.data();
            count = moved.size();
            t = &DataTileTransform::identity;
        }
        if (!dashArray)
            addRun(path, c, count, *t, closed);
        else
            dashRun(path, c, count, *t, *dashArray, closed, clipped ? begin * transform.scale : 0.0);
    };
    for (const std::span<const float> part : *feature.rings) {
        if (!clip) {
            addPart(part.data(), part.size(), polygon, false, 0);
            continue;
        }
        const ClippedRuns runs = clipPolyline(part, *clip, polygon);
        for (std::size_t i = 0; i < runs.size(); ++i)
            addPart(runs.runs[i].data(), runs.runs[i].size(), runs.closed[i], true, runs.beginDistances[i]);
    }
}

// Adds a solid run as one subpath. Fewer than two points add nothing, which also covers the empty
// result of offsetRun.
void TileRasterizer::addRun(
    QPainterPath &path, const float *c, std::size_t count, const DataTileTransform &t, bool closed)
{
    const std::size_t n = count / 2;
    if (n < 2)
        return;
    path.moveTo(t.mapX(c[0]), t.mapY(c[1]));
    for (std::size_t i = 1; i < n; ++i)
        path.lineTo(t.mapX(c[2 * i]), t.mapY(c[2 * i + 1]));
    if (closed)
        path.closeSubpath();
}

namespace {

// Where a dash pattern stands: the entry, whether it is a dash, and how much of the entry is left.
struct DashState
{
    const std::vector<double> &dashes;
    double period = 0;
    std::size_t entry = 0;
    bool on = true;
    double remaining = 0;

    void step()
    {
        entry = (entry + 1) % dashes.size();
        on = !on;
        remaining = dashes[entry];
    }

    // Moves `length` along the pattern without drawing.
    void skip(double length)
    {
        if (length < remaining) {
            remaining -= length;
            return;
        }
        length -= remaining;
        step();
        // A whole period (doubled for an odd count) brings the pattern back to the same entry and state.
        length = std::fmod(length, period);
        while (length >= remaining) {
            length -= remaining;
            step();
        }
        remaining -= length;
    }
};

} // namespace

// Walks the run segment by segment, drawing the dashes and advancing the pattern over whatever is
// not drawn, so the phase at any point depends only on the distance covered.
void TileRasterizer::dashRun(QPainterPath &path, const float *c, std::size_t count, const DataTileTransform &t,
    const std::vector<double> &dashArray, bool closed, double startDistance)
{
    const std::size_t n = count / 2;
    if (n < 2 || dashArray.empty())
        return;
    std::vector<double> dashes(dashArray.size());
    double sum = 0;
    for (std::size_t i = 0; i < dashes.size(); ++i) {
        // The painter's bounds of 0.01 to 4096 display units per entry, so that any input stays bounded work.
        dashes[i] = std::isfinite(dashArray[i]) ? std::clamp(dashArray[i], 0.01, 4096.0) : 0.01;
        sum += dashes[i];
    }
    if (!(sum > 0) || !std::isfinite(sum)) {
        addRun(path, c, count, t, closed);
        return;
    }
    // With an odd count, dashes and gaps swap roles on each pass, so only two passes repeat the
    // pattern: [4, 2, 1] has a period of 14.
    DashState state { dashes, sum * (dashes.size() % 2 == 1 ? 2 : 1), 0, true, dashes[0] };
    if (startDistance > 0 && std::isfinite(startDistance)) {
        double r = std::fmod(startDistance, state.period);
        if (r < 0)
            r += state.period;
        while (r >= state.remaining) {
            r -= state.remaining;
            state.step();
        }
        state.remaining -= r;
    }
    // Dashes are only built where they can show: the tile and a margin wider than any stroke reaches into it.
    constexpr double window = 4096;
    const ClipRect visible { -window, -window, 256 + window, 256 + window };
    SegmentClip segment;
    constexpr std::int64_t maxPieces = std::int64_t(1) << 16;
    // Counted over the whole run, not per segment, so many short segments cannot get round the
    // limit.
    std::int64_t pieces = 0;
    // Tells whether the current subpath belongs to the dash in progress. It stays set across a
    // vertex, so a dash that bends there is one subpath with a proper join.
    bool open = false;
    const std::size_t segments = closed ? n : n - 1;
    for (std::size_t i = 0; i < segments; ++i) {
        const std::size_t j = (i + 1) % n;
        const double x0 = t.mapX(c[2 * i]);
        const double y0 = t.mapY(c[2 * i + 1]);
        const double x1 = t.mapX(c[2 * j]);
        const double y1 = t.mapY(c[2 * j + 1]);
        const double length = std::hypot(x1 - x0, y1 - y0);
        // Avoids dividing by a zero length below; such a segment does not move the pattern.
        if (!(length > 0) || !std::isfinite(length))
            continue;
        double at = 0;
        double end = length;
        // Out of view, but its length must still pass through the pattern, or the dashes after it
        // would shift.
        if (!segment.clip(visible, x0, y0, x1 - x0, y1 - y0) || segment.t1 <= segment.t0) {
            state.skip(length);
            open = false;
            continue;
        }
        if (segment.t0 > 0) {
            at = segment.t0 * length;
            state.skip(at);
            open = false;
        }
        end = segment.t1 * length;
        // With dashes 6 and 3, a segment of 10 draws 0 to 6, leaves 6 to 9 empty and draws 9 to
        // 10. The entry then has 5 left, and the loop stops without stepping so that the next
        // segment goes on with it.
        while (at < end) {
            // Bounded work: past this many pieces the dashes are far below a pixel and the rest is left out.
            if (++pieces > maxPieces)
                return;
            const double u = std::min(state.remaining, end - at);
            const double v = at + u;
            if (state.on) {
                if (!open) {
                    path.moveTo(x0 + (x1 - x0) * at / length, y0 + (y1 - y0) * at / length);
                    open = true;
                }
                path.lineTo(x0 + (x1 - x0) * v / length, y0 + (y1 - y0) * v / length);
            }
            state.remaining -= u;
            if (state.remaining > 0 && v >= end)
                break;
            state.step();
            if (!state.on)
                open = false;
            at = v;
        }
        if (end < length) {
            state.skip(length - end);
            open = false;
        }
    }
}

// Returns the run shifted sideways by `o` display units, or nothing when fewer than two distinct
// points remain. With a positive offset, a line heading towards +x moves towards +y.
std::vector<float> TileRasterizer::offsetRun(
    const float *c, std::size_t count, const DataTileTransform &t, bool closed, double o)
{
    std::vector<double> xs;
    std::vector<double> ys;
    xs.reserve(count / 2);
    ys.reserve(count / 2);
    for (std::size_t i = 0; i + 1 < count; i += 2) {
        const double x = t.mapX(c[i]);
        const double y = t.mapY(c[i + 1]);
        // Repeated points would give segments of no length, which have no normal to shift along.
        if (!xs.empty() && xs.back() == x && ys.back() == y)
            continue;
        xs.push_back(x);
        ys.push_back(y);
    }
    // A ring that repeats its first point loses the copy, because the wrap-around segment already
    // leads back there.
    if (closed && xs.size() >= 2 && xs.back() == xs.front() && ys.back() == ys.front()) {
        xs.pop_back();
        ys.pop_back();
    }
    const std::size_t count2 = xs.size();
    if (count2 < 2)
        return {};
    const std::size_t m = closed ? count2 : count2 - 1;
    std::vector<double> nx(m), ny(m), len(m);
    for (std::size_t i = 0; i < m; ++i) {
        const std::size_t j = (i + 1) % count2;
        const double dx = xs[j] - xs[i];
        const double dy = ys[j] - ys[i];
        len[i] = std::hypot(dx, dy);
        const double l = len[i] > 0 ? len[i] : 1;
        nx[i] = -dy / l;
        ny[i] = dx / l;
    }
    std::vector<float> out;
    out.reserve(count2 * 4);
    const auto push = [&out](double x, double y) {
        out.push_back(float(x));
        out.push_back(float(y));
    };
    for (std::size_t i = 0; i < count2; ++i) {
        const std::optional<std::size_t> in
            = i > 0 ? std::optional(i - 1) : (closed ? std::optional(m - 1) : std::nullopt);
        const std::optional<std::size_t> outSeg = i < m ? std::optional(i) : std::nullopt;
        const double px = xs[i];
        const double py = ys[i];
        if (!in || !outSeg) {
            const std::size_t seg = in ? *in : *outSeg;
            push(px + o * nx[seg], py + o * ny[seg]);
            continue;
        }
        const double ax = nx[*in], ay = ny[*in], bx = nx[*outSeg], by = ny[*outSeg];
        // Positive when the line turns towards the side it is shifted to, so that the vertex lies
        // on the inside of the bend. There, the shared corner moves back along both segments by
        // |o| times the tangent of half the turn, which must fit in the shorter one. On the
        // outside, w >= 1 allows turns up to 120 degrees, keeping the corner within 2 |o| of the
        // vertex.
        const double cross = (ax * by - ay * bx) * o;
        const double sx = ax + bx;
        const double sy = ay + by;
        const double w = sx * sx + sy * sy;
        bool miter;
        if (cross > 0)
            miter = w > 0
                && std::abs(o) * std::sqrt(std::max(0.0, 4 - w)) / std::sqrt(w) <= std::min(len[*in], len[*outSeg]);
        else
            miter = w >= 1;
        // For a right turn at (10, 0) from +x to +y with o = 3, the normals sum to (-1, 1), w is 2
        // and the corner lands on (7, 3). Otherwise each segment's own shifted end is kept, which
        // also handles a full reversal, where w is 0.
        if (miter) {
            push(px + sx * (2 * o / w), py + sy * (2 * o / w));
        } else {
            push(px + o * ax, py + o * ay);
            push(px + o * bx, py + o * by);
        }
    }
    return out;
}

// Each pair holds whether the run is closed and its points in display units. A part too short to
// offset still yields an entry, with no points.
std::vector<std::pair<bool, std::vector<float>>> TileRasterizer::offsetLineRuns(const TileKey &display,
    const TileKey &data, std::int64_t extent, const PreparedFeature &feature, QPointF translate, double offset)
{
    std::vector<std::pair<bool, std::vector<float>>> out;
    if (!feature.rings)
        return out;
    const DataTileTransform t = DataTileTransform::forDisplay(display, data, extent).translated(translate);
    const std::int64_t d = display.z - data.z;
    std::optional<ClipRect> clip;
    // Data from a deeper zoom is cut to its own tile. Data from two or more levels up is cut to
    // the display tile plus 64 units, with that window mapped back into data units. In between, no
    // clipping is done.
    if (d < 0)
        clip = ClipRect { 0, 0, double(extent), double(extent) };
    else if (d >= 2)
        clip = ClipRect { (-64 - t.dx) / t.scale, (-64 - t.dy) / t.scale, (320 - t.dx) / t.scale,
            (320 - t.dy) / t.scale };
    // A feature wholly inside the window skips clipping, which also keeps its polygon rings
    // closed.
    if (clip && clip->containsBounds(feature.minX, feature.minY, feature.maxX, feature.maxY))
        clip.reset();
    const bool polygon = feature.type == PreparedGeomType::polygon;
    for (const std::span<const float> part : *feature.rings) {
        if (!clip) {
            out.emplace_back(polygon, offsetRun(part.data(), part.size(), t, polygon, offset));
            continue;
        }
        const ClippedRuns runs = clipPolyline(part, *clip, polygon);
        for (std::size_t i = 0; i < runs.size(); ++i)
            out.emplace_back(
                runs.closed[i], offsetRun(runs.runs[i].data(), runs.runs[i].size(), t, runs.closed[i], offset));
    }
    return out;
}

} // namespace vme
