#pragma once

// The driver's two trailer buttons under the day's header: "Soltar remolque" leaves the coupled trailer (at the
// detected place, for loading at a dock, or at the roadside) and "Llevar remolque" opens the pickup page. A roadside
// drop or a drop for loading whose request got no definite answer is held and sent again unchanged by the next press.

#include <QCoro/QCoroTask>

#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace quorvane {

class QuorvaneApi;

class TrailerHandoverActions : public QWidget
{
    Q_OBJECT
public:
    TrailerHandoverActions(QuorvaneApi *api, std::function<QCoro::Task<>()> onChanged, QWidget *parent = nullptr);
    ~TrailerHandoverActions() override;

    QCoro::Task<> take();
    QCoro::Task<> drop();

    bool busy() const { return m_busy; }
    std::optional<QString> error() const { return m_error; }
    std::optional<QJsonObject> pendingDrop() const { return m_pendingDrop; }
    QPushButton *dropButton() const { return m_dropButton; }
    QPushButton *takeButton() const { return m_takeButton; }

private:
    void render();
    QCoro::Task<QJsonObject> send(QJsonObject body);

    QPointer<QuorvaneApi> m_api;
    std::function<QCoro::Task<>()> m_onChanged;
    bool m_busy = false;
    std::optional<QString> m_error;
    std::optional<QJsonObject> m_pendingDrop;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    QPushButton *m_dropButton = nullptr;
    QPushButton *m_takeButton = nullptr;
    QLabel *m_errorLabel = nullptr;
};

} // namespace quorvane
