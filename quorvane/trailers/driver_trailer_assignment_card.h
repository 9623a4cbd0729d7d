#pragma once

// The trailer assigned to a driver or contractor, on the member's profile: its plate and, when the card is
// editable, the change through the backend's preview and the user's confirmation (otherwise a refresh).

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;
class QToolButton;

namespace quorvane {

class QuorvaneApi;

class DriverTrailerAssignmentCard : public QWidget
{
    Q_OBJECT
public:
    DriverTrailerAssignmentCard(QuorvaneApi *api, const QString &memberId, bool editable, QWidget *parent = nullptr);
    ~DriverTrailerAssignmentCard() override;

    QCoro::Task<> load();
    QCoro::Task<> edit();

    std::optional<QString> plate() const { return m_plate; }
    std::optional<QString> error() const { return m_error; }
    bool busy() const { return m_busy; }
    QToolButton *actionButton() const { return m_action; }

private:
    void render();

    QPointer<QuorvaneApi> m_api;
    QString m_memberId;
    bool m_editable;
    std::optional<QString> m_plate;
    std::optional<QString> m_error;
    bool m_busy = false;
    // Counts the loads started: only the latest one's answer is shown.
    quint64 m_loadSerial = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    QLabel *m_title = nullptr;
    QLabel *m_plateLabel = nullptr;
    QToolButton *m_action = nullptr;
    QProgressBar *m_spinner = nullptr;
    QLabel *m_errorLabel = nullptr;
};

} // namespace quorvane
