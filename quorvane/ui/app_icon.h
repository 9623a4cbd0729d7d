#pragma once

#include <QIcon>
#include <QImage>

namespace quorvane {

// The application's icon: the brand mark on a light rounded square, drawn at any pixel size. The window and the
// desktop's icon theme (the installed hicolor files) show the same picture.
QImage renderAppIcon(int size);
QIcon appIcon();

} // namespace quorvane
