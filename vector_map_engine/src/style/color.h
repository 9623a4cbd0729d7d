#pragma once

#include <QString>

#include <optional>

namespace vme {

// A colour value: four channels in 0..1, sRGB, not premultiplied.
struct Color
{
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 0;

    constexpr Color() = default;
    constexpr Color(double red, double green, double blue, double alpha) : r(red), g(green), b(blue), a(alpha) { }

    // A colour from 8-bit channels (each stored as byte / 255).
    static Color fromBytes(int red, int green, int blue, int alpha = 255);

    friend bool operator==(const Color &x, const Color &y)
    {
        return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
    }
    friend bool operator!=(const Color &x, const Color &y) { return !(x == y); }
};

// Parses a CSS colour text (hex, rgb()/rgba(), hsl()/hsla(), named colours). Results are quantised to
// 8 bits per channel. Answers nullopt for malformed text. Results (null included) are cached per thread,
// keyed by the exact input text; the cache is emptied whole once it holds 1024 entries.
std::optional<Color> parseCssColor(const QString &text);

// Number of entries currently in this thread's colour cache (for tests).
int cssColorCacheSize();

} // namespace vme
