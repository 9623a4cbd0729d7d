// Label placement speed, each figure beside a bare baseline of the same work in the same run; the ratio is the
// figure that counts from run to run.
//   placement: a dense urban view at 1920 × 1080 (about 2,000 candidates), goal within 2 ms per frame; baseline:
//     the same text boxes tested and inserted into a plain 128-pixel grid with no rules, memory or identity.
//   layout: SymbolLayouter.layout of a dense tile, goal within 4 ms; baseline: the same features walked and their
//     points transformed, reading the name property, without expressions.
//   identity: LabelIdentityIndex.assign of 500 candidates, goal within 1 ms; baseline: a plain hash lookup by text.
//   drawing: the placed labels of a 1280 × 800 street view with halos from a warm glyph atlas, painted with
//     antialiasing on as the map view paints, at pixel ratio 1 and 2, north up, rotated 30° and rotated 90° (every
//     street label then runs vertically); goal at most 1.3 times the baseline and under 4 ms at ratio 2, and
//     placement of the same view under 2 ms; baseline: the same glyph sprites blitted from the same atlas pages
//     with the same transforms by plain image draws, with nothing else. Both sides draw on a freshly cleared target;
//     the clearing is timed apart.
//   on screen: the same labels of each drawing case with the view's clearing, painted as on a widget (a painter
//     whose device is not an image) against painted into a kept image of the view and copied onto the widget, as
//     the map view paints; both figures and their ratio.
//   target pages: the same drawing into the view's kind of image (huge pages where offered) against into an
//     ordinary image, both figures, their ratio, and how much of the view's image lies on huge pages.
//   atlas: the glyph atlas's bytes (pages and their tinted copies) after the drawing cases, beside its page bytes.
//
//   bench_engine_labels [--placement | --drawing]    (the dense view's placement alone, or the drawing cases alone)

#include "label_fixtures.h"
#include "label_scenes.h"

#include "labels/label_identity_index.h"
#include "labels/symbol_layouter.h"
#include "platform/map_view/huge_page_image.h"
#include "render/display_tile_data.h"
#include "text/drawable_symbol.h"
#include "text/glyph_source.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace vme;
using namespace labelfixtures;

namespace {

// The median of the runs, in milliseconds.
double medianMs(int runs, const std::function<void()> &work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void report(const char *what, double ms, double baseline, double goalMs)
{
    std::printf("%-34s %8.3f ms   baseline %8.3f ms   ratio %6.2f   goal %.1f ms %s\n", what, ms, baseline,
        baseline > 0 ? ms / baseline : 0.0, goalMs, ms <= goalMs ? "met" : "NOT MET");
}

// A plain grid of 128-pixel cells covering the view with a margin.
struct BareGrid
{
    int columns, rows;
    std::vector<std::vector<QRectF>> cells;
    BareGrid(QSizeF size)
        : columns(int((size.width() + 1024) / 128) + 1),
          rows(int((size.height() + 1024) / 128) + 1),
          cells(std::size_t(columns * rows))
    { }
    void clear()
    {
        for (auto &c : cells)
            c.clear();
    }
    template<typename F> bool each(const QRectF &b, F f)
    {
        const int c0 = std::clamp(int((b.left() + 512) / 128), 0, columns - 1);
        const int c1 = std::clamp(int((b.right() + 512) / 128), 0, columns - 1);
        const int r0 = std::clamp(int((b.top() + 512) / 128), 0, rows - 1);
        const int r1 = std::clamp(int((b.bottom() + 512) / 128), 0, rows - 1);
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c)
                if (!f(cells[std::size_t(r * columns + c)]))
                    return false;
        return true;
    }
    bool place(const QRectF &b)
    {
        const bool free = each(b, [&](const std::vector<QRectF> &cell) {
            for (const QRectF &o : cell)
                if (CollisionIndex::collides(b, o))
                    return false;
            return true;
        });
        if (free)
            each(b, [&](std::vector<QRectF> &cell) {
                cell.push_back(b);
                return true;
            });
        return free;
    }
};

// The city style as the application draws its streets: the application's SDF font and white halos.
QString drawingStyle()
{
    return QStringLiteral(R"({"version": 8, "name": "city", "sources": {"base": {"type": "vector"}},
        "layers": [
        {"id": "road-name", "type": "symbol", "source": "base", "source-layer": "roads",
         "layout": {"text-field": "{name}", "symbol-placement": "line", "text-size": 12, "symbol-spacing": 200,
                    "text-font": ["Quorvane Sans Regular"]},
         "paint": {"text-color": "#333344", "text-halo-color": "#ffffff", "text-halo-width": 1.5}},
        {"id": "place-name", "type": "symbol", "source": "base", "source-layer": "places",
         "layout": {"text-field": "{name}", "text-size": 14, "text-font": ["Quorvane Sans Regular"],
                    "text-variable-anchor": ["top", "bottom", "left", "right"], "text-radial-offset": 0.5},
         "paint": {"text-color": "#222222", "text-halo-color": "#ffffff", "text-halo-width": 1.5}}
        ]})");
}

