#include "quorvane/trips/trip_looks.h"

#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/gradient_button.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QHBoxLayout>
#include <QLabel>

namespace quorvane {

QString primaryStepStyle()
{
    return QStringLiteral("QPushButton { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 %1, stop:1 %2);"
                          " color: white; font-weight: bold; border: none; border-radius: 14px; padding: 8px 18px;"
                          " min-height: %3px; } QPushButton:disabled { background: %4; }")
        .arg(AppTheme::gradientStart.name(), AppTheme::gradientEnd.name())
        .arg(GradientButton::compactMinimumHeight - 16)
        .arg(AppTheme::disabledButton.name());
}

void makeHeading(QWidget *label, qreal pixels, int weight)
{
    QFont font = AppTheme::scaledFont(label->font(), pixels / AppTheme::bodySize);
    font.setWeight(QFont::Weight(weight));
    label->setFont(font);
}

QLabel *selectableTextLine(const QString &text, const QString &style)
{
    auto *label = plainLabel(text);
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
    layout->addWidget(text, 1);
    return row;
}

} // namespace quorvane
