#include "quorvane/ui/button_look.h"

#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/gradient_button.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QAbstractButton>
#include <QPushButton>

namespace quorvane {

namespace {

const char lookProperty[] = "quorvaneButtonLook";

QString textStyle()
{
    // The padding keeps the words off the button's edges, also where a long translation fills the row.
    return QStringLiteral("QPushButton { border: none; color: %1; background: transparent; padding: 8px 12px;"
                          " border-radius: %2px; font-weight: 600; text-align: center; }"
                          "QPushButton:hover { background: %3; }"
                          "QPushButton:pressed { background: %4; }"
                          "QPushButton:disabled { color: %5; background: transparent; }")
        .arg(AppTheme::primary.name())
        .arg(AppTheme::fieldRadius)
        .arg(AppTheme::selectionTint.name(), AppTheme::selectionTint.darker(110).name(), AppTheme::disabledText.name());
}

QString iconStyle(bool onDark)
{
    const QString hover = onDark ? QStringLiteral("rgba(255, 255, 255, 36)") : AppTheme::selectionTint.name();
    const QString pressed
        = onDark ? QStringLiteral("rgba(255, 255, 255, 64)") : AppTheme::selectionTint.darker(110).name();
    return QStringLiteral("QPushButton { border: none; background: transparent; padding: 6px; border-radius: 20px;"
                          " min-width: 28px; min-height: 28px; }"
                          "QPushButton:hover { background: %1; }"
                          "QPushButton:pressed { background: %2; }")
        .arg(hover, pressed);
}

QString rowStyle()
{
    return QStringLiteral("QPushButton { border: none; background: transparent; color: %1; padding: 8px 10px;"
                          " text-align: left; border-radius: 8px; }"
                          "QPushButton:hover { background: %2; }")
        .arg(AppTheme::textPrimary.name(), AppTheme::selectionTint.name());
}

QString chipStyle()
{
    return QStringLiteral("QPushButton { border: 1px solid %1; background: %2; color: %3; padding: 8px 16px;"
                          " border-radius: 18px; }"
                          // The checked chip keeps the font its size was measured with: a bolder one would touch
                          // its frame.
                          "QPushButton:checked { background: %4; border-color: %5; color: %5; }"
                          "QPushButton:disabled { color: %6; }")
        .arg(AppTheme::cardBorder.name(), AppTheme::surface.name(), AppTheme::textPrimary.name(),
            AppTheme::selectionTint.name(), AppTheme::primary.name(), AppTheme::disabledText.name());
}

} // namespace

QPushButton *rowButton(QPushButton *button)
{
    button->setStyleSheet(rowStyle());
    button->setProperty(lookProperty, QStringLiteral("row"));
    return button;
}

QPushButton *chipButton(QPushButton *button)
{
    button->setStyleSheet(chipStyle());
    button->setCheckable(true);
    button->setProperty(lookProperty, QStringLiteral("chip"));
    return button;
}

QPushButton *outlinedButton(QPushButton *button)
{
    button->setStyleSheet(AppTheme::outlinedButtonStyle());
    button->setProperty("outlined", true);
    button->setProperty(lookProperty, QStringLiteral("outlined"));
    return button;
}

QPushButton *filledButton(QPushButton *button, int padding)
{
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: %2px;"
                       " padding: 8px %6px; font-weight: 600; min-height: %3px; }"
                       " QPushButton:hover { background: %4; }"
                       " QPushButton:disabled { background: %5; color: white; }")
            .arg(AppTheme::primary.name())
            .arg(AppTheme::outlinedButtonMinHeight / 2)
            .arg(AppTheme::outlinedButtonMinHeight - 16)
            .arg(AppTheme::primary.darker(115).name(), AppTheme::disabledButton.name())
            .arg(padding));
    button->setProperty(lookProperty, QStringLiteral("filled"));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QPushButton *textButton(QPushButton *button)
{
    button->setStyleSheet(textStyle());
    button->setProperty(lookProperty, QStringLiteral("text"));
    return button;
}

QPushButton *iconButton(QPushButton *button, const QString &icon, const QString &toolTip, bool onDark)
{
    button->setStyleSheet(iconStyle(onDark));
    button->setProperty("quorvaneOnDark", onDark);
    button->setProperty(lookProperty, QStringLiteral("icon"));
    button->setText(QString());
    button->setIconSize(QSize(22, 22));
    button->setCursor(Qt::PointingHandCursor);
    setButtonIcon(button, icon, toolTip);
    return button;
}

void setButtonIcon(QPushButton *button, const QString &icon, const QString &toolTip)
{
    const bool onDark = button->property("quorvaneOnDark").toBool();
    button->setIcon(themedIcon(icon, onDark ? QColor(Qt::white) : AppTheme::textSecondary));
    button->setToolTip(plainToolTip(toolTip));
    button->setAccessibleName(toolTip);
}

QPushButton *veiledButton(QPushButton *button, bool onDark)
{
    const QString veil = onDark ? QStringLiteral("rgba(0, 0, 0, 115)") : QStringLiteral("rgba(255, 255, 255, 200)");
    const QString words = onDark ? QStringLiteral("white") : AppTheme::mapCreditText.name();
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %2; border: none; border-radius: 4px; color: %1;"
                                         " font-size: 9pt; padding: 2px 4px; }")
                              .arg(words, veil));
    button->setProperty(lookProperty, QStringLiteral("veiled"));
    return button;
}

void markApplicationLook(QAbstractButton *button, const QString &look)
{
    button->setProperty(lookProperty, look);
}

bool hasApplicationLook(const QAbstractButton *button)
{
    if (qobject_cast<const GradientButton *>(button))
        return true;
    return !button->property(lookProperty).toString().isEmpty();
}

} // namespace quorvane
