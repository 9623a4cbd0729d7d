/*
 * Drives a complete VectorTileLayer over a generated neighbourhood and checks its labels: no
 * overlaps, steady ids and places while panning and zooming, fades, and reuse of cached tiles.
 * WorldProvider cuts tiles out of LabelWorld, and LabelFixture joins the provider to a layer whose
 * clock and ticker are moved by hand. A test first calls settle(), which ticks and paints until
 * tiles and labels are in, and then reads what was drawn through drawn(), overlaps() or
 * opacities(). The cache of rendered results outlives a fixture, so two fixtures with the same key
 * share it within a test.
 */
#include "label_scenes.h"
#include "layer_fixtures.h"

#include "core/clock.h"
#include "grid/tile_result_cache.h"
#include "labels/label_placement.h"
#include "layer/hit_area.h"
#include "layer/vector_tile_layer.h"
#include "style/label_language.h"
#include "style/layer_kinds.h"
#include "style/logger.h"
#include "style/theme.h"
#include "style/theme_reader.h"
#include "support/mvt_writer.h"
#include "support/source_paths.h"
#include "text/glyph_source.h"
#include "text/label_painter.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <cmath>
#include <map>

using namespace quorvane::test;
using quorvane::LatLng;
using quorvane::MapCamera;
using vme::VectorTileLayer;

namespace {

const LatLng madrid { 40.4168, -3.7038 };

// A made-up labelled neighbourhood around the centre, in world units (0..1 across the world), cut into tiles on
// request: every tile shows the same world, so labels can be followed across tile borders and zoom levels.
struct LabelWorld
{
    struct Point
    {
        QPointF at;
        QString name;
        QString kind;
    };
    struct Line
    {
        std::vector<QPointF> points;
        QString name;
        QString kind;
        QString ref;
    };
    std::vector<Point> places;
    std::vector<Line> roads;
    std::vector<Line> rivers;
    std::vector<Point> waters;
    std::vector<QPointF> lake;

