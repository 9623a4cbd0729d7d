// The heatmap painter: when passes start (pans, zooms, inputs, throttle on a settable clock), results of an older
// pass dropped, opacity, drawing and the colour ramp per style zoom.

#include "relief_fixtures.h"
#include "relief_tests.h"

#include "core/clock.h"
#include "render/heatmap_painter.h"
#include "render/heatmap_worker.h"
#include "style/layer_kinds.h"

#include <QPainter>
#include <QTest>

#include <cmath>
#include <numbers>

using namespace vme;
using namespace quorvane::test;

namespace {

// Drives a HeatmapPainter without a worker thread: each paint draws into a fresh image, and a pass
// shows up as a recorded job that stays open until the test completes it. The call list is shared
// between the fixture and the worker that the painter creates through a factory, so a test can
// read a job and answer it from outside. A typical run is paint, answer, paint again: the first
// starts a pass, the answer delivers its density, the second draws it. Counters on the painter and
// the repaint callback show what each step caused.
struct Call
{
    HeatmapJob job;
    PendingHeatmapResult result;
};
using Calls = std::shared_ptr<std::vector<Call>>;

// Holds every job until the test answers it.
class FakeWorker : public HeatmapWorker
{
public:
    explicit FakeWorker(Calls calls) : m_calls(std::move(calls)) { }
    QCoro::Task<std::optional<HeatmapResult>> render(HeatmapJob job) override
    {
        // The list gets one copy of the pending result and the coroutine awaits the other, so
        // completing the listed copy has to resume this one. The call is recorded before the
        // await, which lets a test find the job as soon as paint returns.
        PendingHeatmapResult pending;
        m_calls->push_back({ std::move(job), pending });
        co_return co_await pending;
    }
    void dispose() override
    {
        // Goes over every recorded call, answered ones included, so that no coroutine stays
        // suspended once the worker is disposed of.
        for (Call &call : *m_calls)
            call.result.complete(std::nullopt);
    }

private:
    Calls m_calls;
};

// World pixels at zoom 10: the middle of tile 500/300, that is (128128, 76928). The fixture's
// point sits at (128, 128) in that tile and so falls exactly on this position.
const QPointF centre(256 * 500 + 128, 256 * 300 + 128);
const QSizeF viewSize(800, 600);

struct Fixture
{
    explicit Fixture(const QString &paint = QString::fromUtf8(R"j({"heatmap-color": ["interpolate", ["linear"],
        ["heatmap-density"], 0, "rgba(0, 0, 0, 0)", 1, "red"], "heatmap-radius": 20})j"))
        : theme(reliefTheme(QString::fromUtf8(R"j([{"id": "heat", "type": "heatmap", "source": "points",
              "source-layer": "quakes", "paint": %1}])j")
                                .arg(paint))),
          calls(std::make_shared<std::vector<Call>>()),
          painter([this] { ++repaints; }, &clock, [this] { return std::make_unique<FakeWorker>(calls); })
    {
        auto points = std::make_shared<HeatmapPoints>();
        // The layer is referred to by address, here and in imageOf and rampOf, so the theme has to
        // outlive the tiles that point into it; the fixture holds both.
        points->layer = &layer();
        points->coordinates = { 128, 128 };
        tiles = { HeatmapTile { { points }, TileKey(10, 500, 300), std::nullopt } };
    }

    // The cast is unchecked and holds because the fixture's theme consists of a single heatmap
    // layer.
    const HeatmapThemeLayer &layer() const { return static_cast<const HeatmapThemeLayer &>(*theme->layers[0]); }

    QImage paint(QPointF at = centre, double zoom = 10, std::uint64_t generation = 1, QSizeF size = viewSize,
        double ratio = 1, double rotation = 0)
    {
        // The canvas keeps the logical size whatever the pixel ratio is; the ratio only reaches
        // the painter as an argument.
        QImage canvas(size.toSize(), QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter p(&canvas);
        p.translate(size.width() / 2, size.height() / 2);
        // QPainter turns by degrees, while the rotation handed to the heatmap painter is in
        // radians.
        p.rotate(rotation * 180 / std::numbers::pi);
        const auto source = [this] { return tiles; };
        painter.paint(p, generation, *theme, source, size, zoom, ratio, rotation, zoom - 1, at);
        return canvas;
    }

    // Answers the last job: with its real density, or with none.
    void answer(bool withResult = true)
    {
        // Needs a pass to have been started before, as the list must not be empty here. The
        // density is computed on the spot from the recorded job, so no thread is involved.
        Call &call = calls->back();
        call.result.complete(withResult ? renderHeatmap(call.job) : std::nullopt);
    }

    std::shared_ptr<Theme> theme;
    ManualClock clock;
    Calls calls;
    int repaints = 0;
    // Declared after the clock, the calls and the repaint counter because it is built with
    // references to them; it is therefore also destroyed before them.
    HeatmapPainter painter;
    std::vector<HeatmapTile> tiles;
};

} // namespace

