// The label frame: candidate order, placement memory, zoom fade-out, copies and hit testing.
#include "labels/label_placement.h"
#include "style/layer_kinds.h"
#include "text/label_painter.h"

#include <QPainter>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace vme {

// ---------------------------------------------------------------- memory and throttle

bool PlacementThrottle::shouldPlace(std::int64_t labelGeneration, std::int64_t interval, std::int64_t now, QSizeF size)
{
    // The generation and time are those of the last call that returned true, so a change that is
    // put off still counts as a change at the next call.
    const bool changed = !lastGeneration || *lastGeneration != labelGeneration;
    bool run;
    // Runs at once on the first call, with no interval, or when the size differs at all. Otherwise
    // a change waits for the interval: with the last run at 1000 and an interval of 300, a change
    // at 1200 is deferred and runs from 1300 on.
    if (!lastTime || interval <= 0 || size.width() != lastSize.width() || size.height() != lastSize.height())
        run = true;
    else if (changed && now >= *lastTime + interval)
        run = true;
    else
        run = now < *lastTime;
    deferred = changed && !run;
    if (!run)
        return false;
    lastTime = now;
    lastGeneration = labelGeneration;
    lastSize = size;
    return true;
}

// ---------------------------------------------------------------- quads

LabelQuad rotatedBox(QPointF centre, double w, double h, double a)
{
    // The corners go round from the top left by way of the top right. For a 4 by 2 box turned by a
    // quarter, corner (-2, -1) lands at centre + (1, -2).
    const double c = std::cos(a), s = std::sin(a);
    const QPointF corners[4] = { { -w / 2, -h / 2 }, { w / 2, -h / 2 }, { w / 2, h / 2 }, { -w / 2, h / 2 } };
    LabelQuad quad;
    for (int i = 0; i < 4; ++i) {
        const QPointF p = corners[i];
        quad[std::size_t(i)] = centre + QPointF(p.x() * c - p.y() * s, p.x() * s + p.y() * c);
    }
    return quad;
}

LabelQuad rotatedRect(const QRectF &r, QPointF pivot, double a)
{
    LabelQuad quad { r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft() };
    // Without rotation the corners are returned exactly, free of rounding from the pivot
    // arithmetic.
    if (a == 0)
        return quad;
    const double c = std::cos(a), s = std::sin(a);
    for (QPointF &p : quad) {
        const QPointF d = p - pivot;
        p = pivot + QPointF(d.x() * c - d.y() * s, d.x() * s + d.y() * c);
    }
    return quad;
}