    LabelWorld()
    {
        // At zoom 0 the world is 256 px wide, so the division brings the projected centre into the
        // range 0 to 1.
        const QPointF centre = MapCamera::project(madrid, 0) / 256.0;
        // One pixel at zoom 15 in world units.
        const double px = 1.0 / (256.0 * 32768.0);
        // Places things by their offset from the centre in zoom 15 pixels, x to the east and y to
        // the south; at(256, 0) is one zoom 15 tile to the east.
        const auto at = [&](double x, double y) { return centre + QPointF(x * px, y * px); };
        static const char *const streets[] = { "Calle Mayor", "Gran Vía", "Calle de Alcalá", "Paseo del Prado",
            "Calle de Atocha", "Calle de Toledo", "Calle de Segovia", "Calle Serrano", "Calle de Velázquez",
            "Calle de Goya", "Calle de Fuencarral", "Calle de Hortaleza", "Calle del Pez", "Calle Ancha" };
        static const char *const classes[] = { "primary", "secondary", "tertiary", "minor" };
        // Counts streets of both directions together. Horizontal ones get the even numbers and
        // vertical ones the odd, so they take different names and classes. A name comes back after
        // 14 streets, which puts two horizontal streets of the same name 7 * 190 = 1330 px apart.
        int n = 0;
        for (int i = -8; i <= 8; ++i) {
            // The middle vertex is 25 px off, so the street bends slightly and its name has to
            // follow a path that is not straight.
            Line h { { at(-2600, i * 190.0), at(0, i * 190.0 + 25), at(2600, i * 190.0) },
                QString::fromUtf8(streets[n % 14]), QString::fromLatin1(classes[n % 4]), {} };
            ++n;
            Line v { { at(i * 210.0, -2600), at(i * 210.0 - 30, 0), at(i * 210.0, 2600) },
                QString::fromUtf8(streets[n % 14]), QString::fromLatin1(classes[n % 4]), {} };
            ++n;
            roads.push_back(h);
            roads.push_back(v);
        }
        // The one road with a ref. It cuts diagonally through the grid, so its labels compete with
        // those of many streets.
        roads.push_back(Line { { at(-2600, -1400), at(-300, -200), at(2600, 1300) }, QStringLiteral("Autovía del Sur"),
            QStringLiteral("motorway"), QStringLiteral("A-4") });
        rivers.push_back(Line { { at(-2600, 300), at(-900, 120), at(200, 160), at(1400, 60), at(2600, 250) },
            QStringLiteral("Río Manzanares"), QStringLiteral("river"), {} });
        // The point lies inside the lake polygon defined below, as the name point of a water body
        // would.
        waters.push_back(Point { at(-260, -150), QStringLiteral("Embalse de Santillana"), QStringLiteral("lake") });
        lake = { at(-380, -230), at(-140, -230), at(-120, -80), at(-400, -70) };
        static const char *const towns[] = { "Getafe", "Leganés", "Alcorcón", "Móstoles", "Fuenlabrada", "Pinto",
            "Parla", "Valdemoro", "Aranjuez", "Coslada", "Rivas", "Arganda" };
        places.push_back(Point { at(40, -60), QStringLiteral("Madrid"), QStringLiteral("city") });
        // A fixed seed and unsigned arithmetic, which wraps by definition, give the same 36 places
        // on every run.
        std::uint32_t seed = 11;
        for (int i = 0; i < 36; ++i) {
            seed = seed * 1103515245u + 12345u;
            // The shift drops the low bits, which repeat quickly in this kind of generator, and
            // leaves 24 bits, so the int cannot be negative. The result lies between -1200 and
            // 1199.
            const double x = double(int(seed >> 8) % 2400) - 1200;
            seed = seed * 1103515245u + 12345u;
            const double y = double(int(seed >> 8) % 1800) - 900;
            static const char *const kinds[] = { "town", "village", "neighbourhood" };
            // Twelve is a multiple of three, so a town name gets the same kind each time it
            // returns: Getafe, at i = 0, 12 and 24, is a town in all three places.
            places.push_back(Point { at(x, y), QString::fromUtf8(towns[i % 12]), QString::fromLatin1(kinds[i % 3]) });
        }
    }

