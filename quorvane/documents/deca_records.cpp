/*
 * Prepares what a DeCA page and its form show and send, through free functions that share no
 * changing state. Going out, a DecaFormInput passes checkDecaForm first, and decaIssueFields then
 * turns the same trimmed texts into JSON without repeating the range checks. Coming back,
 * decaRefusedKeys finds the fields a refusal concerns and decaRefusalMessage adds their labels.
 * The table in decaFormFields ties these steps together: its order sorts the labels in messages,
 * and its keys decide which texts are sent and which names in a refusal are recognised. Version
 * lists are split per shipment, and DecaPaths builds the backend paths of both modes.
 */
#include "quorvane/documents/deca_records.h"

#include "quorvane/api/api_path.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include <cmath>

namespace quorvane {

namespace {

// The same text is the default argument of DeCAPage::showIssueForm, so a record without a
// reference and a form opened without one meet under one key. Change both together.
const QString principal = QStringLiteral("principal");

// Lengths count UTF-16 units of the trimmed text, as QString::size does, so a character outside
// the basic plane counts as two.
struct Limit
{
    // Must match a key of decaFormFields; otherwise its label is empty and it sorts behind the
    // known fields.
    const char *key;
    int length;
};

// Minimum lengths, in the order the form reports them.
const Limit minimums[] = { { "contractual_shipper_name", 2 }, { "contractual_shipper_tax_id", 4 },
    { "contractual_shipper_address", 5 }, { "actual_carrier_name", 2 }, { "actual_carrier_tax_id", 4 }, { "origin", 2 },
    { "destination", 2 }, { "cargo_description", 3 }, { "tractor_plate", 4 }, { "driver_identity_number", 1 } };

// Maximum lengths: the form's order, the telephone before the identity number.
const Limit maximums[] = { { "trip_reference", 80 }, { "driver_name", 160 }, { "driver_telephone", 40 },
    { "driver_identity_number", 24 }, { "consignee_address", 320 }, { "contractual_shipper_name", 160 },
    { "contractual_shipper_tax_id", 32 }, { "contractual_shipper_address", 250 }, { "actual_carrier_name", 160 },
    { "actual_carrier_tax_id", 32 }, { "actual_carrier_address", 320 }, { "loading_business_name", 160 },
    { "loading_business_tax_id", 32 }, { "origin", 250 }, { "destination", 250 }, { "cargo_description", 250 },
    { "cargo_package_unit", 40 }, { "cargo_alternative_unit", 40 }, { "tractor_plate", 24 }, { "trailer_plate", 24 },
    { "special_circulation_authorization", 100 }, { "consignee_name", 160 }, { "additional_notes", 500 } };

// Keys sent as JSON numbers. The package count is handled before this list is consulted, because
// it must be a whole number.
const QStringList numericKeys { QStringLiteral("cargo_weight_kg"), QStringLiteral("cargo_package_count"),
    QStringLiteral("cargo_alternative_quantity") };

// A key missing from the map reads as an empty text, so missing and blank entries are treated
// alike.
QString trimmed(const DecaFormInput &input, const QString &key)
{
    return input.texts.value(key).trimmed();
}

// A key without a form field, such as transport_date, gets the list's size and so sorts after the
// known ones.
int formIndex(const QString &key)
{
    const QList<DecaFieldSpec> &fields = decaFormFields();
    for (int i = 0; i < fields.size(); ++i)
        if (key == QLatin1String(fields[i].key))
            return i;
    return int(fields.size());
}

// Works on its own copy, so the caller's list keeps the order in which the keys were found.
QStringList inFormOrder(QStringList keys)
{
    // Keys without a field share one index; the stable sort keeps them in their given order.
    std::stable_sort(
        keys.begin(), keys.end(), [](const QString &a, const QString &b) { return formIndex(a) < formIndex(b); });
    return keys;
}

QString idText(const QString &value)
{
    return ApiPath::segment(value);
}

} // namespace

// Only an absent or null reference falls back; an empty text is not replaced by "principal".
QString decaShipmentKey(const QJsonObject &version)
{
    const QJsonValue ref = version.value(QStringLiteral("shipment_ref"));
    if (ref.isUndefined() || ref.isNull())
        return principal;
    return jsonText(ref);
}

// Two passes over the object elements: the first picks one version per shipment, the second
// collects the rest. Versions A2, B1, A1 of shipments A and B give current A2, B1 and previous A1.
DecaVersionSplit splitDecaVersions(const QJsonArray &list)
{
    DecaVersionSplit split;
    QStringList seen;
    QStringList currentIds;
    QList<QJsonObject> versions;
    for (const QJsonValue &value : list)
        if (value.isObject())
            versions.append(value.toObject());
    for (const QJsonObject &version : versions) {
        const QString key = decaShipmentKey(version);
        if (seen.contains(key))
            continue;
        seen.append(key);
        split.current.append(version);
        currentIds.append(jsonText(version.value(QStringLiteral("id"))));
    }
    // Membership is decided by the id's text, not by the shipment, so the split relies on ids
    // being present and distinct. A current record listed a second time under the same id does not
    // appear among the previous ones.
    for (const QJsonObject &version : versions)
        if (!currentIds.contains(jsonText(version.value(QStringLiteral("id")))))
            split.previous.append(version);
    return split;
}

QString DecaPaths::base() const
{
    if (!manual)
        return QStringLiteral("/trips/") + idText(tripId) + QStringLiteral("/deca");
    // Before the first issue a manual document has no root, so its path carries no id.
    if (!rootId)
        return QStringLiteral("/manual-deca");
    return QStringLiteral("/manual-deca/") + idText(*rootId);
}

// In manual mode the root travels in the query rather than in the path, as in
// /manual-deca/draft?root_id=7. A root takes precedence: with both ids set, the member is not
// sent.
QString DecaPaths::draftPath() const
{
    if (!manual)
        return base() + QStringLiteral("/draft");
    QString path = QStringLiteral("/manual-deca/draft");
    if (rootId)
        path += QStringLiteral("?root_id=") + ApiPath::query(*rootId);
    else if (memberId)
        path += QStringLiteral("?member_id=") + ApiPath::query(*memberId);
    return path;
}

// Version 9 is /trips/5/deca/9 for trip 5 and /manual-deca/3/versions/9 for manual root 3.
QString DecaPaths::documentPath(const QString &versionId) const
{
    return base() + (manual ? QStringLiteral("/versions/") : QStringLiteral("/")) + idText(versionId);
}

// Only a manual document that already has a root posts to /revisions; a trip posts its first issue
// and its later ones to the same base path.
QString DecaPaths::issuePath() const
{
    if (manual && rootId)
        return base() + QStringLiteral("/revisions");
    return base();
}

QString makeDecaRequestId()
{
    QString id;
    QRandomGenerator *random = QRandomGenerator::system();
    // The upper bound is exclusive, so each draw is one byte from 0 to 255. Padding to two digits
    // keeps the length fixed: 10 becomes "0a".
    for (int i = 0; i < 16; ++i)
        id += QStringLiteral("%1").arg(random->bounded(256), 2, 16, QLatin1Char('0'));
    return id;
}

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. Labels are functions so that translation runs when a label is asked for, not when
// the list is built. A key added here is also sent by decaIssueFields.
const QList<DecaFieldSpec> &decaFormFields()
{
    static const QList<DecaFieldSpec> fields {
        { "trip_reference", [] { return quorvane::tr("Referencia del viaje"); } },
        { "driver_name", [] { return quorvane::tr("Nombre del conductor"); } },
        { "driver_identity_number", [] { return quorvane::tr("DNI / NIE (obligatorio)"); } },
        { "driver_telephone", [] { return quorvane::tr("Teléfono del conductor"); } },
        { "consignee_address", [] { return quorvane::tr("Dirección del destinatario"); } },
        { "contractual_shipper_name", [] { return quorvane::tr("Nombre del cargador contractual"); } },
        { "contractual_shipper_tax_id", [] { return quorvane::tr("NIF del cargador"); } },
        { "contractual_shipper_address", [] { return quorvane::tr("Domicilio del cargador"); } },
        { "actual_carrier_name", [] { return quorvane::tr("Transportista efectivo"); } },
        { "actual_carrier_tax_id", [] { return quorvane::tr("NIF del transportista"); } },
        { "actual_carrier_address", [] { return quorvane::tr("Domicilio del transportista"); } },
        { "loading_business_name", [] { return quorvane::tr("Empresa en el punto de carga"); } },
        { "loading_business_tax_id", [] { return quorvane::tr("NIF de la empresa de carga (opcional)"); } },
        { "origin", [] { return quorvane::tr("Lugar de carga / origen"); } },
        { "destination", [] { return quorvane::tr("Lugar de entrega / destino"); } },
        { "cargo_description", [] { return quorvane::tr("Naturaleza de la mercancía"); } },
        { "cargo_weight_kg", [] { return quorvane::tr("Peso en kg (si se conoce)"); } },
        { "cargo_package_count", [] { return quorvane::tr("Número de palés / bultos"); } },
        { "cargo_package_unit", [] { return quorvane::tr("Unidad de embalaje"); } },
        { "cargo_alternative_quantity", [] { return quorvane::tr("Cantidad alternativa (si no hay peso)"); } },
        { "cargo_alternative_unit", [] { return quorvane::tr("Unidad alternativa, p. ej. palés"); } },
        { "tractor_plate", [] { return quorvane::tr("Matrícula tractora"); } },
        { "trailer_plate", [] { return quorvane::tr("Matrícula semirremolque (si existe)"); } },
        { "special_circulation_authorization", [] { return quorvane::tr("Autorización especial (si aplica)"); } },
        { "consignee_name", [] { return quorvane::tr("Destinatario (opcional)"); } },
        { "additional_notes", [] { return quorvane::tr("Observaciones (opcional)"); } },
    };
    return fields;
}

QString decaFieldLabel(const QString &key)
{
    for (const DecaFieldSpec &field : decaFormFields())
        if (key == QLatin1String(field.key))
            return field.label();
    return {};
}

QString decaFieldText(const QJsonObject &fields, const QString &key)
{
    return jsonText(fields.value(key));
}

std::optional<double> decaNumber(const QString &text)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QString plain = text.trimmed();
    plain.remove(space);
    plain.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = plain.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

// The groups run in a fixed order and the first failing one returns, so later problems show only
// once earlier ones are corrected. The two length groups gather all their failing keys before
// returning; the later checks report a single key.
std::optional<DecaCheckFailure> checkDecaForm(const DecaFormInput &input)
{
    const QString review = quorvane::tr("Revisa los datos del formulario.");
    QStringList short_;
    // Every minimum is at least 1, so this table also serves as the list of required fields.
    for (const Limit &limit : minimums)
        if (trimmed(input, QLatin1String(limit.key)).size() < limit.length)
            short_.append(QLatin1String(limit.key));
    if (!short_.isEmpty()) {
        QStringList labels;
        // Only the labels are sorted; the returned keys keep the table's order. The identity
        // number is last in the table, yet its label comes first.
        for (const QString &key : inFormOrder(short_))
            labels.append(decaFieldLabel(key));
        const QString head = short_.contains(QStringLiteral("driver_identity_number"))
            ? quorvane::tr("Completa el DNI/NIE del conductor en su perfil.")
            : review;
        return DecaCheckFailure { short_, head + QLatin1Char('\n') + labels.join(QStringLiteral(" · ")) };
    }
    QStringList long_;
    for (const Limit &limit : maximums)
        if (trimmed(input, QLatin1String(limit.key)).size() > limit.length)
            long_.append(QLatin1String(limit.key));
    if (!long_.isEmpty()) {
        QStringList lines { review };
        // Sorting carries only the keys, so each limit is looked up again for its line, for
        // example "Matrícula tractora ≤ 24".
        for (const QString &key : inFormOrder(long_))
            for (const Limit &limit : maximums)
                if (key == QLatin1String(limit.key))
                    lines.append(decaFieldLabel(key) + QStringLiteral(" ≤ ") + QString::number(limit.length));
        return DecaCheckFailure { long_, lines.join(QLatin1Char('\n')) };
    }
    const QString countText = trimmed(input, QStringLiteral("cargo_package_count"));
    if (!countText.isEmpty()) {
        bool ok = false;
        // Whole numbers only: "12,5" fails to parse, and so do digits grouped with points.
        const qlonglong count = countText.toLongLong(&ok);
        if (!ok || count < 1 || count > 1000000)
            return DecaCheckFailure { { QStringLiteral("cargo_package_count") },
                quorvane::tr("Indica un número de palés válido.") };
        // The unit is required only once a count is given.
        if (trimmed(input, QStringLiteral("cargo_package_unit")).isEmpty())
            return DecaCheckFailure { { QStringLiteral("cargo_package_unit") },
                quorvane::tr("Indica la unidad de los palés o bultos.") };
    }
    const QString measure = quorvane::tr("Indica el peso o una magnitud alternativa de la mercancía.");
    const QString weightText = trimmed(input, QStringLiteral("cargo_weight_kg"));
    const std::optional<double> weight = decaNumber(weightText);
    // Emptiness is tested on the text because decaNumber gives none for both blank and unreadable
    // input, and only the latter is an error here. Zero is refused, 1000000 is accepted.
    if (!weightText.isEmpty() && !(weight && std::isfinite(*weight) && *weight > 0 && *weight <= 1000000))
        return DecaCheckFailure { { QStringLiteral("cargo_weight_kg") }, measure };
    const QString alternativeText = trimmed(input, QStringLiteral("cargo_alternative_quantity"));
    const std::optional<double> alternative = decaNumber(alternativeText);
    // There is no upper bound here, so isfinite is what stops a typed "inf".
    if (!alternativeText.isEmpty() && !(alternative && std::isfinite(*alternative) && *alternative > 0))
        return DecaCheckFailure { { QStringLiteral("cargo_alternative_quantity") }, measure };
    const bool hasUnit = !trimmed(input, QStringLiteral("cargo_alternative_unit")).isEmpty();
    // Without a weight, both the alternative quantity and its unit are needed. A quantity of 12
    // without a unit marks the unit; a unit alone, or nothing, marks the weight.
    if (weightText.isEmpty() && !(!alternativeText.isEmpty() && hasUnit))
        return DecaCheckFailure { { alternativeText.isEmpty() ? QStringLiteral("cargo_weight_kg")
                                                              : QStringLiteral("cargo_alternative_unit") },
            measure };
    if (input.revision && input.revisionReason.trimmed().isEmpty())
        return DecaCheckFailure { { decaRevisionReasonKey }, quorvane::tr("Motivo obligatorio del cambio") };
    return std::nullopt;
}

// Expects input that passed checkDecaForm. Each form key is present in the result, blank ones as
// null, so a cleared field is sent explicitly rather than left out.
QJsonObject decaIssueFields(const DecaFormInput &input)
{
    QJsonObject fields;
    for (const DecaFieldSpec &field : decaFormFields()) {
        const QString key = QLatin1String(field.key);
        const QString text = trimmed(input, key);
        if (text.isEmpty()) {
            fields.insert(key, QJsonValue::Null);
        } else if (key == QLatin1String("cargo_package_count")) {
            // A double holds each count up to the checked limit of 1000000 exactly.
            fields.insert(key, double(text.toLongLong()));
        } else if (numericKeys.contains(key)) {
            const std::optional<double> value = decaNumber(text);
            fields.insert(key, value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null));
        } else {
            fields.insert(key, text);
        }
    }
    // An invalid date becomes an empty text here, not null.
    fields.insert(decaTransportDateKey, input.transportDate.toString(QStringLiteral("yyyy-MM-dd")));
    fields.insert(QStringLiteral("parking_guarded_confirmed"), input.parkingGuardedConfirmed);
    return fields;
}

