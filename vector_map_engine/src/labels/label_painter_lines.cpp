// Line labels: line fit, upright text with hysteresis, text along curved lines and the repeat distance.
#include "labels/label_placement.h"
#include "style/layer_kinds.h"
#include "text/label_painter.h"

#include <cmath>
#include <limits>

namespace vme {

namespace {

double wrapAngle(double a)
{
    if (!std::isfinite(a))
        return a;
    while (a > M_PI)
        a -= 2 * M_PI;
    while (a <= -M_PI)
        a += 2 * M_PI;
    return a;
}

// rotatedBounds of an angle given by its cosine and sine (not 0).
QRectF rotatedBoundsOf(const QRectF &rect, QPointF pivot, double c, double s)
{
    const QPointF d = rect.center() - pivot;
    const QPointF centre(pivot.x() + d.x() * c - d.y() * s, pivot.y() + d.x() * s + d.y() * c);
    const double w = rect.width() * std::abs(c) + rect.height() * std::abs(s);
    const double h = rect.width() * std::abs(s) + rect.height() * std::abs(c);
    return QRectF(centre.x() - w / 2, centre.y() - h / 2, w, h);
}

QRectF collisionBox(const DrawableIcon &icon)
{
    const QRectF b = icon.bounds();
    return b.adjusted(-icon.padding.left(), -icon.padding.top(), icon.padding.right(), icon.padding.bottom());
}

} // namespace

bool LabelPainter::fitsLine(const PlacedSymbol &placed, const LaidOutText *text, const DrawableIcon *icon, double scale)
{
    const SymbolInstance &symbol = *placed.symbol;
    if (!symbol.path || !placed.transform)
        return true;
    const double length = std::max(text ? text->size.width() * scale : 0.0, icon ? icon->rectangle.width() : 0.0);
    const double half = length / 2 / placed.transform->scale;
    const double d = symbol.pathDistance;
    return d - half >= 0 && d + half <= symbol.path->length();
}

bool LabelPainter::readsBackwards(SittingPlacement &sitting, double c)
{
    bool backwards;
    if (!sitting.readsBackwards)
        backwards = c < 0;
    else if (*sitting.readsBackwards)
        backwards = c < 0.08;
    else
        backwards = c < -0.08;
    sitting.readsBackwards = backwards;
    return backwards;
}

double LabelPainter::orientAngle(bool backwards, double angle)
{
    angle = wrapAngle(angle);
    if (backwards)
        angle = wrapAngle(angle + M_PI);
    return angle;
}

double LabelPainter::uprightAngle(SittingPlacement &sitting, double angle)
{
    return orientAngle(readsBackwards(sitting, std::cos(angle)), angle);
}

bool LabelPainter::repeatSuppressed(
    const RepeatKey &key, const PlacedSymbol &placed, double radius, double height) const
{
    auto it = m_placement->repeatAnchors.constFind(key);
    if (it == m_placement->repeatAnchors.cend() || !(radius > 0) || !std::isfinite(radius))
        return false;
    const double cosA = std::cos(placed.angle), sinA = std::sin(placed.angle);
    for (const RepeatAnchor &prior : *it) {
        if (placed.symbol->path && placed.symbol->path == prior.path)
            continue;
        const double dx = placed.anchor.x() - prior.anchor.x(), dy = placed.anchor.y() - prior.anchor.y();
        if (!(std::sqrt(dx * dx + dy * dy) < radius))
            continue;
        const double e = std::abs(prior.sin * dx - prior.cos * dy);
        const double f = std::abs(dx * sinA - dy * cosA);
        if (std::min(e, f) <= height)
            return true;
    }
    return false;
}

std::optional<DrawableSymbol> LabelPainter::prepareCurved(PlacedSymbol &placed, const SymbolThemeLayer &layer,
    const EvalContext &context, const std::shared_ptr<LaidOutText> &text, const std::optional<DrawableIcon> &icon,
    double textSize, double textScale, QPointF textOffset, CollisionIndex &index, SittingPlacement &sitting,
    const QRectF *edgeBounds)
{
    const SymbolInstance &symbol = *placed.symbol;
    const SymbolPath &path = *symbol.path;
    const TileTransform &t = *placed.transform;
    const bool reuse = index.isPermissive();
    const SymbolRules &rules = m_placement->rulesTable.of(layer, context.zoom);
    const bool keepUpright = layer.textKeepUpright.eval(context);
    const QPointF textPoint = placed.anchor + textOffset;
    const double w = text->size.width(), h = text->size.height();

    auto textRejected = [&]() -> std::optional<DrawableSymbol> {
        return iconAlone(placed, layer, context, icon, index, sitting, edgeBounds);
    };
    auto straightAtAnchor = [&]() -> std::optional<DrawableSymbol> {
        DrawableSymbol d;
        d.placed = placed;
        d.icon = icon;
        d.text = text;
        d.textRect = QRectF(
            textPoint.x() - w * textScale / 2, textPoint.y() - h * textScale / 2, w * textScale, h * textScale);
        d.angle = keepUpright ? uprightAngle(sitting, placed.angle) : placed.angle;
        d.textScale = textScale;
        d.textAnchor = textPoint;
        return std::optional<DrawableSymbol>(std::move(d));
    };

    const QList<Cluster> &clusters = text->clusters();
    if (clusters.isEmpty())
        return std::nullopt;
    const double c = t.scale;
    const double d = symbol.pathDistance;
    const double e = w * textScale / 2 / c;
    const double start = d - e, end = d + e;
    if (!(start >= 0 && end <= path.length()))
        return reuse ? straightAtAnchor() : textRejected();
    QPointF endPoint, startPoint;
    if (path.pointCount() >= 2) {
        // The path's points at both ends of the text, as pointAt finds them.
        SymbolPath::Walk ends(path);
        double unused;
        ends.sample(end, endPoint, unused);
        ends.sample(start, startPoint, unused);
    } else {
        endPoint = path.pointAt(end);
        startPoint = path.pointAt(start);
    }
    const QPointF chord = t.apply(endPoint) - t.apply(startPoint);
    const double chordLength = std::hypot(chord.x(), chord.y());
    const bool backwards
        = chordLength > 0 ? readsBackwards(sitting, chord.x() / chordLength) : sitting.readsBackwards.value_or(false);
    const bool flip = keepUpright && backwards;
    const auto &offsets = rules.textOffset(context);
    const double g = offsets.size() < 2 ? 0.0 : offsets[1] * textSize;
    double maxStep = std::numeric_limits<double>::infinity();
    if (!reuse)
        maxStep = layer.textMaxAngle.eval(context) * M_PI / 180 * (placed.incumbent ? 1.25 : 1.0);

    const double padding = layer.textPadding.eval(context);
    // A glyph's collision box along a bending text. Glyphs along one straight stretch share their angle: its
    // cosine and sine are taken once.
    double boxAngle = std::numeric_limits<double>::quiet_NaN(), boxCos = 1, boxSin = 0;
    const auto glyphBox = [&](double angle, QPointF position, double width) {
        const QRectF r(position.x() - width / 2, position.y() - textSize * 1.2 / 2, width, textSize * 1.2);
        if (angle != 0 && !(angle == boxAngle)) {
            boxAngle = angle;
            boxCos = std::cos(angle);
            boxSin = std::sin(angle);
        }
        const QRectF b = angle == 0 ? r : rotatedBoundsOf(r, r.center(), boxCos, boxSin);
        return b.adjusted(-padding, -padding, padding, padding);
    };
    // Without an icon, one glyph box that is taken ends the label whatever the other glyphs do (every other way
    // out drops it too): once the text is known to bend, so that its boxes are the glyphs' own, each box is tried
    // as its glyph is found, and the glyphs after a taken one are not sampled.
    const Overlap textOverlap
        = reuse || icon ? Overlap::always : rules.textOverlap(context);
    const bool tryOnTheWay = textOverlap != Overlap::always;
    std::vector<QRectF> &boxes = m_placement->textBoxScratch;
    boxes.clear();

    // The records are written in place and cut to the glyphs found at the end (or at the first way out).
    QList<std::tuple<double, Cluster *, QPointF, double>> &records = m_placement->curvedRecordScratch;
    records.resize(clusters.size());
    std::tuple<double, Cluster *, QPointF, double> *record = records.data();
    qsizetype found = 0;
    const double halfTurn = flip ? M_PI : 0.0;
    const bool sampled = path.pointCount() >= 2;
    // The glyphs' distances along the path mostly grow (or, flipped, shrink) from one to the next: each segment
    // lookup starts from the last one, and glyphs on the segment of the glyph before share its angle. A glyph's
    // position is only needed for its box or a text that bends: it is found when first needed, from the glyph's
    // distance and segment.
    SymbolPath::Walk walk(path);
    std::vector<std::pair<double, int>> &samples = m_placement->glyphSampleScratch;
    samples.resize(std::size_t(clusters.size()));
    qsizetype positioned = 0;
    const auto position = [&](qsizetype k) {
        auto &[glyphAngle, glyphCluster, glyphPosition, glyphWidth] = record[k];
        QPointF p = t.apply(walk.pointOn(samples[std::size_t(k)].second, samples[std::size_t(k)].first)) + textOffset;
        if (g != 0)
            p += QPointF(-std::sin(glyphAngle) * g, std::cos(glyphAngle) * g);
        glyphPosition = p;
    };
    double angle = 0;
    double first = 0, previous = 0, deviation = 0;
    // Whether the glyphs' boxes are tried as they are found; it changes only with the angle.
    bool testing = false;
    // A glyph on the segment of the glyph before turns by nothing from it: whether a step of 0 is too much.
    const bool noStepAllowed = 0.0 > maxStep;
    for (qsizetype i = 0; i < clusters.size(); ++i) {
        const Cluster &cluster = clusters[i];
        // A cluster whose metrics lie beyond any glyph's limits counts as missing.
        if (!(std::abs(cluster.centre) <= 16384 && cluster.width >= 0 && cluster.width <= 16384))
            return textRejected();
        double u = cluster.centre * textScale / c;
        u = flip ? end - u : start + u;
        QPointF onPath;
        double pathAngle;
        bool turned = true;
        if (!sampled) {
            path.sampleAt(u, onPath, pathAngle);
            angle = wrapAngle(pathAngle + t.rotation + halfTurn);
        } else if (walk.locate(u, pathAngle)) {
            angle = wrapAngle(pathAngle + t.rotation + halfTurn);
        } else {
            // The angle of the glyph before (the first glyph always finds a segment): it passed the checks
            // below, and the step from it is 0 (NaN for an angle that is not finite).
            turned = false;
            if (noStepAllowed && std::isfinite(angle))
                return textRejected();
        }
        if (turned) {
            if (i > 0 && std::abs(wrapAngle(angle - previous)) > maxStep)
                return textRejected();
            if (keepUpright && std::abs(angle) > 2.0943951023931953)
                return reuse ? straightAtAnchor() : textRejected();
            if (i == 0)
                first = angle;
            deviation = std::max(deviation, std::abs(wrapAngle(angle - first)));
            previous = angle;
            testing = tryOnTheWay && (g != 0 || deviation >= 0.02);
        }
        if (sampled) {
            samples[std::size_t(found)] = { u, walk.segment() };
            record[found++] = { angle, const_cast<Cluster *>(&cluster), QPointF(), cluster.width * textScale };
        } else {
            QPointF at = t.apply(onPath) + textOffset;
            if (g != 0)
                at += QPointF(-std::sin(angle) * g, std::cos(angle) * g);
            record[found++] = { angle, const_cast<Cluster *>(&cluster), at, cluster.width * textScale };
            positioned = found;
        }
        if (testing) {
            while (qsizetype(boxes.size()) < found) {
                if (positioned == qsizetype(boxes.size()))
                    position(positioned++);
                const auto &[boxAngle, boxCluster, boxPosition, boxWidth] = record[qsizetype(boxes.size())];
                boxes.push_back(glyphBox(boxAngle, boxPosition, boxWidth));
                if (!index.free(boxes.back(), textOverlap, edgeBounds))
                    return std::nullopt;
            }
        }
    }
    records.resize(found);
    const bool curved = deviation >= 0.02 || g != 0;
    // A text that bends is drawn glyph by glyph.
    if (curved) {
        while (positioned < found)
            position(positioned++);
    }
    double straightAngle = 0;
    QRectF straightRect;
    if (curved && qsizetype(boxes.size()) == records.size()) {
        // Every glyph's box was made and tried on the way.
    } else if (curved) {
        boxes.clear();
        // Glyphs along one straight stretch share their angle: its cosine and sine are taken once.
        double lastAngle = std::numeric_limits<double>::quiet_NaN(), cosine = 1, sine = 0;
        for (const auto &[angle, cluster, position, width] : std::as_const(records)) {
            const QRectF r(position.x() - width / 2, position.y() - textSize * 1.2 / 2, width, textSize * 1.2);
            if (angle != 0 && !(angle == lastAngle)) {
                lastAngle = angle;
                cosine = std::cos(angle);
                sine = std::sin(angle);
            }
            const QRectF b = angle == 0 ? r : rotatedBoundsOf(r, r.center(), cosine, sine);
            boxes.push_back(b.adjusted(-padding, -padding, padding, padding));
        }
    } else {
        boxes.clear();
        straightAngle = orientAngle(backwards, placed.angle);
        straightRect = QRectF(
            textPoint.x() - w * textScale / 2, textPoint.y() - h * textScale / 2, w * textScale, h * textScale);
        const QRectF b = rotatedBounds(straightRect, textPoint, straightAngle);
        boxes.push_back(b.adjusted(-padding, -padding, padding, padding));
    }
    std::vector<QRectF> &iconBoxes = m_placement->iconBoxScratch;
    iconBoxes.clear();
    if (icon)
        iconBoxes.push_back(collisionBox(*icon));
    const auto result = place(layer, context, index, &boxes, icon ? &iconBoxes : nullptr, edgeBounds);
    if (!result)
        return std::nullopt;
    rememberDrops(index, sitting, *result, true, icon.has_value());
    DrawableSymbol out;
    out.placed = placed;
    if (result->icon)
        out.icon = icon;
    if (!result->text) {
        out.textAnchor = placed.anchor;
        return std::optional<DrawableSymbol>(std::move(out));
    }
    if (curved) {
        out.curvedGlyphs = curvedGlyphs(records, text);
        out.text = text;
        out.textScale = textScale;
        out.textAnchor = placed.anchor;
    } else {
        out.text = text;
        out.textRect = straightRect;
        out.angle = straightAngle;
        out.textScale = textScale;
        out.textAnchor = textPoint;
    }
    return std::optional<DrawableSymbol>(std::move(out));
}

} // namespace vme
