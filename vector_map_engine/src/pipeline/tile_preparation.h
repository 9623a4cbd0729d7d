#pragma once

#include "pipeline/prepared_tile.h"

#include <QByteArray>

#include <cstdint>

namespace vme {

class CompiledFilters;

// The largest plain size a gzip-compressed tile may unpack to; larger ones fail like corrupt ones.
inline constexpr std::int64_t maxUnpackedTileBytes = 16 * 1024 * 1024;

// The gzip-decoded bytes when they start with 1F 8B (at least 2 bytes), else the bytes unchanged. Throws
// GzipError on a broken stream or one that unpacks beyond maxUnpackedTileBytes.
QByteArray maybeGunzip(const QByteArray &bytes);

// Turns the bytes of one vector data tile into a PreparedTile: only the used source layers and wanted properties,
// final feature ids, the pre-evaluated filter results of `filters` (none when null) and the estimated cost.
// Throws on malformed data (GzipError, MvtFormatError) and passes on any exception of a filter; never gives a
// partial tile.
PreparedTilePtr prepareTileSync(const PrepareInput &input, const CompiledFilters *filters);

} // namespace vme