namespace {

// A candidate placed in the last frame, which keeps its place before others of its layer.
inline bool incumbentIn(const PlacedSymbol &c, const LabelIdSet &placedIds)
{
    // A ghost-only candidate gains no precedence even when its label id was placed.
    return !c.ghostOnly && placedIds.contains(c.labelId);
}

// The quads of a drawn label: icon, then each curved glyph or the text box.
QList<LabelQuad> hitQuads(const DrawableSymbol &d)
{
    QList<LabelQuad> quads;
    if (d.icon)
        quads.append(rotatedRect(d.icon->rectangle, d.icon->anchor, d.icon->rotation));
    if (d.curvedGlyphs) {
        for (const CurvedGlyph &g : *d.curvedGlyphs) {
            QSizeF size = g.size;
            if (g.glyphIndex >= 0)
                size = size / 2;
            quads.append(rotatedBox(g.position, size.width() * d.textScale, size.height() * d.textScale, g.angle));
        }
    } else if (d.text) {
        // Turned text is a box centred on the placed anchor, while upright text takes its own
        // rectangle unchanged.
        if (d.angle != 0) {
            quads.append(rotatedBox(
                d.placed.anchor, d.text->size.width() * d.textScale, d.text->size.height() * d.textScale, d.angle));
        } else {
            quads.append(rotatedRect(d.textRect, d.textRect.center(), 0));
        }
    }
    return quads;
}

// The total order of doubles: −0 before 0, NaN after every number.
int compareDoubles(double a, double b)
{
    const bool na = std::isnan(a), nb = std::isnan(b);
    // NaNs count as equal to each other, which keeps this a consistent order that sorting can rely
    // on.
    if (na || nb)
        return na == nb ? 0 : (na ? 1 : -1);
    if (a < b)
        return -1;
    if (a > b)
        return 1;
    // Only equal numbers get here, and among those only the two zeros differ in sign.
    const bool sa = std::signbit(a), sb = std::signbit(b);
    return sa == sb ? 0 : (sa ? -1 : 1);
}

// The fields compareForPlacement reads, gathered once per candidate so that sorting compares flat records and
// moves indices instead of candidates. Ties keep the input order (the sort is stable).
struct PlacementSortKey
{
    int layerIndex;
    bool incumbent;
    std::int64_t sortKey; // orderedBits of the double
    std::int64_t z, x, y;
    int featureIndex, anchorIndex;
    std::int64_t pathDistance; // orderedBits of the double
    int order;
    int index;
};

// An integer whose order is compareDoubles' order of the doubles: −0 before 0, every NaN equal and last.
std::int64_t orderedBits(double v)
{
    if (std::isnan(v))
        return std::numeric_limits<std::int64_t>::max();
    // The bits of positive doubles rise with the value, but those of negative ones rise with the
    // magnitude, so their lower 63 bits are flipped. That puts −2 below −1, and −0 becomes −1,
    // just before the 0 of +0.
    const auto bits = std::bit_cast<std::int64_t>(v);
    return bits >= 0 ? bits : bits ^ std::numeric_limits<std::int64_t>::max();
}

// Must agree field by field with compareForPlacement, which orders whole candidates. The higher
// layer index goes first, then incumbents, then the lower sort key, then the higher tile zoom; the
// remaining fields ascend.
bool placesBefore(const PlacementSortKey &a, const PlacementSortKey &b)
{
    if (a.layerIndex != b.layerIndex)
        return a.layerIndex > b.layerIndex;
    if (a.incumbent != b.incumbent)
        return a.incumbent;
    if (a.sortKey != b.sortKey)
        return a.sortKey < b.sortKey;
    if (a.z != b.z)
        return a.z > b.z;
    if (a.x != b.x)
        return a.x < b.x;
    if (a.y != b.y)
        return a.y < b.y;
    if (a.featureIndex != b.featureIndex)
        return a.featureIndex < b.featureIndex;
    if (a.anchorIndex != b.anchorIndex)
        return a.anchorIndex < b.anchorIndex;
    if (a.pathDistance != b.pathDistance)
        return a.pathDistance < b.pathDistance;
    if (a.order != b.order)
        return a.order < b.order;
    return a.index < b.index;
}

// Flags the incumbents and sorts the candidates by byPlacementPriority, stably. The last
// frame's order (positions in its candidate list, in placement order) is tried first: frames in a row mostly bring
// the same candidates in the same places, and a check that it orders this frame's keys costs one comparison per
// candidate instead of a sort. The keys end with the position, so they are all different and only the sorted order
// passes the check. The sorted list is made of copies, so that a list shared with the caller is not copied first.
void sortForPlacement(QList<PlacedSymbol> &candidates, std::vector<int> &lastOrder, const LabelIdSet &placedIds)
{
    const QList<PlacedSymbol> &given = candidates;
    std::vector<PlacementSortKey> keys;
    keys.reserve(std::size_t(given.size()));
    // Kept by input position, because the sort moves the keys and is skipped when the last order
    // still holds.
    std::vector<unsigned char> incumbents(std::size_t(given.size()));
    for (qsizetype i = 0; i < given.size(); ++i) {
        // The candidates' fields lie far apart: ask for them a few candidates ahead.
        if (i + 4 < given.size())
            __builtin_prefetch(given[i + 4].symbol.get());
        const PlacedSymbol &p = given[i];
        const SymbolInstance &s = *p.symbol;
        const bool incumbent = incumbentIn(p, placedIds);
        incumbents[std::size_t(i)] = incumbent;
        keys.push_back(PlacementSortKey { s.layerIndex, incumbent, orderedBits(s.sortKey), s.tileKey.z, s.tileKey.x,
            s.tileKey.y, s.featureIndex, s.anchorIndex, orderedBits(s.pathDistance), p.order, int(i) });
    }
    // The last order is a permutation of 0 to n − 1, so an equal size is what makes its indices
    // valid for these keys. With {2, 0, 1} the check is that key 2 places before key 0, and key 0
    // before key 1.
    bool ordered = lastOrder.size() == keys.size();
    for (std::size_t k = 1; ordered && k < lastOrder.size(); ++k)
        ordered = placesBefore(keys[std::size_t(lastOrder[k - 1])], keys[std::size_t(lastOrder[k])]);
    if (!ordered) {
        std::sort(keys.begin(), keys.end(), placesBefore);
        lastOrder.resize(keys.size());
        for (std::size_t k = 0; k < keys.size(); ++k)
            lastOrder[k] = keys[k].index;
    }
    QList<PlacedSymbol> sorted;
    sorted.reserve(given.size());
    for (int index : lastOrder)
        sorted.append(given[index]);
    PlacedSymbol *placed = sorted.data();
    // The flag is looked up by the position the candidate had in the input, not by its new place.
    for (std::size_t k = 0; k < lastOrder.size(); ++k)
        placed[k].incumbent = incumbents[std::size_t(lastOrder[k])] != 0;
    candidates = std::move(sorted);
}

} // namespace

