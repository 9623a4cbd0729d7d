/*
 * Paints the relief shading of one display tile from the elevation rasters gathered for it.
 * Painting takes the tile's own DEM or, without one, its finer descendants, and brings each
 * through the same steps: pad it with border pixels from adjacent tiles, turn it into slopes,
 * shade these at device resolution and draw the result. The style is evaluated once beforehand
 * into light lists of equal length, which are then packed into the float array that the shade
 * program reads by index. The slope storage goes back to the programs only after shading has read
 * it.
 */
#include "render/hillshade_renderer.h"

#include "render/display_tile_data.h"
#include "style/compiled_props.h"
#include "style/layer_kinds.h"

#include <QHash>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace vme {

namespace {

// Returns exactly `count` values: a shorter list repeats its last value, a longer one is cut, an
// empty one becomes `fallback` throughout. With count 4, {a, b} gives a, b, b, b.
template<typename T> std::vector<T> padded(std::vector<T> values, int count, T fallback)
{
    if (values.empty())
        values.push_back(fallback);
    std::vector<T> out;
    out.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        out.push_back(values[std::size_t(std::min<int>(i, int(values.size()) - 1))]);
    return out;
}

// Inverse Web Mercator for the top edge of a tile row, in degrees; the bottom edge is that of row
// + 1. At zoom 1, row 0 gives about 85.05 and row 1 the equator.
double latitudeOfRow(double row, std::int64_t z)
{
    const double n = std::numbers::pi - 2 * std::numbers::pi * row / std::ldexp(1.0, int(z));
    return std::atan(std::sinh(n)) * 180 / std::numbers::pi;
}

// `%` keeps the sign of `a`, so a column west of 0 would stay negative: -1 % 8 is -1, which
// becomes 7 here. `m` must be positive.
std::int64_t floorMod(std::int64_t a, std::int64_t m)
{
    const std::int64_t r = a % m;
    return r < 0 ? r + m : r;
}

QImage asRgba(const QImage &image)
{
    return image.format() == QImage::Format_RGBA8888 ? image : image.convertToFormat(QImage::Format_RGBA8888);
}

} // namespace

HillshadeTileData HillshadeTileData::of(const DisplayTileData &data, const QString &sourceId)
{
    HillshadeTileData out;
    out.displayKey = data.key;
    if (const auto encoding = data.demEncodings.constFind(sourceId); encoding != data.demEncodings.cend())
        out.encoding = encoding.value();
    // Descendants are looked up only when the source has no raster for the tile itself.
    if (const auto tile = data.rasters.constFind(sourceId); tile != data.rasters.cend())
        out.tile = tile.value();
    else if (const auto finer = data.descendantRasters.constFind(sourceId); finer != data.descendantRasters.cend())
        out.descendants = finer.value();
    if (const auto around = data.neighbourRasters.constFind(sourceId); around != data.neighbourRasters.cend())
        out.neighbours = around.value();
    return out;
}

ShadeParameters ShadeParameters::of(const HillshadeThemeLayer &layer, const EvalContext &context, double exaggeration)
{
    ShadeParameters p;
    const QString method = layer.method.eval(context);
    // These codes are the ones `lightsOf` and `shadeRow` branch on; any other name falls to 0, the
    // standard method.
    p.methodCode = method == QLatin1String("basic")   ? 1
        : method == QLatin1String("combined")         ? 2
        : method == QLatin1String("igor")             ? 3
        : method == QLatin1String("multidirectional") ? 4
                                                      : 0;
    p.exaggeration = exaggeration;
    p.nearest = layer.resampling.eval(context) == QLatin1String("nearest");
    std::vector<double> directions, altitudes;
    std::vector<Color> shadows, highlights;
    // Adds half a circle, which `lightsOf` takes off again for its light vectors while the
    // standard method uses the angle as it arrives; a change here has to be matched in both.
    for (const DoubleProp &d : layer.directions)
        directions.push_back(d.eval(context) * std::numbers::pi / 180 + std::numbers::pi);
    // Within 0..90 degrees the sine stays in 0..1, as the grey of flat ground must.
    for (const DoubleProp &a : layer.altitudes)
        altitudes.push_back(std::clamp(a.eval(context), 0.0, 90.0) * std::numbers::pi / 180);
    for (const ColorProp &c : layer.shadowColors)
        shadows.push_back(c.eval(context));
    for (const ColorProp &c : layer.highlightColors)
        highlights.push_back(c.eval(context));
    // The style sets the light count for this method only: the longest list decides and the
    // shorter ones are padded to it. Two directions with one shadow colour make two lights sharing
    // that colour.
    if (p.methodCode == 4) {
        const std::size_t longest
            = std::max({ directions.size(), altitudes.size(), shadows.size(), highlights.size() });
        p.lightCount = std::clamp(int(longest), 1, HillshadeThemeLayer::maxLights);
    }
    p.directions = padded(std::move(directions), p.lightCount, 335 * std::numbers::pi / 180 + std::numbers::pi);
    p.altitudes = padded(std::move(altitudes), p.lightCount, 45 * std::numbers::pi / 180);
    p.accentColor = layer.accentColor.eval(context);
    p.shadowColors = padded(std::move(shadows), p.lightCount, Color(0, 0, 0, 1));
    p.highlightColors = padded(std::move(highlights), p.lightCount, Color(1, 1, 1, 1));
    return p;
}

