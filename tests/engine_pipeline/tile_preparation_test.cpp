/*
 * Checks how tile bytes become a prepared tile: unpacking, decoding, keeping the layers and fields
 * in use, choosing feature ids, adding up the cost and evaluating filters. Tiles are written with
 * MvtWriter, wrapped by inputFor() and passed to prepareTileSync(), which works on the calling
 * thread, so neither workers nor an event loop are involved. The last test covers TileFilterPlan,
 * which decides for a data zoom which filter ids a job should carry in the first place. The costs
 * are compared as exact numbers, so a change to the cost formula has to be carried over here.
 */
#include "engine_pipeline_tests.h"

#include "core/gzip.h"
#include "mvt/mvt_decoder.h"
#include "pipeline/compiled_filters.h"
#include "pipeline/tile_filter_plan.h"
#include "pipeline/tile_preparation.h"
#include "style/layer_kinds.h"
#include "support/mvt_writer.h"
#include "support/pmtiles_writer.h"

#include <QTest>

using namespace vme;
using quorvane::test::MvtWriter;
using quorvane::test::PmTilesWriter;

// Lets the data table of ids() hold property values in a column. The macro has to stand outside
// any namespace, hence its place above the anonymous one.
Q_DECLARE_METATYPE(quorvane::test::MvtWriter::PropertyValue)

namespace {

// Builds the input for tile 3/2/1. The filter ids stay unset, so a test that wants filter results
// adds them itself.
PrepareInput inputFor(const QByteArray &bytes, UsedFields used, PromoteIds promote = {})
{
    PrepareInput input;
    input.z = 3;
    input.x = 2;
    input.y = 1;
    input.bytes = bytes;
    input.usedFields = std::move(used);
    input.promoteIds = std::move(promote);
    return input;
}

// Layer "roads": four lines with class and rank; layer "water": one polygon.
QByteArray roadsTile()
{
    MvtWriter writer;
    auto &roads = writer.addLayer(QStringLiteral("roads"));
    // "primary" sits at indices 0 and 2, which are the matches filterResults() expects.
    const char *classes[] = { "primary", "minor", "primary", "path" };
    for (int i = 0; i < 4; ++i) {
        auto &f = roads.addFeature(MvtWriter::LineString, MvtWriter::line({ { i, 0 }, { i, 10 } }));
        f.id = std::uint64_t(i);
        f.properties
            = { { "class", MvtWriter::string(QString::fromLatin1(classes[i])) }, { "rank", MvtWriter::intValue(i) } };
    }
    writer.addLayer(QStringLiteral("water"))
        .addFeature(MvtWriter::Polygon, MvtWriter::polygon({ { { 0, 0 }, { 10, 0 }, { 10, 10 } } }));
    return writer.write();
}

} // namespace

class TilePreparationTest : public QObject
{
    Q_OBJECT

private slots:
    // Compressed input is recognised by its leading bytes. Input too short to carry them passes
    // through unchanged, and a gzip header followed by rubbish is an error of its own.
    void gzipIsUnpackedFirst()
    {
        const QByteArray plain = roadsTile();
        const UsedFields used { { QStringLiteral("water"), std::nullopt } };
        const PreparedTilePtr fromGzip = prepareTileSync(inputFor(PmTilesWriter::gzip(plain), used), nullptr);
        QVERIFY(fromGzip->sourceLayer(QStringLiteral("water")));
        // The gzip mark is two bytes long, so a single 0x1f is not taken for compressed data.
        QCOMPARE(maybeGunzip(QByteArray("\x1f", 1)), QByteArray("\x1f", 1));
        // A one-byte input reaches the decoder unchanged (and fails there as a truncated varint).
        QVERIFY_THROWS_EXCEPTION(MvtFormatError, prepareTileSync(inputFor(QByteArray("\x1f", 1), used), nullptr));
        // Here the mark is complete, so unpacking is tried and fails with GzipError instead of
        // handing the bytes to the decoder.
        QVERIFY_THROWS_EXCEPTION(GzipError, prepareTileSync(inputFor(QByteArray("\x1f\x8b\x08xx"), used), nullptr));
    }

