#pragma once

// The compact card of an empty-trailer movement: the trailer, where it was picked up and where it went, with the
// trip's state and, when the host gives one, the button that opens the trip's schedule.

#include <QJsonObject>
#include <QList>
#include <QWidget>

#include <functional>

namespace quorvane {

class EmptyMovementCard : public QWidget
{
    Q_OBJECT
public:
    EmptyMovementCard(std::function<void()> onSchedule, const QJsonObject &trip, const QList<QJsonObject> &stops,
        QWidget *parent = nullptr);

    // The texts shown, in order (for tests).
    QStringList texts() const;

private:
    void render();

    std::function<void()> m_onSchedule;
    QJsonObject m_trip;
    QList<QJsonObject> m_stops;
    QWidget *m_body = nullptr;
};

} // namespace quorvane
