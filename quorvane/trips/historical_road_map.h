#pragma once

// A recorded route map fed with the road-matched trace of one trip: fetches it at once and polls it (every 3 s
// until ready; then every 30 s in an interactive map and never in a static one), shows a note over the map while
// the trace is prepared, has pieces left unmatched or failed, and reports once when the trace is ready and the base
// map fully drawn.

#include <QImage>
#include <QJsonArray>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QFrame;

namespace quorvane {

class ForegroundPoller;
class QuorvaneApi;
class RecordedRouteMap;

struct HistoricalRoadMapInputs
{
    QuorvaneApi *api = nullptr;
    QString tripId;
    QString driverName;
    QString plate;
    QJsonArray points;
    QJsonArray blackStops;
    bool staticView = false;
    bool satelliteToggle = false;
    std::function<void()> onReady;
    std::function<void(const QString &)> onMapError;
};

class HistoricalRoadMap : public QWidget
{
    Q_OBJECT
public:
    static constexpr int pollMs = 3000;
    static constexpr int readyEvery = 10;

    explicit HistoricalRoadMap(HistoricalRoadMapInputs inputs, QWidget *parent = nullptr);
    ~HistoricalRoadMap() override;

    // The state, read by tests.
    const QString &status() const { return m_status; }
    const QJsonArray &roadPoints() const { return m_roadPoints; }
    int unmatchedChunks() const { return m_unmatchedChunks; }
    const std::optional<QString> &error() const { return m_error; }
    int generation() const { return m_generation; }
    int ticks() const { return m_ticks; }
    bool loading() const { return m_loading; }
    bool mapReady() const { return m_mapReady; }
    bool readyReported() const { return m_readyReported; }
    // How many times shown values changed (an equal answer changes nothing).
    int updates() const { return m_updates; }
    RecordedRouteMap *routeMap() const { return m_map; }
    ForegroundPoller *poller() const { return m_poller; }
    QString noteText() const;

    QCoro::Task<> load();
    void tick();
    void reportReady();
    void retry();
    // New recorded inputs: drawn at once; an interactive map with other points also loads its trace again.
    void setRecorded(const QJsonArray &points, const QJsonArray &blackStops);
    // The map and the note as an image (the route image).
    QImage snapshot(qreal ratio) const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    bool shownHere() const;
    bool pollAllowed() const;
    void buildMap();
    void baseMapReady(int generation);
    void baseMapFailed(int generation, const QString &text);
    void render();
    void layoutNote();

    HistoricalRoadMapInputs m_inputs;
    QString m_status = QStringLiteral("pending");
    QJsonArray m_roadPoints;
    int m_unmatchedChunks = 0;
    std::optional<QString> m_error;
    int m_generation = 0;
    int m_ticks = 0;
    bool m_loading = false;
    bool m_mapReady = false;
    bool m_readyReported = false;
    int m_updates = 0;
    bool m_started = false;
    ForegroundPoller *m_poller = nullptr;
    RecordedRouteMap *m_map = nullptr;
    QFrame *m_note = nullptr;
    QLabel *m_noteText = nullptr;
    QPushButton *m_retry = nullptr;
};

} // namespace quorvane
