// Type, conversion and assertion operators.

#include "style/expression_parser_internal.h"

#include <cmath>
#include <limits>

namespace vme::detail {

namespace {

// The first operand's value converted, unless it is an error.
template<typename Convert> Evaluator conversion(ExpressionParser &p, const Json &list, Convert convert)
{
    // Index 0 holds the operator's name, so operands start at 1. This compiles one operand, and
    // any further entries in the list are not looked at here.
    Evaluator a = operand(p, list, 1);
    return makeExpr([a, convert](const EvalContext &ctx) -> Value {
        Value v = a->eval(ctx);
        // Errors are passed on before convert runs, so the converters given to this template never
        // have to deal with an error value.
        if (v.isError())
            return EvalError;
        return convert(v);
    });
}

// The first operand whose value converts, converted; an error once an operand is one, or when none converts.
template<typename Convert> Evaluator firstConversion(ExpressionParser &p, const Json &list, Convert convert)
{
    std::vector<Evaluator> parts = operandsFrom(p, list, 1);
    // With no operands a null expression stands in, so convert decides the outcome on null:
    // "to-number" alone yields 0.
    if (parts.empty())
        parts.push_back(nullExpr());
    // The closure keeps its own copies of the operand evaluators and of convert, because it runs
    // long after this compile call has returned.
    return makeExpr([parts, convert](const EvalContext &ctx) -> Value {
        // Operands are evaluated in order and only as far as needed. An error in one ends the
        // search even if a later operand would convert.
        for (const auto &e : parts) {
            Value v = e->eval(ctx);
            if (v.isError())
                return EvalError;
            // An empty result from convert means "try the next operand", so convert has to return
            // an optional here, unlike in conversion().
            if (auto converted = convert(v))
                return *converted;
        }
        return EvalError;
    });
}

Evaluator compileToString(ExpressionParser &p, const QString &, const Json &list)
{
    return conversion(p, list, [](const Value &v) { return toStringValue(v); });
}

Evaluator compileToBoolean(ExpressionParser &p, const QString &, const Json &list)
{
    return conversion(p, list, [](const Value &v) { return toBoolean(v); });
}

Evaluator compileToNumber(ExpressionParser &p, const QString &, const Json &list)
{
    // Null reads as 0.
    return firstConversion(p, list, [](const Value &v) -> std::optional<double> {
        // Since null counts as converted, it also ends the search: ["to-number", null, 5] gives 0
        // and the 5 is never evaluated.
        if (v.isNull())
            return 0.0;
        return toNumber(v);
    });
}

Evaluator compileToColor(ExpressionParser &p, const QString &, const Json &list)
{
    return firstConversion(p, list, [](const Value &v) { return toColor(v); });
}

Evaluator compileTypeof(ExpressionParser &p, const QString &, const Json &list)
{
    // An operand that fails gives an error here too, not the name of a type.
    return conversion(p, list, [](const Value &v) { return ExpressionParser::typeName(v); });
}

// Yields the first operand value that passes test, unchanged, where firstConversion() would yield
// a converted one. An error in an operand reached before that ends the search.
template<typename Test> Evaluator assertion(std::vector<Evaluator> parts, Test test)
{
    // The null put in for missing operands fails the tests used in this file, so an assertion
    // without operands evaluates to an error.
    if (parts.empty())
        parts.push_back(nullExpr());
    return makeExpr([parts, test](const EvalContext &ctx) -> Value {
        for (const auto &e : parts) {
            Value v = e->eval(ctx);
            if (v.isError())
                return EvalError;
            if (test(v))
                return v;
        }
        return EvalError;
    });
}

Evaluator compileAssertion(ExpressionParser &p, const QString &name, const Json &list)
{
    std::vector<Evaluator> parts = operandsFrom(p, list, 1);
    if (name == QLatin1String("string"))
        return assertion(std::move(parts), [](const Value &v) { return v.isString(); });
    if (name == QLatin1String("number"))
        return assertion(std::move(parts), [](const Value &v) { return v.isNumber(); });
    if (name == QLatin1String("boolean"))
        return assertion(std::move(parts), [](const Value &v) { return v.isBool(); });
    // The remaining name is "object": registerTypeOperators() binds this compiler to just the four
    // names, so no other one arrives here.
    return assertion(std::move(parts), [](const Value &v) { return v.isMap(); });
}

// Accepts ["array", value], ["array", kind, value] and ["array", kind, length, value], with
// further fallback values allowed at the end. Kind and length are read from the JSON at compile
// time, and first ends up as the index where the operands begin.
Evaluator compileArray(ExpressionParser &p, const QString &, const Json &list)
{
    std::size_t first = 1;
    Value::Type itemKind = Value::Type::Null; // Null: no item kind
    std::optional<std::size_t> length;
    // A string is read as a kind only when something follows it. In ["array", "string"] it is the
    // operand itself, and so is a string that names none of the three kinds.
    if (list.size() >= 3 && list[1].is_string()) {
        const std::string &kind = list[1].get_ref<const std::string &>();
        if (kind == "string" || kind == "number" || kind == "boolean") {
            itemKind = kind == "string" ? Value::Type::String
                : kind == "number"      ? Value::Type::Double
                                        : Value::Type::Boolean;
            first = 2;
            // The same rule holds for the length: ["array", "number", 3] has size 3, so the 3 is
            // the value to test, while ["array", "number", 3, x] asks for three items.
            if (list.size() > 3) {
                const Json &len = list[2];
                // A negative or fractional number such as 2.5 is not a length. It stays in place
                // and becomes the first operand.
                bool wholeNonNegative
                    = len.is_number() && len.get<double>() >= 0 && len.get<double>() == std::trunc(len.get<double>());
                // A null length uses up its slot but sets no limit, which allows a kind to be
                // followed by fallbacks without a fixed size.
                if (len.is_null() || wholeNonNegative) {
                    // A length past any list's size is kept as one that no list has.
                    if (!len.is_null())
                        length = len.get<double>() < 9.0e15 ? std::size_t(len.get<double>())
                                                            : std::numeric_limits<std::size_t>::max();
                    first = 3;
                }
            }
        }
    }
    std::vector<Evaluator> parts = operandsFrom(p, list, first);
    return assertion(std::move(parts), [itemKind, length](const Value &v) {
        if (!v.isList())
            return false;
        const ValueList &items = v.list();
        if (length && items.size() != *length)
            return false;
        if (itemKind == Value::Type::Null)
            return true;
        // An empty list passes for any item kind, as long as no length other than 0 was asked for.
        for (const auto &item : items) {
            // Numbers go through isNumber(), the same test the "number" assertion uses, while
            // strings and booleans are compared by type tag.
            bool ok = itemKind == Value::Type::Double ? item.isNumber() : item.type() == itemKind;
            if (!ok)
                return false;
        }
        return true;
    });
}

} // namespace

// The four plain assertions share one compiler, which tells them apart by the name it is handed.
// The array assertion has its own because of its extra arguments.
void registerTypeOperators(QHash<QString, Compiler> &t)
{
    t.insert(QStringLiteral("to-string"), compileToString);
    t.insert(QStringLiteral("to-number"), compileToNumber);
    t.insert(QStringLiteral("to-boolean"), compileToBoolean);
    t.insert(QStringLiteral("to-color"), compileToColor);
    t.insert(QStringLiteral("typeof"), compileTypeof);
    for (const char *op : { "string", "number", "boolean", "object" })
        t.insert(QString::fromLatin1(op), compileAssertion);
    t.insert(QStringLiteral("array"), compileArray);
}

} // namespace vme::detail
