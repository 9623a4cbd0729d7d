/*
 * Builds, compares, hashes and converts dynamically typed values. JSON is turned into a tree of
 * values and back by recursion, with lists and maps held through shared pointers to const data.
 * The optional-returning converters answer unusable input with an empty optional: the "to" forms
 * convert between types, while the "as" forms accept only values already of the right type. Text
 * output comes from two functions that call each other, one for plain text and one for nested JSON
 * text, and both rely on the same number formatting.
 */
#include "style/value.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace vme {

// Copied from the function-local marker, which is built on first call, so this does not depend on
// the order in which source files are initialized.
const Value EvalError = Value::error();

Value::Value(ValueList list) : m_data(std::make_shared<const ValueList>(std::move(list))) { }
// Adopts the given pointer without copying the list, so values made from the same pointer compare
// equal.
Value::Value(ValueListPtr list) : m_data(std::move(list)) { }
Value::Value(ValueMap map) : m_data(std::make_shared<const ValueMap>(std::move(map))) { }
Value::Value(ValueMapPtr map) : m_data(std::move(map)) { }

const Value &Value::error()
{
    static const Value marker = [] {
        Value v;
        v.m_data = ErrorTag {};
        return v;
    }();
    return marker;
}

// Values of different types are never equal, so integer 1 differs from double 1.0. Lists and maps
// compare by pointer, not by content: two separately built lists holding 1 and 2 are unequal,
// while values sharing one list are equal. This keeps the comparison cheap however deep the tree
// is.
bool operator==(const Value &x, const Value &y)
{
    if (x.m_data.index() != y.m_data.index())
        return false;
    switch (x.type()) {
    case Value::Type::List:
        return x.listPtr() == y.listPtr();
    case Value::Type::Map:
        return x.mapPtr() == y.mapPtr();
    default:
        return x.m_data == y.m_data;
    }
}

// Going through insert keeps keys unique: for a repeated key the last value wins, at the position
// of the first.
ValueMap::ValueMap(std::initializer_list<Entry> entries)
{
    for (const auto &e : entries)
        insert(e.first, e.second);
}

// Entries stay in insertion order and the lookup is a linear scan. Replacing a value keeps its
// place: a=1, b=2, a=3 ends as a=3, b=2.
void ValueMap::insert(const QString &key, Value value)
{
    for (auto &e : m_entries) {
        if (e.first == key) {
            e.second = std::move(value);
            return;
        }
    }
    m_entries.emplace_back(key, std::move(value));
}

bool ValueMap::remove(const QString &key)
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->first == key) {
            // Erasing invalidates the iterator, so the loop must end here. One removal is enough
            // because insert keeps keys unique.
            m_entries.erase(it);
            return true;
        }
    }
    return false;
}

const ValueMap &ValueMap::empty()
{
    static const ValueMap instance;
    return instance;
}

