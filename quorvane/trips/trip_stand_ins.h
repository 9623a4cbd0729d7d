#pragma once

// The places where the trip screens embed or open parts of later features: each shows its translated title and one
// translated button per callback it is handed, so the screens' wiring can be walked until the feature exists.

#include <QString>
#include <QVariantHash>

#include <QCoro/QCoroTask>

#include <functional>

class QWidget;

namespace quorvane {

class QuorvaneApi;

struct StandInAction
{
    QString labelKey; // translated when shown
    std::function<void()> run;
};

// An embedded part: a framed title and its buttons.
QWidget *featureStandIn(const QString &objectName, const QString &titleKey, const QList<StandInAction> &actions = {});

// Pushes a page of a later feature over the context with the values it is handed; ends when it closes.
QCoro::Task<> pushTripStandIn(QWidget *context, QuorvaneApi *api, QString objectName, QString titleKey,
    QVariantHash values = {}, QList<StandInAction> actions = {});

} // namespace quorvane
