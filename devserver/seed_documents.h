#pragma once

// The cartas de porte (DeCA) of the demo: versions of trips and of manual documents, kept beside the seed data.

#include <QByteArray>
#include <QDateTime>
#include <QStringList>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

namespace quorvane::devserver {

class DevServer;

struct DecaVersion
{
    int id = 0;
    int companyId = 0;
    int tripId = 0; // 0 for a manual document
    int rootId = 0; // manual documents: the first version's id
    int memberId = 0; // manual documents: the member it is issued for
    QString shipmentRef; // empty: the main shipment
    int revision = 1;
    QJsonObject fields;
    QString requestId;
    QString reason;
    QDateTime createdAt;
    int pages = 1;
};

struct DecaStore
{
    QList<DecaVersion> versions; // in issue order
    QSet<int> seededTrips;
    int nextId = 501;
    bool seeded = false;
    bool notesSeeded = false;
};

// The store of one server, seeded on first use: the manual document of `conductora`; a trip's versions are
// seeded the first time the trip's list is read.
DecaStore &decaStore(DevServer &server);
// Adds the demo versions of a trip that the seed marks as having a carta de porte.
void seedTripDecas(DevServer &server, int tripId);
// The demo fields of a trip's carta: the trip, its driver and the company.
QJsonObject demoDecaFields(DevServer &server, int tripId, int memberId);

// A PDF of A4 pages with the lines on each page and, when given, a QR code of `qrText` on the first page.
QByteArray simplePdf(const QStringList &lines, int pages, const QString &qrText = {});
// The PNG image of page `page` (from 1) of a PDF, as Qt Pdf renders it.
QByteArray pagePng(const QByteArray &pdf, int page);
// The demo photo of a delivery note.
QByteArray demoDeliveryNoteJpeg();
// Adds the demo delivery notes (a PDF and a photo) once.
void seedTripDocuments(DevServer &server);

} // namespace quorvane::devserver
