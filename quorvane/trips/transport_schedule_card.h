#pragma once

// One transport of the schedule report as a chain of stages: where the load was picked up and delivered, where the
// trailer was stored and collected, where a trailer was picked up; each with its times and the durations between.

#include <QJsonObject>
#include <QJsonValue>
#include <QWidget>

#include <functional>

namespace quorvane {

class TransportScheduleCard : public QWidget
{
public:
    using TimeText = std::function<QString(const QJsonValue &)>;

    TransportScheduleCard(QJsonObject transport, bool active, TimeText time, QWidget *parent = nullptr);

    // The text lines of one stage, top to bottom (the first is the bold title).
    QStringList stageLines(const QJsonObject &stage) const;
    // The duration between two times, as the schedule report computes it.
    static QString between(const QJsonValue &from, const QJsonValue &to);
    // The label of a stage kind.
    static QString stageLabel(const QString &stageKind);

private:
    QWidget *stage(const QJsonObject &stage, bool first) const;

    QJsonObject m_transport;
    bool m_active;
    TimeText m_time;
};

} // namespace quorvane
