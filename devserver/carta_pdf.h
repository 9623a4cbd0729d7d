#pragma once

// The carta de porte as the backend hands it out: an A4 document laid out for a roadside inspection.

#include "devserver/seed_documents.h"

#include <QByteArray>
#include <QList>
#include <QString>

class QPdfWriter;

namespace quorvane::devserver {

// Sets a writer up for the backend's A4 documents: no margins, one unit per point (595 x 842), Quorvane as creator.
void setUpA4Writer(QPdfWriter &writer);

// The PDF of one version: its number and version, the shipper, carrier, consignee, places, goods, vehicle and driver,
// dates, remarks, the signatures area and the QR code of `verificationUrl` (`qr`: its dark modules row by row). A
// version of several pages continues its remarks on the following ones.
QByteArray cartaDePortePdf(const DecaVersion &version, const QString &verificationUrl, const QList<QList<bool>> &qr);

} // namespace quorvane::devserver
