/*
 * Keeps the full text apart from the text QLabel holds, which is derived from it: lines broken for
 * the present width and joined with newlines. A new text, a resize and a font change all go
 * through relayout(). Text put in with setText() would be replaced at the next one, so callers use
 * setFullText().
 */
#include "quorvane/ui/elided_label.h"

#include "quorvane/ui/text_line.h"

#include <QEvent>
#include <QFontMetrics>
#include <QTextLayout>

#include <algorithm>

namespace quorvane {

ElidedLabel::ElidedLabel(int maxLines, QWidget *parent) : QLabel(parent), m_maxLines(std::max(1, maxLines))
{
    // Names, plates and messages: never read as markup.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Ignored makes a layout disregard the width of sizeHint(), so a long text does not hold its
    // row wide.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString &text)
{
    if (text == m_fullText && !QLabel::text().isEmpty())
        return;
    m_fullText = text;
    setToolTip(plainToolTip(text));
    relayout();
    // Comes after relayout() because sizeHint() counts the lines now shown.
    updateGeometry();
}

// Needs `maxLines` of at least 1, which the constructor ensures for the label itself: with 0 the
// test for the last line would never hold and the text would run on uncut.
QStringList ElidedLabel::elidedLines(const QString &text, const QFont &font, int width, int maxLines)
{
    QStringList lines;
    if (text.isEmpty())
        return lines;
    const QFontMetrics metrics(font);
    width = std::max(width, 1);
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // With `maxLines` 2, the first pass finds 0 lines and adds a wrapped one; the second finds
        // 1, elides all the remaining text into one line and stops. Simplifying turns line breaks
        // in that rest into spaces.
        if (lines.size() == maxLines - 1) {
            // The last line holds the rest of the text, cut to fit.
            lines << metrics.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    return { metrics.horizontalAdvance(QLatin1Char('M')), metrics.lineSpacing() };
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int lines = std::clamp(int(QLabel::text().count(QLatin1Char('\n'))) + 1, 1, m_maxLines);
    return { metrics.horizontalAdvance(m_fullText) + 2, metrics.lineSpacing() * lines };
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    relayout();
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        relayout();
}

void ElidedLabel::relayout()
{
    // Before the label has a real width, the text is laid out at its natural one-line width
    // instead of being cut to nothing.
    const int available = contentsRect().width() > 1 ? contentsRect().width() : sizeHint().width();
    const QString shown = elidedLines(m_fullText, font(), available, m_maxLines).join(QLatin1Char('\n'));
    if (shown != QLabel::text())
        QLabel::setText(shown);
}

} // namespace quorvane