// Columns wrap around the world but rows end at the poles: at zoom 2, the western neighbour of x =
// 0 is x = 3, while y = 0 has none above. At zoom 0 the tile is its own eastern and western
// neighbour.
std::optional<TileKey> HillshadeRenderer::neighbourKey(const TileKey &key, int dx, int dy)
{
    const std::int64_t n = std::int64_t(1) << key.z;
    const std::int64_t y = key.y + dy;
    if (y < 0 || y >= n)
        return std::nullopt;
    return TileKey(key.z, floorMod(key.x + dx, n), y);
}

// A DEM coarser than the display tile needs a neighbour only on the sides that the display tile
// touches, and a diagonal one only if it touches both. With offsets 0, 0 and size 0.5 that leaves
// (-1, -1), (0, -1) and (-1, 0); an equal or finer DEM needs all eight.
std::vector<std::pair<int, int>> HillshadeRenderer::neighboursNeeded(const TileKey &displayKey, const TileKey &demKey)
{
    bool left = true, right = true, up = true, down = true;
    if (demKey.z < displayKey.z) {
        const TileKey::Fraction f = displayKey.fractionOf(demKey);
        left = f.xOffset == 0;
        right = f.xOffset + f.size >= 1;
        up = f.yOffset == 0;
        down = f.yOffset + f.size >= 1;
    }
    std::vector<std::pair<int, int>> out;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0)
                continue;
            if ((dx < 0 && !left) || (dx > 0 && !right) || (dy < 0 && !up) || (dy > 0 && !down))
                continue;
            out.emplace_back(dx, dy);
        }
    }
    return out;
}

namespace {

// Fills `out` ((w + 4)² RGBA pixels) with the DEM and its border.
void fillBordered(QImage &out, const QImage &dem, const HillshadeRenderer::NeighbourLookup &neighbour)
{
    // The width stands for the height too, so the DEM must be square.
    const int w = dem.width();
    const int size = w + 4;
    const QImage own = asRgba(dem);
    auto row = [&out](int y) { return reinterpret_cast<quint32 *>(out.scanLine(y)); };
    // The tile itself and its replicated edges.
    for (int y = 0; y < size; ++y) {
        // Clamping repeats the outermost rows: for w = 256, output rows 0 and 1 read source row 0,
        // and rows 258 and 259 read row 255.
        const auto *source = reinterpret_cast<const quint32 *>(own.constScanLine(std::clamp(y - 2, 0, w - 1)));
        quint32 *line = row(y);
        line[0] = line[1] = source[0];
        std::memcpy(line + 2, source, std::size_t(w) * 4);
        line[w + 2] = line[w + 3] = source[w - 1];
    }
    // The neighbours' bands replace the replicated edges where they exist and fit.
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0)
                continue;
            // A missing neighbour, or one of another size, leaves the replicated edge in place, so
            // the slope there flattens but stays defined.
            const QImage *image = neighbour ? neighbour(dx, dy) : nullptr;
            if (!image || image->width() != w || image->height() != w)
                continue;
            const QImage other = asRgba(*image);
            // The neighbour's origin in the bordered image, cut to the part inside it. For w = 256
            // and dx = -1, ox is -254 and columns 0..1 receive the neighbour's columns 254..255;
            // for dx = 1, columns 258..259 receive its columns 0..1.
            const int ox = dx * w + 2, oy = dy * w + 2;
            const int x0 = std::max(0, ox), x1 = std::min(size, ox + w);
            const int y0 = std::max(0, oy), y1 = std::min(size, oy + w);
            for (int y = y0; y < y1; ++y)
                std::memcpy(row(y) + x0, reinterpret_cast<const quint32 *>(other.constScanLine(y - oy)) + (x0 - ox),
                    std::size_t(x1 - x0) * 4);
        }
    }
}

} // namespace