// ---------------------------------------------------------------- order

void LabelPainter::flagIncumbents(QList<PlacedSymbol> &candidates) const
{
    // compareForPlacement reads these flags, so they have to be set before candidates are
    // compared.
    for (PlacedSymbol &c : candidates)
        c.incumbent = incumbentIn(c, m_placement->placedIds);
}

// Negative when a is placed first. Unlike placesBefore it has no input position to fall back on
// and returns 0 for a tie, so a sort with it must be stable to keep the given order.
int LabelPainter::compareForPlacement(const PlacedSymbol &a, const PlacedSymbol &b)
{
    const SymbolInstance &x = *a.symbol, &y = *b.symbol;
    if (x.layerIndex != y.layerIndex)
        return x.layerIndex > y.layerIndex ? -1 : 1;
    if (a.incumbent != b.incumbent)
        return a.incumbent ? -1 : 1;
    if (int c = compareDoubles(x.sortKey, y.sortKey))
        return c;
    if (x.tileKey.z != y.tileKey.z)
        return x.tileKey.z > y.tileKey.z ? -1 : 1;
    if (x.tileKey.x != y.tileKey.x)
        return x.tileKey.x < y.tileKey.x ? -1 : 1;
    if (x.tileKey.y != y.tileKey.y)
        return x.tileKey.y < y.tileKey.y ? -1 : 1;
    if (x.featureIndex != y.featureIndex)
        return x.featureIndex < y.featureIndex ? -1 : 1;
    if (x.anchorIndex != y.anchorIndex)
        return x.anchorIndex < y.anchorIndex ? -1 : 1;
    if (int c = compareDoubles(x.pathDistance, y.pathDistance))
        return c;
    if (a.order != b.order)
        return a.order < b.order ? -1 : 1;
    return 0;
}

bool LabelPainter::byPlacementPriority(const PlacedSymbol &a, const PlacedSymbol &b)
{
    return compareForPlacement(a, b) < 0;
}

