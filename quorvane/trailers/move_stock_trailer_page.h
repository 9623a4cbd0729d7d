#pragma once

// Moves a trailer of the stock to another parking or dock area, keeping its load state: a preview tells where the
// trailer is recorded and gives a token of its state, the user confirms, and the move is sent with that token. A
// trailer that may only be moved under an incident is handed to the relocation page (an incident is opened on its
// trip first when the backend names only the trip). Closes with the backend's answer.

#include <QCoro/QCoroTask>

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace quorvane {

class QuorvaneApi;
class StorageLocationPicker;

// The parkings and dock areas a trailer of the stock may be placed at (GET "/trailer-stock-moves/destinations"), the
// objects of the answer in its order; without `api` it fails asking to sign in again.
QCoro::Task<QList<QJsonObject>> stockMoveDestinations(QPointer<QuorvaneApi> api);

class MoveStockTrailerPage : public QWidget
{
    Q_OBJECT
public:
    MoveStockTrailerPage(QuorvaneApi *api, QJsonObject trailer, std::optional<QString> initialChoiceId = std::nullopt,
        std::optional<QString> initialDock = std::nullopt, QWidget *parent = nullptr);

    QCoro::Task<> load();
    QCoro::Task<> save();
    void choose(const QJsonObject &choice);
    // The destination whose `choice_id` is the selected one.
    std::optional<QJsonObject> target() const;

    bool loading() const { return m_loading; }
    bool saving() const { return m_saving; }
    QString error() const { return m_error; }
    std::optional<QString> selectedId() const { return m_selectedId; }
    QLineEdit *dockInput() const { return m_dock; }
    QPlainTextEdit *reasonInput() const { return m_reason; }
    QCheckBox *confirmBox() const { return m_confirm; }
    QPushButton *moveButton() const { return m_move; }
    StorageLocationPicker *picker() const { return m_picker; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void render();
    void close(const QVariant &result);

    QPointer<QuorvaneApi> m_api;
    QJsonObject m_trailer;
    QList<QJsonObject> m_destinations;
    std::optional<QString> m_selectedId;
    QString m_error;
    bool m_loading = true;
    bool m_saving = false;

    QLabel *m_title = nullptr;
    QToolButton *m_back = nullptr;
    StorageLocationPicker *m_picker = nullptr;
    QWidget *m_dockBox = nullptr;
    QLabel *m_dockLabel = nullptr;
    QLineEdit *m_dock = nullptr;
    QLabel *m_reasonLabel = nullptr;
    QPlainTextEdit *m_reason = nullptr;
    QCheckBox *m_confirm = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_move = nullptr;
};

} // namespace quorvane
