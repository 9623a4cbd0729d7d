#include "mvt/mvt_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace vme {

namespace {

// A bounded window over the tile bytes. Sub-readers share the bytes and have their own position and end.
struct Reader
{
    const std::uint8_t *data = nullptr;
    std::size_t pos = 0;
    std::size_t end = 0;
    // The size of the whole buffer at `data`, which may be read past `end` but not interpreted.
    std::size_t limit = 0;

    bool atEnd() const { return pos >= end; }
    std::size_t remaining() const { return end - pos; }

    [[noreturn]] static void fail(const char *message) { throw MvtFormatError(message); }

    // The low 64 bits of the encoded number; at most 10 bytes.
    std::uint64_t varint()
    {
        if (end - pos >= 10) {
            // Fast path: the whole varint is inside the window, so only its length needs checking.
            const std::uint8_t *p = data + pos;
            std::uint64_t value = p[0] & 0x7f;
            if (!(p[0] & 0x80)) {
                pos += 1;
                return value;
            }
            for (int i = 1; i < 10; ++i) {
                value |= std::uint64_t(p[i] & 0x7f) << (7 * i);
                if (!(p[i] & 0x80)) {
                    pos += std::size_t(i) + 1;
                    return value;
                }
            }
            fail("varint too long");
        }
        std::uint64_t value = 0;
        for (int i = 0; i < 10; ++i) {
            if (pos >= end)
                fail("truncated varint");
            const std::uint8_t byte = data[pos++];
            value |= std::uint64_t(byte & 0x7f) << (7 * i);
            if (!(byte & 0x80))
                return value;
        }
        fail("varint too long");
    }

    // A length-delimited body; `truncated` is raised when it runs past the window (a length of 2^63 or more,
    // negative as a signed number, runs past it too).
    Reader sub(const char *truncated)
    {
        const std::uint64_t length = varint();
        if (length > remaining())
            fail(truncated);
        Reader r { data, pos, pos + std::size_t(length), limit };
        pos += std::size_t(length);
        return r;
    }

    QString string()
    {
        const Reader r = sub("truncated string");
        return QString::fromUtf8(reinterpret_cast<const char *>(data + r.pos), qsizetype(r.end - r.pos));
    }

    void skip(std::uint64_t wireType)
    {
        switch (wireType) {
        case 0:
            (void)varint();
            return;
        case 1:
            if (remaining() < 8)
                fail("truncated field");
            pos += 8;
            return;
        case 2: {
            const std::uint64_t length = varint();
            if (length > remaining())
                fail("truncated field");
            pos += std::size_t(length);
            return;
        }
        case 5:
            if (remaining() < 4)
                fail("truncated field");
            pos += 4;
            return;
        default:
            throw MvtFormatError("unsupported wire type " + std::to_string(wireType));
        }
    }
};

// The next varint of a packed field whose last byte ends a value (so no value runs past the field's end and the
// reads need no bounds check), kept modulo 2^32.
inline std::uint32_t packedVarint(const std::uint8_t *&p)
{
    std::uint32_t byte = *p++;
    if (byte < 0x80)
        return byte;
    std::uint32_t value = byte & 0x7f;
    byte = *p++;
    value |= (byte & 0x7f) << 7;
    if (byte < 0x80)
        return value;
    byte = *p++;
    value |= (byte & 0x7f) << 14;
    if (byte < 0x80)
        return value;
    byte = *p++;
    value |= (byte & 0x7f) << 21;
    if (byte < 0x80)
        return value;
    byte = *p++;
    value |= byte << 28; // bits past 32 are dropped
    // Longer encodings only add bits above 2^32.
    while (byte >= 0x80)
        byte = *p++;
    return value;
}

// Every value of a packed field ends with a byte below 0x80, so a last byte of 0x80 or more means a cut-off value;
// otherwise no value runs past the end.
inline void checkPackedEnd(const Reader &r)
{
    if (r.end > r.pos && r.data[r.end - 1] >= 0x80)
        Reader::fail("truncated varint in packed field");
}

// For each set of ends among eight bytes (bit i for byte i): how many there are, and the byte shuffle that moves
// the 16-bit lanes of the ends to the front in order.
struct EndTable
{
    std::uint8_t count[256] = {};
    alignas(16) std::uint8_t shuffle[256][16] = {};