// A label can have several copies among the candidates, and placeFrame keeps the first one that
// fits. Swapping the copy drawn last time into the first place of its label stops the label from
// jumping between copies. With copies A at 1 and B at 4, and B drawn before, B moves to 1 and A to
// 4. Symbols are compared by address only.
void LabelPainter::promoteDrawnCopies(QList<PlacedSymbol> &candidates) const
{
    const auto &previous = m_placement->previousCopies;
    if (previous.isEmpty())
        return;
    QHash<int, qsizetype> firstOther;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const PlacedSymbol &c = std::as_const(candidates)[i];
        if (c.ghostOnly)
            continue;
        auto drawn = previous.constFind(c.labelId);
        if (drawn == previous.cend())
            continue;
        if (*drawn != c.symbol.get()) {
            if (!firstOther.contains(c.labelId))
                firstOther.insert(c.labelId, i);
            continue;
        }
        auto other = firstOther.find(c.labelId);
        if (other != firstOther.end()) {
            std::swap(candidates[i], candidates[*other]);
            firstOther.erase(other);
        }
    }
}

// Fades a label out over the last quarter zoom level below m1, or over the whole range if that is
// shorter, in steps of an eighth. With m0 = 10, m1 = 14 and zoom 13.9, x is 0.4 and 3.2 is floored
// to 3, giving 0.375. From zoom m1 on it is 0; an empty range or m1 of 24 and more does not fade.
double LabelPainter::fadeFactor(double m0, double m1, double zoom)
{
    if (m1 >= 24)
        return 1;
    const double w = std::min(m1 - m0, 0.25);
    if (w <= 0)
        return 1;
    const double x = (m1 - zoom) / w;
    if (x >= 1)
        return 1;
    return std::floor(std::clamp(x, 0.0, 1.0) * 8) / 8;
}

// ---------------------------------------------------------------- frame

QList<PlacedSymbol> LabelPainter::paint(QPainter &canvas, const QList<LabelTileGroup> &tiles, std::int64_t now,
    std::int64_t labelGeneration, QSizeF size, double devicePixelRatio, double zoom, QList<PlacedSymbol> candidates)
{
    bool translucent = false;
    QList<DrawableSymbol> drawables
        = placeFrame(tiles, now, labelGeneration, size, zoom, std::move(candidates), translucent);
    QList<PlacedSymbol> drawn = draw(canvas, drawables, translucent, devicePixelRatio);
    // Only labels that were drawn count as drawn: hit tests and readiness see what is on the screen.
    QSet<int> drawnOrders;
    for (const PlacedSymbol &p : std::as_const(drawn))
        drawnOrders.insert(p.order);
    // The painted labels are matched with the placed ones by order, so two candidates must not
    // share an order value.
    drawables.removeIf([&](const DrawableSymbol &d) { return !drawnOrders.contains(d.placed.order); });
    m_placement->drawn = std::move(drawables);
    return drawn;
}