    QByteArray tile(const vme::TileKey &key) const
    {
        const double scale = std::exp2(double(key.z));
        // Turns world units into the tile's own 0 to 4096 grid. Points outside the tile come out
        // negative or above 4096 and are kept like that. At zoom 14 one unit is a sixteenth of a
        // pixel.
        const auto local = [&](QPointF w) {
            return MvtWriter::Pt(std::llround((w.x() * scale - double(key.x)) * 4096),
                std::llround((w.y() * scale - double(key.y)) * 4096));
        };
        // With no margin the upper end is left out, so a point on the border of two tiles belongs
        // to just one of them.
        const auto inside = [](const MvtWriter::Pt &p, std::int64_t margin = 0) {
            return p.first >= -margin && p.first < 4096 + margin && p.second >= -margin && p.second < 4096 + margin;
        };
        MvtWriter writer;
        // Ids are counted anew in each tile, and skipped features use none up, so one place can
        // have different ids in different tiles. Labels therefore cannot be followed by feature
        // id.
        std::uint64_t id = 1;
        // Writes the same text under both keys, so the label reads the same whichever of them the
        // localised style asks for.
        const auto name = [](MvtWriter::Feature &f, const QString &text) {
            f.properties.append({ QStringLiteral("name"), MvtWriter::string(text) });
            f.properties.append({ QStringLiteral("name:es"), MvtWriter::string(text) });
        };
        const auto addLines = [&](const char *layerName, const std::vector<Line> &lines) {
            auto &layer = writer.addLayer(QString::fromLatin1(layerName));
            for (const Line &line : lines) {
                QList<MvtWriter::Pt> points;
                bool near = false;
                for (const QPointF &p : line.points) {
                    points.push_back(local(p));
                    // Only vertices are tested, and a long street can cross a tile without having
                    // one in it. The margin of 1048576 units, or 256 tiles, makes up for that: at
                    // zoom 14 the streets reach only about 5 tiles from the centre.
                    near = near || inside(points.back(), 1 << 20);
                }
                if (!near)
                    continue;
                // The whole line is written without clipping, so neighbouring tiles carry the same
                // geometry.
                auto &f = layer.addFeature(MvtWriter::LineString, MvtWriter::line(points));
                f.id = id++;
                name(f, line.name);
                f.properties.append({ QStringLiteral("class"), MvtWriter::string(line.kind) });
                if (!line.ref.isEmpty())
                    f.properties.append({ QStringLiteral("ref"), MvtWriter::string(line.ref) });
            }
        };
        const auto addPoints = [&](const char *layerName, const std::vector<Point> &points) {
            auto &layer = writer.addLayer(QString::fromLatin1(layerName));
            for (const Point &point : points) {
                const MvtWriter::Pt p = local(point.at);
                // Points get no margin, so each place is in a single tile per zoom even when its
                // name reaches across the border.
                if (!inside(p))
                    continue;
                auto &f = layer.addFeature(MvtWriter::Point, MvtWriter::points({ p }));
                // Shares the counter with the lines; the offset sets point ids visibly apart.
                f.id = 1000 + (id++);
                name(f, point.name);
                f.properties.append({ QStringLiteral("class"), MvtWriter::string(point.kind) });
            }
        };
        addLines("transportation", roads);
        // The same roads are written again under a second layer name, so that a style can draw
        // lines and names from separate layers.
        addLines("transportation_name", roads);
        {
            auto &water = writer.addLayer(QStringLiteral("water"));
            QList<MvtWriter::Pt> ring;
            for (const QPointF &p : lake)
                ring.push_back(local(p));
            // Written into every tile, however far away, with its corners outside the grid where
            // necessary.
            auto &f = water.addFeature(MvtWriter::Polygon, MvtWriter::polygon({ ring }));
            f.id = id++;
            f.properties.append({ QStringLiteral("class"), MvtWriter::string(QStringLiteral("lake")) });
        }
        addLines("waterway", rivers);
        addPoints("place", places);
        addPoints("water_name", waters);
        return writer.write();
    }
};

// Serves LabelWorld as a tile source. load() has nothing to wait for and does not look at the
// cancellation token.
class WorldProvider : public vme::VectorTileProvider
{
public:
    explicit WorldProvider(QString key) : m_key(std::move(key)) { }
    QString cacheKey() const override { return m_key; }
    int minZoom() const override { return 0; }
    // The data ends at zoom 14 while the tests look as close as 15.4, so those views show tiles
    // coarser than themselves.
    int maxZoom() const override { return 14; }
    QCoro::Task<vme::TileResponse> load(vme::TileKey key, vme::CancellationTokenPtr) override
    {
        co_return vme::TileResponseData { m_world.tile(key) };
    }
    void dispose() override { }

private:
    QString m_key;
    LabelWorld m_world;
};

// Reads the application's light style with Spanish names. The result is null when the file cannot
// be opened, which baseStyleDrawsNamesWithoutOverlap checks for; JSON that does not parse throws.
std::shared_ptr<vme::Theme> baseTheme(const QString &id)
{
    QFile file(sourcePath(QStringLiteral("assets/maps/quorvane_light.json")));
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const auto style = vme::localizeStyle(nlohmann::ordered_json::parse(file.readAll().toStdString()), QStringLiteral("es"));
    return vme::ThemeReader(vme::Logger::discard()).read(style, id);
}

// Numbers the keys, so that a fixture shares rendered results with another only when a test passes
// the same key on purpose.
int uniqueNumber = 0;

// A copy of what the tests compare about a label. It does not point into the layer, so it stays
// valid after the next frame and after its fixture is gone.
struct DrawnLabel
{
    QPointF anchor;
    QString text;
    bool alongLine = false;
    QString layer;
};

// A layer with all its surroundings under the test's control. The layer keeps a pointer to the
// clock and its ticker factory a reference to the ticker pointer, so those members are declared
// before it and outlive it, and the fixture must not be moved.
struct LabelFixture
{
    std::shared_ptr<vme::TileProviders> providers = std::make_shared<vme::TileProviders>();
    vme::ManualClock clock;
    ManualTicker *ticker = nullptr;
    std::unique_ptr<VectorTileLayer> layer;
    QSize size { 900, 640 };

