/*
 * Turns the raw bytes of a PMTiles header or directory into structs, and tile coordinates into the
 * ids those directories are searched by. A directory is decoded through a varint reader and then
 * searched by id; the entry found becomes an absolute byte range once its section start from the
 * header is added. Nothing here does I/O or keeps state between calls, and malformed input ends in
 * a PmTilesException.
 */
#include "provider/pmtiles/pmtiles_format.h"

#include <limits>

namespace vme {

namespace {

// Little-endian: the lowest byte comes first. The quint8 casts keep bytes of 0x80 and above from
// being sign-extended where char is signed. The caller must make sure that eight bytes exist at
// the offset.
std::uint64_t readUint64(const QByteArray &bytes, int offset)
{
    auto u32 = [&](int at) {
        return std::uint32_t(quint8(bytes[at])) | std::uint32_t(quint8(bytes[at + 1])) << 8
            | std::uint32_t(quint8(bytes[at + 2])) << 16 | std::uint32_t(quint8(bytes[at + 3])) << 24;
    };
    return std::uint64_t(u32(offset)) | std::uint64_t(u32(offset + 4)) << 32;
}

// Keeps a pointer into the byte array, not a copy, so the array must outlive the reader and stay
// unchanged.
class VarintReader
{
public:
    explicit VarintReader(const QByteArray &bytes) : m_data(bytes.constData()), m_size(bytes.size()) { }

    std::uint64_t read()
    {
        std::uint64_t value = 0;
        // Each byte adds seven bits, lowest group first, and a byte below 0x80 ends the number:
        // 0xAC 0x02 gives 44 + (2 << 7) = 300. Nine bytes make at most 63 bits, so the value
        // cannot overflow.
        for (int i = 0; i < 9; ++i) {
            if (m_pos >= m_size)
                throw PmTilesException(QStringLiteral("truncated directory (varint overrun)"));
            const auto byte = quint8(m_data[m_pos++]);
            value |= std::uint64_t(byte & 0x7f) << (7 * i);
            if (byte < 0x80)
                return value;
        }
        throw PmTilesException(QStringLiteral("malformed directory (varint too long)"));
    }

