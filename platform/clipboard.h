/*
 * Declares a stateless helper for putting text on the clipboard.
 */
#pragma once

#include <QString>

namespace quorvane {

class Clipboard
{
public:
    static void setText(const QString &text);
};

} // namespace quorvane