    // A fixture of the same key shares its rendered results with the one before.
    explicit LabelFixture(QString key = QStringLiteral("labels-%1").arg(++uniqueNumber),
        std::shared_ptr<vme::Theme> theme = nullptr, std::chrono::milliseconds labelFade = {})
    {
        // The key is the provider's cache key and, unless a theme is passed in, the id of the
        // theme as well.
        providers->insert(QStringLiteral("openmaptiles"), std::make_shared<WorldProvider>(key));
        vme::VectorTileLayerOptions options;
        options.theme = theme ? theme : baseTheme(key);
        // The application's glyph ranges, loaded ahead so that no symbols job waits for them.
        options.glyphs = labelharness::resourceGlyphSource();
        // Covers the letters of all names in LabelWorld. A name with a new letter needs it added
        // here.
        const QString texts = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyzÁÉÍÓÚÑáéíóúñ-0123456789 ");
        for (const char *stack : { "Quorvane Sans Regular", "Quorvane Sans Bold", "Quorvane Sans Italic" })
            labelharness::loadRanges(*options.glyphs, QString::fromLatin1(stack), texts);
        options.providers = providers;
        options.diskCacheBytes = 0;
        // Fades advance only when a test moves this clock, so opacities can be compared exactly.
        options.clock = &clock;
        options.makeTicker = manualTickers(ticker);
        // Any two readings are equal, so no time seems to pass between them, however slow the
        // machine is.
        options.monotonicMicros = [] { return std::int64_t(0); };
        options.pixelRatio = [] { return 1.0; };
        options.labelFadeDuration = labelFade;
        layer = std::make_unique<VectorTileLayer>(std::move(options));
    }

    // Paints once without ticking and throws the picture away. It serves to let the layer react to
    // a changed clock or camera.
    void frame(const MapCamera &camera)
    {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        layer->paint(painter, camera);
    }

    // The opacities of the drawn labels.
    QList<double> opacities() const
    {
        // Unlike drawn(), this includes labels that are still fully transparent, which the fade
        // test has to see.
        QList<double> out;
        for (const vme::DrawableSymbol &d : layer->labelPainter().drawnLabels())
            out.append(d.opacity);
        return out;
    }

    MapCamera camera(double zoom, LatLng centre = madrid) const { return MapCamera(centre, zoom, 0, QSizeF(size)); }

    // Frames of the camera until its tiles and their labels are in and nothing is queued; the last frame's image.
    QImage settle(const MapCamera &camera)
    {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        QElapsedTimer timer;
        timer.start();
        // Repaints the one image. The painter ends with the lambda, so nothing is painting on the
        // image when it is returned.
        const auto frame = [&] {
            image.fill(Qt::white);
            QPainter painter(&image);
            layer->paint(painter, camera);
        };
        frame();
        // Gives up after 20 seconds without reporting a failure; the checks of the calling test
        // then have to notice what is missing.
        while (timer.elapsed() < 20000) {
            ticker->tick();
            // All three are needed: the tiles of the current level are there, no job is queued,
            // and no tile kept from an earlier view is left whose labels could still be drawn.
            if (layer->currentLevelReady() && layer->renderQueueEmpty() && layer->retainedTiles().empty())
                break;
            // Runs the event loop, through which tiles and finished jobs arrive. Ticking alone
            // would spin without progress.
            QTest::qWait(2);
        }
        // The loop ticks but does not paint, so what came in last is not drawn until here.
        frame();
        frame();
        return image;
    }

