#include "render/hillshade_programs.h"

#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vme {

namespace {

constexpr double halfPi = std::numbers::pi / 2;

struct Light
{
    double sinAz = 0;
    double cosAz = 1;
    double sinAlt = 0;
    double cosAlt = 1;
    double azimuth = 0;
};

// Lambert's cosine between the light and the surface normal of gradient (east p, north q).
double lambert(const Light &light, double p, double q, double norm)
{
    return (light.sinAlt - p * light.sinAz * light.cosAlt - q * light.cosAz * light.cosAlt) / norm;
}

struct Lights
{
    int count = 1;
    std::array<Light, 4> light;
    int method = 0;
    double gradientScale = 1;
};

Lights lightsOf(const HillshadePrograms::ShadeFloats &u)
{
    Lights lights;
    lights.method = int(u[53]);
    lights.count = std::clamp(int(u[56]), 1, 4);
    // Exaggeration 0.5 (the property's default) shows the relief at its true height.
    lights.gradientScale = 2.0 * std::clamp(double(u[54]), 0.0, 1.0);
    for (int k = 0; k < 4; ++k) {
        // Directions arrive turned half a circle.
        const double azimuth = double(u[k]) - std::numbers::pi;
        const double altitude = double(u[4 + k]);
        lights.light[k] = { std::sin(azimuth), std::cos(azimuth), std::sin(altitude), std::cos(altitude), azimuth };
    }
    return lights;
}

// The grey of one light for the single-light methods, and the grey of flat ground.
HillshadePrograms::Grey greyOf(const Lights &lights, int k, double p, double q)
{
    const Light &light = lights.light[k];
    const double gradient2 = p * p + q * q;
    const double norm = std::sqrt(1 + gradient2);
    const double cosine = lambert(light, p, q, norm);
    switch (lights.method) {
    case 2: { // combined: the angle to the light darkens in proportion to the slope
        const double slope = std::atan(std::sqrt(gradient2));
        const double value = 1 - std::acos(std::clamp(cosine, -1.0, 1.0)) * slope / (halfPi * halfPi);
        return { std::clamp(value, 0.0, 1.0), 1.0 };
    }
    case 3: { // igor: only slopes that face away from the light are darkened, by slope and by how far they turn
        const double slope = std::atan(std::sqrt(gradient2));
        if (gradient2 <= 0)
            return { 1.0, 1.0 };
        const double facing = std::atan2(-p, -q);
        double difference = std::fabs(std::remainder(facing - light.azimuth, 2 * std::numbers::pi));
        const double aspectStrength = difference / std::numbers::pi;
        const double value = 1 - slope / halfPi * aspectStrength;
        return { std::clamp(value, 0.0, 1.0), 1.0 };
    }
    default:
        return { std::clamp(cosine, 0.0, 1.0), std::clamp(light.sinAlt, 0.0, 1.0) };
    }
}

// Weight of light k in the multidirectional method: strongest on slopes that face towards or away from it.
double multiWeight(const Light &light, double p, double q)
{
    if (p == 0 && q == 0)
        return 1;
    const double facing = std::atan2(-p, -q);
    const double c = std::cos(facing - light.azimuth);
    return c * c;
}

struct Rgba
{
    double r = 0, g = 0, b = 0, a = 0;
};

Rgba colourAt(const HillshadePrograms::ShadeFloats &u, int index)
{
    return { u[index], u[index + 1], u[index + 2], u[index + 3] };
}

// Shadow or highlight of light k for a grey against flat ground, premultiplied.
Rgba tint(const HillshadePrograms::ShadeFloats &u, int k, const HillshadePrograms::Grey &grey)
{
    const double t = grey.value - grey.flat;
    double alpha = 0;
    Rgba colour;
    if (t > 0 && grey.flat < 1) {
        alpha = t / (1 - grey.flat);
        colour = colourAt(u, 28 + 4 * k);
    } else if (t < 0 && grey.flat > 0) {
        alpha = -t / grey.flat;
        colour = colourAt(u, 12 + 4 * k);
    }
    alpha = std::clamp(alpha, 0.0, 1.0);
    return { colour.r * alpha, colour.g * alpha, colour.b * alpha, colour.a * alpha };
}

Rgba shadePixel(const HillshadePrograms::ShadeFloats &u, const Lights &lights, double east, double south)
{
    const double p = east * lights.gradientScale;
    const double q = -south * lights.gradientScale;
    if (lights.method == 4) {
        Rgba sum;
        double weights = 0;
        std::array<double, 4> w {};
        for (int k = 0; k < lights.count; ++k)
            weights += (w[k] = multiWeight(lights.light[k], p, q));
        const bool equal = weights < 1e-9;
        for (int k = 0; k < lights.count; ++k) {
            const double weight = equal ? 1.0 / lights.count : w[k] / weights;
            const Rgba c = tint(u, k, greyOf(lights, k, p, q));
            sum.r += c.r * weight;
            sum.g += c.g * weight;
            sum.b += c.b * weight;
            sum.a += c.a * weight;
        }
        return sum;
    }
    Rgba top = tint(u, 0, greyOf(lights, 0, p, q));
    if (lights.method == 0) {
        // standard: the accent colour tints steep ground underneath the light and shade.
        const double slope = std::atan(std::sqrt(p * p + q * q));
        const double accent = std::clamp(1 - std::cos(slope), 0.0, 1.0) * 0.5;
        const Rgba a = colourAt(u, 8);
        const double keep = 1 - top.a;
        top.r += a.r * accent * keep;
        top.g += a.g * accent * keep;
        top.b += a.b * accent * keep;
        top.a += a.a * accent * keep;
    }
    return top;
}

inline uchar toByte(double v)
{
    return uchar(std::clamp(int(v * 255 + 0.5), 0, 255));
}

} // namespace

