/*
 * Draws map labels into images through the real glyph source and label painter, fed from built-in
 * font assets instead of a map. A scene function builds a Frame, lays texts out, queues them as
 * straight or curved drawables and renders the queue into one image. Glyph loading is
 * asynchronous, so layout first blocks in loadRanges, which pumps the event loop until the ranges
 * stop loading or time runs out. Only the late-range scene skips that wait for its first lookup. A
 * QGuiApplication has to exist before any scene runs, because text and timers depend on it.
 */
#include "label_scenes.h"

#include "style/color.h"
#include "style/logger.h"
#include "style/style_loader.h"
#include "text/glyph_script.h"
#include "text/glyph_source.h"
#include "text/label_painter.h"
#include "text/symbol_instance.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>

#include <qcoro/qcorotimer.h>

#include <cmath>

namespace labelharness {

using namespace vme;

namespace {

// The stack is taken by value because the coroutine can suspend in the delay, after the caller's
// string is gone.
QCoro::Task<QByteArray> loadResourceRange(QString stack, int start, int delayMs)
{
    // Without a delay the coroutine does not suspend here; with one, it resumes only once the
    // event loop fires the timer.
    if (delayMs > 0)
        co_await QCoro::sleepFor(std::chrono::milliseconds(delayMs));
    co_return Loader::loadAsset(
        GlyphSource::glyphRangeUrl(QStringLiteral("assets/maps/fonts/{fontstack}/{range}.pbf"), stack, start));
}

// These names fill the {fontstack} part of the asset path, so they have to match the font folders
// exactly.
const QString regular = QStringLiteral("Quorvane Sans Regular");
const QString bold = QStringLiteral("Quorvane Sans Bold");
const QString italic = QStringLiteral("Quorvane Sans Italic");

// One painter with the queue of labels for its next drawing. Labels are added with straight or
// curved, then render or renderOnto draws them and empties the queue, so a second drawing needs
// new labels.
struct Frame
{
    LabelPainter painter;
    std::shared_ptr<GlyphSource> source;
    QList<DrawableSymbol> drawables;
    // Goes up by one per queued label and is not reset by drawing, so labels of a second drawing
    // continue the numbering.
    int order = 0;

    // Passing false leaves the painter without a source; the caller then has to set one itself, as
    // lateRange does.
    explicit Frame(bool glyphs = true)
    {
        if (glyphs) {
            source = resourceGlyphSource();
            painter.setGlyphSource(source);
        }
    }

    // The opacity here becomes part of the text style; the one given to straight belongs to the
    // drawable, and the two are set independently.
    std::shared_ptr<LaidOutText> layout(const QString &text, const QString &stack, Color colour, Color halo,
        double haloWidth, double haloBlur, double size, bool alongLine = false, double opacity = 1)
    {
        if (source)
            loadRanges(*source, stack, text);
        SymbolInstance instance;
        instance.text = text;
        instance.alongLine = alongLine;
        instance.glyphShapeable = isGlyphShapeable(text);
        const auto values = TextStyleValues::make(colour, halo, opacity, haloWidth, haloBlur, size, { stack });
        return painter.lookupText(instance, values, 10, QStringLiteral("center"));
    }

    // The returned reference points into the queue, so it holds only until the next label is added
    // or the queue is drawn.
    DrawableSymbol &straight(
        const std::shared_ptr<LaidOutText> &text, QPointF at, double size, double angle = 0, double opacity = 1)
    {
        DrawableSymbol d;
        d.placed.order = order++;
        d.text = text;
        // Layout sizes are scaled relative to 16 pixels: a size of 20 gives 1.25 and 13 gives
        // 0.8125.
        d.textScale = size / 16;
        const QSizeF extent = text->size * d.textScale;
        // The point is the centre of the label: a scaled extent of 80 by 20 at (100, 30) gives a
        // rectangle starting at (60, 20).
        d.textRect = QRectF(at.x() - extent.width() / 2, at.y() - extent.height() / 2, extent.width(), extent.height());
        d.textAnchor = at;
        d.angle = angle;
        d.opacity = opacity;
        drawables.append(d);
        return drawables.last();
    }

