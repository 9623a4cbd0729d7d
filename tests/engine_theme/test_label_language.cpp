/*
 * Checks the rewriting of label texts and whole styles for a preferred language, here "es". A data
 * row holds JSON text before and after; the test parses the first, runs localizeTextField or
 * localizeStyle, and compares the dumped result with the second once expand has filled in the
 * wrapper. The comparison is of compact text, so key order and number form count as well as
 * meaning. Rows that come back unchanged pin down which inputs are left alone.
 */
#include "test_label_language.h"

#include "style/label_language.h"
#include "theme_test_helpers.h"

#include <QTest>

using namespace vme;
using namespace theme_test;

namespace {

// "W(x)" in the expected texts stands for the preferred-translation wrapper of x for the language "es".
QString expand(QString text)
{
    // Leaves the coalesce list open; the closing parenthesis is then turned into its closing
    // bracket. W(["get","name"]) becomes
    // ["coalesce",["get","name:es"],["get","name_es"],["get","name"]]. Each closing parenthesis in
    // an expected text is replaced, so none may appear there for another reason, such as in an
    // rgba colour.
    const QString wrapper = QStringLiteral(R"(["coalesce",["get","name:es"],["get","name_es"],)");
    return text.replace(QStringLiteral("W("), wrapper).replace(QStringLiteral(")"), QStringLiteral("]"));
}

} // namespace

void TestLabelLanguage::textField_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected"); // compact JSON, W(x) is the wrapper of x
    QTest::newRow("single name token") << R"("{name}")"
                                       << R"(W(["get","name"]))";
    QTest::newRow("name_ token") << R"("{name_en}")"
                                 << R"(W(["get","name_en"]))";
    QTest::newRow("name: token") << R"("{name:latin}")"
                                 << R"(W(["get","name:latin"]))";
    QTest::newRow("two names over the whole concat") << R"("{name}\n{name:en}")"
                                                     << R"(W(["concat",["get","name"],"\n",["get","name:en"]]))";
    // The wrapper spans from the first name read to the last, with the separator between them. The
    // text and ref outside that run stay outside it, since coalesce would drop them whenever a
    // translation is found.
    QTest::newRow("inner run of a concat")
        << R"(["concat", "Road ", ["get", "name"], " / ", ["get", "name:en"], ["get", "ref"]])"
        << R"(["concat","Road ",W(["concat",["get","name"]," / ",["get","name:en"]]),["get","ref"]])";
    QTest::newRow("one name in a concat") << R"(["concat", ["get", "ref"], " ", ["get", "name"]])"
                                          << R"(["concat",["get","ref"]," ",W(["get","name"])])";
    QTest::newRow("template with literal text") << R"("to {name}")"
                                                << R"(["concat","to ",W(["get","name"])])";
    QTest::newRow("format wrapped whole")
        << R"(["format", ["get", "name"], {}, "\n", {}, ["get", "name:en"], {"font-scale": 0.8}])"
        << R"(W(["format",["get","name"],{},"\n",{},["get","name:en"],{"font-scale":0.8}]))";
    // Both outputs are plain name reads, so one wrapper around the case is enough. In the next row
    // the concat output has a literal part, and the names are wrapped separately.
    QTest::newRow("case of bare name reads wrapped whole")
        << R"(["case", ["has", "x"], ["get", "name"], ["get", "name:en"]])"
        << R"(W(["case",["has","x"],["get","name"],["get","name:en"]]))";
    QTest::newRow("case outputs rewritten one by one")
        << R"(["case", ["has", "x"], ["concat", ["get", "name"], "!"], ["get", "name"]])"
        << R"(["case",["has","x"],["concat",W(["get","name"]),"!"],W(["get","name"])])";
    QTest::newRow("match output") << R"(["match", ["get", "k"], "a", ["get", "name"], "b", "B", "-"])"
                                  << R"(["match",["get","k"],"a",W(["get","name"]),"b","B","-"])";
    QTest::newRow("text without tokens") << R"("Plain")"
                                         << R"("Plain")";
    QTest::newRow("empty braces") << R"("{}")"
                                  << R"("{}")";
    QTest::newRow("template without a name") << R"("{ref}")"
                                             << R"("{ref}")";
    QTest::newRow("not a name key") << R"(["get", "ref"])"
                                    << R"(["get","ref"])";
    // The condition only tests for name and does not put it in the label, so it is not rewritten.
    QTest::newRow("names only inside a condition") << R"(["case", ["has", "name"], "y", "n"])"
                                                   << R"(["case",["has","name"],"y","n"])";
    QTest::newRow("property function") << R"({"property": "name", "type": "identity"})"
                                       << R"({"property":"name","type":"identity"})";
    // The function becomes a step on zoom. The first stop's zoom of 4 disappears, because the
    // first output of a step holds for everything below the next stop, here 10.
    QTest::newRow("interval function of templates")
        << R"({"type": "interval", "stops": [[4, "{ref}"], [10, "{name}"]]})"
        << R"(["step",["zoom"],["get","ref"],10,W(["get","name"])])";
    QTest::newRow("step of names only wrapped whole") << R"({"stops": [[4, "{name}"], [10, "{name:en}"]]})"
                                                      << R"(W(["step",["zoom"],["get","name"],10,["get","name:en"]]))";
    // With one stop the output is the same at every zoom, so only the output remains.
    QTest::newRow("single stop") << R"({"stops": [[4, "{name}"]]})"
                                 << R"(W(["get","name"]))";
    QTest::newRow("colour stops apart are stepped") << R"({"stops": [[4, "red"], [10, "{name}"], [12, "blue"]]})"
                                                    << R"(["step",["zoom"],"red",10,W(["get","name"]),12,"blue"])";
    // Two neighbouring stops that are both colours keep the function as it is, even its {name}
    // stop. A step holds each output until the next stop and cannot blend between them.
    QTest::newRow("adjacent colour stops stay") << R"({"stops": [[4, "{name}"], [10, "red"], [12, "#00f"]]})"
                                                << R"({"stops":[[4,"{name}"],[10,"red"],[12,"#00f"]]})";
    QTest::newRow("number stops apart are stepped")
        << R"({"type": "exponential", "stops": [[4, "1"], [10, "{name}"], [12, "2.5"]]})"
        << R"(["step",["zoom"],"1",10,W(["get","name"]),12,"2.5"])";
    // Number texts follow the same rule: 1 and 2.5 side by side block the rewrite, while a name
    // between them, as in the row above, allows it.
    QTest::newRow("adjacent number stops stay")
        << R"({"type": "exponential", "stops": [[4, "1"], [10, "2.5"], [12, "{name}"]]})"
        << R"({"type":"exponential","stops":[[4,"1"],[10,"2.5"],[12,"{name}"]]})";
    // An interval function does not blend, so neighbouring colours are no obstacle.
    QTest::newRow("interval allows colours")
        << R"({"type": "interval", "stops": [[4, "red"], [10, "blue"], [12, "{name}"]]})"
        << R"(["step",["zoom"],"red",10,"blue",12,W(["get","name"])])";
    QTest::newRow("other function type") << R"({"type": "categorical", "stops": [[4, "{name}"]]})"
                                         << R"({"type":"categorical","stops":[[4,"{name}"]]})";
    // One stop whose zoom is not a number leaves the whole function untouched.
    QTest::newRow("malformed stop") << R"({"stops": [[4, "{name}"], ["x", "{name}"]]})"
                                    << R"({"stops":[[4,"{name}"],["x","{name}"]]})";
}