// Orders the candidates, tries each against the collision index, and applies the fades last, when
// it is known which labels found a place. The copies placed here are remembered for the next
// frame, which prefers them.
QList<DrawableSymbol> LabelPainter::placeFrame(const QList<LabelTileGroup> &tiles, std::int64_t now,
    std::int64_t labelGeneration, QSizeF size, double zoom, QList<PlacedSymbol> candidates, bool &translucent)
{
    Q_UNUSED(tiles);
    LabelPlacementState &st = *m_placement;
    disposeRetired();
    ++st.frameCount;
    const bool fading = st.fades.durationMicros > 0;
    if (!fading)
        st.fades.clear();
    // The candidates of labels that may fade out in this frame (they were shown or are fading out already).
    QHash<int, PlacedSymbol> outgoing;
    // Gathered before the list is filtered and reordered below; the first copy of each label in
    // the given order is kept.
    if (fading) {
        for (const PlacedSymbol &c : std::as_const(candidates)) {
            if (c.symbol && c.symbol->layer
                && (st.fades.shown.contains(c.labelId) || st.fades.fadingOut.contains(c.labelId))
                && !outgoing.contains(c.labelId))
                outgoing.insert(c.labelId, c);
        }
    }
    // Dropping the pass also resets the throttle, which clearing the two flags below does not do.
    // A time before the start of the pass counts as expired too.
    if (st.pendingPass && !st.passReply && (now - st.pendingPassTime > 1000000 || now < st.pendingPassTime))
        dropPendingPass();
    st.pendingPass = false;
    st.passReply = false;

    const bool placing = st.throttle.shouldPlace(labelGeneration, 0, now, size);
    if (placing)
        ++m_placementCount;
    st.memory.beginFrame(placing);
    // Rounds the zoom to the nearest eighth: 13.9 becomes 111 / 8 = 13.875.
    const double snapped = std::round(zoom * 8) / 8;
    // The permissive index finds every box free, so labels meet no collisions unless this frame
    // places anew.
    CollisionIndex *index = &st.permissive;
    if (placing) {
        st.grid.reset(size);
        index = &st.grid;
    }

    // Candidates without a symbol take no part.
    candidates.removeIf([](const PlacedSymbol &c) { return !c.symbol || !c.symbol->layer; });
    if (placing) {
        sortForPlacement(candidates, st.lastPlacementOrder, st.placedIds);
        promoteDrawnCopies(candidates);
    } else {
        // Without a new placement only labels of the last one remain, with the copy drawn before
        // if it is still there and otherwise all their other copies. The stable sort leaves the
        // drawn copies ahead on ties.
        QList<PlacedSymbol> drawnCopies, others;
        QSet<int> previousPresent;
        for (const PlacedSymbol &c : std::as_const(candidates)) {
            if (c.ghostOnly || !st.placedIds.contains(c.labelId))
                continue;
            if (st.previousCopies.value(c.labelId) == c.symbol.get()) {
                drawnCopies.append(c);
                previousPresent.insert(c.labelId);
            }
        }
        for (const PlacedSymbol &c : std::as_const(candidates)) {
            if (c.ghostOnly || !st.placedIds.contains(c.labelId) || previousPresent.contains(c.labelId))
                continue;
            others.append(c);
        }
        drawnCopies.append(others);
        std::stable_sort(drawnCopies.begin(), drawnCopies.end(), byPlacementPriority);
        candidates = std::move(drawnCopies);
    }
    if (placing) {
        // Cleared only here, because the ordering above still needs the ids of the last placement
        // to find the incumbents.
        st.placedIds.clear();
        st.repeatAnchors.clear();
        st.placementGeneration = ++st.placementCounter;
    }

    QList<DrawableSymbol> drawables;
    drawables.reserve(candidates.size());
    translucent = false;
    // The list is not resized below: its elements are reached without a detach check each.
    PlacedSymbol *const list = candidates.data();
    const qsizetype count = candidates.size();
    for (qsizetype k = 0; k < count; ++k) {
        PlacedSymbol &candidate = list[k];
        // Two candidates ahead the fields, one ahead the text style memo they point to.
        if (k + 2 < count)
            list[k + 2].symbol->prefetch();
        if (k + 1 < count)
            list[k + 1].symbol->prefetchMemo();
        // One copy per label: once a copy is in currentCopies, the later ones are skipped. A copy
        // that prepare turns down is not entered, so the next copy of the same label still gets
        // its chance.
        if (candidate.ghostOnly || st.currentCopies.contains(candidate.labelId))
            continue;
        const SymbolThemeLayer &layer = *candidate.symbol->layer;
        // A label that fades out completely takes no space and is not placed.
        const double f = fadeFactor(layer.minzoom, layer.maxzoom, zoom);
        if (f <= 0)
            continue;
        std::optional<DrawableSymbol> drawable = prepare(candidate, *index, size, snapped, zoom);
        if (!drawable)
            continue;
        st.currentCopies.insert(candidate.labelId, candidate.symbol.get());
        if (placing)
            st.placedIds.insert(candidate.labelId, true);
        // Labels that show only an icon leave no repeat anchor.
        if (placing && drawable->repeatKey && (drawable->text || drawable->curvedGlyphs)) {
            st.repeatAnchors[*drawable->repeatKey].append(RepeatAnchor {
                candidate.anchor, std::cos(candidate.angle), std::sin(candidate.angle), candidate.symbol->path });
        }
        drawable->opacity = std::max(std::round(f * 8), 1.0) / 8;
        if (drawable->opacity < 1)
            translucent = true;
        drawables.append(std::move(*drawable));
    }
    if (fading)
        applyFades(drawables, outgoing, index, size, snapped, zoom, now, translucent);
    // This frame's copies become the previous ones for promoteDrawnCopies, and the current set has
    // to be empty when the next frame starts, or its labels would be skipped as already placed.
    swap(st.previousCopies, st.currentCopies);
    st.currentCopies.clear();
    st.workerResults.clear();
    return drawables;
}

