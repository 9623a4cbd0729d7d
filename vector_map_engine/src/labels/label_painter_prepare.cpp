// Label preparation: text, icons, anchors, offsets, variable anchors, and the placement decision of one label.
#include "labels/label_placement.h"
#include "style/feature_states.h"
#include "style/layer_kinds.h"
#include "text/label_painter.h"

#include <cmath>

namespace vme {

namespace {

// Decides whether one candidate label is shown, and with which text, icon, anchor and angle.
// prepare evaluates the layer's properties, builds text and icon, and passes labels with variable
// anchors or bending text to their own routines; the rest it lays out as one rectangle. These
// routes end in place, which tests the collision boxes and enters the accepted ones in the index,
// so labels prepared earlier can block later ones. SittingPlacement carries a label's anchor,
// dropped parts and reading direction between calls. Boxes, anchor lists and candidate icons live
// in shared scratch members, so their contents last only until they are next filled.
constexpr double degrees = M_PI / 180;
// Laid-out texts beyond this size (base pixels) come from broken glyph metrics and count as missing.
constexpr double maxTextExtent = 16384;

// Not-a-number and infinite extents fail as well, while a size of zero passes.
bool usableSize(QSizeF s)
{
    return std::isfinite(s.width()) && std::isfinite(s.height()) && s.width() >= 0 && s.height() >= 0
        && s.width() <= maxTextExtent && s.height() <= maxTextExtent;
}

QRectF grown(const QRectF &r, double by)
{
    return r.adjusted(-by, -by, by, by);
}

// rotatedBounds, which leaves an unrotated rectangle as it is (most labels are not rotated).
QRectF boundsTurned(const QRectF &rect, QPointF pivot, double angle)
{
    return angle == 0 ? rect : rotatedBounds(rect, pivot, angle);
}

QRectF collisionBox(const DrawableIcon &icon)
{
    const QRectF b = icon.bounds();
    return b.adjusted(-icon.padding.left(), -icon.padding.top(), icon.padding.right(), icon.padding.bottom());
}

// The second value counts only in a list of exactly two: {2, 3} at scale 10 gives (20, 30), {2}
// gives (20, 0) and an empty list gives (0, 0).
QPointF pairOf(const std::vector<double> &v, double scale)
{
    return QPointF(v.empty() ? 0.0 : v[0] * scale, v.size() == 2 ? v[1] * scale : 0.0);
}

// A side names the edge of the rectangle that touches the point, so the rectangle extends the
// other way. With w 40 and the point at x 100, a negative side spans 100 to 140, a positive one 60
// to 100 and zero 80 to 120.
QRectF rectOnSides(SymbolRules::AnchorSides sides, QPointF point, double w, double h)
{
    const double dx = sides.horizontal < 0 ? 0.0 : sides.horizontal > 0 ? -w : -w / 2;
    const double dy = sides.vertical < 0 ? 0.0 : sides.vertical > 0 ? -h : -h / 2;
    return QRectF(QPointF(point.x() + dx, point.y() + dy), QPointF(point.x() + dx + w, point.y() + dy + h));
}

std::vector<SymbolRules::AnchorSides> sidesOf(const AnchorOffsets &anchors)
{
    std::vector<SymbolRules::AnchorSides> sides;
    sides.reserve(anchors.size());
    for (const AnchorOffset &a : anchors)
        sides.push_back(SymbolRules::anchorSides(a.anchor));
    return sides;
}

// The sides of the anchors variableAnchors answered last (kept with them), or nothing for other anchors.
const SymbolRules::AnchorSides *keptSides(const LabelPlacementState &st, const AnchorOffsets &anchors)
{
    // The list is recognised by its address, not its contents, so callers must pass on the very
    // list variableAnchors returned. The size check keeps the sides from being indexed out of step
    // with the anchors.
    if (&anchors == &st.givenAnchorOffsets && st.givenAnchorSides.size() == anchors.size())
        return st.givenAnchorSides.data();
    if (st.lastAnchorOffsets && &anchors == &st.lastAnchorOffsets->offsets
        && st.lastAnchorOffsets->sides.size() == anchors.size())
        return st.lastAnchorOffsets->sides.data();
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------- rules and placement

SymbolRules &LabelPainter::rulesFor(const SymbolThemeLayer &layer, int layerIndex, double zoom)
{
    auto &list = m_placement->rules;
    if (layerIndex < 0)
        return m_placement->rulesTable.of(layer, zoom);
    if (int(list.size()) <= layerIndex)
        list.resize(std::size_t(layerIndex) + 1, nullptr);
    SymbolRules *&slot = list[std::size_t(layerIndex)];
    // A slot only points into rulesTable and is good for one layer serial and one zoom; a change
    // of either fetches the rules anew. The null test comes first because a freshly grown slot has
    // none.
    if (!slot || slot->serial != layer.serial() || slot->zoom != zoom)
        slot = &m_placement->rulesTable.of(layer, zoom);
    return *slot;
}

// A null box list means that the label has no such part. textFits false means that there is a text
// but it cannot be placed, which is not the same: a required text then still takes the icon down
// with it.
std::optional<PlaceResult> LabelPainter::place(const SymbolThemeLayer &layer, const EvalContext &context,
    CollisionIndex &index, const std::vector<QRectF> *textBoxes, const std::vector<QRectF> *iconBoxes,
    const QRectF *edgeBounds, bool textFits)
{
    const bool textPresent = textBoxes != nullptr, iconPresent = iconBoxes != nullptr;
    // A permissive index accepts what is present without testing or inserting boxes. A text that
    // does not fit goes on to the full rules below even then.
    if (index.isPermissive() && textFits) {
        if (textPresent || iconPresent)
            return PlaceResult { iconPresent, textPresent };
        return std::nullopt;
    }
    SymbolRules &rules = m_placement->rulesTable.of(layer, context.zoom);
    const Overlap textOverlap = textPresent ? rules.textOverlap(context) : Overlap::never;
    const Overlap iconOverlap = iconPresent ? rules.iconOverlap(context) : Overlap::never;
    const bool textOk = textPresent && textFits && index.free(*textBoxes, textOverlap, edgeBounds);
    const bool iconOk = iconPresent && index.free(*iconBoxes, iconOverlap, edgeBounds);
    // An absent part counts as optional, so that it cannot veto the other one.
    const bool textOptional = textPresent ? rules.textOptional(context) : true;
    const bool iconOptional = iconPresent ? rules.iconOptional(context) : true;
    bool textPlaced, iconPlaced;
    if (!textOptional && !iconOptional) {
        textPlaced = iconPlaced = textOk && iconOk;
    } else if (textOptional && !iconOptional) {
        // An optional text means that the icon may stand without it, not the reverse. Here a free
        // icon with a blocked text leaves the icon, but a free text with a blocked icon leaves
        // nothing.
        textPlaced = textOk && iconOk;
        iconPlaced = iconOk;
    } else if (!textOptional && iconOptional) {
        textPlaced = textOk;
        iconPlaced = textOk && iconOk;
    } else {
        textPlaced = textOk;
        iconPlaced = iconOk;
    }
    if (!textPlaced && !iconPlaced)
        return std::nullopt;
    // Boxes go in only after both parts are decided; inserted earlier, the text could block its
    // own icon. A part set to ignore placement is shown but not inserted, so it takes no room from
    // later labels.
    if (textPlaced && !rules.textIgnore(context))
        index.insert(*textBoxes, textOverlap);
    if (iconPlaced && !rules.iconIgnore(context))
        index.insert(*iconBoxes, iconOverlap);
    return PlaceResult { iconPlaced, textPlaced };
}

void LabelPainter::rememberDrops(const CollisionIndex &index, SittingPlacement &sitting, const PlaceResult &result,
    bool textPresent, bool iconPresent) const
{
    // The first real decision of a placement generation stands: later calls in the same
    // generation, and permissive ones, leave the record alone. prepare reads these flags on reuse
    // to skip the dropped parts.
    if (index.isPermissive() || sitting.dropsGeneration == m_placement->placementGeneration)
        return;
    sitting.dropsGeneration = m_placement->placementGeneration;
    sitting.textDropped = textPresent && !result.text;
    sitting.iconDropped = iconPresent && !result.icon;
}

double LabelPainter::ordered(SymbolRules &rules, const EvalContext &context, const PlacedSymbol &placed)
{
    return rules.zOrderKey(context, placed);
}

const ValueMap *LabelPainter::stateOf(const SymbolInstance &candidate) const
{
    const FeatureStates *states = m_placement->featureStates;
    // Layers that do not use feature state skip the lookup.
    if (!states || !candidate.layer || !candidate.layer->usesFeatureState)
        return nullptr;
    return states->lookup(candidate.layer->source, candidate.layer->sourceLayer, candidate.featureId);
}

// ---------------------------------------------------------------- anchors

QRectF LabelPainter::anchoredRect(const QString &name, QPointF point, double w, double h)
{
    return rectOnSides(SymbolRules::anchorSides(name), point, w, h);
}

// The shift leads away from the point, towards the side the text lies on: a "top" anchor has its
// text below, so y grows. Corners split r over both axes, so r 2 at "top-left" gives about (1.41,
// 1.41), again a distance of 2. Names not listed, such as "center", do not move.
QPointF LabelPainter::radialShift(const QString &name, double r)
{
    if (r == 0)
        return {};
    const double k = 0.7071067811865476;
    if (name == QLatin1String("top"))
        return { 0, r };
    if (name == QLatin1String("bottom"))
        return { 0, -r };
    if (name == QLatin1String("left"))
        return { r, 0 };
    if (name == QLatin1String("right"))
        return { -r, 0 };
    if (name == QLatin1String("top-left"))
        return { r * k, r * k };
    if (name == QLatin1String("top-right"))
        return { -r * k, r * k };
    if (name == QLatin1String("bottom-left"))
        return { r * k, -r * k };
    if (name == QLatin1String("bottom-right"))
        return { -r * k, -r * k };
    return {};
}

AnchorOffsets LabelPainter::offsetsFor(const QStringList &names, double radial, double xo, double yo)
{
    AnchorOffsets out;
    out.reserve(std::size_t(names.size()));
    for (const QString &name : names) {
        // Any radial value other than zero replaces the x and y offsets; a negative one is cut to
        // zero and so gives no shift.
        if (radial != 0) {
            const QPointF s = radialShift(name, std::max(radial, 0.0));
            out.push_back({ name, s.x(), s.y() });
            continue;
        }
        // The sign comes from the anchor's side. With xo 1 and yo 2, "top-right" gives (-1, 2) and
        // "left" gives (1, 0).
        double x = 0, y = 0;
        if (name == QLatin1String("left") || name == QLatin1String("top-left") || name == QLatin1String("bottom-left"))
            x = xo;
        else if (name == QLatin1String("right") || name == QLatin1String("top-right")
            || name == QLatin1String("bottom-right"))
            x = -xo;
        if (name == QLatin1String("top") || name == QLatin1String("top-left") || name == QLatin1String("top-right"))
            y = yo;
        else if (name == QLatin1String("bottom") || name == QLatin1String("bottom-left")
            || name == QLatin1String("bottom-right"))
            y = -yo;
        out.push_back({ name, x, y });
    }
    return out;
}

// The result points into m_placement and holds until the next call, which may refill that list.
// Null means that the label has no variable anchors and takes its fixed one.
const AnchorOffsets *LabelPainter::variableAnchors(const SymbolThemeLayer &layer, const EvalContext &context)
{
    if (layer.textVariableAnchorOffset) {
        const auto &given = layer.textVariableAnchorOffset->eval(context);
        if (given) {
            // An empty list is an answer too: it ends the search without falling back to
            // textVariableAnchor.
            if (given->empty())
                return nullptr;
            m_placement->givenAnchorOffsets = *given;
            // Refilled together with the offsets, since keptSides pairs the two lists by position.
            m_placement->givenAnchorSides = sidesOf(*given);
            return &m_placement->givenAnchorOffsets;
        }
    }
    if (!layer.textVariableAnchor)
        return nullptr;
    // Valid until the property is evaluated again, which happens in no call below.
    const QStringList &names = layer.textVariableAnchor->eval(context);
    if (names.isEmpty())
        return nullptr;
    const double radial = layer.textRadialOffset.eval(context);
    double xo = 0, yo = 0;
    if (radial == 0) {
        const auto &offset = layer.textOffset.eval(context);
        // Only the amount is kept; offsetsFor derives the direction from each anchor.
        xo = offset.empty() ? 0.0 : std::abs(offset[0]);
        yo = offset.size() < 2 ? 0.0 : std::abs(offset[1]);
    }
    LabelPlacementState &st = *m_placement;
    const auto sameAsLast
        = [&](const LabelPlacementState::AnchorOffsetsMemo &m) { return m.radial == radial && m.x == xo && m.y == yo; };
    // Equal data pointers show that both lists share one buffer, which saves comparing strings.
    // lastAnchorNames holds a reference to that buffer, so its address cannot be taken over by
    // another list meanwhile.
    if (st.lastAnchorOffsets && names.constData() == st.lastAnchorNames.constData()
        && names.size() == st.lastAnchorNames.size() && sameAsLast(*st.lastAnchorOffsets))
        return &st.lastAnchorOffsets->offsets;
    auto &memo = st.anchorOffsets;
    auto it = memo.find(names);
    // The memo is keyed by names alone, so an entry with other offsets does not match and is
    // replaced below.
    if (it != memo.end() && sameAsLast(*it)) {
        st.lastAnchorNames = names;
        st.lastAnchorOffsets = *it;
        return &st.lastAnchorOffsets->offsets;
    }
    // Clearing does not affect the answer in use, because lastAnchorOffsets holds its own copy.
    if (memo.size() > 256)
        memo.clear();
    LabelPlacementState::AnchorOffsetsMemo made { radial, xo, yo, offsetsFor(names, radial, xo, yo), {} };
    made.sides = sidesOf(made.offsets);
    memo.insert(names, made);
    st.lastAnchorNames = names;
    st.lastAnchorOffsets = std::move(made);
    return &st.lastAnchorOffsets->offsets;
}

// ---------------------------------------------------------------- preparation

std::optional<DrawableSymbol> LabelPainter::iconAlone(PlacedSymbol &placed, const SymbolThemeLayer &layer,
    const EvalContext &context, const std::optional<DrawableIcon> &icon, CollisionIndex &index,
    SittingPlacement &sitting, const QRectF *edgeBounds)
{
    if (!icon)
        return std::nullopt;
    // An empty but non-null text list with textFits false tells place that a text exists and
    // failed. The icon then survives only if the text is optional, so a result here always
    // includes the icon.
    const std::vector<QRectF> noText;
    std::vector<QRectF> &iconBoxes = m_placement->iconBoxScratch;
    iconBoxes.assign(1, collisionBox(*icon));
    const auto result = place(layer, context, index, &noText, &iconBoxes, edgeBounds, false);
    if (!result)
        return std::nullopt;
    rememberDrops(index, sitting, *result, true, true);
    DrawableSymbol d;
    d.placed = placed;
    d.icon = icon;
    d.textAnchor = placed.anchor;
    return std::optional<DrawableSymbol>(std::move(d));
}

// Looks for the first anchor whose text box is free, starting with the one used last so that the
// label does not jump about, and then lets place make the binding decision. If no anchor works, an
// icon that is not fitted to the text may still stand alone.
std::optional<DrawableSymbol> LabelPainter::prepareVariableAnchor(PlacedSymbol &placed, const SymbolThemeLayer &layer,
    const EvalContext &context, const std::shared_ptr<LaidOutText> &text, const std::optional<DrawableIcon> &icon,
    double textSize, double textScale, double textAngle, const std::optional<QString> &fitMode,
    const AnchorOffsets &anchors, QPointF textPoint, CollisionIndex &index, SittingPlacement &sitting,
    const QRectF *edgeBounds)
{
    const double padding = layer.textPadding.eval(context);
    SymbolRules &rules = m_placement->rulesTable.of(layer, context.zoom);
    const Overlap textOverlap = rules.textOverlap(context);
    const Overlap iconOverlap = rules.iconOverlap(context);
    const double w = text->size.width(), h = text->size.height();
    const AnchorOffset *remembered = nullptr;
    if (sitting.anchor) {
        for (const AnchorOffset &a : anchors) {
            if (a.anchor == *sitting.anchor)
                remembered = &a;
        }
    }
    // An earlier call in this generation has already settled the label. Only its remembered anchor
    // may be tried again, and without one in the present list there is nothing to show.
    const bool decided = !index.isPermissive() && sitting.dropsGeneration == m_placement->placementGeneration;
    if (decided && !remembered)
        return std::nullopt;
    const AnchorOffset *chosen = nullptr;
    QRectF chosenRect, chosenBox;
    std::optional<DrawableIcon> &chosenIcon = m_chosenIcon;
    // This member outlives the call, so the icon of an earlier label has to go first.
    chosenIcon.reset();
    const SymbolRules::AnchorSides *sides = keptSides(*m_placement, anchors);
    // Whether the text fits at the anchor (and the icon fitted to it), which is then chosen.
    const auto fitsAt = [&](const AnchorOffset *entry) {
        // Offsets are in units of the text size: y 0.5 at size 16 moves the text by 8.
        const QPointF point = textPoint + QPointF(entry->x * textSize, entry->y * textSize);
        // The index works because entry points into anchors itself, with sides kept in the same
        // order.
        const QRectF rect = sides ? rectOnSides(sides[entry - anchors.data()], point, w * textScale, h * textScale)
                                  : anchoredRect(entry->anchor, point, w * textScale, h * textScale);
        // The pivot is the text point, not the shifted one, so the offset turns along with the
        // text.
        const QRectF box = grown(boundsTurned(rect, textPoint, textAngle), padding);
        if (!index.free(box, textOverlap, edgeBounds))
            return false;
        // A fitted icon changes place with each anchor and so has to be free there as well; an
        // unfitted one is the same for all anchors and is left to place. The rectangle moves from
        // the text's point to the icon's, as their translations can differ.
        if (fitMode && icon) {
            DrawableIcon fitted = fitIcon(*icon, *fitMode, layer, context, rect.translated(icon->anchor - textPoint),
                icon->rotation, icon->anchor);
            if (!index.free(collisionBox(fitted), iconOverlap, edgeBounds))
                return false;
            chosenIcon = std::move(fitted);
        } else {
            chosenIcon = icon;
        }
        chosen = entry;
        chosenRect = rect;
        chosenBox = box;
        return true;
    };
    // The remembered anchor first; the others (in order) unless this placement has decided already.
    if (!(remembered && fitsAt(remembered)) && !decided) {
        for (const AnchorOffset &a : anchors) {
            // The remembered anchor is passed over because it has just failed.
            if (&a != remembered && fitsAt(&a))
                break;
        }
    }
    if (chosen) {
        std::vector<QRectF> &textBoxes = m_placement->textBoxScratch;
        textBoxes.assign(1, chosenBox);
        std::vector<QRectF> &iconBoxes = m_placement->iconBoxScratch;
        iconBoxes.clear();
        if (chosenIcon)
            iconBoxes.push_back(collisionBox(*chosenIcon));
        // The tests above inserted nothing; this call applies the optional and overlap rules and
        // takes the room.
        const auto result = place(layer, context, index, &textBoxes, chosenIcon ? &iconBoxes : nullptr, edgeBounds);
        if (result) {
            rememberDrops(index, sitting, *result, true, chosenIcon.has_value());
            // Stored only once placed, so a failed attempt keeps the earlier anchor for the next
            // one.
            sitting.anchor = chosen->anchor;
            // Made in the place it is returned to, and there given its z-order key.
            std::optional<DrawableSymbol> out(std::in_place);
            DrawableSymbol &d = *out;
            d.placed = placed;
            if (result->icon)
                d.icon = std::move(chosenIcon);
            if (result->text) {
                // justifiedFor, which only changes the text for the "auto" justification.
                d.text = rules.justifyFollowsAnchor(context)
                    ? justifiedFor(text, QStringLiteral("auto"), chosen->anchor)
                    : text;
                d.textRect = chosenRect;
                d.angle = textAngle;
                d.textScale = textScale;
            }
            d.textAnchor = textPoint;
            d.zOrderKey = ordered(rules, context, placed);
            return out;
        }
    }
    // A fitted icon has no shape without its text, so only an unfitted one gets this second
    // chance.
    if (icon && !fitMode) {
        auto d = iconAlone(placed, layer, context, icon, index, sitting, edgeBounds);
        if (d)
            d->zOrderKey = ordered(rules, context, placed);
        return d;
    }
    return std::nullopt;
}

// Runs from cheap rejections to costly layout: screen margin and zoom range, then text, icon,
// repeat distance, angle and rectangle, and collision last. With a permissive index it reuses the
// drops recorded earlier and skips the repeat, tile edge and line fit checks. An empty result
// means that the label is not drawn.
std::optional<DrawableSymbol> LabelPainter::prepare(
    PlacedSymbol &placed, CollisionIndex &index, QSizeF size, double snappedZoom, double zoom)
{
    LabelPlacementState &st = *m_placement;
    SymbolInstance &symbol = *placed.symbol;
    const QPointF a = placed.anchor;
    // Written as a negated whole so that an anchor that is not a number is rejected too.
    if (!(a.x() >= -150 && a.y() >= -150 && a.x() <= size.width() + 150 && a.y() <= size.height() + 150))
        return std::nullopt;
    const SymbolThemeLayer &layer = *symbol.layer;
    // The upper end is excluded: a layer from 5 to 8 shows at 7.99 but not at 8. The range uses
    // the true zoom, while the properties below are evaluated at the snapped one.
    if (!(layer.minzoom <= zoom && zoom < layer.maxzoom))
        return std::nullopt;
    SittingPlacement &sitting = st.memory.sitting(placed.labelId);
    const FeatureEvalContext context(snappedZoom, symbol.propertyMap(), symbol.geometryType, symbol.featureId,
        symbol.geometry.get(), stateOf(symbol));
    // Placement takes the candidates layer by layer: the table's last rules are the rules.
    SymbolRules &rules = st.rulesTable.of(layer, snappedZoom);
    const bool reuse = index.isPermissive();
    const bool fitsText = symbol.icon && st.sprites && rules.iconTextFit(context) != QLatin1String("none");

    // Text.
    std::shared_ptr<LaidOutText> text;
    bool textShown = false;
    double textSize = 16, textScale = 1;
    // A dropped text is still laid out on reuse when the icon takes its size from it. From here on
    // text can therefore be set while textShown is false.
    if (!(symbol.text.isEmpty() || (reuse && sitting.textDropped && !fitsText))) {
        textShown = !(reuse && sitting.textDropped) && layer.textOpacity.eval(context) > 0;
        const double evaluated = textShown || fitsText ? layer.textSize.eval(context) : 0.0;
        // Sizes below 1 count as no text and sizes above 96 are capped. Layout is measured at a
        // base size of 16, so size 24 gives a scale of 1.5.
        if (evaluated >= 1) {
            textSize = std::min(evaluated, 96.0);
            if (st.measuredTexts)
                text = st.measuredTexts->texts.value(&symbol);
            else
                text = lookupText(symbol, layer, context, rules.baseJustifyOf(context), textSize);
            if (!text || !usableSize(text->size)) {
                text.reset();
                textShown = false;
            }
            textScale = textSize / 16;
        } else {
            textShown = false;
            textSize = 16;
        }
    }
    const AnchorOffsets *anchors = nullptr;
    // Labels along a line get no variable anchors, which is why that route below can leave without
    // a repeat key.
    if (textShown && !symbol.alongLine)
        anchors = variableAnchors(layer, context);

    // Icon.
    std::optional<DrawableIcon> &icon = m_candidateIcon;
    icon.reset();
    if (!(reuse && sitting.iconDropped) && symbol.icon && st.sprites) {
        auto sprite = st.sprites->constFind(*symbol.icon);
        // A sprite missing from the sheet yields size 0 and so no icon, and the iterator is not
        // read further.
        const double iconSize = sprite != st.sprites->cend() ? layer.iconSize.eval(context) : 0.0;
        const double opacity = sprite != st.sprites->cend() ? layer.iconOpacity.eval(context) : 0.0;
        if (iconSize > 0 && std::clamp(opacity, 0.0, 1.0) > 0 && sprite->pixelRatio > 0) {
            DrawableIcon made;
            made.sprite = *sprite;
            made.sheet = st.spriteSheet;
            // Sprite pixels become label units through the ratio: 48 pixels at ratio 2 and icon
            // size 1.5 give 36.
            const double w = sprite->width / sprite->pixelRatio * iconSize;
            const double h = sprite->height / sprite->pixelRatio * iconSize;
            const QPointF iconPoint = a + rules.iconTranslation(context, placed);
            const QPointF offset = pairOf(layer.iconOffset.eval(context), iconSize);
            made.rectangle = anchoredRect(layer.iconAnchor.eval(context), iconPoint + offset, w, h);
            const QString alignment = layer.iconRotationAlignment.eval(context);
            const bool withMap
                = alignment == QLatin1String("map") || (alignment == QLatin1String("auto") && symbol.alongLine);
            double rotation = layer.iconRotate.eval(context) * degrees;
            if (withMap) {
                rotation += placed.angle;
                // readsBackwards updates the label's stored direction, so it comes last and runs
                // only where the icon may be turned. The text uses the same stored direction,
                // which keeps both from flickering around the vertical.
                if (symbol.alongLine && layer.iconKeepUpright.eval(context)
                    && readsBackwards(sitting, std::cos(placed.angle)))
                    rotation += M_PI;
            }
            if (sprite->sdf) {
                made.colour = layer.iconColor.eval(context);
                made.haloColour = layer.iconHaloColor.eval(context);
                made.haloWidth = layer.iconHaloWidth.eval(context);
                made.haloBlur = layer.iconHaloBlur.eval(context);
            }
            made.opacity = std::clamp(opacity, 0.0, 1.0);
            made.size = iconSize;
            made.anchor = iconPoint;
            made.rotation = rotation;
            made.padding = rules.iconPadding(context);
            icon = std::move(made);
        }
    }
    if (!textShown && !icon)
        return std::nullopt;

    // Repeat distance of line labels.
    std::optional<RepeatKey> &repeatKey = m_candidateRepeatKey;
    repeatKey.reset();
    // Retained labels are exempt from the repeat distance, so one that is already shown is not
    // removed by a newer twin.
    if (textShown && symbol.alongLine && !reuse && !placed.retained
        && rules.placedOnLine(context) && layer.source && layer.sourceLayer) {
        repeatKey.emplace(*layer.source, *layer.sourceLayer, symbol.text, symbol.repeatKeyHash());
        // Half the spacing is the radius: at a spacing of 250 an equal text closer than 125
        // suppresses this one, provided it also lies within one text height sideways of either
        // label's direction.
        if (repeatSuppressed(*repeatKey, placed, layer.spacing.eval(context) / 2, text->size.height() * textScale))
            return std::nullopt;
    }

    std::optional<QString> fitMode;
    if (text && icon && fitsText) {
        const QString mode = rules.iconTextFit(context);
        // Other mode names leave fitMode unset and the icon at its own size.
        if (mode == QLatin1String("width") || mode == QLatin1String("height") || mode == QLatin1String("both"))
            fitMode = mode;
    }
    const QRectF *edgeBounds = nullptr;
    if (!reuse && placed.transform && rules.avoidEdges(context))
        edgeBounds = &placed.transform->tileBounds();
    QPointF textPoint = a;
    if (text)
        textPoint += rules.textTranslation(context, placed);

    if (text && anchors) {
        // With its z-order key.
        return prepareVariableAnchor(placed, layer, context, text, icon, textSize, textScale,
            rules.pointTextAngle(context, placed), fitMode, *anchors, textPoint, index, sitting, edgeBounds);
    }

    // Angle.
    double textAngle = 0;
    if (text) {
        if (!symbol.alongLine) {
            textAngle = rules.pointTextAngle(context, placed);
        } else if (rules.textFollowsLine(context)) {
            // Text along the path is left to prepareCurved, whose refusal is final: there is no
            // second try as a straight label. A fitted icon needs one rectangle to surround, so it
            // stays on the straight route.
            if (!fitMode && textShown && symbol.path && placed.transform && symbol.curveSafe()) {
                const QPointF offset = pairOf(rules.textOffset(context), textSize);
                auto d = prepareCurved(
                    placed, layer, context, text, icon, textSize, textScale, offset, index, sitting, edgeBounds);
                if (d) {
                    d->repeatKey = repeatKey;
                    d->zOrderKey = ordered(rules, context, placed);
                }
                return d;
            }
            textAngle = uprightAngle(sitting, placed.angle);
        }
    }

    // Text rectangle.
    QRectF textRect;
    if (text) {
        // Comes before the size is read, since it may replace the text.
        if (!symbol.alongLine)
            text = justifiedFor(text, rules.justify(context), layer.textAnchor.eval(context));
        const double w = text->size.width() * textScale, h = text->size.height() * textScale;
        if (symbol.alongLine) {
            textRect = QRectF(textPoint.x() - w / 2, textPoint.y() - h / 2, w, h);
        } else {
            const QPointF offset = pairOf(rules.textOffset(context), textSize);
            textRect = anchoredRect(layer.textAnchor.eval(context), textPoint + offset, w, h);
        }
    }
    if (fitMode) {
        const QPointF iconPoint = icon->anchor;
        // The text rectangle is carried over to the icon's point first, so a translation of the
        // text alone does not shift the icon. With the text moved by 4 to the right and the icon
        // not, the rectangle goes back by 4.
        icon = fitIcon(*icon, *fitMode, layer, context, textRect.translated(iconPoint - textPoint),
            symbol.alongLine ? textAngle : icon->rotation, iconPoint);
        // A hidden text served only to measure the icon; dropped here, it takes no room and cannot
        // block the label.
        if (!textShown) {
            text.reset();
            textRect = QRectF();
        }
    }
    // Follows the fitting because fitsLine measures the icon's final width. An icon without text
    // at a line's centre may be longer than its line.
    if (symbol.alongLine && !reuse && !(!text && layer.placement.eval(context) == QLatin1String("line-center"))) {
        if (!fitsLine(placed, text.get(), icon ? &*icon : nullptr, textScale))
            return std::nullopt;
    }

    std::vector<QRectF> &textBoxes = st.textBoxScratch, &iconBoxes = st.iconBoxScratch;
    // The scratch lists still hold the boxes of the label before.
    textBoxes.clear();
    iconBoxes.clear();
    if (text)
        textBoxes.push_back(grown(boundsTurned(textRect, textPoint, textAngle), layer.textPadding.eval(context)));
    if (icon)
        iconBoxes.push_back(collisionBox(*icon));
    const auto result
        = place(layer, context, index, text ? &textBoxes : nullptr, icon ? &iconBoxes : nullptr, edgeBounds);
    if (!result)
        return std::nullopt;
    // Has to precede the move of the icon below, as it asks whether there was one.
    rememberDrops(index, sitting, *result, text != nullptr, icon.has_value());
    // Made in the place it is returned to.
    std::optional<DrawableSymbol> out(std::in_place);
    DrawableSymbol &d = *out;
    d.placed = placed;
    if (result->icon)
        d.icon = std::move(icon);
    if (result->text) {
        d.text = text;
        // Kept unrotated; the angle is stored beside it, and only the collision box took the
        // turned bounds.
        d.textRect = textRect;
        d.angle = textAngle;
        d.textScale = textScale;
    }
    d.textAnchor = textPoint;
    d.repeatKey = repeatKey;
    d.opacity = 1;
    d.zOrderKey = ordered(rules, context, placed);
    return out;
}

} // namespace vme