    qsizetype remaining() const { return m_size - m_pos; }

private:
    const char *m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
};

} // namespace

PmTilesHeader PmTilesHeader::parse(const QByteArray &bytes)
{
    // Must come first: the reads below use fixed positions up to byte 101 without further checks.
    if (bytes.size() < size)
        throw PmTilesException(QStringLiteral("archive shorter than the 127-byte header"));
    if (!bytes.startsWith("PMTiles"))
        throw PmTilesException(QStringLiteral("not a PMTiles archive (bad magic)"));
    if (quint8(bytes[7]) != 3)
        throw PmTilesException(QStringLiteral("unsupported PMTiles version %1").arg(quint8(bytes[7])));
    PmTilesHeader header;
    header.rootDirectoryOffset = readUint64(bytes, 8);
    header.rootDirectoryLength = readUint64(bytes, 16);
    header.leafDirectoriesOffset = readUint64(bytes, 40);
    header.tileDataOffset = readUint64(bytes, 56);
    header.internalCompression = quint8(bytes[97]);
    header.tileCompression = quint8(bytes[98]);
    header.minZoom = quint8(bytes[100]);
    header.maxZoom = quint8(bytes[101]);
    return header;
}

PmTilesDirectory PmTilesDirectory::decode(const QByteArray &bytes)
{
    VarintReader reader(bytes);
    const std::uint64_t count = reader.read();
    // Every entry needs at least one byte in each of the four columns.
    if (count > std::uint64_t(reader.remaining()) / 4)
        throw PmTilesException(QStringLiteral("truncated directory (varint overrun)"));
    PmTilesDirectory directory;
    directory.entries.resize(qsizetype(count));
    // Ids are stored as differences from the previous id: 5, 2, 10 gives 5, 7, 17. The columns
    // follow one another, so the four loops must keep their order.
    std::uint64_t lastId = 0;
    for (auto &entry : directory.entries) {
        lastId += reader.read();
        entry.tileId = lastId;
    }
    for (auto &entry : directory.entries)
        entry.runLength = reader.read();
    for (auto &entry : directory.entries)
        entry.length = reader.read();
    // Offsets are worked out in unsigned arithmetic: a stored 0 at the first entry gives -1 (all bits set), which
    // the range reader refuses later; any entry that would end past the largest signed 64-bit offset is refused
    // here, so that "directly after the previous entry" and the readers' offset + length never overflow.
    constexpr std::uint64_t maxOffset = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    for (qsizetype i = 0; i < directory.entries.size(); ++i) {
        const std::uint64_t value = reader.read();
        auto &entry = directory.entries[i];
        // A stored offset is one more than the real one, which leaves 0 free to mean "directly
        // after the previous entry". Stored 1 with length 100, then stored 0, gives offsets 0 and
        // 100.
        const std::uint64_t start = value == 0 && i > 0
            ? std::uint64_t(directory.entries[i - 1].offset) + directory.entries[i - 1].length
            : value - 1;
        const bool beforeData = start == std::numeric_limits<std::uint64_t>::max();
        if (beforeData ? entry.length > maxOffset + 1 : start > maxOffset || entry.length > maxOffset - start)
            throw PmTilesException(QStringLiteral("malformed directory (varint too long)"));
        entry.offset = std::int64_t(start);
    }
    return directory;
}

// Binary search that relies on ascending ids. An empty directory starts with high at -1 and gives
// none.
std::optional<PmTilesEntry> PmTilesDirectory::find(std::uint64_t tileId) const
{
    qsizetype low = 0;
    qsizetype high = entries.size() - 1;
    while (low <= high) {
        const qsizetype middle = (low + high) / 2;
        const std::uint64_t id = entries[middle].tileId;
        if (id == tileId)
            return entries[middle];
        if (id < tileId)
            low = middle + 1;
        else
            high = middle - 1;
    }
    // `high` is now the last entry whose id is below the searched one.
    if (high >= 0) {
        const PmTilesEntry &entry = entries[high];
        // A leaf pointer covers every id up to the next entry, a run only its own length: id 5
        // with run length 3 serves 5, 6 and 7, but not 8.
        if (entry.runLength == 0 || tileId - entry.tileId < entry.runLength)
            return entry;
    }
    return std::nullopt;
}

PmTilesRange pmTilesEntryRange(std::uint64_t sectionOffset, const PmTilesEntry &entry, const char *what)
{
    constexpr std::uint64_t maxOffset = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    const QString name = QString::fromLatin1(what);
    if (sectionOffset > maxOffset)
        throw PmTilesException(QStringLiteral("%1 section offset %2 out of range").arg(name).arg(sectionOffset));
    if (entry.offset < 0)
        throw PmTilesException(QStringLiteral("%1 entry before its section (offset %2)").arg(name).arg(entry.offset));
    // Both terms are at most maxOffset, so their unsigned sum cannot wrap; the end is checked the same way.
    const std::uint64_t start = sectionOffset + std::uint64_t(entry.offset);
    if (start > maxOffset || entry.length > maxOffset - start)
        throw PmTilesException(QStringLiteral("%1 of %2 bytes at %3 + %4 lies past the largest archive offset")
                .arg(name)
                .arg(entry.length)
                .arg(sectionOffset)
                .arg(entry.offset));
    // A section at 1000 with entry offset 50 and length 20 gives 1050 and 20. A zero length
    // passes, so callers test for it before they fetch.
    return PmTilesRange { std::int64_t(start), std::int64_t(entry.length) };
}

std::uint64_t zxyToTileId(int z, std::int64_t x, std::int64_t y)
{
    if (z < 0 || z > 26)
        throw PmTilesException(QStringLiteral("zoom %1 outside the addressable range").arg(z));
    // Ids count through all lower zooms first, so zoom 2 starts at 1 + 4 = 5.
    std::uint64_t id = 0;
    for (int i = 0; i < z; ++i)
        id += std::uint64_t(1) << (2 * i);
    // Goes from the largest quadrant down to single tiles, adding the tiles in the quadrants
    // passed before this one. At zoom 1, (0,0), (0,1), (1,1) and (1,0) get ids 1, 2, 3 and 4.
    for (std::int64_t s = z > 0 ? std::int64_t(1) << (z - 1) : 0; s > 0; s /= 2) {
        const std::int64_t rx = (x & s) != 0 ? 1 : 0;
        const std::int64_t ry = (y & s) != 0 ? 1 : 0;
        id += std::uint64_t(s) * std::uint64_t(s) * std::uint64_t((3 * rx) ^ ry);
        // Turns the quadrant so that the curve inside it joins its neighbours. Mirrored values may
        // go negative, but later steps test only lower bits, which stay right. Zoom 2, x 3, y 0: 5
        // + 12, then (1, -2), then + 3 gives 20.
        if (ry == 0) {
            if (rx == 1) {
                x = s - 1 - x;
                y = s - 1 - y;
            }
            std::swap(x, y);
        }
    }
    return id;
}

} // namespace vme