    constexpr EndTable()
    {
        for (unsigned bits = 0; bits < 256; ++bits) {
            std::uint8_t n = 0;
            for (std::uint8_t i = 0; i < 8; ++i) {
                if (bits & (1u << i)) {
                    shuffle[bits][2 * n] = std::uint8_t(2 * i);
                    shuffle[bits][2 * n + 1] = std::uint8_t(2 * i + 1);
                    ++n;
                }
            }
            count[bits] = n;
        }
    }
};

constexpr EndTable endTable;

// Extra room readPacked may write past the last value.
constexpr std::size_t packedSlack = 16;

#if defined(__SSE2__)
// Packed fields are read sixteen bytes at a time while the window is in the buffer; bytes past the field's end are
// loaded but not read. Where every value that ends in the window takes one or two bytes, each byte is read as the
// end of a value (alone, or joined to the byte before it when that one goes on), and the ends are picked out in
// order; a value cut by the window's end is read again from the next window. Other windows are read value by value.
struct PackedWindow
{
    // The window's bytes as 16-bit lanes, each read as the end of a value: bytes 0 to 7, then 8 to 15.
    __m128i low;
    __m128i high;
    // The bytes of the field that end a value, and the last of them.
    unsigned ends = 0;
    unsigned last = 0;
};

// The window at `p`, which has sixteen bytes in the buffer; false when it was read value by value instead (`p` and
// `out` moved past what was read).
inline bool packedWindow(const std::uint8_t *&p, const std::uint8_t *end, std::uint32_t *&out, PackedWindow &w)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const unsigned field = end - p >= 16 ? 0xffff : (1u << (end - p)) - 1;
    const unsigned goesOn = unsigned(_mm_movemask_epi8(bytes)) & field;
    w.ends = ~goesOn & field;
    if (w.ends == 0) {
        // A value of more than sixteen bytes.
        *out++ = packedVarint(p);
        return false;
    }
    w.last = 31 - unsigned(__builtin_clz(w.ends));
    if (goesOn & (goesOn << 1) & ((1u << w.last) - 1)) {
        // A value of three bytes or more ends here.
        const std::uint8_t *const stop = p + w.last;
        while (p <= stop)
            *out++ = packedVarint(p);
        return false;
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i low7 = _mm_set1_epi16(0x7f);
    const __m128i before = _mm_slli_si128(bytes, 1);
    auto joined = [&](__m128i byte, __m128i previous) {
        const __m128i pairs = _mm_cmpgt_epi16(previous, low7);
        const __m128i pair = _mm_or_si128(_mm_slli_epi16(byte, 7), _mm_and_si128(previous, low7));
        return _mm_or_si128(_mm_and_si128(pairs, pair), _mm_andnot_si128(pairs, byte));
    };
    w.low = joined(_mm_unpacklo_epi8(bytes, zero), _mm_unpacklo_epi8(before, zero));
    w.high = joined(_mm_unpackhi_epi8(bytes, zero), _mm_unpackhi_epi8(before, zero));
    return true;
}

// The windows of a packed field, the ends of each half window moved to the front by one byte shuffle; returns where
// the values end. Only where the processor has the shuffle; elsewhere the values are read one by one.
[[gnu::target("ssse3")]] std::uint32_t *readPackedWindowsShuffled(
    const std::uint8_t *&p, const std::uint8_t *end, const std::uint8_t *limit, std::uint32_t *out)
{
    const __m128i zero = _mm_setzero_si128();
    PackedWindow w;
    while (p < end && limit - p >= 16) {
        if (!packedWindow(p, end, out, w))
            continue;
        const unsigned lowEnds = w.ends & 0xff;
        const unsigned highEnds = w.ends >> 8;
        const __m128i low
            = _mm_shuffle_epi8(w.low, _mm_load_si128(reinterpret_cast<const __m128i *>(endTable.shuffle[lowEnds])));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi16(low, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4), _mm_unpackhi_epi16(low, zero));
        out += endTable.count[lowEnds];
        const __m128i high
            = _mm_shuffle_epi8(w.high, _mm_load_si128(reinterpret_cast<const __m128i *>(endTable.shuffle[highEnds])));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi16(high, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4), _mm_unpackhi_epi16(high, zero));
        out += endTable.count[highEnds];
        p += w.last + 1;
    }
    return out;
}

