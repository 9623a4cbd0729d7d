#include "platform/platform_style.h"

namespace quorvane {

QColor PlatformStyle::scrimColor()
{
    return QColor(0, 0, 0, 110);
}

QString PlatformStyle::dialogCardStyleSheet()
{
    return QStringLiteral("#quorvaneOverlayCard { background: white; border-radius: %1px; }").arg(cardRadius);
}

QString PlatformStyle::sheetCardStyleSheet()
{
    return QStringLiteral("#quorvaneOverlayCard { background: white; border-top-left-radius: %1px;"
                          " border-top-right-radius: %1px; }")
        .arg(cardRadius);
}

QString PlatformStyle::transientMessageStyleSheet()
{
    return QStringLiteral("#quorvaneTransientMessage { background: #323232; border-radius: 8px; }"
                          "#quorvaneTransientMessage QLabel { color: white; }"
                          "#quorvaneTransientMessage QPushButton { color: #8ab4f8; background: transparent;"
                          " border: none; font-weight: bold; padding: 4px 8px; }");
}

} // namespace quorvane
