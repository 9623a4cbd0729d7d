/*
 * Tests how label sprites are packed into the glyph atlas and drawn from it. One group works on
 * the atlas alone: shelf packing, page eviction, tinted page copies and the inked span of each
 * sprite row. The other prepares or draws labels through the painter, which looks up a text
 * layout, puts its glyphs into the atlas and leaves sprite batches on each drawable. Those batches
 * are then inspected, or blended again by a slow reference routine whose pixels must match. Cells
 * are valid for one atlas generation, so frames, flushes and discards have to come in the order
 * shown.
 */
#include "engine_text_tests.h"

#include "label_scenes.h"

#include "text/glyph_atlas.h"
#include "text/glyph_script.h"
#include "text/glyph_source.h"
#include "text/label_painter.h"
#include "text/symbol_instance.h"
#include "support/source_paths.h"

#include <QDir>
#include <QPainter>
#include <QTest>

using quorvane::test::testDataPath;
using namespace vme;

namespace {

const QString regular = QStringLiteral("Quorvane Sans Regular");

// Packing tests look only at where a sprite lands, so they reserve room with a callback that
// paints nothing.
GlyphAtlas::DrawSprite noDraw()
{
    return [](QImage &, QPoint) {};
}

// Equal id and size give an equal key, which is how tests ask again for a sprite they reserved
// earlier.
SpriteKey key(int id, int size = 64)
{
    return GlyphSpriteKey { regular, id, size, 0, 0 };
}

// A painter with its glyph source and a running order number, so that labels made by one instance
// keep the order of their creation when their sort keys tie.
struct Labels
{
    LabelPainter painter;
    std::shared_ptr<GlyphSource> source = labelharness::resourceGlyphSource();
    int order = 0;
    // The source is set up by its member initialiser before this body runs, so the painter is
    // given a usable one from the start.
    Labels() { painter.setGlyphSource(source); }

    DrawableSymbol label(const QString &text, QPointF at, double opacity = 1, int layer = 0, double z = 0)
    {
        // The glyph ranges of the text are loaded before the layout is looked up, so the layout
        // finds its glyphs at once.
        labelharness::loadRanges(*source, regular, text);
        auto instance = std::make_shared<SymbolInstance>();
        instance->text = text;
        instance->glyphShapeable = isGlyphShapeable(text);
        instance->layerIndex = layer;
        const auto values = TextStyleValues::make(Color(0, 0, 0, 1), Color(1, 1, 1, 1), 1, 2, 0, 16, { regular });
        DrawableSymbol d;
        d.text = painter.lookupText(*instance, values, 10, "center");
        d.placed.symbol = instance;
        d.placed.order = order++;
        // Centres the text box on the given point, matching the "center" anchor used for the
        // layout.
        d.textRect = QRectF(at - QPointF(d.text->size.width() / 2, d.text->size.height() / 2), d.text->size);
        d.textAnchor = at;
        d.opacity = opacity;
        d.zOrderKey = z;
        return d;
    }
};

// Counts the pixels darker than mid-grey. On a white background this finds the black fill and
// ignores the white halo.
int inkPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
    }
    return count;
}

QImage blank(QSize size = QSize(200, 60))
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

// A premultiplied background of every alpha and colour, so that blending arithmetic shows.
QImage patterned(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            // The factors make alpha and colours change at different rates. At (10, 5) alpha is 70
            // + 65 = 135, with red 30, green 25 and blue 15 before premultiplying.
            const int a = (x * 7 + y * 13) % 256;
            image.setPixel(x, y, qPremultiply(qRgba((x * 3) % 256, (y * 5) % 256, (x + y) % 256, a)));
        }
    }
    return image;
}

// Source-over of one premultiplied pixel with each channel rounded to the nearest: d × (255 − a) ÷ 255.
QRgb sourceOver(QRgb s, QRgb d)
{
    // Adding 255 to twice the product before dividing by 510 rounds to the nearest in whole
    // numbers: 201 × 100 ÷ 255 = 78.8, and (40200 + 255) / 510 gives 79.
    const int inverse = 255 - qAlpha(s);
    const auto channel = [inverse](int source, int dest) { return source + (2 * dest * inverse + 255) / 510; };
    return qRgba(channel(qRed(s), qRed(d)), channel(qGreen(s), qGreen(d)), channel(qBlue(s), qBlue(d)),
        channel(qAlpha(s), qAlpha(d)));
}

