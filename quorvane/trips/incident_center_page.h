#pragma once

// The incident centre: the signed-in member's incidents (or one trip's), polled while the page is in front, with a
// search, an open/all selector, headings and one card per incident that opens its detail.

#include "quorvane/trips/incident_record.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace quorvane {

class ForegroundPoller;
class KeyedCardColumn;
class QuorvaneApi;

struct IncidentCenterInputs
{
    bool traffic = false;
    std::optional<QString> tripFilter; // a trip id: only that trip's incidents
    // Opens an incident's detail and completes when it closes.
    std::function<QCoro::Task<>(QString incidentId)> openDetail;
    int pollMs = 5000;
};

class IncidentCenterPage : public QWidget
{
    Q_OBJECT
public:
    IncidentCenterPage(QuorvaneApi *api, IncidentCenterInputs inputs, QWidget *parent = nullptr);
    ~IncidentCenterPage() override;

    const QList<IncidentRecord> &incidents() const { return m_incidents; }
    QList<IncidentRecord> visible() const;
    bool firstLoad() const { return m_firstLoad; }
    bool loading() const { return m_loading; }
    std::optional<QString> error() const { return m_error; }
    KeyedCardColumn *cards() const { return m_cards; }

    QCoro::Task<> load();
    QCoro::Task<> open(QString incidentId);
    void setShowAll(bool showAll);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    bool isCurrentPage() const;
    void render();
    QWidget *card(const IncidentRecord &incident);

    QPointer<QuorvaneApi> m_api;
    IncidentCenterInputs m_inputs;
    ForegroundPoller *m_poller = nullptr;
    QList<IncidentRecord> m_incidents;
    bool m_firstLoad = true;
    bool m_loading = false;
    bool m_showAll = false;
    std::optional<QString> m_error;
    QLabel *m_title = nullptr;
    QLabel *m_counters = nullptr;
    QLineEdit *m_search = nullptr;
    QPushButton *m_open = nullptr;
    QPushButton *m_all = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_errorLabel = nullptr;
    QWidget *m_empty = nullptr;
    KeyedCardColumn *m_cards = nullptr;
};

} // namespace quorvane
