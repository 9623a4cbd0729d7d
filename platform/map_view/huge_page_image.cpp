#include "platform/map_view/huge_page_image.h"

#include <QFile>

#include <algorithm>
#include <cstdint>
#include <limits>

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#endif

namespace quorvane {

#if defined(Q_OS_LINUX)
namespace {

constexpr std::size_t hugePageBytes = std::size_t(2) << 20;

// A mapping of whole huge pages, aligned to a huge page.
struct PixelMapping
{
    void *pixels;
    std::size_t bytes;
};

void unmapPixels(void *info)
{
    auto *mapping = static_cast<PixelMapping *>(info);
    munmap(mapping->pixels, mapping->bytes);
    delete mapping;
}

// Maps `bytes` (whole huge pages) at an address aligned to a huge page: one huge page more is mapped and the
// unaligned ends are given back.
void *mapAligned(std::size_t bytes)
{
    const std::size_t reserved = bytes + hugePageBytes;
    void *mapped = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + hugePageBytes - 1) & ~std::uintptr_t(hugePageBytes - 1);
    if (aligned > start)
        munmap(mapped, aligned - start);
    const std::uintptr_t end = start + reserved;
    if (end > aligned + bytes)
        munmap(reinterpret_cast<void *>(aligned + bytes), end - (aligned + bytes));
    return reinterpret_cast<void *>(aligned);
}

} // namespace
#endif

QImage hugePageImage(QSize size, QImage::Format format)
{
#if defined(Q_OS_LINUX)
    if (size.isEmpty() || format == QImage::Format_Invalid)
        return QImage(size, format);
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    // Rows padded to 32 bits, as QImage lays out its own.
    const std::size_t bytesPerLine = ((std::size_t(size.width()) * std::size_t(std::max(depth, 0)) + 31) >> 5) << 2;
    const std::size_t bytes = bytesPerLine * std::size_t(size.height());
    if (depth <= 0 || bytesPerLine > std::size_t(std::numeric_limits<int>::max()) || bytes < hugePageBytes
        || bytes / bytesPerLine != std::size_t(size.height()))
        return QImage(size, format);
    // Whole huge pages, so that nothing else shares the last one and the advice covers all of it.
    const std::size_t mapped = (bytes + hugePageBytes - 1) / hugePageBytes * hugePageBytes;
    void *pixels = mapAligned(mapped);
    if (!pixels)
        return QImage(size, format);
    // Refused advice (huge pages switched off) leaves the pixels on ordinary pages, which serve as well.
    (void)madvise(pixels, mapped, MADV_HUGEPAGE);
    auto *mapping = new PixelMapping { pixels, mapped };
    QImage image(static_cast<uchar *>(pixels), size.width(), size.height(), qsizetype(bytesPerLine), format,
        unmapPixels, mapping);
    if (image.isNull()) {
        unmapPixels(mapping);
        return QImage(size, format);
    }
    return image;
#else
    return QImage(size, format);
#endif
}

PageBacking pageBackingOf(const void *address)
{
    PageBacking backing;
#if defined(Q_OS_LINUX)
    QFile maps(QStringLiteral("/proc/self/smaps"));
    if (!maps.open(QIODevice::ReadOnly | QIODevice::Text))
        return backing;
    const auto at = quintptr(address);
    bool inside = false;
    // Each region starts with its range ("start-end perms ..."), followed by "Key: value" lines.
    // Read whole: the file's size reads as 0, so reading up to its end line by line would read nothing.
    const QList<QByteArray> lines = maps.readAll().split('\n');
    for (const QByteArray &untrimmed : lines) {
        const QByteArray line = untrimmed.trimmed();
        const qsizetype space = line.indexOf(' ');
        const QByteArray first = line.left(space);
        const qsizetype dash = first.indexOf('-');
        bool okStart = false, okEnd = false;
        const quintptr start = dash > 0 ? quintptr(first.left(dash).toULongLong(&okStart, 16)) : 0;
        const quintptr end = dash > 0 ? quintptr(first.mid(dash + 1).toULongLong(&okEnd, 16)) : 0;
        if (okStart && okEnd) {
            if (inside)
                break;
            inside = start <= at && at < end;
            if (inside)
                backing.regionBytes = qint64(end - start);
            continue;
        }
        if (!inside)
            continue;
        if (line.startsWith("AnonHugePages:")) {
            backing.hugePageBytes = line.mid(14).trimmed().split(' ').value(0).toLongLong() * 1024;
        } else if (line.startsWith("VmFlags:")) {
            backing.hugePagesAdvised = line.mid(8).split(' ').contains("hg");
        }
    }
#else
    Q_UNUSED(address);
#endif
    return backing;
}

} // namespace quorvane
