/*
 * Cuts a text field to a maximum length.
 */
#include "quorvane/ui/plain_text_limit.h"

#include <QPlainTextEdit>
#include <QSignalBlocker>

namespace quorvane {

QString capPlainText(QPlainTextEdit *edit, int maximum)
{
    QString text = edit->toPlainText();
    if (text.size() > maximum) {
        text.truncate(maximum);
        // Otherwise setPlainText would signal a change and re-enter a handler that calls this.
        const QSignalBlocker block(edit);
        edit->setPlainText(text);
        edit->moveCursor(QTextCursor::End);
    }
    return text;
}

} // namespace quorvane
