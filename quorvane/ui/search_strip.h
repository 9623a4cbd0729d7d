#pragma once

#include <QString>

#include <functional>

class QLineEdit;
class QProgressBar;
class QVBoxLayout;

namespace quorvane {

// The top of a directory's list: a search field with a clear button and a leading search icon, and under it the thin
// running line shown while the list loads. Named prefix + "Search" and prefix + "Progress"; every change of the
// text is handed to `onSearch`. The page sets the field's placeholder in its language.
struct SearchStrip
{
    QLineEdit *field = nullptr;
    QProgressBar *progress = nullptr;
};

SearchStrip addSearchStrip(
    QVBoxLayout *column, const QString &namePrefix, std::function<void(const QString &)> onSearch);

} // namespace quorvane
