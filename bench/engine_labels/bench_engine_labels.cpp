// Label placement speed, each figure beside a bare baseline of the same work in the same run; the ratio is the
// figure that counts from run to run.
//   placement: a dense urban view at 1920 × 1080 (about 2,000 candidates), goal within 2 ms per frame; baseline:
//     the same text boxes tested and inserted into a plain 128-pixel grid with no rules, memory or identity.
//   layout: SymbolLayouter.layout of a dense tile, goal within 4 ms; baseline: the same features walked and their
//     points transformed, reading the name property, without expressions.
//   identity: LabelIdentityIndex.assign of 500 candidates, goal within 1 ms; baseline: a plain hash lookup by text.

#include "label_fixtures.h"
#include "label_scenes.h"

#include "labels/label_identity_index.h"
#include "labels/symbol_layouter.h"
#include "render/display_tile_data.h"

#include <QElapsedTimer>
#include <QGuiApplication>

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

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    labelharness::pinDefaultFont();
    auto theme = themeOf(cityStyle());

    // ---- a dense urban view: 8 × 5 display tiles at zoom 13 of one street grid each
    const QSizeF view(1920, 1080);
    LabelIdentityIndex identity;
    QList<PlacedSymbol> candidates;
    for (int tx = 0; tx < 8; ++tx) {
        for (int ty = 0; ty < 5; ++ty) {
            const TileKey key(13, 4000 + tx, 3000 + ty);
            DisplayTileData d;
            d.key = key;
            d.sources.insert(QStringLiteral("base"), prepareTile(cityTile(8, std::uint32_t(tx * 5 + ty)), key));
            const SymbolList symbols = SymbolLayouter::layout(d, false, *theme, 12);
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
    return (walked > 0 && bare >= 0 && hits >= 0) ? 0 : 1;
}