void LabelPainter::setLabelFadeDuration(std::chrono::microseconds duration)
{
    LabelFadeTracker &fades = m_placement->fades;
    // A negative duration counts as 0, which turns fading off and drops the fades under way.
    fades.durationMicros = std::max<std::int64_t>(0, duration.count());
    if (fades.durationMicros == 0)
        fades.clear();
}

// Compares the labels placed in this frame with those shown in the last one: new ones fade in,
// missing ones fade out. It may append to drawables, and it leaves the new set of shown labels for
// the next frame.
void LabelPainter::applyFades(QList<DrawableSymbol> &drawables, QHash<int, PlacedSymbol> &outgoing,
    CollisionIndex *index, QSizeF size, double snapped, double zoom, std::int64_t now, bool &translucent)
{
    LabelFadeTracker &fades = m_placement->fades;
    const auto eighths = [](double opacity) { return std::round(std::clamp(opacity, 0.0, 1.0) * 8) / 8; };
    QSet<int> shown;
    for (DrawableSymbol &d : drawables) {
        const int id = d.placed.labelId;
        shown.insert(id);
        // A label that found a place again stops fading out. As it was not shown in the last
        // frame, it fades in from now unless a fade-in is already recorded.
        fades.fadingOut.remove(id);
        if (!fades.shown.contains(id) && !fades.fadingIn.contains(id))
            fades.fadingIn.insert(id, now);
        const auto in = fades.fadingIn.constFind(id);
        if (in == fades.fadingIn.cend())
            continue;
        const double p = fades.progress(*in, now);
        if (p >= 1) {
            fades.fadingIn.erase(in);
            continue;
        }
        // The time fade multiplies the zoom fade: 0.375 at half progress is 0.1875, which rounds
        // to 2/8. Early in a fade this can round to 0, yet the label stays in the list and keeps
        // its place.
        d.opacity = eighths(d.opacity * p);
    }
    // Labels shown in the last frame and not in this one start fading out; fading ones are drawn where their
    // candidates now are, on the permissive index, so that they take no space from the labels placed above.
    for (const int id : std::as_const(fades.shown))
        if (!shown.contains(id) && !fades.fadingOut.contains(id))
            fades.fadingOut.insert(id, now);
    (void)index;
    CollisionIndex &free = m_placement->permissive;
    for (auto it = fades.fadingOut.begin(); it != fades.fadingOut.end();) {
        const double p = fades.progress(*it, now);
        const auto candidate = outgoing.find(it.key());
        // A fade ends when its time is up or when the label has no candidate left to draw. Erasing
        // returns the next element, so the iterator is advanced by hand only on the other path.
        if (p >= 1 || candidate == outgoing.end()) {
            it = fades.fadingOut.erase(it);
            continue;
        }
        std::optional<DrawableSymbol> drawable = prepare(*candidate, free, size, snapped, zoom);
        // If the candidate cannot be prepared now, its fade record stays, and it may be drawn
        // again in a later frame before the time is up.
        if (drawable) {
            const SymbolThemeLayer &layer = *candidate->symbol->layer;
            drawable->opacity = eighths(fadeFactor(layer.minzoom, layer.maxzoom, zoom) * (1 - p));
            if (drawable->opacity > 0)
                drawables.append(std::move(*drawable));
        }
        ++it;
    }
    // Checked again here because placeFrame tested the opacities before the time fades lowered
    // them and added the outgoing labels.
    for (DrawableSymbol &d : drawables)
        if (d.opacity < 1)
            translucent = true;
    // Holds only the placed labels. If the outgoing ones were included, each would start to fade
    // out anew as soon as its fade had ended.
    fades.shown = std::move(shown);
    fades.active = !fades.fadingIn.isEmpty() || !fades.fadingOut.isEmpty();
}

