/*
 * Checks how ThemeReader turns style JSON into typed theme layers and what it reports on the way.
 * The fixture tests read all_kinds.json and pick layers by position, so they depend on the order
 * and content of that file; the others compile small styles written in place, often one layer
 * through readOne. Compiled properties are expressions, so a test evaluates them against a context
 * holding a zoom and, where needed, feature properties, geometry type, feature state or density.
 * Messages gather in a CollectingLogger, and several tests compare the whole list.
 */
#include "test_theme_reader.h"

#include "style/filter_ids.h"
#include "theme_test_helpers.h"

#include <QTest>

using namespace vme;
using namespace theme_test;

namespace {

// A QSet has no fixed order, so the names are sorted before a comparison; expected lists have to
// be in sorted order too.
QStringList sortedList(const QSet<QString> &set)
{
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}

QStringList numbersText(const std::vector<double> &numbers)
{
    QStringList texts;
    for (double n : numbers)
        texts.append(QString::number(n));
    return texts;
}

} // namespace

// Layers keep the order of the style, and an unusable one is left out without stopping the rest.
// The other fixture tests use positions in this list, from 1 for water to 8 for density, so a
// layer added in the middle shifts them.
void TestThemeReader::fixtureKeepsEveryKindAndReportsProblems()
{
    CollectingLogger logger;
    ThemeReader reader(logger);
    const auto theme = reader.read(loadFixture(QStringLiteral("all_kinds.json")));

    QCOMPARE(theme->id, QStringLiteral("All kinds@8#"));
    QStringList ids;
    QList<ThemeLayerType> types;
    for (const auto &layer : theme->layers) {
        ids.append(layer->id);
        types.append(layer->type());
    }
    QCOMPARE(ids,
        QStringList({ "background", "water", "buildings", "roads", "pois", "labels", "ortho", "relief", "density" }));
    QCOMPARE(types,
        QList<ThemeLayerType>({ ThemeLayerType::Background, ThemeLayerType::Fill, ThemeLayerType::Fill,
            ThemeLayerType::Line, ThemeLayerType::Circle, ThemeLayerType::Symbol, ThemeLayerType::Raster,
            ThemeLayerType::Hillshade, ThemeLayerType::Heatmap }));
    // The whole list is compared, so wording, order and number of messages are fixed. The first
    // three are about layers that are kept; the last five name layers that were dropped and are
    // absent from the ids above.
    QCOMPARE(logger.messages(),
        QStringList({
            "layer \"labels\": text-writing-mode not supported, text is laid out horizontally",
            "layer \"labels\": [1,2,3] is not a list of 2 numbers",
            "layer \"relief\": 6 light sources, only the first 4 are drawn",
            "layer \"sky\": type \"sky\" not supported, skipped",
            "layer \"mystery\": unknown type \"teleporter\", skipped",
            "skipping layer \"badtype\": \"type\" is not a text",
            "skipping layer \"badsourcelayer\": \"source-layer\" is not a text",
            "skipping layer \"42\": \"id\" is not a text",
        }));
    // GlobalStates is made only when an expression reads global state, and nothing in the fixture
    // does.
    QVERIFY(!theme->globalStates);

    // Background layers have no source, no source layer, no property set and no filter id.
    const ThemeLayer &background = *theme->layers[0];
    QVERIFY(!background.source);
    QVERIFY(!background.sourceLayer);
    QVERIFY(!background.usedProperties);
    QVERIFY(!background.filterId);
}

