/*
 * Renders a heatmap pass on the CPU, from points per tile to premultiplied RGBA pixels.
 * renderHeatmap drops points that cannot contribute, sorts the rest into buckets of similar
 * radius, sizes a grid aligned to world coordinates and checks its memory before allocating it.
 * Each bucket is then added to the grid as Gaussian kernels, by whichever of two methods is
 * estimated to be cheaper, and colorize turns the summed density into colours through the ramp.
 * The smallest radius sets the cell size, so the buckets must be complete before the grid is made.
 */
#include "render/heatmap_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace vme {

namespace {

// exp(-4.5 d² / r²): a Gaussian of standard deviation r / 3 with peak 1.
inline double kernel(double d, double r)
{
    return std::exp(-4.5 * d * d / (r * r));
}

} // namespace

// The arrays are sized ahead and written by index; count, not their size, tells how many points
// are valid.
PointBuffer::PointBuffer(double radius) : radius(radius), x(256), y(256), weight(256) { }

void PointBuffer::add(float px, float py, float w)
{
    if (count == capacity()) {
        const std::size_t grown = std::size_t(std::max(1, capacity())) * 2;
        x.resize(grown);
        y.resize(grown);
        weight.resize(grown);
    }
    x[std::size_t(count)] = px;
    y[std::size_t(count)] = py;
    weight[std::size_t(count)] = w;
    ++count;
}

// Negative sizes become an empty grid. The members are initialised in declaration order, so
// m_values is sized from the clamped columns and rows.
HeatmapGrid::HeatmapGrid(int columns, int rows, double cell)
    : m_columns(std::max(0, columns)),
      m_rows(std::max(0, rows)),
      m_cell(cell),
      m_values(std::size_t(m_columns) * std::size_t(m_rows), 0.0f)
{ }

// The base cell is four device pixels; large radii allow coarser cells, a sixth of the smallest
// radius. At a pixel ratio of 2 the base is 2: radius 15 gives cell 2.5 and factor 1, radius 30
// gives cell 5 and factor 2, the upper limit.
std::pair<double, int> HeatmapGrid::cellFor(double minimumRadius, double pixelRatio)
{
    const double base = 4 / pixelRatio;
    const double cell = std::max(base, minimumRadius / 6);
    const int upsampling = std::clamp(int(std::lround(cell / base)), 1, 2);
    return { cell, upsampling };
}

// Multiplies the colour by alpha and puts red in the lowest byte, alpha in the highest. Opaque red
// at alpha 0.5 becomes 0x80000080.
std::uint32_t HeatmapGrid::packRgba(double red, double green, double blue, double alpha)
{
    const double a = std::clamp(alpha, 0.0, 1.0);
    auto channel = [a](double v) { return std::uint32_t(std::floor(std::clamp(v, 0.0, 1.0) * a * 255 + 0.5)); };
    const std::uint32_t A = std::uint32_t(std::floor(a * 255 + 0.5));
    return (A << 24) | (channel(blue) << 16) | (channel(green) << 8) | channel(red);
}

// Compares the cell updates of the two methods: the direct one costs b * b per point, the
// separable one two passes over the grid whatever the count. For 100 x 100 cells and r = 6, a = 9
// and b = 19, so the separable method takes over at 1148 points.
void HeatmapGrid::accumulate(const float *x, const float *y, const float *weight, int count, double radius)
{
    if (count <= 0 || !(radius > 0))
        return;
    const double r = radius / m_cell;
    // Kernels are cut off at 1.5 radii, where their value is exp(-10.125), about 0.00004.
    const double a = std::ceil(1.5 * r);
    const double b = 2 * a + 1;
    if (double(count) * b * b > 2 * (a + m_rows) * m_columns * b)
        accumulateSeparable(x, y, weight, count, radius);
    else
        accumulateDirect(x, y, weight, count, radius);
}

