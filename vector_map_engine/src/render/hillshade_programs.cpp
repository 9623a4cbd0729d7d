#include "render/hillshade_programs.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace vme {

namespace {

constexpr float halfPi = float(std::numbers::pi / 2);
constexpr float pi = float(std::numbers::pi);

// One light, with everything the pixel loops need computed once per call.
struct Light
{
    // Lambert's cosine is (z - p · x - q · y) / |normal| for gradient (east p, north q).
    float x = 0;
    float y = 0;
    float z = 0;
    float sinAz = 0;
    float cosAz = 1;
    // Grey of flat ground under this light, and the factors that turn a grey above or below it into the opacity of
    // the highlight or the shadow (0 where there is no room on that side).
    float flat = 0;
    float toHighlight = 0;
    float toShadow = 0;
    std::array<float, 4> highlight {};
    std::array<float, 4> shadow {};
};

struct Lights
{
    int count = 1;
    int method = 0;
    float gradientScale = 1;
    std::array<Light, 4> light;
    std::array<float, 4> accent {};
    // The standard method: the light's direction as it arrives, the exaggeration, the base of the exponential
    // that eases the slope by it (none at 0.5) and the opacity factor it leaves below 0.5.
    float standardAzimuth = 0;
    float intensity = 0.5f;
    float slopeBase = 1;
    float slopeDenominator = 0;
    float opacity = 1;
};

Lights lightsOf(const HillshadePrograms::ShadeFloats &u)
{
    Lights lights;
    lights.method = int(u[53]);
    lights.count = std::clamp(int(u[56]), 1, 4);
    // Exaggeration 0.5 (the property's default) shows the relief at its true height.
    lights.gradientScale = 2.0f * std::clamp(u[54], 0.0f, 1.0f);
    // Combined and igor shade flat ground white; the others shade it by the light's altitude.
    const bool whiteFlat = lights.method == 2 || lights.method == 3;
    for (int k = 0; k < 4; ++k) {
        // Directions arrive turned half a circle.
        const double azimuth = double(u[k]) - std::numbers::pi;
        const double altitude = double(u[4 + k]);
        Light &l = lights.light[std::size_t(k)];
        l.sinAz = float(std::sin(azimuth));
        l.cosAz = float(std::cos(azimuth));
        l.x = float(std::sin(azimuth) * std::cos(altitude));
        l.y = float(std::cos(azimuth) * std::cos(altitude));
        l.z = float(std::sin(altitude));
        l.flat = whiteFlat ? 1.0f : std::clamp(l.z, 0.0f, 1.0f);
        l.toHighlight = l.flat < 1 ? 1 / (1 - l.flat) : 0;
        l.toShadow = l.flat > 0 ? 1 / l.flat : 0;
        for (int c = 0; c < 4; ++c) {
            l.shadow[std::size_t(c)] = u[std::size_t(12 + 4 * k + c)];
            l.highlight[std::size_t(c)] = u[std::size_t(28 + 4 * k + c)];
        }
    }
    for (int c = 0; c < 4; ++c)
        lights.accent[std::size_t(c)] = u[std::size_t(8 + c)];
    if (lights.method == 0) {
        // The gradients stay as measured: the exaggeration eases the slope angle instead.
        lights.gradientScale = 1;
        lights.standardAzimuth = u[0];
        lights.intensity = std::clamp(u[54], 0.0f, 1.0f);
        lights.slopeBase = 1.875f - lights.intensity * 1.75f;
        lights.slopeDenominator = std::pow(lights.slopeBase, halfPi) - 1;
        lights.opacity = std::min(lights.intensity * 2, 1.0f);
    }
    return lights;
}

inline float clamp01(float v)
{
    return std::min(std::max(v, 0.0f), 1.0f);
}

// Premultiplied colour of a grey against flat ground under one light: its highlight above the flat grey, its
// shadow below, with an opacity in proportion to the distance.
struct Rgba
{
    float r = 0, g = 0, b = 0, a = 0;
};

inline Rgba tint(const Light &l, float grey)
{
    const float t = grey - l.flat;
    const float up = clamp01(std::max(t, 0.0f) * l.toHighlight);
    const float down = clamp01(std::max(-t, 0.0f) * l.toShadow);
    return { l.highlight[0] * up + l.shadow[0] * down, l.highlight[1] * up + l.shadow[1] * down,
        l.highlight[2] * up + l.shadow[2] * down, l.highlight[3] * up + l.shadow[3] * down };
}

inline std::uint32_t toArgb(float r, float g, float b, float a)
{
    auto byte = [](float v) { return std::uint32_t(int(std::min(std::max(v * 255.0f + 0.5f, 0.0f), 255.0f))); };
    return byte(a) << 24 | byte(r) << 16 | byte(g) << 8 | byte(b);
}

// Cosine of the angle between the direction a slope faces (downhill) and a light's azimuth.
inline float facingCosine(const Light &l, float p, float q, float inverseLength)
{
    return (-q * l.cosAz - p * l.sinAz) * inverseLength;
}

// One light: Lambert's cosine tinted against flat ground.
void shadeSingleLight(const Lights &lights, const float *p, const float *q, std::uint32_t *out, int count)
{
    const Light &l = lights.light[0];
    for (int i = 0; i < count; ++i) {
        const float inverseNorm = 1 / std::sqrt(1 + p[i] * p[i] + q[i] * q[i]);
        const float cosine = (l.z - p[i] * l.x - q[i] * l.y) * inverseNorm;
        const Rgba c = tint(l, clamp01(cosine));
        out[i] = toArgb(c.r, c.g, c.b, c.a);
    }
}

// The standard method. The slope angle (the gradient raised by 1.25) is eased towards steep by an exaggeration
// above 0.5 and towards flat below it; the accent colour grows with one minus its cosine, the shade with its sine,
// the shade mixing the shadow colour into the highlight colour as the slope turns from facing away from the light
// to facing it. Below 0.5 the exaggeration also fades both.
void shadeStandard(const Lights &lights, const float *p, const float *q, std::uint32_t *out, int count)
{
    const Light &l = lights.light[0];
    const std::array<float, 4> &ac = lights.accent;
    const bool eased = lights.intensity != 0.5f && lights.slopeDenominator != 0;
    for (int i = 0; i < count; ++i) {
        // Gradients east and south, within the range a stored slope image keeps.
        const float dx = std::clamp(p[i], -4.0f, 4.0f);
        const float dy = std::clamp(-q[i], -4.0f, 4.0f);
        const float slope = std::atan(1.25f * std::sqrt(dx * dx + dy * dy));
        const float scaled = eased ? (std::pow(lights.slopeBase, slope) - 1) / lights.slopeDenominator * halfPi : slope;
        const float accent = (1 - std::cos(scaled)) * lights.opacity;
        const float aspect = dx != 0 ? std::atan2(dy, -dx) : halfPi * (dy > 0 ? 1.0f : -1.0f);
        const float turn = std::fmod((aspect + lights.standardAzimuth) / pi + 0.5f, 2.0f);
        const float facing = std::abs((turn < 0 ? turn + 2 : turn) - 1);
        const float strength = std::sin(scaled) * lights.opacity;
        float shade[4];
        for (int c = 0; c < 4; ++c)
            shade[c] = (l.shadow[std::size_t(c)] + (l.highlight[std::size_t(c)] - l.shadow[std::size_t(c)]) * facing)
                * strength;
        const float keep = 1 - shade[3];
        out[i] = toArgb(ac[0] * accent * keep + shade[0], ac[1] * accent * keep + shade[1],
            ac[2] * accent * keep + shade[2], ac[3] * accent * keep + shade[3]);
    }
}

// The shading of one row of gradients (east p, north q) into premultiplied pixels, for one method.
void shadeRow(const Lights &lights, const float *p, const float *q, std::uint32_t *out, int count)
{
    const Light &l = lights.light[0];
    switch (lights.method) {
    case 0: // standard
        shadeStandard(lights, p, q, out, count);
        return;
    case 1: // basic
        shadeSingleLight(lights, p, q, out, count);
        return;
    case 2: // combined: the angle to the light darkens in proportion to the slope
        for (int i = 0; i < count; ++i) {
            const float gradient2 = p[i] * p[i] + q[i] * q[i];
            const float cosine = (l.z - p[i] * l.x - q[i] * l.y) / std::sqrt(1 + gradient2);
            const float slope = std::atan(std::sqrt(gradient2));
            const float grey = 1 - std::acos(std::clamp(cosine, -1.0f, 1.0f)) * slope / (halfPi * halfPi);
            const Rgba c = tint(l, clamp01(grey));
            out[i] = toArgb(c.r, c.g, c.b, c.a);
        }
        return;
    case 3: // igor: only slopes that face away from the light darken, by slope and by how far they turn from it
        for (int i = 0; i < count; ++i) {
            const float gradient2 = p[i] * p[i] + q[i] * q[i];
            float grey = 1;
            if (gradient2 > 0) {
                const float length = std::sqrt(gradient2);
                const float turn = std::acos(std::clamp(facingCosine(l, p[i], q[i], 1 / length), -1.0f, 1.0f));
                grey = clamp01(1 - std::atan(length) / halfPi * (turn / pi));
            }
            const Rgba c = tint(l, grey);
            out[i] = toArgb(c.r, c.g, c.b, c.a);
        }
        return;
    default: { // multidirectional: each light weighs most on slopes that face towards or away from it
        const int lightCount = lights.count;
        for (int i = 0; i < count; ++i) {
            const float gradient2 = p[i] * p[i] + q[i] * q[i];
            const float inverseNorm = 1 / std::sqrt(1 + gradient2);
            const float inverseLength = gradient2 > 0 ? 1 / std::sqrt(gradient2) : 0;
            std::array<float, 4> w {};
            float weights = 0;
            for (int k = 0; k < lightCount; ++k) {
                const float c = facingCosine(lights.light[std::size_t(k)], p[i], q[i], inverseLength);
                w[std::size_t(k)] = gradient2 > 0 ? c * c : 1.0f;
                weights += w[std::size_t(k)];
            }
            const bool equal = weights < 1e-9f;
            Rgba sum;
            for (int k = 0; k < lightCount; ++k) {
                const Light &lk = lights.light[std::size_t(k)];
                const float weight = equal ? 1.0f / float(lightCount) : w[std::size_t(k)] / weights;
                const Rgba c = tint(lk, clamp01((lk.z - p[i] * lk.x - q[i] * lk.y) * inverseNorm));
                sum.r += c.r * weight;
                sum.g += c.g * weight;
                sum.b += c.b * weight;
                sum.a += c.a * weight;
            }
            out[i] = toArgb(sum.r, sum.g, sum.b, sum.a);
        }
        return;
    }
    }
}

// Where the fragments of one axis sample the slope image: the lower sample and the weight of the next one.
struct Samples
{
    std::vector<int> index;
    std::vector<float> weight;
    // Every fragment falls on a pixel centre one pixel after the previous one: plain loads, no blending.
    bool aligned = false;
};

Samples samplesOf(int count, double origin, double step, int w, int n, bool nearest)
{
    Samples s;
    s.index.resize(std::size_t(count));
    s.weight.resize(std::size_t(count));
    bool aligned = true;
    for (int i = 0; i < count; ++i) {
        const double f = origin + (i + 0.5) * step;
        int index;
        double weight = 0;
        if (nearest) {
            index = std::clamp(int(std::floor(f * w)) + 1, 0, n - 1);
        } else {
            const double x = std::clamp(f * w + 0.5, 0.0, double(n - 1));
            index = std::min(int(x), n - 2);
            weight = x - index;
            if (weight < 1e-9) {
                weight = 0;
            } else if (weight > 1 - 1e-9) {
                ++index;
                weight = 0;
            }
        }
        s.index[std::size_t(i)] = index;
        s.weight[std::size_t(i)] = float(weight);
        aligned = aligned && weight == 0 && index == s.index[0] + i;
    }
    s.aligned = aligned && count > 0 && s.index[0] + count <= n;
    return s;
}

// Storage of a disposed slope image, kept for the thread's next one.
std::vector<float> &spareSlopes()
{
    thread_local std::vector<float> spare;
    return spare;
}

// Decodes row `y` of an RGBA image into elevations relative to `base`.
void decodeRow(const uchar *line, int width, double red, double green, double blue, double base, float *out)
{
    for (int x = 0; x < width; ++x)
        out[x] = float(line[4 * x] * red + line[4 * x + 1] * green + line[4 * x + 2] * blue - base);
}

} // namespace

