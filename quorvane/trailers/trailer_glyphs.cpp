/*
 * Draws two small trailer widgets: a round badge painted by hand, and a panel that turns the load
 * fields of a JSON record into a banner, a note or nothing. For the panel, setRecord() stores the
 * record and render() asks the static kind() which of the three applies, then fills and shows the
 * matching labels. A language change runs the same render() on the stored record. texts() reads
 * the labels back and relies on the kind saved by the last render().
 */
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

// ---- ParkingIcon -----------------------------------------------------------------------------------------------------

ParkingIcon::ParkingIcon(int size, QWidget *parent) : QWidget(parent), m_size(size)
{
    setFixedSize(size, size);
    // Mouse events pass to the widget underneath, so the badge doesn't swallow clicks inside a
    // clickable parent.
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
    // The letter is 65% of the diameter, cut to whole pixels: size 24 gives 15.6, so 15. The lower
    // bound of 1 is there because Qt rejects a pixel size of zero.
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
    // The id selector keeps the background and the corners on the banner itself; a rule without a
    // selector would also reach the labels inside.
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
        // Both tests are strict: a `percent` sent as text, or a missing `confirmed`, is no
        // estimate and falls through to the dock checks.
        if (e.value(QStringLiteral("percent")).isDouble() && e.value(QStringLiteral("confirmed")) == QJsonValue(false))
            return Kind::Estimate;
    }
    // Without a usable estimate, dock "4" with state "available" gives the note; an empty dock or
    // another state gives nothing.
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
        // Whole values are passed as integers and others keep their decimals: 70.0 goes in as 70,
        // 62.5 as 62.5.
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
    // Goes by the kind because the banner labels keep their old text after a switch to the note.
    if (m_kind == Kind::Estimate)
        return { m_percent->text(), m_basis->text() };
    if (m_kind == Kind::Note)
        return { m_note->text() };
    return {};
}

} // namespace quorvane
