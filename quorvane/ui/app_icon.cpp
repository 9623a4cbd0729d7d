/*
 * Paints the application icon as a rounded tile with the mark cut from the wordmark resource.
 * renderAppIcon() paints one size and appIcon() gathers several into one QIcon, whose pixmaps need
 * a running QGuiApplication.
 */
#include "quorvane/ui/app_icon.h"

#include "quorvane/ui/app_theme.h"

#include <QPainter>
#include <QPainterPath>

namespace quorvane {

namespace {

// The mark's square within the brand wordmark (the ring and the start of the road), in the wordmark's pixels.
constexpr QRect markInWordmark(16, 0, 200, 200);

} // namespace

QImage renderAppIcon(int size)
{
    QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    const qreal margin = size * 0.04;
    const QRectF tile(margin, margin, size - 2 * margin, size - 2 * margin);
    QPainterPath rounded;
    rounded.addRoundedRect(tile, tile.width() * 0.22, tile.height() * 0.22);
    painter.fillPath(rounded, AppTheme::background);
    // At 16 pixels size / 64 would give a line of 0.25, so the width is held at 1 or more; at 256
    // it is 4.
    painter.setPen(QPen(QColor(0x1E, 0x27, 0x38, 40), qMax<qreal>(1.0, size / 64.0)));
    painter.drawPath(rounded);

    const QImage wordmark(QStringLiteral(":/assets/branding/wordmark.png"));
    // Without the resource the icon is the bare tile.
    if (!wordmark.isNull()) {
        const QImage mark = wordmark.copy(markInWordmark);
        const qreal inset = tile.width() * 0.16;
        const QRectF target = tile.adjusted(inset, inset, -inset, -inset);
        // Prepared at twice the target and shrunk by the painter: at size 256 the target is about
        // 160 wide and the mark 320.
        painter.drawImage(
            target, mark.scaled(target.size().toSize() * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    painter.end();
    return icon;
}

QIcon appIcon()
{
    QIcon icon;
    for (const int size : { 16, 24, 32, 48, 64, 128, 256 })
        icon.addPixmap(QPixmap::fromImage(renderAppIcon(size)));
    return icon;
}

} // namespace quorvane
