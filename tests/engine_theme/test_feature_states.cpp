/*
 * Checks two stores used while styling map features: FilterIds, which gives a number to a filter
 * text, and FeatureStates, which keeps state maps by source, source layer and feature id. The id
 * tests feed normalizeId and lookup with integers, floats and texts and expect equal ids to meet.
 * FilterIds is shared by the whole process, so its tests compare with numbers read during the
 * test. FeatureStates objects are local to a test, so exact revision numbers can be expected
 * there.
 */
#include "test_feature_states.h"

#include "style/feature_states.h"
#include "style/filter_ids.h"
#include "theme_test_helpers.h"

#include <QTest>

#include <limits>

using namespace vme;
using namespace theme_test;

Q_DECLARE_METATYPE(vme::Value)

namespace {

// Texts unique to this test run, so that numbers interned elsewhere in the process do not interfere.
nlohmann::ordered_json filterText(const QString &text)
{
    return parseJson(text);
}

// Prefixes the value with its type, so that the integer 7, the float 7.0 and the text 7 cannot
// pass for each other in a comparison. Seventeen significant digits are enough to tell any two
// doubles apart.
QString describe(const Value &value)
{
    switch (value.type()) {
    case Value::Type::Integer:
        return QStringLiteral("int:") + QString::number(value.toInteger());
    case Value::Type::Double:
        return QStringLiteral("float:") + QString::number(value.number(), 'g', 17);
    case Value::Type::String:
        return QStringLiteral("text:") + value.string();
    case Value::Type::Null:
        return QStringLiteral("null");
    default:
        return QStringLiteral("other:") + toStringValue(value);
    }
}

} // namespace

void TestFeatureStates::filterIdsIntern()
{
    const auto road = FilterIds::intern(filterText(R"(["==", "class", "road-fid-test"])"));
    QVERIFY(road);
    QCOMPARE(FilterIds::intern(filterText(R"(["==", "class", "road-fid-test"])")), road);
    // Re-encoded from the decoded value: other spacing gives the same number.
    QCOMPARE(FilterIds::intern(filterText(R"([ "==","class" ,   "road-fid-test" ])")), road);
    const auto river = FilterIds::intern(filterText(R"(["==", "class", "river-fid-test"])"));
    // Numbers are handed out one after another and the repeats above took none: if road got 5,
    // river gets 6 and count becomes 7. Interning another new text in between would break this.
    QCOMPARE(river, std::optional<int>(*road + 1));
    QCOMPARE(FilterIds::source(*river).value(), std::string(R"(["==","class","river-fid-test"])"));
    QCOMPARE(FilterIds::count(), *river + 1);

    // Object keys keep their stored order, so these are different texts.
    const auto ba = FilterIds::intern(filterText(R"({"b-fid": 1, "a-fid": 2})"));
    const auto ab = FilterIds::intern(filterText(R"({"a-fid": 2, "b-fid": 1})"));
    QVERIFY(ba && ab && *ba != *ab);

    // An absent filter is the text null; the number form survives (1.0 is not 1).
    const auto null = FilterIds::intern(nlohmann::ordered_json());
    QCOMPARE(FilterIds::source(*null).value(), std::string("null"));
    QVERIFY(FilterIds::intern(filterText("[\"==\", \"fid-n\", 1.0]"))
        != FilterIds::intern(filterText("[\"==\", \"fid-n\", 1]")));

    // Numbers in use end at count minus one, so count itself is the first one without a text.
    QVERIFY(!FilterIds::source(-1));
    QVERIFY(!FilterIds::source(FilterIds::count()));
}

void TestFeatureStates::filterIdsRejectUnencodable()
{
    const int before = FilterIds::count();
    // NaN has no JSON form and nlohmann would write it as null, giving this filter the same text
    // as one that really compares with null.
    nlohmann::ordered_json nan = nlohmann::ordered_json::array({ "==", "x", std::numeric_limits<double>::quiet_NaN() });
    QVERIFY(!FilterIds::intern(nan));
    // These bytes are not valid UTF-8, which nlohmann refuses to write out by default.
    nlohmann::ordered_json badText = nlohmann::ordered_json::array({ "==", "x", std::string("\xff\xfe") });
    QVERIFY(!FilterIds::intern(badText));
    QCOMPARE(FilterIds::count(), before);
}

void TestFeatureStates::normalizeId_data()
{
    QTest::addColumn<Value>("id");
    QTest::addColumn<QString>("expected");
    QTest::newRow("integer") << Value(7) << "int:7";
    QTest::newRow("whole float") << Value(7.0) << "int:7";
    QTest::newRow("negative zero") << Value(-0.0) << "int:0";
    QTest::newRow("fraction") << Value(7.5) << "float:7.5";
    QTest::newRow("infinity") << Value(std::numeric_limits<double>::infinity()) << "float:inf";
    // 1e19 lies above the signed 64-bit limit of about 9.22e18, so it stays a float although it is
    // whole.
    QTest::newRow("beyond 64 bits") << Value(1e19) << "float:1e+19";
    // Doubles just below 2^63 are 1024 apart, so this is 2^63 - 1024, the last one that fits a
    // signed 64-bit integer.
    QTest::newRow("largest whole float in range") << Value(9223372036854774784.0) << "int:9223372036854774784";
    // Text becomes an integer only in the form the integer itself would print: 42 and -42 convert,
    // while 042, +42 and 4e1 stay text and so remain separate ids.
    QTest::newRow("decimal text") << Value("42") << "int:42";
    QTest::newRow("negative text") << Value("-42") << "int:-42";
    QTest::newRow("leading zero") << Value("042") << "text:042";
    QTest::newRow("plus sign") << Value("+42") << "text:+42";
    QTest::newRow("blank") << Value(" 42") << "text: 42";
    QTest::newRow("exponent") << Value("4e1") << "text:4e1";
    QTest::newRow("negative zero text") << Value("-0") << "text:-0";
    QTest::newRow("too large text") << Value("9223372036854775808") << "text:9223372036854775808";
    QTest::newRow("word") << Value("abc") << "text:abc";
    QTest::newRow("null") << Value() << "null";
    QTest::newRow("boolean") << Value(true) << "other:true";
}