void forEachRowBand(int count, bool parallel, const std::function<void(int, int)> &rows)
{
    if (count <= 0)
        return;
    // The UI thread never waits for pool tasks (which may be busy with anyone's work): it shades alone.
    const QCoreApplication *application = QCoreApplication::instance();
    if (application && QThread::currentThread() == application->thread())
        parallel = false;
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = parallel ? std::min(pool->maxThreadCount(), 8) : 1;
    const int bands = std::clamp(std::min(threads, count / 16), 1, 64);
    if (bands <= 1) {
        rows(0, count);
        return;
    }
    QSemaphore done;
    const int step = (count + bands - 1) / bands;
    int started = 0;
    for (int begin = step; begin < count; begin += step) {
        const int end = std::min(count, begin + step);
        pool->start([&rows, &done, begin, end] {
            rows(begin, end);
            done.release();
        });
        ++started;
    }
    // The caller takes the first band itself, so no band waits for a free pool thread that never comes.
    rows(0, std::min(count, step));
    done.acquire(started);
}

QCoro::Task<const HillshadePrograms *> HillshadePrograms::load()
{
    co_return loaded();
}

const HillshadePrograms *HillshadePrograms::loaded()
{
    static const HillshadePrograms programs;
    return &programs;
}

SlopeImage HillshadePrograms::prepare(const QImage &bordered, const PrepareFloats &u, bool parallel) const
{
    const int size = bordered.width();
    if (size < 4 || bordered.height() != size || int(u[4]) != size)
        return {};
    const QImage rgba = bordered.format() == QImage::Format_RGBA8888 || bordered.format() == QImage::Format_RGBX8888
        ? bordered
        : bordered.convertToFormat(QImage::Format_RGBA8888);
    const double red = u[0], green = u[1], blue = u[2];
    // Elevations are taken relative to the first pixel's (gradients do not change), so that single precision keeps
    // fractions of a decimetre whatever the encoding's offset.
    const uchar *first = rgba.constScanLine(0);
    const double base = first[0] * red + first[1] * green + first[2] * blue;
    const int n = size - 2;
    SlopeImage slope;
    slope.size = n;
    slope.planes = std::move(spareSlopes());
    slope.planes.resize(std::size_t(n) * n * 2);
    const float factor = u[5];
    forEachRowBand(n, parallel, [&](int begin, int end) {
        // Three decoded rows in turn: slope row j reads bordered rows j, j + 1 and j + 2.
        std::vector<float> rows(std::size_t(size) * 3);
        auto row = [&](int y) { return rows.data() + std::size_t(y % 3) * size; };
        decodeRow(rgba.constScanLine(begin), size, red, green, blue, base, row(begin));
        decodeRow(rgba.constScanLine(begin + 1), size, red, green, blue, base, row(begin + 1));
        for (int j = begin; j < end; ++j) {
            decodeRow(rgba.constScanLine(j + 2), size, red, green, blue, base, row(j + 2));
            const float *top = row(j);
            const float *mid = row(j + 1);
            const float *bottom = row(j + 2);
            float *east = slope.planes.data() + std::size_t(j) * n;
            float *south = east + std::size_t(n) * n;
            for (int i = 0; i < n; ++i) {
                east[i] = ((top[i + 2] + 2 * mid[i + 2] + bottom[i + 2]) - (top[i] + 2 * mid[i] + bottom[i])) * factor;
                south[i] = ((bottom[i] + 2 * bottom[i + 1] + bottom[i + 2]) - (top[i] + 2 * top[i + 1] + top[i + 2]))
                    * factor;
            }
        }
    });
    return slope;
}

