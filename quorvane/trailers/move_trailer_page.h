#pragma once

// Corrects the recorded place of a trailer through an open incident: reads the incident's move options (plate,
// suggested reason, allowed places), lets the user pick the place, name the dock, write the reason and optionally
// declare when the trailer was left there, and posts the move to the incident. Closes with the backend's answer.

#include <QCoro/QCoroTask>

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace quorvane {

class QuorvaneApi;
class StorageLocationPicker;

class MoveTrailerPage : public QWidget
{
    Q_OBJECT
public:
    MoveTrailerPage(QuorvaneApi *api, QString incidentId, std::optional<QString> initialChoiceId = std::nullopt,
        std::optional<QString> initialDock = std::nullopt, QWidget *parent = nullptr);

    QCoro::Task<> load();
    QCoro::Task<> save();
    QCoro::Task<> chooseTime();
    QString timeLabel() const;
    void choose(const QJsonObject &choice);
    QList<QJsonObject> choices() const;
    std::optional<QJsonObject> destination() const;

    bool loading() const { return m_loading; }
    bool saving() const { return m_saving; }
    QString error() const { return m_error; }
    std::optional<QJsonObject> options() const { return m_options; }
    std::optional<QDateTime> declared() const { return m_declared; }
    std::optional<QString> selectedId() const { return m_selectedId; }
    QLineEdit *dockInput() const { return m_dock; }
    QPlainTextEdit *reasonInput() const { return m_reason; }
    QCheckBox *parkedBox() const { return m_parked; }
    QPushButton *moveButton() const { return m_move; }
    QPushButton *retryButton() const { return m_retry; }
    QPushButton *timeButton() const { return m_time; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void render();

    QPointer<QuorvaneApi> m_api;
    QString m_incidentId;
    std::optional<QJsonObject> m_options;
    std::optional<QString> m_selectedId;
    std::optional<QDateTime> m_declared;
    QString m_error;
    bool m_loading = true;
    bool m_saving = false;

    QLabel *m_title = nullptr;
    QToolButton *m_back = nullptr;
    QProgressBar *m_progress = nullptr;
    QWidget *m_form = nullptr;
    QLabel *m_plate = nullptr;
    QLabel *m_onlyTraffic = nullptr;
    QLabel *m_noGps = nullptr;
    StorageLocationPicker *m_picker = nullptr;
    QWidget *m_dockBox = nullptr;
    QLabel *m_dockLabel = nullptr;
    QLineEdit *m_dock = nullptr;
    QLabel *m_reasonLabel = nullptr;
    QPlainTextEdit *m_reason = nullptr;
    QPushButton *m_time = nullptr;
    QLabel *m_timeNote = nullptr;
    QCheckBox *m_parked = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_retry = nullptr;
    QPushButton *m_move = nullptr;
};

} // namespace quorvane
