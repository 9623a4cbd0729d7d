// Unit tests of the expression building blocks: values and coercions, CSS colours, interpolation,
// number format, legacy filters and compiled-property caching.

#include "style/color.h"
#include "style/compiled_props.h"
#include "style/expression_parser.h"
#include "style/geometry_expressions.h"
#include "style/interpolation.h"
#include "style/number_format.h"

#include <nlohmann/json.hpp>

#include <QtTest>

#include <cmath>
#include <limits>

using namespace vme;

namespace {

// Feeds small hand-written inputs to the value, colour, parser, property and geometry code and
// compares the results with known answers. Slots ending in _data fill a table, and Qt Test then
// runs the slot of the same name once per row. Expressions are written as JSON text, compiled by a
// parser and evaluated against a context holding zoom, properties and sometimes geometry. The
// property tests use a counting evaluator instead, so that a cache hit shows as a count that stays
// still. The colour and number format caches sit behind free functions and outlive a single slot,
// so their tests check upper limits and not exact sizes.
Json J(const char *text)
{
    return Json::parse(text);
}

// Counts its evaluations; yields the zoom or an optional fixed value.
class CountingExpr : public Expression
{
public:
    // With no argument the result follows the zoom, so a stale cached answer is visible as a wrong
    // number; with one, the same value comes back in every context.
    explicit CountingExpr(std::optional<Value> fixed = {}) : fixed(std::move(fixed)) { }
    Value eval(const EvalContext &ctx) const override
    {
        // Counted before the result is chosen, so fixed and zoom-following instances count alike.
        ++count;
        return fixed ? *fixed : Value(ctx.zoom);
    }
    std::optional<Value> fixed;
    // Mutable because eval is const. A test keeps its shared pointer to the evaluator and reads
    // this after the property has used it.
    mutable int count = 0;
};

// The limit is absolute and inclusive, so callers must pick eps to suit the size of the values. A
// NaN on either side gives false.
bool near(double a, double b, double eps = 1e-9)
{
    return std::fabs(a - b) <= eps;
}

} // namespace

class TestExpressionUnits : public QObject
{
    Q_OBJECT

private slots:
    void stringForms_data()
    {
        QTest::addColumn<Value>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole float") << Value(3.0) << "3";
        // The sign of zero is dropped, and the row after this one shows large whole numbers
        // written out in full digits without an exponent.
        QTest::newRow("negative zero") << Value(-0.0) << "0";
        QTest::newRow("1e20") << Value(1e20) << "100000000000000000000";
        QTest::newRow("fraction") << Value(0.1) << "0.1";
        QTest::newRow("small") << Value(1.5e-7) << "1.5e-7";
        QTest::newRow("nan") << Value(std::nan("")) << "NaN";
        QTest::newRow("-inf") << Value(-std::numeric_limits<double>::infinity()) << "-Infinity";
        QTest::newRow("colour") << Value(Color(1, 0, 0, 1)) << "rgba(255,0,0,1.0)";
        // Alpha byte 128 is stored as 128/255 and printed with full precision, whereas an alpha of
        // exactly 1 in the row above prints as "1.0".
        QTest::newRow("half alpha") << Value(Color::fromBytes(0, 0, 255, 128)) << "rgba(0,0,255,0.5019607843137255)";
        QTest::newRow("error") << EvalError << "evalError";
        // Text inside a list is quoted and escaped as in JSON, and an empty Value prints as null.
        QTest::newRow("list") << Value(ValueList { Value(1), Value("a\"\n"), Value() }) << "[1,\"a\\\"\\n\",null]";
        QTest::newRow("map") << Value(ValueMap { { "k", Value(true) } }) << "{\"k\":true}";
    }
    void stringForms()
    {
        QFETCH(Value, value);
        QFETCH(QString, text);
        QCOMPARE(toStringValue(value), text);
    }

