#pragma once

// Checks that a screen shows a text from outside (a member's name, a message, a file name) as written: some label
// holds it with plain text, and no label or tooltip reads it as markup.

#include "quorvane/ui/elided_label.h"

#include <QLabel>
#include <QString>
#include <QStringList>
#include <QTextDocument>
#include <QWidget>

namespace quorvane::test {

// What a person reads where Qt shows `text` with its automatic format (a tooltip, a default label).
inline QString shownAutomatically(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

inline bool readsMarkup(const QLabel *label)
{
    return label->textFormat() == Qt::RichText
        || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

// Empty when `root` (with its children) shows `raw` as written; otherwise what is wrong.
inline QString markupProblem(const QWidget *root, const QString &raw)
{
    QStringList problems;
    bool shown = false;
    QList<const QWidget *> widgets { root };
    for (const QWidget *child : root->findChildren<QWidget *>())
        widgets << child;
    for (const QWidget *widget : widgets) {
        const QString tip = widget->toolTip();
        if (tip.contains(raw) && shownAutomatically(tip) != tip)
            problems << QStringLiteral("tooltip of %1 read as markup: %2").arg(widget->objectName(), tip);
        const auto *label = qobject_cast<const QLabel *>(widget);
        if (!label)
            continue;
        const auto *elided = qobject_cast<const ElidedLabel *>(label);
        const QString text = elided ? elided->fullText() : label->text();
        if (!text.contains(raw))
            continue;
        if (readsMarkup(label))
            problems << QStringLiteral("label %1 reads markup: %2").arg(label->objectName(), text);
        else
            shown = true;
    }
    if (!shown)
        problems << QStringLiteral("no label shows \"%1\"").arg(raw);
    return problems.join(QLatin1Char('\n'));
}

} // namespace quorvane::test
