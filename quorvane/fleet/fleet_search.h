#pragma once

#include "platform/map_view/lat_lng.h"

#include <QJsonArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace quorvane {

class QuorvaneApi;

// The fleet map's search: trucks by plate or driver and loaded places first, then, 600 ms after the last change of
// a text of three or more characters, places and addresses from the backend. Answers of an earlier text are
// dropped by generation.
class FleetSearch : public QObject
{
    Q_OBJECT
public:
    static constexpr int addressDelayMs = 600;

    FleetSearch(QuorvaneApi *api, QObject *parent = nullptr);
    ~FleetSearch() override;

    // Where the trucks and loaded places are read from, and how the camera moves.
    std::function<QJsonArray()> vehicles;
    std::function<QJsonArray()> places;
    std::function<void(LatLng, double)> moveCamera;
    std::function<void()> retainCamera;

    void search(const QString &text);
    void choose(const QJsonObject &result);
    void clearPoint();
    QCoro::Task<> addressSearch(int generation, QString text);

    const QJsonArray &results() const { return m_results; }
    const std::optional<QString> &message() const { return m_message; }
    bool searching() const { return m_searching; }
    const std::optional<LatLng> &point() const { return m_point; }
    int generation() const { return m_generation; }
    QTimer *timer() const { return m_timer; }
    // The credit line of the results shown (empty without results).
    QString credits() const;

signals:
    void changed();

private:
    QPointer<QuorvaneApi> m_api;
    QTimer *m_timer = nullptr;
    int m_generation = 0;
    QString m_pendingText;
    QJsonArray m_results;
    std::optional<QString> m_message;
    bool m_searching = false;
    std::optional<LatLng> m_point;
};

} // namespace quorvane
