#pragma once

// The incident record and what every incident screen shares: its label, the time format of incident screens, the
// order and headings of the incident list, and the warning icon that pulses while incidents are unseen.

#include <QIcon>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace quorvane {

// One incident as GET /incidents and GET /incidents/{id} answer it, read by key.
using IncidentRecord = QJsonObject;

// The five kinds a driver reports, in the order of the report form.
const QStringList &reportableIncidentKinds();
// The Spanish key of a reportable kind's label; empty for any other kind.
QString incidentKindLabelKey(const QString &kind);

// The backend's `label`, else the kind's label, else the kind, else "Incidencia"; in the interface language.
QString incidentLabel(const IncidentRecord &incident);
// "dd/MM/yyyy · HH:mm" in local time, "Sin fecha" when the value is no timestamp.
QString incidentTime(const QJsonValue &value);

bool incidentResolved(const IncidentRecord &incident);
// The trip of the incident in text form, whether the backend sends the id as a number or a text.
QString incidentTripId(const IncidentRecord &incident);

// The incidents the centre lists: resolved ones only with show-all, those matching the search (driver, plate, trip
// reference and label, lower-cased), ordered open first, then priority ascending (absent as 1), then newest first.
// The order is stable: incidents equal in all three keep their loaded order.
QList<IncidentRecord> visibleIncidents(const QList<IncidentRecord> &loaded, bool showAll, const QString &search);
// The heading before each visible incident, empty where none goes.
QStringList incidentHeadings(const QList<IncidentRecord> &visible);

// The warning icon of the set in amber; an active one pulses while it is shown and the application is in front.
class IncidentPulseIcon : public QWidget
{
    Q_OBJECT
public:
    IncidentPulseIcon(bool active, int size, QWidget *parent = nullptr);

    // The still icon, for a button that shows it beside its text.
    static QIcon stillIcon();

    bool active() const { return m_active; }
    void setActive(bool active);
    bool running() const;
    double value() const { return m_value; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void sync();

    bool m_active;
    int m_size;
    double m_value = 1.0;
    QVariantAnimation *m_pulse = nullptr;
};

} // namespace quorvane
