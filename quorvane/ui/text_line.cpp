#include "quorvane/ui/text_line.h"

#include <QLabel>

namespace quorvane {

QLabel *plainTextLine(const QString &text, const QString &style)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!style.isEmpty())
        label->setStyleSheet(style);
    return label;
}

} // namespace quorvane
