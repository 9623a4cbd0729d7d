#pragma once

// The temporary deposit of a trip's loaded trailer: the card on the trip (what the deposit is, with the driver's
// store, cancel and collect actions and the start of a new one) and the driver's start page.

#include <QCoro/QCoroTask>

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace quorvane {

class QuorvaneApi;
class StorageLocationPicker;

class TrailerDepositCard : public QWidget
{
    Q_OBJECT
public:
    TrailerDepositCard(QuorvaneApi *api, const QJsonObject &trip, std::function<QCoro::Task<>()> onChanged,
        bool driverActions, QWidget *parent = nullptr);
    ~TrailerDepositCard() override;

    // The host's new trip object: the held deposit stays while the deposit's `id` and `state` are unchanged.
    void setTrip(const QJsonObject &trip);
    // The deposit shown: the held one, else the trip's.
    std::optional<QJsonObject> record() const;
    QCoro::Task<> action(QString action);
    QCoro::Task<> start();
    bool busy() const { return m_busy; }
    std::optional<QString> error() const { return m_error; }
    // The texts shown, in order (for tests).
    QStringList texts() const;
    QList<QPushButton *> buttons() const;

private:
    void render();

    QPointer<QuorvaneApi> m_api;
    QJsonObject m_trip;
    std::function<QCoro::Task<>()> m_onChanged;
    bool m_driverActions;
    std::optional<QJsonObject> m_held;
    bool m_busy = false;
    bool m_starting = false;
    std::optional<QString> m_error;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    QWidget *m_body = nullptr;
};

class DepositStartPage : public QWidget
{
    Q_OBJECT
public:
    DepositStartPage(QuorvaneApi *api, const QJsonObject &trip, QWidget *parent = nullptr);
    ~DepositStartPage() override;

    QCoro::Task<> loadPins();
    QCoro::Task<> save();
    void choose(const QJsonObject &choice);

    QLineEdit *plateField() const { return m_plate; }
    QLineEdit *nameField() const { return m_name; }
    QPlainTextEdit *addressField() const { return m_address; }
    QPlainTextEdit *reasonField() const { return m_reason; }
    QCheckBox *loadedBox() const { return m_loaded; }
    QPushButton *saveButton() const { return m_save; }
    std::optional<QString> pinId() const { return m_pinId; }
    std::optional<QString> error() const { return m_error; }
    bool busy() const { return m_busy; }

private:
    void render();

    QPointer<QuorvaneApi> m_api;
    QJsonObject m_trip;
    QList<QJsonObject> m_choices;
    std::optional<QString> m_pinId;
    std::optional<QString> m_error;
    bool m_busy = false;
    bool m_filling = false;
    bool m_closed = false;

    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QLabel *m_plateLabel = nullptr;
    QLineEdit *m_plate = nullptr;
    StorageLocationPicker *m_picker = nullptr;
    QLabel *m_nameLabel = nullptr;
    QLineEdit *m_name = nullptr;
    QLabel *m_addressLabel = nullptr;
    QPlainTextEdit *m_address = nullptr;
    QLabel *m_reasonLabel = nullptr;
    QPlainTextEdit *m_reason = nullptr;
    QCheckBox *m_loaded = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_save = nullptr;
    QLabel *m_barTitle = nullptr;
};

} // namespace quorvane
