#pragma once

#include <QString>

class QBoxLayout;
class QLabel;
class QPlainTextEdit;

namespace quorvane {

// The reason a stock change asks for: its label, a multi-line field that Tab leaves and that keeps at most `maximum`
// characters and, when `counted`, a right-aligned "typed/maximum" counter under it; added to `column` in that order.
// The page sets the label's text and the field's height.
struct ReasonField
{
    QLabel *label = nullptr;
    QPlainTextEdit *edit = nullptr;
    QLabel *counter = nullptr; // null unless counted
};

ReasonField addReasonField(QBoxLayout *column, const QString &objectName, int maximum, bool counted = false);

} // namespace quorvane
