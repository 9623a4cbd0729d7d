/*
 * Turns evaluator results into the value types of the compiled properties and supplies the default
 * where a result is unusable. The scalar kinds add only a convert function, because their
 * evaluation loop is the shared template in the header. The list kinds evaluate here: a constant
 * wins, then the slot for the last zoom, then a fresh evaluation. They hand out references into
 * the property object itself, so a caller that needs two results at once must copy the first.
 */
#include "style/compiled_props.h"

namespace vme {

double DoubleProp::convert(const Value &value, double fallback)
{
    return asNumber(value).value_or(fallback);
}

Color ColorProp::convert(const Value &value, const Color &fallback)
{
    return toColor(value).value_or(fallback);
}

QString StringProp::convert(const Value &value, const QString &fallback)
{
    // Null and error results stop here; other kinds are not rejected but go through toStringValue.
    if (value.isNull() || value.isError())
        return fallback;
    return toStringValue(value);
}

bool BoolProp::convert(const Value &value, bool fallback)
{
    // There is no truthiness: the number 1 or the text "true" gives the fallback.
    return value.isBool() ? value.toBool() : fallback;
}

NumListProp::NumListProp(
    Evaluator evaluator, std::vector<double> defaultValue, bool zoomOnly, std::optional<int> requiredLength)
    : evaluator(std::move(evaluator)),
      defaultValue(std::move(defaultValue)),
      zoomOnly(zoomOnly),
      requiredLength(requiredLength)
{ }

NumListProp NumListProp::constant(std::vector<double> value)
{
    ValueList items;
    for (double d : value)
        items.push_back(Value(d));
    // The value is copied into the default here and moved only on the next line, so the order of
    // these two statements matters.
    NumListProp p(constExpr(Value(std::move(items))), value, true);
    p.constantValue = std::move(value);
    return p;
}

const std::vector<double> &NumListProp::eval(const EvalContext &context) const
{
    if (constantValue)
        return *constantValue;
    // Zoom-only results go to lastValue, which must match lastZoom; all others go to m_scratch,
    // which exists so that the returned reference has an owner.
    auto &slot = zoomOnly ? lastValue : m_scratch;
    if (zoomOnly) {
        if (context.zoom == lastZoom)
            return lastValue;
        lastZoom = context.zoom;
    }
    // The default is copied, not moved, because later calls may need it again.
    auto converted = asNumberList(evaluator->eval(context), requiredLength);
    slot = converted ? std::move(*converted) : defaultValue;
    return slot;
}

StringListProp::StringListProp(Evaluator evaluator, QStringList defaultValue, bool zoomOnly)
    : evaluator(std::move(evaluator)), defaultValue(std::move(defaultValue)), zoomOnly(zoomOnly)
{ }

StringListProp StringListProp::constant(QStringList value)
{
    ValueList items;
    for (const auto &s : value)
        items.push_back(Value(s));
    StringListProp p(constExpr(Value(std::move(items))), value, true);
    p.constantValue = std::move(value);
    return p;
}

const QStringList &StringListProp::eval(const EvalContext &context) const
{
    // The test is for presence, so an empty constant list is still returned as the constant.
    if (constantValue)
        return *constantValue;
    auto &slot = zoomOnly ? lastValue : m_scratch;
    if (zoomOnly) {
        if (context.zoom == lastZoom)
            return lastValue;
        lastZoom = context.zoom;
    }
    auto converted = asStringList(evaluator->eval(context));
    slot = converted ? std::move(*converted) : defaultValue;
    return slot;
}

AnchorOffsetsProp::AnchorOffsetsProp(Evaluator evaluator, bool zoomOnly)
    : evaluator(std::move(evaluator)), zoomOnly(zoomOnly)
{ }

AnchorOffsetsProp AnchorOffsetsProp::constant(AnchorOffsets value)
{
    // Flattens the pairs into the form parse reads: an anchor "top" with offset 0, 1 becomes
    // "top", [0, 1].
    ValueList items;
    for (const auto &a : value) {
        items.push_back(Value(a.anchor));
        items.push_back(Value(ValueList { Value(a.x), Value(a.y) }));
    }
    AnchorOffsetsProp p(constExpr(Value(std::move(items))), true);
    p.constantValue = std::move(value);
    return p;
}

std::optional<AnchorOffsets> AnchorOffsetsProp::parse(const Value &value)
{
    if (!value.isList())
        return std::nullopt;
    const ValueList &list = value.list();
    // The even length is what makes list[i + 1] valid in the loop below.
    if (list.empty() || list.size() % 2 != 0)
        return std::nullopt;
    AnchorOffsets out;
    out.reserve(list.size() / 2);
    for (std::size_t i = 0; i < list.size(); i += 2) {
        if (!list[i].isString() || !list[i + 1].isList())
            return std::nullopt;
        const ValueList &offset = list[i + 1].list();
        if (offset.size() != 2)
            return std::nullopt;
        auto x = toNumber(offset[0]);
        auto y = toNumber(offset[1]);
        // One bad coordinate rejects the whole list; no partial result is returned.
        if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y))
            return std::nullopt;
        out.push_back({ list[i].string(), *x, *y });
    }
    return out;
}

const std::optional<AnchorOffsets> &AnchorOffsetsProp::eval(const EvalContext &context) const
{
    if (constantValue)
        return constantValue;
    auto &slot = zoomOnly ? lastValue : m_scratch;
    if (zoomOnly) {
        if (context.zoom == lastZoom)
            return lastValue;
        lastZoom = context.zoom;
    }
    // A failed parse is stored as nullopt too, so a zoom-only property does not parse again at the
    // same zoom.
    slot = parse(evaluator->eval(context));
    return slot;
}

} // namespace vme
