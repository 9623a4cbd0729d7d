// Text and list operators. Text positions (length, slice, index-of, split) are counted in Unicode code
// points throughout, so a character outside the Basic Multilingual Plane is never cut in two.

#include "style/expression_parser_internal.h"
#include "style/number_format.h"

#include <QHash>

#include <cmath>
#include <unordered_set>

namespace vme::detail {

namespace {

// The UTF-16 offset of each code point of the text, plus the text's length at the end.
std::vector<qsizetype> codePointOffsets(const QString &text)
{
    // For "a", a surrogate pair and "b" the result is 0, 1, 3, 4. The closing entry lets any range
    // from code point i to j be cut as offsets[i] to offsets[j], even at the end of the text.
    std::vector<qsizetype> out;
    out.reserve(std::size_t(text.size()) + 1);
    for (qsizetype i = 0; i < text.size(); ++i) {
        out.push_back(i);
        // Only a complete pair is taken as one; a lone surrogate counts as a code point of its
        // own.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
    }
    out.push_back(text.size());
    return out;
}

// Walks the text by the same rule as codePointOffsets but builds no list; the two must agree, the
// count being the size of that list minus one.
qsizetype codePointCount(const QString &text)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        ++n;
    }
    return n;
}

// Arrays and objects are excluded because an array may be an expression that has to be parsed.
bool isLiteralScalar(const Json &j)
{
    return j.is_null() || j.is_number() || j.is_boolean() || j.is_string();
}

// The pointers refer to entries of the caller's list and are used only during compilation; the
// evaluator keeps parsed parts, not pointers.
Evaluator concatOf(ExpressionParser &p, const std::vector<const Json *> &parts)
{
    bool allLiteral = true;
    for (const Json *j : parts)
        allLiteral = allLiteral && isLiteralScalar(*j);
    // Literal parts are joined once, here. An empty part list also counts as all literal and gives
    // a constant empty text.
    if (allLiteral) {
        QString text;
        for (const Json *j : parts)
            text += toStringValue(valueFromJson(*j));
        return constExpr(Value(text));
    }
    std::vector<Evaluator> evals;
    for (const Json *j : parts)
        evals.push_back(p.parse(*j));
    return makeExpr([evals](const EvalContext &ctx) -> Value {
        QString text;
        for (const auto &e : evals) {
            Value v = e->eval(ctx);
            // One failed part fails the whole text, so no partly built label comes out.
            if (v.isError())
                return EvalError;
            text += toStringValue(v);
        }
        return text;
    });
}

Evaluator compileConcat(ExpressionParser &p, const QString &, const Json &list)
{
    std::vector<const Json *> parts;
    for (std::size_t i = 1; i < list.size(); ++i)
        parts.push_back(&list[i]);
    return concatOf(p, parts);
}

Evaluator compileFormat(ExpressionParser &p, const QString &, const Json &list)
{
    std::vector<const Json *> parts;
    for (std::size_t i = 1; i < list.size(); ++i) {
        const Json &j = list[i];
        // Objects carry the options of a section and are dropped, as are image sections below;
        // what remains is joined as plain text.
        if (j.is_object())
            continue;
        if (j.is_array() && !j.empty() && j[0] == "image")
            continue;
        parts.push_back(&j);
    }
    return concatOf(p, parts);
}

Evaluator compileNumberFormat(ExpressionParser &p, const QString &, const Json &list)
{
    if (list.size() != 3 || !list[2].is_object())
        return p.unsupported(QStringLiteral("number-format needs a number and options"));
    const Json &options = list[2];
    // An option that is absent or null gives a null evaluator, which the evaluation below reads as
    // "not set".
    auto option = [&](const char *key) -> Evaluator {
        auto it = options.find(key);
        if (it == options.end() || it->is_null())
            return nullptr;
        return p.parse(*it);
    };
    {
        // Checked on the JSON itself, so the conflict is reported while compiling, whatever the
        // two expressions would give.
        auto c = options.find("currency"), u = options.find("unit");
        if (c != options.end() && !c->is_null() && u != options.end() && !u->is_null())
            return p.unsupported(QStringLiteral("number-format: currency and unit exclude each other"));
    }
    Evaluator number = p.parse(list[1]);
    Evaluator locale = option("locale"), currency = option("currency"), unit = option("unit"),
              minDigits = option("min-fraction-digits"), maxDigits = option("max-fraction-digits");
    return makeExpr([=](const EvalContext &ctx) -> Value {
        auto n = asNumber(number->eval(ctx));
        if (!n)
            return EvalError;
        // An option that is not set succeeds and leaves out empty; one that is set but does not
        // give text fails the whole expression.
        auto text = [&](const Evaluator &e, std::optional<QString> &out) {
            if (!e)
                return true;
            Value v = e->eval(ctx);
            if (!v.isString())
                return false;
            out = v.string();
            return true;
        };
        auto digits = [&](const Evaluator &e, std::optional<int> &out) {
            if (!e)
                return true;
            auto d = asNumber(e->eval(ctx));
            if (!d)
                return false;
            double t = std::trunc(*d);
            // The clamp comes before the cast because converting a double beyond the range of int
            // is undefined: 2.9 becomes 2, and 1e12 becomes 1000.
            out = int(std::clamp(t, -1000.0, 1000.0));
            return true;
        };
        std::optional<QString> loc, cur, un;
        std::optional<int> minD, maxD;
        if (!text(locale, loc) || !text(currency, cur) || !text(unit, un) || !digits(minDigits, minD)
            || !digits(maxDigits, maxD))
            return EvalError;
        return formatNumber(*n, loc, cur, un, minD, maxD);
    });
}

