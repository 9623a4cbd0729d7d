/*
 * Holds the rules of the trip planner: it fills the form from its inputs, reads typed numbers,
 * finds the first problem and builds the request bodies. prepare() must run first, since it
 * creates the two default stops that installSavedStops() relies on when the server has none.
 * firstIssue() then guards saveBody(), which validates nothing itself and replaces unreadable
 * values with null or 0. Stops are shared drafts, and an address keeps its coordinates only while
 * its text is unchanged.
 */
#include "quorvane/planning/trip_plan.h"

#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/planning/shell_offer_card.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

const QString kLoad = QStringLiteral("load");
const QString kUnload = QStringLiteral("unload");

// Blank text becomes an explicit null, so the key stays in the body and an emptied field is sent
// as such.
QJsonValue trimmedOrNull(const QString &text)
{
    const QString t = text.trimmed();
    return t.isEmpty() ? QJsonValue() : QJsonValue(t);
}

QString textOf(const QJsonObject &record, const char *key)
{
    return jsonText(record.value(QLatin1String(key)));
}

std::optional<QDateTime> localTime(const QJsonValue &value)
{
    const auto parsed = parseIsoDateTime(jsonText(value));
    if (!parsed)
        return std::nullopt;
    return parsed->toLocalTime();
}

std::optional<double> number(const QJsonValue &value)
{
    if (value.isDouble())
        return value.toDouble();
    if (value.isString()) {
        bool ok = false;
        const double v = value.toString().trimmed().toDouble(&ok);
        if (ok && std::isfinite(v))
            return v;
    }
    return std::nullopt;
}

// Copies only the free texts; kind, appointment and position have different fallbacks and are set
// by the callers.
void fillTexts(StopDraft &draft, const QJsonObject &stop)
{
    draft.place = textOf(stop, "place");
    draft.businessName = textOf(stop, "business_name");
    draft.businessTaxId = textOf(stop, "business_tax_id");
    draft.reference = textOf(stop, "reference");
    draft.dock = textOf(stop, "dock");
    draft.notes = textOf(stop, "notes");
    draft.warehousePhone = textOf(stop, "warehouse_phone");
}

// A stop without a kind counts as an unloading stop.
QString kindOf(const QJsonObject &stop)
{
    const QString kind = textOf(stop, "kind");
    return kind.isEmpty() ? kUnload : kind;
}

QString nullableNumber(const std::optional<double> &value)
{
    return value ? shortestNumber(*value) : QStringLiteral("null");
}

} // namespace

std::shared_ptr<StopDraft> StopDraft::make(const QString &kind, const QDateTime &appointment)
{
    auto draft = std::make_shared<StopDraft>();
    draft->kind = kind;
    draft->appointment = appointment;
    return draft;
}

// Editing the address invalidates the position without clearing it: after picking "Calle A 1",
// typing "Calle A 12" makes this false, and restoring the text makes it true again. The comparison
// is exact, spaces included.
bool StopDraft::positionHolds() const
{
    return lat && lng && pickedPlace && *pickedPlace == place;
}

