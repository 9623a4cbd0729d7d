#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace vme {

// The points of one visible tile in a heatmap pass.
struct HeatmapTileInput
{
    // The tile's top-left minus the extent's top-left, world pixels.
    double originX = 0;
    double originY = 0;
    // World pixels per tile unit (the tile spans 256 units).
    double scale = 1;
    // x, y pairs in tile units.
    QList<float> coordinates;
    std::optional<QList<float>> weights;
    // Used when weights is none (0 otherwise).
    double weight = 0;
    std::optional<QList<float>> radii;
    // Used when radii is none (0 otherwise).
    double radius = 0;
    // Square row-major mask; a non-zero cell is drawn by another tile.
    std::optional<QByteArray> skipMask;
};

// One heatmap layer's pass: a plain value, copied to the worker.
struct HeatmapJob
{
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
    double pixelRatio = 1;
    double intensityFactor = 0;
    // 256 colours packed by HeatmapGrid::packRgba.
    QList<std::uint32_t> ramp;
    QList<HeatmapTileInput> tiles;
};

struct HeatmapResult
{
    // width × height premultiplied RGBA pixels, rows top to bottom.
    QByteArray pixels;
    int width = 0;
    int height = 0;
    double originX = 0;
    double originY = 0;
    double extentWidth = 0;
    double extentHeight = 0;
    // Set, with no pixels, when the pass was refused for the memory it would take.
    QString refusal;
};

// The most memory one pass may take: its density grid, the separable method's padded buffers for its widest kernel
// and the coloured pixels.
inline constexpr std::int64_t heatmapMaxPassBytes = std::int64_t(256) << 20;

// The points of one radius bucket.
struct PointBuffer
{
    explicit PointBuffer(double radius);

    double radius = 0;
    std::vector<float> x;
    std::vector<float> y;
    std::vector<float> weight;
    int count = 0;

    void add(float px, float py, float w);
    int capacity() const { return int(x.size()); }
};

// The density grid of one pass: Gaussian kernels of the points accumulated on cells of at least four device pixels.
class HeatmapGrid
{
public:
    HeatmapGrid(int columns, int rows, double cell);

    // Cell size and upsampling factor for the smallest radius of a pass.
    static std::pair<double, int> cellFor(double minimumRadius, double pixelRatio);
    static std::uint32_t packRgba(double red, double green, double blue, double alpha);

    // Adds a batch of points of one radius (grid-relative world pixels); picks the direct or separable method.
    void accumulate(const float *x, const float *y, const float *weight, int count, double radius);
    void accumulateDirect(const float *x, const float *y, const float *weight, int count, double radius);
    void accumulateSeparable(const float *x, const float *y, const float *weight, int count, double radius);
    // The grid coloured through the ramp, upsampled bilinearly; RGBA bytes.
    QByteArray colorize(const QList<std::uint32_t> &ramp, int upsampling) const;

    int columns() const { return m_columns; }
    int rows() const { return m_rows; }
    double cell() const { return m_cell; }
    const std::vector<float> &values() const { return m_values; }

private:
    int m_columns;
    int m_rows;
    double m_cell;
    std::vector<float> m_values;
};

// The coloured density of a job, or none when no point contributes. A pure function of the job. Radii are bounded
// by the extent's diagonal, so that no single point can make the kernels outgrow the view. A pass that would take
// more than heatmapMaxPassBytes is not rendered: its result holds only the refusal's text.
std::optional<HeatmapResult> renderHeatmap(const HeatmapJob &job);

} // namespace vme

Q_DECLARE_METATYPE(vme::HeatmapJob)
Q_DECLARE_METATYPE(std::optional<vme::HeatmapResult>)
