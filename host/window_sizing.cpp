/*
 * Plain arithmetic for the main window's first frame: a capped share of the visible area, then a
 * position inside it.
 */
#include "host/window_sizing.h"

#include <cmath>

namespace quorvane::host {

QSize initialContentSize(const QSize &visible)
{
    // A 1920x1080 area gives 1728 capped to 1180, and 972 capped to 760.
    const int width = int(std::floor(std::min(0.9 * visible.width(), double(maximumInitialWidth))));
    const int height = int(std::floor(std::min(0.9 * visible.height(), double(maximumInitialHeight))));
    return { width, height };
}

QRect centredIn(const QRect &visible, const QSize &size)
{
    const int x = visible.x() + (visible.width() - size.width()) / 2;
    const int y = visible.y() + (visible.height() - size.height()) / 2;
    return { QPoint(x, y), size };
}

} // namespace quorvane::host
