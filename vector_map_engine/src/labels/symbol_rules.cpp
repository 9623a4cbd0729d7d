/*
 * Evaluates the style properties that govern how a layer's labels overlap, justify, shift and
 * stack. Resolving for a zoom stores each value that does not depend on the feature and leaves the
 * others unset; some accessors then return the stored value or evaluate for the feature at hand,
 * while those named feature... evaluate each time. The static helpers hold the rules themselves,
 * so both routes give the same answer. The table keeps one set of rules per layer serial and
 * resolves it on every lookup.
 */
#include "labels/symbol_rules.h"

#include "style/layer_kinds.h"
#include "text/drawable_symbol.h"
#include "text/symbol_instance.h"

#include <cmath>

namespace vme {

namespace {

// True when the value is the same for every feature at a given zoom, so one evaluation can serve
// the whole layer.
template<typename P> bool independent(const P &prop)
{
    return prop.isConstant || prop.zoomOnly;
}
// This property type keeps its constant in an optional instead of a flag. Overload resolution
// prefers this plain function to the template.
bool independent(const NumListProp &prop)
{
    return prop.constantValue.has_value() || prop.zoomOnly;
}

bool overlapIndependent(const std::optional<StringProp> &overlap, const BoolProp &allow)
{
    // Mirrors overlapOf: once the overlap property is set, the allow flag is not consulted, so its
    // dependence on features does not matter.
    return overlap ? independent(*overlap) : independent(allow);
}

bool moves(const std::vector<double> &t)
{
    // Missing entries count as 0, as they do in translation.
    return (!t.empty() && t[0] != 0) || (t.size() > 1 && t[1] != 0);
}

constexpr double degrees = M_PI / 180;

} // namespace

// ---------------------------------------------------------------- helpers

Overlap SymbolRules::overlapOf(const StringProp *overlap, bool allowOverlap, const EvalContext &context)
{
    // The overlap property wins over the older style of boolean flag whenever it is present. An
    // unknown word means never.
    if (!overlap)
        return allowOverlap ? Overlap::always : Overlap::never;
    const QString value = overlap->eval(context);
    if (value == QLatin1String("always"))
        return Overlap::always;
    if (value == QLatin1String("cooperative"))
        return Overlap::cooperative;
    return Overlap::never;
}

QString SymbolRules::justify(const QString &value, const QString &anchor)
{
    if (value == QLatin1String("center") || value == QLatin1String("left") || value == QLatin1String("right"))
        return value;
    // The text is justified towards the side of its anchor: "top-left" gives "left", while "top",
    // "bottom" and "center" fall through to "center", as does any unknown value.
    if (value == QLatin1String("auto")) {
        if (anchor == QLatin1String("left") || anchor == QLatin1String("top-left")
            || anchor == QLatin1String("bottom-left"))
            return QStringLiteral("left");
        if (anchor == QLatin1String("right") || anchor == QLatin1String("top-right")
            || anchor == QLatin1String("bottom-right"))
            return QStringLiteral("right");
    }
    return QStringLiteral("center");
}

namespace {

// The name equals the ASCII word, the lengths being known to be equal.
template<std::size_t N> bool sameWord(const QString &name, const char (&word)[N])
{
    const QChar *d = name.constData();
    // N includes the terminating zero, so "top" has N = 4 and three characters are compared. A
    // shorter name would be read past its end, hence the length switch in the caller.
    for (std::size_t i = 0; i + 1 < N; ++i) {
        if (d[i].unicode() != char16_t(word[i]))
            return false;
    }
    return true;
}

} // namespace

// The first number is -1 for left and 1 for right, the second -1 for top and 1 for bottom, and 0
// means neither side.
SymbolRules::AnchorSides SymbolRules::anchorSides(const QString &name)
{
    // By length, then one word: placement asks this for every anchor it tries.
    switch (name.size()) {
    case 3:
        if (sameWord(name, "top"))
            return { 0, -1 };
        break;
    case 4:
        if (sameWord(name, "left"))
            return { -1, 0 };
        break;
    case 5:
        if (sameWord(name, "right"))
            return { 1, 0 };
        break;
    // "center" has six letters too, so the length alone does not decide; it fails the comparison
    // and gets the default result.
    case 6:
        if (sameWord(name, "bottom"))
            return { 0, 1 };
        break;
    case 8:
        if (sameWord(name, "top-left"))
            return { -1, -1 };
        break;
    case 9:
        if (sameWord(name, "top-right"))
            return { 1, -1 };
        break;
    case 11:
        if (sameWord(name, "bottom-left"))
            return { -1, 1 };
        break;
    case 12:
        if (sameWord(name, "bottom-right"))
            return { 1, 1 };
        break;
    }
    return {};
}

// The values come in the order top, right, bottom, left, whereas QMarginsF takes left, top, right,
// bottom. So 1, 2 becomes top and bottom 1, left and right 2, and 1, 2, 3 becomes top 1, sides 2,
// bottom 3. Values after the fourth are ignored.
QMarginsF SymbolRules::insetsOf(const std::vector<double> &v)
{
    switch (v.size()) {
    case 0:
        return {};
    case 1:
        return QMarginsF(v[0], v[0], v[0], v[0]);
    case 2:
        return QMarginsF(v[1], v[0], v[1], v[0]);
    case 3:
        return QMarginsF(v[1], v[0], v[1], v[2]);
    default:
        return QMarginsF(v[3], v[0], v[1], v[2]);
    }
}

QPointF SymbolRules::translation(
    const NumListProp &translate, const StringProp &anchor, const EvalContext &context, const PlacedSymbol &placed)
{
    const std::vector<double> &t = translate.eval(context);
    const double dx = t.empty() ? 0.0 : t[0];
    const double dy = t.size() < 2 ? 0.0 : t[1];
    if (dx == 0 && dy == 0)
        return {};
    // An offset anchored to the viewport keeps its screen direction; any other anchor turns it
    // with the rotation found below.
    if (anchor.eval(context) == QLatin1String("viewport"))
        return QPointF(dx, dy);
    // The rotation of the transform comes first, then the angle of the placed symbol. A label
    // along a line without a transform keeps 0, so its offset is not turned.
    double rotation = 0;
    if (placed.transform)
        rotation = placed.transform->rotation;
    else if (!(placed.symbol && placed.symbol->alongLine))
        rotation = placed.angle;
    if (rotation == 0)
        return QPointF(dx, dy);
    // A rotation by the angle in radians: (10, 0) turned by π/2 becomes (0, 10).
    const double c = std::cos(rotation), s = std::sin(rotation);
    return QPointF(dx * c - dy * s, dx * s + dy * c);
}

ZOrder SymbolRules::zOrderOf(const SymbolThemeLayer &layer, Overlap textOverlap, Overlap iconOverlap, bool textIgnore,
    bool iconIgnore, const EvalContext &context)
{
    const QString order = layer.zOrder.eval(context);
    // A sort key that is not constant decides the order unless the style asks for "viewport-y". A
    // constant key would tie all labels, so it is passed over.
    if (order != QLatin1String("viewport-y") && !layer.sortKey.isConstant)
        return ZOrder::sortKey;
    if (order == QLatin1String("source"))
        return ZOrder::none;
    // Vertical order matters only where labels may cover each other. If nothing may overlap or
    // ignore placement, even "viewport-y" ends as none.
    if (textOverlap != Overlap::never || iconOverlap != Overlap::never || textIgnore || iconIgnore)
        return ZOrder::screenY;
    return ZOrder::none;
}

namespace {

// Under none every label gets 0, so the key does not tell them apart. A placed symbol without its
// source symbol sorts as 0.
double keyOf(ZOrder order, const PlacedSymbol &placed)
{
    switch (order) {
    case ZOrder::sortKey:
        return placed.symbol ? placed.symbol->sortKey : 0.0;
    case ZOrder::screenY:
        return placed.anchor.y();
    case ZOrder::none:
        break;
    }
    return 0;
}

} // namespace

double SymbolRules::zOrderKeyFor(const SymbolThemeLayer &layer, const EvalContext &context, const PlacedSymbol &placed)
{
    // Evaluates all inputs for the one feature; zOrderKey comes here when the order could not be
    // resolved for the whole layer.
    const Overlap text
        = overlapOf(layer.textOverlap ? &*layer.textOverlap : nullptr, layer.textAllowOverlap.eval(context), context);
    const Overlap icon
        = overlapOf(layer.iconOverlap ? &*layer.iconOverlap : nullptr, layer.iconAllowOverlap.eval(context), context);
    return keyOf(zOrderOf(layer, text, icon, layer.textIgnorePlacement.eval(context),
                     layer.iconIgnorePlacement.eval(context), context),
        placed);
}

// ---------------------------------------------------------------- resolution

SymbolRules::SymbolRules(const SymbolThemeLayer &layer) : layer(&layer), serial(layer.serial()) { }

void SymbolRules::resolve(double z)
{
    // Apart from the layer, the zoom is the only input to the stored values, so the same zoom
    // needs no work.
    if (z == zoom)
        return;
    zoom = z;
    const SymbolThemeLayer &l = *layer;
    const QString point = QStringLiteral("Point");
    const EvalContext c(z, ValueMap::empty(), point);
    // Takes the computation as a callable so that it runs only when the flag holds. An unset
    // result tells the reader to evaluate with the real feature.
    auto opt = [&](bool fi, auto compute) -> std::optional<decltype(compute())> {
        if (!fi)
            return std::nullopt;
        return compute();
    };
    resolvedTextOverlap = opt(overlapIndependent(l.textOverlap, l.textAllowOverlap),
        [&] { return overlapOf(l.textOverlap ? &*l.textOverlap : nullptr, l.textAllowOverlap.eval(c), c); });
    resolvedIconOverlap = opt(overlapIndependent(l.iconOverlap, l.iconAllowOverlap),
        [&] { return overlapOf(l.iconOverlap ? &*l.iconOverlap : nullptr, l.iconAllowOverlap.eval(c), c); });
    resolvedTextIgnore = opt(independent(l.textIgnorePlacement), [&] { return l.textIgnorePlacement.eval(c); });
    resolvedIconIgnore = opt(independent(l.iconIgnorePlacement), [&] { return l.iconIgnorePlacement.eval(c); });
    resolvedTextOptional = opt(independent(l.textOptional), [&] { return l.textOptional.eval(c); });
    resolvedIconOptional = opt(independent(l.iconOptional), [&] { return l.iconOptional.eval(c); });
    resolvedAvoidEdges = opt(independent(l.avoidEdges), [&] { return l.avoidEdges.eval(c); });
    resolvedIconTextFit = opt(independent(l.iconTextFit), [&] { return l.iconTextFit.eval(c); });
    resolvedJustify = opt(independent(l.textJustify), [&] { return l.textJustify.eval(c); });
    justifiesByAnchor
        = opt(independent(l.textJustify), [&] { return l.textJustify.eval(c) == QLatin1String("auto"); });
    // The justification before any anchor is chosen: "auto" becomes "center", the same answer
    // justify gives for a "center" anchor.
    resolvedBaseJustify = opt(independent(l.textJustify), [&] {
        const QString j = l.textJustify.eval(c);
        return j == QLatin1String("left") || j == QLatin1String("right") ? j : QStringLiteral("center");
    });
    resolvedIconPadding = opt(independent(l.iconPadding), [&] { return insetsOf(l.iconPadding.eval(c)); });
    textMoves = opt(independent(l.textTranslate), [&] { return moves(l.textTranslate.eval(c)); });
    iconMoves = opt(independent(l.iconTranslate), [&] { return moves(l.iconTranslate.eval(c)); });
    // Both properties feed the text angle, so the two values are stored together or not at all.
    const bool rotateFi = independent(l.textRotate) && independent(l.textRotationAlignment);
    textRotate = opt(rotateFi, [&] { return l.textRotate.eval(c) * degrees; });
    rotatesWithMap = opt(rotateFi, [&] { return l.textRotationAlignment.eval(c) == QLatin1String("map"); });
    // True for "line" only, so "line-center" counts as false here.
    linePlacement = opt(independent(l.placement), [&] { return l.placement.eval(c) == QLatin1String("line"); });
    textAlongLine = opt(independent(l.textRotationAlignment),
        [&] { return l.textRotationAlignment.eval(c) != QLatin1String("viewport"); });
    resolvedTextOffset
        = opt(independent(l.textOffset), [&]() -> std::vector<double> { return l.textOffset.eval(c); });
    // Has to follow the four values it tests, since the order is derived from them. The sort key
    // need not be independent: zOrderOf asks only whether it is constant, and its value is read
    // per symbol in keyOf.
    const bool orderFi = resolvedTextOverlap && resolvedIconOverlap && resolvedTextIgnore && resolvedIconIgnore
        && independent(l.zOrder);
    zOrder = opt(orderFi, [&] {
        return zOrderOf(l, *resolvedTextOverlap, *resolvedIconOverlap, *resolvedTextIgnore, *resolvedIconIgnore, c);
    });
}

// ---------------------------------------------------------------- accessors

Overlap SymbolRules::featureTextOverlap(const EvalContext &c) const
{
    // This and the other feature... accessors bypass the stored values, so they suit properties
    // that resolve left unset.
    return overlapOf(layer->textOverlap ? &*layer->textOverlap : nullptr, layer->textAllowOverlap.eval(c), c);
}

Overlap SymbolRules::featureIconOverlap(const EvalContext &c) const
{
    return overlapOf(layer->iconOverlap ? &*layer->iconOverlap : nullptr, layer->iconAllowOverlap.eval(c), c);
}

bool SymbolRules::featureTextIgnore(const EvalContext &c) const
{
    return layer->textIgnorePlacement.eval(c);
}

bool SymbolRules::featureIconIgnore(const EvalContext &c) const
{
    return layer->iconIgnorePlacement.eval(c);
}

bool SymbolRules::featureTextOptional(const EvalContext &c) const
{
    return layer->textOptional.eval(c);
}

bool SymbolRules::featureIconOptional(const EvalContext &c) const
{
    return layer->iconOptional.eval(c);
}

bool SymbolRules::featureAvoidEdges(const EvalContext &c) const
{
    return layer->avoidEdges.eval(c);
}

QString SymbolRules::iconTextFit(const EvalContext &c) const
{
    return resolvedIconTextFit ? *resolvedIconTextFit : layer->iconTextFit.eval(c);
}

QString SymbolRules::justify(const EvalContext &c) const
{
    return resolvedJustify ? *resolvedJustify : layer->textJustify.eval(c);
}

QString SymbolRules::baseJustify(const EvalContext &c) const
{
    return resolvedBaseJustify ? *resolvedBaseJustify : justify(layer->textJustify.eval(c), QStringLiteral("center"));
}

QMarginsF SymbolRules::iconPadding(const EvalContext &c) const
{
    return resolvedIconPadding ? *resolvedIconPadding : insetsOf(layer->iconPadding.eval(c));
}

QPointF SymbolRules::textTranslation(const EvalContext &c, const PlacedSymbol &placed) const
{
    // Only a stored false allows the shortcut. A stored true still needs the evaluation, because
    // the flag says that there is an offset but not how large it is or how it turns.
    if (textMoves && !*textMoves)
        return {};
    return translation(layer->textTranslate, layer->textTranslateAnchor, c, placed);
}

QPointF SymbolRules::iconTranslation(const EvalContext &c, const PlacedSymbol &placed) const
{
    if (iconMoves && !*iconMoves)
        return {};
    return translation(layer->iconTranslate, layer->iconTranslateAnchor, c, placed);
}

double SymbolRules::featurePointTextAngle(const EvalContext &c, const PlacedSymbol &placed) const
{
    // The style gives degrees and the result is in radians. The angle of the placed symbol is
    // added only when the text is aligned to the map.
    const double rotate = layer->textRotate.eval(c) * degrees;
    return rotate + (layer->textRotationAlignment.eval(c) == QLatin1String("map") ? placed.angle : 0.0);
}

double SymbolRules::zOrderKey(const EvalContext &c, const PlacedSymbol &placed) const
{
    if (zOrder)
        return keyOf(*zOrder, placed);
    return zOrderKeyFor(*layer, c, placed);
}

// ---------------------------------------------------------------- table

SymbolRules &SymbolRulesTable::lookUp(const SymbolThemeLayer &layer, double zoom)
{
    // Entries are keyed by serial, and an entry keeps pointing at the layer it was created with,
    // so that layer must live as long as the entry is used.
    auto &slot = m_rules[layer.serial()];
    if (!slot)
        slot = std::make_shared<SymbolRules>(layer);
    // Resolves in place: a later lookup of the same layer at another zoom changes the values
    // behind references handed out earlier.
    slot->resolve(zoom);
    // A plain pointer to the latest result; the object stays owned by its slot in the table.
    m_last = slot.get();
    return *slot;
}

} // namespace vme
