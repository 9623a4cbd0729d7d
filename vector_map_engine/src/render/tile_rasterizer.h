#pragma once

#include "core/tile_key.h"
#include "pipeline/prepared_tile.h"
#include "render/geometry_clipper.h"
#include "style/color.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vme {

struct DisplayTileData;
class Theme;
class ThemeLayer;
class BackgroundThemeLayer;
class FillThemeLayer;
class LineThemeLayer;
class CircleThemeLayer;
class RasterThemeLayer;
struct NumListProp;
struct DoubleProp;
class EvalContext;

// Maps a data tile's own units into the 256-unit display space of a display tile.
struct DataTileTransform
{
    double scale = 1;
    double dx = 0;
    double dy = 0;

    static DataTileTransform forDisplay(const TileKey &display, const TileKey &data, std::int64_t extent);
    static const DataTileTransform identity;

    DataTileTransform translated(QPointF offset) const { return { scale, dx + offset.x(), dy + offset.y() }; }
    double mapX(double x) const { return x * scale + dx; }
    double mapY(double y) const { return y * scale + dy; }
};

// The drawing of one display tile in progress: one surface of ceil(256 x dpr) pixels square that the slices of a
// tile paint on in turn, so the composed slices are exactly one uninterrupted drawing. Released by dropping it.
struct TilePicture
{
    std::shared_ptr<QImage> surface;
    double devicePixelRatio = 1;
};
using TilePicturePtr = std::shared_ptr<TilePicture>;

// A canvas over a tile surface: a painter scaled to display units, with offscreen layers (temporary images
// composited with an opacity when closed).
class TileCanvas
{
public:
    TileCanvas(QImage &surface, double pixelScale);
    ~TileCanvas();
    TileCanvas(const TileCanvas &) = delete;
    TileCanvas &operator=(const TileCanvas &) = delete;

    QPainter &painter() { return *m_layers.back().painter; }
    double pixelScale() const { return m_scale; }
    // Opens an offscreen layer over `bounds` (display units, cut to the tile); closes with the given opacity.
    void beginLayer(const QRectF &bounds, double opacity = 1);
    void endLayer();
    // Fills with `color` through an alpha mask covering `deviceRect` (device pixels of the current layer).
    void drawMask(const QImage &mask, QPoint devicePos, const QColor &color);
    // The device rectangle of the current layer that `bounds` (display units) touches, cut to the layer grown by
    // `margin` device pixels on every side (what a blur reaches back in from beyond the layer's edge).
    QRect deviceRectOf(const QRectF &bounds, int margin = 0) const;

private:
    struct Layer
    {
        // Held by pointer: a painter paints on the image object itself, which must not move.
        std::unique_ptr<QImage> image;
        QPoint origin;
        std::unique_ptr<QPainter> painter;
        double opacity = 1;
    };
    QImage *m_surface;
    double m_scale;
    std::vector<Layer> m_layers;
};

// One stroke's look: colour, width in display units, cap, join and miter limit as the style gives them (the limit a
// ratio of miter length to line width), and an optional blur sigma in display units.
struct StrokePaint
{
    QColor color;
    double width = 1;
    Qt::PenCapStyle cap = Qt::FlatCap;
    Qt::PenJoinStyle join = Qt::MiterJoin;
    double miterLimit = 2;
    std::optional<double> blurSigma;
    bool clear = false;
    // Butt ends of open runs fall on device pixel edges, so that an end is cut across without a ramp along the
    // line (dash pieces keep theirs).
    bool sharpEnds = false;

    QPen pen() const;
};

// The evaluated look of a line.
struct LineStyle
{
    double width = 1;
    double gapWidth = 0;
    std::optional<std::vector<double>> dashArray;
    double offset = 0;
    double blur = 0;
    double miterLimit = 2;
    StrokePaint paint;
};

using ColorMatrix = std::array<double, 20>;

// Draws display tiles style layer by style layer into tile images. Static operations; the statistics and the
// derived caches are process-wide and belong to the UI thread.
class TileRasterizer
{
public:
    using YieldTest = std::function<bool()>;
    using FeatureVisitor = std::function<void(const PreparedFeature &feature, const EvalContext &context,
        const DataTileTransform &transform, const ClipRect *clip)>;

    // Draws layers from `startIndex` on; returns the first layer not drawn and the picture, none when nothing
    // drew. `continueOn`, the picture of the tile's earlier slices, is painted on further when its pixel ratio is
    // `devicePixelRatio`; otherwise the slice starts a new surface.
    static std::pair<int, TilePicturePtr> recordSlice(const DisplayTileData &data, int startIndex,
        const YieldTest &yield, const Theme &theme, double devicePixelRatio, double styleZoom,
        const TilePicturePtr &continueOn = {});
    // None for no pictures, the picture for one, else one picture drawing them in order.
    static TilePicturePtr compose(std::vector<TilePicturePtr> pictures);
    // The image of ceil(256 x dpr) pixels square; the picture is released.
    static QImage toImage(TilePicturePtr picture, double devicePixelRatio);

