/*
 * Builds small widgets for the trip screens and sets heading fonts. The widgets are returned
 * without a parent, so they belong to the caller until a layout or parent takes them.
 */
#include "quorvane/trips/trip_looks.h"

#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QHBoxLayout>
#include <QLabel>

namespace quorvane {

void makeHeading(QWidget *label, qreal pixels, int weight)
{
    // The factor is relative to the body size but applied to the label's present font, so the
    // label should still have the body font; a second call starts from the already scaled one.
    QFont font = AppTheme::scaledFont(label->font(), pixels / AppTheme::bodySize);
    font.setWeight(QFont::Weight(weight));
    label->setFont(font);
}

QLabel *selectableTextLine(const QString &text, const QString &style)
{
    auto *label = plainLabel(text);
    // Keeps tags in a server's text, such as "<b>", from being read as formatting.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (!style.isEmpty())
        label->setStyleSheet(style);
    return label;
}

QWidget *cardDivider()
{
    auto *rule = new QWidget;
    rule->setObjectName(QStringLiteral("cardDivider"));
    rule->setAttribute(Qt::WA_StyledBackground);
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("background: %1;").arg(AppTheme::cardBorder.name()));
    return rule;
}

QWidget *iconTextLine(const QString &icon, QLabel *text)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *picture = plainLabel();
    picture->setPixmap(themedIcon(icon, AppTheme::textSecondary).pixmap(18, 18));
    picture->setFixedSize(18, 18);
    layout->addWidget(picture, 0, Qt::AlignTop);
    // The layout makes the row the parent of `text`, which the row then deletes with itself.
    layout->addWidget(text, 1);
    return row;
}

} // namespace quorvane