Evaluator compileJoin(ExpressionParser &p, const QString &, const Json &list)
{
    Evaluator items = operand(p, list, 1), sep = operand(p, list, 2);
    return makeExpr([items, sep](const EvalContext &ctx) -> Value {
        auto l = asStringList(items->eval(ctx));
        Value s = sep->eval(ctx);
        // Both operands are evaluated first; a list that asStringList turns down or a separator
        // that is not text is an error.
        if (!l || !s.isString())
            return EvalError;
        return l->join(s.string());
    });
}

Evaluator compileSplit(ExpressionParser &p, const QString &, const Json &list)
{
    Evaluator text = operand(p, list, 1), sep = operand(p, list, 2);
    return makeExpr([text, sep](const EvalContext &ctx) -> Value {
        Value t = text->eval(ctx);
        Value s = sep->eval(ctx);
        if (!t.isString() || !s.isString())
            return EvalError;
        ValueList out;
        if (s.string().isEmpty()) {
            // One piece per code point: a surrogate pair stays whole.
            auto offsets = codePointOffsets(t.string());
            // Stops one short of the end, since the last offset only closes the final piece. An
            // empty text has the single offset 0 and gives an empty list.
            for (std::size_t i = 0; i + 1 < offsets.size(); ++i)
                out.push_back(t.string().mid(offsets[i], offsets[i + 1] - offsets[i]));
        } else {
            // Empty pieces are kept, so "a,,b" split at "," gives three entries, and an empty text
            // gives one empty entry.
            for (const auto &piece : t.string().split(s.string()))
                out.push_back(piece);
        }
        return Value(std::move(out));
    });
}

Evaluator compileCase(ExpressionParser &p, const QString &name, const Json &list)
{
    const bool upper = name == QLatin1String("upcase");
    Evaluator a = operand(p, list, 1);
    return makeExpr([a, upper](const EvalContext &ctx) -> Value {
        Value v = a->eval(ctx);
        if (!v.isString())
            return EvalError;
        // The result may differ in length from the input, for instance "ß" becomes "SS", so
        // positions must be counted on the converted text.
        return upper ? v.string().toUpper() : v.string().toLower();
    });
}

Evaluator compileImage(ExpressionParser &p, const QString &, const Json &list)
{
    Evaluator a = operand(p, list, 1);
    return makeExpr([a](const EvalContext &ctx) -> Value {
        Value v = a->eval(ctx);
        // The image is represented by its name alone; there is no lookup here of whether it
        // exists.
        return v.isString() ? v : EvalError;
    });
}

// Answers with a constant and does not parse the operands, so their content has no effect; the
// name left over for null is "collator".
Evaluator compileFixed(ExpressionParser &, const QString &name, const Json &)
{
    if (name == QLatin1String("is-supported-script"))
        return constExpr(Value(true));
    if (name == QLatin1String("resolved-locale"))
        return constExpr(Value("en"));
    return nullExpr();
}

Evaluator compileLength(ExpressionParser &p, const QString &, const Json &list)
{
    Evaluator a = operand(p, list, 1);
    return makeExpr([a](const EvalContext &ctx) -> Value {
        Value v = a->eval(ctx);
        // Text is counted in code points to agree with slice and index-of; a list counts its
        // items.
        if (v.isString())
            return std::int64_t(codePointCount(v.string()));
        if (v.isList())
            return std::int64_t(v.list().size());
        return EvalError;
    });
}

