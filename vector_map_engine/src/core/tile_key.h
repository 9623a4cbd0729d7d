#pragma once

#include <QHashFunctions>
#include <QString>

#include <cstdint>
#include <functional>

namespace vme {

// Names one tile of the XYZ Web Mercator scheme: at zoom z the world is 2^z by 2^z tiles, column 0 at longitude
// -180, row 0 at the north edge. A display key may carry any column (the world repeats east and west); a data key
// is always wrapped into 0..2^z-1. Rows are never wrapped.
class TileKey
{
public:
    constexpr TileKey() = default;
    constexpr TileKey(std::int64_t z, std::int64_t x, std::int64_t y) : z(z), x(x), y(y) { }

    // The key with `x` reduced into 0..2^z-1 by the non-negative modulo.
    static TileKey wrapped(std::int64_t z, std::int64_t x, std::int64_t y);

    // The key at the lower zoom `za` that contains this one (arithmetic shifts keep negative columns negative).
    // Throws std::invalid_argument when `za` is above this key's zoom or negative.
    TileKey ancestorAt(std::int64_t za) const;

    struct Fraction
    {
        double xOffset = 0;
        double yOffset = 0;
        double size = 1;
    };
    // Where this key lies relative to the data tile `data`, in units of the data tile: its offset from the data
    // tile's corner and its side. For the same tile or an ancestor the side is 1 / 2^d; for a deeper data tile
    // (a descendant drawn in place of this one) the side is 2^d and the offset is minus the data tile's place
    // inside this key. Containment is not checked. Throws std::invalid_argument for zooms outside 0..62.
    Fraction fractionOf(const TileKey &data) const;

    QString toString() const;

    friend constexpr bool operator==(const TileKey &a, const TileKey &b) = default;

    std::int64_t z = 0;
    std::int64_t x = 0;
    std::int64_t y = 0;
};

inline size_t qHash(const TileKey &key, size_t seed = 0) noexcept
{
    return qHashMulti(seed, key.z, key.x, key.y);
}

} // namespace vme

template<> struct std::hash<vme::TileKey>
{
    size_t operator()(const vme::TileKey &key) const noexcept { return vme::qHash(key); }
};
