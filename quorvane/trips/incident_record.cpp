/*
 * Reads an incident straight from its JSON keys and derives what the incident screens show: label,
 * time, filtered and sorted list, and headings. The list is made in two steps: visibleIncidents
 * filters and orders it, then incidentHeadings compares each card with the one before, so it needs
 * that order. Label and resolved state are computed by one function each, which search, order and
 * headings share. The pulsing icon keeps one animation, and a single routine starts or stops it
 * from the active flag, visibility and foreground state.
 */
#include "quorvane/trips/incident_record.h"

#include "quorvane/ui/themed_icon.h"

#include "platform/app_lifecycle.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>

namespace quorvane {

const QStringList &reportableIncidentKinds()
{
    // The same texts are the item data of the report form and the `kind` it posts. The form
    // preselects "unloading" by looking it up here, so that entry has to stay.
    static const QStringList kinds { QStringLiteral("gps"), QStringLiteral("unloading"), QStringLiteral("late_arrival"),
        QStringLiteral("incorrect_appointment"), QStringLiteral("other") };
    return kinds;
}

QString incidentKindLabelKey(const QString &kind)
{
    // The keys are listed literally so that the translation check sees them.
    if (kind == QLatin1String("gps"))
        return QStringLiteral("Problema GPS");
    if (kind == QLatin1String("unloading"))
        return QStringLiteral("No me descargan");
    if (kind == QLatin1String("late_arrival"))
        return QStringLiteral("Llegada tarde");
    if (kind == QLatin1String("incorrect_appointment"))
        return QStringLiteral("Cita incorrecta");
    if (kind == QLatin1String("other"))
        return QStringLiteral("Otro motivo");
    // An unknown or empty kind yields an empty text, which incidentLabel takes as the sign to fall
    // back to the raw kind.
    return {};
}

namespace {
// Never called. It only spells the keys out inside tr(), since incidentLabel passes them on
// through a variable. A new kind needs its key here as well as in incidentKindLabelKey.
[[maybe_unused]] void kindKeysForTranslation()
{
    quorvane::tr("Problema GPS");
    quorvane::tr("No me descargan");
    quorvane::tr("Llegada tarde");
    quorvane::tr("Cita incorrecta");
    quorvane::tr("Otro motivo");
}

bool present(const QJsonValue &value)
{
    return !value.isUndefined() && !value.isNull();
}

// The priority as the order reads it: absent or not a number counts as 1.
double orderPriority(const IncidentRecord &incident)
{
    const QJsonValue p = incident.value(QStringLiteral("priority"));
    return p.isDouble() ? p.toDouble() : 1.0;
}
} // namespace

// Each step runs only while the text is still empty, so a label that is present but blank falls
// through just like an absent one. With no label, kind "gps" gives "Problema GPS", while a kind
// outside the five is shown as it came.
QString incidentLabel(const IncidentRecord &incident)
{
    const QJsonValue label = incident.value(QStringLiteral("label"));
    QString text;
    if (present(label))
        text = jsonText(label);
    const QString kind = jsonText(incident.value(QStringLiteral("kind")));
    if (text.isEmpty())
        text = incidentKindLabelKey(kind);
    if (text.isEmpty())
        text = kind;
    if (text.isEmpty())
        text = QStringLiteral("Incidencia");
    return UiStrings::owned(text);
}

QString incidentTime(const QJsonValue &value)
{
    // The parse result is tested twice because it may be missing or hold an invalid date. Both
    // cases end in the same text.
    const auto parsed = parseIsoDateTime(jsonText(value));
    if (!parsed || !parsed->isValid())
        return quorvane::tr("Sin fecha");
    const QDateTime local = parsed->toLocalTime();
    // Day, month, hour and minute are padded to two digits, the year is not: day 5, month 3 at
    // 9:07 begins "05/03/" and ends "09:07".
    return QStringLiteral("%1/%2/%3 · %4:%5")
        .arg(local.date().day(), 2, 10, QLatin1Char('0'))
        .arg(local.date().month(), 2, 10, QLatin1Char('0'))
        .arg(local.date().year())
        .arg(local.time().hour(), 2, 10, QLatin1Char('0'))
        .arg(local.time().minute(), 2, 10, QLatin1Char('0'));
}

bool incidentResolved(const IncidentRecord &incident)
{
    // Any other status, a missing one included, counts as open.
    return jsonText(incident.value(QStringLiteral("status"))) == QLatin1String("resolved");
}

QString incidentTripId(const IncidentRecord &incident)
{
    return jsonText(incident.value(QStringLiteral("trip_id")));
}

QList<IncidentRecord> visibleIncidents(const QList<IncidentRecord> &loaded, bool showAll, const QString &search)
{
    // An empty search matches everything. The text is lower-cased but not trimmed, so a trailing
    // blank has to match too.
    const QString needle = search.toLower();
    QList<IncidentRecord> list;
    for (const IncidentRecord &incident : loaded) {
        if (!showAll && incidentResolved(incident))
            continue;
        if (!needle.isEmpty()) {
            // The fields are joined by one blank, so a search can run across two neighbours, such
            // as the end of the driver's name and the start of the plate. The label is the
            // displayed one, so it is searched in the interface language.
            const QString haystack = QStringList { jsonText(incident.value(QStringLiteral("driver_name"))),
                jsonText(incident.value(QStringLiteral("plate"))),
                jsonText(incident.value(QStringLiteral("trip_reference"))), incidentLabel(incident) }
                                         .join(QLatin1Char(' '))
                                         .toLower();
            if (!haystack.contains(needle))
                continue;
        }
        list.append(incident);
    }
    // Resolved state outweighs priority: an open incident with priority 5 stands before a resolved
    // one with priority 0. Among open ones with priorities 2, none and 0 the order is 0, none, 2.
    std::stable_sort(list.begin(), list.end(), [](const IncidentRecord &a, const IncidentRecord &b) {
        const bool ra = incidentResolved(a), rb = incidentResolved(b);
        if (ra != rb)
            return !ra;
        const double pa = orderPriority(a), pb = orderPriority(b);
        if (pa != pb)
            return pa < pb;
        // The timestamps are compared as text, which follows time only while they share one format
        // and offset. A missing one is an empty text and goes last in its group.
        return jsonText(a.value(QStringLiteral("created_at"))) > jsonText(b.value(QStringLiteral("created_at")));
    });
    return list;
}

// The result has one entry per card, so both lists can be walked by the same index. Open cards
// with priorities 0, 0 and 1 give "PRIORIDAD", an empty text and "OTRAS INCIDENCIAS".
QStringList incidentHeadings(const QList<IncidentRecord> &visible)
{
    QStringList headings;
    for (int i = 0; i < visible.size(); ++i) {
        const IncidentRecord &card = visible[i];
        bool heading = i == 0;
        if (!heading) {
            const IncidentRecord &previous = visible[i - 1];
            const QJsonValue p = card.value(QStringLiteral("priority"));
            const QJsonValue q = previous.value(QStringLiteral("priority"));
            // Values compared as they come: an absent priority differs from every number.
            const bool same = present(p) && present(q) && p == q;
            // The second condition opens the resolved block even when its first card has the same
            // priority as the last open one.
            heading = !same || (incidentResolved(card) && !incidentResolved(previous));
        }
        if (!heading) {
            headings.append(QString());
            continue;
        }
        const QJsonValue p = card.value(QStringLiteral("priority"));
        // Resolved is tested first, so a resolved card with priority 0 goes under "RESUELTAS" and
        // not under "PRIORIDAD".
        if (incidentResolved(card))
            headings.append(quorvane::tr("RESUELTAS"));
        else if (p.isDouble() && p.toDouble() == 0)
            headings.append(quorvane::tr("PRIORIDAD"));
        else
            headings.append(quorvane::tr("OTRAS INCIDENCIAS"));
    }
    return headings;
}

// ---- IncidentPulseIcon -------------------------------------------------------------------------------------------

IncidentPulseIcon::IncidentPulseIcon(bool active, int size, QWidget *parent)
    : QWidget(parent), m_active(active), m_size(size)
{
    setObjectName(QStringLiteral("incidentPulseIcon"));
    setFixedSize(size, size);
    setAccessibleName(active ? quorvane::tr("Incidencias nuevas sin ver") : quorvane::tr("Incidencias"));
    m_pulse = new QVariantAnimation(this);
    // This is the time of one pass; a full beat, forwards and back, takes 1700 ms.
    m_pulse->setDuration(850);
    m_pulse->setStartValue(0.0);
    m_pulse->setEndValue(1.0);
    connect(m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_value = v.toDouble();
        update();
    });
    // Forwards, then backwards, for as long as it runs.
    connect(m_pulse, &QVariantAnimation::finished, this, [this]() {
        // The pass ended by itself, so the conditions are checked again before the next one is
        // chained. Without this a pass could follow another while nothing should pulse.
        if (!m_active || !isVisible() || !AppLifecycle::instance().isForeground())
            return;
        m_pulse->setDirection(m_pulse->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                  : QAbstractAnimation::Forward);
        m_pulse->start();
    });
    connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this, [this]() { sync(); });
}

