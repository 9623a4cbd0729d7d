#pragma once

// The traffic office's board of one day ("Facturación"): every driver and contractor with the trips completed,
// running and pending, the shift, and the trip under way, in three stages that show who can take more work. A tap
// opens the member's profile hub. Polled every 15 s while it is the page on top and the application is in the
// foreground; cards are updated in place by member.

#include "quorvane/ui/keyed_card_column.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <unordered_map>
#include <vector>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace quorvane {

class ForegroundPoller;
class QuorvaneApi;

class DailyBillingPage : public QWidget
{
    Q_OBJECT
public:
    using OpenProfile = std::function<QCoro::Task<>(QJsonObject)>;
    DailyBillingPage(QuorvaneApi *api, OpenProfile openProfile, QWidget *parent = nullptr);
    ~DailyBillingPage() override;

    QCoro::Task<> reload();
    // Shows another day, as a pick in the date picker does.
    void chooseDay(const QDate &day);
    QCoro::Task<> pickDay();
    void selectStage(int stage);
    // Applies one answer of the board (the data and the cards); what an accepted answer does.
    void applyAnswer(const QJsonObject &answer);

    QString date() const;
    const QList<QJsonObject> &drivers() const { return m_drivers; }
    const QList<QJsonObject> &trips() const { return m_trips; }
    bool loading() const { return m_loading; }
    bool inFlight() const { return m_inFlight; }
    int selectedStage() const { return m_stage; }
    QString error() const { return m_error; }
    bool wide() const;
    // The three lanes, a column each.
    KeyedCardColumn *lanes() const { return m_lanes; }
    KeyedCardColumn *narrowCards() const { return m_narrow; }
    QToolButton *refreshButton() const { return m_refresh; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Keeps the board of `day` that `answer` holds, in place of the last one.
    void takeBoard(const QJsonObject &answer, const QString &day);
    void render();
    bool current() const;
    QWidget *driverCard();
    QWidget *idleRow(const QJsonObject &member, bool hasJourneys);

    QPointer<QuorvaneApi> m_api;
    OpenProfile m_openProfile;
    QDate m_day;
    QList<QJsonObject> m_drivers;
    QList<QJsonObject> m_trips;
    QString m_driversDay; // the day the shown drivers belong to
    bool m_loading = true;
    bool m_inFlight = false;
    int m_stage = 0;
    QString m_error;
    ForegroundPoller *m_poller = nullptr;
    struct MemberView;
    // By member id; a node map, so the views a render points at stay where they are while others are added.
    std::unordered_map<QString, MemberView> m_views;
    QString m_viewsLanguage;
    int m_viewsPass = 0; // the render that last saw each view
    quint64 m_viewsVersion = 0; // the last version given to what a card shows
    std::vector<MemberView *> m_shownViews; // the views of the last render, in the answer's order
    std::vector<MemberView *> m_lastViews; // those of the render before, while a render runs
    std::vector<const MemberView *> m_staged[3]; // the last render's views by stage (kept for their room)
    QList<KeyedCardColumn::Entry> m_entries; // the lanes' entries of a render (kept for their room)
    QString m_dateLineKey; // the day and language the date line was composed for

    QToolButton *m_refresh = nullptr;
    QScrollArea *m_scroll = nullptr;
    QLabel *m_dateLine = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_errorLabel = nullptr;
    QWidget *m_narrowBox = nullptr;
    QLabel *m_laneHeads[3] = {};
    QLabel *m_laneCounts[3] = {};
    QLabel *m_laneTitles[3] = {};
    QLabel *m_laneEmpty[3] = {};
    KeyedCardColumn *m_lanes = nullptr;
    QPushButton *m_stageButtons[3] = {};
    QLabel *m_stageTitle = nullptr;
    QLabel *m_narrowEmpty = nullptr;
    KeyedCardColumn *m_narrow = nullptr;
    QToolButton *m_idleToggle = nullptr;
    QWidget *m_idleBox = nullptr;
    KeyedCardColumn *m_idle = nullptr;
};

} // namespace quorvane