// An array of validation errors takes precedence over the text: once it is present its result is
// returned, even when it marks nothing.
QStringList decaRefusedKeys(const std::optional<QJsonObject> &detail, const QString &text)
{
    QStringList known;
    for (const DecaFieldSpec &field : decaFormFields())
        known.append(QLatin1String(field.key));
    known << decaTransportDateKey << decaRevisionReasonKey;
    QStringList marked;
    const QJsonValue errors = detail ? detail->value(QStringLiteral("validation_errors")) : QJsonValue();
    if (errors.isArray()) {
        for (const QJsonValue &value : errors.toArray()) {
            if (!value.isObject())
                continue;
            const QJsonObject entry = value.toObject();
            // Entries may name the place under either key; if neither holds an array, the loop
            // below has nothing to read.
            QJsonValue location = entry.value(QStringLiteral("location"));
            if (!location.isArray())
                location = entry.value(QStringLiteral("loc"));
            // Path parts that are not form keys are skipped, so ["body", "fields", "origin"] marks
            // only origin.
            for (const QJsonValue &part : location.toArray()) {
                const QString key = jsonText(part);
                if (known.contains(key) && !marked.contains(key))
                    marked.append(key);
            }
            const QString message
                = jsonText(entry.value(QStringLiteral("message"))) + jsonText(entry.value(QStringLiteral("msg")));
            // The wording counts only while no entry so far has marked a key. A message with both
            // "peso" and "palés" marks just the weight, because the next test then finds the list
            // filled.
            if (marked.isEmpty() && message.contains(QStringLiteral("peso")))
                marked.append(QStringLiteral("cargo_weight_kg"));
            if (marked.isEmpty() && message.contains(QStringLiteral("palés")))
                marked.append(QStringLiteral("cargo_package_unit"));
        }
        return marked;
    }
    // Unlike the hints above, these two are independent, so one text can mark both keys.
    if (text.contains(QStringLiteral("DNI/NIE")))
        marked.append(QStringLiteral("driver_identity_number"));
    if (text.contains(QStringLiteral("fecha")))
        marked.append(decaTransportDateKey);
    return marked;
}

