#pragma once

// The trips one traffic member assigned on one day ("Viajes asignados por mí" on the own profile, "Viajes
// asignados" on a colleague's): a card per trip with who took it and how it stands, the day chosen with a date
// button and following the calendar across midnight until another day is picked. Refreshed every 20 s while the
// page holding it is on top and the application is in the foreground.

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quorvane {

class ForegroundPoller;
class KeyedCardColumn;
class QuorvaneApi;

class TrafficAssignmentsPanel : public QWidget
{
    Q_OBJECT
public:
    using OpenTrip = std::function<QCoro::Task<>(QJsonObject)>;
    TrafficAssignmentsPanel(
        QuorvaneApi *api, std::optional<QString> memberId, OpenTrip onOpenTrip, QWidget *parent = nullptr);
    ~TrafficAssignmentsPanel() override;

    QCoro::Task<> load();
    // The poller's tick and resume: roll over to the new day when following today, then load.
    void refreshDay();
    // Shows another day (as a pick in the date picker does).
    QCoro::Task<> chooseDay(QDate day);
    QCoro::Task<> pickDay();

    QDateTime day() const { return m_day; }
    bool followToday() const { return m_followToday; }
    bool loading() const { return m_loading; }
    QString error() const { return m_error; }
    const QList<QJsonObject> &items() const { return m_items; }
    KeyedCardColumn *cards() const { return m_cards; }
    ForegroundPoller *poller() const { return m_poller; }

private:
    void render();
    bool current() const;
    QWidget *card(const QJsonObject &record);

    QPointer<QuorvaneApi> m_api;
    std::optional<QString> m_memberId;
    OpenTrip m_onOpenTrip;
    QDateTime m_day;
    QList<QJsonObject> m_items;
    bool m_loading = false;
    bool m_followToday = true;
    QString m_error;
    ForegroundPoller *m_poller = nullptr;

    QLabel *m_title = nullptr;
    QPushButton *m_date = nullptr;
    QLabel *m_errorLabel = nullptr;
    QLabel *m_empty = nullptr;
    KeyedCardColumn *m_cards = nullptr;
};

} // namespace quorvane