    // The to... functions convert between types, while the as... functions accept only values that
    // already have the type: toNumber reads " 2.5 " as 2.5, but asNumber refuses "12".
    void coercions()
    {
        // An error counts as true, as does an empty list below; empty text and NaN count as false.
        // A caller that must treat errors as failure has to test for them before coercing.
        QCOMPARE(toBoolean(EvalError), true);
        QCOMPARE(toBoolean(Value("")), false);
        QCOMPARE(toBoolean(Value(std::nan(""))), false);
        QCOMPARE(toBoolean(Value(ValueList {})), true);
        QCOMPARE(toNumber(Value(" 2.5 ")), std::optional<double>(2.5));
        QCOMPARE(toNumber(Value("")), std::nullopt);
        // Hexadecimal text is refused, but decimal text too large for a double, such as 1e999
        // below, becomes infinity and is not refused.
        QCOMPARE(toNumber(Value("0x10")), std::nullopt);
        QCOMPARE(toNumber(Value(false)), std::optional<double>(0.0));
        QVERIFY(std::isinf(*toNumber(Value("1e999"))));
        QCOMPARE(asNumber(Value("12")), std::nullopt);
        // The second argument is a required length: two numbers do not satisfy three. Without it
        // any length passes, so the empty list below gives an empty vector, which is different
        // from no result.
        QCOMPARE(asNumberList(Value(ValueList { Value(1), Value(2) }), 3), std::nullopt);
        QCOMPARE(asNumberList(Value(ValueList { Value(1), Value("a") })), std::nullopt);
        QCOMPARE(asNumberList(Value(ValueList {})), std::optional<std::vector<double>>(std::vector<double> {}));
        // Alpha goes through a byte: 0.5 * 255 is 127.5, rounded to 128, so the stored value is
        // 128/255 and not 0.5.
        QCOMPARE(toColor(Value(ValueList { Value(255), Value(0), Value(0), Value(0.5) }))->a, 128 / 255.0);
        // Lists are checked strictly. A channel above 255, an alpha above 1 or fewer than three
        // channels gives no colour, whereas CSS text clamps a channel of 300.
        QCOMPARE(toColor(Value(ValueList { Value(256), Value(0), Value(0) })), std::nullopt);
        QCOMPARE(toColor(Value(ValueList { Value(0), Value(0), Value(0), Value(2) })), std::nullopt);
        QCOMPARE(toColor(Value(ValueList { Value(0), Value(0) })), std::nullopt);

        // Anchors and pairs alternate. The coordinates are coerced, so "2" becomes 2 and true
        // becomes 1; an anchor without a pair, or a pair with one number, refuses the whole list.
        auto offsets = AnchorOffsetsProp::parse(valueFromJson(J(R"(["top", [0, 1], "bottom", ["2", true]])")));
        QVERIFY(offsets);
        QCOMPARE(*offsets, (AnchorOffsets { { "top", 0, 1 }, { "bottom", 2, 1 } }));
        QVERIFY(!AnchorOffsetsProp::parse(valueFromJson(J(R"(["top"])"))));
        QVERIFY(!AnchorOffsetsProp::parse(valueFromJson(J(R"(["top", [1]])"))));
    }

    // Binding a name makes a new context and leaves the receiver alone. Rebinding "a" to 2 in the
    // inner context must still read 1 in the outer one, or an inner scope would change its
    // surroundings.
    void withVarsKeepsReceiver()
    {
        EvalContext outer(0);
        EvalContext a = outer.withVars(ValueMap { { "a", Value(1) } });
        EvalContext b = a.withVars(ValueMap { { "a", Value(2) } });
        QCOMPARE(*a.vars->find("a"), Value(1));
        QCOMPARE(*b.vars->find("a"), Value(2));
    }