void forEachRowBand(int count, bool parallel, const std::function<void(int, int)> &rows)
{
    if (count <= 0)
        return;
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
    std::vector<double> elevation(std::size_t(size) * size);
    const double red = u[0], green = u[1], blue = u[2], shift = u[3];
    for (int y = 0; y < size; ++y) {
        const uchar *line = rgba.constScanLine(y);
        double *out = elevation.data() + std::size_t(y) * size;
        for (int x = 0; x < size; ++x)
            out[x] = line[4 * x] * red + line[4 * x + 1] * green + line[4 * x + 2] * blue - shift;
    }
    SlopeImage slope;
    slope.size = size - 2;
    slope.gradients.resize(std::size_t(slope.size) * slope.size * 2);
    const double factor = u[5];
    forEachRowBand(slope.size, parallel, [&](int begin, int end) {
        for (int j = begin; j < end; ++j) {
            const double *top = elevation.data() + std::size_t(j) * size;
            const double *mid = top + size;
            const double *bottom = mid + size;
            float *out = slope.gradients.data() + std::size_t(j) * slope.size * 2;
            for (int i = 0; i < slope.size; ++i) {
                const double east = (top[i + 2] + 2 * mid[i + 2] + bottom[i + 2]) - (top[i] + 2 * mid[i] + bottom[i]);
                const double south
                    = (bottom[i] + 2 * bottom[i + 1] + bottom[i + 2]) - (top[i] + 2 * top[i + 1] + top[i + 2]);
                out[2 * i] = float(east * factor);
                out[2 * i + 1] = float(south * factor);
            }
        }
    });
    return slope;
}

HillshadePrograms::Grey HillshadePrograms::grey(float east, float south, const ShadeFloats &u)
{
    const Lights lights = lightsOf(u);
    const double p = east * lights.gradientScale;
    const double q = -south * lights.gradientScale;
    if (lights.method != 4)
        return greyOf(lights, 0, p, q);
    Grey sum;
    double weights = 0;
    std::array<double, 4> w {};
    for (int k = 0; k < lights.count; ++k)
        weights += (w[k] = multiWeight(lights.light[k], p, q));
    for (int k = 0; k < lights.count; ++k) {
        const double weight = weights < 1e-9 ? 1.0 / lights.count : w[k] / weights;
        const Grey g = greyOf(lights, k, p, q);
        sum.value += g.value * weight;
        sum.flat += g.flat * weight;
    }
    return sum;
}

QImage HillshadePrograms::shade(
    const SlopeImage &slope, const ShadeFloats &u, QSizeF destination, QSize pixels, bool parallel) const
{
    if (slope.isNull() || pixels.isEmpty() || destination.isEmpty())
        return {};
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    const Lights lights = lightsOf(u);
    const int n = slope.size;
    const int w = n - 2;
    const bool nearest = u[55] != 0;
    const double stepX = destination.width() / pixels.width() * u[48];
    const double stepY = destination.height() / pixels.height() * u[49];
    const double top = u[50] * std::numbers::pi / 180;
    const double bottom = u[51] * std::numbers::pi / 180;
    const float *g = slope.gradients.data();
    auto at = [&](int x, int y, int c) { return g[(std::size_t(y) * n + x) * 2 + c]; };
    forEachRowBand(pixels.height(), parallel, [&](int begin, int end) {
        for (int j = begin; j < end; ++j) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(j));
            const double fy = u[47] + (j + 0.5) * stepY;
            // Ground pixels shrink with the cosine of the latitude, so slopes grow by its inverse.
            const double latitude = top + (bottom - top) * std::clamp(fy, 0.0, 1.0);
            const double ground = 1 / std::max(std::cos(latitude), 1e-6);
            const double sy = std::clamp(fy * w + 0.5, 0.0, double(n - 1));
            int y0 = int(sy);
            int y1 = std::min(y0 + 1, n - 1);
            double ty = sy - y0;
            if (nearest) {
                y0 = y1 = std::clamp(int(std::floor(fy * w)) + 1, 0, n - 1);
                ty = 0;
            }
            for (int i = 0; i < pixels.width(); ++i) {
                const double fx = u[46] + (i + 0.5) * stepX;
                const double sx = std::clamp(fx * w + 0.5, 0.0, double(n - 1));
                int x0 = int(sx);
                int x1 = std::min(x0 + 1, n - 1);
                double tx = sx - x0;
                if (nearest) {
                    x0 = x1 = std::clamp(int(std::floor(fx * w)) + 1, 0, n - 1);
                    tx = 0;
                }
                double east = 0, south = 0;
                for (int c = 0; c < 2; ++c) {
                    const double upper = at(x0, y0, c) + (at(x1, y0, c) - at(x0, y0, c)) * tx;
                    const double lower = at(x0, y1, c) + (at(x1, y1, c) - at(x0, y1, c)) * tx;
                    (c == 0 ? east : south) = upper + (lower - upper) * ty;
                }
                const Rgba colour = shadePixel(u, lights, east * ground, south * ground);
                line[i] = qRgba(toByte(colour.r), toByte(colour.g), toByte(colour.b), toByte(colour.a));
            }
        }
    });
    return image;
}

} // namespace vme