bool shuffleAvailable()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}

const bool haveShuffle = shuffleAvailable();
#endif

// Decodes the packed varints of `r` (already bounded to the field) into `dst`, each kept modulo 2^32; returns the
// count. `dst` must have room for one value per byte of the field and packedSlack more.
inline std::size_t readPacked(const Reader &r, std::uint32_t *dst)
{
    checkPackedEnd(r);
    const std::uint8_t *p = r.data + r.pos;
    const std::uint8_t *const end = r.data + r.end;
    std::uint32_t *out = dst;
#if defined(__SSE2__)
    const std::uint8_t *const limit = r.data + std::max(r.limit, r.end);
    if (haveShuffle)
        out = readPackedWindowsShuffled(p, end, limit, out);
#endif
    while (p < end)
        *out++ = packedVarint(p);
    return std::size_t(out - dst);
}

// A growable array of 32-bit integers whose growth does not clear the new room.
struct UintBuffer
{
    std::unique_ptr<std::uint32_t[]> data;
    std::size_t capacity = 0;
    std::size_t size = 0;

    std::uint32_t *room(std::size_t n)
    {
        if (n > capacity) {
            capacity = std::max(n, 2 * capacity);
            data = std::make_unique_for_overwrite<std::uint32_t[]>(capacity);
        }
        return data.get();
    }
};

std::uint32_t readLe32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

Value readValue(Reader r)
{
    Value result;
    while (!r.atEnd()) {
        const std::uint64_t tag = r.varint();
        switch (tag) {
        case 10:
            result = r.string();
            break;
        case 21: {
            if (r.remaining() < 4)
                Reader::fail("truncated float");
            const std::uint32_t bits = readLe32(r.data + r.pos);
            float f;
            std::memcpy(&f, &bits, 4);
            r.pos += 4;
            result = double(f);
            break;
        }
        case 25: {
            if (r.remaining() < 8)
                Reader::fail("truncated double");
            const std::uint64_t bits
                = std::uint64_t(readLe32(r.data + r.pos)) | std::uint64_t(readLe32(r.data + r.pos + 4)) << 32;
            double d;
            std::memcpy(&d, &bits, 8);
            r.pos += 8;
            result = d;
            break;
        }
        case 32:
        case 40:
            result = std::int64_t(r.varint());
            break;
        case 48: {
            const auto n = std::int64_t(r.varint());
            result = (n % 2 == 0) ? n / 2 : -(n / 2) - 1;
            break;
        }
        case 56:
            result = r.varint() != 0;
            break;
        default:
            r.skip(tag & 7);
        }
    }
    return result;
}

// Per-thread buffers: the current feature's run ends and command integers. They grow and never shrink.
struct Scratch
{
    // Where each kept run of the feature ends in `ring`.
    std::vector<std::uint32_t> ends;
    UintBuffer commands;
    // The packed tags of the feature being decoded.
    UintBuffer tags;
};

// The runs of every feature of one layer in one buffer, and each feature's window into it. Features hold aliasing
// pointers to their window, so a feature costs no allocation of its own. `lists` is reserved for every feature of
// the layer before the first is built and never grows past that, so the windows stay where they are. The points go
// into chunks below the allocator's threshold for mapping fresh pages, so that decoding one tile after another
// reuses the same memory instead of faulting in new pages.
struct LayerGeometry
{
    static constexpr std::size_t chunkFloats = 30000;

    GeometryBuffer buffer;
    std::vector<GeometryRings> lists;
    // The first list in the last chunk.
    std::size_t chunkLists = 0;
    // At least the number of command integers of the features still to come.
    std::size_t remaining = 0;

    // Room for `floats` more points after the last chunk's points, in one chunk.
    float *room(std::size_t floats)
    {
        if (buffer.chunks.empty() || buffer.chunks.back().capacity() - buffer.chunks.back().size() < floats) {
            closeChunk();
            buffer.chunks.emplace_back();
            (void)buffer.chunks.back().room(std::max(floats, std::min(chunkFloats, remaining)));
            chunkLists = lists.size();
        }
        return buffer.chunks.back().data() + buffer.chunks.back().size();
    }
    // Gives the last chunk's unused room back.
    void closeChunk()
    {
        if (buffer.chunks.empty())
            return;
        FloatArray &chunk = buffer.chunks.back();
        if (chunk.capacity() == chunk.size())
            return;
        chunk.shrinkToFit();
        for (std::size_t k = chunkLists; k < lists.size(); ++k)
            lists[k].moveChunk(chunk.data());
    }
};

