/*
 * Puts text on the system clipboard, doing nothing when Qt returns no clipboard object.
 */
#include "platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace quorvane {

void Clipboard::setText(const QString &text)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

} // namespace quorvane
