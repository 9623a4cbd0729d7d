#include "quorvane/quorvane_production_app.h"

#include "quorvane/app/app_theme.h"
#include "quorvane/app/quorvane_brand.h"

#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

namespace quorvane {

QuorvaneProductionApp::QuorvaneProductionApp(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("quorvaneRoot"));
    auto *layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addWidget(new QuorvaneBrand(210, 44), 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

void QuorvaneProductionApp::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, AppTheme::gradientStart);
    gradient.setColorAt(1, AppTheme::gradientEnd);
    painter.fillRect(rect(), gradient);
}

} // namespace quorvane
