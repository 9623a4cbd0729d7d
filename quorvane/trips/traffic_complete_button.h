#pragma once

// The button with which traffic marks a driver's trip completed when the driver cannot finish it: a confirmation
// dialog with a mandatory reason, then POST /trips/{id}/complete-by-traffic and the opener's after-completion
// action. It takes no space for anything but a driver's trip in a status traffic may complete.

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;

namespace quorvane {

class QuorvaneApi;

// When traffic may complete a driver's trip, and the reason it sends.
namespace TrafficCompletion {
// A traffic viewer, a driver's trip, and a status from which traffic may complete it.
bool completionOffered(const QJsonObject &trip, bool traffic);
// The reason sent: trimmed, at least 3 and at most 2000 characters; none otherwise.
std::optional<QString> completionReason(const QString &typed);
} // namespace TrafficCompletion

class TrafficCompleteButton : public QWidget
{
    Q_OBJECT
public:
    using Completed = std::function<QCoro::Task<>()>;
    TrafficCompleteButton(QuorvaneApi *api, QJsonObject trip, bool traffic, Completed onCompleted,
        QWidget *parent = nullptr);

    bool offered() const { return m_offered; }
    bool busy() const { return m_busy; }
    QPushButton *button() const { return m_button; }
    // The dialog, the request and the opener's action; nothing while busy.
    QCoro::Task<> complete();

private:
    void setBusy(bool busy);

    QPointer<QuorvaneApi> m_api;
    QJsonObject m_trip;
    Completed m_onCompleted;
    bool m_offered = false;
    bool m_busy = false;
    QPushButton *m_button = nullptr;
};

} // namespace quorvane