QString decaRefusalMessage(const QString &shownText, const QStringList &keys)
{
    QStringList labels;
    for (const QString &key : inFormOrder(keys))
        if (const QString label = decaFieldLabel(key); !label.isEmpty())
            labels.append(label);
    // The date and the revision reason have no form label, so a refusal naming only those leaves
    // the text unchanged.
    if (labels.isEmpty())
        return shownText;
    return shownText + QLatin1Char('\n') + labels.join(QStringLiteral(" · "));
}

QDate clampDecaDay(const QDate &day)
{
    // An invalid date compares below valid ones, so clamping it would turn "no date" into the
    // first day.
    if (!day.isValid())
        return day;
    return std::clamp(day, decaFirstDay, decaLastDay);
}

// Only an absent or null public_url moves on to download_url; an empty or non-https one is still
// chosen, and decaQrShown then returns false.
QString decaQrTarget(const QJsonObject &version)
{
    for (const char *key : { "public_url", "download_url" }) {
        const QJsonValue value = version.value(QLatin1String(key));
        if (!value.isUndefined() && !value.isNull())
            return jsonText(value);
    }
    return {};
}

// The comparison is case-sensitive, and a version without a target gives an empty text and so
// false.
bool decaQrShown(const QJsonObject &version)
{
    return decaQrTarget(version).startsWith(QStringLiteral("https://"));
}

// Values are compared as text. A draft without a value cannot signal a change, but a draft
// telephone that the version lacks does.
bool decaProfileChanged(const QJsonObject &draftFields, const QJsonObject &versionFields)
{
    for (const char *key : { "driver_name", "driver_identity_number", "driver_telephone", "actual_carrier_name",
             "actual_carrier_tax_id" }) {
        const QJsonValue draft = draftFields.value(QLatin1String(key));
        if (draft.isUndefined() || draft.isNull())
            continue;
        if (jsonText(draft) != jsonText(versionFields.value(QLatin1String(key))))
            return true;
    }
    return false;
}

} // namespace quorvane