    // The map of used fields decides twice: a layer not named in it is dropped, and the set behind
    // a name picks the properties that are kept. No set at all keeps every property, while an
    // empty set keeps none.
    void onlyUsedLayersAndWantedFields()
    {
        const PreparedTilePtr none = prepareTileSync(inputFor(roadsTile(), {}), nullptr);
        QVERIFY(none->sourceLayers.empty());
        // 128 is the base cost of a prepared tile, to which features and filter results add.
        QCOMPARE(none->cost, std::int64_t(128));
        QCOMPARE(none->key, TileKey(3, 2, 1));

        const UsedFields used { { QStringLiteral("roads"), QSet<QString> { QStringLiteral("class") } },
            { QStringLiteral("water"), QSet<QString> {} } };
        const PreparedTilePtr tile = prepareTileSync(inputFor(roadsTile(), used), nullptr);
        QCOMPARE(tile->sourceLayers.size(), std::size_t(2));
        QCOMPARE(tile->sourceLayers[0].first, QStringLiteral("roads"));
        const auto roads = tile->sourceLayer(QStringLiteral("roads"));
        QCOMPARE(roads->features.size(), std::size_t(4));
        // "rank" was written to the tile too but is not in the wanted set, which leaves "class"
        // alone.
        QCOMPARE(roads->features[1].properties.size(), 1);
        QCOMPARE(roads->features[1].properties.find("class")->string(), QStringLiteral("minor"));
        QCOMPARE(roads->features[1].type, PreparedGeomType::line);
        QVERIFY(roads->filterMatches.empty());
        const auto water = tile->sourceLayer(QStringLiteral("water"));
        QVERIFY(water->features[0].properties.isEmpty());
        QCOMPARE(water->features[0].type, PreparedGeomType::polygon);
    }

    // Each row gives the value of the promoted property, whether the feature has it, and the
    // resulting id as JSON text.
    void ids_data()
    {
        QTest::addColumn<MvtWriter::PropertyValue>("value");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("expected");
        QTest::newRow("true") << MvtWriter::boolValue(true) << true << QStringLiteral("1");
        QTest::newRow("false") << MvtWriter::boolValue(false) << true << QStringLiteral("0");
        QTest::newRow("text") << MvtWriter::string(QStringLiteral("w7")) << true << QStringLiteral("\"w7\"");
        QTest::newRow("number") << MvtWriter::doubleValue(2.5) << true << QStringLiteral("2.5");
        // The value in this row goes unused because the feature is written without the property.
        QTest::newRow("missing, despite an MVT id") << MvtWriter::intValue(0) << false << QStringLiteral("null");
    }

    // Promotes the property "osm" to be the feature id. Booleans turn into 1 and 0, while strings
    // and numbers are kept as they are.
    void ids()
    {
        QFETCH(MvtWriter::PropertyValue, value);
        QFETCH(bool, present);
        QFETCH(QString, expected);
        MvtWriter writer;
        auto &f = writer.addLayer(QStringLiteral("p")).addFeature(MvtWriter::Point, MvtWriter::points({ { 1, 1 } }));
        // Set so that falling back to the tile's own id would show up as 99 where null is
        // expected.
        f.id = 99;
        if (present)
            f.properties = { { "osm", value } };
        const PreparedTilePtr tile = prepareTileSync(
            inputFor(writer.write(), { { QStringLiteral("p"), std::nullopt } }, { { "p", "osm" } }), nullptr);
        // Compared as JSON text because that keeps the types apart: a string id has quotes and a
        // number has none.
        QCOMPARE(jsonText(tile->sourceLayer("p")->features[0].id), expected);
    }

    // Without promotion the id stored in the tile is used, except that 0 counts as having none and
    // becomes null.
    void mvtIdsWithoutPromotion()
    {
        MvtWriter writer;
        auto &layer = writer.addLayer(QStringLiteral("p"));
        layer.addFeature(MvtWriter::Point, MvtWriter::points({ { 1, 1 } })).id = 0;
        layer.addFeature(MvtWriter::Point, MvtWriter::points({ { 1, 1 } })).id = 7;
        const PreparedTilePtr tile
            = prepareTileSync(inputFor(writer.write(), { { QStringLiteral("p"), std::nullopt } }), nullptr);
        QVERIFY(tile->sourceLayer("p")->features[0].id.isNull());
        QCOMPARE(tile->sourceLayer("p")->features[1].id.toInteger(), std::int64_t(7));
    }

