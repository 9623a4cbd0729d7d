#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace quorvane {

// One of the application's icons (assets/icons, by file name without ".svg"), drawn sharp at any size in the given
// colour; a disabled control draws it faded. An unknown name gives a null icon.
QIcon themedIcon(const QString &name, const QColor &color);

} // namespace quorvane
