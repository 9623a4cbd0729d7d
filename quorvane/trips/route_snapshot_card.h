#pragma once

// The stored image of a finished trip's route. When the backend holds an image of the current trace in the current
// map style the card shows it; otherwise it draws the route in a static map, waits until the road-matched trace and
// the base map are ready, captures the map into a PNG, shows it in place of the map and uploads it.

#include <QByteArray>
#include <QJsonArray>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class QAbstractButton;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace quorvane {

class HistoricalRoadMap;
class QuorvaneApi;

struct RouteSnapshotCardInputs
{
    QuorvaneApi *api = nullptr;
    QString tripId;
    QString traceHash;
    QString driverName;
    QString plate;
    QJsonArray points;
    QJsonArray blackStops;
};

class RouteSnapshotCard : public QWidget
{
    Q_OBJECT
public:
    static constexpr const char *styleVersion = "quorvane-roads-v6-traffic-history";
    static constexpr int mapHeight = 340;

    explicit RouteSnapshotCard(RouteSnapshotCardInputs inputs, QWidget *parent = nullptr);
    ~RouteSnapshotCard() override;

    // The pixel ratio that makes the longest side 1800 pixels, within 0.1 … 2.0.
    static double captureRatio(QSizeF logicalSize);
    // True when the bytes decode as a PNG image.
    static bool isPngImage(const QByteArray &bytes);

    QString endpoint() const;
    QCoro::Task<> restore();
    QCoro::Task<> capture();
    QCoro::Task<> save();
    void retry();
    QCoro::Task<> download();

    // The state, read by tests.
    const std::optional<QByteArray> &image() const { return m_image; }
    bool restoring() const { return m_restoring; }
    bool capturing() const { return m_capturing; }
    bool saving() const { return m_saving; }
    bool saved() const { return m_saved; }
    const std::optional<QString> &error() const { return m_error; }
    int generation() const { return m_generation; }
    HistoricalRoadMap *staticMap() const { return m_map; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void render();
    void openFullScreen();

    RouteSnapshotCardInputs m_inputs;
    std::optional<QByteArray> m_image;
    bool m_restoring = true;
    bool m_capturing = false;
    bool m_saving = false;
    bool m_saved = false;
    std::optional<QString> m_error;
    int m_generation = 0;
    bool m_started = false;

    QLabel *m_title = nullptr;
    QProgressBar *m_restoreBar = nullptr;
    QWidget *m_boundary = nullptr;
    HistoricalRoadMap *m_map = nullptr;
    int m_mapGeneration = -1;
    QAbstractButton *m_imageButton = nullptr;
    QProgressBar *m_saveBar = nullptr;
    QLabel *m_savedNote = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_retry = nullptr;
    QPushButton *m_download = nullptr;
};

} // namespace quorvane
