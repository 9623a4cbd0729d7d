// Reads a rectangle, a transform, an offset, a dash array and a run of coordinates from the input (any float
// values, NaN and infinities included) and passes them through the clipper and the line run geometry.

#include "render/geometry_clipper.h"
#include "render/tile_rasterizer.h"

#include <QPainterPath>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace vme;

namespace {

// Hands out the input front to back; once it runs out, reads yield 0 instead of failing, so short
// inputs still fill every parameter.
class Reader
{
public:
    Reader(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) { }

    float next()
    {
        float value = 0;
        if (m_offset + sizeof(float) <= m_size) {
            // Copied rather than cast, because the flag byte read first leaves the floats
            // unaligned.
            std::memcpy(&value, m_data + m_offset, sizeof(float));
            m_offset += sizeof(float);
        }
        return value;
    }
    std::uint8_t byte() { return m_offset < m_size ? m_data[m_offset++] : 0; }
    std::size_t left() const { return (m_size - m_offset) / sizeof(float); }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_offset = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Reader in(data, size);
    // Bit 0 closes the line and the top three bits count the dashes, 0 to 7: 0x61 gives a closed
    // line with three.
    const std::uint8_t flags = in.byte();
    const bool closed = flags & 1;
    // Braced initialisers evaluate left to right, which fixes the order in which floats are
    // consumed.
    const ClipRect rect { in.next(), in.next(), in.next(), in.next() };
    const DataTileTransform transform { in.next(), in.next(), in.next() };
    const double offset = in.next();
    std::vector<double> dashes;
    for (int i = 0, n = flags >> 5; i < n; ++i)
        dashes.push_back(in.next());
    std::vector<float> coordinates;
    // The cap bounds the work per input; the count may be odd, leaving an x without a y.
    while (in.left() > 0 && coordinates.size() < 4096)
        coordinates.push_back(in.next());

    const ClippedRuns runs = clipPolyline(coordinates, rect, closed);
    (void)clipRing(coordinates, rect);
    QPainterPath path;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const std::vector<float> moved
            = TileRasterizer::offsetRun(runs.runs[i].data(), runs.runs[i].size(), transform, runs.closed[i], offset);
        // offsetRun has already been given the transform, so identity avoids applying it twice,
        // and the run's begin distance is scaled to match.
        if (!dashes.empty())
            TileRasterizer::dashRun(path, moved.data(), moved.size(), DataTileTransform::identity, dashes,
                runs.closed[i], runs.beginDistances[i] * transform.scale);
    }
    // The unclipped line is dashed too; its start distance is 0 unless the loop above stopped at
    // the cap with a float left.
    if (!dashes.empty())
        TileRasterizer::dashRun(
            path, coordinates.data(), coordinates.size(), transform, dashes, closed, double(in.next()));
    return 0;
}