// Not inlined: the returned reference is then an opaque pointer, and the decoding loops do not look the per-thread
// address up again for every use.
[[gnu::noinline]] Scratch &scratch()
{
    thread_local Scratch instance;
    return instance;
}

// The signed area of the ring of `floats` coordinates at `ring` (at least one point).
double shoelace(const float *ring, std::size_t floats)
{
    const std::size_t n = floats / 2;
    double sum = 0;
    for (std::size_t i = 0; i + 1 < n; ++i)
        sum += (double(ring[2 * i]) - ring[2 * i + 2]) * (double(ring[2 * i + 1]) + ring[2 * i + 3]);
    sum += (double(ring[2 * n - 2]) - ring[0]) * (double(ring[2 * n - 1]) + ring[1]);
    return sum / 2;
}

// shoelace() for a ring whose coordinates lie within `reach` of 0. When every partial sum is an integer below 2^53,
// the sum is exact in any order, so it is taken in four independent parts; otherwise in order as shoelace() does.
double ringArea(const float *ring, std::size_t floats, double reach)
{
    const std::size_t n = floats / 2;
    if (!(double(n) * 4 * reach * reach < 9007199254740992.0) || n < 8)
        return shoelace(ring, floats);
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    std::size_t i = 0;
    for (; i + 4 < n; i += 4) {
        const float *p = ring + 2 * i;
        s0 += (double(p[0]) - p[2]) * (double(p[1]) + p[3]);
        s1 += (double(p[2]) - p[4]) * (double(p[3]) + p[5]);
        s2 += (double(p[4]) - p[6]) * (double(p[5]) + p[7]);
        s3 += (double(p[6]) - p[8]) * (double(p[7]) + p[9]);
    }
    for (; i + 1 < n; ++i)
        s0 += (double(ring[2 * i]) - ring[2 * i + 2]) * (double(ring[2 * i + 1]) + ring[2 * i + 3]);
    s0 += (double(ring[2 * n - 2]) - ring[0]) * (double(ring[2 * n - 1]) + ring[1]);
    return ((s0 + s1) + (s2 + s3)) / 2;
}

void reversePoints(float *ring, std::size_t floats)
{
    using Pairs = float __attribute__((vector_size(16)));
    // Two points from each end at a time, then a point's x, y pair as one 64-bit unit.
    std::size_t i = 0;
    std::size_t j = floats / 2;
    if (j < 2)
        return;
    for (; j - i >= 4; i += 2, j -= 2) {
        Pairs a;
        Pairs b;
        std::memcpy(&a, ring + 2 * i, sizeof a);
        std::memcpy(&b, ring + 2 * (j - 2), sizeof b);
        a = __builtin_shufflevector(a, a, 2, 3, 0, 1);
        b = __builtin_shufflevector(b, b, 2, 3, 0, 1);
        std::memcpy(ring + 2 * i, &b, sizeof b);
        std::memcpy(ring + 2 * (j - 2), &a, sizeof a);
    }
    for (--j; i < j; ++i, --j) {
        std::uint64_t a;
        std::uint64_t b;
        std::memcpy(&a, ring + 2 * i, sizeof a);
        std::memcpy(&b, ring + 2 * j, sizeof b);
        std::memcpy(ring + 2 * i, &b, sizeof b);
        std::memcpy(ring + 2 * j, &a, sizeof a);
    }
}

// True when the commands give at least one run of the type's least number of points, with no line before a move and
// no unknown command: exactly when buildGeometry keeps the feature.
bool drawableGeometry(MvtGeomType type, const std::uint32_t *commands, std::size_t length)
{
    const std::size_t minPoints = type == MvtGeomType::point ? 1 : type == MvtGeomType::lineString ? 2 : 3;
    std::size_t run = 0;
    bool open = false;
    bool drawable = false;
    std::size_t i = 0;
    while (i < length) {
        const std::uint32_t command = commands[i];
        const std::uint32_t id = command & 7;
        const std::size_t count = std::min<std::size_t>(command >> 3, (length - i - 1) / 2);
        ++i;
        if (id == 1 || id == 2)
            i += 2 * count;
        if (id == 1) {
            if (type == MvtGeomType::point) {
                open = true;
                run += count;
            } else if (count > 0) {
                // Every point but the last closes a run of one point, never drawable for lines and polygons.
                drawable = drawable || (open && run >= minPoints);
                open = true;
                run = 1;
            }
        } else if (id == 2) {
            if (!open)
                return false;
            run += count;
        } else if (id != 7) {
            return false;
        }
    }
    return drawable || (open && run >= minPoints);
}

