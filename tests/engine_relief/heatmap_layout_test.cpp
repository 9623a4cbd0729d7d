// Heatmap layout: points of point tiles written by our writer, laid out per display tile, with weights and radii
// evaluated at layout or per pass.

#include "relief_fixtures.h"
#include "relief_tests.h"
#include "support/mvt_writer.h"

#include "pipeline/tile_preparation.h"
#include "render/heatmap_layouter.h"
#include "style/layer_kinds.h"

#include <QTest>

using namespace vme;
using namespace quorvane::test;

namespace {

// A data tile at (10, 0, 0) with a layer "quakes" of the given features.
struct PointFeature
{
    // Tile units: the layouts below turn 16 of them into one pixel at zoom 10 and 8 into one at
    // zoom 11.
    QList<MvtWriter::Pt> points;
    double mag = 1;
    double w = 1;
    QString kind = QStringLiteral("a");
};

// Encodes the features as tile bytes and runs them through the real preparation step, so the
// layout tests read decoded data rather than hand-built structures. An empty list still gives a
// tile, with a "quakes" layer that holds no features.
PreparedTilePtr pointTile(const QList<PointFeature> &features)
{
    MvtWriter writer;
    auto &layer = writer.addLayer(QStringLiteral("quakes"));
    for (const PointFeature &f : features) {
        auto &feature = layer.addFeature(MvtWriter::Point, MvtWriter::points(f.points));
        feature.properties.append({ QStringLiteral("mag"), MvtWriter::doubleValue(f.mag) });
        feature.properties.append({ QStringLiteral("w"), MvtWriter::doubleValue(f.w) });
        feature.properties.append({ QStringLiteral("kind"), MvtWriter::string(f.kind) });
    }
    PrepareInput input;
    input.z = 10;
    input.bytes = writer.write();
    // Left without a value, which differs from holding an empty set: mag, w and kind all have to
    // reach the expressions and filters the tests evaluate.
    const std::optional<QSet<QString>> everyField;
    input.usedFields.insert(QStringLiteral("quakes"), everyField);
    return prepareTileSync(input, nullptr);
}

// The extra text is pasted straight after the paint object, so when it is not empty it must begin
// with a comma to keep the JSON valid.
std::shared_ptr<Theme> heatmapTheme(const QString &paint, const QString &extra = {})
{
    return reliefTheme(QString::fromUtf8(R"j([{"id": "heat", "type": "heatmap", "source": "points",
        "source-layer": "quakes", "paint": %1 %2}])j")
                           .arg(paint, extra));
}

// Answers for the source "points" and gives null for other names. The tile is captured by value,
// so the returned callable can outlive the argument.
HeatmapLayouter::PreparedTileOf only(const PreparedTilePtr &tile)
{
    return [tile](const QString &source) { return source == QLatin1String("points") ? tile : nullptr; };
}

} // namespace

// The class is declared in a .cpp file, so its moc output has to be included at the end, after the
// full definition.
class TestHeatmapLayout : public QObject
{
    Q_OBJECT

private slots:
    void anyAndHasSource()
    {
        const auto none = reliefTheme(QString::fromUtf8(R"j([{"id": "bg", "type": "background"}])j"));
        QVERIFY(!HeatmapLayouter::any(*none));
        const auto theme = heatmapTheme(QStringLiteral("{}"));
        QVERIFY(HeatmapLayouter::any(*theme));
        QVERIFY(!HeatmapLayouter::hasSource(*theme, [](const QString &) { return PreparedTilePtr(); }));
        // A tile without features still counts as a source; only a null tile does not.
        QVERIFY(HeatmapLayouter::hasSource(*theme, only(pointTile({}))));
    }

    // Points on the window's left or top edge belong to the display tile, on its right or bottom edge to the next.
    void windowEdges()
    {
        // At zoom 11 a display tile covers 2048 units of this tile, 8 to a pixel. 2047 gives
        // 255.875 and stays in the first tile; 2048 would give 256 and so becomes 0 in the next
        // one, while 100 gives 12.5.
        const auto tile = pointTile({ { { { 0, 0 }, { 2048, 100 }, { 100, 2048 }, { 2047, 2047 } } } });
        const auto theme = heatmapTheme(QStringLiteral("{}"));
        const auto topLeft = HeatmapLayouter::layout(TileKey(11, 0, 0), only(tile), *theme, 10);
        QCOMPARE(int(topLeft.size()), 1);
        QCOMPARE(topLeft[0]->coordinates, (QList<float> { 0, 0, 255.875f, 255.875f }));
        const auto right = HeatmapLayouter::layout(TileKey(11, 1, 0), only(tile), *theme, 10);
        QCOMPARE(right[0]->coordinates, (QList<float> { 0, 12.5f }));
        const auto below = HeatmapLayouter::layout(TileKey(11, 0, 1), only(tile), *theme, 10);
        QCOMPARE(below[0]->coordinates, (QList<float> { 12.5f, 0 }));
    }

