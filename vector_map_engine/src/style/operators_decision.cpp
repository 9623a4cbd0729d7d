// Decision operators: !, equality, ordering, all, any, case, match, coalesce.

#include "style/expression_parser_internal.h"

#include <QHash>

#include <cmath>
#include <unordered_map>

namespace vme::detail {

namespace {

Evaluator compileNot(ExpressionParser &p, const QString &, const Json &list)
{
    Evaluator a = operand(p, list, 1);
    return makeExpr([a](const EvalContext &ctx) -> Value {
        Value v = a->eval(ctx);
        if (!v.isBool())
            return EvalError;
        return !v.toBool();
    });
}

Evaluator compileEquality(ExpressionParser &p, const QString &name, const Json &list)
{
    const bool negate = name == QLatin1String("!=");
    Evaluator a = operand(p, list, 1);
    Evaluator b = operand(p, list, 2);
    const Json nullJson;
    const bool safe = ExpressionParser::cannotFail(list.size() > 1 ? list[1] : nullJson)
        && ExpressionParser::cannotFail(list.size() > 2 ? list[2] : nullJson);
    // Equality of a feature property with a literal text: the most common filter form.
    if (safe && list.size() > 2 && list[2].is_string() && list[1].is_array() && list[1].size() == 2
        && list[1][0] == "get" && list[1][1].is_string()) {
        QString key = qstr(list[1][1]);
        QString literal = qstr(list[2]);
        return makeExpr([key, literal, negate](const EvalContext &ctx) -> Value {
            const Value *v = ctx.properties->find(key);
            bool eq = v && v->isString() && v->string() == literal;
            return eq != negate;
        });
    }
    if (safe) {
        return makeExpr([a, b, negate](const EvalContext &ctx) -> Value {
            Value x = a->eval(ctx);
            Value y = b->eval(ctx);
            return ExpressionParser::looseEquals(x, y) != negate;
        });
    }
    return makeExpr([a, b, negate](const EvalContext &ctx) -> Value {
        Value x = a->eval(ctx);
        Value y = b->eval(ctx);
        if (x.isError() || y.isError())
            return EvalError;
        return ExpressionParser::looseEquals(x, y) != negate;
    });
}

template<int Op> bool compareNumbers(double x, double y)
{
    if constexpr (Op == 0)
        return x < y;
    else if constexpr (Op == 1)
        return x <= y;
    else if constexpr (Op == 2)
        return x > y;
    else
        return x >= y;
}

template<int Op> Value order(const Value &x, const Value &y)
{
    if (x.isNumber() && y.isNumber())
        return compareNumbers<Op>(x.number(), y.number());
    if (x.isString() && y.isString()) {
        int c = QString::compare(x.string(), y.string(), Qt::CaseSensitive);
        return compareNumbers<Op>(c, 0);
    }
    return EvalError;
}

template<int Op> Evaluator compileOrderOp(ExpressionParser &p, const Json &list)
{
    Evaluator a = operand(p, list, 1);
    Evaluator b = operand(p, list, 2);
    if (list.size() > 2 && list[2].is_number()) {
        const double n = list[2].get<double>();
        return makeExpr([a, n](const EvalContext &ctx) -> Value {
            Value x = a->eval(ctx);
            if (!x.isNumber())
                return EvalError;
            return compareNumbers<Op>(x.number(), n);
        });
    }
    return makeExpr([a, b](const EvalContext &ctx) -> Value { return order<Op>(a->eval(ctx), b->eval(ctx)); });
}

Evaluator compileOrder(ExpressionParser &p, const QString &name, const Json &list)
{
    if (name == QLatin1String("<"))
        return compileOrderOp<0>(p, list);
    if (name == QLatin1String("<="))
        return compileOrderOp<1>(p, list);
    if (name == QLatin1String(">"))
        return compileOrderOp<2>(p, list);
    return compileOrderOp<3>(p, list);
}

Evaluator compileAllAny(ExpressionParser &p, const QString &name, const Json &list)
{
    const bool all = name == QLatin1String("all");
    std::vector<Evaluator> parts = operandsFrom(p, list, 1);
    return makeExpr([parts, all](const EvalContext &ctx) -> Value {
        for (const auto &e : parts) {
            Value v = e->eval(ctx);
            if (!v.isBool())
                return EvalError;
            if (v.toBool() != all)
                return !all;
        }
        return all;
    });
}

Evaluator compileCase(ExpressionParser &p, const QString &, const Json &list)
{
    std::vector<std::pair<Evaluator, Evaluator>> branches;
    std::size_t i = 1;
    for (; i + 1 < list.size(); i += 2)
        branches.emplace_back(p.parse(list[i]), p.parse(list[i + 1]));
    Evaluator fallback = operand(p, list, i);
    return makeExpr([branches, fallback](const EvalContext &ctx) -> Value {
        for (const auto &[cond, out] : branches) {
            Value c = cond->eval(ctx);
            if (!c.isBool())
                return EvalError;
            if (c.toBool())
                return out->eval(ctx);
        }
        return fallback->eval(ctx);
    });
}

Evaluator compileMatch(ExpressionParser &p, const QString &, const Json &list)
{
    if (list.size() < 4)
        return p.unsupported(QStringLiteral("match needs input and fallback"));
    Evaluator input = p.parse(list[1]);
    std::unordered_map<Value, Evaluator, ValueKeyHash> labels;
    for (std::size_t i = 2; i + 1 < list.size() - 1; i += 2) {
        Evaluator out = p.parse(list[i + 1]);
        const Json &label = list[i];
        if (label.is_array()) {
            for (const auto &item : label)
                labels[ExpressionParser::matchKey(valueFromJson(item))] = out;
        } else {
            labels[ExpressionParser::matchKey(valueFromJson(label))] = out;
        }
    }
    Evaluator fallback = p.parse(list.back());
    return makeExpr([input, labels, fallback](const EvalContext &ctx) -> Value {
        Value v = input->eval(ctx);
        if (v.isString() || v.isNumber() || v.isBool() || v.isNull()) {
            auto it = labels.find(ExpressionParser::matchKey(v));
            if (it != labels.end())
                return it->second->eval(ctx);
        }
        if (v.isError())
            return EvalError;
        return fallback->eval(ctx);
    });
}

Evaluator compileCoalesce(ExpressionParser &p, const QString &, const Json &list)
{
    std::vector<Evaluator> parts = operandsFrom(p, list, 1);
    return makeExpr([parts](const EvalContext &ctx) -> Value {
        for (const auto &e : parts) {
            Value v = e->eval(ctx);
            if (!v.isNull())
                return v;
        }
        return Value();
    });
}

} // namespace

void registerDecisionOperators(QHash<QString, Compiler> &t)
{
    t.insert(QStringLiteral("!"), compileNot);
    t.insert(QStringLiteral("=="), compileEquality);
    t.insert(QStringLiteral("!="), compileEquality);
    for (const char *op : { "<", "<=", ">", ">=" })
        t.insert(QString::fromLatin1(op), compileOrder);
    t.insert(QStringLiteral("all"), compileAllAny);
    t.insert(QStringLiteral("any"), compileAllAny);
    t.insert(QStringLiteral("case"), compileCase);
    t.insert(QStringLiteral("match"), compileMatch);
    t.insert(QStringLiteral("coalesce"), compileCoalesce);
}

} // namespace vme::detail
