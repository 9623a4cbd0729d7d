#include "quorvane/trailers/trailer_glyphs.h"

#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/ui/text_line.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace quorvane {

// ---- TrailerIcon -----------------------------------------------------------------------------------------------------

TrailerIcon::TrailerIcon(int size, QWidget *parent) : QWidget(parent), m_size(size)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TrailerIcon::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

QColor TrailerIcon::strokeColor() const
{
    return m_color.isValid() ? m_color : palette().color(QPalette::WindowText);
}

void TrailerIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 24 by 24 grid.
    painter.scale(width() / 24.0, height() / 24.0);
    QPen pen(strokeColor(), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(QPointF(3, 5), QPointF(22, 16)), 1.5, 1.5);
    painter.drawLine(QPointF(1, 17), QPointF(22, 17));
    painter.drawLine(QPointF(5, 16), QPointF(5, 19));
    painter.drawEllipse(QPointF(15, 19), 2, 2);
    painter.drawEllipse(QPointF(20, 19), 2, 2);
}

// ---- ParkingIcon -----------------------------------------------------------------------------------------------------

ParkingIcon::ParkingIcon(int size, QWidget *parent) : QWidget(parent), m_size(size)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ParkingIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x26, 0x79, 0xFF));
    painter.drawEllipse(QRectF(0, 0, m_size, m_size));
    QFont font = painter.font();
    font.setWeight(QFont::ExtraBold);
    font.setPixelSize(qMax(1, int(m_size * 0.65)));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(0, 0, m_size, m_size), Qt::AlignCenter, QStringLiteral("P"));
}

// ---- TrailerLoadEstimate -----------------------------------------------------------------------------------------------

TrailerLoadEstimate::TrailerLoadEstimate(const QJsonObject &record, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("trailerLoadEstimate"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    m_banner = new QWidget;
    m_banner->setObjectName(QStringLiteral("loadEstimateBanner"));
    m_banner->setAttribute(Qt::WA_StyledBackground);
    m_banner->setStyleSheet(QStringLiteral("#loadEstimateBanner { background: #FFF4D6; border-radius: 10px; }"));
    auto *bannerColumn = new QVBoxLayout(m_banner);
    bannerColumn->setContentsMargins(10, 8, 10, 8);
    m_percent = plainLabel();
    m_percent->setObjectName(QStringLiteral("loadEstimatePercent"));
    m_percent->setWordWrap(true);
    m_percent->setStyleSheet(QStringLiteral("color: #8A5A00; font-weight: bold;"));
    m_basis = plainLabel();
    m_basis->setWordWrap(true);
    m_basis->setStyleSheet(QStringLiteral("color: #8A5A00; font-size: 11px;"));
    bannerColumn->addWidget(m_percent);
    bannerColumn->addWidget(m_basis);
    m_note = plainLabel();
    m_note->setObjectName(QStringLiteral("loadEstimateNote"));
    m_note->setWordWrap(true);
    m_note->setStyleSheet(QStringLiteral("color: #607D8B; font-size: 11px;"));
    column->addWidget(m_banner);
    column->addWidget(m_note);
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { render(); });
    setRecord(record);
}

void TrailerLoadEstimate::setRecord(const QJsonObject &record)
{
    m_record = record;
    render();
}

TrailerLoadEstimate::Kind TrailerLoadEstimate::kind(const QJsonObject &record)
{
    const QJsonValue estimate = record.value(QStringLiteral("load_estimate"));
    if (estimate.isObject()) {
        const QJsonObject e = estimate.toObject();
        if (e.value(QStringLiteral("percent")).isDouble() && e.value(QStringLiteral("confirmed")) == QJsonValue(false))
            return Kind::Estimate;
    }
    if (jsonText(record.value(QStringLiteral("dock"))).isEmpty())
        return Kind::None;
    if (jsonText(record.value(QStringLiteral("state"))) != QLatin1String("available"))
        return Kind::None;
    return Kind::Note;
}

void TrailerLoadEstimate::render()
{
    m_kind = kind(m_record);
    if (m_kind == Kind::Estimate) {
        const double percent = m_record.value(QStringLiteral("load_estimate")).toObject().value("percent").toDouble();
        const QVariant shownPercent = percent == std::floor(percent) ? QVariant(qint64(percent)) : QVariant(percent);
        m_percent->setText(quorvane::tr("Probabilidad estimada de estar cargada: {0}%", QVariantList { shownPercent }));
        m_basis->setText(quorvane::tr("Estimación por tiempo · carga sin confirmar"));
    }
    m_note->setText(m_kind == Kind::Note ? quorvane::tr("Estimación disponible a partir de 3 horas.") : QString());
    m_banner->setVisible(m_kind == Kind::Estimate);
    m_note->setVisible(m_kind == Kind::Note);
    setVisible(m_kind != Kind::None);
}

QStringList TrailerLoadEstimate::texts() const
{
    if (m_kind == Kind::Estimate)
        return { m_percent->text(), m_basis->text() };
    if (m_kind == Kind::Note)
        return { m_note->text() };
    return {};
}

} // namespace quorvane