// Reads a weight in kilograms, above 0 and up to 100000 inclusive. Which separator is the decimal
// one depends on the separators present, in four cases below; ambiguous or malformed text gives
// none.
std::optional<double> tripCargoWeight(const QString &input)
{
    QString text;
    // Spaces vanish everywhere, also between digit groups: "24 500" reads as 24500.
    for (const QChar c : input.trimmed())
        if (!c.isSpace() && c != QChar(0x00A0) && c != QChar(0x202F))
            text.append(c);
    if (text.isEmpty())
        return std::nullopt;
    // Digits must stand at both ends and around each separator, so "-5", "1e3", "12," and "1,,5"
    // fail here.
    static const QRegularExpression shape(QStringLiteral("^[0-9]+(?:[.,][0-9]+)*$"));
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    const qsizetype lastComma = text.lastIndexOf(QLatin1Char(','));
    const qsizetype lastPoint = text.lastIndexOf(QLatin1Char('.'));
    QString plain;
    // Commas alone are always decimal: "24,500" is 24.5, and two commas are refused.
    if (lastComma >= 0 && lastPoint < 0) {
        const QStringList parts = text.split(QLatin1Char(','));
        if (parts.size() != 2)
            return std::nullopt;
        plain = parts[0] + QLatin1Char('.') + parts[1];
    } else if (lastPoint >= 0 && lastComma < 0) {
        // Points alone group thousands when every later group has three digits and the first does
        // not start with 0: "24.500" is 24500. Otherwise a single point is decimal: "24.5" is 24.5
        // and "0.500" is 0.5.
        static const QRegularExpression thousands(QStringLiteral("^[1-9][0-9]{0,2}(?:\\.[0-9]{3})+$"));
        if (thousands.match(text).hasMatch()) {
            plain = text;
            plain.remove(QLatin1Char('.'));
        } else {
            if (text.split(QLatin1Char('.')).size() != 2)
                return std::nullopt;
            plain = text;
        }
    } else if (lastPoint >= 0 && lastComma >= 0) {
        // With both present, the last one is the decimal separator: "1.234,5" and "1,234.5" are
        // both 1234.5.
        const QChar decimal = lastComma > lastPoint ? QLatin1Char(',') : QLatin1Char('.');
        const QChar grouping = lastComma > lastPoint ? QLatin1Char('.') : QLatin1Char(',');
        const QStringList parts = text.split(decimal);
        if (parts.size() != 2 || parts[1].contains(grouping))
            return std::nullopt;
        // Built on each call because the pattern depends on the grouping character. It demands
        // full groups, so "12.34,5" is refused.
        const QRegularExpression whole(
            QStringLiteral("^[0-9]{1,3}(?:%1[0-9]{3})+$").arg(QRegularExpression::escape(QString(grouping))));
        if (!whole.match(parts[0]).hasMatch())
            return std::nullopt;
        QString integer = parts[0];
        integer.remove(grouping);
        plain = integer + QLatin1Char('.') + parts[1];
    } else {
        plain = text;
    }
    bool ok = false;
    const double value = plain.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0 || value > 100000)
        return std::nullopt;
    return value;
}

// The text for the weight field; missing and null give an empty field. The result has no digit
// grouping, so that tripCargoWeight() reads the same number back.
QString tripCargoWeightText(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull())
        return {};
    const QString text = value.isDouble() ? shortestNumber(value.toDouble()) : jsonText(value);
    bool ok = false;
    const double parsed = text.trimmed().toDouble(&ok);
    // Text that is not a number is shown as it came, so the user can see and correct it.
    if (!ok || !std::isfinite(parsed))
        return text;
    // Whole numbers are written as plain digits, without an exponent; the limit of 1e15 keeps the
    // conversion to qint64 in range.
    QString out = parsed == std::floor(parsed) && std::abs(parsed) < 1e15 ? QString::number(qint64(parsed))
                                                                          : shortestNumber(parsed);
    // The comma is needed for reading back: 24.125 becomes "24,125", whereas "24.125" would be
    // taken for 24125.
    return out.replace(QLatin1Char('.'), QLatin1Char(','));
}

