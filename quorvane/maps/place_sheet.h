#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>

namespace quorvane {

class QuorvaneApi;

// What the signed-in member may do with places.
struct PlaceRights
{
    bool traffic = false;
    bool canEditPins = false;
};

// The profile's `can_create_pins` when it is a boolean; otherwise true for traffic members; otherwise the right to
// edit places.
bool canCreatePins(const QJsonObject &profile, bool traffic);
// `can_edit_pins` is true.
bool canEditPins(const QJsonObject &profile);
// The place's `can_edit_details` is true; else its `can_edit` is true and the member may edit places or the place
// `can_automate`.
bool mayEditPin(const QJsonObject &pin, bool canEditPins);

// The sheet's actions, each handed the place. The sheet closes before running all but the zone events.
struct PlaceSheetActions
{
    std::function<void(QString path, QString title)> openZoneEvents;
    std::function<void(QJsonObject)> openFacilityAreas;
    std::function<void(QJsonObject)> openDeposits;
    std::function<void(QJsonObject)> edit;
    std::function<void(QJsonObject)> editDetails;
    std::function<void(QJsonObject)> remove;
    std::function<void(QJsonObject)> share;
    std::function<void(QString)> showError;
};

// The content of a place's sheet: title, address, other names, notes, the actions the member's rights allow, and
// the directions and share links.
class PlaceSheet : public QWidget
{
    Q_OBJECT
public:
    PlaceSheet(QJsonObject pin, PlaceRights rights, PlaceSheetActions actions, QWidget *parent = nullptr);

    // The object names of the action buttons offered for a place, in order.
    static QStringList offeredActions(const QJsonObject &pin, PlaceRights rights);

private:
    void closeThen(const std::function<void(QJsonObject)> &action);

    QJsonObject m_pin;
    PlaceSheetActions m_actions;
};

// The sheet that sends a place to one of the company's active drivers and contractors: one request at a time per
// driver, and the same client id for every try to the same driver while the sheet is open (so a retry is never
// delivered twice).
class PlaceDistributionSheet : public QWidget
{
    Q_OBJECT
public:
    PlaceDistributionSheet(QuorvaneApi *api, QJsonObject pin, const QJsonArray &members,
        std::function<void(QString)> showMessage, QWidget *parent = nullptr);

    QCoro::Task<> distribute(QJsonObject member);
    // The client id of the sends to a driver (made on first use).
    QString clientIdFor(const QString &memberId);
    bool inFlight(const QString &memberId) const { return m_inFlight.contains(memberId); }

private:
    QPointer<QuorvaneApi> m_api;
    QJsonObject m_pin;
    std::function<void(QString)> m_showMessage;
    QSet<QString> m_inFlight;
    QHash<QString, QString> m_clientIds;
};

// Opens the distribution sheet; with no members it shows "No hay conductores disponibles." instead.
QCoro::Task<> sharePlace(
    QWidget *context, QuorvaneApi *api, QJsonObject pin, QJsonArray members, std::function<void(QString)> showMessage);

// Opens the place's sheet at the bottom of the context's window; ends when the sheet closes.
QCoro::Task<> showPlaceSheet(QWidget *context, QJsonObject pin, PlaceRights rights, PlaceSheetActions actions);

} // namespace quorvane