Evaluator compileAt(ExpressionParser &p, const QString &, const Json &list)
{
    Evaluator index = operand(p, list, 1), items = operand(p, list, 2);
    return makeExpr([index, items](const EvalContext &ctx) -> Value {
        Value i = index->eval(ctx);
        Value l = items->eval(ctx);
        if (!i.isNumber() || !l.isList())
            return EvalError;
        double d = i.number();
        // Written as !(d >= 0) so that NaN is refused as well. Everything is checked before the
        // cast: -1, 1.5 and an index equal to the size are errors, and negative indices do not
        // count from the end.
        if (!(d >= 0) || d != std::trunc(d) || d >= double(l.list().size()))
            return EvalError;
        return l.list()[std::size_t(d)];
    });
}

// Normalises a start or end position against a sequence length.
qsizetype normalisePosition(double value, qsizetype length)
{
    double t = std::trunc(value);
    // A negative position counts from the end and stops at the start: with length 5, -2 becomes 3
    // and -9 becomes 0, while 9 is held at 5 by the line below.
    if (t < 0)
        return qsizetype(std::max(0.0, double(length) + t));
    return qsizetype(std::min(t, double(length)));
}

Evaluator compileSlice(ExpressionParser &p, const QString &, const Json &list)
{
    Evaluator input = operand(p, list, 1), start = operand(p, list, 2);
    // Null when no end is given, which means up to the end of the sequence.
    Evaluator end = list.size() >= 4 ? p.parse(list[3]) : nullptr;
    return makeExpr([input, start, end](const EvalContext &ctx) -> Value {
        Value in = input->eval(ctx);
        auto s = asNumber(start->eval(ctx));
        std::optional<double> e;
        if (end) {
            e = asNumber(end->eval(ctx));
            if (!e)
                return EvalError;
        }
        if (!s)
            return EvalError;
        if (in.isString()) {
            auto offsets = codePointOffsets(in.string());
            qsizetype length = qsizetype(offsets.size()) - 1;
            qsizetype from = normalisePosition(*s, length);
            qsizetype to = e ? normalisePosition(*e, length) : length;
            // An end before the start gives an empty result; without this the length passed to mid
            // would be negative, which QString takes as "the rest of the text".
            to = std::max(to, from);
            // Positions become UTF-16 offsets only here. With offsets 0, 1, 3, 4, slicing from 1
            // to 2 takes two units from offset 1, the whole surrogate pair.
            return in.string().mid(offsets[std::size_t(from)], offsets[std::size_t(to)] - offsets[std::size_t(from)]);
        }
        if (in.isList()) {
            const ValueList &items = in.list();
            qsizetype length = qsizetype(items.size());
            qsizetype from = normalisePosition(*s, length);
            qsizetype to = e ? normalisePosition(*e, length) : length;
            // Keeps the iterator pair below in order, which building the list from a range
            // requires.
            to = std::max(to, from);
            return Value(ValueList(items.begin() + from, items.begin() + to));
        }
        return EvalError;
    });
}

// Limits what may be searched for to values that have a text form and can be compared directly.
bool isScalarNeedle(const Value &v)
{
    return v.isNull() || v.isString() || v.isNumber() || v.isBool();
}

QString needleText(const Value &v)
{
    // Null is spelled out, so searching a text for null looks for the word "null".
    return v.isNull() ? QStringLiteral("null") : toStringValue(v);
}

// Position (in code points) of the first occurrence of the needle's text at or after the code point `from`.
std::int64_t textIndexOf(const QString &haystack, const Value &needle, qsizetype from)
{
    auto offsets = codePointOffsets(haystack);
    qsizetype length = qsizetype(offsets.size()) - 1;
    // A start beyond the end is moved to the end; callers must already have made it non-negative.
    from = std::min(from, length);
    qsizetype at = haystack.indexOf(needleText(needle), offsets[std::size_t(from)]);
    if (at < 0)
        return -1;
    // The search works in UTF-16 units, so the hit is translated back. With offsets 0, 1, 3, 4 a
    // hit at unit 3 is code point 2.
    auto it = std::lower_bound(offsets.begin(), offsets.end(), at);
    return std::int64_t(it - offsets.begin());
}

std::int64_t listIndexOf(const ValueList &items, const Value &needle, qsizetype from)
{
    // The start must not be negative, since the unsigned conversion would make it huge; a start
    // equal to the size just finds nothing.
    for (std::size_t i = std::size_t(from); i < items.size(); ++i) {
        if (ExpressionParser::looseEquals(items[i], needle))
            return std::int64_t(i);
    }
    return -1;
}