// Where the runs of one feature went, as buildRuns leaves them.
struct Runs
{
    // The floats of the kept runs at the start of the buffer.
    std::size_t floats = 0;
    // The bounds of the kept runs.
    float minX = 0;
    float minY = 0;
    float maxX = 0;
    float maxY = 0;
    // True when the polygon's first ring whose area is not 0 runs counter-clockwise on screen.
    bool reverse = false;
};

using Uint4 = std::uint32_t __attribute__((vector_size(16)));
using Int4 = std::int32_t __attribute__((vector_size(16)));
using Float4 = float __attribute__((vector_size(16)));

// Reads the `integers` command integers at `p` of one feature of type `Type` and writes its runs to `buffer`, which
// has room for `integers` floats: a point takes two command integers and gives two floats. Each kept run's end goes
// to `ends`. A run that is too short is written over by the next. The cursor is a 32-bit integer (wrapping, as only
// broken tiles make it), so two points are decoded at a time in vector lanes; the bounds are taken in the same pass.
// Nothing is kept when the commands break the format.
template<MvtGeomType Type>
Runs buildRuns(const std::uint32_t *p, std::size_t integers, float *buffer, std::vector<std::uint32_t> &ends)
{
    constexpr std::size_t minFloats = Type == MvtGeomType::point ? 2 : Type == MvtGeomType::lineString ? 4 : 6;
    constexpr float inf = std::numeric_limits<float>::infinity();
    Runs out;
    // Where the open run's next point goes; null when no run is open.
    float *fill = nullptr;
    float *kept = buffer;
    // The cursor, as x, y, x, y.
    Uint4 cursor = { 0, 0, 0, 0 };
    // The bounds of the open run and of the kept runs, as x, y, x, y; the coordinates come from integers, so there is
    // no NaN to order.
    Float4 lo = { inf, inf, inf, inf };
    Float4 hi = -lo;
    Float4 keptLo = lo;
    Float4 keptHi = hi;
    // The signed area of the first ring whose area is not 0; it alone decides the winding.
    double firstArea = 0;

    auto flush = [&] {
        if (!fill)
            return;
        const std::size_t floats = std::size_t(fill - kept);
        fill = nullptr;
        if (floats < minFloats)
            return;
        keptLo = lo < keptLo ? lo : keptLo;
        keptHi = hi > keptHi ? hi : keptHi;
        if (Type == MvtGeomType::polygon && firstArea == 0) {
            const Float4 reach = hi > -lo ? hi : -lo;
            firstArea = ringArea(kept, floats, std::max({ reach[0], reach[1], reach[2], reach[3] }));
        }
        kept += floats;
        ends.push_back(std::uint32_t(kept - buffer));
    };
    auto zigzag = [](auto n) { return (n >> 1) ^ (0 - (n & 1)); };
    // Adds `count` points (checked to be there) to the open run.
    auto append = [&](std::size_t count) {
        // Kept in registers through the loop.
        float *next = fill;
        const std::uint32_t *in = p;
        Uint4 at = cursor;
        Float4 least = lo;
        Float4 most = hi;
        for (; count >= 2; count -= 2) {
            Uint4 delta;
            std::memcpy(&delta, in, sizeof delta);
            in += 4;
            delta = zigzag(delta);
            const Uint4 none = { 0, 0, 0, 0 };
            at += delta + __builtin_shufflevector(delta, none, 4, 5, 0, 1);
            const Float4 v = __builtin_convertvector(Int4(at), Float4);
            at = __builtin_shufflevector(at, at, 2, 3, 2, 3);
            std::memcpy(next, &v, sizeof v);
            next += 4;
            least = v < least ? v : least;
            most = v > most ? v : most;
        }
        if (count) {
            const Uint4 delta = { in[0], in[1], in[0], in[1] };
            in += 2;
            at += zigzag(delta);
            const Float4 v = __builtin_convertvector(Int4(at), Float4);
            std::memcpy(next, &v, 2 * sizeof(float));
            next += 2;
            least = v < least ? v : least;
            most = v > most ? v : most;
        }
        p = in;
        cursor = at;
        lo = least;
        hi = most;
        fill = next;
    };

    std::size_t left = integers;
    while (left > 0) {
        const std::uint32_t command = *p++;
        --left;
        const std::uint32_t id = command & 7;
        // A count beyond the data is cut to the points that are there.
        const std::size_t count = std::min<std::size_t>(command >> 3, left / 2);
        if (id == 1) {
            left -= 2 * count;
            if constexpr (Type == MvtGeomType::point) {
                // Every point of a multipoint goes into one run.
                if (!fill)
                    fill = kept;
                append(count);
            } else if (count > 0) {
                // Each point starts a run, so every point but the last makes a run of one, which is never kept.
                flush();
                for (std::size_t k = 0; k < count; ++k, p += 2) {
                    const Uint4 delta = { p[0], p[1], p[0], p[1] };
                    cursor += zigzag(delta);
                }
                const Float4 v = __builtin_convertvector(Int4(cursor), Float4);
                std::memcpy(kept, &v, 2 * sizeof(float));
                fill = kept + 2;
                lo = hi = v;
            }
        } else if (id == 2) {
            if (!fill)
                return {};
            left -= 2 * count;
            append(count);
        } else if (id != 7) {
            return {};
        }
    }
    flush();
    out.floats = std::size_t(kept - buffer);
    out.minX = std::min(keptLo[0], keptLo[2]);
    out.minY = std::min(keptLo[1], keptLo[3]);
    out.maxX = std::max(keptHi[0], keptHi[2]);
    out.maxY = std::max(keptHi[1], keptHi[3]);
    out.reverse = firstArea < 0;
    return out;
}

