#pragma once

#include <cstdint>

namespace vme {

// The heatmap input of one display tile for one heatmap layer. Laid out by the heatmap layouter; empty until then.
struct HeatmapPoints
{
    // Bytes held, counted by the rendered-result cache.
    std::int64_t byteSize() const { return 0; }
};

} // namespace vme