void TestThemeReader::fixtureFillAndLineProperties()
{
    CollectingLogger logger;
    ThemeReader reader(logger);
    const auto theme = reader.read(loadFixture(QStringLiteral("all_kinds.json")));

    const auto *water = layerAs<FillThemeLayer>(*theme, 1);
    // QVERIFY leaves the test on failure, so a null pointer ends the test here and does not reach
    // the uses below.
    QVERIFY(water);
    const ValueMap lake { { "class", "lake" }, { "rank", 7 } };
    const ValueMap river { { "class", "river" } };
    // The filter compares class with lake, so the first feature passes and the river is turned
    // away.
    QVERIFY(water->matches(EvalContext(3, lake, "Polygon")));
    QVERIFY(!water->matches(EvalContext(3, river, "Polygon")));
    QCOMPARE(colorText(water->color.eval(EvalContext(3))), QStringLiteral("0,0,255,255"));
    QCOMPARE(water->opacity.eval(EvalContext(3)), 0.8);
    QVERIFY(water->outlineColor);
    QCOMPARE(colorText(water->outlineColor->eval(EvalContext(3))), QStringLiteral("255,0,0,255"));
    QVERIFY(!water->antialias);
    QVERIFY(water->pattern);
    QCOMPARE(water->pattern->eval(EvalContext(3)), QStringLiteral("waves"));
    QVERIFY(!water->extrusion);
    QCOMPARE(water->translate->eval(EvalContext(3)), std::vector<double>({ 1, 2 }));
    QVERIFY(water->sortKey);
    // The sort key is read from the feature: 7 is the rank of lake.
    QCOMPARE(water->sortKey->eval(EvalContext(3, lake)), 7.0);
    // The set joins what the filter reads (class) and what the properties read (rank).
    QCOMPARE(sortedList(*water->usedProperties), QStringList({ "class", "rank" }));
    QVERIFY(water->filterId);
    QCOMPARE(FilterIds::source(*water->filterId).value(), std::string(R"(["==",["get","class"],"lake"])"));

    // A fill-extrusion layer is a flat fill without outline colour or sort key.
    const auto *buildings = layerAs<FillThemeLayer>(*theme, 2);
    QVERIFY(buildings);
    QVERIFY(buildings->extrusion);
    QCOMPARE(colorText(buildings->color.eval(EvalContext(3))), QStringLiteral("255,0,0,255"));
    QVERIFY(!buildings->outlineColor);
    QVERIFY(!buildings->sortKey);
    QVERIFY(buildings->antialias);
    QCOMPARE(buildings->translate->eval(EvalContext(3)), std::vector<double>({ 3, 4 }));

    const auto *roads = layerAs<LineThemeLayer>(*theme, 3);
    QVERIFY(roads);
    QCOMPARE(roads->minzoom, 5.0);
    QCOMPARE(roads->maxzoom, 14.0);
    QCOMPARE(roads->cap.eval(EvalContext(6)), QStringLiteral("round"));
    QCOMPARE(roads->join.eval(EvalContext(6)), QStringLiteral("bevel"));
    QCOMPARE(roads->miterLimit->eval(EvalContext(6)), 3.0);
    // The width depends on the zoom and on nothing else, so zoomOnly is set; the label text in
    // fixtureSymbolProperties reads properties and does not have it.
    QVERIFY(roads->width.zoomOnly);
    QCOMPARE(roads->width.eval(EvalContext(10)), 6.0);
    QCOMPARE(roads->dasharray->eval(EvalContext(6)), std::vector<double>({ 2, 1 }));
    QCOMPARE(roads->offset->eval(EvalContext(6)), 1.5);
    QVERIFY(!roads->blur);
    QVERIFY(!roads->sortKey);
    QVERIFY(!roads->pattern);
    QVERIFY(!roads->translate);
    QVERIFY(roads->filterId);
    // The flag concerns the filter alone, so the zoom in the line width does not set it.
    QVERIFY(!roads->filterReadsZoom);

    const auto *pois = layerAs<CircleThemeLayer>(*theme, 4);
    QVERIFY(pois);
    QVERIFY(pois->usesFeatureState);
    QCOMPARE(pois->radius.eval(EvalContext(3)), 3.0);
    QCOMPARE(pois->strokeWidth.eval(EvalContext(3)), 1.0);
    const ValueMap state { { "color", "#00ff00" } };
    // The last argument carries the feature state. Its colour is still text and is turned into a
    // Color when the expression runs.
    QCOMPARE(colorText(pois->color.eval(FeatureEvalContext(3, ValueMap::empty(), "Point", 1, nullptr, &state))),
        QStringLiteral("0,255,0,255"));
    // Without a state the default black.
    QCOMPARE(colorText(pois->color.eval(EvalContext(3))), QStringLiteral("0,0,0,255"));
    // No filter: the text null is interned.
    QCOMPARE(FilterIds::source(pois->filterId.value()).value(), std::string("null"));
}

