#pragma once

#include <QImage>
#include <QSizeF>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <vector>

namespace vme {

// The slope image of one DEM tile: (w + 2)² pixels (the tile and a one-pixel border), each the elevation gradient
// (east, south) in metres per metre, already scaled for the tile's zoom. Two planes, row-major.
struct SlopeImage
{
    int size = 0;
    // The east plane, then the south plane.
    std::vector<float> planes;

    bool isNull() const { return size <= 0; }
    const float *east() const { return planes.data(); }
    const float *south() const { return planes.data() + std::size_t(size) * size; }
};

// The two fragment programs of hillshading, run on the CPU: the prepare program turns a bordered DEM image into a
// slope image, the shade program turns a slope image into premultiplied colour. Their inputs are exactly what a GPU
// program would get (one sampled image and an array of floats), so that an accelerated path can replace them.
//
// One instance per process. The CPU programs cannot fail to load: `load` completes at once with the instance.
class HillshadePrograms
{
public:
    static constexpr int prepareFloats = 6;
    static constexpr int shadeFloats = 57;
    using PrepareFloats = std::array<float, prepareFloats>;
    using ShadeFloats = std::array<float, shadeFloats>;

    // The process-wide programs; every call answers the same instance.
    static QCoro::Task<const HillshadePrograms *> load();
    // The loaded programs, or null before `load` was first called.
    static const HillshadePrograms *loaded();

    // Prepare program. `bordered` is the DEM with its 2-pixel border ((w + 4)² pixels, 8-bit RGB channels);
    // floats 0..2 are the red, green and blue factors applied to channel values 0..255, 3 is subtracted from the
    // elevation, 4 is the bordered width and 5 the factor that turns a 3 × 3 Sobel sum into a gradient. Answers the
    // slope image of (w + 2)² pixels, or a null one when the input does not fit.
    SlopeImage prepare(const QImage &bordered, const PrepareFloats &floats, bool parallel = true) const;

    // Shade program. Draws the fragments of a destination rectangle of `destination` canvas units covered by an
    // image of `pixels`: the fragment at the centre of pixel (i, j) lies at (i + 0.5, j + 0.5) · destination /
    // pixels from the rectangle's top-left (floats 44, 45), and samples the slope image at the fraction of the DEM
    // tile given by floats 46..49. Answers premultiplied colour, to be composited source-over.
    QImage shade(const SlopeImage &slope, const ShadeFloats &floats, QSizeF destination, QSize pixels,
        bool parallel = true) const;

    // Disposes of a slope image: its storage serves this thread's next `prepare`, so that shading tile after tile
    // does not map and fault in fresh memory each time. The images `shade` answers are reused the same way once
    // the caller has dropped them.
    void dispose(SlopeImage &&slope) const;

private:
    HillshadePrograms() = default;
};

// Runs `rows(begin, end)` over 0..count, split into bands on the global thread pool when `parallel` is set, the
// work is large enough and the caller is not the application's UI thread (which never waits for pool tasks);
// returns when every band is done. Called once per band, never per row or pixel.
void forEachRowBand(int count, bool parallel, const std::function<void(int, int)> &rows);

} // namespace vme
