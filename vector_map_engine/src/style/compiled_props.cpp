#include "style/compiled_props.h"

namespace vme {

DoubleProp::DoubleProp(Evaluator evaluator, double defaultValue, bool zoomOnly)
    : evaluator(std::move(evaluator)), defaultValue(defaultValue), zoomOnly(zoomOnly)
{ }

DoubleProp DoubleProp::constant(double value)
{
    DoubleProp p(constExpr(Value(value)), value, true);
    p.isConstant = true;
    return p;
}

double DoubleProp::eval(const EvalContext &context) const
{
    if (isConstant)
        return defaultValue;
    auto convert = [this](const Value &v) { return asNumber(v).value_or(defaultValue); };
    if (zoomOnly) {
        if (context.zoom == lastZoom)
            return lastValue;
        lastZoom = context.zoom;
        lastValue = convert(evaluator->eval(context));
        return lastValue;
    }
    return convert(evaluator->eval(context));
}

ColorProp::ColorProp(Evaluator evaluator, Color defaultValue, bool zoomOnly)
    : evaluator(std::move(evaluator)), defaultValue(defaultValue), zoomOnly(zoomOnly)
{ }

ColorProp ColorProp::constant(Color value)
{
    ColorProp p(constExpr(Value(value)), value, true);
    p.isConstant = true;
    return p;
}

Color ColorProp::eval(const EvalContext &context) const
{
    if (isConstant)
        return defaultValue;
    auto convert = [this](const Value &v) { return toColor(v).value_or(defaultValue); };
    if (zoomOnly) {
        if (context.zoom == lastZoom)
            return lastValue;
        lastZoom = context.zoom;
        lastValue = convert(evaluator->eval(context));
        return lastValue;
    }
    return convert(evaluator->eval(context));
}

StringProp::StringProp(Evaluator evaluator, QString defaultValue, bool zoomOnly)
    : evaluator(std::move(evaluator)), defaultValue(std::move(defaultValue)), zoomOnly(zoomOnly)
{ }

StringProp StringProp::constant(QString value)
{
    StringProp p(constExpr(Value(value)), value, true);
    p.isConstant = true;
    return p;
}

QString StringProp::eval(const EvalContext &context) const
{
    if (isConstant)
        return defaultValue;
    auto convert = [this](const Value &v) {
        if (v.isNull() || v.isError())
            return defaultValue;
        return toStringValue(v);
    };
    if (zoomOnly) {
        if (context.zoom == lastZoom)
            return lastValue;
        lastZoom = context.zoom;
        lastValue = convert(evaluator->eval(context));
        return lastValue;
    }
    return convert(evaluator->eval(context));
}

BoolProp::BoolProp(Evaluator evaluator, bool defaultValue, bool zoomOnly)
    : evaluator(std::move(evaluator)), defaultValue(defaultValue), zoomOnly(zoomOnly)
{ }

BoolProp BoolProp::constant(bool value)
{
    BoolProp p(constExpr(Value(value)), value, true);
    p.isConstant = true;
    return p;
}

bool BoolProp::eval(const EvalContext &context) const
{
    if (isConstant)
        return defaultValue;
    auto convert = [this](const Value &v) { return v.isBool() ? v.toBool() : defaultValue; };
    if (zoomOnly) {
        if (context.zoom == lastZoom)
            return lastValue;
        lastZoom = context.zoom;
        lastValue = convert(evaluator->eval(context));
        return lastValue;
    }
    return convert(evaluator->eval(context));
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
    NumListProp p(constExpr(Value(std::move(items))), value, true);
    p.constantValue = std::move(value);
    return p;
}

const std::vector<double> &NumListProp::eval(const EvalContext &context) const
{
    if (constantValue)
        return *constantValue;
    auto &slot = zoomOnly ? lastValue : m_scratch;
    if (zoomOnly) {
        if (context.zoom == lastZoom)
            return lastValue;
        lastZoom = context.zoom;
    }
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
    slot = parse(evaluator->eval(context));
    return slot;
}

} // namespace vme
