#pragma once

// The monthly work calendar of one company member: a month grid marking worked days, days with trip activity and
// leave, the detail of the selected day, the member's leave requests and the day notes. Hours are recorded by the
// system and cannot be edited here. Refreshed every 15 s while current and in the foreground.

#include <QCoro/QCoroTask>

#include <QDate>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quorvane {

class KeyedCardColumn;

class ForegroundPoller;
class QuorvaneApi;

class WorkCalendarPage : public QWidget
{
    Q_OBJECT
public:
    struct Inputs
    {
        bool contractor = false;
        std::optional<QString> memberId;
        std::optional<QString> memberName;
        std::optional<QString> focusVacationId;
        std::optional<QDate> startDate;
        std::function<QCoro::Task<>(QJsonObject)> onOpenTrip;
    };

    WorkCalendarPage(QuorvaneApi *api, Inputs inputs, QWidget *parent = nullptr);
    ~WorkCalendarPage() override;

    QCoro::Task<> load();
    void moveMonth(int delta);
    void selectDay(const QDate &day);
    QCoro::Task<> openTrip(QJsonObject trip);
    QCoro::Task<> decide(QJsonObject request, QString status);
    QCoro::Task<> cancelRequest(QJsonObject request);
    QCoro::Task<> chooseVacation(std::optional<QJsonObject> existing = std::nullopt);
    QCoro::Task<> showVacations();
    QCoro::Task<> addNote();

    // State, for tests.
    const Inputs &inputs() const { return m_inputs; }
    QDate selected() const { return m_selected; }
    const QList<QJsonObject> &vacations() const { return m_vacations; }
    QJsonObject day(const QDate &date) const;
    bool loading() const { return m_loading; }
    bool loaded() const { return m_loaded; }
    bool busy() const { return m_busy; }
    QString error() const { return m_error; }
    QString memberId() const { return m_memberId; }
    bool canRequestVacation() const { return m_canRequestVacation; }
    bool canManageVacations() const { return m_canManageVacations; }
    bool canAddNotes() const { return m_canAddNotes; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    // The one way writes run: single-flight, then a reload; true when the write succeeded.
    QCoro::Task<bool> mutate(QString method, QString path, QJsonObject body);
    QCoro::Task<bool> confirm(QString title, QString message);
    void render();
    QWidget *grid();
    QWidget *dayDetail();
    QWidget *requestCard(const QJsonObject &request);
    bool current() const;

    QPointer<QuorvaneApi> m_api;
    Inputs m_inputs;
    QDate m_selected;
    QHash<QString, QJsonObject> m_days;
    QList<QJsonObject> m_vacations;
    bool m_loading = true;
    bool m_loaded = false;
    bool m_busy = false;
    bool m_canRequestVacation = false;
    bool m_canManageVacations = false;
    bool m_canAddNotes = true;
    QString m_error;
    QString m_memberId;
    int m_generation = 0;
    ForegroundPoller *m_poller = nullptr;

    QScrollArea *m_scroll = nullptr;
    QWidget *m_body = nullptr;
    // The page's parts keyed by what they show: a reload that brings the same data rebuilds nothing.
    KeyedCardColumn *m_parts = nullptr;
};

} // namespace quorvane