void TestThemeReader::fixtureSymbolProperties()
{
    CollectingLogger logger;
    ThemeReader reader(logger);
    const auto theme = reader.read(loadFixture(QStringLiteral("all_kinds.json")));
    const auto *labels = layerAs<SymbolThemeLayer>(*theme, 5);
    QVERIFY(labels);

    const ValueMap place { { "name", "Main" }, { "ref", 12 }, { "kind", "bus" } };
    const EvalContext context(10, place, "Point");
    // The property ref is the integer 12 and appears without a decimal part.
    QCOMPARE(labels->textField.eval(context), QStringLiteral("Main (12)"));
    QVERIFY(!labels->textField.zoomOnly);
    QCOMPARE(labels->textFont.eval(context), QStringList({ "Noto Sans Regular" }));
    QCOMPARE(labels->textSize.eval(context), 12.0);
    QCOMPARE(labels->textOffset.eval(context), std::vector<double>({ 0, 0 }));
    QVERIFY(labels->iconImage);
    QCOMPARE(labels->iconImage->eval(context), QStringLiteral("dot-bus"));
    QCOMPARE(labels->iconPadding.eval(context), std::vector<double>({ 1, 2 }));
    QVERIFY(labels->textVariableAnchorOffset);
    QCOMPARE(labels->textVariableAnchorOffset->eval(context).value(),
        AnchorOffsets({ { "top", 0, 1 }, { "bottom", 0, -1 } }));
    QCOMPARE(colorText(labels->textColor.eval(context)), QStringLiteral("255,255,255,255"));
    QCOMPARE(labels->textHaloWidth.eval(context), 1.0);
    // kind comes from the icon name, which evaluates to dot-bus; name and ref come from the label
    // text.
    QCOMPARE(sortedList(*labels->usedProperties), QStringList({ "kind", "name", "ref" }));

    // Defaults of what the style leaves out.
    QVERIFY(!labels->textVariableAnchor);
    // The overlap settings have no default value: an unset one stays empty, so a caller must check
    // before evaluating it. The settings from placement onwards are filled in and can be evaluated
    // directly.
    QVERIFY(!labels->textOverlap);
    QVERIFY(!labels->iconOverlap);
    QCOMPARE(labels->placement.eval(context), QStringLiteral("point"));
    QCOMPARE(labels->spacing.eval(context), 250.0);
    QCOMPARE(labels->textMaxWidth.eval(context), 10.0);
    QCOMPARE(labels->textLineHeight.eval(context), 1.2);
    QCOMPARE(labels->textJustify.eval(context), QStringLiteral("center"));
    QCOMPARE(labels->textAnchor.eval(context), QStringLiteral("center"));
    QCOMPARE(labels->textMaxAngle.eval(context), 45.0);
    // The two defaults differ: text is kept upright, icons are not.
    QVERIFY(labels->textKeepUpright.eval(context));
    QVERIFY(!labels->iconKeepUpright.eval(context));
    QCOMPARE(labels->textRotationAlignment.eval(context), QStringLiteral("auto"));
    QCOMPARE(labels->iconTextFit.eval(context), QStringLiteral("none"));
    QCOMPARE(labels->iconTextFitPadding.eval(context), std::vector<double>({ 0, 0, 0, 0 }));
    QCOMPARE(labels->zOrder.eval(context), QStringLiteral("auto"));
    QCOMPARE(labels->textTranslateAnchor.eval(context), QStringLiteral("map"));
    QCOMPARE(colorText(labels->textHaloColor.eval(context)), QStringLiteral("0,0,0,0"));
    QCOMPARE(colorText(labels->iconColor.eval(context)), QStringLiteral("0,0,0,255"));
    QCOMPARE(labels->iconSize.eval(context), 1.0);
    QCOMPARE(labels->textOpacity.eval(context), 1.0);
}