// Builds the runs of one feature from its `integers` command integers at `p` into the layer's buffer and points the
// feature at them; false when the feature is to be dropped (nothing is added then).
bool buildGeometry(MvtGeomType type, const std::uint32_t *p, std::size_t integers, Scratch &work,
    const std::shared_ptr<LayerGeometry> &block, MvtFeature &feature)
{
    std::vector<std::uint32_t> &ends = work.ends;
    ends.clear();
    float *const buffer = block->room(integers);
    block->remaining -= std::min(block->remaining, integers);
    Runs runs;
    switch (type) {
    case MvtGeomType::point:
        runs = buildRuns<MvtGeomType::point>(p, integers, buffer, ends);
        break;
    case MvtGeomType::lineString:
        runs = buildRuns<MvtGeomType::lineString>(p, integers, buffer, ends);
        break;
    case MvtGeomType::polygon:
        runs = buildRuns<MvtGeomType::polygon>(p, integers, buffer, ends);
        break;
    case MvtGeomType::unknown:
        return false;
    }
    if (runs.floats == 0 || ends.empty())
        return false;

    if (runs.reverse) {
        std::size_t begin = 0;
        for (const std::uint32_t end : ends) {
            reversePoints(buffer + begin, end - begin);
            begin = end;
        }
    }
    GeometryBuffer &out = block->buffer;
    FloatArray &chunk = out.chunks.back();
    const auto base = std::uint32_t(chunk.size());
    const auto first = std::uint32_t(out.starts.size());
    out.starts.push_back(base);
    for (const std::uint32_t end : ends)
        out.starts.push_back(base + end);
    chunk.grow(runs.floats);
    GeometryRings &list = block->lists.emplace_back(out, chunk.data(), first, std::uint32_t(ends.size()));
    feature.rings = GeometryRingsPtr(block, &list);
    feature.minX = runs.minX;
    feature.minY = runs.minY;
    feature.maxX = runs.maxX;
    feature.maxY = runs.maxY;
    return true;
}

// A block for the runs of up to `features` features whose geometry commands take at most `floats` integers.
std::shared_ptr<LayerGeometry> layerGeometry(std::size_t features, std::size_t floats)
{
    auto block = std::make_shared<LayerGeometry>();
    block->lists.reserve(features);
    // One run a feature, and where it begins, for most.
    block->buffer.starts.reserve(2 * features);
    block->remaining = floats;
    return block;
}

