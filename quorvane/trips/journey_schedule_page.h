#pragma once

// "Horario del viaje": the read-only schedule report of one trip (stop times, waits, deposits, site visits, the
// timeline of arrivals and departures and the route driven), refreshed every 15 s while the trip runs or its route
// is prepared, and saved as the PDF the backend renders.

#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quorvane {

class ForegroundPoller;
class QuorvaneApi;
class RecordedRouteMap;

class JourneySchedulePage : public QWidget
{
    Q_OBJECT
public:
    static constexpr int pollMs = 15000;

    JourneySchedulePage(QuorvaneApi *api, QString tripId, QWidget *parent = nullptr);
    ~JourneySchedulePage() override;

    // Pushes the page over the context's navigator; ends when it closes.
    static QCoro::Task<> open(QWidget *context, QuorvaneApi *api, QString tripId);

    QCoro::Task<> load();
    QCoro::Task<> download();
    // One tick of the poller: loads while the report is active or its route pending.
    void tick();

    const std::optional<QJsonObject> &report() const { return m_report; }
    const std::optional<QString> &error() const { return m_error; }
    bool loading() const { return m_loading; }
    bool downloading() const { return m_downloading; }
    ForegroundPoller *poller() const { return m_poller; }
    RecordedRouteMap *routeMap() const { return m_map; }
    // How many times the report's content was built (an equal answer builds nothing).
    int builds() const { return m_builds; }
    QString mapKey() const;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool isCurrentPage() const;
    void render();
    void buildReport();
    QWidget *segmentCard(const QJsonObject &segment) const;
    QWidget *mapSection();

    QPointer<QuorvaneApi> m_api;
    QString m_tripId;
    std::optional<QJsonObject> m_report;
    std::optional<QString> m_error;
    bool m_loading = false;
    bool m_downloading = false;
    int m_builds = 0;
    QString m_builtLanguage;
    std::optional<QJsonObject> m_builtReport;
    ForegroundPoller *m_poller = nullptr;

    QLabel *m_title = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_errorLabel = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_contentLayout = nullptr;
    QPushButton *m_pdf = nullptr;
    RecordedRouteMap *m_map = nullptr;
    QWidget *m_mapHolder = nullptr;
    QString m_mapKey;
};

} // namespace quorvane
