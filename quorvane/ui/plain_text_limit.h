#pragma once

#include <QString>

class QPlainTextEdit;

namespace quorvane {

// Keeps a multi-line field within `maximum` characters: longer text (typed or pasted) is cut, the cursor goes to
// the end, and no second change signal is sent. Returns the text the field keeps, for counters and checks.
QString capPlainText(QPlainTextEdit *edit, int maximum);

} // namespace quorvane