void TestThemeReader::fixtureRasterHillshadeHeatmap()
{
    CollectingLogger logger;
    ThemeReader reader(logger);
    const auto theme = reader.read(loadFixture(QStringLiteral("all_kinds.json")));

    const auto *ortho = layerAs<RasterThemeLayer>(*theme, 6);
    QVERIFY(ortho);
    QCOMPARE(ortho->source, std::optional<QString>("ortho"));
    // A raster layer has a source but no source layer, and without one it gets no filter id.
    QVERIFY(!ortho->sourceLayer);
    QVERIFY(!ortho->filterId);
    QCOMPARE(ortho->opacity.eval(EvalContext(3)), 0.7);
    QCOMPARE(ortho->brightnessMax.eval(EvalContext(3)), 1.0);
    QVERIFY(ortho->resampling);
    QCOMPARE(ortho->resampling->eval(EvalContext(3)), QStringLiteral("nearest"));

    const auto *relief = layerAs<HillshadeThemeLayer>(*theme, 7);
    QVERIFY(relief);
    QVERIFY(!relief->sourceLayer);
    // All six directions are kept, although the message says only the first four are drawn. The
    // lists may differ in length: here there are six directions, one altitude, two shadow colours
    // and one highlight colour.
    QCOMPARE(relief->directions.size(), size_t(6));
    QCOMPARE(relief->directions[5].eval(EvalContext(3)), 300.0);
    QCOMPARE(relief->altitudes.size(), size_t(1));
    QCOMPARE(relief->altitudes[0].eval(EvalContext(3)), 45.0);
    QCOMPARE(relief->shadowColors.size(), size_t(2));
    QCOMPARE(colorText(relief->shadowColors[1].eval(EvalContext(3))), QStringLiteral("17,17,17,255"));
    QCOMPARE(relief->highlightColors.size(), size_t(1));
    QCOMPARE(colorText(relief->highlightColors[0].eval(EvalContext(3))), QStringLiteral("255,255,255,255"));
    // "raster-resampling" is not read by hillshade layers.
    QCOMPARE(relief->resampling.eval(EvalContext(3)), QStringLiteral("linear"));
    QCOMPARE(relief->exaggeration.eval(EvalContext(3)), 0.5);
    QCOMPARE(relief->method.eval(EvalContext(3)), QStringLiteral("standard"));

    const auto *density = layerAs<HeatmapThemeLayer>(*theme, 8);
    QVERIFY(density);
    // Tracked for radius and weight separately: here the radius follows the zoom and the weight
    // does not.
    QVERIFY(density->radiusReadsZoom);
    QVERIFY(!density->weightReadsZoom);
    QCOMPARE(density->radius.eval(EvalContext(9)), 20.0);
    QCOMPARE(density->weight.eval(EvalContext(9)), 2.0);
    // The default colour ramp: transparent blue at no density, red at full density.
    const auto rampAt = [&](double d) {
        // The density is passed as the last context value, so the ramp can be read without drawing
        // a heatmap.
        return colorText(
            density->color.eval(FeatureEvalContext(9, ValueMap::empty(), "Point", {}, nullptr, nullptr, d)));
    };
    QCOMPARE(rampAt(0), QStringLiteral("0,0,255,0"));
    QCOMPARE(rampAt(1), QStringLiteral("255,0,0,255"));
    QCOMPARE(rampAt(0.5), QStringLiteral("0,255,0,255"));
}

void TestThemeReader::idOf_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("expected");
    QTest::newRow("name and version") << R"({"name": "Bright", "version": 8})"
                                      << "Bright@8#";
    // A missing name becomes style, a missing version becomes 0, and a missing modified leaves
    // nothing after the # sign.
    QTest::newRow("nothing") << "{}"
                             << "style@0#";
    QTest::newRow("modified") << R"({"name": "Pale", "version": 8, "modified": "2024-01-02"})"
                              << "Pale@8#2024-01-02";
    // Number and text forms are both accepted: the name 12 and the version "8" are written out as
    // plain text.
    QTest::newRow("number name") << R"({"name": 12, "version": "8"})"
                                 << "12@8#";
}

void TestThemeReader::idOf()
{
    QFETCH(QString, style);
    QFETCH(QString, expected);
    QCOMPARE(ThemeReader::idOf(parseJson(style)), expected);
    CollectingLogger logger;
    // The static function and a full read must agree, since the id can be asked for without
    // compiling the style.
    QCOMPARE(ThemeReader(logger).read(parseJson(style))->id, expected);
}

void TestThemeReader::zoomRange_data()
{
    QTest::addColumn<QString>("zooms");
    QTest::addColumn<double>("minzoom");
    QTest::addColumn<double>("maxzoom");
    QTest::newRow("absent") << "" << 0.0 << 24.0;
    QTest::newRow("numbers") << R"("minzoom": 3.5, "maxzoom": 12,)" << 3.5 << 12.0;
    // Zoom limits are converted loosely: the text 5 counts as 5 and true as 1. Paint numbers are
    // stricter, see unusableValuesFallBackToDefaults.
    QTest::newRow("numeric text and boolean") << R"("minzoom": "5", "maxzoom": true,)" << 5.0 << 1.0;
    QTest::newRow("unreadable") << R"("minzoom": "abc", "maxzoom": [1],)" << 0.0 << 24.0;
    // A NaN limit would make every ordering comparison with a zoom false, so it falls back like
    // unreadable text.
    QTest::newRow("not a number text") << R"("minzoom": "NaN", "maxzoom": "NaN",)" << 0.0 << 24.0;
}

void TestThemeReader::zoomRange()
{
    QFETCH(QString, zooms);
    QFETCH(double, minzoom);
    QFETCH(double, maxzoom);
    CollectingLogger logger;
    // A zooms text sits between id and type, so it brings its own trailing comma; without it the
    // JSON would not parse.
    const auto theme = readOne(
        QStringLiteral(R"({"id": "l", %1 "type": "line", "source": "s", "source-layer": "x"})").arg(zooms), logger);
    QCOMPARE(theme->layers.size(), size_t(1));
    QCOMPARE(theme->layers[0]->minzoom, minzoom);
    QCOMPARE(theme->layers[0]->maxzoom, maxzoom);
}

