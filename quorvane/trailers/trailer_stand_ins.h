#pragma once

// The pages of the trailer screens that come later (the place editors): each shows its translated title and one
// translated button per way it can close, and hands its opener the result of the button pressed; the values it is
// given are kept as properties.

#include <QCoro/QCoroTask>

#include <QString>
#include <QVariant>
#include <QVariantHash>

#include <functional>

class QWidget;

namespace quorvane {

class QuorvaneApi;

struct TrailerStandInExit
{
    QString labelKey; // translated when shown
    QVariant result; // what the page closes with
    // Run first when given: the page closes only when it ends with true (a later step shown over the page).
    std::function<QCoro::Task<bool>(QWidget *page)> before = {};
};

QCoro::Task<QVariant> pushTrailerStandIn(QWidget *context, QuorvaneApi *api, QString objectName, QString titleKey,
    QVariantHash values, QList<TrailerStandInExit> exits);

} // namespace quorvane
