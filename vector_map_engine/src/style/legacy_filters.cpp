// Layer filters: expression filters and the older filter syntax.

#include "style/legacy_filters.h"

#include "style/expression_parser_internal.h"

#include <unordered_set>

namespace vme {

using namespace detail;

namespace {

bool isComparison(const std::string &op)
{
    return op == "==" || op == "!=" || op == ">" || op == ">=" || op == "<" || op == "<=";
}

} // namespace

// Compiles a layer's filter into an evaluator. Null, an empty array, a number, a string or an
// object lets everything through; a filled array goes to the expression parser or to
// parseLegacyFilter, as isExpressionFilter decides. Legacy all, any and none call back in here for
// their operands, so the choice is made afresh at each level.
Evaluator ExpressionParser::parseFilter(const Json &value)
{
    if (value.is_null())
        return constExpr(Value(true));
    if (value.is_boolean())
        return constExpr(Value(value.get<bool>()));
    if (value.is_array() && !value.empty()) {
        if (isExpressionFilter(value)) {
            Evaluator e = parse(value);
            if (e->alwaysBoolean())
                return e;
            // An expression such as ["get", "open"] can yield text, null or an error. The wrapper
            // turns whatever is not boolean true into false, so a filter's result is a boolean
            // either way.
            return makeExpr([e](const EvalContext &ctx) -> Value {
                Value v = e->eval(ctx);
                return v.isBool() && v.toBool();
            });
        }
        return parseLegacyFilter(value);
    }
    return constExpr(Value(true));
}

// Tells the two syntaxes apart by shape, because they share operator names: ["==", "class",
// "park"] is legacy and compares the property class, while ["==", ["get", "class"], "park"] is an
// expression.
bool ExpressionParser::isExpressionFilter(const Json &list)
{
    if (!list.is_array() || list.empty())
        return false;
    if (!list[0].is_string())
        return true;
    const std::string &op = list[0].get_ref<const std::string &>();
    if (op == "has")
        return list.size() >= 2 && !(list[1] == "$id" || list[1] == "$type");
    // A text key followed by plain values, as in ["in", "class", "park"], is legacy. An array in
    // third place, as in ["in", "park", ["get", "tags"]], makes it an expression.
    if (op == "in")
        return list.size() >= 3 && (!list[1].is_string() || list[2].is_array());
    if (op == "!in" || op == "!has" || op == "none")
        return false;
    if (isComparison(op))
        return list.size() != 3 || list[1].is_array() || list[2].is_array();
    if (op == "any" || op == "all") {
        // One legacy operand makes the whole list legacy. Its expression operands still work,
        // since parseLegacyFilter sends each operand through parseFilter again.
        for (std::size_t i = 1; i < list.size(); ++i) {
            const Json &part = list[i];
            if (!part.is_boolean() && !(part.is_array() && isExpressionFilter(part)))
                return false;
        }
        return true;
    }
    return true;
}

QString ExpressionParser::legacyKey(const Json &list)
{
    if (list.size() >= 2 && list[1].is_string())
        return qstr(list[1]);
    return QString();
}

// Records what a legacy filter reads. $type and $id come from the feature itself and not from its
// properties, so they mark readsFeature without adding a property name.
void ExpressionParser::refLegacyKey(const QString &key)
{
    readsFeature = true;
    if (key != QLatin1String("$type") && key != QLatin1String("$id"))
        usedProperties.insert(key);
}

Value ExpressionParser::legacyValue(const EvalContext &context, const QString &key)
{
    if (key == QLatin1String("$type"))
        return context.geometryType;
    if (key == QLatin1String("$id"))
        return context.id;
    const Value *v = context.properties->find(key);
    return v ? *v : Value();
}

Evaluator ExpressionParser::parseLegacyFilter(const Json &list)
{
    const std::string op = list[0].is_string() ? list[0].get<std::string>() : std::string();
    if (op == "all" || op == "any" || op == "none") {
        std::vector<Evaluator> parts;
        for (std::size_t i = 1; i < list.size(); ++i)
            parts.push_back(parseFilter(list[i]));
        // The mode picks what ends the loop early: 0 (all) stops with false at the first operand
        // that is not true, 1 (any) stops with true at the first true one, 2 (none) stops with
        // false there. Reaching the end means true for all and none, false for any.
        const int mode = op == "all" ? 0 : (op == "any" ? 1 : 2);
        return makeExpr([parts, mode](const EvalContext &ctx) -> Value {
            for (const auto &e : parts) {
                Value v = e->eval(ctx);
                bool isTrue = v.isBool() && v.toBool();
                if (mode == 0 && !isTrue)
                    return false;
                if (mode == 1 && isTrue)
                    return true;
                if (mode == 2 && isTrue)
                    return false;
            }
            return mode != 1;
        });
    }
    const QString key = legacyKey(list);
    if (op == "has" || op == "!has") {
        const bool negate = op == "!has";
        if (key == QLatin1String("$id")) {
            readsFeature = true;
            // With an id present isNull() is false, which equals negate for has (true) and differs
            // from it for !has (false).
            return makeExpr([negate](const EvalContext &ctx) -> Value { return ctx.id.isNull() == negate; });
        }
        if (key == QLatin1String("$type"))
            return constExpr(Value(!negate));
        refLegacyKey(key);
        return makeExpr(
            [key, negate](const EvalContext &ctx) -> Value { return ctx.properties->contains(key) != negate; });
    }
    if (op == "==" || op == "!=") {
        const bool negate = op == "!=";
        const Value literal = list.size() > 2 ? valueFromJson(list[2]) : Value();
        refLegacyKey(key);
        return makeExpr([key, literal, negate](const EvalContext &ctx) -> Value {
            return ExpressionParser::looseEquals(legacyValue(ctx, key), literal) != negate;
        });
    }
    if (op == "<" || op == "<=" || op == ">" || op == ">=") {
        const Value literal = list.size() > 2 ? valueFromJson(list[2]) : Value();
        refLegacyKey(key);
        const int which = op == "<" ? 0 : op == "<=" ? 1 : op == ">" ? 2 : 3;
        // Generic because it serves two kinds of pairs: two doubles, or the result of
        // QString::compare and 0. For "b" > "a" the compare result is positive, so case 2 gives
        // true.
        auto cmp = [which](auto x, auto y) {
            switch (which) {
            case 0:
                return x < y;
            case 1:
                return x <= y;
            case 2:
                return x > y;
            default:
                return x >= y;
            }
        };
        return makeExpr([key, literal, cmp](const EvalContext &ctx) -> Value {
            Value v = legacyValue(ctx, key);
            // Kinds are not converted: a property holding the text "10" against the number 9 is
            // false for all four operators.
            if (v.isNumber() && literal.isNumber())
                return cmp(v.number(), literal.number());
            if (v.isString() && literal.isString())
                return cmp(QString::compare(v.string(), literal.string()), 0);
            return false;
        });
    }
    if (op == "in" || op == "!in") {
        const bool negate = op == "!in";
        refLegacyKey(key);
        // The listed values and the property value both pass through matchKey, so the lookup
        // compares like with like; dropping it on one side would break matches.
        std::unordered_set<Value, ValueKeyHash> set;
        for (std::size_t i = 2; i < list.size(); ++i)
            set.insert(matchKey(valueFromJson(list[i])));
        return makeExpr([key, set, negate](const EvalContext &ctx) -> Value {
            return (set.count(ExpressionParser::matchKey(legacyValue(ctx, key))) > 0) != negate;
        });
    }
    // isExpressionFilter sends nothing else here.
    return constExpr(Value(true));
}

} // namespace vme
