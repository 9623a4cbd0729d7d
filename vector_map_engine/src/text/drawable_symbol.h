#pragma once

#include "labels/tile_transform.h"
#include "style/color.h"
#include "style/sprite_atlas.h"
#include "text/glyph_atlas.h"

#include <QImage>
#include <QList>
#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>

class QPainter;

namespace vme {

struct GlyphRun;
struct GlyphText;
struct LaidOutText;
struct SymbolInstance;

// One label candidate in one frame, in screen space.
struct PlacedSymbol
{
    std::shared_ptr<SymbolInstance> symbol;
    int labelId = 0;
    QPointF anchor;
    double angle = 0;
    bool ghostOnly = false;
    bool retained = false;
    int order = 0;
    bool incumbent = false;
    std::optional<TileTransform> transform; // the transform of the candidate's tile
};

// Labels with the same text of one source layer, kept apart along lines.
struct RepeatKey
{
    RepeatKey() : RepeatKey(QString(), QString(), QString()) { }
    RepeatKey(QString source, QString sourceLayer, QString text)
        : RepeatKey(source, sourceLayer, text, hashOf(source, sourceLayer, text))
    { }
    // With the hash made beforehand by hashOf of the same texts (a candidate keeps its own).
    RepeatKey(QString source, QString sourceLayer, QString text, size_t hash)
        : source(std::move(source)), sourceLayer(std::move(sourceLayer)), text(std::move(text)), hash(hash)
    { }
    static size_t hashOf(const QString &source, const QString &sourceLayer, const QString &text)
    {
        return qHashMulti(0, source, sourceLayer, text);
    }

    QString source;
    QString sourceLayer;
    QString text;
    size_t hash;
    friend bool operator==(const RepeatKey &, const RepeatKey &) = default;
};

inline size_t qHash(const RepeatKey &key, size_t seed = 0) noexcept
{
    return key.hash ^ seed;
}

// One glyph cluster of a text laid along a curve.
struct CurvedGlyph
{
    std::shared_ptr<GlyphText> glyphText; // system-font text
    int glyphIndex = -1; // SDF text
    QSizeF size;
    QPointF position;
    double angle = 0;
};

// The sprites of one label on one atlas page: per sprite a rotation-scale transform (scaled cos, scaled sin,
// translation x, y), its rectangle on the page, the index of its row spans and, for white coverage sprites, its
// colour.
struct SpriteBatch
{
    GlyphAtlasCell cell;
    QList<float> transforms;
    QList<float> rects;
    QList<int> rows;
    std::optional<QList<quint32>> colours;
    GlyphAtlas *atlas = nullptr; // set when the page has an image
    int generation = -1; // the atlas's generation when the batch was made
    QImage image;

    int size() const { return int(rects.size() / 4); }
    // Draws every sprite: coverage sprites in their colours, coloured sprites as they are.
    void draw(QPainter &painter) const;
};

// A stretched icon: screen and sheet stops of the mesh columns and rows.
struct IconMesh
{
    QList<double> xStops;
    QList<double> yStops;
    QList<double> textureXStops;
    QList<double> textureYStops;

    struct Vertices
    {
        QList<QPointF> positions;
        QList<QPointF> textureCoordinates;
        QList<quint16> indices;
    };
    Vertices vertices() const;
};

// The icon part of a label.
struct DrawableIcon
{
    Sprite sprite;
    std::shared_ptr<const QImage> sheet; // the style's sprite sheet image
    QRectF rectangle;
    double opacity = 1;
    std::optional<Color> colour; // SDF sprites only
    std::optional<Color> haloColour;
    double haloWidth = 0;
    double haloBlur = 0;
    double size = 1;
    QPointF anchor;
    double rotation = 0;
    QMarginsF padding;
    std::optional<IconMesh> mesh;

    QRectF bounds() const;
    void draw(QPainter &painter, double pixelRatio) const;
    void paint(QPainter &painter, double pixelRatio) const;

    // A signed-distance sprite mapped to coverage: the sheet area recoloured, alpha = k × sdf + (0.5 − a × k) × 255.
    struct SdfPaint
    {
        Color colour;
        double alpha = 1;
        double cutoff = 0.75;
        double slope = 8;
    };
    SdfPaint sdfPaint(Color colour, double cutoff, double pixelRatio, double blur = 0) const;
    void drawSprite(QPainter &painter, const std::optional<SdfPaint> &sdf, double plainAlpha) const;
};

// One placed label: the input of drawing and hit testing.
struct DrawableSymbol
{
    PlacedSymbol placed;
    std::optional<DrawableIcon> icon;
    std::shared_ptr<LaidOutText> text;
    QRectF textRect;
    QPointF textAnchor;
    double angle = 0;
    double textScale = 1;
    std::optional<QList<CurvedGlyph>> curvedGlyphs;
    double opacity = 1;
    double zOrderKey = 0;
    std::optional<QList<SpriteBatch>> spriteBatches;
    std::optional<RepeatKey> repeatKey;

    std::shared_ptr<GlyphRun> glyphRun() const;
    QRectF bounds() const;
    // Draws the icon and the text; false when the text could not be drawn in this frame.
    bool draw(QPainter &painter, double pixelRatio) const;

    static double snapTextScale(double textScale, double pixelRatio);
};

// The rectangle rotated by the angle about the pivot, as an upright bounding rectangle.
QRectF rotatedBounds(const QRectF &rect, QPointF pivot, double angle);

} // namespace vme
