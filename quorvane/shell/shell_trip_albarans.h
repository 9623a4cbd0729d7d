#pragma once

// Picking the delivery notes (albaranes) that close a trip.

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

class QWidget;

namespace quorvane {

// One picked delivery note.
struct TripAlbaran
{
    QString fileName;
    QString contentType;
    QByteArray bytes;
};

// The content type sent for a delivery note, from its file name's extension: application/pdf, image/jpeg or
// image/png; application/octet-stream for anything else.
QString tripAlbaranContentType(const QString &fileName);

// Lets the user pick delivery notes (pdf, jpg, jpeg or png, several at once) within the picking limits. Empty when
// the user cancelled. Throws FileSelectionException when the selection breaks a limit; a read error passes on.
QCoro::Task<QList<TripAlbaran>> selectTripAlbarans(QWidget *context);

} // namespace quorvane