    // Visible labels by label id, the number that stays with a label across frames and so lets two
    // views be compared.
    std::map<int, DrawnLabel> drawn() const
    {
        std::map<int, DrawnLabel> out;
        for (const vme::DrawableSymbol &d : layer->labelPainter().drawnLabels()) {
            // Transparent labels are left out; written this way, the test skips a NaN opacity as
            // well.
            if (!(d.opacity > 0))
                continue;
            out[d.placed.labelId]
                = DrawnLabel { d.placed.anchor, d.placed.symbol->text, d.placed.symbol->alongLine, d.placed.symbol->layer->id };
        }
        return out;
    }

    // Pairs of drawn labels whose hit quads overlap by more than a hair.
    QStringList overlaps() const
    {
        struct Shape
        {
            QString text;
            std::vector<std::vector<QPointF>> quads;
        };
        std::vector<Shape> shapes;
        for (const vme::DrawableSymbol &d : layer->labelPainter().drawnLabels()) {
            if (!(d.opacity > 0))
                continue;
            Shape shape { d.placed.symbol->text, {} };
            // One label can have several quads, and all of them belong to its shape.
            for (const vme::LabelQuad &quad : vme::LabelPainter::hitQuadsOf(d)) {
                // Shrunk by a hundredth of a pixel about its centre: touching labels do not overlap.
                const QPointF c = (quad[0] + quad[1] + quad[2] + quad[3]) / 4;
                std::vector<QPointF> q;
                for (const QPointF &p : quad) {
                    const QPointF v = p - c;
                    const double l = std::hypot(v.x(), v.y());
                    // Moves each corner 0.01 px towards the centre: one 10 px away ends up at 9.99
                    // px. A corner already closer than that becomes the centre, which avoids a
                    // division by zero or a flipped quad.
                    q.push_back(l > 0.01 ? c + v * ((l - 0.01) / l) : c);
                }
                shape.quads.push_back(q);
            }
            shapes.push_back(std::move(shape));
        }
        QStringList found;
        for (std::size_t i = 0; i < shapes.size(); ++i) {
            // Starting after i takes each pair once and keeps a label from being compared with
            // itself.
            for (std::size_t j = i + 1; j < shapes.size(); ++j) {
                bool hit = false;
                for (const auto &a : shapes[i].quads) {
                    // Two convex quads are apart if a line along an edge of either one divides
                    // them, so the separation test is asked both ways round.
                    for (const auto &b : shapes[j].quads)
                        hit = hit || (!vme::HitArea::separated(a, b) && !vme::HitArea::separated(b, a));
                }
                if (hit)
                    found << shapes[i].text + QStringLiteral(" / ") + shapes[j].text;
            }
        }
        return found;
    }
};

} // namespace

