// Decision operators: !, equality, ordering, all, any, case, match, coalesce.

#include "style/expression_parser_internal.h"

#include <QHash>

#include <cmath>
#include <unordered_map>

namespace vme::detail {

namespace {

// ["==", ["get", key], text] and its negation: always a boolean.
class PropertyEqualsText final : public Expression
{
public:
    PropertyEqualsText(QString key, QString text, bool negate)
        : m_key(std::move(key)), m_text(std::move(text)), m_negate(negate)
    { }
    Value eval(const EvalContext &ctx) const override
    {
        // The pointer is null when the feature lacks the key, so it has to be tested before the
        // kind and the text are read.
        const Value *v = ctx.properties->find(m_key);
        const bool eq = v && v->isString() && v->string() == m_text;
        // Negation is an exclusive or: a missing or non-text property gives eq = false, and false
        // != true makes the "!=" form hold for it.
        return eq != m_negate;
    }
    // Holds because eval has no path that returns EvalError; a new failure case there would break
    // this promise.
    bool alwaysBoolean() const override { return true; }

private:
    QString m_key;
    QString m_text;
    bool m_negate;
};

// A match: the input's value picks one output by its label, anything else the fallback. An input of
// ["get", key] is read in place, and text labels are looked up by the text itself.
class MatchExpr final : public Expression
{
public:
    Evaluator input;
    // Set only for a ["get", key] input; pick then reads the property itself and leaves the input
    // evaluator unused.
    std::optional<QString> propertyKey;
    // Holds the labels that are not text. The lookup in byValue and the filing in compileMatch
    // must split the kinds the same way, or a label is stored where it is never sought.
    std::unordered_map<Value, std::size_t, ValueKeyHash> labels;
    QHash<QString, std::size_t> textLabels;
    // The outputs, the fallback last.
    std::vector<Evaluator> outputs;

    Value eval(const EvalContext &ctx) const override
    {
        const std::optional<std::size_t> branch = pick(ctx);
        return branch ? outputs[*branch]->eval(ctx) : EvalError;
    }
    // Selects through the same pick as eval, so both routes agree on the output; an input that
    // failed gives no colour.
    std::optional<Color> evalColor(const EvalContext &ctx) const override
    {
        const std::optional<std::size_t> branch = pick(ctx);
        return branch ? outputs[*branch]->evalColor(ctx) : std::nullopt;
    }

private:
    // Depends on compileMatch pushing the fallback after the other outputs, which also keeps the
    // list from being empty here.
    std::size_t fallback() const { return outputs.size() - 1; }

    std::size_t byValue(const Value &v) const
    {
        // Text is settled here, hit or miss, and does not go on to the general table.
        if (v.isString()) {
            const auto it = textLabels.constFind(v.string());
            return it != textLabels.cend() ? it.value() : fallback();
        }
        if (v.isNumber() || v.isBool() || v.isNull()) {
            // The key must pass through matchKey just as the labels did when they were stored,
            // otherwise equal values could miss each other.
            const auto it = labels.find(ExpressionParser::matchKey(v));
            if (it != labels.end())
                return it->second;
        }
        // Reached by a scalar without a label and by other kinds such as lists, which are not
        // looked up at all.
        return fallback();
    }