    void costAndDroppedFeatures()
    {
        // Two properties and one ring of 10 floats: 128 + 32 + 96 + 56.
        MvtWriter writer;
        auto &layer = writer.addLayer(QStringLiteral("l"));
        auto &f = layer.addFeature(
            MvtWriter::LineString, MvtWriter::line({ { 0, 0 }, { 1, 0 }, { 2, 0 }, { 3, 0 }, { 4, 0 } }));
        f.properties = { { "a", MvtWriter::intValue(1) }, { "b", MvtWriter::intValue(2) } };
        // Dropped by the decoder: an unknown type and a line of one point.
        layer.addFeature(MvtWriter::Unknown, MvtWriter::points({ { 1, 1 } }));
        writer.addLayer(QStringLiteral("empty")).addFeature(MvtWriter::LineString, MvtWriter::points({ { 1, 1 } }));
        const PreparedTilePtr tile
            = prepareTileSync(inputFor(writer.write(), { { "l", std::nullopt }, { "empty", std::nullopt } }), nullptr);
        // The 184 are 32 for the feature, 2 * 48 for its properties and 16 + 10 * 4 for the ring
        // of ten floats. Dropped features add nothing.
        QCOMPARE(tile->cost, std::int64_t(128 + 184));
        // The layer "empty" was asked for, but a layer left without features is not kept.
        QCOMPARE(tile->sourceLayers.size(), std::size_t(1));
        QVERIFY(!tile->sourceLayer(QStringLiteral("empty")));
    }

    // The tile has the layers a, b and a again. The second "a" replaces the content of the first
    // but takes over its place in front of "b".
    void duplicateLayerNamesKeepFirstPlaceAndLastContent()
    {
        MvtWriter writer;
        writer.addLayer(QStringLiteral("a")).addFeature(MvtWriter::Point, MvtWriter::points({ { 1, 1 } }));
        writer.addLayer(QStringLiteral("b")).addFeature(MvtWriter::Point, MvtWriter::points({ { 2, 2 } }));
        auto &second = writer.addLayer(QStringLiteral("a"));
        second.addFeature(MvtWriter::Point, MvtWriter::points({ { 3, 3 } }));
        second.addFeature(MvtWriter::Point, MvtWriter::points({ { 4, 4 } }));
        const PreparedTilePtr tile = prepareTileSync(
            inputFor(writer.write(), { { "a", QSet<QString> {} }, { "b", QSet<QString> {} } }), nullptr);
        QCOMPARE(tile->sourceLayers.size(), std::size_t(2));
        QCOMPARE(tile->sourceLayers[0].first, QStringLiteral("a"));
        // Two points come from the second "a". The first one had a single point.
        QCOMPARE(tile->sourceLayers[0].second->features.size(), std::size_t(2));
        // Every feature of both layers is counted: 4 points of one ring of 2 floats each.
        QCOMPARE(tile->cost, std::int64_t(128 + 4 * (32 + 16 + 8)));
    }

