/*
 * Turns a set of tiles into one archive held in memory. Tiles are kept in a map sorted by tile id;
 * write walks it once to build the tile data and its directory entries, encodes the entries as a
 * root with or without leaves, and fills in the header last, because its offsets depend on the
 * finished sizes. Each write also replaces the stored layout, so layout describes an archive only
 * after write has run.
 */
#include "support/pmtiles_writer.h"

#include <QList>

#include <algorithm>

namespace quorvane::test {

namespace {

// One directory row. For tiles the offset counts from the start of the tile data; a run length of
// 0 marks a pointer to a leaf, whose offset counts from the start of the leaves.
struct Entry
{
    std::uint64_t tileId = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t runLength = 0;
};

// Seven bits per byte, lowest first, with the high bit set on all but the last byte: 300 becomes
// 0xac 0x02, and 0 still takes one byte.
void putVarint(QByteArray &out, std::uint64_t value)
{
    while (value >= 0x80) {
        out.append(char((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.append(char(value));
}

// Little-endian, overwriting eight bytes that must already exist in `out`.
void putUint64(QByteArray &out, int at, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out[at + i] = char((value >> (8 * i)) & 0xff);
}

// Written column by column: the count, then id deltas, run lengths, lengths and offsets. Ids must
// ascend, or the unsigned delta wraps around.
QByteArray serialize(const QList<Entry> &entries)
{
    QByteArray out;
    putVarint(out, std::uint64_t(entries.size()));
    std::uint64_t last = 0;
    for (const Entry &e : entries) {
        putVarint(out, e.tileId - last);
        last = e.tileId;
    }
    for (const Entry &e : entries)
        putVarint(out, e.runLength);
    for (const Entry &e : entries)
        putVarint(out, e.length);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const Entry &e = entries[i];
        // 0 means "directly after the previous entry's bytes", so real offsets are stored plus
        // one. Offsets 0, 10 and 0 with lengths of 10 are written as 1, 0, 1.
        if (i > 0 && e.offset == entries[i - 1].offset + entries[i - 1].length)
            putVarint(out, 0);
        else
            putVarint(out, e.offset + 1);
    }
    return out;
}

// The reflected CRC-32 that gzip expects in its trailer; the table is filled on the first call and
// kept.
quint32 crc32(const QByteArray &data)
{
    static quint32 table[256];
    static bool ready = false;
    if (!ready) {
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        ready = true;
    }
    quint32 crc = 0xffffffffu;
    for (char ch : data)
        crc = table[(crc ^ quint8(ch)) & 0xff] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

} // namespace

std::uint64_t PmTilesWriter::tileId(int z, std::int64_t x, std::int64_t y)
{
    // Written independently of the engine: the count of the lower zooms plus the Hilbert index d of (x, y) on
    // an n × n grid, by the classic xy2d walk.
    std::uint64_t base = 0;
    // Zoom i has 4^i tiles, so zoom 2 starts at 1 + 4 = 5.
    for (int i = 0; i < z; ++i)
        base += std::uint64_t(1) << (2 * i);
    const std::int64_t n = std::int64_t(1) << z;
    std::uint64_t d = 0;
    for (std::int64_t s = n / 2; s > 0; s /= 2) {
        const std::int64_t rx = (x & s) > 0;
        const std::int64_t ry = (y & s) > 0;
        // Quadrants are visited in the order (0,0), (0,1), (1,1), (1,0), and each one skipped
        // holds s * s tiles. Tile 1/1/0 gets d = 3 and so id 1 + 3 = 4.
        d += std::uint64_t(s) * std::uint64_t(s) * std::uint64_t((3 * rx) ^ ry);
        // The curve is turned inside these two quadrants, so the coordinates are turned to match
        // before the next smaller step. The flip also changes higher bits, but later steps test
        // only lower ones.
        if (ry == 0) {
            if (rx == 1) {
                x = n - 1 - x;
                y = n - 1 - y;
            }
            std::swap(x, y);
        }
    }
    return base + d;
}

QByteArray PmTilesWriter::gzip(const QByteArray &plain)
{
    // qCompress gives a 4-byte length, then a zlib stream: a 2-byte header, raw deflate data and an Adler-32.
    const QByteArray zlib = qCompress(plain, 9);
    const QByteArray deflate = zlib.mid(4 + 2, zlib.size() - 4 - 2 - 4);
    // The length is passed because the header contains zero bytes. Its time field is zero, so the
    // output does not depend on when it was made.
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    out += deflate;
    // The trailer describes the uncompressed data: its CRC, then its size, both little-endian.
    const quint32 crc = crc32(plain);
    const auto size = quint32(plain.size());
    for (int i = 0; i < 4; ++i)
        out.append(char((crc >> (8 * i)) & 0xff));
    for (int i = 0; i < 4; ++i)
        out.append(char((size >> (8 * i)) & 0xff));
    return out;
}

// Adding the same tile again replaces its bytes. The zoom range only widens here, so a call to
// setZoomRange has the last word only when it comes after the tiles.
void PmTilesWriter::addTile(int z, std::int64_t x, std::int64_t y, const QByteArray &bytes)
{
    m_tiles.insert(tileId(z, x, y), bytes);
    if (m_minZoom < 0 || z < m_minZoom)
        m_minZoom = std::min(m_minZoom < 0 ? z : m_minZoom, z);
    m_maxZoom = std::max(m_maxZoom, z);
}

QByteArray PmTilesWriter::write() const
{
    // Tile data: identical consecutive tiles become one run; identical contents share bytes.
    QByteArray data;
    QList<Entry> entries;
    QMap<QByteArray, std::uint64_t> offsets;
    for (auto it = m_tiles.cbegin(); it != m_tiles.cend(); ++it) {
        if (!entries.isEmpty()) {
            Entry &last = entries.last();
            // A run needs both the next id and equal bytes; after a gap in the ids, equal bytes
            // get a new entry.
            if (last.tileId + last.runLength == it.key()
                && data.mid(qsizetype(last.offset), qsizetype(last.length)) == it.value()) {
                ++last.runLength;
                continue;
            }
        }
        std::uint64_t offset;
        // Contents seen before are not appended again, so an entry's offset may point back to
        // earlier data.
        if (auto found = offsets.find(it.value()); found != offsets.end()) {
            offset = found.value();
        } else {
            offset = std::uint64_t(data.size());
            offsets.insert(it.value(), offset);
            data += it.value();
        }
        entries.append(Entry { it.key(), offset, std::uint64_t(it.value().size()), 1 });
    }

    auto pack = [&](const QList<Entry> &list) {
        const QByteArray plain = serialize(list);
        return m_internal == Gzip ? gzip(plain) : plain;
    };
    QByteArray root;
    QByteArray leaves;
    int leafCount = 0;
    if (entries.size() <= m_maxRootEntries) {
        root = pack(entries);
    } else {
        QList<Entry> pointers;
        // Five entries with a limit of 2 give leaves of 2, 2 and 1 entries and three root
        // pointers, each with its leaf's first id. The limit must be positive for the loop to
        // advance, and the pointers themselves are not split further.
        for (qsizetype i = 0; i < entries.size(); i += m_maxRootEntries) {
            const QList<Entry> chunk = entries.mid(i, m_maxRootEntries);
            const QByteArray leaf = pack(chunk);
            pointers.append(
                Entry { chunk.first().tileId, std::uint64_t(leaves.size()), std::uint64_t(leaf.size()), 0 });
            leaves += leaf;
            ++leafCount;
        }
        root = pack(pointers);
    }

    QByteArray header(127, '\0');
    header.replace(0, 7, "PMTiles");
    header[7] = 3;
    const std::int64_t rootOffset = 127 + m_rootPadding;
    const std::int64_t leafOffset = rootOffset + root.size();
    const std::int64_t dataOffset = leafOffset + leaves.size();
    putUint64(header, 8, std::uint64_t(rootOffset));
    putUint64(header, 16, std::uint64_t(root.size()));
    putUint64(header, 24, std::uint64_t(leafOffset)); // empty metadata
    putUint64(header, 32, 0);
    putUint64(header, 40, std::uint64_t(leafOffset));
    putUint64(header, 48, std::uint64_t(leaves.size()));
    putUint64(header, 56, std::uint64_t(dataOffset));
    putUint64(header, 64, std::uint64_t(data.size()));
    // Tiles, entries and distinct contents: equal tiles at ids 1, 2 and 5 count as 3, 2 and 1.
    putUint64(header, 72, std::uint64_t(m_tiles.size()));
    putUint64(header, 80, std::uint64_t(entries.size()));
    putUint64(header, 88, std::uint64_t(offsets.size()));
    header[96] = 1;
    header[97] = char(m_internal);
    header[98] = char(m_tileCompression);
    header[99] = 1; // vector tiles
    header[100] = char(std::max(m_minZoom, 0));
    header[101] = char(std::max(m_maxZoom, 0));

    m_layout
        = Layout { rootOffset, root.size(), leafOffset, leaves.size(), dataOffset, leafCount, int(entries.size()) };
    return header + QByteArray(m_rootPadding, '\0') + root + leaves + data;
}

} // namespace quorvane::test