void IncidentPulseIcon::setActive(bool active)
{
    // An unchanged value returns early, so callers may set the state as often as they like without
    // touching the animation.
    if (active == m_active)
        return;
    m_active = active;
    setAccessibleName(active ? quorvane::tr("Incidencias nuevas sin ver") : quorvane::tr("Incidencias"));
    sync();
}

QIcon IncidentPulseIcon::stillIcon()
{
    return themedIcon(QStringLiteral("warning"), QColor(0xE6, 0xA1, 0x17));
}

bool IncidentPulseIcon::running() const
{
    return m_pulse->state() == QAbstractAnimation::Running;
}

// The one place that starts or stops the pulse. Whatever changes one of the three conditions has
// to call it.
void IncidentPulseIcon::sync()
{
    const bool run = m_active && isVisible() && AppLifecycle::instance().isForeground();
    if (run) {
        // A pass under way is left alone, so a repeated call does not disturb the beat.
        if (!running())
            m_pulse->start();
        return;
    }
    m_pulse->stop();
    // The full value makes an active icon that is not pulsing appear opaque and at full size
    // instead of frozen halfway.
    m_value = 1.0;
    update();
}

void IncidentPulseIcon::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    sync();
}

void IncidentPulseIcon::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    sync();
}

void IncidentPulseIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The value runs from 0 to 1, so opacity goes from 0.35 to 1 and scale from 0.9 to 1; at 0.5
    // they are 0.675 and 0.95. An inactive icon ignores the value.
    const double opacity = m_active ? 0.35 + 0.65 * m_value : 1.0;
    const double scale = m_active ? 0.9 + 0.1 * m_value : 1.0;
    painter.setOpacity(opacity);
    // The origin moves to the centre before scaling, so the icon shrinks towards its middle and
    // not towards the top left corner.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.scale(scale, scale);
    const int side = m_size;
    stillIcon().paint(&painter, QRect(-side / 2, -side / 2, side, side));
}

} // namespace quorvane