Value valueFromJson(const Json &json)
{
    switch (json.type()) {
    case Json::value_t::boolean:
        return Value(json.get<bool>());
    case Json::value_t::number_integer:
        return Value(std::int64_t(json.get<std::int64_t>()));
    // The JSON library's parser stores non-negative whole numbers as unsigned, so a plain 8
    // arrives here and becomes an integer. 9223372036854775807 is the largest that stays one;
    // 9223372036854775808 becomes a double and may lose low digits from there on.
    case Json::value_t::number_unsigned: {
        auto u = json.get<std::uint64_t>();
        if (u <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return Value(std::int64_t(u));
        return Value(double(u));
    }
    case Json::value_t::number_float:
        return Value(json.get<double>());
    case Json::value_t::string:
        return Value(QString::fromStdString(json.get_ref<const std::string &>()));
    case Json::value_t::array: {
        ValueList list;
        list.reserve(json.size());
        for (const auto &item : json)
            list.push_back(valueFromJson(item));
        return Value(std::move(list));
    }
    case Json::value_t::object: {
        ValueMap map;
        map.reserve(int(json.size()));
        for (auto it = json.begin(); it != json.end(); ++it)
            map.insert(QString::fromStdString(it.key()), valueFromJson(it.value()));
        return Value(std::move(map));
    }
    // JSON null ends up here, as do the library's binary and discarded kinds.
    default:
        return Value();
    }
}

Json valueToJson(const Value &value)
{
    switch (value.type()) {
    case Value::Type::Boolean:
        return value.toBool();
    case Value::Type::Integer:
        return value.toInteger();
    case Value::Type::Double:
        return value.number();
    case Value::Type::String:
        return value.string().toStdString();
    case Value::Type::Color: {
        // The channels go out as stored, on the scale that colorText multiplies by 255.
        const Color &c = value.color();
        return Json::array({ c.r, c.g, c.b, c.a });
    }
    case Value::Type::List: {
        Json arr = Json::array();
        for (const auto &item : value.list())
            arr.push_back(valueToJson(item));
        return arr;
    }
    case Value::Type::Map: {
        Json obj = Json::object();
        for (const auto &[k, v] : value.map())
            obj[k.toStdString()] = valueToJson(v);
        return obj;
    }
    // Null and the error marker both become JSON null, so the two cannot be told apart afterwards.
    default:
        return nullptr;
    }
}

// Null, false, zero, NaN and empty text are false. Everything else is true, including empty lists,
// empty maps and the error marker, so a caller that cares about errors must test for them first.
bool toBoolean(const Value &value)
{
    switch (value.type()) {
    case Value::Type::Null:
        return false;
    case Value::Type::Boolean:
        return value.toBool();
    case Value::Type::Integer:
        return value.toInteger() != 0;
    case Value::Type::Double: {
        double d = value.number();
        return !(d == 0 || std::isnan(d));
    }
    case Value::Type::String:
        return !value.string().isEmpty();
    default:
        return true;
    }
}

namespace {

// Accepts ASCII digits only. QChar::isDigit would also take digits of other scripts, which the
// Latin-1 conversion in parseNumberText cannot carry.
bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isSpace(QChar c)
{
    return c.isSpace();
}

} // namespace

// The hand-written scan decides which texts count as numbers, and from_chars only converts what
// passed. For " +.5e1 " the spaces are trimmed, the sign skipped, one fraction digit and one
// exponent digit counted, and the result is 5.
std::optional<double> parseNumberText(const QString &text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    if (begin == end)
        return std::nullopt;
    qsizetype i = begin;
    bool negative = false;
    if (text[i] == u'+' || text[i] == u'-') {
        negative = text[i] == u'-';
        ++i;
    }
    QStringView rest = QStringView(text).mid(i, end - i);
    // The spelling is case-sensitive. Other forms that from_chars would accept, such as "inf",
    // fail the digit check below.
    if (rest == u"Infinity")
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (rest == u"NaN")
        return std::numeric_limits<double>::quiet_NaN();
    qsizetype intDigits = 0, fracDigits = 0;
    while (i < end && isDigit(text[i])) {
        ++i;
        ++intDigits;
    }
    if (i < end && text[i] == u'.') {
        ++i;
        while (i < end && isDigit(text[i])) {
            ++i;
            ++fracDigits;
        }
    }
    // Digits on one side of the point are enough: ".5" and "5." pass, "." and "e5" do not.
    if (intDigits == 0 && fracDigits == 0)
        return std::nullopt;
    if (i < end && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < end && (text[i] == u'+' || text[i] == u'-'))
            ++i;
        qsizetype expDigits = 0;
        while (i < end && isDigit(text[i])) {
            ++i;
            ++expDigits;
        }
        // from_chars would read "1e" as 1 and stop, so the incomplete exponent has to be refused
        // here.
        if (expDigits == 0)
            return std::nullopt;
    }
    // Refuses trailing text such as "12px". The end pointer from from_chars is not checked later,
    // so this test is what ensures the whole text was a number.
    if (i != end)
        return std::nullopt;
    const QByteArray latin = text.mid(begin, end - begin).toLatin1();
    double result = 0;
    const char *first = latin.constData();
    // from_chars accepts a leading minus but not a plus.
    if (*first == '+')
        ++first;
    auto [ptr, ec] = std::from_chars(first, latin.constData() + latin.size(), result);
    // from_chars uses the same code for overflow and underflow and leaves result untouched, so the
    // value has to be chosen here.
    if (ec == std::errc::result_out_of_range) {
        // Overflow gives an infinity, underflow zero, as a decimal literal reads in ECMAScript.
        bool neg = *first == '-';
        const char *e = std::strpbrk(first, "eE");
        bool bigExp = e && e[1] != '-';
        if (bigExp)
            return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return neg ? -0.0 : 0.0;
    }
    if (ec != std::errc())
        return std::nullopt;
    return result;
}

