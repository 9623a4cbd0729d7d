#include "quorvane/ui/app_theme.h"

#include "quorvane/ui/themed_icon.h"

#include <QApplication>
#include <QComboBox>
#include <QStyledItemDelegate>
#include <QFont>
#include <QPalette>
#include <QProxyStyle>

#include <algorithm>

namespace quorvane::AppTheme {

namespace {

// The platform's stock icons that the application's own set covers are drawn from it, so that every page shows one
// family of icons; the rest stay the platform's.
class ThemedIconStyle : public QProxyStyle
{
public:
    QIcon standardIcon(StandardPixmap icon, const QStyleOption *option, const QWidget *widget) const override
    {
        const QString name = ownIconName(icon);
        if (!name.isEmpty()) {
            const QIcon themed = themedIcon(name, textPrimary);
            if (!themed.isNull())
                return themed;
        }
        return QProxyStyle::standardIcon(icon, option, widget);
    }

    // A combo's list draws its items with the item delegate that style sheets reach, so that the current item and
    // the one under the mouse show the form's selection tint.
    void polish(QWidget *widget) override
    {
        QProxyStyle::polish(widget);
        if (auto *combo = qobject_cast<QComboBox *>(widget);
            combo && !qobject_cast<QStyledItemDelegate *>(combo->itemDelegate()))
            combo->setItemDelegate(new QStyledItemDelegate(combo));
    }
    using QProxyStyle::polish;

private:
    static QString ownIconName(StandardPixmap icon)
    {
        switch (icon) {
        case SP_ArrowBack:
            return QStringLiteral("arrow_back");
        case SP_BrowserReload:
            return QStringLiteral("refresh");
        case SP_TrashIcon:
            return QStringLiteral("delete");
        case SP_DialogApplyButton:
            return QStringLiteral("check");
        case SP_ArrowLeft: // a calendar's month before
            return QStringLiteral("chevron_left");
        case SP_ArrowRight: // and after
            return QStringLiteral("chevron_right");
        default:
            return {};
        }
    }
};

} // namespace

QPalette palette(QPalette base)
{
    base.setColor(QPalette::Window, background);
    base.setColor(QPalette::Base, surface);
    base.setColor(QPalette::Highlight, primary);
    base.setColor(QPalette::HighlightedText, onPrimary);
    base.setColor(QPalette::Link, primary);
    // Text colours for the enabled groups only: a disabled control keeps a muted text, so that it looks as inert as
    // it is.
    for (const QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive }) {
        base.setColor(group, QPalette::WindowText, textPrimary);
        base.setColor(group, QPalette::Text, textPrimary);
        base.setColor(group, QPalette::ButtonText, textPrimary);
    }
    base.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    base.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    base.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    base.setColor(QPalette::Disabled, QPalette::Base, disabledFill);
    base.setColor(QPalette::Disabled, QPalette::Highlight, disabledFill);
    return base;
}

QFont scaledFont(QFont font, qreal factor)
{
    // The application's font is sized in pixels (its point size reads -1): scale whichever size it has.
    if (font.pixelSize() > 0)
        font.setPixelSize(std::max(1, qRound(font.pixelSize() * factor)));
    else if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    return font;
}

QString formStyleSheet()
{
    // The combo's drop-down part lies inside the rounded border (no frame of its own), and its list shows the current
    // item and the item under the mouse on a light tint with dark text.
    return QStringLiteral("QLineEdit, QPlainTextEdit, QTextEdit, QComboBox, QSpinBox, QDoubleSpinBox, QDateEdit {"
                          " border: 1px solid %1; border-radius: %2px; padding: 16px 14px; background: %3; }"
                          "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QComboBox:focus {"
                          " border: 2px solid %4; }"
                          "QLineEdit:disabled, QPlainTextEdit:disabled, QTextEdit:disabled, QComboBox:disabled,"
                          " QSpinBox:disabled, QDoubleSpinBox:disabled, QDateEdit:disabled {"
                          " color: %7; background: %8; border-color: %9; }"
                          "QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right;"
                          " width: 32px; border: none; background: transparent; }"
                          "QComboBox::down-arrow { image: url(:/assets/icons/keyboard_arrow_down.svg);"
                          " width: 20px; height: 20px; }"
                          "QComboBox QAbstractItemView { background: %3; color: %10; border: 1px solid %9;"
                          " selection-background-color: %11; selection-color: %10; outline: 0; }"
                          "QComboBox QAbstractItemView::item { min-height: 32px; padding: 4px 10px; }"
                          "QComboBox QAbstractItemView::item:selected, QComboBox QAbstractItemView::item:hover {"
                          " background: %11; color: %10; }"
                          "QPushButton { min-height: %5px; }"
                          "QPushButton[outlined=\"true\"] { min-height: %6px; }")
        .arg(QColor(0x9A, 0xA4, 0xB5).name(), QString::number(fieldRadius), surface.name(), primary.name(),
            QString::number(filledButtonMinHeight), QString::number(outlinedButtonMinHeight), disabledText.name(),
            disabledFill.name(), cardBorder.name())
        .arg(textPrimary.name(), selectionTint.name());
}

QString outlinedButtonStyle()
{
    // The height is the content's: the minimum height less the vertical padding and the border.
    return QStringLiteral("QPushButton { border: 1px solid %1; color: %1; border-radius: %2px; padding: 8px 16px; "
                          "background: transparent; min-height: %3px; }"
                          "QPushButton:disabled { border-color: %4; color: %5; }")
        .arg(primary.name())
        .arg(fieldRadius)
        .arg(outlinedButtonMinHeight - 18)
        .arg(cardBorder.name(), disabledText.name());
}

void apply(QApplication &app)
{
    app.setStyle(new ThemedIconStyle);

    app.setPalette(palette(app.palette()));

    QFont font = app.font();
    font.setPixelSize(bodySize);
    app.setFont(font);
}

} // namespace quorvane::AppTheme
