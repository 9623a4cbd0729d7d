#pragma once

// Writes small PMTiles version 3 archives for tests: Hilbert tile ids, runs of identical consecutive tiles, an
// optional level of leaf directories and gzip or no compression for directories and tiles.
//
//     PmTilesWriter writer;
//     writer.addTile(0, 0, 0, tileBytes);
//     writer.setMaxRootEntries(2); // more entries go to leaf directories
//     QByteArray archive = writer.write();

#include <QByteArray>
#include <QMap>

#include <cstdint>

namespace quorvane::test {

class PmTilesWriter
{
public:
    enum Compression { None = 1, Gzip = 2 };

    void addTile(int z, std::int64_t x, std::int64_t y, const QByteArray &bytes);
    void setInternalCompression(Compression c) { m_internal = c; }
    // Only the header field: tile bytes are stored as given.
    void setTileCompression(Compression c) { m_tileCompression = c; }
    // With more entries than this, the root holds pointers to leaf directories of at most this many entries.
    void setMaxRootEntries(int n) { m_maxRootEntries = n; }
    // Zero bytes between the header and the root directory (to move the root past the first request).
    void setRootPadding(int bytes) { m_rootPadding = bytes; }
    void setZoomRange(int minZoom, int maxZoom)
    {
        m_minZoom = minZoom;
        m_maxZoom = maxZoom;
    }

    QByteArray write() const;

    // Where the pieces of the last written archive lie.
    struct Layout
    {
        std::int64_t rootOffset = 0, rootLength = 0, leafOffset = 0, leafLength = 0, tileDataOffset = 0;
        int leafCount = 0;
        int entryCount = 0;
    };
    const Layout &layout() const { return m_layout; }

    static std::uint64_t tileId(int z, std::int64_t x, std::int64_t y);
    static QByteArray gzip(const QByteArray &plain);

private:
    QMap<std::uint64_t, QByteArray> m_tiles;
    Compression m_internal = None;
    Compression m_tileCompression = None;
    int m_maxRootEntries = 1 << 20;
    int m_rootPadding = 0;
    int m_minZoom = -1;
    int m_maxZoom = -1;
    mutable Layout m_layout;
};

} // namespace quorvane::test