// Decodes one feature message; false when the feature has no drawable geometry. With `block` its rings are built
// into it, otherwise the geometry is only checked and its place noted.
bool readFeature(
    Reader r, MvtLayer &layer, MvtFeature &feature, Scratch &work, const std::shared_ptr<LayerGeometry> &block)
{
    work.commands.size = 0;
    work.tags.size = 0;
    bool hasTags = false;
    Reader geometry;
    while (!r.atEnd()) {
        const std::uint64_t tag = r.varint();
        switch (tag) {
        case 8:
            feature.id = std::int64_t(r.varint());
            break;
        case 18: {
            // A repeated field replaces the earlier one.
            const Reader packed = r.sub("truncated packed field");
            work.tags.size = readPacked(packed, work.tags.room(packed.end - packed.pos + packedSlack));
            hasTags = true;
            break;
        }
        case 24: {
            const std::uint64_t t = r.varint();
            feature.type = t <= 3 ? MvtGeomType(t) : MvtGeomType::unknown;
            break;
        }
        case 34:
            // Read once the feature's type is known; a repeated field replaces the earlier one.
            geometry = r.sub("truncated packed field");
            checkPackedEnd(geometry);
            break;
        default:
            r.skip(tag & 7);
        }
    }
    if (feature.type == MvtGeomType::unknown || geometry.atEnd())
        return false;
    work.commands.size = readPacked(geometry, work.commands.room(geometry.end - geometry.pos + packedSlack));
    if (block ? !buildGeometry(feature.type, work.commands.data.get(), work.commands.size, work, block, feature)
              : !drawableGeometry(feature.type, work.commands.data.get(), work.commands.size))
        return false;
    feature.geometryOffset = std::uint32_t(geometry.pos);
    feature.geometryBytes = std::uint32_t(geometry.end - geometry.pos);
    if (hasTags) {
        feature.tagOffset = std::uint32_t(layer.tagPool.size());
        feature.tagCount = std::uint32_t(work.tags.size);
        layer.tagPool.insert(layer.tagPool.end(), work.tags.data.get(), work.tags.data.get() + work.tags.size);
    }
    return true;
}

MvtLayer readLayer(Reader r, Scratch &work, const std::function<bool(const QString &)> &withRings)
{
    MvtLayer layer;
    std::vector<Reader> features;
    while (!r.atEnd()) {
        const std::uint64_t tag = r.varint();
        switch (tag) {
        case 10:
            layer.name = r.string();
            break;
        case 18:
            features.push_back(r.sub("truncated message"));
            break;
        case 26:
            layer.keys.push_back(r.string());
            break;
        case 34:
            layer.values.push_back(readValue(r.sub("truncated message")));
            break;
        case 40:
            layer.extent = std::int64_t(r.varint());
            break;
        case 120:
            (void)r.varint();
            break;
        default:
            r.skip(tag & 7);
        }
    }
    layer.features.reserve(features.size());
    std::shared_ptr<LayerGeometry> block;
    if (!withRings || withRings(layer.name)) {
        // Each feature's commands are shorter than its message.
        std::size_t bytes = 0;
        for (const Reader &message : features)
            bytes += message.end - message.pos;
        block = layerGeometry(features.size(), bytes);
    }
    for (const Reader &message : features) {
        MvtFeature feature;
        if (readFeature(message, layer, feature, work, block))
            layer.features.push_back(std::move(feature));
    }
    if (block)
        block->closeChunk();
    return layer;
}

} // namespace

void MvtLayer::decodeGeometry()
{
    // Built already by decodeMvt, which let the bytes go.
    if (source.isNull())
        return;
    Scratch &work = scratch();
    std::size_t commandBytes = 0;
    for (const MvtFeature &feature : features)
        commandBytes += feature.geometryBytes;
    const std::shared_ptr<LayerGeometry> block = layerGeometry(features.size(), commandBytes);
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(source.constData());
    for (MvtFeature &feature : features) {
        feature.rings.reset();
        const std::size_t end = std::size_t(feature.geometryOffset) + feature.geometryBytes;
        if (end <= std::size_t(source.size())) {
            const Reader packed { bytes, feature.geometryOffset, end, std::size_t(source.size()) };
            work.commands.size = readPacked(packed, work.commands.room(feature.geometryBytes + packedSlack));
            buildGeometry(feature.type, work.commands.data.get(), work.commands.size, work, block, feature);
        }
        if (!feature.rings) {
            GeometryRings &none = block->lists.emplace_back(block->buffer, nullptr, 0, 0);
            feature.rings = GeometryRingsPtr(block, &none);
        }
    }
    block->closeChunk();
}