// The bare glyph blit: every sprite of the drawn labels from its atlas page, with its transform, by plain image
// draws (no tint, placement, sorting or antialiasing).
void blitSprites(QPainter &painter, const QList<DrawableSymbol> &drawables)
{
    const QTransform base = painter.worldTransform();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    for (const DrawableSymbol &d : drawables) {
        if (!d.spriteBatches)
            continue;
        for (const SpriteBatch &batch : *d.spriteBatches) {
            const QImage &page = batch.atlas ? batch.atlas->pageImage(batch.cell.page) : batch.image;
            for (int i = 0; i < batch.size(); ++i) {
                const float *t = batch.transforms.constData() + i * 4;
                const float *r = batch.rects.constData() + i * 4;
                painter.setWorldTransform(QTransform(t[0], t[1], -t[1], t[0], t[2], t[3]) * base);
                painter.drawImage(QPointF(0, 0), page, QRectF(r[0], r[1], r[2] - r[0], r[3] - r[1]));
            }
        }
    }
    painter.setWorldTransform(base);
}

struct DrawingCase
{
    const char *name;
    double ratio;
    double degrees;
};

// Label drawing of a street view at a pixel ratio and rotation against the bare blit of its sprites, and the
// view's placement time.
void benchDrawing(const DrawingCase &c, LabelPainter &painter, const Theme &theme,
    const std::vector<std::pair<TileKey, SymbolList>> &tiles, LabelIdentityIndex &identity)
{
    const QSizeF view(1280, 800);
    const double theta = c.degrees * M_PI / 180;
    const QPointF centre(view.width() / 2, view.height() / 2);
    QList<PlacedSymbol> candidates;
    for (const auto &[key, symbols] : tiles) {
        const LabelIds ids = identity.assign(key, symbols, {});
        // Tiles of a 6 × 4 block around the view's centre, turned with the camera.
        const QPointF d((key.x - 4000) * 256.0 - 768 + 128, (key.y - 3000) * 256.0 - 512 + 112);
        const QPointF origin = centre
            + QPointF(
                d.x() * std::cos(theta) - d.y() * std::sin(theta), d.x() * std::sin(theta) + d.y() * std::cos(theta));
        for (qsizetype i = 0; i < symbols.size(); ++i)
            candidates.append(placed(symbols[i], ids[i], int(candidates.size()), origin, 1, theta));
    }
    // The kind of image the map view paints its frames into (on huge pages where the system offers them).
    QImage target = quorvane::hugePageImage((view * c.ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(c.ratio);
    bool translucent = false;
    qint64 now = 0;
    QList<DrawableSymbol> drawables;
    const auto frame = [&](bool timedDraw) {
        drawables = painter.placeFrame({}, now += 16000, 0, view, 14, candidates, translucent);
        target.fill(Qt::white);
        QPainter p(&target);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        (void)timedDraw;
        painter.draw(p, drawables, false, c.ratio);
    };
    // Warm the atlas and the placement memory.
    for (int i = 0; i < 5; ++i)
        frame(false);
    const double placement
        = medianMs(31, [&] { drawables = painter.placeFrame({}, now += 16000, 0, view, 14, candidates, translucent); });
    // One side's time on a freshly cleared target: the clearing (the same for both sides, and no label drawing)
    // is left out of the time and reported on its own.
    const auto onClearedTarget = [&](const std::function<void(QPainter &)> &work) {
        std::vector<double> times;
        for (int i = 0; i < 3; ++i) {
            target.fill(Qt::white);
            QPainter p(&target);
            QElapsedTimer timer;
            timer.start();
            work(p);
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        std::sort(times.begin(), times.end());
        return times[1];
    };
    // Alternating rounds, so that both sides meet the same load from other work on the machine.
    std::vector<double> drawTimes, blitTimes, ratios;
    for (int round = 0; round < 21; ++round) {
        const double draw = onClearedTarget([&](QPainter &p) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.draw(p, drawables, false, c.ratio);
        });
        const double blit = onClearedTarget([&](QPainter &p) { blitSprites(p, drawables); });
        drawTimes.push_back(draw);
        blitTimes.push_back(blit);
        ratios.push_back(draw / blit);
    }
    const auto median = [](std::vector<double> values) {
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        return values[values.size() / 2];
    };
    const double clearMs = medianMs(21, [&] { target.fill(Qt::white); });
    const double drawMs = median(drawTimes), blitMs = median(blitTimes), ratio = median(ratios);
    int sprites = 0;
    for (const DrawableSymbol &d : std::as_const(drawables))
        if (d.spriteBatches)
            for (const SpriteBatch &b : *d.spriteBatches)
                sprites += b.size();
    const bool ratioMet = ratio <= 1.3;
    const bool timeMet = c.ratio < 2 || drawMs < 4;
    std::printf("drawing %-26s %8.3f ms   baseline %8.3f ms   ratio %6.2f   goal 1.3%s %s   (%lld labels, %d "
                "sprites)\n",
        c.name, drawMs, blitMs, ratio, c.ratio >= 2 ? ", 4.0 ms" : "", ratioMet && timeMet ? "met" : "NOT MET",
        qint64(drawables.size()), sprites);
    std::printf(
        "clearing the target %-14s %8.3f ms   (before each draw and blit, outside their times)\n", c.name, clearMs);
    std::printf("placement %-24s %8.3f ms   goal 2.0 ms %s\n", c.name, placement, placement < 2 ? "met" : "NOT MET");

    // Target pages: the same drawing into the view's image against into an ordinary image of the same size (both
    // freshly cleared, alternating rounds), and how much of the view's image lies on huge pages.
    {
        QImage ordinary((view * c.ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        ordinary.setDevicePixelRatio(c.ratio);
        const auto drawInto = [&](QImage &image) {
            std::vector<double> times;
            for (int i = 0; i < 3; ++i) {
                image.fill(Qt::white);
                QPainter p(&image);
                p.setRenderHint(QPainter::Antialiasing);
                p.setRenderHint(QPainter::SmoothPixmapTransform);
                QElapsedTimer timer;
                timer.start();
                painter.draw(p, drawables, false, c.ratio);
                times.push_back(double(timer.nsecsElapsed()) / 1e6);
            }
            std::sort(times.begin(), times.end());
            return times[1];
        };
        std::vector<double> viewTimes, ordinaryTimes, pageRatios;
        for (int round = 0; round < 21; ++round) {
            const double inView = drawInto(target);
            const double inOrdinary = drawInto(ordinary);
            viewTimes.push_back(inView);
            ordinaryTimes.push_back(inOrdinary);
            pageRatios.push_back(inView / inOrdinary);
        }
        const quorvane::PageBacking backing = quorvane::pageBackingOf(target.constBits());
        std::printf("target pages %-21s %8.3f ms into the view's image   %8.3f ms into an ordinary image   ratio "
                    "%6.2f   (%.1f of %.1f MiB on huge pages%s)\n",
            c.name, median(viewTimes), median(ordinaryTimes), median(pageRatios),
            double(backing.hugePageBytes) / (1 << 20), double(backing.regionBytes) / (1 << 20),
            backing.hugePagesAdvised ? "" : ", not advised");
    }

    // On screen: a painter on a widget paints onto the window's pixels without the image being its device, as a
    // painter on a pixmap does; the map view instead paints into a kept image of the view and copies that onto the
    // widget. Both sides clear the view and draw the same labels onto the same pixmap; the image side also copies.
    QPixmap screen((view * c.ratio).toSize());
    screen.setDevicePixelRatio(c.ratio);
    std::vector<double> directTimes, throughTimes, screenRatios;
    for (int round = 0; round < 21; ++round) {
        const double direct = medianMs(3, [&] {
            QPainter p(&screen);
            p.fillRect(QRectF(QPointF(0, 0), view), Qt::white);
            p.setRenderHint(QPainter::Antialiasing);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.draw(p, drawables, false, c.ratio);
        });
        const double through = medianMs(3, [&] {
            {
                QPainter p(&target);
                p.fillRect(QRectF(QPointF(0, 0), view), Qt::white);
                p.setRenderHint(QPainter::Antialiasing);
                p.setRenderHint(QPainter::SmoothPixmapTransform);
                painter.draw(p, drawables, false, c.ratio);
            }
            QPainter p(&screen);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawImage(QPointF(0, 0), target);
        });
        directTimes.push_back(direct);
        throughTimes.push_back(through);
        screenRatios.push_back(through / direct);
    }
    const double directMs = median(directTimes), throughMs = median(throughTimes);
    std::printf("on screen %-24s %8.3f ms through the view's image + copy   %8.3f ms painted on the widget   "
                "ratio %6.2f\n",
        c.name, throughMs, directMs, median(screenRatios));
}

// The drawing cases with the application's glyphs and halos, and the glyph atlas's memory after them.
void drawingCases()
{
    auto drawingTheme = themeOf(drawingStyle());
    LabelPainter labels;
    auto glyphs = labelharness::resourceGlyphSource();
    labels.setGlyphSource(glyphs);
    std::vector<std::pair<TileKey, SymbolList>> tiles;
    for (int tx = 0; tx < 6; ++tx) {
        for (int ty = 0; ty < 4; ++ty) {
            const TileKey key(14, 4000 + tx, 3000 + ty);
            SymbolList symbols = citySymbols(key, std::uint32_t(tx * 4 + ty), *drawingTheme, 14);
            for (const auto &symbol : std::as_const(symbols))
                labelharness::loadRanges(*glyphs, QStringLiteral("Quorvane Sans Regular"), symbol->text);
            tiles.emplace_back(key, std::move(symbols));
        }
    }
    LabelIdentityIndex drawingIds;
    for (const DrawingCase &c : { DrawingCase { "ratio 1", 1, 0 }, DrawingCase { "ratio 2", 2, 0 },
             DrawingCase { "ratio 2, rotated 30", 2, 30 }, DrawingCase { "ratio 2, vertical roads", 2, 90 } })
        benchDrawing(c, labels, *drawingTheme, tiles, drawingIds);
    std::printf("glyph atlas: %.1f MiB in all, %.1f MiB of pages (%d pages)\n",
        double(labels.atlas().byteSize()) / (1 << 20), double(labels.atlas().pageBytes()) / (1 << 20),
        labels.atlas().pageCount());
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    labelharness::pinDefaultFont();
    // --drawing: only the drawing cases (for profiling them alone).
    if (app.arguments().contains(QStringLiteral("--drawing"))) {
        drawingCases();
        return 0;
    }
    auto theme = themeOf(cityStyle());

    // ---- a dense urban view: 8 × 5 display tiles at zoom 13 of one street grid each
    const QSizeF view(1920, 1080);
    LabelIdentityIndex identity;
    QList<PlacedSymbol> candidates;
    for (int tx = 0; tx < 8; ++tx) {
        for (int ty = 0; ty < 5; ++ty) {
            const TileKey key(13, 4000 + tx, 3000 + ty);
            const SymbolList symbols = citySymbols(key, std::uint32_t(tx * 5 + ty), *theme, 12);
            const LabelIds ids = identity.assign(key, symbols, {});
            for (qsizetype i = 0; i < symbols.size(); ++i)
                candidates.append(
                    placed(symbols[i], ids[i], int(candidates.size()), QPointF(tx * 256.0 - 64, ty * 256.0 - 100)));
        }
    }
    LabelPainter painter;
    // Warm the text caches and the placement memory.
    bool translucent = false;
    QList<DrawableSymbol> placedLabels;
    qint64 now = 0;
    for (int i = 0; i < 5; ++i)
        placedLabels = painter.placeFrame({}, now += 16000, 0, view, 12, candidates, translucent);
    // The boxes the bare grid tests: each candidate's text box at its anchor.
    std::vector<QRectF> boxes;
    for (const PlacedSymbol &p : std::as_const(candidates)) {
        const auto &memo = p.symbol->textStyle;
        const auto *text = memo ? painter.textCache().peek(memo->textKey) : nullptr;
        const QSizeF s = text ? (*text)->size * 0.8 : QSizeF(60, 14);
        boxes.push_back(QRectF(p.anchor.x() - s.width() / 2, p.anchor.y() - s.height() / 2, s.width(), s.height())
                            .adjusted(-2, -2, 2, 2));
    }
    std::printf("dense view: %lld candidates, %lld placed\n", qint64(candidates.size()), qint64(placedLabels.size()));
    const double placement = medianMs(
        40, [&] { placedLabels = painter.placeFrame({}, now += 16000, 0, view, 12, candidates, translucent); });
    BareGrid grid(view);
    int bare = 0;
    const double bareMs = medianMs(40, [&] {
        grid.clear();
        bare = 0;
        for (const QRectF &b : boxes)
            bare += grid.place(b) ? 1 : 0;
    });
    report("placement per frame", placement, bareMs, 2);
    // --placement: only the dense view's placement (for profiling it alone, e.g. under callgrind).
    if (app.arguments().contains(QStringLiteral("--placement")))
        return 0;

    // ---- layout of a dense tile
    const TileKey denseKey(13, 4100, 3100);
    DisplayTileData dense;
    dense.key = denseKey;
    const auto denseTile = prepareTile(cityTile(80, 3), denseKey);
    dense.sources.insert(QStringLiteral("base"), denseTile);
    SymbolList laidOut;
    const double layoutMs = medianMs(20, [&] { laidOut = SymbolLayouter::layout(dense, false, *theme, 12); });
    std::size_t walked = 0;
    const double walkMs = medianMs(20, [&] {
        walked = 0;
        for (const auto &[name, layer] : denseTile->sourceLayers) {
            for (const PreparedFeature &f : layer->features) {
                const Value *v = f.properties.find(QStringLiteral("name"));
                const QString text = v && v->isString() ? v->string() : QString();
                for (const auto &ring : *f.rings)
                    for (std::size_t i = 0; i + 1 < ring.size(); i += 2)
                        walked += (ring[i] * 0.0625 + ring[i + 1] * 0.0625 > -1e9) ? 1 : 0;
                walked += std::size_t(text.size());
            }
        }
    });
    std::printf("dense tile: %lld candidates\n", qint64(laidOut.size()));
    report("layout of a dense tile", layoutMs, walkMs, 4);

    // ---- label ids of 500 candidates
    SymbolList five(laidOut.begin(), laidOut.begin() + std::min<qsizetype>(500, laidOut.size()));
    while (five.size() < 500)
        five.append(laidOut[five.size() % laidOut.size()]);
    LabelIdentityIndex ids;
    LabelIds previous;
    const double assignMs = medianMs(50, [&] { previous = ids.assign(denseKey, five, previous); });
    QHash<QString, int> plain;
    int hits = 0;
    const double hashMs = medianMs(50, [&] {
        hits = 0;
        for (const auto &s : std::as_const(five)) {
            auto it = plain.find(s->text);
            if (it == plain.end())
                plain.insert(s->text, int(plain.size()));
            else
                ++hits;
        }
    });
    report("assign of 500 candidates", assignMs, hashMs, 1);

    drawingCases();
    return (walked > 0 && bare >= 0 && hits >= 0) ? 0 : 1;
}
