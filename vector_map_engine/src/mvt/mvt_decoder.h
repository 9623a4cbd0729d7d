#pragma once

#include "style/eval_context.h"
#include "style/value.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <vector>

namespace vme {

// A vector tile that cannot be read. The message is one of a fixed set of texts ("truncated message",
// "truncated field", "truncated packed field", "truncated varint in packed field", "truncated string",
// "truncated float", "truncated double", "truncated varint", "varint too long", "unsupported wire type N").
class MvtFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Geometry type as written in the tile (wire values 0 to 3).
enum class MvtGeomType : std::uint8_t { unknown, point, lineString, polygon };

struct MvtLayer;

// One decoded feature. Only features with a drawable geometry are kept by the decoder.
struct MvtFeature
{
    std::int64_t id = 0;
    MvtGeomType type = MvtGeomType::unknown;
    // The feature's tags: a range of the layer's tag pool (pairs of key and value indices).
    std::uint32_t tagOffset = 0;
    std::uint32_t tagCount = 0;
    // Where the feature's packed geometry commands lie in the layer's tile bytes.
    std::uint32_t geometryOffset = 0;
    std::uint32_t geometryBytes = 0;
    // Points (one run for all points of the feature), line parts or polygon rings (without the closing point), each x,
    // y interleaved in tile units (the cursor is a signed 32-bit integer that wraps). Polygons come out with their
    // first non-degenerate ring clockwise on screen; the other rings keep their winding relative to it. The runs of all
    // features of one layer lie in one flat buffer (points in one array, run starts in another), and each feature's
    // list is a window into it; the buffer stays alive as long as any feature's pointer into it. Null, and the bounds
    // 0, until the layer's geometry is decoded (MvtLayer::decodeGeometry; decodeMvt does it unless asked not to).
    GeometryRingsPtr rings;
    double minX = 0;
    double minY = 0;
    double maxX = 0;
    double maxY = 0;

    std::span<const std::uint32_t> tags(const MvtLayer &layer) const;

    // The feature's properties for the keys in `wanted` (all keys when null). Pairs whose indices are out of
    // range are skipped, a later pair of the same key overwrites an earlier one, an odd last tag is ignored.
    ValueMap decodeProperties(const MvtLayer &layer, const QSet<QString> *wanted) const;
    // The same with a per-key-index mask (see MvtLayer::keyMask), for decoding many features of one layer.
    ValueMap decodeProperties(const MvtLayer &layer, const std::vector<char> &keyMask) const;
};

struct MvtLayer
{
    QString name;
    std::int64_t extent = 4096;
    std::vector<QString> keys;
    // Text, float, integer, boolean or null (a value message without a known field).
    std::vector<Value> values;
    std::vector<MvtFeature> features;
    // Every feature's tags, one after another.
    std::vector<std::uint32_t> tagPool;
    // The tile's bytes, which the features' geometry commands are read from (checked when the layer was read: each
    // gives a drawable geometry). Shared with the caller's array; null when decodeMvt built the rings itself.
    QByteArray source;

    // 1 for every index of `keys` whose key is in `wanted` (every key when null).
    std::vector<char> keyMask(const QSet<QString> *wanted) const;
    // Builds every feature's rings and bounds from its commands; nothing when decodeMvt built them.
    void decodeGeometry();
};

struct MvtTile
{
    // In file order; two layers of the same name are both kept.
    std::vector<MvtLayer> layers;
};

// Decodes one vector tile (Mapbox Vector Tile 2.1, not compressed). Throws MvtFormatError when the wire format is
// broken anywhere; problems inside one feature only drop that feature. Memory use is bounded by a small multiple
// of the input size. Reuses a per-thread scratch buffer; not re-entrant within one thread.
// With `geometry` false the rings are left to MvtLayer::decodeGeometry, for the layers that are wanted.
MvtTile decodeMvt(const QByteArray &bytes, bool geometry = true);
MvtTile decodeMvt(const char *data, std::size_t size, bool geometry = true);
// Rings built in the same pass for the layers `withRings` names, left to MvtLayer::decodeGeometry for the others.
MvtTile decodeMvtWithRings(const QByteArray &bytes, const std::function<bool(const QString &)> &withRings);

} // namespace vme
