#pragma once

// The parts of a stop step that the trip detail and the day cards share: the carta de porte check before a loading
// starts, and the progress request.

#include <QJsonObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

class QWidget;

namespace quorvane {

class QuorvaneApi;

enum class CartaCheck {
    Record, // a carta exists, the step needs none, or the driver confirmed a document issued elsewhere
    CreateCarta, // the driver chose to create the carta de porte first: record nothing
    Cancel, // the dialog was dismissed, or the screen closed before it could ask: record nothing
};

// Whether the step at the stop needs the check: the start of a loading.
bool needsCartaCheck(const QJsonObject &stop, const QString &action);

// Reads the trip's issued cartas before the start of a loading and, when there is none, asks the driver over the
// context. `stillShown` tells whether the asking screen is still there after the read.
QCoro::Task<CartaCheck> checkCartaBeforeStep(QWidget *context, QuorvaneApi *api, QString tripId, QJsonObject stop,
    QString action, std::function<bool()> stillShown);

// POST /trips/{trip}/stops/{stop}/progress with the action.
QCoro::Task<> postStopProgress(QuorvaneApi *api, QString tripId, QString stopId, QString action);

} // namespace quorvane