// The drawn labels' sprites blended over their whole rectangles, pixel by pixel, onto the image; false when a
// sprite is not drawn unrotated at device size.
bool blendWholeSprites(QImage &image, const QList<DrawableSymbol> &drawables, double ratio)
{
    for (const DrawableSymbol &d : drawables) {
        // A label without batches has no sprites to blend and is passed over; it does not make the
        // result false.
        if (!d.spriteBatches)
            continue;
        for (const SpriteBatch &batch : *d.spriteBatches) {
            for (int i = 0; i < batch.size(); ++i) {
                // Both arrays hold four floats per sprite. The transform is scale, turn, x and y;
                // the rectangle is left, top, right and bottom within the page, with right and
                // bottom exclusive.
                const float *t = batch.transforms.constData() + i * 4;
                const float *r = batch.rects.constData() + i * 4;
                // One page pixel has to cover exactly one device pixel. At ratio 2 that means a
                // scale of 0.5; anything else would need resampling, which this routine does not
                // do.
                if (t[1] != 0 || std::abs(t[0] * ratio - 1) > 1e-6)
                    return false;
                // With colours present the sprite is read from the page copy tinted in its own
                // colour, otherwise from the image of the batch.
                const QImage &page
                    = batch.colours ? batch.atlas->tintedPage(batch.cell.page, (*batch.colours)[i]) : batch.image;
                // Positions are in logical pixels, so they are multiplied by the ratio and rounded
                // to the device pixel grid.
                const QPoint at(int(std::lround(t[2] * ratio)), int(std::lround(t[3] * ratio)));
                for (int y = int(r[1]); y < int(r[3]); ++y) {
                    for (int x = int(r[0]); x < int(r[2]); ++x) {
                        const QPoint to = at + QPoint(x - int(r[0]), y - int(r[1]));
                        const QRgb s = page.pixel(x, y);
                        // Fully transparent pixels would change nothing, and pixels beyond the
                        // image are dropped, which is how labels cut by an edge are handled.
                        if (qAlpha(s) == 0 || !image.rect().contains(to))
                            continue;
                        // The destination is read back for every sprite, so overlapping sprites
                        // build up in batch order, halos below fills.
                        image.setPixel(to, sourceOver(s, image.pixel(to)));
                    }
                }
            }
        }
    }
    return true;
}

} // namespace

