/*
 * Mixes two colours in RGB, Lab or hue and chroma, and evaluates cubic Bezier easing curves.
 * Lab::of linearises the channels and goes through XYZ to Lab; toColor takes the same steps
 * backwards, so the constants of the two must stay paired. lerpColor converts both colours, mixes
 * them in the chosen space and converts back, with the hue case built on the Lab values.
 * CubicBezier stands apart from the colours: it searches for the curve parameter that gives x,
 * then reads y there.
 */
#include "style/interpolation.h"

#include <algorithm>
#include <cmath>

namespace vme {

namespace {

constexpr double kPi = 3.141592653589793;

double toLinear(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double fromLinear(double v)
{
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

double labF(double t)
{
    // The cube root holds above (6/29)^3, about 0.008856, and a straight line below it; labG
    // switches back at the matching 6/29.
    return t > 0.008856451679035631 ? std::cbrt(t) : t / 0.12841854934601665 + 0.13793103448275862;
}

double labG(double t)
{
    return t > 0.20689655172413793 ? t * t * t : (t - 0.13793103448275862) * 0.12841854934601665;
}

double clamp01(double v)
{
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}

} // namespace

Lab Lab::of(const Color &color)
{
    double R = toLinear(color.r), G = toLinear(color.g), B = toLinear(color.b);
    double y = labF(0.2225045 * R + 0.7168786 * G + 0.0606169 * B);
    double x, z;
    // Greys get equal x, y and z, so that a and b are exactly 0 and hue() gives NaN, not an angle
    // made of rounding noise. White has y = 1, hence L = 100.
    if (R == G && G == B) {
        x = z = y;
    } else {
        x = labF((0.4360747 * R + 0.3850649 * G + 0.1430804 * B) / 0.96422);
        z = labF((0.0139322 * R + 0.0971045 * G + 0.7141733 * B) / 0.82521);
    }
    return Lab { 116 * y - 16, 500 * (x - y), 200 * (y - z) };
}

Color Lab::toColor(double alpha) const
{
    double y = (L + 16) / 116;
    double x = y + a / 500;
    double z = y - b / 200;
    double X = 0.96422 * labG(x), Y = labG(y), Z = 0.82521 * labG(z);
    double R = 3.1338561 * X - 1.6168667 * Y - 0.4906146 * Z;
    double G = -0.9787684 * X + 1.9161415 * Y + 0.0334540 * Z;
    double B = 0.0719453 * X - 0.2289914 * Y + 1.4052427 * Z;
    return Color(clamp01(fromLinear(R)), clamp01(fromLinear(G)), clamp01(fromLinear(B)), clamp01(alpha));
}

double Lab::hue() const
{
    if (std::fabs(a) < 1e-9 && std::fabs(b) < 1e-9)
        return std::nan("");
    double h = std::atan2(b, a) * 180 / kPi;
    return h < 0 ? h + 360 : h;
}

CubicBezier::CubicBezier(double x1, double y1, double x2, double y2)
{
    cx = 3 * x1;
    bx = 3 * (x2 - x1) - cx;
    ax = 1 - cx - bx;
    cy = 3 * y1;
    by = 3 * (y2 - y1) - cy;
    ay = 1 - cy - by;
}

double CubicBezier::operator()(double x) const
{
    const double epsilon = 1e-6;
    double u = x;
    for (int i = 0; i < 8; ++i) {
        double e = sampleX(u) - x;
        if (std::fabs(e) < epsilon)
            return sampleY(u);
        double d = slopeX(u);
        // Dividing by a slope near 0 would throw u far off, so Newton's method gives up here and
        // leaves the rest to bisection.
        if (std::fabs(d) < epsilon)
            break;
        u = u - e / d;
    }
    if (x < 0)
        return sampleY(0);
    if (x > 1)
        return sampleY(1);
    // Bisection keeps the wanted parameter between lo and hi; the width check below ends the loop
    // even if epsilon is never met.
    double lo = 0, hi = 1;
    u = x;
    while (lo < hi) {
        double v = sampleX(u);
        if (std::fabs(v - x) < epsilon)
            return sampleY(u);
        if (x > v)
            lo = u;
        else
            hi = u;
        u = (hi - lo) / 2 + lo;
        if (hi - lo < 1e-12)
            return sampleY(u);
    }
    return sampleY(u);
}

std::function<double(double)> cubicBezier(double x1, double y1, double x2, double y2)
{
    return CubicBezier(x1, y1, x2, y2);
}

Color lerpColor(const Color &a, const Color &b, ColorSpace space, double t)
{
    switch (space) {
    case ColorSpace::Rgb:
        return Color(clamp01(a.r * (1 - t) + b.r * t), clamp01(a.g * (1 - t) + b.g * t),
            clamp01(a.b * (1 - t) + b.b * t), clamp01(a.a * (1 - t) + b.a * t));
    case ColorSpace::Lab: {
        Lab la = Lab::of(a), lb = Lab::of(b);
        Lab m { la.L + (lb.L - la.L) * t, la.a + (lb.a - la.a) * t, la.b + (lb.b - la.b) * t };
        return m.toColor(a.a + (b.a - a.a) * t);
    }
    case ColorSpace::Hcl: {
        Lab la = Lab::of(a), lb = Lab::of(b);
        double ha = la.hue(), hb = lb.hue();
        double ca = std::hypot(la.a, la.b), cb = std::hypot(lb.a, lb.b);
        double hue;
        // A grey has no hue of its own, so it takes the other colour's; otherwise the mix would
        // swing through unrelated hues.
        if (std::isnan(ha) && std::isnan(hb)) {
            hue = 0;
        } else if (std::isnan(ha)) {
            hue = hb;
        } else if (std::isnan(hb)) {
            hue = ha;
        } else {
            // Takes the shorter way round the circle: from 350 to 10, dh is -340 and becomes 20,
            // so t = 0.5 gives 360, which is red's side, not 180.
            double dh = hb - ha;
            if (dh > 180)
                dh -= 360;
            else if (dh < -180)
                dh += 360;
            hue = ha + dh * t;
        }
        double c = ca + (cb - ca) * t;
        double L = la.L + (lb.L - la.L) * t;
        double rad = hue * kPi / 180;
        Lab m { L, std::cos(rad) * c, std::sin(rad) * c };
        return m.toColor(a.a + (b.a - a.a) * t);
    }
    }
    return a;
}

} // namespace vme