// Null, colors, lists, maps and the error marker give no number. The finiteness check covers
// stored numbers only; text such as "Infinity" comes through as parseNumberText reads it.
std::optional<double> toNumber(const Value &value)
{
    switch (value.type()) {
    case Value::Type::Integer:
    case Value::Type::Double: {
        double d = value.number();
        if (std::isfinite(d))
            return d;
        return std::nullopt;
    }
    case Value::Type::String:
        return parseNumberText(value.string());
    case Value::Type::Boolean:
        return value.toBool() ? 1.0 : 0.0;
    default:
        return std::nullopt;
    }
}

// Stricter than toNumber: text and booleans are refused, not converted.
std::optional<double> asNumber(const Value &value)
{
    if (value.isNumber()) {
        double d = value.number();
        if (std::isfinite(d))
            return d;
    }
    return std::nullopt;
}

// A list needs three channels from 0 to 255 and may add an alpha from 0 to 1, which defaults to 1.
// One element of the wrong type or out of range rejects the whole list.
std::optional<Color> toColor(const Value &value)
{
    switch (value.type()) {
    case Value::Type::Color:
        return value.color();
    case Value::Type::String:
        return parseCssColor(value.string());
    case Value::Type::List: {
        const ValueList &list = value.list();
        if (list.size() != 3 && list.size() != 4)
            return std::nullopt;
        double ch[4] = { 0, 0, 0, 1 };
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!list[i].isNumber())
                return std::nullopt;
            double v = list[i].number();
            double hi = i < 3 ? 255 : 1;
            // Written as a negated range test so that NaN, which fails both comparisons, is
            // rejected too.
            if (!(v >= 0 && v <= hi))
                return std::nullopt;
            ch[i] = v;
        }
        // fromBytes takes alpha on the byte scale as well, so 0.5 becomes 127.5 and rounds to 128.
        return Color::fromBytes(
            int(std::round(ch[0])), int(std::round(ch[1])), int(std::round(ch[2])), int(std::round(ch[3] * 255)));
    }
    default:
        return std::nullopt;
    }
}