// Adds each point's kernel to the cells it reaches. The Gaussian is a product of a column and a
// row factor, so exp runs once per column and once per row of the window, not once per cell.
void HeatmapGrid::accumulateDirect(const float *x, const float *y, const float *weight, int count, double radius)
{
    if (count <= 0 || !(radius > 0) || m_columns == 0 || m_rows == 0)
        return;
    const double r = radius / m_cell;
    const int a = int(std::ceil(1.5 * r));
    std::vector<double> gx;
    for (int p = 0; p < count; ++p) {
        const double w = weight[p];
        if (!(w > 0))
            continue;
        // Subtracting 0.5 puts cell centres on whole numbers: with cells of 4, x = 10 gives 2, the
        // centre of cell 2.
        const double px = x[p] / m_cell - 0.5;
        const double py = y[p] / m_cell - 0.5;
        const int c0 = std::max(int(std::ceil(px - a)), 0);
        const int c1 = std::min(int(std::floor(px + a)), m_columns - 1);
        const int r0 = std::max(int(std::ceil(py - a)), 0);
        const int r1 = std::min(int(std::floor(py + a)), m_rows - 1);
        if (c0 > c1 || r0 > r1)
            continue;
        gx.resize(std::size_t(c1 - c0 + 1));
        for (int k = c0; k <= c1; ++k)
            gx[std::size_t(k - c0)] = kernel(k - px, r);
        for (int j = r0; j <= r1; ++j) {
            const double gy = kernel(j - py, r) * w;
            float *row = m_values.data() + std::size_t(j) * m_columns;
            for (int k = c0; k <= c1; ++k)
                row[k] = float(row[k] + gy * gx[std::size_t(k - c0)]);
        }
    }
}

// Spreads each point over its four nearest cells, then blurs the result along rows and afterwards
// along columns. The splat grid is padded by the kernel's reach on every side, so that points just
// outside still contribute. The result is close to the direct method's but not equal, because the
// spreading shifts weight to cell centres.
void HeatmapGrid::accumulateSeparable(const float *x, const float *y, const float *weight, int count, double radius)
{
    if (count <= 0 || !(radius > 0) || m_columns == 0 || m_rows == 0)
        return;
    const double r = radius / m_cell;
    const int a = int(std::ceil(1.5 * r));
    const int W = m_columns + 2 * a;
    const int H = m_rows + 2 * a;
    std::vector<float> splat(std::size_t(W) * std::size_t(H), 0.0f);
    std::vector<std::uint8_t> flagged(std::size_t(H), 0);
    for (int p = 0; p < count; ++p) {
        const double w = weight[p];
        if (!(w > 0))
            continue;
        const double px = x[p] / m_cell - 0.5 + a;
        const double py = y[p] / m_cell - 0.5 + a;
        const double fx0 = std::floor(px), fy0 = std::floor(py);
        // At -1 only the right or lower neighbour lies in the buffer, so that share still counts.
        // The range is tested before the conversion to int, which could not hold a far-off value.
        if (fx0 < -1 || fy0 < -1 || fx0 >= W || fy0 >= H)
            continue;
        const int ix = int(fx0), iy = int(fy0);
        const double fx = px - ix, fy = py - iy;
        const double rowWeights[2] = { (1 - fy) * w, fy * w };
        for (int dr = 0; dr < 2; ++dr) {
            const int row = iy + dr;
            if (row < 0 || row >= H)
                continue;
            float *line = splat.data() + std::size_t(row) * W;
            if (ix >= 0)
                line[ix] = float(line[ix] + (1 - fx) * rowWeights[dr]);
            if (ix + 1 < W)
                line[ix + 1] = float(line[ix + 1] + fx * rowWeights[dr]);
            flagged[std::size_t(row)] = 1;
        }
    }
    const int taps = 2 * a + 1;
    std::vector<double> K(static_cast<std::size_t>(taps));
    for (int i = -a; i <= a; ++i)
        K[std::size_t(a + i)] = kernel(i, r);
    std::vector<float> horizontal(std::size_t(m_columns) * std::size_t(H), 0.0f);
    for (int i = 0; i < H; ++i) {
        if (!flagged[std::size_t(i)])
            continue;
        const float *line = splat.data() + std::size_t(i) * W;
        float *out = horizontal.data() + std::size_t(i) * m_columns;
        for (int j = 0; j < m_columns; ++j) {
            double sum = 0;
            // Padded column j + a is the centre of output column j, so taps j to j + 2a stay
            // within the padded width.
            for (int k = 0; k < taps; ++k)
                sum += line[j + k] * K[std::size_t(k)];
            out[j] = float(sum);
        }
    }
    // Rows with a flagged padded row among their taps; a running count over a window of 2a + 1 rows.
    std::vector<double> sums(static_cast<std::size_t>(m_columns));
    int window = 0;
    // Counts the first 2a rows only; the loop below adds the row entering the window before the
    // test and removes the one leaving it after use.
    for (int l = 0; l < taps - 1 && l < H; ++l)
        window += flagged[std::size_t(l)];
    for (int i = 0; i < m_rows; ++i) {
        window += flagged[std::size_t(i + taps - 1)];
        if (window > 0) {
            std::fill(sums.begin(), sums.end(), 0.0);
            for (int l = 0; l < taps; ++l) {
                if (!flagged[std::size_t(i + l)])
                    continue;
                const float *line = horizontal.data() + std::size_t(i + l) * m_columns;
                const double k = K[std::size_t(l)];
                for (int c = 0; c < m_columns; ++c)
                    sums[std::size_t(c)] += line[c] * k;
            }
            float *out = m_values.data() + std::size_t(i) * m_columns;
            for (int c = 0; c < m_columns; ++c)
                out[c] = float(out[c] + sums[std::size_t(c)]);
        }
        window -= flagged[std::size_t(i)];
    }
}