void TestFeatureStates::normalizeId()
{
    QFETCH(Value, id);
    QFETCH(QString, expected);
    QCOMPARE(describe(FeatureStates::normalizeId(id)), expected);
}

void TestFeatureStates::lookupMeetsNormalisedIds_data()
{
    QTest::addColumn<Value>("storedId");
    QTest::addColumn<Value>("lookupId");
    QTest::addColumn<bool>("found");
    QTest::newRow("float finds integer") << Value(12) << Value(12.0) << true;
    QTest::newRow("text finds integer") << Value(12) << Value("12") << true;
    QTest::newRow("integer finds text") << Value("12") << Value(12) << true;
    QTest::newRow("other number") << Value(12) << Value(13) << false;
    QTest::newRow("fraction") << Value(12.5) << Value(12.5) << true;
    QTest::newRow("fraction is not whole") << Value(12) << Value(12.5) << false;
    QTest::newRow("non-canonical text stays text") << Value("012") << Value(12) << false;
    QTest::newRow("word") << Value("a7") << Value("a7") << true;
    QTest::newRow("null id") << Value(12) << Value() << false;
}

void TestFeatureStates::lookupMeetsNormalisedIds()
{
    QFETCH(Value, storedId);
    QFETCH(Value, lookupId);
    QFETCH(bool, found);
    FeatureStates states;
    // Both sides are normalised, the id stored here and the id looked up below, so 12, 12.0 and
    // the text 12 reach the same entry.
    states.setState("base", "poi", storedId, ValueMap { { "hover", true } });
    const ValueMap *state = states.lookup(QStringLiteral("base"), QStringLiteral("poi"), lookupId);
    QCOMPARE(state != nullptr, found);
    if (state)
        QCOMPARE(*state->find("hover"), Value(true));
    // Either name missing, or unknown: nothing.
    QVERIFY(!states.lookup(std::nullopt, QStringLiteral("poi"), storedId));
    QVERIFY(!states.lookup(QStringLiteral("base"), std::nullopt, storedId));
    QVERIFY(!states.lookup(QStringLiteral("other"), QStringLiteral("poi"), storedId));
    QVERIFY(!states.lookup(QStringLiteral("base"), QStringLiteral("road"), storedId));
    QVERIFY(!FeatureStates::stateOf(nullptr, storedId));
}

void TestFeatureStates::emptinessAndRevision()
{
    FeatureStates states;
    QVERIFY(states.isEmpty());
    QCOMPARE(states.revision(), quint64(0));

    states.setState("base", "poi", 3.0, ValueMap { { "on", 1 } });
    // An empty state map is still stored for its id and counts as a change.
    states.setState("base", "poi", "x", ValueMap {});
    QCOMPARE(states.revision(), quint64(2));
    const FeatureLayerStates *layer = states.sourceLayer(QStringLiteral("base"), QStringLiteral("poi"));
    QVERIFY(layer);
    QCOMPARE(layer->size(), 2);
    QList<QString> ids;
    for (const Value &id : layer->ids())
        ids.append(describe(id));
    QCOMPARE(ids, QList<QString>({ "int:3", "text:x" }));

    // An id that names no feature is not stored and changes nothing.
    states.setState("base", "poi", Value(), ValueMap {});
    QCOMPARE(states.revision(), quint64(2));

    // Replacing a state is a change.
    states.setState("base", "poi", 3, ValueMap { { "on", 2 } });
    QCOMPARE(states.revision(), quint64(3));
    QCOMPARE(*states.lookup(QStringLiteral("base"), QStringLiteral("poi"), 3)->find("on"), Value(2));

    // Removing every state keeps the (empty) maps: still content.
    QVERIFY(states.removeState("base", "poi", "3"));
    QVERIFY(states.removeState("base", "poi", "x"));
    // Nothing is left to remove, so the call returns false and the revision moves only by the two
    // removals, from 3 to 5.
    QVERIFY(!states.removeState("base", "poi", "x"));
    QCOMPARE(states.revision(), quint64(5));
    QVERIFY(!states.isEmpty());
    QVERIFY(states.sourceLayer(QStringLiteral("base"), QStringLiteral("poi"))->isEmpty());

    // Dropping the source removes the emptied maps too, which is what makes isEmpty true again.
    // The clear that follows finds nothing and leaves the revision at 6.
    states.clearSource("base");
    QVERIFY(states.isEmpty());
    QCOMPARE(states.revision(), quint64(6));
    states.clear();
    QCOMPARE(states.revision(), quint64(6));
}