// A filter gets a number when the layer has a source layer and the filter reads no zoom, global
// state or geometry. Layers with the same filter text then share the number. Feature state does
// not stand in the way.
void TestThemeReader::filterId_data()
{
    QTest::addColumn<QString>("layer");
    QTest::addColumn<QString>("expectedText"); // empty: no filter id
    QTest::addColumn<bool>("readsZoom");
    // A layer without a filter still gets a number, that of the text null, as long as it has a
    // source layer.
    QTest::newRow("no filter") << R"({"type": "fill", "source": "s", "source-layer": "a"})"
                               << "null" << false;
    QTest::newRow("re-encoded compactly")
        << R"({"type": "fill", "source": "s", "source-layer": "a", "filter": [ "==" ,  "class", "road" ]})"
        << R"(["==","class","road"])" << false;
    // Reading the zoom takes the number away and sets filterReadsZoom; global state and geometry
    // in the next rows take it away without setting the flag.
    QTest::newRow("reads the zoom")
        << R"({"type": "fill", "source": "s", "source-layer": "a", "filter": ["<=", ["zoom"], 10]})"
        << "" << true;
    QTest::newRow("reads global state")
        << R"({"type": "fill", "source": "s", "source-layer": "a", "filter": ["global-state", "show"]})"
        << "" << false;
    QTest::newRow("reads geometry")
        << R"({"type": "fill", "source": "s", "source-layer": "a", "filter": ["within", {"type": "Polygon", "coordinates": [[[0,0],[1,0],[1,1],[0,0]]]}]})"
        << "" << false;
    QTest::newRow("feature state is fine")
        << R"({"type": "circle", "source": "s", "source-layer": "a", "filter": ["==", ["feature-state", "on"], true]})"
        << R"(["==",["feature-state","on"],true])" << false;
    QTest::newRow("zoom only in a property")
        << R"({"type": "line", "source": "s", "source-layer": "a", "filter": ["has", "x"], "paint": {"line-width": ["zoom"]}})"
        << R"(["has","x"])" << false;
    // The same filter is numbered in the row above, but this layer names no source layer.
    QTest::newRow("no source layer") << R"({"type": "raster", "source": "s", "filter": ["has", "x"]})"
                                     << "" << false;
    QTest::newRow("fill without source layer") << R"({"type": "fill", "source": "s"})"
                                               << "" << false;
    // A background gets no number even when a source-layer is written.
    QTest::newRow("background") << R"({"type": "background", "source-layer": "a"})"
                                << "" << false;
}

void TestThemeReader::filterId()
{
    QFETCH(QString, layer);
    QFETCH(QString, expectedText);
    QFETCH(bool, readsZoom);
    CollectingLogger logger;
    const auto theme = readOne(layer, logger);
    QCOMPARE(theme->layers.size(), size_t(1));
    const ThemeLayer &compiled = *theme->layers[0];
    QCOMPARE(compiled.filterReadsZoom, readsZoom);
    if (expectedText.isEmpty()) {
        QVERIFY(!compiled.filterId);
    } else {
        QVERIFY(compiled.filterId);
        QCOMPARE(QString::fromStdString(FilterIds::source(*compiled.filterId).value()), expectedText);
        // Reading the same style again gives the same number.
        const auto again = readOne(layer, logger);
        // readOne compiles the style anew, so the number has to come from the shared table and not
        // from the first theme.
        QCOMPARE(again->layers[0]->filterId, compiled.filterId);
    }
}

void TestThemeReader::usedProperties_data()
{
    QTest::addColumn<QString>("layer");
    QTest::addColumn<QStringList>("expected"); // {"*"}: any property may be read
    QTest::newRow("filter and paint")
        << R"({"type": "line", "source": "s", "source-layer": "a", "filter": ["==", ["get", "class"], "x"], "paint": {"line-width": ["get", "w"]}})"
        << QStringList { "class", "w" };
    // In the legacy form the first argument is the property name and the rest are values, so 1 and
    // 2 are not listed.
    QTest::newRow("legacy filter")
        << R"({"type": "line", "source": "s", "source-layer": "a", "filter": ["in", "kind", 1, 2]})"
        << QStringList { "kind" };
    // The key is an expression, so the reader does not work out which property it names, even
    // though this one can only give r1. The set is then absent, which stands for any property.
    QTest::newRow("computed key")
        << R"({"type": "circle", "source": "s", "source-layer": "a", "paint": {"circle-radius": ["get", ["concat", "r", "1"]]}})"
        << QStringList { "*" };
    QTest::newRow("all properties")
        << R"({"type": "circle", "source": "s", "source-layer": "a", "paint": {"circle-radius": ["length", ["properties"]]}})"
        << QStringList { "*" };
    // An empty set means that no property is read, which differs from the absent set of the two
    // rows above.
    QTest::newRow("nothing read") << R"({"type": "circle", "source": "s", "source-layer": "a"})" << QStringList {};
}