class AtlasDrawingTest : public QObject
{
    Q_OBJECT
private slots:
    void sizeKeys_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<double>("snapped");
        QTest::addColumn<int>("sizeKey");
        // The size key is scale × ratio × 64 brought down to a multiple of 4. Here 166.4 becomes
        // 164, and 164 / 128 = 41/32 is the snapped scale.
        QTest::newRow("1.3 at 2") << 1.3 << 2.0 << 41.0 / 32 << 164;
        QTest::newRow("1 at 1.5") << 1.0 << 1.5 << 1.0 << 96;
        QTest::newRow("1/16 at 1") << 1.0 / 16 << 1.0 << 1.0 / 16 << 4;
        // 0.07 × 1.5 × 64 = 6.72 comes down to 4, and 4 / 96 = 1/24.
        QTest::newRow("0.07 at 1.5") << 0.07 << 1.5 << 1.0 / 24 << 4;
    }
    void sizeKeys()
    {
        QFETCH(double, scale);
        QFETCH(double, ratio);
        QFETCH(double, snapped);
        QFETCH(int, sizeKey);
        const double s = DrawableSymbol::snapTextScale(scale, ratio);
        QCOMPARE(s, snapped);
        QCOMPARE(int(std::lround(s * ratio * 64)), sizeKey);
    }

    void shelfPacking()
    {
        GlyphAtlas atlas;
        atlas.beginFrame();
        // A 10 × 12 glyph at size key 64: (16 × 2/3) × (18 × 2/3) = 10.67 × 12, reserved as 11 × 12.
        const double g = 2.0 / 3;
        auto first = atlas.reserve(key(1), int(std::ceil(16 * g)), int(std::ceil(18 * g)), noDraw());
        QVERIFY(first);
        // A sprite is kept one pixel clear of its slot on every side, so the first one starts at
        // (1, 1) and not at the corner.
        QCOMPARE(first->rect, QRect(1, 1, 11, 12));
        // The next sprite goes right of the first one's 13-pixel slot.
        auto second = atlas.reserve(key(2), 20, 30, noDraw());
        QCOMPARE(second->rect, QRect(14, 1, 20, 30));
        // Asking again with the same key returns the existing cell and takes no further room.
        QCOMPARE(atlas.reserve(key(1), 11, 12, noDraw())->rect, first->rect);
        // Fill the shelf to 20 pixels short of the edge; a 30-wide sprite starts a new shelf below the tallest.
        QVERIFY(atlas.reserve(key(3), 1024 - 36 - 20 - 2, 5, noDraw()));
        auto next = atlas.reserve(key(4), 28, 5, noDraw());
        // The slots so far take 13 + 22 + 968 = 1003 of 1024 pixels, too many for another 30. The
        // tallest slot is 30 + 2 = 32 high, so the next shelf starts at 32 and its sprite at 33.
        QCOMPARE(next->rect.topLeft(), QPoint(1, 33));
        // With its margins the sprite needs 1025 pixels, more than a page is wide. It is refused
        // outright and no page is added for it.
        QVERIFY(!atlas.reserve(key(5), 1023, 4, noDraw()));
        QCOMPARE(atlas.pageCount(), 1);
    }

    void noSeventhPageAndLruEviction()
    {
        GlyphAtlas atlas;
        atlas.beginFrame();
        int id = 0;
        // With margins each sprite takes 502 pixels, so two fit side by side and two shelves fit
        // in a page: four sprites each, and the fifth opens the next page.
        for (int page = 0; page < 6; ++page) {
            // Four 500 × 500 sprites fill a page.
            for (int i = 0; i < 4; ++i)
                QCOMPARE(atlas.reserve(key(++id), 500, 500, noDraw())->page, page);
        }
        QCOMPARE(atlas.pageCount(), 6);
        // Evicting a page used in the current frame would pull sprites from under labels still to
        // be drawn, so the request is refused instead.
        QVERIFY(!atlas.reserve(key(++id), 500, 500, noDraw())); // all six used in this frame
        QCOMPARE(atlas.pageCount(), 6);
        const int generation = atlas.generation();
        atlas.beginFrame();
        // Pages 0 and 2..5 are used in the new frame; page 1 is the least recently used and is evicted.
        for (int page : { 0, 2, 3, 4, 5 })
            QVERIFY(atlas.lookup(key(page * 4 + 1)));
        // Sprites are numbered from 1 with four to a page, so page * 4 + 1 above is the first
        // sprite of each page. Looking it up counts as use in this frame.
        auto cell = atlas.reserve(key(++id), 500, 500, noDraw());
        QVERIFY(cell);
        QCOMPARE(cell->page, 1);
        QCOMPARE(cell->rect.topLeft(), QPoint(1, 1));
        // The generation goes up when cells are lost, which tells whoever stored cells that they
        // must be fetched again.
        QCOMPARE(atlas.generation(), generation + 1);
        // Sprite 5 was the first on the evicted page 1 and is gone, while sprite 1 on page 0 is
        // untouched.
        QVERIFY(!atlas.lookup(key(5)));
        QVERIFY(atlas.lookup(key(1)));
        atlas.clear();
        QCOMPARE(atlas.generation(), generation + 2);
        QCOMPARE(atlas.pageCount(), 0);
    }

    // A tinted copy of a page is kept for each colour drawn in the last frame only, and sprites added later are
    // tinted into the copies that exist (in place, when the page keeps its height) instead of every copy being
    // made again.
    void tintedCopiesFollowTheColoursInUse()
    {
        GlyphAtlas atlas;
        const auto white = [](QImage &page, QPoint topLeft) {
            QPainter(&page).fillRect(QRect(topLeft, QSize(10, 10)), Qt::white);
        };
        atlas.beginFrame();
        const auto first = atlas.reserve(key(1), 10, 10, white);
        // Sprites are flushed to the page before any pixel is read or tinted.
        atlas.flush();
        // Green is half transparent on purpose: the copy holds premultiplied pixels, so 0x8000ff00
        // must come out as 0x80008000.
        const quint32 red = 0xffff0000u, blue = 0xff0000ffu, green = 0x8000ff00u;
        for (quint32 colour : { red, blue, green })
            QCOMPARE(atlas.tintedPage(0, colour).pixel(first->rect.topLeft()), qPremultiply(colour));
        QCOMPARE(atlas.tintedCount(), 3);
        // One page and its three tinted copies, all of the same size.
        QCOMPARE(atlas.byteSize(), 4 * atlas.pageBytes());
        // The next frame draws red alone; the frame after it keeps red only.
        atlas.beginFrame();
        // The address of the red pixels is remembered to show later that the copy was updated in
        // place and not made anew.
        const uchar *redBits = atlas.tintedPage(0, red).constBits();
        // Blue and green were drawn in the frame before, so they survive this one and are dropped
        // at the next beginFrame.
        QCOMPARE(atlas.tintedCount(), 3);
        atlas.beginFrame();
        QCOMPARE(atlas.tintedCount(), 1);
        QCOMPARE(atlas.byteSize(), 2 * atlas.pageBytes());
        // A sprite on the same shelf is tinted into the red copy in place.
        const auto second = atlas.reserve(key(2), 10, 10, white);
        atlas.flush();
        const QImage &tinted = atlas.tintedPage(0, red);
        QCOMPARE(tinted.constBits(), redBits);
        QCOMPARE(tinted.pixel(second->rect.topLeft()), qPremultiply(red));
        QCOMPARE(tinted.pixel(first->rect.bottomRight()), qPremultiply(red));
        // Three pixels right of the second sprite lies beyond its slot, so the tint must have left
        // this pixel transparent.
        QCOMPARE(tinted.pixel(second->rect.right() + 3, second->rect.top()), 0u);
        // A new shelf grows the page and the copy with it.
        const auto third = atlas.reserve(key(3), 1000, 10, white);
        QVERIFY(third->rect.top() > first->rect.bottom());
        atlas.flush();
        QCOMPARE(atlas.tintedPage(0, red).size(), atlas.pageImage(0).size());
        QCOMPARE(atlas.tintedPage(0, red).pixel(third->rect.topLeft()), qPremultiply(red));
        QCOMPARE(atlas.tintedPage(0, red).pixel(first->rect.topLeft()), qPremultiply(red));
        QCOMPARE(atlas.tintedCount(), 1);
    }

    // Each sprite row's span holds every pixel of the row with ink and starts and ends on ink, whatever the
    // sprite's shape and wherever its ink touches the cell's edges.
    void rowSpansHoldTheInk_data()
    {
        QTest::addColumn<QList<QRect>>("ink"); // within a 12 × 9 sprite
        // Nothing is painted here, so every row must give an empty span or one that starts and
        // ends on ink, and no ink exists.
        QTest::newRow("empty") << QList<QRect> {};
        QTest::newRow("whole cell") << QList<QRect> { QRect(0, 0, 12, 9) };
        QTest::newRow("one pixel") << QList<QRect> { QRect(5, 4, 1, 1) };
        // The first and last pixels of the cell catch spans that are off by one at either edge.
        QTest::newRow("corners") << QList<QRect> { QRect(0, 0, 1, 1), QRect(11, 8, 1, 1) };
        QTest::newRow("ring") << QList<QRect> { QRect(2, 1, 8, 1), QRect(2, 7, 8, 1), QRect(2, 1, 1, 7),
            QRect(9, 1, 1, 7) };
        QTest::newRow("right edge rows") << QList<QRect> { QRect(11, 2, 1, 3), QRect(3, 6, 9, 2) };
    }
    void rowSpansHoldTheInk()
    {
        QFETCH(QList<QRect>, ink);
        GlyphAtlas atlas;
        atlas.beginFrame();
        // The ink has an alpha of only 40, so a span that took faint pixels for empty ones would
        // be caught.
        const auto paint = [ink](QImage &page, QPoint topLeft) {
            QPainter p(&page);
            for (const QRect &r : ink)
                p.fillRect(r.translated(topLeft), QColor(255, 255, 255, 40));
        };
        // Neighbours on both sides, fully inked, must not leak into the sprite's spans.
        const auto full
            = [](QImage &page, QPoint topLeft) { QPainter(&page).fillRect(QRect(topLeft, QSize(12, 9)), Qt::white); };
        atlas.reserve(key(1), 12, 9, full);
        const auto cell = atlas.reserve(key(2), 12, 9, paint);
        atlas.reserve(key(3), 12, 9, full);
        QVERIFY(cell);
        atlas.flush();
        // The spans are indexed by row from the top of the cell. Their columns count from the left
        // edge of the cell, and the end is exclusive.
        const RowSpan *spans = atlas.rowSpans(*cell);
        QVERIFY(spans);
        const QImage &page = atlas.pageImage(cell->page);
        for (int y = 0; y < 9; ++y) {
            const RowSpan span = spans[y];
            for (int x = 0; x < 12; ++x) {
                const bool inked = qAlpha(page.pixel(cell->rect.topLeft() + QPoint(x, y))) != 0;
                if (inked)
                    QVERIFY2(x >= span.begin && x < span.end, qPrintable(QString("row %1, column %2").arg(y).arg(x)));
            }
            // A row without ink has no first or last pixel to test, so it is skipped here.
            if (span.begin < span.end) {
                QVERIFY(qAlpha(page.pixel(cell->rect.topLeft() + QPoint(span.begin, y))) != 0);
                QVERIFY(qAlpha(page.pixel(cell->rect.topLeft() + QPoint(span.end - 1, y))) != 0);
            }
        }
    }

    // Sprites blended straight into an image from their inked spans draw exactly the pixels that blending their
    // whole rectangles does, also where the image's edges cut them and over translucent backgrounds.
    void spansDrawTheWholeSprites_data()
    {
        // Positions are centres of the text in a 200 × 60 logical image, so a label near an edge
        // is partly outside it.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QPointF>("at");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<double>("fillAlpha");
        QTest::newRow("inside") << "Calle Mayor" << QPointF(100, 30) << 1.0 << 1.0;
        QTest::newRow("inside at ratio 2") << "Calle Mayor" << QPointF(100, 30) << 2.0 << 1.0;
        QTest::newRow("translucent at ratio 1.5") << "Gran Vía" << QPointF(100, 30) << 1.5 << 0.6;
        QTest::newRow("cut by the left edge") << "Calle Mayor" << QPointF(8, 30) << 2.0 << 1.0;
        QTest::newRow("cut by the right edge") << "Calle Mayor" << QPointF(196, 30) << 1.0 << 1.0;
        QTest::newRow("cut by the top edge") << "Plaza" << QPointF(100, 2) << 2.0 << 0.8;
        QTest::newRow("cut by the bottom edge") << "Plaza" << QPointF(100, 58) << 1.0 << 1.0;
    }
    void spansDrawTheWholeSprites()
    {
        QFETCH(QString, text);
        QFETCH(QPointF, at);
        QFETCH(double, ratio);
        QFETCH(double, fillAlpha);
        Labels labels;
        // The drawable is put together by hand because the helper fixes the colours, so the glyph
        // ranges have to be loaded here as well.
        labelharness::loadRanges(*labels.source, regular, text);
        auto instance = std::make_shared<SymbolInstance>(candidateFor(text));
        // The halo is translucent even where the fill is opaque, so both the patterned background
        // and the overlap of halo and fill affect the result.
        const auto values
            = TextStyleValues::make(Color(0.2, 0.1, 0.4, fillAlpha), Color(1, 1, 1, 0.9), 1, 2, 0, 16, { regular });
        DrawableSymbol d;
        d.text = labels.painter.lookupText(*instance, values, 10, "center");
        d.placed.symbol = instance;
        d.textRect = QRectF(at - QPointF(d.text->size.width() / 2, d.text->size.height() / 2), d.text->size);
        d.textAnchor = at;
        QList<DrawableSymbol> drawables { d };
        // The image is sized in device pixels: at ratio 1.5 it is 300 × 90.
        const QImage background = patterned((QSizeF(200, 60) * ratio).toSize());
        QImage drawn = background;
        drawn.setDevicePixelRatio(ratio);
        {
            // The inner block ends the painter before the image is compared.
            QPainter p(&drawn);
            labels.painter.draw(p, drawables, false, ratio);
        }
        QVERIFY(drawables[0].spriteBatches);
        QImage expected = background;
        // Drawing has left its batches on the drawable; the reference reuses them, so both sides
        // blend the same sprites at the same places.
        QVERIFY(blendWholeSprites(expected, drawables, ratio));
        // Guards against a comparison that would pass only because neither side drew anything.
        QVERIFY(expected != background);
        // The reference has a ratio of 1, so the drawn image is set back to it and the two can
        // differ only in their pixels.
        drawn.setDevicePixelRatio(1);
        QCOMPARE(drawn, expected);
    }

    void runCellsReusedUntilGenerationChanges()
    {
        Labels labels;
        QList<DrawableSymbol> drawables { labels.label("Main Street", QPointF(100, 30)) };
        labels.painter.prepareAtlasGlyphs(drawables, 1);
        QVERIFY(drawables[0].spriteBatches);
        const auto run = drawables[0].glyphRun();
        // Scale 1 at ratio 1 gives 1 × 1 × 64.
        QCOMPARE(run->sizeKey, 64);
        const int cells = labels.painter.atlas().cellCount();
        QCOMPARE(cells, 2 * 8); // fill and halo of M, a, i, n, S, t, r, e
        // Preparing again without a change leaves the run on the current generation.
        labels.painter.prepareAtlasGlyphs(drawables, 1);
        QCOMPARE(run->generation, labels.painter.atlas().generation());
        labels.painter.discardGlyphAtlas();
        // Discarding the atlas makes the cells stored in the run stale. The next prepare notices
        // the differing generation and fetches them again.
        QVERIFY(run->generation != labels.painter.atlas().generation());
        labels.painter.prepareAtlasGlyphs(drawables, 1);
        QVERIFY(drawables[0].spriteBatches);
        QCOMPARE(run->generation, labels.painter.atlas().generation());
        // Halos come before fills; one page holds both, so one batch.
        QCOMPARE(drawables[0].spriteBatches->size(), 1);
        // The text has ten letters besides the space, each with a halo and a fill. Repeated
        // letters share a cell but still need a sprite each.
        QCOMPARE(drawables[0].spriteBatches->first().size(), 20);
        QCOMPARE(drawables[0].spriteBatches->first().colours->first(), 0xffffffffu);
        QCOMPARE(drawables[0].spriteBatches->first().colours->last(), 0xff000000u);
    }

    void fillSpritesSharedAcrossColours()
    {
        Labels labels;
        auto a = labels.label("Ab", QPointF(50, 30));
        QList<DrawableSymbol> drawables { a };
        labels.painter.prepareAtlasGlyphs(drawables, 1);
        const int before = labels.painter.atlas().cellCount();
        auto instance = candidateFor("Ab");
        const auto red = TextStyleValues::make(Color(1, 0, 0, 1), Color(1, 1, 1, 1), 1, 2, 0, 16, { regular });
        auto b = a;
        b.text = labels.painter.lookupText(instance, red, 10, "center");
        // The red text has a layout of its own, so an unchanged cell count cannot come from both
        // labels sharing one layout.
        QVERIFY(b.text.get() != a.text.get());
        drawables = { a, b };
        labels.painter.prepareAtlasGlyphs(drawables, 1);
        // Colour is no part of a sprite's key; it is applied through tinted pages, so the red
        // label finds all its cells in place.
        QCOMPARE(labels.painter.atlas().cellCount(), before);
    }

    void unbatchedGlyphRunStillDrawn()
    {
        // In the background no sprite is added: the label is drawn from its range images instead of vanishing.
        Labels labels;
        labels.painter.setForeground(false);
        QList<DrawableSymbol> drawables { labels.label("Main Street", QPointF(100, 30)) };
        QImage image = blank();
        QPainter p(&image);
        const auto drawn = labels.painter.draw(p, drawables, false, 1);
        // The painter is ended so that its drawing is complete before pixels are counted.
        p.end();
        QVERIFY(!drawables[0].spriteBatches);
        QCOMPARE(drawn.size(), 1);
        QVERIFY(inkPixels(image) > 50);
        // The same label from the atlas covers nearly the same pixels.
        labels.painter.setForeground(true);
        QImage viaAtlas = blank();
        QPainter q(&viaAtlas);
        labels.painter.draw(q, drawables, false, 1);
        q.end();
        QVERIFY(drawables[0].spriteBatches);
        // The two paths may differ slightly in antialiasing, so a difference below ten dark pixels
        // is accepted.
        QVERIFY(std::abs(inkPixels(viaAtlas) - inkPixels(image)) < 10);
    }

    void oversizedSpriteFallsBack()
    {
        Labels labels;
        QList<DrawableSymbol> drawables { labels.label("W", QPointF(100, 100)) };
        // At ratio 2 this scale gives a size key of 40 × 2 × 64 = 5120, against 64 for normal
        // text.
        drawables[0].textScale = 40; // far beyond a page: no cell
        labels.painter.prepareAtlasGlyphs(drawables, 2);
        QVERIFY(!drawables[0].spriteBatches);
    }

    // Z-order keys in the total order of doubles within a layer: -0 before 0, NaN after every number; equal keys
    // keep the candidates' order.
    void drawOrderKeysTotallyOrdered()
    {
        Labels labels;
        QList<DrawableSymbol> drawables {
            labels.label("A", QPointF(20, 20), 1, 0, std::nan("")),
            labels.label("B", QPointF(40, 20), 1, 0, 0.0),
            labels.label("C", QPointF(60, 20), 1, 0, -0.0),
            labels.label("D", QPointF(80, 20), 1, 0, 0.0),
            labels.label("E", QPointF(100, 20), 1, 0, -1),
        };
        QImage image = blank();
        QPainter p(&image);
        labels.painter.draw(p, drawables, false, 1);
        QStringList sorted;
        for (const auto &d : std::as_const(drawables))
            sorted.append(d.placed.symbol->text);
        // Drawing sorts the list that was passed in, so the order is read from there. A plain
        // less-than would see -0 and 0 as equal and would have no place for NaN.
        QCOMPARE(sorted, QStringList({ "E", "C", "B", "D", "A" }));
    }

    void drawOrderAndOpacityGroups()
    {
        Labels labels;
        // The numbers after the position are opacity, layer and z-order key, in that order.
        QList<DrawableSymbol> drawables {
            labels.label("A", QPointF(20, 20), 1, 5, 0),
            labels.label("B", QPointF(40, 20), 0.5, 3, 9),
            labels.label("C", QPointF(60, 20), 0.25, 3, 1),
            labels.label("D", QPointF(80, 20), 0.5, 3, 1),
            labels.label("E", QPointF(100, 20), 1, 3, 2),
            labels.label("F", QPointF(120, 20), 0, 3, 2),
        };
        QImage image = blank();
        QPainter p(&image);
        // Two orders come out of one call: the returned list holds what was drawn, in paint order,
        // while the passed list is sorted by layer and key alone.
        const auto drawn = labels.painter.draw(p, drawables, true, 1);
        p.end();
        QStringList order;
        for (const auto &placed : drawn)
            order.append(placed.symbol->text);
        // Opaque labels first (layer 3 before 5), then one group per opacity, ascending; opacity 0 is skipped.
        QCOMPARE(order, QStringList({ "E", "A", "C", "D", "B" }));
        // Only the groups at 0.25 and 0.5 need a layer each; D and B share the second.
        QCOMPARE(labels.painter.saveLayerCount(), 2);
        QStringList sorted;
        for (const auto &d : std::as_const(drawables))
            sorted.append(d.placed.symbol->text);
        // Layer 3 comes first with keys 1, 1, 2, 2 and 9, then layer 5. F stays in the list
        // although nothing was drawn for it.
        QCOMPARE(sorted, QStringList({ "C", "D", "E", "F", "B", "A" }));
        // Opaque frames use no layer.
        QList<DrawableSymbol> opaque { labels.label("G", QPointF(20, 40)) };
        QImage again = blank();
        QPainter q(&again);
        labels.painter.draw(q, opaque, false, 1);
        // The count belongs to the latest draw, so it is back at 0.
        QCOMPARE(labels.painter.saveLayerCount(), 0);
    }

    void repeatedFrameLaysOutNothing()
    {
        Labels labels;
        auto instance = candidateFor("Calle Mayor");
        const auto v = TextStyleValues::make(Color(0, 0, 0, 1), Color(1, 1, 1, 1), 1, 2, 0, 16, { regular });
        labels.painter.lookupText(instance, v, 10, "center");
        const int count = labels.painter.layoutCount();
        labels.painter.lookupText(instance, v, 10, "center");
        labels.painter.lookupText(instance, v, 10.125, "center");
        // Neither the identical lookup nor the one at the slightly different 10.125 lays the text
        // out again.
        QCOMPARE(labels.painter.layoutCount(), count);
    }

    void goldenImages_data()
    {
        QTest::addColumn<int>("index");
        const auto scenes = labelharness::scenes();
        // Rows carry only the index of a scene. The test fetches the list again, so the scenes
        // must come in the same order on each call.
        for (int i = 0; i < scenes.size(); ++i)
            QTest::newRow(qPrintable(scenes[i].name)) << i;
    }
    void goldenImages()
    {
        QFETCH(int, index);
        const auto scene = labelharness::scenes().at(index);
        // Both images are brought to the same format, so their channels can be compared directly.
        QImage image = scene.draw().convertToFormat(QImage::Format_ARGB32);
        image.setDevicePixelRatio(1);
        const QString path = testDataPath(QStringLiteral("text/")) + scene.name + ".png";
        const QImage golden = QImage(path).convertToFormat(QImage::Format_ARGB32);
        // A missing golden is written and the test still fails, so that a new file gets noticed.
        // With the environment variable set, an existing golden is overwritten and the test passes
        // without comparing.
        if (golden.isNull() || qEnvironmentVariableIsSet("QUORVANE_UPDATE_GOLDENS")) {
            QDir().mkpath(testDataPath(QStringLiteral("text")));
            QVERIFY(image.save(path));
            QVERIFY2(!golden.isNull(), qPrintable("golden written: " + path));
            return;
        }
        QCOMPARE(image.size(), golden.size());
        int off = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb a = image.pixel(x, y), b = golden.pixel(x, y);
                // The largest of the four channel differences decides: 24 is still accepted, 25
                // counts the pixel as off.
                const int d = std::max({ std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                    std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b)) });
                off += d > 24 ? 1 : 0;
            }
        }
        // A per-pixel tolerance, and a few pixels for antialiasing differences between machines.
        QVERIFY2(off <= image.width() * image.height() / 500, qPrintable(QString("%1 pixels differ").arg(off)));
    }

private:
    // Builds an instance outside the label helper. The shapeable flag has to be worked out from
    // the text here too, since nothing else in these tests sets it.
    static SymbolInstance candidateFor(const QString &text)
    {
        SymbolInstance instance;
        instance.text = text;
        instance.glyphShapeable = isGlyphShapeable(text);
        return instance;
    }
};

// Gives the test program an instance without exposing the class. It has no parent, so its lifetime
// is up to the caller.
QObject *createAtlasDrawingTest()
{
    return new AtlasDrawingTest;
}

#include "atlas_drawing_test.moc"
