#pragma once

#include "platform/map_view/lat_lng.h"

#include <QJsonArray>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <functional>

namespace quorvane {

class QuorvaneApi;

// The places of the visible map area: reads GET /pins for a box around the view every 30 s and when the view
// leaves the box read last, one read at a time. An answer is handed on only while the feed is active and its box is
// still the current one; failures are dropped (the last places stay).
class ViewportPins : public QObject
{
    Q_OBJECT
public:
    static constexpr int periodMs = 30000;
    static constexpr int settleMs = 180;

    ViewportPins(QuorvaneApi *api, std::function<bool()> active, std::function<void(QJsonArray)> onPins,
        QObject *parent = nullptr);

    // Starts the periodic refresh (once) and refreshes at once.
    void start();
    // New visible bounds: a refresh 180 ms later when the view left the box read last.
    void bounds(const LatLngBounds &visible);
    void invalidate() { m_invalid = true; }
    QCoro::Task<> refresh();
    void dispose();

    // The box query of the next read ("min_lat=…&max_lat=…&min_lng=…&max_lng=…").
    QString query() const { return m_query; }
    static QString boxQuery(const LatLngBounds &box);

private:
    QPointer<QuorvaneApi> m_api;
    std::function<bool()> m_active;
    std::function<void(QJsonArray)> m_onPins;
    QTimer m_period;
    QTimer m_settle;
    QString m_query = QStringLiteral("min_lat=40.1&max_lat=40.8&min_lng=-4.2&max_lng=-3.2");
    LatLngBounds m_box { 40.1, -4.2, 40.8, -3.2 };
    bool m_started = false;
    bool m_disposed = false;
    bool m_loading = false;
    bool m_rerun = false;
    bool m_invalid = false;
};

} // namespace quorvane