// Interpolates between rows once per output row, then between columns per pixel, and looks the
// density up in the ramp. Densities of 1 and above take entry 255, and entries the ramp lacks read
// as transparent.
QByteArray HeatmapGrid::colorize(const QList<std::uint32_t> &ramp, int u) const
{
    u = std::max(1, u);
    const int width = u * m_columns;
    const int height = u * m_rows;
    QByteArray bytes(qsizetype(width) * height * 4, '\0');
    if (width == 0 || height == 0)
        return bytes;
    auto rampAt = [&ramp](int i) -> std::uint32_t { return i < ramp.size() ? ramp[i] : 0; };
    const std::uint32_t first = rampAt(0);
    struct Tap
    {
        int i0, i1;
        double f;
    };
    auto tapsOf = [u](int count, int out) {
        std::vector<Tap> taps(static_cast<std::size_t>(out));
        for (int i = 0; i < out; ++i) {
            // The output pixel's centre in cell coordinates. With u = 2, pixel 1 lies at 0.25, a
            // quarter of the way from cell 0 to cell 1; pixel 0 lies at -0.25, where both taps
            // clamp to cell 0.
            const double s = (i + 0.5) / u - 0.5;
            const double fl = std::floor(s);
            taps[std::size_t(i)] = { std::clamp(int(fl), 0, count - 1), std::clamp(int(fl) + 1, 0, count - 1), s - fl };
        }
        return taps;
    };
    const std::vector<Tap> xs = tapsOf(m_columns, width);
    const std::vector<Tap> ys = tapsOf(m_rows, height);
    std::vector<double> line(static_cast<std::size_t>(m_columns));
    auto *out = reinterpret_cast<uchar *>(bytes.data());
    for (int row = 0; row < height; ++row) {
        const Tap &ty = ys[std::size_t(row)];
        const float *v0 = m_values.data() + std::size_t(ty.i0) * m_columns;
        const float *v1 = m_values.data() + std::size_t(ty.i1) * m_columns;
        bool any = false;
        for (int j = 0; j < m_columns; ++j) {
            const double v = v0[j] * (1 - ty.f) + v1[j] * ty.f;
            line[std::size_t(j)] = v;
            any = any || v > 0;
        }
        // The bytes start as zero, so an empty row needs no writing when the ramp's first colour
        // is zero.
        if (!any && first == 0)
            continue;
        uchar *pixel = out + std::size_t(row) * width * 4;
        for (int j = 0; j < width; ++j, pixel += 4) {
            const Tap &tx = xs[std::size_t(j)];
            const double a = line[std::size_t(tx.i0)];
            const double v = a + (line[std::size_t(tx.i1)] - a) * tx.f;
            const int index = !(v > 0) ? 0 : v >= 1 ? 255 : int(std::floor(v * 255 + 0.5));
            const std::uint32_t c = rampAt(index);
            pixel[0] = uchar(c & 0xff);
            pixel[1] = uchar((c >> 8) & 0xff);
            pixel[2] = uchar((c >> 16) & 0xff);
            pixel[3] = uchar(c >> 24);
        }
    }
    return bytes;
}

