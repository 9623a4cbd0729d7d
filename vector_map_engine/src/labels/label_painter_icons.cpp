// Icons fitted around their text, with stretchable zones and a content box.
#include "labels/label_placement.h"
#include "style/layer_kinds.h"
#include "text/label_painter.h"

#include <algorithm>
#include <cmath>

namespace vme {

// Fits an icon around a text rectangle, one axis at a time. fitIcon widens the text's bounds by
// offset and padding, and fitAxis turns each resulting interval into segments that pair sprite
// pixels with label positions. Pixels outside the stretch zones keep the icon's own scale, while
// the zones share the room that is left, so borders and corners are not distorted. With content 5
// to 15 of 20 pixels, all of it stretchable, scale 1 and a target of 0 to 40, the segments end up
// at -5 to 0, 0 to 40 and 40 to 45.
QList<LabelPainter::AxisSegment> LabelPainter::fitAxis(bool fit,
    const std::optional<QList<std::pair<double, double>>> &givenZones, double a, double b, double L, double cs,
    double ce, double f)
{
    const double centre = (a + b) / 2;
    if (!fit) {
        const double start = centre - f * L / 2;
        return { AxisSegment { 0, L, start, start + f * L } };
    }
    QList<std::pair<double, double>> zones
        = givenZones && !givenZones->isEmpty() ? *givenZones : QList<std::pair<double, double>> { { 0.0, L } };
    QList<double> stops { 0, L, cs, ce };
    for (const auto &[s, e] : std::as_const(zones)) {
        stops.append(std::clamp(s, 0.0, L));
        stops.append(std::clamp(e, 0.0, L));
    }
    std::sort(stops.begin(), stops.end());
    stops.erase(std::unique(stops.begin(), stops.end()), stops.end());
    auto stretchable = [&](double p, double q) {
        for (const auto &[s, e] : std::as_const(zones)) {
            if (s <= p && q <= e)
                return true;
        }
        return false;
    };
    double stretchTotal = 0, fixedTotal = 0;
    for (qsizetype i = 0; i + 1 < stops.size(); ++i) {
        const double p = stops[i], q = stops[i + 1];
        // Only intervals inside the content box decide the scale, because that box is what has to
        // cover the target; zones outside it still stretch by the same factor later.
        if (p >= cs && q <= ce)
            (stretchable(p, q) ? stretchTotal : fixedTotal) += q - p;
    }
    // When the fixed parts alone exceed the target the zones collapse to zero width rather than
    // turn negative.
    const double stretchScale = stretchTotal > 0 ? std::max((b - a - fixedTotal * f) / stretchTotal, 0.0) : f;
    QList<AxisSegment> segments;
    double pos = 0;
    std::optional<double> contentOffset;
    std::optional<bool> previous;
    for (qsizetype i = 0; i + 1 < stops.size(); ++i) {
        const double p = stops[i], q = stops[i + 1];
        if (p == cs)
            contentOffset = pos;
        const bool s = stretchable(p, q);
        // Neighbours of the same kind share one scale, so they merge: a cut made only by the
        // content box adds no segment.
        if (previous && *previous == s && !segments.isEmpty()) {
            segments.last().sourceEnd = q;
        } else {
            segments.append(AxisSegment { p, q, pos, pos });
        }
        previous = s;
        pos += (q - p) * (s ? stretchScale : f);
        segments.last().destinationEnd = pos;
    }
    // A content box that starts at the sprite's far edge begins no interval, so the loop above has
    // not met it.
    if (L <= cs)
        contentOffset = pos;
    const double offset = contentOffset.value_or(0);
    // With a stretch the content's start lands on a; without one the icon keeps its scale and the
    // content's middle lands on the target's centre.
    const double origin = stretchTotal > 0 ? a - offset : centre - (offset + (ce - cs) * f / 2);
    QList<AxisSegment> out;
    for (AxisSegment segment : std::as_const(segments)) {
        if (segment.sourceEnd > segment.sourceStart) {
            segment.destinationStart += origin;
            segment.destinationEnd += origin;
            out.append(segment);
        }
    }
    return out;
}

DrawableIcon LabelPainter::fitIcon(const DrawableIcon &icon, const QString &mode, const SymbolThemeLayer &layer,
    const EvalContext &context, const QRectF &text, double rotation, QPointF iconPoint)
{
    const vme::Sprite &sprite = icon.sprite;
    const double scale = icon.size / (sprite.pixelRatio > 0 ? sprite.pixelRatio : 1.0);
    const std::vector<double> &p = layer.iconTextFitPadding.eval(context);
    const double firstPad = p.empty() ? 0.0 : p[0];
    // Each missing side takes the first value, not that of the opposite side: {2, 5} gives right 5
    // and 2 elsewhere.
    const double top = firstPad, right = p.size() > 1 ? p[1] : firstPad, bottom = p.size() > 2 ? p[2] : firstPad,
                 left = p.size() > 3 ? p[3] : firstPad;
    const std::vector<double> &o = layer.iconOffset.eval(context);
    const double ox = o.empty() ? 0.0 : o[0] * icon.size, oy = o.size() == 2 ? o[1] * icon.size : 0.0;
    const bool fitX = mode != QLatin1String("height"), fitY = mode != QLatin1String("width");
    // An axis that is not fitted gets no padding; its interval only supplies the centre for the
    // icon.
    const double x0 = text.left() + ox - (fitX ? left : 0), x1 = text.right() + ox + (fitX ? right : 0);
    const double y0 = text.top() + oy - (fitY ? top : 0), y1 = text.bottom() + oy + (fitY ? bottom : 0);
    const QRectF content = sprite.content ? *sprite.content : QRectF(0, 0, sprite.width, sprite.height);
    const auto xs = fitAxis(fitX, sprite.stretchX, x0, x1, sprite.width, content.left(), content.right(), scale);
    const auto ys = fitAxis(fitY, sprite.stretchY, y0, y1, sprite.height, content.top(), content.bottom(), scale);
    DrawableIcon out = icon;
    out.anchor = iconPoint;
    out.rotation = rotation;
    // The copy may carry the mesh of an earlier fit, which would not match the new rectangle.
    out.mesh.reset();
    if (xs.isEmpty() || ys.isEmpty()) {
        out.rectangle = QRectF();
        return out;
    }
    out.rectangle = QRectF(QPointF(xs.first().destinationStart, ys.first().destinationStart),
        QPointF(xs.last().destinationEnd, ys.last().destinationEnd));
    // One segment on each axis is plain scaling, which the rectangle alone describes.
    if (xs.size() == 1 && ys.size() == 1)
        return out;
    IconMesh mesh;
    // n segments give n + 1 stops, and each texture stop is shifted by the sprite's place in the
    // sheet.
    mesh.xStops.append(xs.first().destinationStart);
    mesh.textureXStops.append(sprite.x + xs.first().sourceStart);
    for (const AxisSegment &s : xs) {
        mesh.xStops.append(s.destinationEnd);
        mesh.textureXStops.append(sprite.x + s.sourceEnd);
    }
    mesh.yStops.append(ys.first().destinationStart);
    mesh.textureYStops.append(sprite.y + ys.first().sourceStart);
    for (const AxisSegment &s : ys) {
        mesh.yStops.append(s.destinationEnd);
        mesh.textureYStops.append(sprite.y + s.sourceEnd);
    }
    out.mesh = std::move(mesh);
    return out;
}

} // namespace vme