class TestHeatmapPainter : public QObject
{
    Q_OBJECT

private slots:
    // The extent of a pass reaches 64 pixels beyond the view on each side. A pan of 50 stays
    // within that margin, while one of 100 shows ground the pass did not cover.
    void pans_data()
    {
        QTest::addColumn<double>("dx");
        QTest::addColumn<int>("passes");
        QTest::newRow("50 pixels starts no pass") << 50.0 << 1;
        QTest::newRow("100 pixels starts one at once") << 100.0 << 2;
    }

    void pans()
    {
        QFETCH(double, dx);
        QFETCH(int, passes);
        Fixture f;
        f.paint();
        QCOMPARE(f.painter.passesStarted(), 1);
        QCOMPARE(f.painter.inFlight(), 1);
        // No pass starts while one is in flight, even far away.
        f.paint(centre + QPointF(5000, 0));
        QCOMPARE(f.painter.passesStarted(), 1);
        f.answer(false);
        QCOMPARE(f.painter.inFlight(), 0);
        f.paint(centre + QPointF(dx, 0));
        QCOMPARE(f.painter.passesStarted(), passes);
        QVERIFY(!f.painter.throttlePending());
    }

    void changes_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<std::uint64_t>("generation");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<qint64>("afterMs");
        QTest::addColumn<bool>("atOnce");
        // Zooming in by 0.3 shrinks the 800 pixel view to about 650 pixels of zoom 10, well inside
        // the 928 pixel extent. Zooming out by 0.5 widens it to about 1131, which no longer fits.
        QTest::newRow("zoom in 0.3 waits for the throttle")
            << 10.3 << std::uint64_t(1) << viewSize << 1.0 << qint64(0) << false;
        QTest::newRow("zoom out 0.5 leaves the extent")
            << 9.5 << std::uint64_t(1) << viewSize << 1.0 << qint64(0) << true;
        QTest::newRow("pixel ratio") << 10.0 << std::uint64_t(1) << viewSize << 2.0 << qint64(0) << true;
        QTest::newRow("view size") << 10.0 << std::uint64_t(1) << QSizeF(700, 600) << 1.0 << qint64(0) << true;
        QTest::newRow("generation after 100 ms") << 10.0 << std::uint64_t(2) << viewSize << 1.0 << qint64(100) << true;
        QTest::newRow("generation within 100 ms") << 10.0 << std::uint64_t(2) << viewSize << 1.0 << qint64(60) << false;
    }

    // Changes inside the extent wait until 100 ms after the last pass started; the throttle then asks for a frame,
    // and that frame starts the pass.
    void changes()
    {
        QFETCH(double, zoom);
        QFETCH(std::uint64_t, generation);
        QFETCH(QSizeF, size);
        QFETCH(double, ratio);
        QFETCH(qint64, afterMs);
        QFETCH(bool, atOnce);
        Fixture f;
        f.paint();
        // Clears the pass in flight, which would otherwise hold back the next one by itself and
        // hide the effect of the throttle.
        f.answer(false);
        f.clock.advance(std::chrono::milliseconds(afterMs));
        // The same place on the ground at the new zoom.
        const QPointF at = centre * std::exp2(zoom - 10);
        f.paint(at, zoom, generation, size, ratio);
        QCOMPARE(f.painter.passesStarted(), atOnce ? 2 : 1);
        if (atOnce)
            return;
        QVERIFY(f.painter.throttlePending());
        // Counted from here because the answer above may already have asked for frames; only the
        // throttle's own request is of interest.
        const int repaints = f.repaints;
        QTRY_COMPARE(f.repaints, repaints + 1);
        QVERIFY(f.clock.now() >= QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + 100, Qt::UTC));
        f.paint(at, zoom, generation, size, ratio);
        QCOMPARE(f.painter.passesStarted(), 2);
    }

    void rotatedExtent()
    {
        // Turned by 45 degrees, both half sides become (400 + 300) × cos 45° = 494.97. The extent
        // adds 64 pixels at each end: 2 × 494.97 + 128 = 1117.95. It can be read while the pass is
        // still unanswered.
        const QPointF half = HeatmapPainter::halfExtents(viewSize, std::numbers::pi / 4);
        QVERIFY(std::fabs(half.x() - 494.97) < 0.01);
        QVERIFY(std::fabs(half.y() - 494.97) < 0.01);
        Fixture f;
        f.paint(centre, 10, 1, viewSize, 1, std::numbers::pi / 4);
        const auto extent = *f.painter.extent();
        QVERIFY(std::fabs(extent.right - extent.left - 1117.9) < 0.1);
        QVERIFY(std::fabs(extent.bottom - extent.top - 1117.9) < 0.1);
    }

    void drawsTheImageAtThePoints()
    {
        Fixture f;
        f.paint();
        f.answer();
        QVERIFY(f.painter.imageOf(f.layer()));
        QCOMPARE(f.repaints, 1);
        const QImage canvas = f.paint();
        // The point lies at the view's centre.
        const QRgb middle = canvas.pixel(400, 300);
        QVERIFY(qAlpha(middle) > 0);
        QVERIFY(qRed(middle) > 0 && qGreen(middle) == 0);
        // This pixel lies 380 pixels left of the point and 280 above it, far outside the radius of
        // 20.
        QCOMPARE(qAlpha(canvas.pixel(20, 20)), 0);
        // The job carried the intensity factor and the tile placed relative to the extent.
        const HeatmapJob &job = f.calls->back().job;
        QCOMPARE(job.intensityFactor, 0.3989422804014327);
        QCOMPARE(job.tiles.size(), 1);
        // The extent starts at 128128 - 400 - 64 = 127664 and the tile at 128000, so the origin is
        // 336.
        QCOMPARE(job.tiles[0].originX, 256 * 500 - (centre.x() - 400 - 64));
        QCOMPARE(job.tiles[0].radius, 20.0);
    }

    void opacityZeroDrawsNothingButPasses()
    {
        Fixture f(QString::fromUtf8(R"j({"heatmap-opacity": 0, "heatmap-radius": 20})j"));
        f.paint();
        // The job is sent and its image kept even at opacity 0; only the drawing is left out.
        QCOMPARE(f.calls->size(), std::size_t(1));
        f.answer();
        QVERIFY(f.painter.imageOf(f.layer()));
        const QImage canvas = f.paint();
        QCOMPARE(qAlpha(canvas.pixel(400, 300)), 0);
    }

    void resultAfterResetIsDropped()
    {
        Fixture f;
        f.paint();
        f.painter.reset();
        f.answer();
        QVERIFY(!f.painter.imageOf(f.layer()));
        QCOMPARE(f.painter.inFlight(), 0);
        // Nothing is in flight any more: a frame is asked for, and it starts a pass at once.
        QCOMPARE(f.repaints, 1);
        f.paint();
        QCOMPARE(f.painter.passesStarted(), 2);
        // Disposal drops the images and ends the starting of passes for good: a view 9000 pixels
        // away, far outside any earlier extent, leaves the count at 2.
        f.painter.dispose();
        QVERIFY(!f.painter.imageOf(f.layer()));
        f.paint(centre + QPointF(9000, 0));
        QCOMPARE(f.painter.passesStarted(), 2);
    }

    // A "heatmap-color" that reads the zoom gets the ramp of the current style zoom, not of the pass that built the
    // first one.
    void rampFollowsTheStyleZoom()
    {
        Fixture f(QString::fromUtf8(R"j({"heatmap-color": ["step", ["zoom"],
            ["interpolate", ["linear"], ["heatmap-density"], 0, "rgba(0, 0, 0, 0)", 1, "red"], 8,
            ["interpolate", ["linear"], ["heatmap-density"], 0, "rgba(0, 0, 0, 0)", 1, "blue"]]})j"));
        // Style zoom 5 lies below the step at 8 and gets the red ramp, 9 lies above it and gets
        // the blue one. Entry 0 stands for density 0 and entry 255 for density 1. No pass has to
        // run for a ramp to be built.
        const auto low = f.painter.rampOf(f.layer(), 5);
        const auto high = f.painter.rampOf(f.layer(), 9);
        QCOMPARE(low[0], 0u);
        QCOMPARE(low[255], HeatmapGrid::packRgba(1, 0, 0, 1));
        QCOMPARE(high[255], HeatmapGrid::packRgba(0, 0, 1, 1));
        // Asking for zoom 5 again after zoom 9 must give the first ramp back, not the one built
        // last.
        QCOMPARE(f.painter.rampOf(f.layer(), 5), low);
    }
};

QObject *createHeatmapPainterTest()
{
    return new TestHeatmapPainter;
}

#include "heatmap_painter_test.moc"
