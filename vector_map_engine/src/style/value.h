#pragma once

#include "style/color.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace vme {

class Value;
class ValueMap;
using ValueList = std::vector<Value>;
using ValueListPtr = std::shared_ptr<const ValueList>;
using ValueMapPtr = std::shared_ptr<const ValueMap>;
using Json = nlohmann::ordered_json;

// One expression value: null, boolean, number (64-bit integer or 64-bit float), text, colour, list, map,
// or the evaluation-error marker. Lists and maps are shared immutable objects: copying a Value never
// copies them, and two lists or maps are equal only when they are the same object.
class Value
{
public:
    enum class Type : std::uint8_t { Null, Boolean, Integer, Double, String, Color, List, Map, Error };

    Value() = default;
    Value(std::nullptr_t) { }
    Value(bool v) : m_data(v) { }
    Value(int v) : m_data(std::int64_t(v)) { }
    Value(std::int64_t v) : m_data(v) { }
    Value(long long v) : m_data(std::int64_t(v)) { }
    Value(double v) : m_data(v) { }
    Value(const QString &v) : m_data(v) { }
    Value(QString &&v) : m_data(std::move(v)) { }
    Value(const char *v) : m_data(QString::fromUtf8(v)) { }
    Value(const Color &c) : m_data(c) { }
    Value(ValueList list);
    Value(ValueListPtr list);
    Value(ValueMap map);
    Value(ValueMapPtr map);

    // The single evaluation-error marker (also available as vme::EvalError).
    static const Value &error();

    Type type() const { return Type(m_data.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Boolean; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isDouble() const { return type() == Type::Double; }
    bool isNumber() const { return type() == Type::Integer || type() == Type::Double; }
    bool isString() const { return type() == Type::String; }
    bool isColor() const { return type() == Type::Color; }
    bool isList() const { return type() == Type::List; }
    bool isMap() const { return type() == Type::Map; }
    bool isError() const { return type() == Type::Error; }

    bool toBool() const { return std::get<bool>(m_data); }
    std::int64_t toInteger() const { return std::get<std::int64_t>(m_data); }
    // A number (either kind) as a float; 0 for anything else.
    double number() const
    {
        if (auto d = std::get_if<double>(&m_data))
            return *d;
        if (auto i = std::get_if<std::int64_t>(&m_data))
            return double(*i);
        return 0;
    }
    const QString &string() const { return std::get<QString>(m_data); }
    const Color &color() const { return std::get<Color>(m_data); }
    const ValueList &list() const { return *std::get<ValueListPtr>(m_data); }
    const ValueListPtr &listPtr() const { return std::get<ValueListPtr>(m_data); }
    const ValueMap &map() const;
    const ValueMapPtr &mapPtr() const { return std::get<ValueMapPtr>(m_data); }

    // The ordinary equality of values: texts by content, booleans, null, numbers of the same kind by value
    // (an integer and a float are different kinds here; see looseEquals for numeric equality), colours by
    // channels, lists and maps by identity, the error marker by identity.
    friend bool operator==(const Value &x, const Value &y);
    friend bool operator!=(const Value &x, const Value &y) { return !(x == y); }

private:
    struct ErrorTag
    {
        friend bool operator==(ErrorTag, ErrorTag) { return true; }
    };
    std::variant<std::monostate, bool, std::int64_t, double, QString, Color, ValueListPtr, ValueMapPtr, ErrorTag>
        m_data;
};

// The evaluation-error marker: the result of an operator whose operands had the wrong kind.
extern const Value EvalError;

// A map from text keys to values that keeps insertion order (style literals, feature properties, feature
// state). Lookup is linear, which is the fast choice for the handful of keys features carry.
class ValueMap
{
public:
    using Entry = std::pair<QString, Value>;

    ValueMap() = default;
    ValueMap(std::initializer_list<Entry> entries);

    const Value *find(const QString &key) const
    {
        for (const auto &e : m_entries) {
            if (e.first == key)
                return &e.second;
        }
        return nullptr;
    }
    bool contains(const QString &key) const { return find(key) != nullptr; }
    // Inserts or replaces (a replaced entry keeps its position).
    void insert(const QString &key, Value value);
    bool remove(const QString &key);
    int size() const { return int(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }
    void reserve(int n) { m_entries.reserve(std::size_t(n)); }
    auto begin() const { return m_entries.begin(); }
    auto end() const { return m_entries.end(); }

    static const ValueMap &empty();

private:
    std::vector<Entry> m_entries;
};

inline const ValueMap &Value::map() const
{
    return *std::get<ValueMapPtr>(m_data);
}

// Conversion from and to decoded JSON. Whole JSON numbers become integers, others floats; objects become
// maps, arrays lists. toJson writes colours as the list [r, g, b, a] with channels 0..1 and the error
// marker as null.
Value valueFromJson(const Json &json);
Json valueToJson(const Value &value);

// Coercions shared by every operator and consumer; all total.
bool toBoolean(const Value &value);
std::optional<double> toNumber(const Value &value);
std::optional<double> asNumber(const Value &value);
std::optional<Color> toColor(const Value &value);
QString toStringValue(const Value &value);
std::optional<QStringList> asStringList(const Value &value);
std::optional<std::vector<double>> asNumberList(const Value &value, std::optional<int> requiredLength = {});

// The decimal text grammar of toNumber (optional sign, digits, fraction, exponent; Infinity and NaN);
// white space around it is ignored. nullopt when the text does not read.
std::optional<double> parseNumberText(const QString &text);
// Shortest text that reads back to the same float, as the ECMAScript Number-to-String conversion.
QString numberToString(double value);
// The compact JSON-like form of lists and maps (also used for any value at depth).
QString jsonText(const Value &value);
// A JSON string literal of the text.
QString jsonQuote(const QString &text);

// Hash of a scalar value for lookup tables of labels and sets (match, in, legacy filters and functions):
// consistent with operator== (an integer and a double are different keys); lists, maps and other kinds share
// one bucket.
struct ValueKeyHash
{
    std::size_t operator()(const Value &value) const;
};

} // namespace vme