    // Clusters laid along a circular arc centred at the point, starting at the angle.
    DrawableSymbol &curved(const std::shared_ptr<LaidOutText> &text, QPointF centre, double radius, double size)
    {
        DrawableSymbol d;
        d.placed.order = order++;
        d.textScale = size / 16;
        // Only a glyph run is kept as the drawable's text; for a paragraph it stays null and the
        // label is carried by curvedGlyphs alone.
        d.text = text->glyphRun ? text : nullptr;
        d.textAnchor = centre;
        auto &clusters = const_cast<QList<Cluster> &>(text->clusters());
        const double length = text->size.width() * d.textScale;
        QList<std::tuple<double, Cluster *, QPointF, double>> records;
        for (Cluster &cluster : clusters) {
            // Signed distance from the middle of the text, so the label is centred on the arc:
            // clusters before the middle get negative values.
            const double along = cluster.centre * d.textScale - length / 2;
            // Minus a quarter turn puts distance zero at the top of the circle, since y grows
            // downwards. With radius 90 and a distance of 45 the angle from the top is 0.5 rad,
            // which places the cluster about 43 right of the centre and 79 above it.
            const double theta = along / radius - M_PI / 2;
            const QPointF position(centre.x() + radius * std::cos(theta), centre.y() + radius * std::sin(theta));
            // Adding the quarter turn back gives the tangent direction, zero at the top, so
            // clusters lean along the arc. The records point into the cluster list of the text,
            // which must stay alive while they are used.
            records.append({ theta + M_PI / 2, &cluster, position, cluster.width });
        }
        d.curvedGlyphs = painter.curvedGlyphs(records, text);
        if (!d.text)
            d.text = nullptr;
        drawables.append(d);
        return drawables.last();
    }