    void featureWeightAtLayout()
    {
        // Three points from two features: the second feature's weight of 4 is repeated for both
        // its points, keeping weights parallel to the points.
        const auto tile = pointTile({ { { { 10, 10 } }, 2.5 }, { { { 20, 20 }, { 30, 30 } }, 4 } });
        const auto theme
            = heatmapTheme(QString::fromUtf8(R"j({"heatmap-weight": ["get", "mag"], "heatmap-radius": 20})j"));
        const auto points = HeatmapLayouter::layout(TileKey(10, 0, 0), only(tile), *theme, 10).at(0);
        QCOMPARE(points->weights, std::optional(QList<float> { 2.5f, 4, 4 }));
        // The radius is the constant 20, so no list per point is stored, and no features are kept
        // because nothing is left to evaluate per pass.
        QVERIFY(!points->radii);
        QVERIFY(!points->features);
        // Six coordinate floats, three weight floats and a fixed 64 bytes: 24 + 12 + 64 = 100.
        QCOMPARE(points->byteSize(), 4 * 6 + 4 * 3 + 64);
    }

    // A weight that reads the zoom and the feature is evaluated per pass, once per zoom; a multipoint feature is
    // stored once per point.
    void zoomDependentWeightPerPass()
    {
        const auto tile = pointTile({ { { { 10, 10 }, { 20, 20 }, { 30, 30 } }, 1, 4 } });
        const auto theme = heatmapTheme(
            QStringLiteral(R"j({"heatmap-weight": ["interpolate", ["linear"], ["zoom"], 0, ["get", "w"], 10, 1]})j"));
        const auto &layer = static_cast<const HeatmapThemeLayer &>(*theme->layers[0]);
        QVERIFY(layer.weightReadsZoom);
        const auto points = HeatmapLayouter::layout(TileKey(10, 0, 0), only(tile), *theme, 3).at(0);
        QVERIFY(!points->weights);
        QCOMPARE(points->pointCount(), 3);
        QVERIFY(points->features);
        QCOMPARE(int(points->features->size()), 3);
        QCOMPARE((*points->features)[0], (*points->features)[2]);
        const auto [weights, radii] = points->perPassAt(7.5);
        QVERIFY(!radii);
        QVERIFY(weights);
        QCOMPARE(weights->size(), 3);
        // Zoom 7.5 is three quarters of the way from w = 4 at zoom 0 to 1 at zoom 10: 4 - 3 * 0.75
        // = 1.75.
        QVERIFY(qFuzzyCompare((*weights)[0], 4 + (1 - 4) * 0.75f));
        const auto again = points->perPassAt(7.5);
        // Equal data pointers show that the second call shares the first list instead of
        // evaluating again.
        QCOMPARE(again.first->constData(), weights->constData());
        // The earlier list is still held here, so its address cannot be reused and a different
        // pointer does mean a different list.
        QVERIFY(points->perPassAt(10).first->constData() != weights->constData());
    }

    void filterAndZoomRange()
    {
        const auto tile = pointTile(
            { { { { 10, 10 } }, 1, 1, QStringLiteral("a") }, { { { 20, 20 } }, 1, 1, QStringLiteral("b") } });
        const auto theme = heatmapTheme(QStringLiteral("{}"), QString::fromUtf8(R"j(, "minzoom": 6, "maxzoom": 12,
            "filter": ["==", ["get", "kind"], "b"])j"));
        // One level more at the low end than the painter's visibility.
        QCOMPARE(int(HeatmapLayouter::layout(TileKey(10, 0, 0), only(tile), *theme, 5.5).size()), 1);
        // Exactly one level below the minzoom of 6 is already out, so the low bound is exclusive,
        // as is the maxzoom of 12 checked next.
        QCOMPARE(int(HeatmapLayouter::layout(TileKey(10, 0, 0), only(tile), *theme, 5).size()), 0);
        QCOMPARE(int(HeatmapLayouter::layout(TileKey(10, 0, 0), only(tile), *theme, 12).size()), 0);
        const auto points = HeatmapLayouter::layout(TileKey(10, 0, 0), only(tile), *theme, 10).at(0);
        // Only the "b" feature passes the filter; its 20 units at 16 per pixel give 1.25.
        QCOMPARE(points->coordinates, (QList<float> { 20 / 16.0f, 20 / 16.0f }));
        // Without the source the layer is laid out with no points.
        QCOMPARE(HeatmapLayouter::layout(TileKey(10, 0, 0), only(nullptr), *theme, 10).at(0)->pointCount(), 0);
    }

    void byteSize()
    {
        HeatmapPoints points;
        points.coordinates = QList<float>(20, 0.0f);
        points.weights = QList<float>(10, 1.0f);
        // 20 and 10 floats of 4 bytes plus the fixed 64: 80 + 40 + 64 = 184. The unset radii and
        // features add nothing.
        QCOMPARE(points.byteSize(), 184);
    }
};

QObject *createHeatmapLayoutTest()
{
    // Created without a parent, so deleting it falls to the caller.
    return new TestHeatmapLayout;
}

#include "heatmap_layout_test.moc"