    // The output to evaluate; none when the input failed.
    std::optional<std::size_t> pick(const EvalContext &ctx) const
    {
        if (propertyKey) {
            const Value *v = ctx.properties->find(*propertyKey);
            // A missing property is matched as a null value, so a null label can catch it; without
            // such a label it takes the fallback.
            return v ? byValue(*v) : byValue(Value());
        }
        const Value v = input->eval(ctx);
        if (v.isError())
            return std::nullopt;
        return byValue(v);
    }
};

Evaluator compileNot(ExpressionParser &p, const QString &, const Json &list)
{
    Evaluator a = operand(p, list, 1);
    return makeExpr([a](const EvalContext &ctx) -> Value {
        Value v = a->eval(ctx);
        // There is no truthiness here: a number or a text as operand is an error, not a value to
        // negate.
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
    // With two operands that cannot fail, the evaluation below may skip its error checks. An
    // absent operand is judged as a JSON null.
    const bool safe = ExpressionParser::cannotFail(list.size() > 1 ? list[1] : nullJson)
        && ExpressionParser::cannotFail(list.size() > 2 ? list[2] : nullJson);
    // Equality of a feature property with a literal text: the most common filter form.
    if (safe && list.size() > 2 && list[2].is_string() && list[1].is_array() && list[1].size() == 2
        && list[1][0] == "get" && list[1][1].is_string()) {
        // Applies only with the property on the left and the text on the right; the reverse order
        // takes a general path below. The operands were already parsed above, so the parser has
        // seen them in either case.
        return std::make_shared<PropertyEqualsText>(qstr(list[1][1]), qstr(list[2]), negate);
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
        // Errors must be caught before comparing, since the negated form would otherwise be able
        // to turn a failed operand into true.
        if (x.isError() || y.isError())
            return EvalError;
        return ExpressionParser::looseEquals(x, y) != negate;
    });
}

// Op is 0 for <, 1 for <=, 2 for > and 3 for >=, matching the numbers compileOrder passes. A NaN
// on either side makes all four false.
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

// Compares two numbers or two texts; a mixed pair or another kind is an error and is not
// converted.
template<int Op> Value order(const Value &x, const Value &y)
{
    if (x.isNumber() && y.isNumber())
        return compareNumbers<Op>(x.number(), y.number());
    if (x.isString() && y.isString()) {
        int c = QString::compare(x.string(), y.string(), Qt::CaseSensitive);
        // The comparison result is negative, zero or positive, so testing it against 0 with the
        // same Op gives the text order: "a" < "b" yields a negative c, and c < 0 is true.
        return compareNumbers<Op>(c, 0);
    }
    return EvalError;
}

template<int Op> Evaluator compileOrderOp(ExpressionParser &p, const Json &list)
{
    Evaluator a = operand(p, list, 1);
    Evaluator b = operand(p, list, 2);
    // A literal number on the right is captured once, which leaves only the left side to evaluate
    // and check per feature.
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

// Picks the template instance while compiling, so no operator name is compared during evaluation.
// The last line takes whatever name is left, which by the registration below is ">=".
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
            // One test serves both operators: "all" stops at the first false and returns false,
            // "any" stops at the first true and returns true. Later operands are then not
            // evaluated, so an error in them goes unnoticed.
            if (v.toBool() != all)
                return !all;
        }
        // Reached when no operand decided the result; with no operands "all" is true and "any" is
        // false.
        return all;
    });
}

Evaluator compileCase(ExpressionParser &p, const QString &, const Json &list)
{
    std::vector<std::pair<Evaluator, Evaluator>> branches;
    std::size_t i = 1;
    // Takes condition and output pairs while two entries remain. For ["case", c, x, y] it reads
    // indices 1 and 2, then stops with i = 3, the index of the fallback.
    for (; i + 1 < list.size(); i += 2)
        branches.emplace_back(p.parse(list[i]), p.parse(list[i + 1]));
    Evaluator fallback = operand(p, list, i);
    return makeExpr([branches, fallback](const EvalContext &ctx) -> Value {
        for (const auto &[cond, out] : branches) {
            Value c = cond->eval(ctx);
            // A condition that is not a boolean fails the whole expression instead of moving on to
            // the next branch.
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
    auto match = std::make_shared<MatchExpr>();
    match->input = p.parse(list[1]);
    // The input is still parsed above, but a plain property read is also remembered by key so that
    // pick can go straight to the properties.
    if (list[1].is_array() && list[1].size() == 2 && list[1][0] == "get" && list[1][1].is_string())
        match->propertyKey = qstr(list[1][1]);
    const auto label = [&](const Json &item, std::size_t output) {
        // Normalised by the same function that byValue applies to the input.
        const Value key = ExpressionParser::matchKey(valueFromJson(item));
        // A later label of the same value wins, as before for every kind.
        if (key.isString())
            match->textLabels.insert(key.string(), output);
        else
            match->labels[key] = output;
    };
    // The last entry is kept out of the pairs as the fallback. With 7 entries the pairs are (2, 3)
    // and (4, 5), and index 6 is the fallback.
    for (std::size_t i = 2; i + 1 < list.size() - 1; i += 2) {
        const std::size_t output = match->outputs.size();
        match->outputs.push_back(p.parse(list[i + 1]));
        const Json &labels = list[i];
        // An array lists several labels for one output; they share its index, so the output is
        // parsed and stored once.
        if (labels.is_array()) {
            for (const auto &item : labels)
                label(item, output);
        } else {
            label(labels, output);
        }
    }
    // Must stay after the loop, because fallback() takes the last output.
    match->outputs.push_back(p.parse(list.back()));
    return match;
}

Evaluator compileCoalesce(ExpressionParser &p, const QString &, const Json &list)
{
    std::vector<Evaluator> parts = operandsFrom(p, list, 1);
    return makeExpr([parts](const EvalContext &ctx) -> Value {
        for (const auto &e : parts) {
            Value v = e->eval(ctx);
            // Only null moves on to the next operand, and the operands after the chosen one are
            // not evaluated.
            if (!v.isNull())
                return v;
        }
        // With no operands, or only null ones, the result is null and not an error.
        return Value();
    });
}

} // namespace

// Operators that share a compiler are told apart by the name it receives, so a name added here
// must also be handled there.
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
