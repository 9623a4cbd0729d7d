#pragma once

// One incident in full with the actions that settle it: traffic resolves it, marks a payment paid, resumes a paused
// trip or confirms its cancellation, moves the trip's trailer and resumes a refused unloading; the other member
// confirms whether a payment arrived. Showing the incident marks it read. Loads are numbered: only the newest
// answer is shown, so an older load that answers after an action's reload cannot bring back a settled state.

#include "quorvane/trips/incident_record.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QLabel;

namespace quorvane {

class FormLayout;
class QuorvaneApi;

struct IncidentDetailInputs
{
    QString incidentId;
    bool traffic = false;
    QString memberId; // the signed-in member: no chat with the reporter when it is them
    std::function<QCoro::Task<>(QJsonObject trip)> openTrip;
    // The albarán page for traffic, the carta de porte otherwise.
    std::function<QCoro::Task<>(QJsonObject trip)> documents;
    // Traffic only; each button shows only when its callback is given.
    std::function<void(IncidentRecord)> chat;
    std::function<void(IncidentRecord)> call;
    // The trailer relocation page: its answer (with `parking_name`) or nothing when the user left it.
    std::function<QCoro::Task<std::optional<QJsonObject>>(QWidget *context, QString incidentId)> moveTrailer;
};

// Which actions the page offers for an incident and a member.
struct IncidentDetailActions
{
    bool resolve = false; // "Marcar como resuelta"
    bool markPaid = false; // "Marcar como pagado"
    bool confirmPayment = false; // "Sí, recibido" / "No recibido"
    bool cargoDecision = false; // "Reanudar viaje" / "Confirmar cancelación"
    bool moveTrailer = false; // "Mover remolque"
    bool refusal = false; // the delivery refusal control
    bool operator==(const IncidentDetailActions &) const = default;
};
IncidentDetailActions incidentDetailActions(const IncidentRecord &incident, bool traffic);

// The trip the incident concerns, as the trip pages take it.
QJsonObject incidentTripMap(const IncidentRecord &incident);
// "/incidents/{id}" followed by `below`, the id percent-encoded.
QString incidentPath(const QString &incidentId, const QString &below = {});

class IncidentDetailPage : public QWidget
{
    Q_OBJECT
public:
    IncidentDetailPage(QuorvaneApi *api, IncidentDetailInputs inputs, QWidget *parent = nullptr);

    const std::optional<IncidentRecord> &incident() const { return m_incident; }
    const std::optional<QString> &error() const { return m_error; }
    bool busy() const { return m_busy; }

    QCoro::Task<> load();
    // resolve, mark-paid or confirm-payment.
    QCoro::Task<> action(QString name, QJsonObject body = {});
    QCoro::Task<> cancellationDecision(bool resume);
    QCoro::Task<> moveTrailer();

signals:
    // The content was rebuilt.
    void rendered();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void render();
    QCoro::Task<> post(QString path, QJsonObject body);

    QPointer<QuorvaneApi> m_api;
    IncidentDetailInputs m_inputs;
    std::optional<IncidentRecord> m_incident;
    std::optional<QString> m_error;
    bool m_busy = false;
    quint64 m_loads = 0;
    QLabel *m_title = nullptr;
    FormLayout *m_form = nullptr;
};

} // namespace quorvane