void TestThemeReader::usedProperties()
{
    QFETCH(QString, layer);
    QFETCH(QStringList, expected);
    CollectingLogger logger;
    const auto theme = readOne(layer, logger);
    QCOMPARE(theme->layers.size(), size_t(1));
    const auto &used = theme->layers[0]->usedProperties;
    if (expected == QStringList { "*" }) {
        QVERIFY(!used);
    } else {
        QVERIFY(used);
        QCOMPARE(sortedList(*used), expected);
    }
}

void TestThemeReader::unusableValuesFallBackToDefaults_data()
{
    QTest::addColumn<QString>("paint");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("expectedWidth");
    QTest::addColumn<QString>("expectedCap");
    QTest::addColumn<QString>("expectedColor");
    // Text is not converted to a number here, so the width takes its default of 1.
    QTest::newRow("numeric text width") << R"({"line-width": "5"})"
                                        << "{}"
                                        << "1"
                                        << "butt"
                                        << "0,0,0,255";
    // A text is not checked against the allowed values: pointy comes through as it is, and code
    // that uses the cap has to cope with unknown words.
    QTest::newRow("cap outside allowed values") << "{}"
                                                << R"({"line-cap": "pointy"})"
                                                << "1"
                                                << "pointy"
                                                << "0,0,0,255";
    // A bad property falls back alone; the width next to it keeps its 2.
    QTest::newRow("colour that does not parse") << R"({"line-color": "no-colour", "line-width": 2})"
                                                << "{}"
                                                << "2"
                                                << "butt"
                                                << "0,0,0,255";
    // The expression compiles, and the mismatch appears only on evaluation, when w gives the text
    // wide. The default applies then as well.
    QTest::newRow("data value of the wrong kind") << R"({"line-width": ["get", "w"]})"
                                                  << "{}"
                                                  << "1"
                                                  << "butt"
                                                  << "0,0,0,255";
    // The unknown operator spoils only the width. The cap and colour are read from the feature in
    // the test, which gives square and red.
    QTest::newRow("unsupported operator") << R"({"line-width": ["bogus", 1], "line-color": ["get", "c"]})"
                                          << R"({"line-cap": ["get", "cap"]})"
                                          << "1"
                                          << "square"
                                          << "255,0,0,255";
    // A paint list and a layout text are ignored whole, as if both were absent.
    QTest::newRow("paint not a map") << "[1, 2]"
                                     << "\"x\""
                                     << "1"
                                     << "butt"
                                     << "0,0,0,255";
}

void TestThemeReader::unusableValuesFallBackToDefaults()
{
    QFETCH(QString, paint);
    QFETCH(QString, layout);
    QFETCH(QString, expectedWidth);
    QFETCH(QString, expectedCap);
    QFETCH(QString, expectedColor);
    CollectingLogger logger;
    const auto theme = readOne(
        QStringLiteral(R"({"id": "l", "type": "line", "source": "s", "source-layer": "a", "paint": %1, "layout": %2})")
            .arg(paint, layout),
        logger);
    const auto *line = layerAs<LineThemeLayer>(*theme, 0);
    QVERIFY(line);
    const ValueMap feature { { "w", "wide" }, { "c", "red" }, { "cap", "square" } };
    const EvalContext context(5, feature, "LineString");
    QCOMPARE(QString::number(line->width.eval(context)), expectedWidth);
    QCOMPARE(line->cap.eval(context), expectedCap);
    QCOMPARE(colorText(line->color.eval(context)), expectedColor);
    // The message is compared for this one row, found by its name; the text here has to match the
    // name in the data function or the check no longer runs.
    if (QString(QTest::currentDataTag()) == QLatin1String("unsupported operator"))
        QCOMPARE(logger.messages(), QStringList({ "layer \"l\": unsupported operator \"bogus\"" }));
}

void TestThemeReader::iconPadding_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QStringList>("expected");
    // The padding is a list of numbers. The default is the single number 2, and a bare number,
    // written or computed, becomes a list of one.
    QTest::newRow("absent") << "{}" << QStringList { "2" };
    QTest::newRow("one number") << R"({"icon-padding": 4})" << QStringList { "4" };
    QTest::newRow("two numbers") << R"({"icon-padding": [1, 2]})" << QStringList { "1", "2" };
    QTest::newRow("expression giving a number") << R"({"icon-padding": ["get", "p"]})" << QStringList { "6" };
    // The text x is no padding, so the evaluation gives the default list.
    QTest::newRow("expression giving text") << R"({"icon-padding": ["get", "name"]})" << QStringList { "2" };
}