    static double pixelScaleFor(double devicePixelRatio);
    static int imageSizeFor(double devicePixelRatio);
    struct Triple
    {
        double dx = 0;
        double dy = 0;
        double scale = 1;
    };
    static Triple displayTransform(const TileKey &display, const TileKey &data, std::int64_t extent);
    static QPointF translateOf(const std::optional<NumListProp> &translate, double zoom);
    static Color withOpacity(const Color &color, double opacity);
    static QColor toQColor(const Color &color);

    static std::pair<int, bool> paintLayers(TileCanvas &canvas, const DisplayTileData &data, int startIndex,
        const YieldTest &yield, const Theme &theme, double pixelScale, double styleZoom);

    // The feature walk of one style layer; `geometryType` none walks every type.
    static void eachFeature(const ThemeLayer &layer, const DisplayTileData &data,
        std::optional<PreparedGeomType> geometryType, const FeatureVisitor &visitor, QPointF translate, double zoom);
    static void eachFeatureIn(const ThemeLayer &layer, const DisplayTileData &data, const PreparedTile &tile,
        const QString &sourceLayerName, std::optional<PreparedGeomType> geometryType, QPointF translate, double zoom,
        const FeatureVisitor &visitor);
    // The walk order of the features by sort key (ties keep tile order), cached per source layer, style layer and
    // zoom. `matched` restricts to those indices (null: all).
    static const std::vector<std::uint32_t> &sortedFeatures(const PreparedSourceLayer &sourceLayer,
        const std::vector<std::uint32_t> *matched, const ThemeLayer &layer, const DoubleProp &sortKey, double zoom);

    // Area layers.
    static bool paintBackground(TileCanvas &canvas, const BackgroundThemeLayer &layer, const EvalContext &context);
    static bool paintFill(TileCanvas &canvas, const FillThemeLayer &layer, const DisplayTileData &data,
        double styleZoom, double pixelScale);
    static bool paintExtrusion(
        TileCanvas &canvas, const FillThemeLayer &layer, const DisplayTileData &data, double styleZoom);
    static std::optional<QPainterPath> polygonPath(
        const PreparedFeature &feature, const DataTileTransform &transform, const ClipRect *clip);
    static bool addPolygon(
        QPainterPath &path, const PreparedFeature &feature, const DataTileTransform &transform, const ClipRect *clip);
    // The outline of a polygon: its rings' own edges, never the edges a clip rectangle adds.
    static bool addPolygonOutline(
        QPainterPath &path, const PreparedFeature &feature, const DataTileTransform &transform, const ClipRect *clip);

    // Circles and rasters.
    static bool paintCircle(TileCanvas &canvas, const CircleThemeLayer &layer, const PreparedFeature &feature,
        const EvalContext &context, const DataTileTransform &transform);
    static QRadialGradient blurredCircle(QPointF centre, const Color &fill, const std::optional<Color> &stroke,
        double radius, double strokeWidth, double blur, double pixelScale);
    static bool paintRaster(
        TileCanvas &canvas, const RasterThemeLayer &layer, const DisplayTileData &data, const EvalContext &context);
    static std::optional<ColorMatrix> rasterColorFilter(const RasterThemeLayer &layer, const EvalContext &context);
    static ColorMatrix multiplyColorMatrix(const ColorMatrix &a, const ColorMatrix &b);
    // Applies the matrix to the unpremultiplied colour of every pixel.
    static QImage applyColorMatrix(const QImage &image, const ColorMatrix &matrix);

    // Lines.
    static bool paintLine(TileCanvas &canvas, const LineThemeLayer &layer, const DisplayTileData &data,
        double styleZoom, double pixelScale);
    static std::optional<LineStyle> lineStyle(
        const LineThemeLayer &layer, const EvalContext &context, double pixelScale);
    // The blur sigma (display units) for a feather width, or none below three quarters of a device pixel.
    static std::optional<double> blurFilter(double feather, double pixelScale);
    static void drawStroke(TileCanvas &canvas, const QPainterPath &path, const StrokePaint &paint);
    static Qt::PenCapStyle cap(const QString &name);
    static Qt::PenJoinStyle join(const QString &name);

    // Line runs.
    static void addLineRuns(QPainterPath &path, const PreparedFeature &feature, const DataTileTransform &transform,
        const ClipRect *clip, const std::vector<double> *dashArray, double offset);
    static void addRun(QPainterPath &path, const float *coordinates, std::size_t count,
        const DataTileTransform &transform, bool closed);
    static void dashRun(QPainterPath &path, const float *coordinates, std::size_t count,
        const DataTileTransform &transform, const std::vector<double> &dashArray, bool closed, double startDistance);
    static std::vector<float> offsetRun(
        const float *coordinates, std::size_t count, const DataTileTransform &transform, bool closed, double offset);
    static std::vector<std::pair<bool, std::vector<float>>> offsetLineRuns(const TileKey &display, const TileKey &data,
        std::int64_t extent, const PreparedFeature &feature, QPointF translate, double offset);

    // A Gaussian blur of an alpha mask in place, sigma in pixels.
    static void blurAlphaMask(QImage &mask, double sigma);

    // Statistics, never reset.
    static std::int64_t tileCount;
    static std::int64_t sliceCount;
    static std::int64_t totalMicros;
    static QHash<QString, std::int64_t> &debugLayerMicros();
};

} // namespace vme
