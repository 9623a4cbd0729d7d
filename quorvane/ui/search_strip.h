#pragma once

#include "quorvane/ui/app_theme.h"

#include <QColor>
#include <QString>

#include <functional>

class QAction;
class QLineEdit;
class QProgressBar;
class QVBoxLayout;

namespace quorvane {

// The top of a directory's list: a search field with a clear button and a leading search icon (addSearchIcon), and under it the thin
// running line shown while the list loads. Named prefix + "Search" and prefix + "Progress"; every change of the
// text is handed to `onSearch`. The page sets the field's placeholder in its language.
struct SearchStrip
{
    QLineEdit *field = nullptr;
    QProgressBar *progress = nullptr;
};

SearchStrip addSearchStrip(
    QVBoxLayout *column, const QString &namePrefix, std::function<void(const QString &)> onSearch);

// The magnifier at the start of a search field. A press on it puts the cursor in the field; setSearchHint names it.
QAction *addSearchIcon(QLineEdit *field, const QColor &colour = AppTheme::textSecondary);
// A search field's hint in the current language: its placeholder, its accessible name and its magnifier's name.
void setSearchHint(QLineEdit *field, const QString &hint);

} // namespace quorvane