void TestThemeReader::iconPadding()
{
    QFETCH(QString, layout);
    QFETCH(QStringList, expected);
    CollectingLogger logger;
    const auto theme = readOne(
        QStringLiteral(R"({"type": "symbol", "source": "s", "source-layer": "a", "layout": %1})").arg(layout), logger);
    const auto *symbol = layerAs<SymbolThemeLayer>(*theme, 0);
    QVERIFY(symbol);
    const ValueMap feature { { "p", 6 }, { "name", "x" } };
    QCOMPARE(numbersText(symbol->iconPadding.eval(EvalContext(3, feature, "Point"))), expected);
}

void TestThemeReader::textFieldTemplates_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("expectedWithoutProperties");
    // The third column is the same label evaluated without properties: a token whose property is
    // missing turns into empty text, and the literal parts stay.
    QTest::newRow("one name") << "{name}"
                              << "Sol"
                              << "";
    QTest::newRow("names and literal text") << "<{name} - {ref}>"
                                            << "<Sol - 7>"
                                            << "< - >";
    QTest::newRow("empty braces are no token") << "a{}b"
                                               << "a{}b"
                                               << "a{}b";
    QTest::newRow("no braces") << "Plain"
                               << "Plain"
                               << "Plain";
    // Only the inner {name} is a token; the outer braces are literal. With no name the result {}
    // is left as text.
    QTest::newRow("nested brace") << "{{name}}"
                                  << "{Sol}"
                                  << "{}";
}

void TestThemeReader::textFieldTemplates()
{
    QFETCH(QString, field);
    QFETCH(QString, expected);
    QFETCH(QString, expectedWithoutProperties);
    nlohmann::ordered_json layer = parseJson(R"({"type": "symbol", "source": "s", "source-layer": "a", "layout": {}})");
    // Set on the parsed object and not pasted into JSON text, so a field could hold quotes without
    // escaping.
    layer["layout"]["text-field"] = field.toStdString();
    CollectingLogger logger;
    // The inner braces make a list with one layer. The style has no name or version, which a read
    // accepts.
    const auto theme = ThemeReader(logger).read(nlohmann::ordered_json { { "layers", { layer } } });
    const auto *symbol = layerAs<SymbolThemeLayer>(*theme, 0);
    QVERIFY(symbol);
    const ValueMap feature { { "name", "Sol" }, { "ref", 7 } };
    QCOMPARE(symbol->textField.eval(EvalContext(3, feature, "Point")), expected);
    QCOMPARE(symbol->textField.eval(EvalContext(3)), expectedWithoutProperties);
}

// Each stop is a template of its own. Zoom 3 lies between the stops 0 and 10 and takes the first;
// zoom 12 is past 10 and takes the second.
void TestThemeReader::legacyFunctionOfTemplates()
{
    CollectingLogger logger;
    const auto theme = readOne(
        R"({"type": "symbol", "source": "s", "source-layer": "a",
            "layout": {"text-field": {"stops": [[0, "{name}"], [10, "{ref} km"]]}}})",
        logger);
    const auto *symbol = layerAs<SymbolThemeLayer>(*theme, 0);
    QVERIFY(symbol);
    const ValueMap feature { { "name", "Sol" }, { "ref", 7 } };
    QCOMPARE(symbol->textField.eval(EvalContext(3, feature, "Point")), QStringLiteral("Sol"));
    QCOMPARE(symbol->textField.eval(EvalContext(12, feature, "Point")), QStringLiteral("7 km"));
    // Both stops count, whichever one a given zoom selects.
    QCOMPARE(sortedList(*symbol->usedProperties), QStringList({ "name", "ref" }));
    QVERIFY(logger.messages().isEmpty());
}

void TestThemeReader::symbolWithoutTextOrIcon()
{
    CollectingLogger logger;
    const auto theme = readOne(R"({"type": "symbol", "source": "s", "source-layer": "a"})", logger);
    const auto *symbol = layerAs<SymbolThemeLayer>(*theme, 0);
    QVERIFY(symbol);
    QVERIFY(!symbol->iconImage);
    // A missing label is a constant empty text, so the text field can be evaluated without a
    // check, while a missing icon leaves iconImage empty.
    QVERIFY(symbol->textField.isConstant);
    QCOMPARE(symbol->textField.eval(EvalContext(3)), QString());
    QCOMPARE(symbol->textFont.eval(EvalContext(3)), QStringList({ "Open Sans Regular" }));
    QCOMPARE(numbersText(symbol->iconPadding.eval(EvalContext(3))), QStringList({ "2" }));
    QVERIFY(!symbol->textVariableAnchorOffset);
}

