#include "quorvane/ui/search_strip.h"

#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/themed_icon.h"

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
    strip.field->addAction(themedIcon(QStringLiteral("search"), AppTheme::textSecondary), QLineEdit::LeadingPosition);
    QObject::connect(strip.field, &QLineEdit::textChanged, strip.field, std::move(onSearch));
    column->addWidget(strip.field);

    strip.progress = new QProgressBar;
    strip.progress->setObjectName(namePrefix + QStringLiteral("Progress"));
    strip.progress->setRange(0, 0);
    strip.progress->setMaximumHeight(4);
    strip.progress->setTextVisible(false);
    column->addWidget(strip.progress);
    return strip;
}

} // namespace quorvane