// Reads a plain decimal with comma or point, and knows no digit grouping: "309,4" is 309.4,
// "1.234" is 1.234 and "1.234,5" is refused for its two points.
std::optional<double> parsePlanDecimal(const QString &input)
{
    QString text = input.trimmed();
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    static const QRegularExpression literal(
        QStringLiteral("^[+-]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?$"));
    if (!literal.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<qint64> planPriceCents(const QString &text)
{
    return parseOfferPrice(text);
}

QString shortestNumber(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString planDisplayDate(const QDateTime &moment)
{
    return moment.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

// Sent times are in UTC with milliseconds: 08:00 local time at two hours ahead of UTC ends in
// "T06:00:00.000Z".
QString planIsoTime(const QDateTime &moment)
{
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

bool TripPlanForm::activeEdit() const
{
    if (!inputs.trip)
        return false;
    const QString status = textOf(*inputs.trip, "status");
    return status == QLatin1String("in_progress") || status == QLatin1String("paused");
}

// Opened on a Monday at 17:30, the form proposes loading on Tuesday at 08:00 and unloading at
// 12:00, local time.
void TripPlanForm::installDefaultRoute(const QDateTime &now)
{
    const QDate day = now.toLocalTime().addSecs(24 * 3600).date();
    stops = { StopDraft::make(kLoad, QDateTime(day, QTime(8, 0))),
        StopDraft::make(kUnload, QDateTime(day, QTime(12, 0))) };
}

// Fills the form from whichever inputs are present. The order is a precedence: a later source
// overwrites what an earlier one set, and the default route comes first because the empty trailer
// writes into its stops.
void TripPlanForm::prepare(const QDateTime &now)
{
    installDefaultRoute(now);
    if (inputs.trip) {
        trailerPlate = textOf(*inputs.trip, "trailer_plate");
        weight = tripCargoWeightText(inputs.trip->value(QStringLiteral("cargo_weight_kg")));
    }
    // A member given explicitly wins over the trip's own assignee.
    if (inputs.memberId)
        assignedMemberId = inputs.memberId;
    else if (inputs.trip && !textOf(*inputs.trip, "assigned_member_id").isEmpty())
        assignedMemberId = textOf(*inputs.trip, "assigned_member_id");
    if (inputs.trip) {
        reference = textOf(*inputs.trip, "reference");
        const QJsonArray references = inputs.trip->value(QStringLiteral("references")).toArray();
        // Entry 0 is skipped, the main reference having its own key: ["A", "B", "C"] adds "B" and
        // "C".
        for (qsizetype i = 1; i < references.size(); ++i)
            additionalReferences << jsonText(references.at(i));
    }
    if (inputs.emptyTrailer) {
        const QJsonObject &trailer = *inputs.emptyTrailer;
        trailerPlate = textOf(trailer, "trailer_plate");
        QString company = textOf(trailer, "dock_company_name");
        if (company.isEmpty())
            company = textOf(trailer, "parking_name");
        stops.first()->businessName = company;
        stops.first()->place = textOf(trailer, "parking_address");
        stops.first()->dock = textOf(trailer, "dock");
        // The time is only a placeholder; with appointmentSet false, firstIssue() demands a real
        // one for both stops.
        for (const StopDraftPtr &stop : std::as_const(stops)) {
            stop->appointment = now.toLocalTime();
            stop->appointmentSet = false;
        }
    }
    if (inputs.importedTrip) {
        const QJsonObject &imported = *inputs.importedTrip;
        reference = textOf(imported, "reference");
        const QJsonValue fields = imported.value(QStringLiteral("document_fields"));
        const QJsonValue own = imported.value(QStringLiteral("cargo_weight_kg"));
        // The import's own weight comes first, then the one in its document fields; with neither
        // the field is emptied, even if a trip had filled it.
        weight = !own.isUndefined() && !own.isNull()
            ? tripCargoWeightText(own)
            : (fields.isObject() ? tripCargoWeightText(fields.toObject().value(QStringLiteral("cargo_weight_kg")))
                                 : QString());
        QList<QJsonObject> objects;
        for (const QJsonValue &value : imported.value(QStringLiteral("stops")).toArray())
            if (value.isObject())
                objects << value.toObject();
        // With fewer than two usable stops the route set up before stays.
        if (objects.size() >= 2) {
            stops.clear();
            for (const QJsonObject &stop : objects) {
                auto draft = StopDraft::make(kindOf(stop), now.toLocalTime());
                if (const auto at = localTime(stop.value(QStringLiteral("appointment_at")))) {
                    draft->appointment = *at;
                } else {
                    // Without a full time, the date alone gives midnight of that day, and without
                    // a date the draft keeps the current time. Either way the appointment counts
                    // as not chosen.
                    const QDate day
                        = QDate::fromString(textOf(stop, "appointment_date").left(10), QStringLiteral("yyyy-MM-dd"));
                    if (day.isValid())
                        draft->appointment = QDateTime(day, QTime(0, 0));
                    draft->appointmentSet = false;
                }
                fillTexts(*draft, stop);
                stops << draft;
            }
        }
    }
    if (inputs.autonomousTrip) {
        const QJsonObject &offer = *inputs.autonomousTrip;
        const QJsonValue cents = offer.value(QStringLiteral("price_cents"));
        price = formatEuroCents(cents.isDouble() ? qint64(std::llround(cents.toDouble())) : 0);
        const QJsonValue km = offer.value(QStringLiteral("distance_km"));
        distance = offerDistanceText(km);
        publishAt = localTime(offer.value(QStringLiteral("publish_at")));
        // A publication time that has passed is kept in publishAt but switches scheduling off.
        schedulePublication = publishAt && *publishAt > now;
        // The stored distance is taken as a manual value, so firstIssue() does not ask for a new
        // estimate.
        automaticDistance = false;
    }
    // Comes last so that it overrides an assignee set by any of the inputs: an offer has no driver
    // yet.
    if (isOffer())
        assignedMemberId.reset();
}

// Replaces the route with the server's stops and returns true; without usable entries it returns
// false and only adapts the existing route.
bool TripPlanForm::installSavedStops(const QJsonArray &answer, const QDateTime &now)
{
    QList<QJsonObject> objects;
    for (const QJsonValue &value : answer)
        if (value.isObject())
            objects << value.toObject();
    if (objects.isEmpty()) {
        // No saved stops: the trip's own origin, destination and times on the default route.
        if (inputs.trip) {
            stops.first()->place = textOf(*inputs.trip, "origin");
            stops.last()->place = textOf(*inputs.trip, "destination");
            if (const auto at = localTime(inputs.trip->value(QStringLiteral("loading_at"))))
                stops.first()->appointment = *at;
            if (const auto at = localTime(inputs.trip->value(QStringLiteral("unloading_at"))))
                stops.last()->appointment = *at;
        }
        return false;
    }
    // Stops without an order read as 0 and come first; equal orders keep the sequence of the
    // answer.
    std::stable_sort(objects.begin(), objects.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value(QStringLiteral("order")).toInteger() < b.value(QStringLiteral("order")).toInteger();
    });
    QList<StopDraftPtr> loaded;
    for (const QJsonObject &stop : objects) {
        const QDateTime at
            = localTime(stop.value(QStringLiteral("appointment_at"))).value_or(now.toLocalTime().addSecs(24 * 3600));
        auto draft = StopDraft::make(kindOf(stop), at);
        const QString id = textOf(stop, "id");
        if (!id.isEmpty())
            draft->id = id;
        // One of these times is enough to show that work at the stop has begun; canRemove() then
        // refuses to delete it.
        for (const char *key : { "arrived_at", "started_at", "finished_at" }) {
            const QJsonValue v = stop.value(QLatin1String(key));
            if (!v.isUndefined() && !v.isNull())
                draft->locked = true;
        }
        fillTexts(*draft, stop);
        draft->lat = number(stop.value(QStringLiteral("lat")));
        draft->lng = number(stop.value(QStringLiteral("lng")));
        // The saved position belongs to the saved address, so positionHolds() is true from the
        // start when both coordinates are there.
        draft->pickedPlace = draft->place;
        loaded << draft;
    }
    stops = loaded;
    // The collected ids belong to the list that has just been replaced.
    removedStopIds.clear();
    return true;
}

// A blank weight is valid, as the field is optional. firstIssue() does not include this check, and
// planRecord() sends null for an unreadable weight, so callers ask for it separately.
std::optional<QString> TripPlanForm::weightError() const
{
    if (!supportsCargoWeight() || weight.trimmed().isEmpty() || tripCargoWeight(weight))
        return std::nullopt;
    return quorvane::tr("Introduce un peso válido en kg (mayor que 0 y hasta 100000).");
}

// Returns one problem at a time, in the order of the checks. The number in an issue is a stop
// index for the stop fields; for the reference field it selects an additional reference, with -1
// for the main one.
std::optional<TripPlanForm::Issue> TripPlanForm::firstIssue(const QDateTime &now) const
{
    using F = Field;
    if (isDispatch()) {
        if (!cargoLoaded)
            return Issue { quorvane::tr("Confirma que el remolque está cargado antes de asignar el viaje."),
                F::CargoLoaded };
        if (!assignedMemberId)
            return Issue { quorvane::tr("Selecciona un conductor."), F::Driver };
        // Only the two ends of the route need a company name of at least two characters; stops
        // between them may lack it.
        if (stops.isEmpty() || stops.first()->businessName.trimmed().size() < 2
            || stops.last()->businessName.trimmed().size() < 2) {
            const int at = stops.isEmpty() || stops.first()->businessName.trimmed().size() < 2
                ? 0
                : int(stops.size() - 1);
            return Issue { quorvane::tr("Completa las empresas y direcciones de carga y descarga."), F::StopBusiness,
                at };
        }
    }
    if (isOffer()) {
        const auto cents = planPriceCents(price);
        if (!cents || *cents < 0)
            return Issue { quorvane::tr("Introduce un precio válido."), F::Price };
        // The distance is optional, but a typed one must be readable, above 0 and within the
        // limit.
        if (!distance.trimmed().isEmpty()) {
            const auto km = parsePlanDecimal(distance);
            if (!km || *km <= 0 || *km > maxOfferDistanceKm)
                return Issue { quorvane::tr("Introduce kilómetros mayores que cero."), F::Distance };
        }
        // An estimate counts only for the route it was made for; a changed address or position
        // gives another signature.
        if (automaticDistance && estimateSignature != routeSignature())
            return Issue { quorvane::tr("La ruta ha cambiado. Vuelve a calcular los kilómetros."), F::Distance };
        if (schedulePublication && (!publishAt || *publishAt <= now))
            return Issue { quorvane::tr("Elige una fecha futura para publicar."), F::Publication };
    }
    const auto longAdditional = std::find_if(additionalReferences.cbegin(), additionalReferences.cend(),
        [](const QString &r) { return r.trimmed().size() > maxReferenceLength; });
    // Length is checked before presence, so an overlong additional reference is reported even
    // while the main one is blank.
    if (reference.trimmed().size() > maxReferenceLength || longAdditional != additionalReferences.cend()) {
        const int at = reference.trimmed().size() > maxReferenceLength
            ? -1
            : int(longAdditional - additionalReferences.cbegin());
        return Issue { quorvane::tr("Máximo 80 caracteres por referencia."), F::Reference, at };
    }
    if (reference.trimmed().isEmpty())
        return Issue { quorvane::tr("Introduce la referencia del viaje."), F::Reference };
    if (stops.isEmpty() || stops.first()->kind != kLoad || stops.last()->kind != kUnload) {
        const int at = stops.isEmpty() || stops.first()->kind != kLoad ? 0 : int(stops.size() - 1);
        return Issue { quorvane::tr("El viaje debe empezar en carga y terminar en descarga."), F::StopKind, at };
    }
    for (qsizetype i = 0; i < stops.size(); ++i) {
        const StopDraft &stop = *stops.at(i);
        if (!stop.appointmentSet)
            return Issue { quorvane::tr("Selecciona la fecha y hora de la parada {0}.", int(i + 1)),
                F::StopAppointment, int(i) };
        if (stop.place.trimmed().size() < 2)
            return Issue { quorvane::tr("Introduce la dirección de la parada {0}.", int(i + 1)), F::StopPlace,
                int(i) };
        // Equal times are allowed, and the later stop of the pair gets the message. The earlier
        // one already passed the appointmentSet check, so its time is a real choice.
        if (i > 0 && stop.appointment < stops.at(i - 1)->appointment)
            return Issue { quorvane::tr("Las citas deben estar en orden cronológico."), F::StopAppointment, int(i) };
    }
    return std::nullopt;
}

std::optional<QString> TripPlanForm::validate(const QDateTime &now) const
{
    if (const auto issue = firstIssue(now))
        return issue->message;
    return std::nullopt;
}

// Covers what the distance depends on, address and position, and leaves out times and names, so
// changing those keeps an estimate valid. Stop "A" picked at 41.5, 2.25 followed by an unpicked
// "B" gives "A|41.5|2.25|A;B|null|null|null".
QString TripPlanForm::routeSignature() const
{
    QStringList parts;
    for (const StopDraftPtr &stop : stops)
        parts << QStringList { stop->place, nullableNumber(stop->lat), nullableNumber(stop->lng),
            stop->pickedPlace.value_or(QStringLiteral("null")) }
                     .join(QLatin1Char('|'));
    return parts.join(QLatin1Char(';'));
}

// The new stop is an unloading one two hours after the last, so the route still ends in unloading
// and stays in time order: after 12:00 comes 14:00.
bool TripPlanForm::addStop()
{
    if (stops.size() >= maxPlanStops || stops.isEmpty())
        return false;
    stops << StopDraft::make(kUnload, stops.last()->appointment.addSecs(2 * 3600));
    return true;
}

bool TripPlanForm::canRemove(int index) const
{
    return index >= 0 && index < stops.size() && stops.size() > minPlanStops && !stops.at(index)->locked;
}

// Only stops the server knows, those with an id, are noted for removal; an unsaved draft just
// disappears.
bool TripPlanForm::removeStop(int index)
{
    if (!canRemove(index))
        return false;
    const StopDraftPtr stop = stops.takeAt(index);
    if (stop->id && !removedStopIds.contains(*stop->id))
        removedStopIds << *stop->id;
    return true;
}

// The body shared by all three kinds of save; dispatchBody() and offerBody() start from it and
// remove or override keys.
QJsonObject TripPlanForm::planRecord() const
{
    QJsonObject plan;
    const bool weightSupported = supportsCargoWeight();
    const std::optional<double> parsedWeight = tripCargoWeight(weight);
    if (inputs.importedTrip) {
        const QJsonValue fields = inputs.importedTrip->value(QStringLiteral("document_fields"));
        if (fields.isObject()) {
            QJsonObject copy = fields.toObject();
            if (weightSupported) {
                // The weight read from the document gives way to the one in the form, and
                // disappears when the form has no valid weight.
                copy.remove(QStringLiteral("cargo_weight_kg"));
                if (parsedWeight)
                    copy.insert(QStringLiteral("cargo_weight_kg"),
                        *parsedWeight == std::floor(*parsedWeight) ? QString::number(*parsedWeight, 'f', 1)
                                                                   : shortestNumber(*parsedWeight));
            }
            plan.insert(QStringLiteral("import_fields"), copy);
        }
    }
    if (weightSupported)
        plan.insert(QStringLiteral("cargo_weight_kg"), parsedWeight ? QJsonValue(*parsedWeight) : QJsonValue());
    plan.insert(QStringLiteral("reference"), reference.trimmed());
    QJsonArray extra;
    for (const QString &r : additionalReferences)
        if (!r.trimmed().isEmpty())
            extra.append(r.trimmed());
    plan.insert(QStringLiteral("additional_references"), extra);
    plan.insert(QStringLiteral("assigned_member_id"),
        assignedMemberId && !isOffer() ? QJsonValue(*assignedMemberId) : QJsonValue());
    plan.insert(QStringLiteral("trailer_plate"), trimmedOrNull(trailerPlate));
    QJsonArray list;
    for (const StopDraftPtr &stop : stops) {
        QJsonObject s;
        if (stop->id)
            s.insert(QStringLiteral("id"), *stop->id);
        s.insert(QStringLiteral("kind"), stop->kind);
        // Coordinates are left out once the address was edited, as they would point to the former
        // place.
        if (stop->positionHolds()) {
            s.insert(QStringLiteral("lat"), *stop->lat);
            s.insert(QStringLiteral("lng"), *stop->lng);
        }
        s.insert(QStringLiteral("place"), stop->place.trimmed());
        s.insert(QStringLiteral("business_tax_id"), trimmedOrNull(stop->businessTaxId));
        s.insert(QStringLiteral("business_name"), trimmedOrNull(stop->businessName));
        s.insert(QStringLiteral("appointment_at"), planIsoTime(stop->appointment));
        s.insert(QStringLiteral("reference"), trimmedOrNull(stop->reference));
        s.insert(QStringLiteral("dock"), trimmedOrNull(stop->dock));
        s.insert(QStringLiteral("notes"), trimmedOrNull(stop->notes));
        s.insert(QStringLiteral("warehouse_phone"), trimmedOrNull(stop->warehousePhone));
        list.append(s);
    }
    plan.insert(QStringLiteral("stops"), list);
    // Only an existing trip has saved stops to delete, so its list is sent even when empty.
    if (inputs.trip)
        plan.insert(QStringLiteral("removed_stop_ids"), QJsonArray::fromStringList(removedStopIds));
    return plan;
}

QJsonObject TripPlanForm::dispatchBody() const
{
    QJsonObject body = planRecord();
    body.remove(QStringLiteral("cargo_weight_kg"));
    body.remove(QStringLiteral("removed_stop_ids"));
    body.insert(QStringLiteral("cargo_loaded"), cargoLoaded);
    return body;
}

// Wraps the plan with the terms of the offer. An unreadable price would become 0 and an unreadable
// distance null, which is why firstIssue() has to pass first.
QJsonObject TripPlanForm::offerBody() const
{
    QJsonObject plan = planRecord();
    plan.insert(QStringLiteral("assigned_member_id"), QJsonValue());
    plan.remove(QStringLiteral("cargo_weight_kg"));
    const std::optional<double> km = parsePlanDecimal(distance);
    QJsonObject body;
    body.insert(QStringLiteral("plan"), plan);
    body.insert(QStringLiteral("price_cents"), planPriceCents(price).value_or(0));
    body.insert(QStringLiteral("distance_km"), km ? QJsonValue(*km) : QJsonValue());
    body.insert(QStringLiteral("automatic_distance"), automaticDistance);
    // A remembered time without active scheduling is sent as null.
    body.insert(QStringLiteral("publish_at"),
        schedulePublication && publishAt ? QJsonValue(planIsoTime(*publishAt)) : QJsonValue());
    // Carries the version the form was opened with; a new offer sends 0.
    body.insert(QStringLiteral("expected_version"),
        inputs.autonomousTrip ? inputs.autonomousTrip->value(QStringLiteral("version")).toInteger() : 0);
    return body;
}

QJsonObject TripPlanForm::saveBody() const
{
    if (isDispatch())
        return dispatchBody();
    if (isOffer())
        return offerBody();
    return planRecord();
}

// All or nothing: a single stop without a valid position gives no request, since a distance over
// the remaining points would be wrong.
std::optional<QJsonObject> TripPlanForm::estimateRequest() const
{
    QJsonArray points;
    for (const StopDraftPtr &stop : stops) {
        if (!stop->positionHolds())
            return std::nullopt;
        points.append(QJsonObject { { QStringLiteral("lat"), *stop->lat }, { QStringLiteral("lng"), *stop->lng } });
    }
    return QJsonObject { { QStringLiteral("points"), points } };
}

// Keeps the server's order. Active state and role are required in all cases, and a contractor also
// needs approved documents.
QJsonArray plannerAssignableMembers(const QJsonArray &members, bool activeEdit, const std::optional<QString> &assignee)
{
    QJsonArray kept;
    for (const QJsonValue &value : members) {
        if (!value.isObject())
            continue;
        const QJsonObject m = value.toObject();
        const QString id = textOf(m, "id");
        const QString role = textOf(m, "role");
        // While an active trip is edited, its present assignee stays selectable even without
        // permission for new assignments; a missing permission counts as false for everybody else.
        const bool allowed = m.value(QStringLiteral("assignments_allowed")).toBool(false)
            || (activeEdit && assignee && *assignee == id);
        const bool roleOk = role == QLatin1String("driver")
            || (role == QLatin1String("contractor") && m.value(QStringLiteral("documents_approved")).toBool(false));
        if (textOf(m, "state") == QLatin1String("active") && allowed && roleOk)
            kept.append(m);
    }
    return kept;
}

} // namespace quorvane