void TestThemeReader::globalStateDefaults()
{
    CollectingLogger logger;
    ThemeReader reader(logger);
    // In the state block d has no default and e is not a map: d is kept with null, e is left out.
    // Only a and b are read by the layers; c is carried along.
    const auto style = parseJson(R"({
        "name": "G", "version": 8,
        "state": {"a": {"default": 1}, "b": {"default": "x"}, "c": {"default": true}, "d": {}, "e": 5},
        "layers": [
            {"id": "one", "type": "fill", "source": "s", "source-layer": "a", "filter": ["==", ["global-state", "a"], 1]},
            {"id": "two", "type": "line", "source": "s", "source-layer": "a",
             "paint": {"line-width": ["case", ["==", ["global-state", "b"], "x"], 4, 1]}}
        ]})");
    const auto theme = reader.read(style);
    QVERIFY(theme->globalStates);
    const GlobalStates &states = *theme->globalStates;
    QCOMPARE(states.id, QStringLiteral("G@8#"));
    // Every declared key, not only the ones read; a declaration without a default gives null.
    QStringList keys;
    for (const auto &entry : states.defaults)
        keys.append(entry.first);
    QCOMPARE(keys, QStringList({ "a", "b", "c", "d" }));
    QVERIFY(states.defaults.find("d")->isNull());
    // Reading registers the theme in its own GlobalStates under the key of the defaults.
    QCOMPARE(states.themes.size(), size_t(1));
    QCOMPARE(states.themes.begin()->first, QStringLiteral(R"({"a":1,"b":"x","c":true,"d":null})"));
    QCOMPARE(states.themes.begin()->second.lock(), theme);

    // The filter reads global state: it is not evaluated ahead, but it does evaluate with the defaults.
    QVERIFY(!theme->layers[0]->filterId);
    // The context is given no state values, so a comes from the defaults and 1 == 1 holds.
    QVERIFY(theme->layers[0]->matches(EvalContext(3)));
    const auto *two = layerAs<LineThemeLayer>(*theme, 1);
    QCOMPARE(two->width.eval(EvalContext(3)), 4.0);
    // Only a read in the filter takes the number away; here the global state is in the paint, and
    // the absent filter is numbered as null.
    QVERIFY(two->filterId);

    // Without any global-state read there is no GlobalStates.
    const auto plain
        = reader.read(parseJson(R"({"state": {"a": {"default": 1}}, "layers": [{"type": "background"}]})"));
    QVERIFY(!plain->globalStates);
}

void TestThemeReader::layersMissingOrMalformed()
{
    CollectingLogger logger;
    ThemeReader reader(logger);
    // Layers that are missing, a map where a list belongs, and a style that is itself a list each
    // give an empty theme without a message.
    QVERIFY(reader.read(parseJson(R"({"name": "x"})"))->layers.empty());
    QVERIFY(reader.read(parseJson(R"({"layers": {"id": "a"}})"))->layers.empty());
    QVERIFY(reader.read(parseJson(R"([1, 2])"))->layers.empty());
    // Entries that are not maps are passed over silently, unlike the map with an unusable type
    // below.
    QVERIFY(reader.read(parseJson(R"({"layers": [1, null, [], "x"]})"))->layers.empty());
    QVERIFY(logger.messages().isEmpty());

    // A null "type" counts as absent: an unknown type of empty text.
    QVERIFY(reader.read(parseJson(R"({"layers": [{"id": "n", "type": null}]})"))->layers.empty());
    QCOMPARE(logger.messages(), QStringList({ "layer \"n\": unknown type \"\", skipped" }));
}

// A hidden layer is dropped before its parts are compiled. Two traces would show otherwise: the
// filter text, chosen to be new to the table, would raise the count, and the unknown operator nope
// would be logged.
void TestThemeReader::hiddenLayerIsNotCompiled()
{
    CollectingLogger logger;
    const int before = FilterIds::count();
    const auto theme = readOne(
        R"({"id": "h", "type": "line", "source": "s", "source-layer": "a", "filter": ["==", "never-interned-x", 4711],
            "layout": {"visibility": "none", "line-cap": ["nope"]}})",
        logger);
    QVERIFY(theme->layers.empty());
    QVERIFY(logger.messages().isEmpty());
    QCOMPARE(FilterIds::count(), before);
}