std::optional<HeatmapResult> renderHeatmap(const HeatmapJob &job)
{
    // A kernel wider than the view shows nothing a view-wide one does not, and costs memory with its size.
    const double maxRadius = std::max(1.0, std::hypot(job.width, job.height));
    // The map's nodes do not move on insertion, so the pointers in order and last stay valid as
    // buckets are added.
    std::map<long, PointBuffer> buckets;
    std::vector<PointBuffer *> order;
    double minimumRadius = std::numeric_limits<double>::infinity();
    PointBuffer *last = nullptr;
    auto bucketFor = [&](double radius) -> PointBuffer * {
        if (last && last->radius == radius)
            return last;
        minimumRadius = std::min(minimumRadius, radius);
        // Buckets step by 5 % of radius, and the first radius seen stands for its bucket. Radii
        // 19.5 and 20 both round to key 61, so after a 19.5 the points of radius 20 are drawn with
        // 19.5.
        const long key = std::lround(std::log(radius) / std::log(1.05));
        auto it = buckets.find(key);
        if (it == buckets.end()) {
            it = buckets.emplace(key, PointBuffer(radius)).first;
            order.push_back(&it->second);
        }
        last = &it->second;
        return last;
    };
    auto bounded = [maxRadius](double radius) { return std::min(radius, maxRadius); };

    for (const HeatmapTileInput &tile : job.tiles) {
        // The mask's side comes from its length: 4096 cells make 64 x 64, so tile unit x = 100
        // falls in column 25.
        const qsizetype maskLength = tile.skipMask ? tile.skipMask->size() : 0;
        const int side = maskLength > 0 ? int(std::lround(std::sqrt(double(maskLength)))) : 0;
        const double perUnit = side / 256.0;
        PointBuffer *bucket = nullptr;
        double margin = 0;
        if (!tile.radii) {
            if (!(tile.radius > 0))
                continue;
            bucket = bucketFor(bounded(tile.radius));
            margin = 1.5 * bucket->radius;
        }
        const qsizetype points = tile.coordinates.size() / 2;
        for (qsizetype j = 0; j < points; ++j) {
            // Points past the end of a short weight list get weight 0 and are dropped below.
            const double weight
                = tile.weights ? (j < tile.weights->size() ? double((*tile.weights)[j]) : 0.0) : tile.weight;
            if (!(weight > 0) || !std::isfinite(weight))
                continue;
            if (tile.radii) {
                const double radius = j < tile.radii->size() ? double((*tile.radii)[j]) : 0.0;
                if (!(radius > 0))
                    continue;
                bucket = bucketFor(bounded(radius));
                margin = 1.5 * bucket->radius;
            }
            const double x = tile.coordinates[2 * j];
            const double y = tile.coordinates[2 * j + 1];
            const double X = x * tile.scale + tile.originX;
            const double Y = y * tile.scale + tile.originY;
            if (!std::isfinite(X) || !std::isfinite(Y) || X < -margin || X > job.width + margin || Y < -margin
                || Y > job.height + margin)
                continue;
            if (side > 0) {
                const int column = int(std::clamp(std::floor(x * perUnit), 0.0, double(side - 1)));
                const int row = int(std::clamp(std::floor(y * perUnit), 0.0, double(side - 1)));
                const qsizetype cell = qsizetype(side) * row + column;
                if (cell < maskLength && tile.skipMask->at(cell) != 0)
                    continue;
            }
            bucket->add(float(X), float(Y), float(weight));
        }
    }
    if (std::none_of(order.begin(), order.end(), [](const PointBuffer *b) { return b->count > 0; }))
        return std::nullopt;

    const auto [cell, upsampling] = HeatmapGrid::cellFor(minimumRadius, job.pixelRatio);
    // Snapping the origin to a multiple of the cell keeps cells at fixed world positions while the
    // extent moves. With left = 103, width = 50 and cell = 4, the origin is 100 and 14 columns
    // reach 156.
    const double ox = std::floor(job.left / cell) * cell;
    const double oy = std::floor(job.top / cell) * cell;
    const double columnsNeeded = std::ceil((job.left + job.width - ox) / cell);
    const double rowsNeeded = std::ceil((job.top + job.height - oy) / cell);
    if (!std::isfinite(columnsNeeded) || !std::isfinite(rowsNeeded))
        return std::nullopt;
    // The memory of the pass, counted in doubles so that no product wraps: the grid and the coloured pixels, and the
    // separable method's splat and horizontal buffers, padded by the widest kernel's reach.
    double widest = 0;
    for (const PointBuffer *bucket : order)
        if (bucket->count > 0)
            widest = std::max(widest, bucket->radius);
    const double reach = std::ceil(1.5 * widest / cell);
    const double cells = columnsNeeded * rowsNeeded;
    const double paddedRows = rowsNeeded + 2 * reach;
    // One float per cell for the grid plus four bytes per output pixel, then both padded buffers.
    // For 1000 x 500 cells, factor 2 and reach 9 this comes to 14181296 bytes, about 13.5 MB.
    const double bytes = sizeof(float)
        * (cells * (1 + upsampling * upsampling) + (columnsNeeded + 2 * reach) * paddedRows
            + columnsNeeded * paddedRows);
    // The negated test also refuses a NaN. Halving the int limit leaves room for colorize to
    // double the columns and rows.
    if (!(bytes <= double(heatmapMaxPassBytes)) || columnsNeeded > std::numeric_limits<int>::max() / 2
        || rowsNeeded > std::numeric_limits<int>::max() / 2) {
        HeatmapResult refused;
        refused.refusal = QStringLiteral("heatmap pass of %1 x %2 cells would take %3 MB (at most %4 MB): not drawn")
                              .arg(columnsNeeded, 0, 'f', 0)
                              .arg(rowsNeeded, 0, 'f', 0)
                              .arg(std::ceil(bytes / (1 << 20)), 0, 'f', 0)
                              .arg(heatmapMaxPassBytes >> 20);
        return refused;
    }
    const int columns = int(columnsNeeded);
    const int rows = int(rowsNeeded);
    HeatmapGrid grid(columns, rows, cell);
    const float dx = float(job.left - ox);
    const float dy = float(job.top - oy);
    for (PointBuffer *bucket : order) {
        if (bucket->count == 0)
            continue;
        // Moves the points from extent-relative to grid-relative positions in place, so a bucket
        // can be accumulated only once.
        for (int i = 0; i < bucket->count; ++i) {
            bucket->x[std::size_t(i)] += dx;
            bucket->y[std::size_t(i)] += dy;
            bucket->weight[std::size_t(i)] = float(bucket->weight[std::size_t(i)] * job.intensityFactor);
        }
        grid.accumulate(bucket->x.data(), bucket->y.data(), bucket->weight.data(), bucket->count, bucket->radius);
    }
    HeatmapResult result;
    result.pixels = grid.colorize(job.ramp, upsampling);
    result.width = grid.columns() * upsampling;
    result.height = grid.rows() * upsampling;
    result.originX = ox;
    result.originY = oy;
    result.extentWidth = grid.columns() * cell;
    result.extentHeight = grid.rows() * cell;
    return result;
}

} // namespace vme
