#pragma once

// The page on which traffic publishes an extra-work offer to the company's drivers: a working day or a number of
// runs on a service day, an optional time window, origin and destination (optionally saved businesses), an optional
// unload day and time, an optional stop of the loaded trailer at a parking, the total price and a description. It
// closes with the backend's answer after publishing; its back control closes it with nothing.

#include "quorvane/office/extra_offer_record.h"

#include <QCoro/QCoroTask>

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace quorvane {

class QuorvaneApi;
class SavedBusinessField;
class StorageLocationPicker;

class ExtraOfferForm : public QWidget
{
    Q_OBJECT
public:
    explicit ExtraOfferForm(QuorvaneApi *api, QWidget *parent = nullptr);

    QCoro::Task<> save();
    void setWorkType(const QString &workType);
    void changeParking(bool on);
    QCoro::Task<> loadParkings();
    QCoro::Task<> chooseServiceDay();
    QCoro::Task<> chooseDeliveryDay();
    QCoro::Task<> chooseDeliveryTime();
    QCoro::Task<> chooseTime(bool start);
    // Picks a parking choice as the parking picker does.
    void pickParking(const QJsonObject &choice);

    // State, for tests and the pickers.
    ExtraOfferInput input() const;
    QDate serviceDate() const { return m_serviceDate; }
    void setServiceDate(const QDate &day);
    void setTimes(std::optional<QTime> start, std::optional<QTime> end);
    void setDelivery(std::optional<QDate> day, std::optional<QTime> time);
    bool publishing() const { return m_publishing; }
    QString error() const { return m_error; }
    const QList<QJsonObject> &parkings() const { return m_parkings; }

private:
    bool validate();
    void render();
    QLabel *fieldError(const QString &objectName);

    QPointer<QuorvaneApi> m_api;
    QString m_workType = QStringLiteral("jornada");
    QDate m_serviceDate;
    std::optional<QTime> m_startTime;
    std::optional<QTime> m_endTime;
    std::optional<QDate> m_deliveryDate;
    std::optional<QTime> m_deliveryTime;
    bool m_parkingMode = false;
    std::optional<QString> m_parkingPinId;
    std::optional<QJsonObject> m_originBusiness;
    std::optional<QJsonObject> m_destinationBusiness;
    QList<QJsonObject> m_parkings;
    bool m_publishing = false;
    bool m_settingParking = false;
    QString m_error;

    QPushButton *m_byDay = nullptr;
    QPushButton *m_byRuns = nullptr;
    QLineEdit *m_title = nullptr;
    QPushButton *m_serviceButton = nullptr;
    QPushButton *m_fromButton = nullptr;
    QPushButton *m_toButton = nullptr;
    QPushButton *m_clearTimes = nullptr;
    QWidget *m_runsRow = nullptr;
    QLineEdit *m_runCount = nullptr;
    QLabel *m_runCountError = nullptr;
    SavedBusinessField *m_origin = nullptr;
    QLabel *m_originError = nullptr;
    SavedBusinessField *m_destination = nullptr;
    QLabel *m_destinationError = nullptr;
    QPushButton *m_deliveryButton = nullptr;
    QPushButton *m_deliveryTimeButton = nullptr;
    QPushButton *m_clearDelivery = nullptr;
    QCheckBox *m_parkingSwitch = nullptr;
    QWidget *m_parkingSection = nullptr;
    StorageLocationPicker *m_parkingPicker = nullptr;
    QLineEdit *m_parkingName = nullptr;
    QLabel *m_parkingNameError = nullptr;
    QLineEdit *m_parkingAddress = nullptr;
    QLineEdit *m_price = nullptr;
    QLabel *m_priceError = nullptr;
    QPlainTextEdit *m_description = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_publish = nullptr;
};

} // namespace quorvane
