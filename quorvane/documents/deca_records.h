#pragma once

#include <QDate>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvane {

// The carta de porte (DeCA) of a trip or of a manual document: the version records, the form's keys and limits,
// the checks of a filled form and the backend paths of both modes.

// The shipment key of a version: its `shipment_ref` as text, "principal" when absent.
QString decaShipmentKey(const QJsonObject &version);

struct DecaVersionSplit
{
    QList<QJsonObject> current; // the first version met per shipment, in the order the shipments first appear
    QList<QJsonObject> previous; // every other listed version, in list order
};
// Only object elements of the list are read; the backend's order decides which version is current.
DecaVersionSplit splitDecaVersions(const QJsonArray &list);

// The paths of one DeCA page. Every id enters a path as one percent-encoded segment.
struct DecaPaths
{
    bool manual = false;
    QString tripId;
    std::optional<QString> rootId;
    std::optional<QString> memberId;

    // Trip mode /trips/{id}/deca; manual mode "/manual-deca", or /manual-deca/{root} once there is a root.
    QString base() const;
    QString draftPath() const;
    QString documentPath(const QString &versionId) const;
    // POST target of an issue or a revision.
    QString issuePath() const;
    // No list request: a manual document without a root, or a trip record without its id, has no versions yet.
    bool hasList() const { return manual ? rootId.has_value() : !tripId.isEmpty(); }
};

// 16 bytes from the system's secure random source as 32 lower-case hexadecimal digits.
QString makeDecaRequestId();

// The 26 keys the form edits, in the form's order, with their (untranslated) labels.
struct DecaFieldSpec
{
    const char *key;
    QString (*label)();
};
const QList<DecaFieldSpec> &decaFormFields();
QString decaFieldLabel(const QString &key); // translated; empty for keys without a field
inline const QString decaTransportDateKey = QStringLiteral("transport_date");
inline const QString decaRevisionReasonKey = QStringLiteral("revision_reason");

// A value of a draft or a saved version as the form shows it: numbers and texts as text, null and absent empty.
QString decaFieldText(const QJsonObject &fields, const QString &key);

// A decimal as typed: trimmed, white space removed, commas read as points.
std::optional<double> decaNumber(const QString &text);

// The entries of one filled form.
struct DecaFormInput
{
    QMap<QString, QString> texts; // by key
    QDate transportDate;
    bool parkingGuardedConfirmed = false;
    bool revision = false;
    QString revisionReason;
};

// The first failing check of a filled form (the review box is checked before): the keys to mark in the order
// found, and the translated message. None when the form may be sent.
struct DecaCheckFailure
{
    QStringList keys;
    QString message;
};
std::optional<DecaCheckFailure> checkDecaForm(const DecaFormInput &input);

// The `fields` object of the issue: trimmed texts or null, the three numbers or null, the day as YYYY-MM-DD.
QJsonObject decaIssueFields(const DecaFormInput &input);

// Marks the keys that a refused issue names: the `validation_errors` locations of its detail, else words of its
// text. Keys in the order found.
QStringList decaRefusedKeys(const std::optional<QJsonObject> &detail, const QString &text);

// The message shown for a refusal: the text, then the labels of the marked fields in form order.
QString decaRefusalMessage(const QString &shownText, const QStringList &keys);

// A day offered in the transport date picker.
inline const QDate decaFirstDay { 2024, 1, 1 };
inline const QDate decaLastDay { 2036, 1, 1 };
QDate clampDecaDay(const QDate &day);

// The QR target of a version: `public_url`, else `download_url`; shown only for https addresses.
QString decaQrTarget(const QJsonObject &version);
bool decaQrShown(const QJsonObject &version);

// The driver and carrier data of the profile differ from the first version's: a non-null draft value that is not
// the version's.
bool decaProfileChanged(const QJsonObject &draftFields, const QJsonObject &versionFields);

} // namespace quorvane