Evaluator compileIndexOf(ExpressionParser &p, const QString &, const Json &list)
{
    Evaluator needle = operand(p, list, 1), haystack = operand(p, list, 2);
    Evaluator start = list.size() >= 4 ? p.parse(list[3]) : nullptr;
    return makeExpr([needle, haystack, start](const EvalContext &ctx) -> Value {
        Value n = needle->eval(ctx);
        Value h = haystack->eval(ctx);
        if (!isScalarNeedle(n) || !(h.isList() || h.isString()))
            return EvalError;
        double from = 0;
        if (start) {
            auto s = asNumber(start->eval(ctx));
            if (!s)
                return EvalError;
            from = std::trunc(*s);
        }
        if (h.isList()) {
            double length = double(h.list().size());
            // In a list a negative start counts from the end: with 4 items, -1 starts at index 3.
            if (from < 0)
                from = std::max(0.0, length + from);
            return listIndexOf(h.list(), n, qsizetype(std::min(from, length)));
        }
        // In a text a negative start simply means the beginning, unlike in a list.
        if (from < 0)
            from = 0;
        // The cap keeps a huge or infinite start within what a 64-bit qsizetype can hold;
        // textIndexOf then reduces it to the text's length.
        return textIndexOf(h.string(), n, qsizetype(std::min(from, 1e15)));
    });
}

Evaluator compileIn(ExpressionParser &p, const QString &, const Json &list)
{
    Evaluator needle = operand(p, list, 1);
    // A missing haystack becomes a JSON null and is parsed like any other operand.
    const Json hay = list.size() > 2 ? list[2] : Json();
    // A literal list is known while compiling, so its items go into a hash set and each evaluation
    // is one lookup instead of a scan.
    if (hay.is_array() && hay.size() >= 2 && hay[0] == "literal" && hay[1].is_array()) {
        std::unordered_set<Value, ValueKeyHash> set;
        for (const auto &item : hay[1])
            set.insert(ExpressionParser::matchKey(valueFromJson(item)));
        return makeExpr([needle, set](const EvalContext &ctx) -> Value {
            Value n = needle->eval(ctx);
            if (!isScalarNeedle(n))
                return EvalError;
            // The needle needs the same matchKey step as the stored items, or equal values could
            // land under different keys.
            return set.count(ExpressionParser::matchKey(n)) > 0;
        });
    }
    Evaluator haystack = p.parse(hay);
    return makeExpr([needle, haystack](const EvalContext &ctx) -> Value {
        Value n = needle->eval(ctx);
        if (n.isError())
            return EvalError;
        Value h = haystack->eval(ctx);
        // The order of the checks matters: a haystack that counts as false gives false even for a
        // needle that the next check would refuse, while a failed needle has already returned an
        // error.
        if (!toBoolean(h))
            return false;
        if (!isScalarNeedle(n))
            return EvalError;
        if (h.isString())
            return textIndexOf(h.string(), n, 0) >= 0;
        if (h.isList())
            return listIndexOf(h.list(), n, 0) >= 0;
        return EvalError;
    });
}

} // namespace

// Both case operators and the three fixed answers share a compiler that reads the name, so a new
// alias needs a matching branch there.
void registerTextOperators(QHash<QString, Compiler> &t)
{
    t.insert(QStringLiteral("concat"), compileConcat);
    t.insert(QStringLiteral("format"), compileFormat);
    t.insert(QStringLiteral("number-format"), compileNumberFormat);
    t.insert(QStringLiteral("join"), compileJoin);
    t.insert(QStringLiteral("split"), compileSplit);
    t.insert(QStringLiteral("upcase"), compileCase);
    t.insert(QStringLiteral("downcase"), compileCase);
    t.insert(QStringLiteral("image"), compileImage);
    t.insert(QStringLiteral("is-supported-script"), compileFixed);
    t.insert(QStringLiteral("resolved-locale"), compileFixed);
    t.insert(QStringLiteral("collator"), compileFixed);
    t.insert(QStringLiteral("length"), compileLength);
    t.insert(QStringLiteral("at"), compileAt);
    t.insert(QStringLiteral("slice"), compileSlice);
    t.insert(QStringLiteral("index-of"), compileIndexOf);
    t.insert(QStringLiteral("in"), compileIn);
}

} // namespace vme::detail
