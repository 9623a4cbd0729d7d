#pragma once

#include "platform/map_view/lat_lng.h"

#include <QJsonArray>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <optional>

namespace quorvane {

class QuorvaneApi;

// The places of the visible map area: reads GET /pins for a box a little larger than the view every 30 s and 180 ms
// after the view leaves the box, one read at a time. Every change of the data wanted (a new box, an invalidation)
// starts a new generation; an answer is handed on only while the feed is active and its generation is still the
// current one, else it is dropped and the current data is read next.
class ViewportPins : public QObject
{
    Q_OBJECT
public:
    static constexpr int periodMs = 30000;
    static constexpr int settleMs = 180;

    ViewportPins(QuorvaneApi *api, std::function<bool()> active, std::function<void(QJsonArray)> onPins,
        std::function<void(std::exception_ptr)> onError = {}, QObject *parent = nullptr);

    // Starts the periodic refresh (once) and refreshes at once.
    void start();
    // New visible bounds: a new padded box and a refresh 180 ms later, unless the view still lies in the box and
    // covers at least a quarter of it.
    void bounds(const LatLngBounds &visible);
    // The data held is stale: the running read's answer is dropped and one more read follows it.
    void invalidate();
    QCoro::Task<> refresh();
    void dispose();

    // The box query of the next read ("min_lat=…&max_lat=…&min_lng=…&max_lng=…").
    QString query() const { return m_query; }
    int generation() const { return m_generation; }
    bool loading() const { return m_loading; }
    bool periodic() const { return m_period.isActive(); }
    bool settling() const { return m_settle.isActive(); }
    // The padded box of a view and its query; none when the view gives no box.
    static std::optional<LatLngBounds> paddedBox(const LatLngBounds &visible);
    static QString boxQuery(const LatLngBounds &box);

private:
    QPointer<QuorvaneApi> m_api;
    std::function<bool()> m_active;
    std::function<void(QJsonArray)> m_onPins;
    std::function<void(std::exception_ptr)> m_onError;
    QTimer m_period;
    QTimer m_settle;
    QString m_query = QStringLiteral("min_lat=40.1&max_lat=40.8&min_lng=-4.2&max_lng=-3.2");
    std::optional<LatLngBounds> m_box;
    int m_generation = 0;
    int m_loadingGeneration = -1;
    bool m_disposed = false;
    bool m_loading = false;
    bool m_pending = false;
};

} // namespace quorvane