    void cssColors_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("rgba"); // empty: no colour
        QTest::newRow("short hex") << "#F00" << QList<int> { 255, 0, 0, 255 };
        QTest::newRow("long hex spaced") << "  #ff0000 " << QList<int> { 255, 0, 0, 255 };
        QTest::newRow("name") << "Red" << QList<int> { 255, 0, 0, 255 };
        // Each digit of a short form is doubled, so the alpha digit 8 becomes hex 88, which is
        // 136.
        QTest::newRow("hex4") << "#f008" << QList<int> { 255, 0, 0, 136 };
        QTest::newRow("hex8") << "#ff000080" << QList<int> { 255, 0, 0, 128 };
        // Four digits are read as red, green, blue and alpha: f, f, 0, 0 gives yellow with alpha
        // 0, not a shortened six-digit colour.
        QTest::newRow("ff00 is four digits") << "#ff00" << QList<int> { 255, 255, 0, 0 };
        QTest::newRow("five digits") << "#ff000" << QList<int> {};
        QTest::newRow("not hex") << "#ggg" << QList<int> {};
        QTest::newRow("slash form") << "rgb(255 0 0 / 50%)" << QList<int> { 255, 0, 0, 128 };
        QTest::newRow("rgba comma") << "rgba(255,0,0,0.5)" << QList<int> { 255, 0, 0, 128 };
        QTest::newRow("percent") << "rgb(100%, 0%, 0%)" << QList<int> { 255, 0, 0, 255 };
        // Three rules in one row: 300 is clamped to 255, -5 to 0, and 0.4 rounds to 0.
        QTest::newRow("clamped") << "rgb(300, -5, 0.4)" << QList<int> { 255, 0, 0, 255 };
        QTest::newRow("two args") << "rgb(255, 0)" << QList<int> {};
        QTest::newRow("no parens") << "rgb 255 0 0" << QList<int> {};
        QTest::newRow("hsl") << "hsl(120, 100%, 50%)" << QList<int> { 0, 255, 0, 255 };
        QTest::newRow("hsl deg") << "hsl(120deg 100% 50%)" << QList<int> { 0, 255, 0, 255 };
        // The hue wraps around the circle: -240 + 360 = 120, the same green as above.
        QTest::newRow("hsl negative hue") << "hsl(-240, 100%, 50%)" << QList<int> { 0, 255, 0, 255 };
        // Without percent signs 100 and 50 are not read as percentages, so this gives white where
        // the "hsl" row gives green.
        QTest::newRow("hsl bare") << "hsl(120, 100, 50)" << QList<int> { 255, 255, 255, 255 };
        QTest::newRow("hsl rad") << "hsl(1rad, 100%, 50%)" << QList<int> {};
        QTest::newRow("transparent") << "TRANSPARENT" << QList<int> { 0, 0, 0, 0 };
        // A channel that overflows to infinity refuses the colour; only finite values are clamped.
        QTest::newRow("infinite channel") << "rgb(1e999, 0, 0)" << QList<int> {};
        QTest::newRow("unknown") << "nocolour" << QList<int> {};
    }
    void cssColors()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, rgba);
        auto c = parseCssColor(text);
        // An empty list stands for "no colour" and cannot be confused with transparent, which is
        // four zeros.
        if (rgba.isEmpty()) {
            QVERIFY(!c);
            QVERIFY(!parseCssColor(text)); // cached null
            return;
        }
        QVERIFY(c);
        QCOMPARE(*c, Color::fromBytes(rgba[0], rgba[1], rgba[2], rgba[3]));
    }

    // The counter stays below 4096, so the loop makes 1100 distinct colours, "#000" to "#44b".
    // That is more than the limit of 1024, so the cache must drop or refuse entries to pass.
    void cssColorCacheBound()
    {
        for (int i = 0; i < 1100; ++i)
            parseCssColor(QStringLiteral("#%1").arg(i % 4096, 3, 16, QLatin1Char('0')));
        QVERIFY(cssColorCacheSize() <= 1024);
    }

    void interpolation()
    {
        std::vector<double> stops { 0, 10 };
        // Base 1 is the linear case: (5 - 0) / (10 - 0) = 0.5, with no precomputed denominators.
        QCOMPARE(ExpressionParser::intervalFactor(stops, 0, nullptr, 5, 1), 0.5);
        // For base 2 the factor is (2^5 - 1) / (2^10 - 1) = 31/1023. The denominators depend on
        // both stops and base, so the same base has to be given to both calls.
        auto d = ExpressionParser::inverseDenominators(stops, 2);
        QVERIFY(near(ExpressionParser::intervalFactor(stops, 0, &d, 5, 2), 31.0 / 1023));
        // Control points (0,0) and (1,1) turn the curve into the line y = x, so each input must
        // come back within the solver's tolerance.
        auto identity = cubicBezier(0, 0, 1, 1);
        for (double x : { 0.1, 0.5, 0.9 })
            QVERIFY(near(identity(x), x, 1e-6));
        // This curve is symmetric about its centre, so the halfway input must give one half.
        QVERIFY(near(cubicBezier(0.42, 0, 0.58, 1)(0.5), 0.5, 1e-6));

        QCOMPARE(ExpressionParser::blend(Value(1), Value(3), ColorSpace::Rgb, 0.25)->number(), 1.5);
        // Two texts that name colours are blended as colours. A number paired with text has no
        // blend and gives an empty result.
        Color mid = ExpressionParser::blend(Value("red"), Value("blue"), ColorSpace::Rgb, 0.5)->color();
        QCOMPARE(mid, Color(0.5, 0, 0.5, 1));
        QVERIFY(!ExpressionParser::blend(Value(1), Value("a"), ColorSpace::Rgb, 0.5));
        // Lists blend element by element: 1 and 3 meet at 2, and the equal "a" is carried over.
        // Text that differs and is no colour, or a different length, refuses the whole list.
        Value l1 = valueFromJson(J(R"([1, "a"])")), l2 = valueFromJson(J(R"([3, "a"])")),
              l3 = valueFromJson(J(R"([3, "b"])")), l4 = valueFromJson(J("[1, 2, 3]"));
        QCOMPARE(jsonText(*ExpressionParser::blend(l1, l2, ColorSpace::Rgb, 0.5)), QStringLiteral("[2,\"a\"]"));
        QVERIFY(!ExpressionParser::blend(l1, l3, ColorSpace::Rgb, 0.5));
        QVERIFY(!ExpressionParser::blend(l1, l4, ColorSpace::Rgb, 0.5));

        const Color red(1, 0, 0, 1), blue(0, 0, 1, 1), white(1, 1, 1, 1);
        Color lab = lerpColor(red, blue, ColorSpace::Lab, 0.5), hcl = lerpColor(red, blue, ColorSpace::Hcl, 0.5);
        // All three colour spaces must give different midpoints for red and blue; if the space
        // argument were ignored, they would coincide.
        QVERIFY(lab != mid && hcl != mid && lab != hcl);
        // A grey has no hue: the mix keeps red's hue and halves its chroma.
        const Color grey = Color::fromBytes(119, 119, 119);
        QVERIFY(std::isnan(Lab::of(grey).hue()) && std::isnan(Lab::of(white).hue()));
        const Lab mixed = Lab::of(lerpColor(grey, red, ColorSpace::Hcl, 0.5)), pure = Lab::of(red);
        QVERIFY(near(mixed.hue(), pure.hue(), 0.5));
        QVERIFY(near(std::hypot(mixed.a, mixed.b), std::hypot(pure.a, pure.b) / 2, 0.5));
        // Mixing a colour with itself must return it, which checks that the conversion to each
        // space and back loses nothing beyond 1e-6.
        for (ColorSpace s : { ColorSpace::Lab, ColorSpace::Hcl }) {
            Color c = Color::fromBytes(30, 120, 200);
            Color same = lerpColor(c, c, s, 0.3);
            QVERIFY(near(same.r, c.r, 1e-6) && near(same.g, c.g, 1e-6) && near(same.b, c.b, 1e-6));
        }
        // Hues 350 and 10 meet through 0, not 180.
        Lab a { 50, std::cos(350 * M_PI / 180) * 40, std::sin(350 * M_PI / 180) * 40 };
        // The second colour differs from the first only in hue: lightness 50 and chroma 40 are the
        // same, so the mix tests the hue path alone.
        Lab b { 50, std::cos(10 * M_PI / 180) * 40, std::sin(10 * M_PI / 180) * 40 };
        double h = Lab::of(lerpColor(a.toColor(1), b.toColor(1), ColorSpace::Hcl, 0.5)).hue();
        // Both ends of the circle are accepted because rounding can put the middle just below 360
        // as well as just above 0.
        QVERIFY(h < 8 || h > 352);
    }

    void numberFormat_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("minDigits"); // -99: absent
        QTest::addColumn<int>("maxDigits");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("text");
        QTest::newRow("max 2") << 1234.5 << -99 << 2 << ""
                               << "1,234.5";
        QTest::newRow("min 2") << 1234.5 << 2 << -99 << ""
                               << "1,234.50";
        // The whole part already has 15 digits, close to what a double can hold, so no fraction
        // digits are printed even though three are allowed.
        QTest::newRow("budget 0") << 150000000000000.25 << -99 << 3 << ""
                                  << "150,000,000,000,000";
        // When the two limits conflict the minimum wins: five digits are printed although the
        // maximum is two.
        QTest::newRow("min beats max") << 1.5 << 5 << 2 << ""
                                       << "1.50000";
        // A negative maximum acts as zero digits. Rounding 1.5 gives 2 under both half-up and
        // half-to-even, so this row does not settle how ties are broken.
        QTest::newRow("negative max") << 1.5 << -99 << -1 << ""
                                      << "2";
        // A whole part that is an exact power of ten must count as four digits, not three; the
        // integerDigits(1000) check below pins the same edge.
        QTest::newRow("exact power of ten") << 1000.5 << -99 << 12 << ""
                                            << "1,000.5";
        QTest::newRow("km") << 12.0 << -99 << -99 << "kilometer"
                            << "12 km";
        QTest::newRow("percent") << 12.0 << -99 << -99 << "percent"
                                 << "12%";
        QTest::newRow("celsius") << 12.0 << -99 << -99 << "celsius" << QStringLiteral("12\u00B0C");
        QTest::newRow("day") << 1.0 << -99 << -99 << "day"
                             << "1 day";
        QTest::newRow("days") << 2.0 << -99 << -99 << "day"
                              << "2 days";
        QTest::newRow("compound") << 5.0 << -99 << -99 << "kilometer-per-hour"
                                  << "5 km/h";
        // The unit is split at "-per-" and the short names of its halves are joined with a slash,
        // giving "m" and "sec".
        QTest::newRow("split compound") << 5.0 << -99 << -99 << "meter-per-second"
                                        << "5 m/sec";
        // Halves without a known short name are kept as written.
        QTest::newRow("unknown compound") << 5.0 << -99 << -99 << "foo-per-bar"
                                          << "5 foo/bar";
        // Nothing stands before "-per-", so the unit is not split and is printed whole after a
        // space.
        QTest::newRow("leading per") << 5.0 << -99 << -99 << "-per-x"
                                     << "5 -per-x";
    }
    void numberFormat()
    {
        QFETCH(double, value);
        QFETCH(int, minDigits);
        QFETCH(int, maxDigits);
        QFETCH(QString, unit);
        QFETCH(QString, text);
        // The marker for "absent" is -99 because -1 is a real input, used by the negative maximum
        // row.
        auto opt = [](int v) { return v == -99 ? std::nullopt : std::optional<int>(v); };
        QCOMPARE(formatNumber(value, QStringLiteral("en-US"), std::nullopt,
                     unit.isEmpty() ? std::nullopt : std::optional<QString>(unit), opt(minDigits), opt(maxDigits)),
            text);
    }

    void numberFormatDigitsAndCache()
    {
        // Digits of the whole part are counted without rounding first, so 999.999 has 3, and a
        // value below 1 still counts as one digit.
        QCOMPARE(integerDigits(1000), 4);
        QCOMPARE(integerDigits(999.999), 3);
        QCOMPARE(integerDigits(1e15), 16);
        QCOMPARE(integerDigits(0.5), 1);
        // Currency ignores the unit; an unknown locale formats with the default one.
        QVERIFY(
            formatNumber(3, QStringLiteral("en-US"), QStringLiteral("EUR"), std::nullopt, {}, {}).contains(u'\u20AC'));
        QVERIFY(!formatNumber(3, QStringLiteral("zz-unknown"), std::nullopt, std::nullopt, {}, {}).isEmpty());
        for (int i = 0; i < 40; ++i)
            formatNumber(1, QStringLiteral("en-US"), std::nullopt, std::nullopt, i % 20, std::nullopt);
        QVERIFY(numberFormatCacheSize() <= 32);
    }

    void legacyFilters_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("properties");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("matches");
        QTest::newRow("$type polygon") << R"(["==", "$type", "Polygon"])"
                                       << "{}"
                                       << "Polygon" << true;
        QTest::newRow("$type line") << R"(["==", "$type", "Polygon"])"
                                    << "{}"
                                    << "LineString" << false;
        // The type belongs to the feature and not to its properties, so it is present even when
        // the property map is empty.
        QTest::newRow("has $type") << R"(["has", "$type"])"
                                   << "{}"
                                   << "Point" << true;
        QTest::newRow("!has $type") << R"(["!has", "$type"])"
                                    << "{}"
                                    << "Point" << false;
        // Numbers compare by value, so 1.0 in the data matches the label 1.
        QTest::newRow("in int") << R"(["in", "class", 1, "2"])"
                                << R"({"class": 1.0})"
                                << "Point" << true;
        QTest::newRow("in text") << R"(["in", "class", 1, "2"])"
                                 << R"({"class": "2"})"
                                 << "Point" << true;
        // Labels keep their type: the number 2 does not match the text "2".
        QTest::newRow("in not number 2") << R"(["in", "class", 1, "2"])"
                                         << R"({"class": 2})"
                                         << "Point" << false;
        QTest::newRow("< number") << R"(["<", "rank", 5])"
                                  << R"({"rank": 3})"
                                  << "Point" << true;
        // Ordering a text against a number gives false in the legacy form, without an error.
        QTest::newRow("< text rank") << R"(["<", "rank", 5])"
                                     << R"({"rank": "3"})"
                                     << "Point" << false;
        QTest::newRow("< text") << R"(["<", "name", "m"])"
                                << R"({"name": "a"})"
                                << "Point" << true;
        QTest::newRow("< mixed") << R"(["<", "name", "m"])"
                                 << R"({"name": 3})"
                                 << "Point" << false;
        QTest::newRow("all legacy") << R"(["all", ["==", "class", "road"], ["has", "name"]])"
                                    << R"({"class": "road", "name": "x"})"
                                    << "Point" << true;
        QTest::newRow("none") << R"(["none", ["==", "class", "road"]])"
                              << R"({"class": "road"})"
                              << "Point" << false;
        QTest::newRow("expression all") << R"(["all", ["==", ["get", "class"], "road"]])"
                                        << R"({"class": "road"})"
                                        << "Point" << true;
        // A list in third place makes this an expression, so "class" is plain text and equals the
        // value of x. Read as a legacy filter, it would look up a property called class.
        QTest::newRow("expression third list") << R"(["==", "class", ["get", "x"]])"
                                               << R"({"x": "class"})"
                                               << "Point" << true;
        // In the expression form the comparison of "3" with 5 is an error, and the compiled filter
        // must turn that into false.
        QTest::newRow("error does not pass") << R"(["<", ["get", "n"], 5])"
                                             << R"({"n": "3"})"
                                             << "Point" << false;
        // A null filter lets every feature through.
        QTest::newRow("null") << "null"
                              << "{}"
                              << "Point" << true;
    }
    void legacyFilters()
    {
        QFETCH(QString, filter);
        QFETCH(QString, properties);
        QFETCH(QString, type);
        QFETCH(bool, matches);
        ExpressionParser parser;
        Evaluator f = parser.parseFilter(Json::parse(filter.toStdString()));
        const ValueMap props = valueFromJson(Json::parse(properties.toStdString())).map();
        Value r = f->eval(EvalContext(0, props, type));
        // Checked before the value is read: a compiled filter must yield a real boolean even when
        // the expression inside it fails.
        QVERIFY(r.isBool());
        QCOMPARE(r.toBool(), matches);
    }

    // The same array can mean different things in the two syntaxes, so the choice must be made
    // before compiling. A comparison with one operand or an empty "all" counts as an expression, a
    // "$" name as legacy, and "all" follows the filters inside it.
    void filterSyntaxDetection()
    {
        QVERIFY(ExpressionParser::isExpressionFilter(J(R"(["==", "missing"])")));
        QVERIFY(!ExpressionParser::isExpressionFilter(J(R"(["all", ["==", "class", "road"], ["has", "name"]])")));
        QVERIFY(ExpressionParser::isExpressionFilter(J(R"(["all"])")));
        QVERIFY(!ExpressionParser::isExpressionFilter(J(R"(["has", "$id"])")));
        QVERIFY(ExpressionParser::isExpressionFilter(J(R"(["in", "a", ["literal", ["a"]]])")));
    }

    void parserRecords()
    {
        ExpressionParser p;
        auto get = p.parseForProperty(J(R"(["get", "x"])"));
        // zoomOnly means that the result depends on nothing but zoom, while readsZoom tells
        // whether zoom is used. The constant below is therefore zoomOnly without reading zoom.
        QVERIFY(!get.zoomOnly);
        QVERIFY(!get.readsZoom);
        auto ramp = p.parseForProperty(J(R"(["interpolate", ["linear"], ["zoom"], 0, 1, 10, 2])"));
        QVERIFY(ramp.zoomOnly && ramp.readsZoom);
        auto constant = p.parseForProperty(J("3"));
        QVERIFY(constant.zoomOnly && !constant.readsZoom);
        QVERIFY(p.readsZoom && p.readsFeature); // merged back after each property
        // Property names accumulate across the three parses on this parser; only the "get" added
        // one.
        QCOMPARE(p.usedProperties, QSet<QString> { "x" });

        ExpressionParser q;
        // The name is computed at evaluation, so the parser cannot list it and must record that
        // any property may be read.
        q.parse(J(R"(["get", ["concat", "na", "me"]])"));
        QVERIFY(q.readsAllProperties);
        ExpressionParser r;
        // Arguments of an unknown operator leave no trace in the records, so a failed expression
        // does not make its owner depend on feature data.
        r.parse(J(R"(["nope", ["get", "x"]])"));
        QVERIFY(r.usedProperties.isEmpty() && !r.readsFeature);
        ExpressionParser s(ValueMap { { "mode", Value("dark") } });
        // The state is given to the parser and not to the context, yet the evaluator finds it, and
        // the read is recorded.
        QCOMPARE(s.parse(J(R"(["global-state", "mode"])"))->eval(EvalContext(0)), Value("dark"));
        QVERIFY(s.readsGlobalState());
        // The count pins the operator list, so adding or removing an operator means changing it
        // here. The loop checks that the list and the lookup agree.
        QCOMPARE(ExpressionParser::expressionOperators().size(), 88);
        for (const auto &name : ExpressionParser::expressionOperators())
            QVERIFY2(ExpressionParser::isExpressionOperator(name), qPrintable(name));
        ExpressionParser t;
        // A legacy function whose property is not text is refused with an exception at compile
        // time.
        QVERIFY_THROWS_EXCEPTION(ExpressionCompileError, t.parse(J(R"({"property": 5, "stops": [[0, 1]]})")));
    }

    void compiledPropertyCaching()
    {
        auto counting = std::make_shared<CountingExpr>();
        // The arguments are the evaluator, the default and whether the result depends on zoom
        // alone; the last one allows caching.
        DoubleProp zoomOnly(counting, 7, true);
        QCOMPARE(zoomOnly.eval(EvalContext(0)), 0.0);
        QCOMPARE(zoomOnly.eval(EvalContext(0)), 0.0);
        // Two evaluations at zoom 0 reach the evaluator once; the second is answered from the
        // cache.
        QCOMPARE(counting->count, 1);
        QCOMPARE(zoomOnly.eval(EvalContext(0.5)), 0.5);
        QCOMPARE(zoomOnly.eval(EvalContext(0)), 0.0);
        // Zoom 0.5 is the second evaluation and the return to 0 the third, so only the latest zoom
        // is remembered.
        QCOMPARE(counting->count, 3);

        DoubleProp dataDriven(counting, 7, false);
        dataDriven.eval(EvalContext(1));
        dataDriven.eval(EvalContext(1));
        // A data-driven property must evaluate each time, since features at one zoom can differ:
        // the shared count goes from 3 to 5.
        QCOMPARE(counting->count, 5);

        auto constant = DoubleProp::constant(4);
        QVERIFY(constant.isConstant);
        QCOMPARE(constant.eval(EvalContext(3)), 4.0);
        // A constant returns without recording a zoom. NaN is equal to no zoom, so as a starting
        // value it can never look like a cache hit.
        QVERIFY(std::isnan(constant.lastZoom));

        auto yields = [](Value v) { return std::make_shared<CountingExpr>(v); };
        // Numbers are not coerced here: the text "12", NaN and an error all fall back to the
        // default of 9.
        QCOMPARE(DoubleProp(yields(Value("12")), 9, false).eval(EvalContext(0)), 9.0);
        QCOMPARE(DoubleProp(yields(Value(std::nan(""))), 9, false).eval(EvalContext(0)), 9.0);
        QCOMPARE(DoubleProp(yields(EvalError), 9, false).eval(EvalContext(0)), 9.0);
        // Text properties do convert numbers and booleans. Null and errors give the default, while
        // empty text is a valid result and is kept.
        QCOMPARE(StringProp(yields(Value(3.0)), "d", false).eval(EvalContext(0)), QStringLiteral("3"));
        QCOMPARE(StringProp(yields(Value(true)), "d", false).eval(EvalContext(0)), QStringLiteral("true"));
        QCOMPARE(StringProp(yields(Value()), "d", false).eval(EvalContext(0)), QStringLiteral("d"));
        QCOMPARE(StringProp(yields(EvalError), "d", false).eval(EvalContext(0)), QStringLiteral("d"));
        QCOMPARE(StringProp(yields(Value("")), "d", false).eval(EvalContext(0)), QString());
        QCOMPARE(BoolProp(yields(Value(1)), true, false).eval(EvalContext(0)), true);
        // A false result must win over the default of true; only an unusable result may bring in
        // the default.
        QCOMPARE(BoolProp(yields(Value(false)), true, false).eval(EvalContext(0)), false);
        QCOMPARE(ColorProp(yields(Value("red")), Color(), false).eval(EvalContext(0)), Color(1, 0, 0, 1));
        QCOMPARE(ColorProp(yields(Value("nope")), Color(0, 0, 1, 1), true).eval(EvalContext(0)), Color(0, 0, 1, 1));
        // Three numbers are required and two arrive, so the default is used. The default itself is
        // not held to that length.
        QCOMPARE(NumListProp(yields(valueFromJson(J("[1, 2]"))), { 5 }, false, 3).eval(EvalContext(0)),
            std::vector<double> { 5 });
        // One element that is not text rejects the whole list; the valid "a" is not kept.
        QCOMPARE(StringListProp(yields(valueFromJson(J(R"(["a", 1])"))), { "d" }, false).eval(EvalContext(0)),
            QStringList { "d" });
        QCOMPARE(NumListProp::constant({ 1, 2 }).eval(EvalContext(0)), (std::vector<double> { 1, 2 }));
    }

    // A colour property over a match answers what converting the match's value answers, for every branch.
    void colourMatchAgreesWithItsValue_data()
    {
        QTest::addColumn<QString>("expression");
        // The default branch is text that names no colour, so kind "d" takes the property's own
        // fallback.
        QTest::newRow("property, text labels")
            << R"(["match", ["get", "kind"], "a", "#ff0000", ["b", "c"], "blue", "not a colour"])";
        QTest::newRow("property, number labels") << R"(["match", ["get", "n"], 3, "red", [1, 2], [0, 255, 0], "#fff"])";
        // The input is computed by an operator instead of being a plain property read, and branch
        // "b" fails to convert its own text to a colour.
        QTest::newRow("computed input") << R"(["match", ["concat", ["get", "kind"], ""], "a", "red", "b",
            ["to-color", ["get", "kind"]], "green"])";
        // A match inside a branch must be followed down to its own branches, here chosen by a
        // second property.
        QTest::newRow("nested") << R"(["match", ["get", "kind"], "a", ["match", ["get", "n"], 3, "red", "blue"],
            "c", ["rgba", 10, 20, 30, 0.5], "black"])";
        QTest::newRow("failing input") << R"(["match", ["+", ["get", "kind"], 1], 1, "red", "blue"])";
    }

    void colourMatchAgreesWithItsValue()
    {
        QFETCH(QString, expression);
        ExpressionParser p;
        auto compiled = p.parseForProperty(Json::parse(expression.toStdString()));
        // The property receives the same evaluator that is evaluated directly below, so any
        // shortcut it takes for a match is measured against the plain route.
        const ColorProp colour(compiled.eval, Color(0.5, 0.5, 0.5, 1), compiled.zoomOnly);
        const Color fallback(0.5, 0.5, 0.5, 1);
        for (const char *kind : { "a", "b", "c", "d" }) {
            // Four kinds and four numbers give 16 contexts. They include labels hit and missed,
            // and the text "3" beside the number 3, which must be told apart in the same way on
            // both routes.
            for (const Value &n : { Value(1), Value(3.0), Value(7), Value("3") }) {
                const ValueMap properties { { "kind", Value(kind) }, { "n", n } };
                const EvalContext ctx(5, properties);
                const Color expected = toColor(compiled.eval->eval(ctx)).value_or(fallback);
                QCOMPARE(colour.eval(ctx), expected);
            }
        }
        // With no properties at all, both routes must still agree on missing input.
        const EvalContext empty(5);
        QCOMPARE(colour.eval(empty), toColor(compiled.eval->eval(empty)).value_or(fallback));
    }

    // The within/distance result caches are keyed by the rings list's identity, never by a reused address.
    void geometryCacheIdentity()
    {
        ExpressionParser p;
        Evaluator within = p.parse(J(R"(["within", {"type": "Polygon",
            "coordinates": [[[-10, -10], [10, -10], [10, 10], [-10, 10], [-10, -10]]]}])"));
        QVERIFY(p.readsGeometry && p.readsFeature);
        FeatureGeometry g;
        // With 8192 units spanning the world, 4096 is longitude 4096 / 8192 * 360 - 180 = 0,
        // inside the polygon, while 100 is about -175.6, far outside.
        g.extent = 8192;
        g.type = "Point";
        for (int i = 0; i < 200; ++i) {
            // Alternate inside (world centre) and far outside; each rings list is freed right after use, so
            // the allocator may hand the same address to the next one.
            bool inside = i % 2 == 0;
            g.rings = std::make_shared<GeometryRings>(
                GeometryRings { { inside ? 4096.f : 100.f, inside ? 4096.f : 100.f } });
            FeatureEvalContext ctx(0, ValueMap::empty(), "Point", Value(), &g);
            QCOMPARE(within->eval(ctx), Value(inside));
            // The repeat uses the same rings list, so a cached answer has to equal the computed
            // one.
            QCOMPARE(within->eval(ctx), Value(inside));
            // Dropping the last reference here frees the list before the next one is made, which
            // is what makes address reuse possible.
            g.rings.reset();
        }
        // Without feature geometry the answer is false, not null or an error.
        QCOMPARE(within->eval(EvalContext(0)), Value(false));
    }

    // The rings lists of one decoded layer share one owner: each still gets its own cached result.
    void geometryCacheSharedOwner()
    {
        ExpressionParser p;
        Evaluator within = p.parse(J(R"(["within", {"type": "Polygon",
            "coordinates": [[[-10, -10], [10, -10], [10, 10], [-10, 10], [-10, -10]]]}])"));
        auto layer = std::make_shared<std::vector<GeometryRings>>();
        layer->push_back(GeometryRings { { 4096.f, 4096.f } });
        layer->push_back(GeometryRings { { 100.f, 100.f } });
        layer->push_back(GeometryRings { { 4100.f, 4090.f } });
        const bool expected[] = { true, false, true };
        FeatureGeometry g;
        g.extent = 8192;
        g.type = "Point";
        // The second round asks again after all three lists have been seen, so stored answers must
        // not have overwritten each other.
        for (int round = 0; round < 2; ++round) {
            for (std::size_t i = 0; i < layer->size(); ++i) {
                // The aliasing constructor of shared_ptr shares ownership with the layer but
                // points at one element. A cache that looked at the owner alone would give the
                // second point the first one's answer.
                g.rings = GeometryRingsPtr(layer, &(*layer)[i]);
                FeatureEvalContext ctx(0, ValueMap::empty(), "Point", Value(), &g);
                QCOMPARE(within->eval(ctx), Value(expected[i]));
            }
        }
    }

    // Coordinates that name no place on the earth refuse the geometry when the expression is compiled; a far but
    // valid longitude difference is wrapped in constant time.
    void geometryRefusesOutsideCoordinates_data()
    {
        QTest::addColumn<QString>("geometry");
        QTest::newRow("latitude 8.9e17")
            << R"({"type": "Polygon", "coordinates": [[[0, 888888888888888800], [1, 0], [0, 1], [0, 0]]]})";
        QTest::newRow("longitude 1e45") << R"({"type": "Point", "coordinates": [1e45, 0]})";
        QTest::newRow("longitude 1e15") << R"({"type": "LineString", "coordinates": [[0, 0], [1e15, 0]]})";
        // The accepted range ends one turn past 180, at 540: this 541 is refused, while the
        // antimeridian test below uses 539.5.
        QTest::newRow("longitude past one turn") << R"({"type": "Point", "coordinates": [541, 0]})";
        // The first position is valid; a single bad one refuses the whole geometry.
        QTest::newRow("latitude past the pole") << R"({"type": "MultiPoint", "coordinates": [[0, 0], [0, -90.5]]})";
    }

    void geometryRefusesOutsideCoordinates()
    {
        QFETCH(QString, geometry);
        const Json shape = Json::parse(geometry.toStdString());
        QVERIFY(!GeoShapes::parse(shape));
        for (const char *op : { "distance", "within" }) {
            ExpressionParser p;
            // Compiling does not throw for a refused shape. It leaves a warning on the parser and
            // an evaluator that yields null.
            Evaluator e = p.parse(Json::array({ op, shape }));
            FeatureGeometry g;
            g.extent = 8192;
            g.type = "Point";
            // The feature has a valid point, so the null below comes from the refused shape and
            // not from missing feature geometry.
            g.rings = std::make_shared<GeometryRings>(GeometryRings { { 4096.f, 4096.f } });
            FeatureEvalContext ctx(0, ValueMap::empty(), "Point", Value(), &g);
            QVERIFY2(!p.warnings.isEmpty(), op);
            QCOMPARE(e->eval(ctx), Value());
        }
    }

    void geometryWrapsAcrossTheAntimeridian()
    {
        // A point at longitude -179.5 and a point at 179.5 (written as 539.5, one turn on) are one degree apart.
        auto shapes = GeoShapes::parse(J(R"({"type": "Point", "coordinates": [539.5, 0]})"));
        QVERIFY(shapes);
        FeatureGeometry g;
        g.extent = 8192;
        g.type = "Point";
        // Half a degree from the left edge is 0.5 / 360 * 8192, about 11.4 units, at longitude
        // -179.5; 4096 is the equator.
        g.rings = std::make_shared<GeometryRings>(GeometryRings { { float(0.5 / 360 * 8192), 4096.f } });
        auto d = featureDistance(g, *shapes);
        QVERIFY(d);
        // One degree along the equator is about 111 km and the distance is in metres. Without
        // wrapping, the points would seem 359 degrees apart.
        QVERIFY2(*d > 100000 && *d < 120000, qPrintable(QString::number(*d)));
    }

    void geometryEdges()
    {
        auto shapes
            = GeoShapes::parse(J(R"({"type": "Polygon", "coordinates": [[[0, 0], [10, 0], [10, 10], [0, 10], [0, 0]],
            [[2, 2], [8, 2], [8, 8], [2, 8], [2, 2]]]})"));
        QVERIFY(shapes);
        FeatureGeometry g;
        g.extent = 8192;
        g.type = "Point";
        // A point at longitude 5 latitude 5 lies inside the hole.
        double x = (5 + 180) / 360.0 * 8192;
        double s = std::sin(5 * M_PI / 180);
        // Web Mercator, with y growing southwards from the top edge, so a northern latitude falls
        // just above the middle at 4096.
        double y = (0.5 - 0.25 * std::log((1 + s) / (1 - s)) / M_PI) * 8192;
        g.rings = std::make_shared<GeometryRings>(GeometryRings { { float(x), float(y) } });
        // The second ring is a hole, and a point in it is not within the polygon, even though the
        // outer ring surrounds it.
        QVERIFY(!featureWithin(g, *shapes));
        auto d = featureDistance(g, *shapes);
        QVERIFY(d && *d > 300000 && *d < 340000); // about 3 degrees to the hole's edge
        g.rings = std::make_shared<GeometryRings>();
        // A feature without positions has no distance at all, which is an empty result and not
        // infinity.
        QVERIFY(!featureDistance(g, *shapes));
        auto emptyLine = GeoShapes::parse(J(R"({"type": "LineString", "coordinates": []})"));
        QVERIFY(emptyLine);
        g.rings = std::make_shared<GeometryRings>(GeometryRings { { float(x), float(y) } });
        // An empty line still parses. The feature has a point but nothing to measure to, so the
        // distance is infinite; callers must tell this from the empty result above.
        QVERIFY(std::isinf(*featureDistance(g, *emptyLine)));
    }
};

// Runs with a core application only, so the tests need no display.
QTEST_GUILESS_MAIN(TestExpressionUnits)
#include "test_expression_units.moc"