std::span<const std::uint32_t> MvtFeature::tags(const MvtLayer &layer) const
{
    if (std::size_t(tagOffset) + tagCount > layer.tagPool.size())
        return {};
    return std::span<const std::uint32_t>(layer.tagPool.data() + tagOffset, tagCount);
}

std::vector<char> MvtLayer::keyMask(const QSet<QString> *wanted) const
{
    std::vector<char> mask(keys.size(), 1);
    if (wanted) {
        for (std::size_t i = 0; i < keys.size(); ++i)
            mask[i] = wanted->contains(keys[i]) ? 1 : 0;
    }
    return mask;
}

ValueMap MvtFeature::decodeProperties(const MvtLayer &layer, const QSet<QString> *wanted) const
{
    return decodeProperties(layer, layer.keyMask(wanted));
}

ValueMap MvtFeature::decodeProperties(const MvtLayer &layer, const std::vector<char> &keyMask) const
{
    ValueMap out;
    const auto list = tags(layer);
    const std::size_t pairs = list.size() / 2;
    auto usable = [&](std::size_t i) {
        const std::uint32_t k = list[2 * i];
        return k < layer.keys.size() && list[2 * i + 1] < layer.values.size() && k < keyMask.size() && keyMask[k];
    };
    // Sized for the pairs that will be kept, so a prepared feature holds no spare entries.
    int kept = 0;
    for (std::size_t i = 0; i < pairs; ++i)
        kept += usable(i) ? 1 : 0;
    if (kept == 0)
        return out;
    out.reserve(kept);
    for (std::size_t i = 0; i < pairs; ++i) {
        const std::uint32_t k = list[2 * i];
        const std::uint32_t v = list[2 * i + 1];
        if (k >= layer.keys.size() || v >= layer.values.size() || k >= keyMask.size() || !keyMask[k])
            continue;
        out.insert(layer.keys[k], layer.values[v]);
    }
    return out;
}

namespace {

// `bytes` holds the data (shared, or a raw view when every layer's rings are built before returning).
MvtTile decodeTile(const QByteArray &bytes, const std::function<bool(const QString &)> &withRings)
{
    MvtTile tile;
    Scratch &work = scratch();
    Reader r { reinterpret_cast<const std::uint8_t *>(bytes.constData()), 0, std::size_t(bytes.size()),
        std::size_t(bytes.size()) };
    while (!r.atEnd()) {
        const std::uint64_t tag = r.varint();
        if ((tag >> 3) == 3 && (tag & 7) == 2) {
            tile.layers.push_back(readLayer(r.sub("truncated message"), work, withRings));
            MvtLayer &layer = tile.layers.back();
            if (withRings && (layer.features.empty() || !layer.features.front().rings))
                layer.source = bytes;
        } else {
            r.skip(tag & 7);
        }
    }
    return tile;
}

bool noRings(const QString &)
{
    return false;
}

} // namespace

MvtTile decodeMvt(const QByteArray &bytes, bool geometry)
{
    return decodeTile(bytes, geometry ? std::function<bool(const QString &)>() : noRings);
}

MvtTile decodeMvtWithRings(const QByteArray &bytes, const std::function<bool(const QString &)> &withRings)
{
    return decodeTile(bytes, withRings ? withRings : std::function<bool(const QString &)>(noRings));
}

MvtTile decodeMvt(const char *data, std::size_t size, bool geometry)
{
    if (size > std::size_t(std::numeric_limits<qsizetype>::max()))
        throw MvtFormatError("truncated message");
    // Rings built later read a copy of their own; built now, they read the caller's bytes in place.
    if (geometry)
        return decodeTile(QByteArray::fromRawData(data, qsizetype(size)), {});
    return decodeTile(QByteArray(data, qsizetype(size)), noRings);
}

} // namespace vme
