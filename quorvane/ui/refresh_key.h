#pragma once

#include <functional>

class QWidget;

namespace quorvane {

// The desktop form of pulling a list down: the platform's refresh key (F5) anywhere within `page` runs `reload`.
void addRefreshKey(QWidget *page, std::function<void()> reload);

} // namespace quorvane
