#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace vme {

// A malformed or unsupported archive. Its text form is "PmTilesException: " + message.
class PmTilesException : public std::runtime_error
{
public:
    explicit PmTilesException(const QString &message)
        : std::runtime_error(("PmTilesException: " + message).toStdString()), message(message)
    { }
    const QString message;
};

// A server that answered a range request with 200 and a body too short for the range.
class RangeNotSupported : public std::runtime_error
{
public:
    explicit RangeNotSupported(const QString &message = defaultMessage())
        : std::runtime_error(("RangeNotSupported: " + message).toStdString()), message(message)
    { }
    static QString defaultMessage()
    {
        return QStringLiteral("host returned 200 with a short body for a range request");
    }
    const QString message;
};

// The fields of a version 3 archive header that the engine reads.
struct PmTilesHeader
{
    static constexpr int size = 127;

    std::uint64_t rootDirectoryOffset = 0;
    std::uint64_t rootDirectoryLength = 0;
    std::uint64_t leafDirectoriesOffset = 0;
    std::uint64_t tileDataOffset = 0;
    int internalCompression = 0; // 1 none, 2 gzip
    int tileCompression = 0;
    int minZoom = 0;
    int maxZoom = 0;

    // Throws PmTilesException for a short buffer, a bad magic or another version.
    static PmTilesHeader parse(const QByteArray &bytes);
};

struct PmTilesEntry
{
    std::uint64_t tileId = 0;
    std::int64_t offset = 0; // relative to the tile data section, or to the leaf section for leaf pointers
    std::uint64_t length = 0;
    std::uint64_t runLength = 0; // 0: pointer to a leaf directory

    friend bool operator==(const PmTilesEntry &, const PmTilesEntry &) = default;
};

class PmTilesDirectory
{
public:
    // Decodes the varint layout of a directory. Throws PmTilesException on truncated or malformed input; an
    // entry count that the remaining bytes cannot hold is refused before anything is allocated.
    static PmTilesDirectory decode(const QByteArray &bytes);

    // The entry that serves `tileId` (exact entry, covering run or covering leaf pointer), or none.
    std::optional<PmTilesEntry> find(std::uint64_t tileId) const;

    QList<PmTilesEntry> entries;
};

// The Hilbert-curve tile id of a tile. Throws PmTilesException for a zoom outside 0..26.
std::uint64_t zxyToTileId(int z, std::int64_t x, std::int64_t y);

// The bytes of an archive that an entry points at: the start of its section (tile data or leaf directories, from the
// header) plus the entry's offset in it. Throws PmTilesException naming `what` when the section start is past the
// largest signed 64-bit offset, the entry lies before its section, or the range would end past that offset; the
// returned offset and length are then valid for a range request.
struct PmTilesRange
{
    std::int64_t offset = 0;
    std::int64_t length = 0;
};
PmTilesRange pmTilesEntryRange(std::uint64_t sectionOffset, const PmTilesEntry &entry, const char *what);

// Caps on what an archive may make the engine decompress or download for one directory.
inline constexpr std::int64_t pmTilesMaxDirectoryBytes = 32 * 1024 * 1024;

} // namespace vme
