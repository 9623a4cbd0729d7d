/*
 * Builds the search field and busy line at the top of a list, and keeps the field's hint and its
 * leading icon in step. The icon is found again by its object name, so addSearchIcon and
 * setSearchHint rely on the same constant.
 */
#include "quorvane/ui/search_strip.h"

#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/themed_icon.h"

#include <QAction>
#include <QBoxLayout>
#include <QLineEdit>
#include <QProgressBar>

namespace quorvane {

SearchStrip addSearchStrip(QVBoxLayout *column, const QString &namePrefix, std::function<void(const QString &)> onSearch)
{
    SearchStrip strip;
    strip.field = new QLineEdit;
    strip.field->setObjectName(namePrefix + QStringLiteral("Search"));
    strip.field->setClearButtonEnabled(true);
    addSearchIcon(strip.field);
    // textChanged also fires when code sets the text, not just on typing. With the field as
    // context, the connection ends when the field is destroyed.
    QObject::connect(strip.field, &QLineEdit::textChanged, strip.field, std::move(onSearch));
    column->addWidget(strip.field);

    strip.progress = new QProgressBar;
    strip.progress->setObjectName(namePrefix + QStringLiteral("Progress"));
    // A range of 0 to 0 turns the bar into a busy indicator without a percentage.
    strip.progress->setRange(0, 0);
    strip.progress->setMaximumHeight(4);
    strip.progress->setTextVisible(false);
    column->addWidget(strip.progress);
    return strip;
}

namespace {

const char *const kSearchIconName = "searchIcon";

} // namespace

QAction *addSearchIcon(QLineEdit *field, const QColor &colour)
{
    QAction *icon = field->addAction(themedIcon(QStringLiteral("search"), colour), QLineEdit::LeadingPosition);
    icon->setObjectName(QString::fromLatin1(kSearchIconName));
    // Still empty if the field has no accessible name yet, as in addSearchStrip; setSearchHint
    // fills it in later.
    icon->setText(field->accessibleName());
    QObject::connect(icon, &QAction::triggered, field, [field]() { field->setFocus(Qt::MouseFocusReason); });
    return icon;
}

void setSearchHint(QLineEdit *field, const QString &hint)
{
    field->setPlaceholderText(hint);
    field->setAccessibleName(hint);
    // A field can carry other actions, so the name decides which one is changed.
    for (QAction *action : field->actions()) {
        if (action->objectName() == QLatin1String(kSearchIconName))
            action->setText(hint);
    }
}

} // namespace quorvane
