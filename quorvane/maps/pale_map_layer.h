#pragma once

#include "layer/vector_tile_layer_controller.h"
#include "platform/map_view/map_layer.h"
#include "quorvane/maps/map_frame_readiness.h"
#include "quorvane/maps/map_load_client.h"

#include <QDateTime>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QWidget;

namespace vme {
class Style;
class VectorTileLayer;
struct VectorTileLayerOptions;
} // namespace vme

namespace quorvane {

class ForegroundPoller;

// The application's base map: loads the application's map style, shows progress or a failure text with a retry
// button meanwhile, then draws the style's vector tiles through the engine's layer. With `onReady` it checks every
// 250 ms whether the drawn map has stopped changing and calls it once.
class PaleMapLayer : public MapLayer
{
    Q_OBJECT

public:
    static constexpr const char *styleAddress = "asset://assets/maps/quorvane_light.json";
    static constexpr int readinessPeriodMs = 250;
    static constexpr double snapshotRatio = 0.12;

    struct Options
    {
        std::function<void()> onReady;
        std::function<void(const QString &)> onError;
        // The page around the map is the current one (no route: always).
        std::function<bool()> isCurrent;
        // Tests point these elsewhere.
        QString styleUri = QString::fromLatin1(styleAddress);
        // The backend the tiles come from when the build took them from the backend; empty: the application's.
        QString apiBase;
        // None: the application's (or the build's) extra CA.
        std::optional<QByteArray> extraCaPem;
        std::function<void(vme::VectorTileLayerOptions &)> tuneLayer;
    };

    explicit PaleMapLayer(QObject *parent = nullptr);
    explicit PaleMapLayer(Options options, QObject *parent = nullptr);
    ~PaleMapLayer() override;

    void paint(QPainter &painter, const MapCamera &camera) override;
    void cameraChanged(const MapCamera &camera) override;
    void setActive(bool active) override;
    void attachTo(MapView *view) override;

    // Loads the style and, on success, shows the map.
    void load();

    bool isReady() const { return m_ready; }
    const QString &error() const { return m_error; }
    bool hasStyle() const { return m_style != nullptr; }
    vme::VectorTileLayer *vectorLayer() const { return m_vectorLayer; }
    MapLoadClient &client() { return *m_client; }
    const std::shared_ptr<vme::VectorTileLayerController> &controller() const { return m_controller; }
    ForegroundPoller *poller() const { return m_poller; }
    const MapFrameReadiness &readiness() const { return m_readiness; }
    static QString failureText();
    // The backend the application talks to and the extra CA it trusts: the base map asks the same backend for
    // its tiles, whatever address the build named.
    static void setApplicationBackend(const QString &apiBase, const std::optional<QByteArray> &extraCaPem);
    // Where the build placed the base map's tiles: the application style's vector source address and the backend
    // address it was made from (empty when it is not on a backend).
    struct BuildTiles
    {
        QString url;
        QString backend;
    };
    // Tests and benchmarks put the tiles where the build would have placed them on a backend, so that they serve
    // their own tiles whatever the build type; none restores the build's own.
    static void setBuildTiles(const std::optional<BuildTiles> &tiles);
    static BuildTiles buildTiles();
    // The style's source address `written` for the backend `apiBase`, when the build made it from the backend
    // address `buildBackend`; unchanged otherwise.
    static QString sourceUrlFor(const QString &written, const QString &buildBackend, const QString &apiBase);
    static QString userAgent();

private:
    static QCoro::Task<> loadStyle(QPointer<PaleMapLayer> self, quint64 attempt);
    void showStyle(std::shared_ptr<vme::Style> style);
    void fail();
    void updateStatus();
    // One readiness tick at `now`.
    void checkReadyAt(const QDateTime &now);

    Options m_options;
    std::unique_ptr<MapLoadClient> m_client;
    std::shared_ptr<vme::VectorTileLayerController> m_controller;
    std::shared_ptr<vme::Style> m_style;
    vme::VectorTileLayer *m_vectorLayer = nullptr;
    QString m_error;
    ForegroundPoller *m_poller = nullptr;
    bool m_ready = false;
    MapFrameReadiness m_readiness;
    bool m_checking = false;
    bool m_errorReported = false;
    bool m_active = true;
    quint64 m_attempt = 0;
    QPointer<QWidget> m_status;
};

} // namespace quorvane