void LabelPainter::reset()
{
    // The last placement order is left as it is, since sortForPlacement checks it against the new
    // keys before using it.
    LabelPlacementState &st = *m_placement;
    st.drawn.clear();
    st.fades.clear();
    st.placedIds.clear();
    st.previousCopies.clear();
    st.currentCopies.clear();
    st.memory.clear();
    st.throttle.reset();
    dropPendingPass();
}

void LabelPainter::dropPendingPass()
{
    LabelPlacementState &st = *m_placement;
    // The flags must be read before they are cleared: the throttle is reset only when a pass or
    // its reply was outstanding.
    if (st.pendingPass || st.passReply)
        st.throttle.reset();
    st.pendingPass = false;
    st.passReply = false;
    st.workerResults.clear();
}

bool LabelPainter::placementPending() const
{
    // True while a change waits for the throttle's interval, or while a pass or its reply is
    // outstanding.
    const LabelPlacementState &st = *m_placement;
    return st.throttle.deferred || st.pendingPass || st.passReply;
}

bool LabelPainter::hasActiveFades() const
{
    return m_placement->fades.active;
}

void LabelPainter::setFeatureStates(const FeatureStates *states)
{
    // Only the pointer is kept, so the states must outlive their use here or be replaced first.
    m_placement->featureStates = states;
}

void LabelPainter::setWorker(IsolateLabelWorker *worker)
{
    m_placement->worker = worker;
}

IsolateLabelWorker *LabelPainter::worker() const
{
    return m_placement->worker;
}

const QList<DrawableSymbol> &LabelPainter::drawnLabels() const
{
    // The reference is to the painter's own list, whose contents the next paint or reset replaces.
    return m_placement->drawn;
}

std::int64_t LabelPainter::placementGeneration() const
{
    // Moves on with every frame that places anew, so an unchanged value means the same placement
    // is still in force.
    return m_placement->placementGeneration;
}

QList<LabelQuad> LabelPainter::hitQuadsOf(const DrawableSymbol &drawn)
{
    return hitQuads(drawn);
}

QList<std::shared_ptr<SymbolInstance>> LabelPainter::hitTestLabels(
    const std::function<bool(const LabelQuad &)> &hits) const
{
    QList<std::shared_ptr<SymbolInstance>> out;
    const auto &drawn = m_placement->drawn;
    // Goes backwards, so that labels later in the drawn list come first in the result. Each label
    // is added once, at its first quad that hits.
    for (qsizetype i = drawn.size() - 1; i >= 0; --i) {
        const DrawableSymbol &d = drawn[i];
        // Labels whose fade has rounded to 0 stay in the drawn list but cannot be seen, so they
        // are not hit; the negated test rejects NaN as well.
        if (!(d.opacity > 0))
            continue;
        for (const LabelQuad &quad : hitQuads(d)) {
            if (hits(quad)) {
                out.append(d.placed.symbol);
                break;
            }
        }
    }
    return out;
}

} // namespace vme
