#pragma once

// The control that pauses or cancels a trip's cargo: a driver asks for a pause ("Cancelar carga"), traffic resumes
// the paused trip, confirms its cancellation or cancels a running trip directly. Optionally it places the trip's
// trailer button beside itself. The owner rebuilds it with the reloaded trip after each change.

#include <QJsonObject>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QPushButton;

namespace quorvane {

class QuorvaneApi;

// What the control shows for a trip and a member.
enum class CargoControl {
    None, // a finished trip, traffic on a trip it cannot cancel, or a trip without id
    TrafficCancel, // "Cancelar viaje"
    TrafficPaused, // the note, "Reanudar viaje", "Confirmar cancelación"
    DriverPaused, // the note only
    DriverRequest, // "Cancelar carga"
};
CargoControl cargoControlFor(const QJsonObject &trip, bool traffic);

// The path of a cargo change of the trip, none when the trip has no id.
std::optional<QString> cargoChangePath(const QJsonObject &trip, const QString &change);
// The reason a request or a direct cancel sends: trimmed, at least 3 characters; none when too short.
std::optional<QString> cargoReason(const QString &typed);

class CargoCancellationButton : public QWidget
{
    Q_OBJECT
public:
    using Changed = std::function<QCoro::Task<>()>;
    CargoCancellationButton(QuorvaneApi *api, QJsonObject trip, bool traffic, bool showTrailerButton,
        Changed onChanged, QWidget *parent = nullptr);

    CargoControl control() const { return m_control; }
    bool busy() const { return m_busy; }
    // Dialog, reason check, request and the owner's callback; does nothing while busy.
    QCoro::Task<> run(bool resume = false);

private:
    void setBusy(bool busy);

    QuorvaneApi *m_api;
    QJsonObject m_trip;
    bool m_traffic;
    Changed m_onChanged;
    CargoControl m_control;
    bool m_busy = false;
    QList<QPushButton *> m_buttons;
};

} // namespace quorvane
