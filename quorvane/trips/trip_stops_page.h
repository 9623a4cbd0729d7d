#pragma once

// The screen of one trip for every role: heading and status, trailer deposit, recorded route, timeline, one card
// per stop with the driver's arrive/start/finish step (with the carta de porte check before a loading starts), and
// the actions around the trip.

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QToolButton;
class QProgressBar;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace quorvane {

class TripDriverButton;

class HistoricalRoadMap;

class ForegroundPoller;
class KeyedCardColumn;
class QuorvaneApi;

// One trip record shared by the opener and the trip's screen: the screen writes every reloaded trip into it, so the
// opener's callbacks bound to the trip act on the current record.
using TripRef = std::shared_ptr<QJsonObject>;

// The shell's callbacks for one trip. Each completes when its work has ended. Absent ones are not offered.
struct TripStopsCallbacks
{
    std::function<QCoro::Task<>()> refresh;
    std::function<QCoro::Task<>(QString)> closeTrip;
    std::function<QCoro::Task<>()> openDeCA;
    std::function<QCoro::Task<>()> openInvoice;
    std::function<QCoro::Task<>()> openAlbaran;
    std::function<QCoro::Task<>()> reportIncident; // not for traffic
    std::function<QCoro::Task<>()> showIncidents; // traffic only
    std::function<QCoro::Task<>(QJsonObject)> editTrip; // traffic only
};

struct TripStopsTimings
{
    int traceMs = 15000;
    int repaintMs = 30000;
};

class TripStopsPage : public QWidget
{
    Q_OBJECT
public:
    TripStopsPage(QuorvaneApi *api, QString tripId, bool traffic, bool contractor,
        std::optional<QJsonArray> initialStops, TripStopsCallbacks callbacks, TripRef shared = {},
        TripStopsTimings timings = {}, QWidget *parent = nullptr);
    ~TripStopsPage() override;

    // ---- Operations ----------------------------------------------------------------------------------------------
    QCoro::Task<> load();
    QCoro::Task<> refreshTrace();
    QCoro::Task<> progress(QJsonObject stop, QString action);
    void copyStopSchedule(const QJsonObject &stop);

    // ---- Formatting ----------------------------------------------------------------------------------------------
    QString time(const QJsonValue &value) const;
    static std::optional<QDateTime> parsedAt(const QJsonValue &value);
    static QString hour(const QJsonValue &value);
    QString duration(const std::optional<QDateTime> &start, const std::optional<QDateTime> &end) const;
    // The timeline's lines as shown (for tests and for the copy of the card).
    QStringList timelineLines() const;

    // ---- State ---------------------------------------------------------------------------------------------------
    QString tripId() const { return m_tripId; }
    std::optional<QJsonObject> trip() const { return m_trip; }
    QList<QJsonObject> stops() const { return m_stops; }
    std::optional<QString> error() const { return m_error; }
    bool loading() const { return m_loading; }
    bool busy() const { return m_busy; }
    bool cartaAvailable() const { return m_cartaAvailable; }
    int generation() const { return m_generation; }
    bool traceRefreshing() const { return m_traceRefreshing; }
    std::optional<QString> routeError() const { return m_routeError; }
    QJsonArray points() const { return m_points; }
    TripRef sharedTrip() const { return m_shared; }
    bool shown() const;
    bool isCurrentRoute() const;
    // Whether the 15 s refresh would act for the loaded trip (not for "open", "closed" or "transferred").
    bool tracePolls() const;
    QTimer *repaintTimer() const { return m_repaintTimer; }
    int renders() const { return m_renders; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> refreshDocuments(int generation);
    QCoro::Task<> refreshRoute(int generation);
    QCoro::Task<> afterAction(std::function<QCoro::Task<>()> action, bool refreshAfter);
    QCoro::Task<> reloadThenRefresh();
    bool movement() const;
    void render();
    QWidget *stopCard(const QJsonObject &stop, int index);
    QWidget *journeyTimeline();
    QWidget *tripGpsMap();
    QStringList buildTimeline(QList<std::pair<QString, bool>> *rows) const;

    QPointer<QuorvaneApi> m_api;
    QString m_tripId;
    bool m_traffic;
    bool m_contractor;
    std::optional<QJsonArray> m_initialStops;
    TripStopsCallbacks m_callbacks;
    TripRef m_shared;

    std::optional<QJsonObject> m_trip;
    QList<QJsonObject> m_stops;
    std::optional<QString> m_error;
    bool m_loading = false;
    bool m_busy = false;
    bool m_cartaAvailable = false;
    QJsonArray m_points;
    QJsonArray m_blackStops;
    std::optional<QString> m_traceHash;
    std::optional<QString> m_routeError;
    QString m_driverName;
    QString m_plate;
    int m_generation = 0;
    int m_loadSerial = 0; // the newest full load; only it clears the loading flag
    bool m_traceRefreshing = false;
    bool m_disposed = false;
    bool m_placed = false;
    int m_renders = 0;

    ForegroundPoller *m_tracePoller = nullptr;
    QTimer *m_repaintTimer = nullptr;

    QLabel *m_title = nullptr;
    QWidget *m_titleActions = nullptr;
    QToolButton *m_back = nullptr;
    QToolButton *m_reload = nullptr;
    // The driver change of the title bar and the trip it was built with: kept while the trip is the same, so that
    // a render under its open dialog leaves the dialog alone.
    QPointer<TripDriverButton> m_driverButton;
    QJsonObject m_driverButtonTrip;
    QProgressBar *m_progress = nullptr;
    QLabel *m_heading = nullptr;
    QLabel *m_route = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_errorLabel = nullptr;
    KeyedCardColumn *m_sections = nullptr;
    QPointer<HistoricalRoadMap> m_roadMap;
};

} // namespace quorvane
