#pragma once

#include <QRect>
#include <QSize>

namespace quorvane::host {

constexpr QSize minimumWindowSize { 390, 600 };
constexpr int maximumInitialWidth = 1180;
constexpr int maximumInitialHeight = 760;

// The first content size of the main window on a screen whose visible area (without panels and
// docks) is `visible`: nine tenths of each side, each capped on its own.
QSize initialContentSize(const QSize &visible);

// The rectangle of `size` centred in `visible`.
QRect centredIn(const QRect &visible, const QSize &size);

} // namespace quorvane::host
