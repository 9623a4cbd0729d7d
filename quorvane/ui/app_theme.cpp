#include "quorvane/ui/app_theme.h"

#include "quorvane/ui/themed_icon.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QProxyStyle>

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
        default:
            return {};
        }
    }
};

} // namespace

QString formStyleSheet()
{
    return QStringLiteral("QLineEdit, QPlainTextEdit, QTextEdit, QComboBox, QSpinBox, QDoubleSpinBox, QDateEdit {"
                          " border: 1px solid %1; border-radius: %2px; padding: 16px 14px; background: %3; }"
                          "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QComboBox:focus {"
                          " border: 2px solid %4; }"
                          "QPushButton { min-height: %5px; }"
                          "QPushButton[outlined=\"true\"] { min-height: %6px; }")
        .arg(QColor(0x9A, 0xA4, 0xB5).name(), QString::number(fieldRadius), surface.name(), primary.name(),
            QString::number(filledButtonMinHeight), QString::number(outlinedButtonMinHeight));
}

QString outlinedButtonStyle()
{
    // The height is the content's: the minimum height less the vertical padding and the border.
    return QStringLiteral("QPushButton { border: 1px solid %1; color: %1; border-radius: %2px; padding: 8px 16px; "
                          "background: transparent; min-height: %3px; }")
        .arg(primary.name())
        .arg(fieldRadius)
        .arg(outlinedButtonMinHeight - 18);
}

void apply(QApplication &app)
{
    app.setStyle(new ThemedIconStyle);

    QPalette palette = app.palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::Base, surface);
    palette.setColor(QPalette::WindowText, textPrimary);
    palette.setColor(QPalette::Text, textPrimary);
    palette.setColor(QPalette::ButtonText, textPrimary);
    palette.setColor(QPalette::Highlight, primary);
    palette.setColor(QPalette::HighlightedText, onPrimary);
    palette.setColor(QPalette::Link, primary);
    app.setPalette(palette);

    QFont font = app.font();
    font.setPixelSize(bodySize);
    app.setFont(font);
}

} // namespace quorvane::AppTheme