void TestLabelLanguage::textField()
{
    QFETCH(QString, field);
    QFETCH(QString, expected);
    const auto result = localizeTextField(parseJson(field), QStringLiteral("es"));
    QCOMPARE(QString::fromStdString(result.dump()), expand(expected));
}

void TestLabelLanguage::styleRewrite_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no layers") << R"({"version":8})"
                               << R"({"version":8})";
    QTest::newRow("layers not a list") << R"({"layers":{"a":1}})"
                                       << R"({"layers":{"a":1}})";
    // The entry 1 is not a layer object and must pass through in place.
    QTest::newRow("nothing to change")
        << R"({"layers":[{"id":"a","type":"symbol","layout":{"text-field":"{ref}"}},1]})"
        << R"({"layers":[{"id":"a","type":"symbol","layout":{"text-field":"{ref}"}},1]})";
    QTest::newRow("symbol text field")
        << R"({"layers":[{"id":"a","type":"line"},{"id":"b","type":"symbol","layout":{"text-size":12,"text-field":"{name}"}}]})"
        << R"({"layers":[{"id":"a","type":"line"},{"id":"b","type":"symbol","layout":{"text-size":12,"text-field":W(["get","name"])}}]})";
    QTest::newRow("only symbol layers get labels")
        << R"({"layers":[{"type":"line","layout":{"text-field":"{name}"}}]})"
        << R"({"layers":[{"type":"line","layout":{"text-field":"{name}"}}]})";
    // The operator and its collator argument are replaced together by ["literal","es"]. Inside a
    // literal the same list is data, so it stays.
    QTest::newRow("resolved locale folded everywhere but in literals")
        << R"({"layers":[{"type":"fill","filter":["==",["resolved-locale",["collator",{}]],"de"],
                          "paint":{"fill-color":["case",["literal",["resolved-locale"]],"red","blue"]},
                          "layout":{"x":{"y":[["resolved-locale"]]}}}]})"
        << R"({"layers":[{"type":"fill","filter":["==",["literal","es"],"de"],"paint":{"fill-color":["case",["literal",["resolved-locale"]],"red","blue"]},"layout":{"x":{"y":[["literal","es"]]}}}]})";
}

void TestLabelLanguage::styleRewrite()
{
    QFETCH(QString, style);
    QFETCH(QString, expected);
    const auto input = parseJson(style);
    // Kept to prove that localizeStyle leaves its argument as it was.
    const auto copy = input;
    const auto result = localizeStyle(input, QStringLiteral("es"));
    QCOMPARE(QString::fromStdString(result.dump()), expand(expected));
    QVERIFY(input == copy);
}
