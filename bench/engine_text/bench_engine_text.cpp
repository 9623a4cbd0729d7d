// Label drawing speed: 400 labels with halos drawn from a warm glyph atlas, beside Qt drawing the same strings
// twice (halo and fill) with QStaticText, in the same run. Goal: at most 1.5 times Qt's time. Also counts the text
// layouts of a repeated identical frame (goal 0) and prints the SDF shaper's throughput.

#include "label_scenes.h"

#include "text/glyph_script.h"
#include "text/glyph_shaper.h"
#include "text/glyph_source.h"
#include "text/label_painter.h"
#include "text/symbol_instance.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QStaticText>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace vme;

namespace {

// Measures how fast LabelPainter draws 400 haloed labels compared with QStaticText drawing the
// same strings twice. Glyph ranges are loaded and one frame is drawn first, so the timed frames
// find a filled atlas; a second identical frame shows whether any text is laid out again. Both
// sides then take turns for 31 rounds on one target image, and the median ratio is printed. A last
// loop times shapeGlyphs alone, using the ranges loaded at the start.
const QString regular = QStringLiteral("Quorvane Sans Regular");

QStringList names()
{
    const QStringList streets { "Calle Mayor", "Avenida de América", "Paseo del Prado", "Gran Vía", "Calle de Alcalá",
        "Ronda de Toledo", "Plaza Mayor", "Calle Serrano", "Autovía A-6", "Carretera M-30", "Calle Princesa",
        "Paseo de la Castellana", "Calle Atocha", "Calle Goya", "Río Manzanares", "Calle Velázquez" };
    QStringList out;
    // 16 streets and 25 numbers have no common factor, so the pairs repeat only after 400 steps
    // and all labels differ. Index 16 is "Calle Mayor 16" and index 25 is "Carretera M-30 0".
    // Other counts could bring duplicates, which would need less layout work.
    for (int i = 0; i < 400; ++i)
        out.append(streets[i % streets.size()] + QStringLiteral(" %1").arg(i % 25));
    return out;
}

// Centre of label i in a grid of 8 columns and 50 rows: i = 9 gives (240, 28). The last row is at
// y = 796, inside the 820-high target.
QPointF spot(int i)
{
    return QPointF(20 + (i % 8) * 160 + 60, 12 + (i / 8) * 16);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    labelharness::pinDefaultFont();
    const QStringList texts = names();
    const QSize size(1320, 820);

    LabelPainter painter;
    auto source = labelharness::resourceGlyphSource();
    painter.setGlyphSource(source);
    // Done before the first frame, as drawing and the shaper test at the end both rely on these
    // glyphs being present.
    for (const QString &text : texts)
        labelharness::loadRanges(*source, regular, text);
    const auto values = TextStyleValues::make(Color(0.1, 0.1, 0.15, 1), Color(1, 1, 1, 1), 1, 2, 0, 14, { regular });
    // The instances are made once and reused by every frame, so a repeated frame asks for the same
    // text on the same objects.
    QList<std::shared_ptr<SymbolInstance>> instances;
    for (const QString &text : texts) {
        auto instance = std::make_shared<SymbolInstance>();
        instance->text = text;
        instance->glyphShapeable = isGlyphShapeable(text);
        instances.append(instance);
    }
    auto frameDrawables = [&] {
        QList<DrawableSymbol> drawables;
        drawables.reserve(instances.size());
        for (int i = 0; i < instances.size(); ++i) {
            DrawableSymbol d;
            d.text = painter.lookupText(*instances[i], values, 12, QStringLiteral("center"));
            d.placed.symbol = instances[i];
            d.placed.order = i;
            d.textScale = 14.0 / 16;
            // The layout's size is scaled by 14/16 before centring, so a layout 160 wide takes up
            // 140 and starts 70 left of its spot.
            const QSizeF extent = d.text->size * d.textScale;
            d.textRect = QRectF(spot(i) - QPointF(extent.width() / 2, extent.height() / 2), extent);
            d.textAnchor = spot(i);
            drawables.append(d);
        }
        return drawables;
    };

    QImage target(size, QImage::Format_ARGB32_Premultiplied);
    // Warm the caches and the atlas.
    {
        // The braces end the QPainter before another one is opened on the same image.
        auto drawables = frameDrawables();
        QPainter p(&target);
        painter.draw(p, drawables, false, 1);
    }
    const int layoutsBefore = painter.layoutCount();
    {
        auto drawables = frameDrawables();
        QPainter p(&target);
        painter.draw(p, drawables, false, 1);
    }
    // The first frame has already done its layouts, so this counts just those the second,
    // identical frame caused.
    const int repeatedLayouts = painter.layoutCount() - layoutsBefore;

    QFont font = QGuiApplication::font();
    font.setPixelSize(14);
    QList<QStaticText> statics;
    for (const QString &text : texts) {
        QStaticText s(text);
        // Prepared with the same font that timeQt sets, so the layout is done here and not in the
        // first timed draw.
        s.prepare(QTransform(), font);
        statics.append(s);
    }

    const int frames = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    auto timeLabels = [&] {
        QElapsedTimer timer;
        timer.start();
        for (int f = 0; f < frames; ++f) {
            target.fill(Qt::white);
            // Looking up the texts and building the drawables is part of the timed label work.
            auto drawables = frameDrawables();
            QPainter p(&target);
            painter.draw(p, drawables, false, 1);
        }
        return timer.nsecsElapsed() / 1e6 / frames;
    };
    auto timeQt = [&] {
        QElapsedTimer timer;
        timer.start();
        for (int f = 0; f < frames; ++f) {
            target.fill(Qt::white);
            QPainter p(&target);
            p.setFont(font);
            for (int i = 0; i < statics.size(); ++i) {
                const QPointF at = spot(i) - QPointF(statics[i].size().width() / 2, statics[i].size().height() / 2);
                p.setPen(Qt::white);
                p.drawStaticText(at, statics[i]);
                p.setPen(QColor(25, 25, 38));
                p.drawStaticText(at, statics[i]);
            }
        }
        return timer.nsecsElapsed() / 1e6 / frames;
    };
    // Short alternating rounds, so that both sides meet the same load from other work on the machine; the median
    // of the rounds' ratios is reported, with each side's median time.
    timeLabels();
    timeQt();
    const int rounds = 31;
    std::vector<double> labelTimes, qtTimes, ratios;
    for (int round = 0; round < rounds; ++round) {
        const double l = timeLabels(), q = timeQt();
        labelTimes.push_back(l);
        qtTimes.push_back(q);
        // Ratios are taken within a round, so a slow spell that hits both sides largely cancels
        // out. Rounds of 2/2, 3/1 and 4/4 ms have ratios 1, 3 and 1 with median 1, while dividing
        // the median times would give 1.5.
        ratios.push_back(l / q);
    }
    // Takes a copy because nth_element reorders its input. With 31 rounds it returns the 16th
    // smallest value.
    const auto median = [](std::vector<double> values) {
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        return values[values.size() / 2];
    };
    std::printf("400 labels with halos from a warm atlas: %.3f ms per frame (median of %d rounds of %d frames)\n",
        median(labelTimes), rounds, frames);
    std::printf("QStaticText, same strings twice:        %.3f ms per frame (median of %d rounds of %d frames)\n",
        median(qtTimes), rounds, frames);
    std::printf("ratio %.2f, median of the rounds' ratios (goal at most 1.5)\n", median(ratios));
    std::printf("text layouts in a repeated identical frame: %d (goal 0)\n", repeatedLayouts);

    // Shaper throughput on the loaded ranges.
    const auto range = source->rangeOf(regular, 0);
    const GlyphLookup lookup = [&](char16_t c) -> const SdfGlyph * {
        // Only the first range, code units 0 to 255, is at hand; anything above is reported as
        // having no glyph. The sample strings below stay within it.
        if (c >= 256)
            return nullptr;
        auto it = range->glyphs.constFind(c);
        return it == range->glyphs.cend() ? nullptr : &*it;
    };
    const QStringList ascii { "Calle Mayor 12", "Paseo de la Castellana", "Gran Via", "Autovia A-6 (Madrid-Coruna)" };
    QElapsedTimer timer;
    timer.start();
    qint64 shaped = 0, characters = 0;
    // The clock is checked between passes over the four strings, so the loop overruns 500 ms
    // slightly and the rates use the time measured afterwards.
    while (timer.elapsed() < 500) {
        for (const QString &text : ascii) {
            if (shapeGlyphs(text, lookup, 10.0, 0.5, 0, 1.2))
                ++shaped;
            // Counts the code units of every text tried, whereas shaped counts just those that
            // gave a result.
            characters += text.size();
        }
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("shapeGlyphs: %.0f texts/s, %.1f M code units/s\n", shaped / seconds, characters / seconds / 1e6);
    return 0;
}
