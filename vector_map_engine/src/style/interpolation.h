#pragma once

#include "style/color.h"

#include <cmath>
#include <functional>

namespace vme {

enum class ColorSpace { Rgb, Lab, Hcl };

// CIE L*a*b* with the D50 white point.
struct Lab
{
    double L = 0;
    double a = 0;
    double b = 0;

    static Lab of(const Color &color);
    Color toColor(double alpha) const;
    // Degrees in 0..360, or NaN when the colour has no hue.
    double hue() const;
};

// The unit cubic Bezier easing from (0,0) to (1,1) with control points (x1, y1), (x2, y2).
class CubicBezier
{
public:
    CubicBezier(double x1, double y1, double x2, double y2);
    double operator()(double x) const;

private:
    double sampleX(double u) const { return ((ax * u + bx) * u + cx) * u; }
    double sampleY(double u) const { return ((ay * u + by) * u + cy) * u; }
    double slopeX(double u) const { return (3 * ax * u + 2 * bx) * u + cx; }
    double ax, bx, cx, ay, by, cy;
};

std::function<double(double)> cubicBezier(double x1, double y1, double x2, double y2);

// Mixes two colours at t in the colour space. RGB results keep full float precision.
Color lerpColor(const Color &a, const Color &b, ColorSpace space, double t);

} // namespace vme
