#include "quorvane/staff/driver_absence_badge.h"

#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/staff/staff_rules.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QBoxLayout>
#include <QLabel>

namespace quorvane {

DriverAbsenceBadge::Kind DriverAbsenceBadge::kind(const QJsonObject &absence)
{
    const QString kind = jsonText(absence.value(QStringLiteral("kind")));
    if (kind == QLatin1String("medical"))
        return { QStringLiteral("Baja médica"), QStringLiteral("add_box"), QColor(0x25, 0x84, 0x47) };
    if (kind == QLatin1String("day_off"))
        return { QStringLiteral("Día libre"), QStringLiteral("event_available"), QColor(0x26, 0x79, 0xFF) };
    return { QStringLiteral("De vacaciones"), QStringLiteral("flight"), QColor(0x26, 0x79, 0xFF) };
}

int DriverAbsenceBadge::daysRemaining(const QJsonObject &absence)
{
    return int(StaffRules::clampedWhole(absence.value(QStringLiteral("days_remaining")), 100000));
}

DriverAbsenceBadge::DriverAbsenceBadge(const QJsonObject &absence, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("driverAbsenceBadge"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    m_days = plainLabel();
    m_days->setObjectName(QStringLiteral("absenceDays"));
    m_days->setStyleSheet(QStringLiteral("color: #607D8B; font-size: %1px;").arg(AppTheme::captionSize - 1));
    m_days->setAlignment(Qt::AlignRight);
    auto *line = new QHBoxLayout;
    line->setSpacing(4);
    line->addStretch(1);
    m_icon = plainLabel();
    m_label = plainLabel();
    m_label->setObjectName(QStringLiteral("absenceLabel"));
    QFont font = m_label->font();
    font.setWeight(QFont::DemiBold);
    m_label->setFont(font);
    line->addWidget(m_icon);
    line->addWidget(m_label);
    column->addWidget(m_days);
    column->addLayout(line);
    setAbsence(absence);
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, &DriverAbsenceBadge::retranslate);
}

void DriverAbsenceBadge::setAbsence(const QJsonObject &absence)
{
    m_absence = absence;
    const Kind k = kind(absence);
    m_icon->setPixmap(themedIcon(k.icon, k.colour).pixmap(20, 20));
    retranslate();
}

QString DriverAbsenceBadge::daysText() const
{
    return quorvane::tr("Días restantes: {0}", daysRemaining(m_absence));
}

QString DriverAbsenceBadge::labelText() const
{
    return quorvane::tr(kind(m_absence).labelKey);
}

void DriverAbsenceBadge::retranslate()
{
    m_days->setText(daysText());
    m_label->setText(labelText());
    setAccessibleName(quorvane::tr("{0}, {1} días restantes", labelText(), daysRemaining(m_absence)));
}

} // namespace quorvane
