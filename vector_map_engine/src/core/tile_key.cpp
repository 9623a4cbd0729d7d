/*
 * Turns tile coordinates into other tile coordinates: wrapping a column into the world, climbing
 * to a containing tile and placing one tile inside another. All of it is 64-bit integer arithmetic
 * until the final fractions, and the entry points throw on zooms that would make a shift invalid.
 */
#include "core/tile_key.h"

#include <stdexcept>

namespace vme {

namespace {

std::int64_t positiveModulo(std::int64_t value, std::int64_t modulus)
{
    const std::int64_t r = value % modulus;
    return r < 0 ? r + modulus : r;
}

void checkZoomDifference(std::int64_t d)
{
    // 62 is the largest shift for which 1 << d still fits a signed 64-bit integer.
    if (d < 0 || d > 62)
        throw std::invalid_argument("zoom difference out of range");
}

} // namespace

TileKey TileKey::wrapped(std::int64_t z, std::int64_t x, std::int64_t y)
{
    if (z < 0 || z > 62)
        throw std::invalid_argument("zoom out of range");
    return TileKey(z, positiveModulo(x, std::int64_t(1) << z), y);
}

TileKey TileKey::ancestorAt(std::int64_t za) const
{
    const std::int64_t d = z - za;
    if (za < 0)
        throw std::invalid_argument("ancestor zoom below 0");
    // Also rejects an ancestor zoom deeper than this key, where d is negative.
    checkZoomDifference(d);
    return TileKey(za, x >> d, y >> d);
}

TileKey::Fraction TileKey::fractionOf(const TileKey &data) const
{
    if (z > 62 || data.z > 62 || z < 0 || data.z < 0)
        throw std::invalid_argument("zoom out of range");
    if (data.z > z) {
        // A deeper data tile: this tile spans n data tiles and begins relX, relY data tiles before it.
        const std::int64_t d = data.z - z;
        const std::int64_t n = std::int64_t(1) << d;
        // Wrapping absorbs world copies: for 1/2/0 and data 2/1/0, 1 - 4 = -3 becomes 1 modulo 4.
        const std::int64_t relX = positiveModulo(data.x - x * n, std::int64_t(1) << data.z);
        const std::int64_t relY = data.y - y * n;
        return Fraction { -double(relX), -double(relY), double(n) };
    }
    const std::int64_t d = z - data.z;
    const double n = double(std::int64_t(1) << d);
    // Shifting a negative value left is well defined in C++20.
    const std::int64_t dx = positiveModulo(x - (data.x << d), std::int64_t(1) << z);
    const std::int64_t dy = y - (data.y << d);
    // For 3/5/2 in data tile 1/1/0, n is 4, giving offsets 0.25 and 0.5 and size 0.25.
    return Fraction { double(dx) / n, double(dy) / n, 1.0 / n };
}

QString TileKey::toString() const
{
    return QStringLiteral("TileKey(%1/%2/%3)").arg(z).arg(x).arg(y);
}

} // namespace vme