class LayerLabelsTest : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls this before each test function and each data row, so no test begins with results
    // rendered by another. Within a test the cache stays, which cachedTilesBringTheirLabels needs.
    void init() { vme::TileResultCache::clearAll(); }

    // Place, road and water names of the base style are drawn, none over another, and a query at a drawn label
    // answers the label before the features under it.
    void baseStyleDrawsNamesWithoutOverlap()
    {
        LabelFixture f;
        QVERIFY(f.layer->options().theme);
        const MapCamera camera = f.camera(15.4);
        const QImage image = f.settle(camera);
        // Naming a file in this variable saves the settled picture for a look by eye; the checks
        // do not depend on it.
        if (!qEnvironmentVariableIsEmpty("QUORVANE_LABEL_PICTURE"))
            image.save(qEnvironmentVariable("QUORVANE_LABEL_PICTURE"));
        const auto labels = f.drawn();
        QSet<QString> layers;
        for (const auto &[id, label] : labels)
            layers.insert(label.layer);
        QVERIFY2(layers.contains(QStringLiteral("road-name")), qPrintable(QStringList(layers.values()).join(',')));
        QVERIFY(layers.contains(QStringLiteral("waterway-name")));
        // Any one of the place layers will do, since which names win a spot depends on the
        // placement.
        QVERIFY(layers.contains(QStringLiteral("place-neighbourhood")) || layers.contains(QStringLiteral("place-village"))
            || layers.contains(QStringLiteral("place-town")));
        QVERIFY(labels.size() >= 10);
        const QStringList overlaps = f.overlaps();
        QVERIFY2(overlaps.isEmpty(), qPrintable(overlaps.join(QStringLiteral("; "))));

        // Labels first: a query at a road name starts with that road's label layer.
        for (const auto &[id, label] : labels) {
            if (label.layer != QStringLiteral("road-name"))
                continue;
            // The query area is the single point of the label's anchor, where the road itself is
            // likely to answer too; the label has to come before it.
            const auto features = f.layer->queryRenderedFeatures(vme::HitArea({ label.anchor }));
            QVERIFY(!features.empty());
            QCOMPARE(features.front().layerId, QStringLiteral("road-name"));
            QCOMPARE(features.front().properties->find(QStringLiteral("name"))->string(), label.text);
            // One road name is enough. The check on the layers above makes sure there is at least
            // one.
            break;
        }
    }

    // A layer whose tiles come from the rendered-result cache runs no raster job, commits the cached candidates
    // through symbols jobs and draws the same labels.
    // With a label fade duration, labels fade in over it on the layer's clock, and the labels of tiles that leave
    // the view stay as ghosts that fade out, their ids held until the fade is over; the zero duration shows and
    // drops labels at once and parks no ghost.
    void labelsFadeOnTheMap_data()
    {
        QTest::addColumn<int>("fadeMs");
        QTest::newRow("300 ms") << 300;
        QTest::newRow("zero") << 0;
    }
    void labelsFadeOnTheMap()
    {
        QFETCH(int, fadeMs);
        LabelFixture f(QStringLiteral("labels-fade-%1").arg(++uniqueNumber), nullptr, std::chrono::milliseconds(fadeMs));
        const MapCamera camera = f.camera(15.4);
        f.settle(camera);
        // Without a fade, labels must be there right after settling. With one, the checks below
        // look at them.
        QVERIFY(!f.layer->labelPainter().drawnLabels().isEmpty() || fadeMs > 0);
        // The list must not be empty, because all_of holds for an empty list and would pass with
        // no label drawn.
        const auto all = [&](double opacity) {
            const QList<double> values = f.opacities();
            return !values.isEmpty() && std::all_of(values.begin(), values.end(), [&](double v) { return v == opacity; });
        };
        if (fadeMs > 0) {
            // Nothing of the fade has passed on the layer's clock: every label is still transparent.
            QVERIFY(std::all_of(f.opacities().begin(), f.opacities().end(), [](double v) { return v == 0; }));
            QVERIFY(f.layer->labelPainter().hasActiveFades());
            // Half of the 300 ms, so an even fade stands at exactly 0.5; the second step of 150 ms
            // completes it.
            f.clock.advance(std::chrono::milliseconds(150));
            f.frame(camera);
            QVERIFY(all(0.5));
            f.clock.advance(std::chrono::milliseconds(150));
            f.frame(camera);
        }
        // Reached by both rows: after the full fade, or straight after settling when the duration
        // is zero.
        QVERIFY(all(1));
        QVERIFY(!f.layer->labelPainter().hasActiveFades());
        // Far away: every tile leaves the grid.
        const MapCamera away = f.camera(15.4, LatLng { 41.6, -0.9 });
        f.layer->build(away);
        f.frame(away);
        // The tiles have left the view. Their labels may linger as ghosts only if there is a fade
        // to finish.
        QCOMPARE(f.layer->ghostLabelCount() > 0, fadeMs > 0);
        // One millisecond past the end of the fade, so the next frame has no ghost left to hold.
        // In the zero row the clock moves by 1 ms.
        f.clock.advance(std::chrono::milliseconds(fadeMs + 1));
        f.frame(away);
        QCOMPARE(f.layer->ghostLabelCount(), 0);
    }

    // Settles the same view three times under one key: first to fill the cache, then with the same
    // theme object to use it, and last with a new theme object that cannot use the cached
    // candidates.
    void cachedTilesBringTheirLabels()
    {
        const QString key = QStringLiteral("labels-cached-%1").arg(++uniqueNumber);
        const MapCamera camera = MapCamera(madrid, 15.4, 0, QSizeF(900, 640));
        std::map<int, DrawnLabel> first;
        std::shared_ptr<vme::Theme> theme;
        {
            LabelFixture f(key);
            f.settle(camera);
            first = f.drawn();
            // Keeps the theme alive after its fixture is gone, since the cached candidates point
            // into it and are reused only for this very object.
            theme = f.layer->options().theme;
        }
        QVERIFY(first.size() >= 10);
        LabelFixture again(key, theme);
        again.settle(camera);
        int withSymbols = 0;
        for (const auto &[tileKey, tile] : again.layer->currentTiles())
            withSymbols += vme::symbolCount(tile->symbols) > 0 ? 1 : 0;
        QVERIFY(withSymbols > 0);
        // Each tile with labels costs one symbols job and tiles without any cost none, so an equal
        // count shows that nothing was rastered again.
        QCOMPARE(again.layer->jobsRun(), std::int64_t(withSymbols));
        // Compares labels by text and position and leaves the ids out, as each layer hands out its
        // own. Sorting removes the order of the ids.
        const auto placesOf = [](const std::map<int, DrawnLabel> &labels) {
            QStringList out;
            for (const auto &[id, label] : labels)
                out << QStringLiteral("%1 at %2, %3").arg(label.text).arg(label.anchor.x()).arg(label.anchor.y());
            out.sort();
            return out;
        };
        QCOMPARE(placesOf(again.drawn()), placesOf(first));

        // Another theme object of the same style lays the tiles out anew: cached candidates point into their own.
        theme.reset();
        LabelFixture fresh(key);
        fresh.settle(camera);
        // More jobs than there are tiles with labels means that tiles were rendered again and not
        // just given their symbols.
        QVERIFY(fresh.layer->jobsRun() > std::int64_t(withSymbols));
        QCOMPARE(placesOf(fresh.drawn()), placesOf(first));
    }

    // Panning across tile borders moves every label with the map, and none that stays well inside the view goes.
    void labelsStayPutWhilePanning()
    {
        LabelFixture f;
        MapCamera camera = f.camera(15.4);
        f.settle(camera);
        auto before = f.drawn();
        QVERIFY(before.size() >= 10);
        // How far labels should move on screen per step: left and up. The camera centre goes the
        // opposite way, which is why the step is subtracted from it.
        const QPointF step(-90, -55);
        int crossings = 0;
        for (int i = 0; i < 6; ++i) {
            const QPointF world = camera.centerWorld() - step;
            const MapCamera next = camera.withCenter(MapCamera::unproject(world, camera.zoom()));
            // A zoom 15 tile is 256 * 2^0.4, about 338 px, wide at zoom 15.4. The six steps cover
            // 540 px, so the centre passes into another column at least once.
            const int before0 = int(std::floor(camera.centerWorld().x() / (256 * std::exp2(15.4 - 15))));
            const int after0 = int(std::floor(next.centerWorld().x() / (256 * std::exp2(15.4 - 15))));
            crossings += before0 != after0;
            camera = next;
            f.settle(camera);
            const auto after = f.drawn();
            int kept = 0;
            for (const auto &[id, label] : before) {
                const QPointF expected = label.anchor + step;
                const auto it = after.find(id);
                // Labels within 150 px of an edge may go, because part of them or of their
                // neighbours leaves the view. In this 900 x 640 view the strict part is x from 150
                // to 750 and y from 150 to 490.
                const bool wellInside = expected.x() > 150 && expected.x() < f.size.width() - 150 && expected.y() > 150
                    && expected.y() < f.size.height() - 150;
                if (it == after.end()) {
                    QVERIFY2(!wellInside, qPrintable(QStringLiteral("%1 went at step %2").arg(label.text).arg(i)));
                    continue;
                }
                ++kept;
                // An id that comes back with another text would mean it was handed to a different
                // label.
                QCOMPARE(it->second.text, label.text);
                QVERIFY2(std::abs(it->second.anchor.x() - expected.x()) < 0.01
                        && std::abs(it->second.anchor.y() - expected.y()) < 0.01,
                    qPrintable(QStringLiteral("%1 moved by (%2, %3)")
                                   .arg(label.text)
                                   .arg(it->second.anchor.x() - label.anchor.x())
                                   .arg(it->second.anchor.y() - label.anchor.y())));
            }
            // Without this the step would pass even if every label had been given a new id, as
            // long as none was well inside.
            QVERIFY(kept > 0);
            const QStringList overlaps = f.overlaps();
            QVERIFY2(overlaps.isEmpty(), qPrintable(overlaps.join(QStringLiteral("; "))));
            // Each step is compared with the one before it, so labels that came into view on the
            // way are followed too.
            before = after;
        }
        // Makes sure the pan really crossed a tile border, without which the test would prove
        // little.
        QVERIFY(crossings > 0);
    }

    // Through a zoom step to the next tile level the place names keep their ids and their geographic places (within
    // the rounding of the finer data tile's coordinates).
    void placeNamesStayThroughAZoomStep()
    {
        LabelFixture f;
        // The two zooms lie on either side of 15, so the small step of 0.2 changes the tile level.
        const MapCamera coarse = f.camera(14.9);
        f.settle(coarse);
        const auto before = f.drawn();
        const MapCamera fine = f.camera(15.1);
        f.settle(fine);
        const auto after = f.drawn();
        // Both cameras look at the same place, so the middle of the screen stays put and
        // everything else moves away from it.
        const QPointF c(f.size.width() / 2.0, f.size.height() / 2.0);
        const double k = std::exp2(0.2);
        int points = 0, kept = 0;
        for (const auto &[id, label] : before) {
            // Place names come last in the style and are placed first; names of lower layers may give way to
            // road names laid out anew for the finer level.
            if (label.alongLine || !label.layer.startsWith(QStringLiteral("place-")))
                continue;
            // The scale is 2^0.2, about 1.149: a label 100 px right of the middle is expected
            // about 115 px right of it.
            const QPointF expected = c + (label.anchor - c) * k;
            const bool wellInside = expected.x() > 150 && expected.x() < f.size.width() - 150 && expected.y() > 150
                && expected.y() < f.size.height() - 150;
            // Counts the place names looked at, and `kept` those found again, so the minimums at
            // the end can tell a real pass from an empty loop.
            ++points;
            const auto it = after.find(id);
            if (it == after.end()) {
                QVERIFY2(!wellInside, qPrintable(label.text + QStringLiteral(" went")));
                continue;
            }
            ++kept;
            QCOMPARE(it->second.text, label.text);
            // Half a pixel is allowed here, against 0.01 px when panning, because the anchor may
            // now come from a tile with differently rounded coordinates.
            QVERIFY2(std::abs(it->second.anchor.x() - expected.x()) < 0.5
                    && std::abs(it->second.anchor.y() - expected.y()) < 0.5,
                qPrintable(label.text));
        }
        QVERIFY(points >= 3);
        QVERIFY(kept >= 3);
        const QStringList overlaps = f.overlaps();
        QVERIFY2(overlaps.isEmpty(), qPrintable(overlaps.join(QStringLiteral("; "))));
    }
};

// Hands the test to the runner, which owns the object and deletes it after its run.
QObject *createLayerLabelsTest()
{
    return new LayerLabelsTest;
}

#include "test_layer_labels.moc"