    // Three outcomes have to stay distinct: a list of matching indices, an entry without a list
    // when all features match, and no entry when the filter could not be evaluated.
    void filterResults()
    {
        CompiledFilters filters;
        filters.addAll({ { 1, R"(["==", ["get", "class"], "primary"])" }, { 2, R"(["has", "class"])" },
            { 3, R"(["==", "class", "none"])" }, { 4, "[not json" },
            { 5, R"(["==", ["geometry-type"], "LineString"])" } });
        // Five texts go in and four filters come out, because text 4 is not valid JSON and is
        // skipped without harming the rest.
        QCOMPARE(filters.size(), 4);
        QVERIFY(!filters.find(4));

        PrepareInput input = inputFor(roadsTile(), { { QStringLiteral("roads"), std::nullopt } });
        // Ids 4 and 6 have no compiled filter behind them, one because its text was broken and the
        // other because it was not added.
        input.filterIds = LayerFilterIds { { QStringLiteral("roads"), { 1, 2, 3, 4, 5, 6 } } };
        const PreparedTilePtr tile = prepareTileSync(input, &filters);
        const FilterMatches &matches = tile->sourceLayer("roads")->filterMatches;
        QCOMPARE(matches.size(), std::size_t(4));
        QCOMPARE(*matches.at(1), (std::vector<std::uint32_t> { 0, 2 }));
        QVERIFY(!matches.at(2).has_value());
        // An empty list says that the filter ran and matched nothing, as no road has the class
        // "none".
        QVERIFY(matches.at(3)->empty());
        QVERIFY(!matches.at(5).has_value());
        QVERIFY(!matches.contains(4));
        QVERIFY(!matches.contains(6));
        // Entries cost 16 plus 4 per index: 16 + 8, 16, 16, 16.
        const PreparedTilePtr plain = prepareTileSync(input, nullptr);
        // The input still names its filter ids, but without compiled filters there is nothing to
        // evaluate, so the results stay empty.
        QVERIFY(plain->sourceLayer("roads")->filterMatches.empty());
        QCOMPARE(tile->cost - plain->cost, std::int64_t(24 + 16 + 16 + 16));
    }

    // The plan lists, for a data zoom and a source layer, the filter ids of the style layers that
    // can be shown from that tile.
    void filterPlan()
    {
        auto layer = [](int id, const char *sourceLayer, double minzoom, double maxzoom) {
            // Entry takes the maximum zoom before the minimum, the reverse of this lambda's
            // parameters.
            return TileFilterPlan::Entry { id, maxzoom, minzoom, QString::fromLatin1(sourceLayer) };
        };
        TileFilterPlan plan({ layer(1, "roads", 16, 24), layer(2, "roads", 6, 24), layer(3, "water", 0, 5),
                                layer(4, "water", 0, 0.5), layer(2, "roads", 0, 24), layer(5, "roads", 0, 24) },
            14, 0);
        const auto at14 = plan.idsAt(14);
        QVERIFY(at14);
        // Id 1 starts at zoom 16 but is listed at 14, the deepest data zoom, whose tiles also
        // serve the zooms beyond it. Id 2 was entered twice and appears once.
        QCOMPARE(at14->value("roads"), (std::vector<std::int32_t> { 1, 2, 5 }));
        const auto at5 = plan.idsAt(5);
        QCOMPARE(at5->value("roads"), (std::vector<std::int32_t> { 2, 5 }));
        // The range of id 3 is 0 to 5 and its upper end is excluded, so at 5 there is no water
        // left.
        QVERIFY(!at5->contains("water"));
        const auto at0 = plan.idsAt(0);
        // Id 4 ends at 0.5, and covering part of zoom 0 is enough to be listed.
        QCOMPARE(at0->value("water"), (std::vector<std::int32_t> { 3, 4 }));
        // With no filter wanted at zoom 9 the result is empty as a whole, not a map without
        // entries.
        QVERIFY(!TileFilterPlan({ layer(3, "water", 0, 5) }, 14, 0).idsAt(9));

        // From theme layers: only layers with both a filter id and a source layer count.
        FillThemeLayer withBoth, withoutId, withoutSourceLayer;
        withBoth.filterId = 8;
        withBoth.sourceLayer = QStringLiteral("land");
        withoutId.sourceLayer = QStringLiteral("land");
        withoutSourceLayer.filterId = 9;
        TileFilterPlan fromTheme({ &withBoth, &withoutId, &withoutSourceLayer }, 14, 0);
        QCOMPARE(fromTheme.entries().size(), std::size_t(1));
        QCOMPARE(fromTheme.idsAt(3)->value("land"), (std::vector<std::int32_t> { 8 }));
    }
};

// Lets the runner create the test without seeing its class. The caller owns the result.
QObject *createTilePreparationTest()
{
    return new TilePreparationTest;
}

#include "tile_preparation_test.moc"
