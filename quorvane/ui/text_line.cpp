/*
 * Makes labels whose text format is set explicitly, so QLabel's automatic detection does not
 * decide between text and markup. Tooltips have no such switch, so there the text itself is
 * escaped when Qt would take it for markup.
 */
#include "quorvane/ui/text_line.h"

#include <QLabel>

namespace quorvane {

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Set before the text, so that the text is never examined under the automatic default.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QLabel *plainLabel(QWidget *parent)
{
    return plainLabel(QString(), parent);
}

QLabel *plainTextLine(const QString &text, const QString &style)
{
    QLabel *label = plainLabel(text);
    label->setWordWrap(true);
    if (!style.isEmpty())
        label->setStyleSheet(style);
    return label;
}

QLabel *markupLabel(const QString &html, QWidget *parent)
{
    auto *label = new QLabel(parent);
    showMarkup(label, html);
    return label;
}

void showMarkup(QLabel *label, const QString &html)
{
    label->setTextFormat(Qt::RichText);
    label->setText(html);
}

QString plainToolTip(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    // The pre-wrap style also keeps runs of spaces, which rich text would otherwise collapse.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace quorvane
