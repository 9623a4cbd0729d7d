#pragma once

// The badge at the end of a directory row that tells that the member is absent today and for how many more days.

#include <QColor>
#include <QJsonObject>
#include <QWidget>

class QLabel;

namespace quorvane {

class DriverAbsenceBadge : public QWidget
{
    Q_OBJECT
public:
    struct Kind
    {
        QString labelKey; // "Baja médica", "Día libre" or "De vacaciones"
        QString icon; // add_box, event_available or flight
        QColor colour;
    };
    // `medical`, `day_off`, and anything else (vacation included) as vacation.
    static Kind kind(const QJsonObject &absence);
    // The whole days of `days_remaining`, clamped to 0..100000; missing counts 0.
    static int daysRemaining(const QJsonObject &absence);

    explicit DriverAbsenceBadge(const QJsonObject &absence, QWidget *parent = nullptr);
    void setAbsence(const QJsonObject &absence);

    QString daysText() const;
    QString labelText() const;

private:
    void retranslate();

    QJsonObject m_absence;
    QLabel *m_days = nullptr;
    QLabel *m_icon = nullptr;
    QLabel *m_label = nullptr;
};

} // namespace quorvane
