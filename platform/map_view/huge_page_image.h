#pragma once

#include <QImage>
#include <QSize>

namespace quorvane {

// An image for painting a whole view into, its pixels on transparent huge pages where the system offers them.
//
// A view at pixel ratio 2 is about 16 MiB of pixels; with ordinary 4 KiB pages each row of a label sprite lies on a
// page of its own, and drawing scattered small sprites spends much of its time on address translation misses. The
// pixels are therefore allocated aligned to a huge page and advised to the kernel as huge-page memory. Where the
// advice is not available (another system, huge pages switched off) the image is the same, on ordinary pages.
//
// The result is an ordinary writable QImage that owns its pixels: copies share them as usual, and they are freed
// with the last copy. Images too small to fill one huge page are allocated as any other image.
QImage hugePageImage(QSize size, QImage::Format format);

// How the memory at an address is backed (from the process's memory map; for checks and benchmarks).
struct PageBacking
{
    // The region holding the address was advised as huge-page memory.
    bool hugePagesAdvised = false;
    // Bytes of that region that lie on huge pages now.
    qint64 hugePageBytes = 0;
    // Bytes of that region in all.
    qint64 regionBytes = 0;
};
PageBacking pageBackingOf(const void *address);

} // namespace quorvane
