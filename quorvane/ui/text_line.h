#pragma once

#include <QString>

class QLabel;

namespace quorvane {

// A word-wrapped label that shows its text as plain text (never as markup), with an optional style sheet.
QLabel *plainTextLine(const QString &text, const QString &style = {});

} // namespace quorvane
