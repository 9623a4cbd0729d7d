#include "style/eval_context.h"

namespace vme {

EvalContext EvalContext::withVars(const ValueMap &bindings) const
{
    EvalContext copy(*this);
    auto merged = std::make_shared<ValueMap>(vars ? *vars : ValueMap());
    for (const auto &[name, value] : bindings)
        merged->insert(name, value);
    copy.vars = std::move(merged);
    return copy;
}

namespace {

class ConstExpr final : public Expression
{
public:
    explicit ConstExpr(Value v) : value(std::move(v)) { }
    Value eval(const EvalContext &) const override { return value; }
    Value value;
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
    if (auto c = dynamic_cast<const ConstExpr *>(evaluator.get()))
        return &c->value;
    return nullptr;
}

} // namespace vme