QString numberToString(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // Negative zero also equals 0, so it prints without a sign.
    if (value == 0)
        return QStringLiteral("0");
    // The bound is 2 to the power 63, which keeps the cast to a 64-bit integer in range. Larger
    // whole numbers take the digit path below.
    if (value == std::trunc(value) && std::fabs(value) < 9.2233720368547758e18)
        return QString::number(std::int64_t(value));
    char buf[64];
    // Without a precision, to_chars writes the fewest digits that read back as the same double,
    // independent of locale.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    bool negative = sci[0] == '-';
    if (negative)
        sci.erase(0, 1);
    auto epos = sci.find('e');
    std::string mant = sci.substr(0, epos);
    int exp = std::stoi(sci.substr(epos + 1));
    std::string digits;
    for (char c : mant) {
        if (c != '.')
            digits += c;
    }
    int k = int(digits.size());
    // n is where the decimal point falls, counted from the start of the digits. 1234.5 is
    // 1.2345e+03, so the digits are 12345, k is 5 and n is 4, which puts the point after 1234.
    int n = exp + 1;
    std::string out;
    // Whole numbers are padded with zeros: 1e19 has k 1 and n 20, giving 19 zeros. From 1e21 on, n
    // exceeds 21 and the exponent form is used.
    if (k <= n && n <= 21) {
        out = digits + std::string(std::size_t(n - k), '0');
    } else if (0 < n && n <= 21) {
        out = digits.substr(0, std::size_t(n)) + "." + digits.substr(std::size_t(n));
    } else if (-6 < n && n <= 0) {
        // 0.00025 has digits 25 and n -3, so three zeros follow the point. 0.000001 is the last
        // power of ten written this way; 1e-7 has n -6 and takes the exponent form.
        out = "0." + std::string(std::size_t(-n), '0') + digits;
    } else {
        out = digits.substr(0, 1);
        if (k > 1)
            out += "." + digits.substr(1);
        out += "e";
        out += (n - 1 >= 0) ? "+" : "-";
        out += std::to_string(std::abs(n - 1));
    }
    if (negative)
        out.insert(0, "-");
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

// Escapes only quotes, backslashes and control characters. Other characters, including non-ASCII
// ones, are copied unchanged.
QString jsonQuote(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += u'"';
    for (QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\b':
            out += QLatin1String("\\b");
            break;
        case '\f':
            out += QLatin1String("\\f");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += u'"';
    return out;
}

namespace {

long roundHalfAway(double v)
{
    return std::lround(v); // lround rounds halves away from zero
}

QString colorText(const Color &c)
{
    // A whole alpha gets ".0" appended, so opaque red reads rgba(255,0,0,1.0), while a half alpha
    // stays 0.5.
    QString alpha = numberToString(c.a);
    if (c.a == std::trunc(c.a))
        alpha += QLatin1String(".0");
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(roundHalfAway(c.r * 255))
        .arg(roundHalfAway(c.g * 255))
        .arg(roundHalfAway(c.b * 255))
        .arg(alpha);
}

} // namespace

// Writes compact JSON without spaces, with map entries in insertion order. Colors and the error
// marker have no JSON form and become quoted text.
QString jsonText(const Value &value)
{
    switch (value.type()) {
    case Value::Type::Null:
        return QStringLiteral("null");
    case Value::Type::String:
        return jsonQuote(value.string());
    case Value::Type::Boolean:
    case Value::Type::Integer:
    case Value::Type::Double:
        return toStringValue(value);
    case Value::Type::List: {
        QString out = QStringLiteral("[");
        bool first = true;
        for (const auto &item : value.list()) {
            if (!first)
                out += u',';
            first = false;
            out += jsonText(item);
        }
        out += u']';
        return out;
    }
    case Value::Type::Map: {
        QString out = QStringLiteral("{");
        bool first = true;
        for (const auto &[k, v] : value.map()) {
            if (!first)
                out += u',';
            first = false;
            out += jsonQuote(k);
            out += u':';
            out += jsonText(v);
        }
        out += u'}';
        return out;
    }
    default:
        return jsonQuote(toStringValue(value));
    }
}

// Text at the top level is returned unquoted and null gives an empty string, whereas inside a list
// they appear quoted and as null. The recursion with jsonText ends because each hands the other
// only types that the other handles itself.
QString toStringValue(const Value &value)
{
    switch (value.type()) {
    case Value::Type::Null:
        return QString();
    case Value::Type::String:
        return value.string();
    case Value::Type::Boolean:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case Value::Type::Integer:
        return QString::number(value.toInteger());
    case Value::Type::Double:
        return numberToString(value.number());
    case Value::Type::Color:
        return colorText(value.color());
    case Value::Type::List:
    case Value::Type::Map:
        return jsonText(value);
    case Value::Type::Error:
        return QStringLiteral("evalError");
    }
    return QString();
}

// All or nothing: one element that is not text rejects the list, with no conversion. An empty list
// gives an empty result, which differs from no result.
std::optional<QStringList> asStringList(const Value &value)
{
    if (!value.isList())
        return std::nullopt;
    QStringList out;
    out.reserve(qsizetype(value.list().size()));
    for (const auto &item : value.list()) {
        if (!item.isString())
            return std::nullopt;
        out.append(item.string());
    }
    return out;
}

// When a length is required it must match exactly. Elements go through asNumber, so numeric text
// or a non-finite number rejects the whole list.
std::optional<std::vector<double>> asNumberList(const Value &value, std::optional<int> requiredLength)
{
    if (!value.isList())
        return std::nullopt;
    const ValueList &list = value.list();
    if (requiredLength && std::size_t(*requiredLength) != list.size())
        return std::nullopt;
    std::vector<double> out;
    out.reserve(list.size());
    for (const auto &item : list) {
        auto n = asNumber(item);
        if (!n)
            return std::nullopt;
        out.push_back(*n);
    }
    return out;
}

// Values equal under operator== must hash alike. Integers and doubles may hash differently because
// equality already separates them by type.
std::size_t ValueKeyHash::operator()(const Value &value) const
{
    if (value.isString())
        return qHash(value.string());
    if (value.isInteger())
        return std::hash<std::int64_t>()(value.toInteger());
    if (value.isDouble())
        return std::hash<double>()(value.number());
    if (value.isBool())
        return value.toBool() ? 1 : 2;
    // Null, colors, lists, maps and the error marker share one bucket. That stays correct, since
    // equality tells them apart, but lookups slow down when many such keys are stored.
    return 0;
}

} // namespace vme
