#pragma once

// The traffic controls that change who drives a trip and which trailer it uses without opening the planner.

#include <QJsonArray>
#include <QJsonObject>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace quorvane {

class ElidedLabel;
class TrailerIcon;

class QuorvaneApi;

// Members a trip can be reassigned to: not the current assignee, a driver or contractor, active and not refused
// assignments; sorted by full name in plain character order.
QJsonArray eligibleDrivers(const QJsonArray &members, const QString &currentAssignee);
// The text of a member in the list: full name (else user name), then " · " and the plate when there is one.
QString driverEntryText(const QJsonObject &member);

class TripDriverButton : public QToolButton
{
    Q_OBJECT
public:
    TripDriverButton(
        QuorvaneApi *api, QJsonObject trip, std::function<QCoro::Task<>()> onChanged, QWidget *parent = nullptr);

    bool busy() const { return m_busy; }
    QCoro::Task<> change();

private:
    void render();

    QuorvaneApi *m_api;
    QJsonObject m_trip;
    std::function<QCoro::Task<>()> m_onChanged;
    bool m_busy = false;
};

class TripTrailerButton : public QPushButton
{
    Q_OBJECT
public:
    TripTrailerButton(QuorvaneApi *api, QJsonObject trip, bool editable, std::function<QCoro::Task<>()> onChanged,
        QWidget *parent = nullptr);

    bool busy() const { return m_busy; }
    // The words shown: the trip's trailer plate, else "Remolque".
    QString label() const;
    QCoro::Task<> edit();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Whether the button may be used: editable, not busy, and the trip has not ended.
    static bool enabledFor(const QJsonObject &trip, bool editable, bool busy);

private:
    QCoro::Task<QJsonObject> saveTrailer(QString plate, QString previous);
    void render();

    QuorvaneApi *m_api;
    QJsonObject m_trip;
    bool m_editable;
    std::function<QCoro::Task<>()> m_onChanged;
    bool m_busy = false;
    ElidedLabel *m_label = nullptr;
    TrailerIcon *m_icon = nullptr;
};

} // namespace quorvane
