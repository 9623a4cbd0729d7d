/*
 * Builds a length-capped reason field at the end of the given column and keeps its optional
 * counter in step with every text change.
 */
#include "quorvane/trailers/reason_field.h"

#include "quorvane/ui/plain_text_limit.h"
#include "quorvane/ui/text_line.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>

namespace quorvane {

ReasonField addReasonField(QBoxLayout *column, const QString &objectName, int maximum, bool counted)
{
    ReasonField field;
    field.label = plainTextLine(QString());
    column->addWidget(field.label);
    field.edit = new QPlainTextEdit;
    field.edit->setObjectName(objectName);
    field.edit->setTabChangesFocus(true);
    column->addWidget(field.edit);
    if (counted) {
        field.counter = plainTextLine(QStringLiteral("0/%1").arg(maximum));
        field.counter->setAlignment(Qt::AlignRight);
        column->addWidget(field.counter);
    }
    QPlainTextEdit *edit = field.edit;
    QLabel *counter = field.counter;
    // The edit is sender and context at once, so the connection ends with it. The counter takes
    // the size of what capPlainText returns: 12 characters under a maximum of 200 read "12/200".
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit, counter, maximum]() {
        const QString kept = capPlainText(edit, maximum);
        if (counter)
            counter->setText(QStringLiteral("%1/%2").arg(kept.size()).arg(maximum));
    });
    return field;
}

} // namespace quorvane