QImage HillshadeRenderer::bordered(const QImage &dem, const NeighbourLookup &neighbour)
{
    QImage out(dem.width() + 4, dem.width() + 4, QImage::Format_RGBA8888);
    fillBordered(out, dem, neighbour);
    return out;
}

// The last float divides a Sobel sum by 8 pixel widths, since its sides weigh 4 each and lie two
// pixels apart: that is the 3 in the exponent. The latitude is left to the shade program.
HillshadePrograms::PrepareFloats HillshadeRenderer::prepareFloats(const DemEncoding &encoding, int w, std::int64_t z)
{
    double e = 0;
    // Below zoom 15 a negative `e` enlarges the gradients so that relief stays visible on small
    // scales. At zoom 10 it is -5 · 0.3 = -1.5, which makes them 2^1.5, about 2.8 times, steeper.
    if (z < 15) {
        const double k = z < 2 ? 0.4 : z < 4.5 ? 0.35 : 0.3;
        e = double(z - 15) * k;
    }
    return { float(encoding.redFactor), float(encoding.greenFactor), float(encoding.blueFactor), 0.0f, float(w + 4),
        float(w / std::exp2(e + 3 + 25.2562 - double(z))) };
}

SlopeImage HillshadeRenderer::slopes(const HillshadePrograms &programs, const QImage &dem, std::int64_t z,
    const DemEncoding &encoding, const NeighbourLookup &neighbour, bool parallel)
{
    const int w = dem.width();
    if (dem.height() != w || w < 2)
        return {};
    // The bordered DEM lives only until its slopes are taken: each thread keeps one to fill again.
    thread_local QImage scratch;
    // The kept image is filled again only if the size matches and nothing else shares its pixels.
    // Old contents need no clearing, because the fill overwrites every pixel.
    if (scratch.width() != w + 4 || scratch.height() != w + 4 || !scratch.isDetached())
        scratch = QImage(w + 4, w + 4, QImage::Format_RGBA8888);
    fillBordered(scratch, dem, neighbour);
    return programs.prepare(scratch, prepareFloats(encoding, w, z), parallel);
}

// Relates the two tiles on a display canvas of 256 × 256 units: where the DEM lands, the DEM
// fraction at that rectangle's top-left, and the fraction covered per unit.
HillshadeRenderer::Placement HillshadeRenderer::placement(const TileKey &dem, const TileKey &display)
{
    Placement p;
    if (dem.z > display.z) {
        const std::int64_t n = std::int64_t(1) << (dem.z - display.z);
        const double size = 256.0 / double(n);
        // Wrapping keeps the offset right when the two columns are counted in different copies of
        // the world. For a DEM one zoom finer in the right half, n is 2, so left and size are 128
        // and the scale is 2 / 256.
        const double left = double(floorMod(dem.x - display.x * n, std::int64_t(1) << dem.z)) / double(n) * 256;
        const double top = double(dem.y - display.y * n) / double(n) * 256;
        p.destination = QRectF(left, top, size, size);
        p.scale = double(n) / 256;
    } else {
        // The display tile shows 1/n of the DEM along each axis. Two zooms apart, n is 4: display
        // column 5 on DEM column 1 starts at 1/4 and advances by 1/1024 per unit.
        const std::int64_t n = std::int64_t(1) << (display.z - dem.z);
        p.destination = QRectF(0, 0, 256, 256);
        p.sourceX = double(floorMod(display.x - dem.x * n, std::int64_t(1) << display.z)) / double(n);
        p.sourceY = double(display.y - dem.y * n) / double(n);
        p.scale = 1 / (256.0 * double(n));
    }
    return p;
}

