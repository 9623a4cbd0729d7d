#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <optional>

class QTimer;
class QWidget;

namespace quorvane {

class MapView;
class QuorvaneApi;
class SmoothTruckLayer;
struct TruckMarkerSample;

// The company's live trucks over a zone being drawn: GET /fleet/vehicles at once and every 3 s while the page that
// holds the map is current and the application in the foreground, one read at a time, failures silent (the last
// trucks stay). A click on a truck shows its driver, plate and last signal time.
class ZoneFleetLayer : public QObject
{
    Q_OBJECT
public:
    static constexpr int periodMs = 3000;

    // page: the page whose being current gates the reads.
    ZoneFleetLayer(QuorvaneApi *api, MapView *map, QWidget *page);

    SmoothTruckLayer *layer() const { return m_layer; }
    const QJsonArray &rows() const { return m_rows; }
    QCoro::Task<> load();
    std::optional<TruckMarkerSample> sample(const QJsonObject &row) const;
    // The details dialog's text: the plate, a line break and "Última señal {0}" (HH:mm local, or "—").
    static QString detailsText(const QJsonObject &row);
    QCoro::Task<> details(QJsonObject row);

private:
    void tick();

    QPointer<QuorvaneApi> m_api;
    MapView *m_map;
    QPointer<QWidget> m_page;
    SmoothTruckLayer *m_layer = nullptr;
    QTimer *m_timer = nullptr;
    QJsonArray m_rows;
    bool m_loading = false;
};

} // namespace quorvane
