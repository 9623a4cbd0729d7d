#pragma once

// Trailers left at the roadside: a marker layer any map can hold (it reads the list every 15 s while the application
// is in the foreground and its page is the current one, and redraws only a changed list), the page with a map and
// a list, and the bottom sheet of one trailer with directions, share and copy.

#include "platform/map_view/marker_layer.h"

#include <QCoro/QCoroTask>

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QToolButton;
class QVBoxLayout;

namespace quorvane {

class ForegroundPoller;
class MapView;
class QuorvaneApi;

class RoadsideTrailerLayer : public MarkerLayer
{
    Q_OBJECT
public:
    // `isCurrent` tells whether the page that holds the map is the current one; `onLoaded` receives every changed
    // list.
    RoadsideTrailerLayer(QuorvaneApi *api, std::function<bool()> isCurrent,
        std::function<void(const QList<QJsonObject> &)> onLoaded = {}, QObject *parent = nullptr);
    ~RoadsideTrailerLayer() override;

    // Starts the polling: one read at once, then every 15 s.
    void start();
    QCoro::Task<> load();
    void tick();

    const QList<QJsonObject> &trailers() const { return m_trailers; }
    int redraws() const { return m_redraws; }

    // The marker picture of one trailer: its plate over a round badge with the trailer glyph.
    static QPixmap markerPixmap(const QString &plate);

private:
    QPointer<QuorvaneApi> m_api;
    std::function<bool()> m_isCurrent;
    std::function<void(const QList<QJsonObject> &)> m_onLoaded;
    QList<QJsonObject> m_trailers;
    bool m_loading = false;
    int m_redraws = 0;
    ForegroundPoller *m_poller = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Opens the sheet of one roadside trailer; completes when it closes.
QCoro::Task<> showRoadsideTrailer(QWidget *context, QJsonObject trailer);
// The sheet's content (for tests).
QWidget *roadsideTrailerSheet(const QJsonObject &trailer);

class RoadsideTrailersPage : public QWidget
{
    Q_OBJECT
public:
    explicit RoadsideTrailersPage(QuorvaneApi *api, QWidget *parent = nullptr);
    ~RoadsideTrailersPage() override;

    QCoro::Task<> load();
    const QList<QJsonObject> &trailers() const { return m_trailers; }
    RoadsideTrailerLayer *layer() const { return m_layer; }
    MapView *map() const { return m_map; }
    bool cameraPlaced() const { return m_cameraPlaced; }
    // The layer's changed list (the on-loaded callback).
    void layerLoaded(const QList<QJsonObject> &trailers);
    void openTrailer(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void render();
    bool current() const;

    QPointer<QuorvaneApi> m_api;
    QList<QJsonObject> m_trailers;
    std::optional<QString> m_error;
    bool m_loading = false;
    bool m_cameraPlaced = false;
    bool m_closed = false;

    QLabel *m_title = nullptr;
    QToolButton *m_refresh = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_errorLabel = nullptr;
    QLabel *m_emptyLabel = nullptr;
    MapView *m_map = nullptr;
    RoadsideTrailerLayer *m_layer = nullptr;
    QWidget *m_listHolder = nullptr;
    QVBoxLayout *m_list = nullptr;
};

} // namespace quorvane