void HillshadePrograms::dispose(SlopeImage &&slope) const
{
    std::vector<float> &spare = spareSlopes();
    if (slope.planes.capacity() > spare.capacity())
        spare = std::move(slope.planes);
    slope = SlopeImage();
}

QImage HillshadePrograms::shade(
    const SlopeImage &slope, const ShadeFloats &u, QSizeF destination, QSize pixels, bool parallel) const
{
    if (slope.isNull() || slope.size < 2 || pixels.isEmpty() || destination.isEmpty())
        return {};
    // The last image answered on this thread is painted on again once its caller has dropped it.
    thread_local QImage spare;
    if (spare.size() != pixels || !spare.isDetached())
        spare = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    QImage &image = spare;
    const Lights lights = lightsOf(u);
    const int n = slope.size;
    const int w = n - 2;
    const bool nearest = u[55] != 0;
    const int width = pixels.width();
    const double stepY = destination.height() / pixels.height() * u[49];
    const Samples columns = samplesOf(width, u[46], destination.width() / pixels.width() * u[48], w, n, nearest);
    const Samples rows = samplesOf(pixels.height(), u[47], stepY, w, n, nearest);
    const double top = u[50] * std::numbers::pi / 180;
    const double bottom = u[51] * std::numbers::pi / 180;
    const float *eastPlane = slope.east();
    const float *southPlane = slope.south();
    uchar *bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    forEachRowBand(pixels.height(), parallel, [&](int begin, int end) {
        std::vector<float> scratch(std::size_t(width) * 2);
        float *p = scratch.data();
        float *q = p + width;
        for (int j = begin; j < end; ++j) {
            const double fy = u[47] + (j + 0.5) * stepY;
            // Ground pixels shrink with the cosine of the latitude, so slopes grow by its inverse.
            const double latitude = top + (bottom - top) * std::clamp(fy, 0.0, 1.0);
            const float scale = float(lights.gradientScale / std::max(std::cos(latitude), 1e-6));
            const int y0 = rows.index[std::size_t(j)];
            const float ty = rows.weight[std::size_t(j)];
            const float *e0 = eastPlane + std::size_t(y0) * n;
            const float *s0 = southPlane + std::size_t(y0) * n;
            const float *e1 = ty != 0 ? e0 + n : e0;
            const float *s1 = ty != 0 ? s0 + n : s0;
            if (columns.aligned) {
                const int x0 = columns.index[0];
                for (int i = 0; i < width; ++i) {
                    p[i] = (e0[x0 + i] + (e1[x0 + i] - e0[x0 + i]) * ty) * scale;
                    q[i] = -(s0[x0 + i] + (s1[x0 + i] - s0[x0 + i]) * ty) * scale;
                }
            } else {
                const int *index = columns.index.data();
                const float *weight = columns.weight.data();
                for (int i = 0; i < width; ++i) {
                    const int x0 = index[i];
                    const int x1 = weight[i] != 0 ? x0 + 1 : x0;
                    const float tx = weight[i];
                    const float upperE = e0[x0] + (e0[x1] - e0[x0]) * tx;
                    const float lowerE = e1[x0] + (e1[x1] - e1[x0]) * tx;
                    const float upperS = s0[x0] + (s0[x1] - s0[x0]) * tx;
                    const float lowerS = s1[x0] + (s1[x1] - s1[x0]) * tx;
                    p[i] = (upperE + (lowerE - upperE) * ty) * scale;
                    q[i] = -(upperS + (lowerS - upperS) * ty) * scale;
                }
            }
            shadeRow(lights, p, q, reinterpret_cast<std::uint32_t *>(bits + j * stride), width);
        }
    });
    return image;
}

} // namespace vme
