/*
 * Checks the compiled theme objects: whether a filter result lets a feature through, the text key
 * of global state, the link between GlobalStates and its themes, the background colour at a zoom,
 * and serial numbers. The first tests build layers and states by hand, while the colour and serial
 * tests go through ThemeReader. The ownership test depends on the order in which its shared
 * pointers are released.
 */
#include "test_theme_model.h"

#include "theme_test_helpers.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace vme;
using namespace theme_test;

Q_DECLARE_METATYPE(vme::Value)

void TestThemeModel::matches_data()
{
    QTest::addColumn<Value>("result");
    QTest::addColumn<bool>("expected");
    QTest::newRow("nothing") << Value() << false;
    QTest::newRow("zero") << Value(0) << false;
    QTest::newRow("float zero") << Value(0.0) << false;
    QTest::newRow("negative zero") << Value(-0.0) << false;
    QTest::newRow("NaN") << Value(std::numeric_limits<double>::quiet_NaN()) << false;
    QTest::newRow("number") << Value(2.5) << true;
    QTest::newRow("empty text") << Value("") << false;
    QTest::newRow("text") << Value("a") << true;
    QTest::newRow("false") << Value(false) << false;
    QTest::newRow("true") << Value(true) << true;
    // Unlike empty text, an empty list lets the feature through, and so does the error marker in
    // the next row.
    QTest::newRow("empty list") << Value(ValueList {}) << true;
    QTest::newRow("error marker") << EvalError << true;
}

void TestThemeModel::matches()
{
    QFETCH(Value, result);
    QFETCH(bool, expected);
    CircleThemeLayer layer;
    layer.filter = constExpr(result);
    QCOMPARE(layer.matches(EvalContext(3)), expected);
}

void TestThemeModel::globalStatesKey_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("expected");
    QTest::newRow("sorted at every depth, list order kept") << R"({"b": 1, "a": {"d": true, "c": [2, 1]}})"
                                                            << R"({"a":{"c":[2,1],"d":true},"b":1})";
    QTest::newRow("empty") << "{}"
                           << "{}";
    // By code unit, B (0x42) comes before a (0x61); an order that ignores case would put a first.
    QTest::newRow("texts escaped, code-unit order") << R"({"b": "q\"x", "B": null, "a": 1.5})"
                                                    << R"({"B":null,"a":1.5,"b":"q\"x"})";
    QTest::newRow("maps inside lists") << R"({"k": [{"z": 1, "y": 2}]})"
                                       << R"({"k":[{"y":2,"z":1}]})";
}

void TestThemeModel::globalStatesKey()
{
    QFETCH(QString, state);
    QFETCH(QString, expected);
    const Value value = valueFromJson(parseJson(state));
    // The key is built from a map, so the parsed state must be one before map() is called.
    QVERIFY(value.isMap());
    QCOMPARE(GlobalStates::key(value.map()), expected);
}

void TestThemeModel::adoptReplacesTheEntryOfTheDefaults()
{
    // A value JSON cannot hold (a colour, NaN) is written as its plain text in a JSON string.
    auto states = std::make_shared<GlobalStates>(QStringLiteral("s@8#"),
        ValueMap { { "c", Color(1, 0, 0, 1) }, { "n", std::numeric_limits<double>::quiet_NaN() } });
    // The raw string needs its own delimiter, because the colour text contains a parenthesis
    // followed by a quote, which would end a plain one.
    const QString key = QString::fromUtf8(R"json({"c":"rgba(255,0,0,1.0)","n":"NaN"})json");
    QCOMPARE(GlobalStates::key(states->defaults), key);

    auto first = states->adopt({});
    QCOMPARE(first->id, QStringLiteral("s@8#"));
    QCOMPARE(first->globalStates, states);
    // The table holds weak pointers, so looking a theme up needs lock(), and an entry does not
    // keep its theme alive.
    QCOMPARE(states->themes.at(key).lock(), first);

    ThemeLayers layers;
    layers.push_back(std::make_unique<BackgroundThemeLayer>());
    // The defaults are unchanged, so the second theme gets the same key and takes the place of the
    // first, although first is still held here. The size stays 1.
    auto second = states->adopt(std::move(layers));
    QCOMPARE(states->themes.size(), size_t(1));
    QCOMPARE(states->themes.at(key).lock(), second);
    QCOMPARE(second->layers.size(), size_t(1));

    // The themes own their GlobalStates, not the other way round.
    std::weak_ptr<GlobalStates> weakStates = states;
    // After this only the themes hold the GlobalStates. Releasing first leaves second as the last
    // owner; a strong pointer back from the table would form a cycle and the last check would
    // fail.
    states.reset();
    first.reset();
    QVERIFY(!weakStates.expired());
    second.reset();
    QVERIFY(weakStates.expired());
}