// The indices are a contract with `lightsOf` and `HillshadePrograms::shade`, so a slot moved here
// must move there too. The parameter lists must hold at least `count` entries, as `padded`
// ensures.
HillshadePrograms::ShadeFloats HillshadeRenderer::shadeFloats(
    const Placement &placement, const TileKey &demKey, int slopeWidth, const ShadeParameters &parameters)
{
    HillshadePrograms::ShadeFloats u {};
    const int count = std::max(1, parameters.lightCount);
    auto light = [count](int k) { return std::size_t(std::min(k, count - 1)); };
    // Colours go in premultiplied, so the shade program can add and weight them straight into
    // premultiplied pixels.
    auto put = [&u](int index, const Color &c) {
        u[index] = float(c.r * c.a);
        u[index + 1] = float(c.g * c.a);
        u[index + 2] = float(c.b * c.a);
        u[index + 3] = float(c.a);
    };
    // All four light slots are filled, those beyond `count` with the last light.
    for (int k = 0; k < 4; ++k) {
        u[k] = float(parameters.directions.at(light(k)));
        u[4 + k] = float(parameters.altitudes.at(light(k)));
        put(12 + 4 * k, parameters.shadowColors.at(light(k)));
        put(28 + 4 * k, parameters.highlightColors.at(light(k)));
    }
    put(8, parameters.accentColor);
    u[44] = float(placement.destination.left());
    u[45] = float(placement.destination.top());
    u[46] = float(placement.sourceX);
    u[47] = float(placement.sourceY);
    u[48] = u[49] = float(placement.scale);
    // Latitudes of the DEM tile's edges, not the display tile's: the shade program interpolates
    // between them by the fraction within the DEM.
    u[50] = float(latitudeOfRow(double(demKey.y), demKey.z));
    u[51] = float(latitudeOfRow(double(demKey.y + 1), demKey.z));
    u[52] = float(slopeWidth);
    u[53] = float(parameters.methodCode);
    u[54] = float(parameters.exaggeration);
    u[55] = parameters.nearest ? 1.0f : 0.0f;
    u[56] = float(count);
    return u;
}

void HillshadeRenderer::shade(QPainter &canvas, const HillshadePrograms &programs, const TileKey &demKey,
    const SlopeImage &slope, const TileKey &displayKey, const ShadeParameters &parameters)
{
    const Placement where = placement(demKey, displayKey);
    const HillshadePrograms::ShadeFloats u = shadeFloats(where, demKey, slope.size, parameters);
    // One fragment per device pixel of the destination, however the canvas is scaled.
    const QRectF device = canvas.worldTransform().mapRect(where.destination);
    // The small subtraction keeps rounding noise from adding a pixel: 512.0000001 gives 512, not
    // 513. Beyond 4096 the image is stretched when drawn.
    const QSize pixels(std::clamp(int(std::ceil(device.width() - 1e-6)), 1, 4096),
        std::clamp(int(std::ceil(device.height() - 1e-6)), 1, 4096));
    const QImage image = programs.shade(slope, u, where.destination.size(), pixels);
    if (image.isNull())
        return;
    // The image already has one pixel per device pixel, so smoothing would only blur it, and
    // antialiased edges could show as seams between adjoining tiles. Saving and restoring keeps
    // these settings from the caller's later drawing.
    canvas.save();
    canvas.setCompositionMode(QPainter::CompositionMode_SourceOver);
    canvas.setRenderHint(QPainter::Antialiasing, false);
    canvas.setRenderHint(QPainter::SmoothPixmapTransform, false);
    canvas.drawImage(where.destination, image);
    canvas.restore();
}

// Answers whether any DEM yielded slopes to shade; false means that the canvas was left untouched.
bool HillshadeRenderer::paint(
    QPainter &canvas, const HillshadeThemeLayer &layer, const HillshadeTileData &data, const EvalContext &context)
{
    const HillshadePrograms *programs = HillshadePrograms::loaded();
    if (!programs || !data.encoding)
        return false;
    std::vector<const RasterTile *> dems;
    if (data.tile)
        dems.push_back(&*data.tile);
    else
        for (const RasterTile &t : data.descendants)
            dems.push_back(&t);
    if (dems.empty())
        return false;
    // Testing for "not above zero" also stops a NaN, which passes through the clamp, before any
    // slopes are computed.
    const double exaggeration = std::clamp(layer.exaggeration.eval(context), 0.0, 1.0);
    if (!(exaggeration > 0))
        return false;
    // The DEMs being drawn are included, so descendants lend each other their borders. The
    // pointers refer into `data`, which has to stay unchanged until the loop ends.
    QHash<TileKey, const QImage *> images;
    for (const RasterTile *t : dems)
        images.insert(t->key, &t->image);
    for (const RasterTile &t : data.neighbours)
        images.insert(t.key, &t.image);
    const ShadeParameters parameters = ShadeParameters::of(layer, context, exaggeration);
    bool drawn = false;
    for (const RasterTile *dem : dems) {
        const TileKey key = dem->key;
        SlopeImage slope
            = slopes(*programs, dem->image, key.z, *data.encoding, [&images, &key](int dx, int dy) -> const QImage * {
                  const std::optional<TileKey> k = neighbourKey(key, dx, dy);
                  return k ? images.value(*k, nullptr) : nullptr;
              });
        if (slope.isNull())
            continue;
        shade(canvas, *programs, key, slope, data.displayKey, parameters);
        // Handed back within the loop, so the next DEM's `prepare` on this thread can reuse the
        // storage; `slope` is empty afterwards.
        programs->dispose(std::move(slope));
        drawn = true;
    }
    return drawn;
}

} // namespace vme
