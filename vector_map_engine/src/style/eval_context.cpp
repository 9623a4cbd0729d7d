/*
 * Supplies the constant evaluator, the default colour reading of an expression and the extension
 * of a context with new variables.
 */
#include "style/eval_context.h"

namespace vme {

EvalContext EvalContext::withVars(const ValueMap &bindings) const
{
    EvalContext copy(*this);
    // Merging into a new map keeps contexts that share the old vars unaffected.
    auto merged = std::make_shared<ValueMap>(vars ? *vars : ValueMap());
    for (const auto &[name, value] : bindings)
        merged->insert(name, value);
    copy.vars = std::move(merged);
    return copy;
}

std::optional<Color> Expression::evalColor(const EvalContext &context) const
{
    return toColor(eval(context));
}

namespace {

class ConstExpr final : public Expression
{
public:
    // Members initialise in declaration order, so value must stay declared before colour: v has
    // already been moved from when colour is computed.
    explicit ConstExpr(Value v)
        : value(std::move(v)),
          colour(value.isString() || value.isColor() || value.isList() ? toColor(value) : std::nullopt)
    { }
    Value eval(const EvalContext &) const override { return value; }
    std::optional<Color> evalColor(const EvalContext &) const override { return colour; }
    bool alwaysBoolean() const override { return value.isBool(); }
    Value value;
    // The value read as a colour once, at construction.
    std::optional<Color> colour;
};

} // namespace

Evaluator constExpr(Value value)
{
    return std::make_shared<ConstExpr>(std::move(value));
}

Evaluator nullExpr()
{
    static const Evaluator instance = constExpr(Value());
    return instance;
}

const Value *constantValueOf(const Evaluator &evaluator)
{
    // The pointer refers into the evaluator and lasts only as long as it does. The null evaluator
    // is a constant too, so it gives a pointer to a null value.
    if (auto c = dynamic_cast<const ConstExpr *>(evaluator.get()))
        return &c->value;
    return nullptr;
}

} // namespace vme