    // The size is in logical units: 400 by 200 at ratio 2 makes an 800 by 400 pixel image, while
    // label coordinates stay the same.
    QImage render(QSize size, double ratio)
    {
        QImage image((QSizeF(size) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(QColor(0xe8, 0xe4, 0xd8));
        renderOnto(image, ratio);
        return image;
    }

    // Paints over what the image already holds without clearing it, which lets lateRange put two
    // drawings into one picture.
    void renderOnto(QImage &image, double ratio)
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // A single label with opacity below 1 sets the flag for the whole batch.
        bool translucent = false;
        for (const auto &d : std::as_const(drawables))
            translucent = translucent || d.opacity < 1;
        painter.runRetired();
        painter.draw(p, drawables, translucent, ratio);
        drawables.clear();
    }
};

const Color ink(0.1, 0.1, 0.15, 1);
const Color white(1, 1, 1, 1);
const Color blue(0.1, 0.25, 0.6, 1);
const Color paper(0.98, 0.97, 0.92, 1);

// Covers three font styles, several sizes and halos, and a rotated label. The Greek and Cyrillic
// text spans three glyph ranges, starting at 0, 768 and 1024.
QImage glyphRuns(double ratio)
{
    Frame f;
    f.straight(f.layout("Calle Mayor", regular, ink, white, 2, 0, 16), QPointF(100, 30), 16);
    f.straight(f.layout("Autovía A-6", bold, blue, white, 1.5, 0, 20), QPointF(100, 70), 20);
    f.straight(f.layout("Río Tajo", italic, blue, paper, 1, 0, 14), QPointF(100, 105), 14);
    f.straight(f.layout("Plaza de la Constitución Mayor", regular, ink, white, 2, 0, 13), QPointF(290, 50), 13);
    f.straight(f.layout("Ελλάδα · Москва", regular, ink, white, 2, 0, 15), QPointF(290, 120), 15);
    f.straight(f.layout("Rotated 30°", bold, ink, white, 2, 0, 16), QPointF(120, 160), 16, M_PI / 6);
    return f.render(QSize(400, 200), ratio);
}

// Mixes right-to-left scripts, a combining accent and a symbol; isGlyphShapeable decides in layout
// how each text is marked.
QImage paragraphs(double ratio)
{
    Frame f;
    f.straight(f.layout("القاهرة 2", regular, ink, white, 2, 0, 16), QPointF(100, 30), 16);
    f.straight(f.layout("ירושלים", bold, blue, white, 2, 0, 18), QPointF(100, 75), 18);
    f.straight(f.layout("Café\u0301 combining", italic, ink, white, 1.5, 0, 15), QPointF(290, 30), 15);
    f.straight(f.layout("Bar ✓ Café", regular, ink, white, 2, 0, 16), QPointF(290, 80), 16);
    f.straight(f.layout("مرحبا Hola", regular, ink, white, 2, 0, 16), QPointF(140, 150), 16, -M_PI / 8);
    return f.render(QSize(400, 200), ratio);
}

// A Latin and an Arabic label share the same wide, blurred dark halo, so both can be compared
// under equal settings.
QImage blurredHalo()
{
    Frame f;
    f.straight(f.layout("Sierra Nevada", bold, white, ink, 3, 2, 18), QPointF(110, 35), 18);
    f.straight(f.layout("القدس", bold, white, ink, 3, 2, 18), QPointF(110, 85), 18);
    return f.render(QSize(220, 120), 1);
}

// With centre y 150 and radius 90 the arcs peak at y 60, which keeps the text inside the 180 high
// image.
QImage curvedText()
{
    Frame f;
    f.curved(f.layout("Curved glyph road", regular, ink, white, 2, 0, 16, true), QPointF(110, 150), 90, 16);
    f.curved(f.layout("طريق منحني", regular, blue, white, 2, 0, 16, true), QPointF(330, 150), 90, 16);
    return f.render(QSize(440, 180), 1);
}

QImage lateRange()
{
    Frame f(false);
    // The delay keeps the range pending: its timer cannot fire until loadRanges processes events
    // further down.
    f.source = resourceGlyphSource(5);
    f.painter.setGlyphSource(f.source);
    SymbolInstance instance;
    instance.text = QStringLiteral("Late glyphs");
    instance.glyphShapeable = true;
    const auto values = TextStyleValues::make(ink, white, 1, 2, 0, 16, { regular });
    // The text is plain ASCII, so the range starting at 0 covers all of it.
    f.source->ensure({ { regular, 0 } });
    // The first frame draws the paragraph made while the range loads, the next one the glyph run that replaces it.
    f.straight(f.painter.lookupText(instance, values, 10, QStringLiteral("center")), QPointF(80, 25), 16);
    QImage image = f.render(QSize(160, 85), 1);
    loadRanges(*f.source, regular, instance.text);
    f.straight(f.painter.lookupText(instance, values, 10, QStringLiteral("center")), QPointF(80, 60), 16);
    f.renderOnto(image, 1);
    return image;
}

// Fading comes from the drawables alone, as the styles keep opacity 1. Opaque and translucent
// labels share one batch, and 0.5 occurs twice.
QImage faded()
{
    Frame f;
    f.straight(f.layout("Opaque", regular, ink, white, 2, 0, 16), QPointF(60, 25), 16, 0, 1);
    f.straight(f.layout("Half", regular, ink, white, 2, 0, 16), QPointF(60, 55), 16, 0, 0.5);
    f.straight(f.layout("Quarter", regular, ink, white, 2, 0, 16), QPointF(160, 25), 16, 0, 0.25);
    f.straight(f.layout("Half too", regular, ink, white, 2, 0, 16), QPointF(160, 55), 16, 0, 0.5);
    return f.render(QSize(220, 80), 1);
}

} // namespace

// The delay is captured by value because the loader lives on in the source after this function
// returns.
std::shared_ptr<GlyphSource> resourceGlyphSource(int delayMs)
{
    return std::make_shared<GlyphSource>(
        [delayMs](QString stack, int start) { return loadResourceRange(std::move(stack), start, delayMs); }, nullptr,
        QStringLiteral("asset://assets/maps/fonts/{fontstack}/{range}.pbf"), Logger::discard());
}

// Blocks the caller while running the event loop, so other pending events are handled during the
// wait too. Empty text yields no keys and returns at once.
void loadRanges(GlyphSource &source, const QString &fontStack, const QString &text)
{
    QList<GlyphSource::RangeKey> keys;
    for (QChar c : text) {
        // Clearing the low eight bits gives the start of the 256-character range: U+041C becomes
        // 0x400, or 1024.
        const GlyphSource::RangeKey key { fontStack, c.unicode() & ~0xff };
        if (!keys.contains(key))
            keys.append(key);
    }
    source.ensure(keys);
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        bool loading = false;
        for (const auto &key : std::as_const(keys))
            loading = loading || source.isLoading(key.first, key.second);
        // After ten seconds it returns without reporting an error, even if a range is still
        // loading.
        if (!loading || timer.elapsed() > 10000)
            break;
        // Delayed loads need this thread's event loop to finish, so a plain sleep here would only
        // run into the timeout.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// A fixed family and pixel size keep paragraph text from following the system's default font or
// the screen resolution.
void pinDefaultFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(16);
    QGuiApplication::setFont(font);
}

// Names become file names in the output folder, so a duplicate would overwrite an earlier image.
// Drawing is deferred until the function is called, and the r1 and r2 suffixes give the device
// pixel ratio.
QList<Scene> scenes()
{
    return {
        { QStringLiteral("glyph_runs_r1"), [] { return glyphRuns(1); } },
        { QStringLiteral("glyph_runs_r2"), [] { return glyphRuns(2); } },
        { QStringLiteral("paragraphs_r1"), [] { return paragraphs(1); } },
        { QStringLiteral("paragraphs_r2"), [] { return paragraphs(2); } },
        { QStringLiteral("blurred_halo"), [] { return blurredHalo(); } },
        { QStringLiteral("curved"), [] { return curvedText(); } },
        { QStringLiteral("late_range"), [] { return lateRange(); } },
        { QStringLiteral("faded"), [] { return faded(); } },
    };
}

} // namespace labelharness
