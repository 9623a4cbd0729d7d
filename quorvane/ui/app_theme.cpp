#include "quorvane/ui/app_theme.h"

#include <QApplication>
#include <QFont>
#include <QPalette>

namespace quorvane::AppTheme {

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