void TestThemeModel::backgroundColor_data()
{
    QTest::addColumn<QString>("layers");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QString>("expected"); // "none" for no colour
    QTest::newRow("no layers") << "[]" << 3.0 << "none";
    QTest::newRow("no background") << R"([{"type": "fill", "source": "s", "source-layer": "a"}])" << 3.0 << "none";
    QTest::newRow("default black") << R"([{"type": "background"}])" << 3.0 << "0,0,0,255";
    // Alpha 0.5 times opacity 0.5 is 0.25, and 0.25 * 255 = 63.75 rounds to 64.
    QTest::newRow("opacity multiplies alpha")
        << R"json([{"type": "background", "paint": {"background-color": "rgba(255, 0, 0, 0.5)", "background-opacity": 0.5}}])json"
        << 3.0 << "255,0,0,64";
    QTest::newRow("opacity above one leaves the colour")
        << R"([{"type": "background", "paint": {"background-color": "#00ff00", "background-opacity": 3}}])" << 3.0
        << "0,255,0,255";
    QTest::newRow("negative opacity clamps to zero")
        << R"([{"type": "background", "paint": {"background-color": "#00ff00", "background-opacity": -1}}])" << 3.0
        << "0,255,0,0";
    // A pattern cannot be given as one colour, so no colour is returned, not the default black.
    QTest::newRow("pattern") << R"([{"type": "background", "paint": {"background-pattern": "grid"}}])" << 3.0 << "none";
    // At zoom 3 the first background is below its minzoom of 5, so the search goes on to the blue
    // one.
    QTest::newRow("first visible at the zoom")
        << R"([{"type": "background", "minzoom": 5, "paint": {"background-color": "red"}},
              {"type": "background", "paint": {"background-color": "blue"}}])"
        << 3.0 << "0,0,255,255";
    // Zoom 3 equals maxzoom and is already outside the range.
    QTest::newRow("maxzoom excluded")
        << R"([{"type": "background", "maxzoom": 3, "paint": {"background-color": "red"}}])" << 3.0 << "none";
    QTest::newRow("zoom interpolated")
        << R"([{"type": "background", "paint": {"background-color": ["interpolate", ["linear"], ["zoom"], 0, "black", 10, "white"]}}])"
        << 10.0 << "255,255,255,255";
}

void TestThemeModel::backgroundColor()
{
    QFETCH(QString, layers);
    QFETCH(double, zoom);
    QFETCH(QString, expected);
    CollectingLogger logger;
    const auto theme = ThemeReader(logger).read(styleWithLayers(layers));
    const std::optional<Color> color = theme->backgroundColor(zoom);
    QCOMPARE(color ? colorText(*color) : QStringLiteral("none"), expected);
}

void TestThemeModel::serialsAreNeverReused()
{
    CollectingLogger logger;
    ThemeReader reader(logger);
    const auto style = styleWithLayers(R"([{"type": "background"}])");
    auto theme = reader.read(style);
    // Both serials are copied before the reset below, since the theme is released there.
    const std::uint64_t themeSerial = theme->serial();
    const std::uint64_t layerSerial = theme->layers[0]->serial();
    theme.reset();
    // The new objects may sit at the old addresses; their serials differ.
    auto next = reader.read(style);
    QVERIFY(next->serial() != themeSerial);
    QVERIFY(next->layers[0]->serial() != layerSerial);
}
