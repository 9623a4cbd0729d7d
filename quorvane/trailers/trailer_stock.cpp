/*
 * Turns the contents of the trailer forms into checks, request bodies and user texts. For a
 * registration, trailerStockRequest and trailerStockBody branch on the same `loaded` flag and
 * record, so path and body must change together; a conflict answer is then merged into the saved
 * body. A move runs from preview body to preview answer to confirm body, and a refused one can
 * lead to an incident. The body builders do not repeat the checks, so a caller has to run those
 * first.
 */
#include "quorvane/trailers/trailer_stock.h"

#include "quorvane/api/api_path.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/trailers/trailer_records.h"

#include <QJsonArray>
#include <QTimeZone>

namespace quorvane {

namespace {

QString text(const QJsonObject &record, const char *key)
{
    return jsonText(record.value(QLatin1String(key)));
}

// A missing key and an explicit null both count as absent; an empty string, 0 or false counts as
// present.
bool present(const QJsonObject &record, const char *key)
{
    const QJsonValue v = record.value(QLatin1String(key));
    return !v.isUndefined() && !v.isNull();
}

// The id key is written even without an id, as null, and a blank tax id goes out as an empty
// string, so the object has the same four keys in both cases.
QJsonObject company(const std::optional<QString> &id, const QString &name, const QString &address, const QString &taxId)
{
    return QJsonObject { { QStringLiteral("id"), id ? QJsonValue(*id) : QJsonValue(QJsonValue::Null) },
        { QStringLiteral("name"), name.trimmed() }, { QStringLiteral("address"), address.trimmed() },
        { QStringLiteral("tax_id"), taxId.trimmed() } };
}

} // namespace

QString isoUtcWithMs(const QDateTime &moment)
{
    // The conversion must come before formatting, because the pattern writes no offset and the
    // added Z declares UTC: 10:30:05.007 at UTC+2 becomes 08:30:05.007Z.
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + u'Z';
}

QString formPinId(const QString &preset)
{
    // The 5 is the length of "dock:", so "dock:17" gives "17" while "17" passes through unchanged.
    return preset.startsWith(QLatin1String("dock:")) ? preset.mid(5) : preset;
}

bool coupledRecord(const std::optional<QJsonObject> &record)
{
    return record && present(*record, "coupled_member_id");
}

bool trailerDockShown(const TrailerFormInputs &inputs)
{
    // Both trailerSaveIssue and trailerStockBody ask this, so a dock is demanded in exactly the
    // cases in which it is sent. Without a record the trailer counts as not coupled.
    return inputs.atDock && !coupledRecord(inputs.record);
}

// The order of the checks decides which message the user sees, since the first failure ends the
// search. A blank plate is caught before the title and a too short one after it, with different
// texts: "" points to the traffic office, "AB" with a valid title asks for the plate to be
// written.
std::optional<TrailerFormIssue> trailerSaveIssue(const TrailerFormInputs &in)
{
    using F = TrailerFormField;
    const QString plate = in.plate.trimmed();
    // A dock is asked only where its field is shown: a coupled trailer has none to fill in.
    if (trailerDockShown(in) && in.dock.trimmed().isEmpty())
        return TrailerFormIssue { quorvane::tr("Indica el muelle para dejar el remolque en esta empresa."), F::Dock };
    if (plate.isEmpty())
        return TrailerFormIssue { quorvane::tr("Tráfico debe asignar el remolque a este viaje."), F::Plate };
    if (in.title.trimmed().size() < 2)
        return TrailerFormIssue { quorvane::tr("Escribe un título para el remolque."), F::Title };
    if (plate.size() < 3)
        return TrailerFormIssue { quorvane::tr("Escribe la matrícula del remolque."), F::Plate };
    // The four company fields share one message, so only the returned field tells them apart.
    // Lengths are taken after trimming: " A " counts as 1 and fails.
    if (in.loaded) {
        const QString message = quorvane::tr("Completa las empresas y direcciones de carga y descarga.");
        if (in.loadingName.trimmed().size() < 2)
            return TrailerFormIssue { message, F::LoadingName };
        if (in.loadingAddress.trimmed().size() < 2)
            return TrailerFormIssue { message, F::LoadingAddress };
        if (in.unloadingName.trimmed().size() < 2)
            return TrailerFormIssue { message, F::UnloadingName };
        if (in.unloadingAddress.trimmed().size() < 2)
            return TrailerFormIssue { message, F::UnloadingAddress };
    }
    // The times are optional and compared only when both are set; equal times pass.
    if (in.loaded && in.loadingAt && in.unloadingAt && *in.unloadingAt < *in.loadingAt)
        return TrailerFormIssue { quorvane::tr("La descarga no puede ser anterior a la carga."), F::UnloadingTime };
    return std::nullopt;
}

std::optional<QString> trailerSaveCheck(const TrailerFormInputs &in)
{
    if (const auto issue = trailerSaveIssue(in))
        return issue->message;
    return std::nullopt;
}

QJsonObject trailerStockBody(const TrailerFormInputs &in)
{
    // The form's one description fills both `description` and `notes`. The pin key is sent even
    // without a pin, as null.
    QJsonObject body { { QStringLiteral("title"), in.title.trimmed() },
        { QStringLiteral("description"), in.description.trimmed() },
        { QStringLiteral("trailer_plate"), in.plate.trimmed() },
        { QStringLiteral("parking_name"), in.parkingName.trimmed() },
        { QStringLiteral("parking_address"), in.parkingAddress.trimmed() },
        { QStringLiteral("parking_pin_id"), in.pinId ? QJsonValue(*in.pinId) : QJsonValue(QJsonValue::Null) },
        { QStringLiteral("notes"), in.description.trimmed() } };
    if (trailerDockShown(in))
        body.insert(QStringLiteral("dock"), in.dock.trimmed());
    // An empty trailer's body ends here, so loading times and companies still held by the form are
    // not sent with it.
    if (!in.loaded) {
        body.insert(QStringLiteral("empty_confirmed"), true);
        return body;
    }
    if (in.loadingAt)
        body.insert(QStringLiteral("loading_at"), isoUtcWithMs(*in.loadingAt));
    if (in.unloadingAt)
        body.insert(QStringLiteral("unloading_at"), isoUtcWithMs(*in.unloadingAt));
    body.insert(QStringLiteral("loading_company"),
        company(in.loadingBusinessId, in.loadingName, in.loadingAddress, in.loadingTaxId));
    body.insert(QStringLiteral("unloading_company"),
        company(in.unloadingBusinessId, in.unloadingName, in.unloadingAddress, in.unloadingTaxId));
    // Must match the last case of trailerStockRequest: a record that is not "loaded" is registered
    // anew as loaded by POST, and this id names the empty entry it replaces. A missing load_state
    // also takes this path.
    if (in.record && text(*in.record, "load_state") != QLatin1String("loaded"))
        body.insert(QStringLiteral("replace_empty_id"), in.record->value(QStringLiteral("id")));
    return body;
}

StockRequest trailerStockRequest(const TrailerFormInputs &in)
{
    // The method follows from the record and the chosen mode. No record means POST to the list of
    // the mode. An empty save of an existing record is a PATCH whatever its load_state. A loaded
    // save is a PATCH only if the record is already loaded; otherwise it is a POST, with the old
    // id carried in the body.
    if (!in.record)
        return { "POST", in.loaded ? QStringLiteral("/loaded-trailers") : QStringLiteral("/empty-trailers") };
    const QString id = ApiPath::segment(text(*in.record, "id"));
    if (!in.loaded)
        return { "PATCH", QStringLiteral("/empty-trailers/") + id };
    if (text(*in.record, "load_state") == QLatin1String("loaded"))
        return { "PATCH", QStringLiteral("/loaded-trailers/") + id };
    return { "POST", QStringLiteral("/loaded-trailers") };
}

QJsonObject stockConflictResend(const QJsonObject &body, const QJsonObject &detail)
{
    // Works on a copy, so the caller's saved body stays as it was. A code other than the two
    // handled here returns that copy unchanged.
    QJsonObject resend = body;
    const QString code = text(detail, "code");
    if (code == StockConflict::coupled) {
        resend.insert(QStringLiteral("confirm_coupled_parking"), true);
        // The ids are copied as JSON values, not as text, so a numeric id stays numeric. An id
        // missing from the detail leaves its key out, because QJsonObject drops a key that is
        // given an undefined value.
        resend.insert(QStringLiteral("expected_coupling_id"), detail.value(QStringLiteral("coupling_id")));
        resend.insert(QStringLiteral("expected_member_id"), detail.value(QStringLiteral("member_id")));
        resend.insert(QStringLiteral("expected_trip_id"), detail.value(QStringLiteral("trip_id")));
    } else if (code == StockConflict::empty) {
        resend.insert(QStringLiteral("replace_empty_id"), detail.value(QStringLiteral("empty_id")));
    }
    return resend;
}

QString registeredPosition(const QJsonObject &detail, const QString &plateField)
{
    // The plate in the conflict wins over the typed one. The place falls back from parking name to
    // address to "Pendiente", so an empty name with the address "Calle 1" shows "Calle 1".
    const QString plate = present(detail, "trailer_plate") ? text(detail, "trailer_plate") : plateField.trimmed();
    QString place = text(detail, "parking_name");
    if (place.isEmpty())
        place = text(detail, "parking_address");
    if (place.isEmpty())
        place = quorvane::tr("Pendiente");
    return quorvane::tr("El remolque {0} ya está registrado en {1}.", plate, place);
}

QStringList stockNoticeLines(const QJsonObject &detail)
{
    QStringList lines;
    if (!text(detail, "dock").isEmpty())
        lines << quorvane::tr("Muelle {0}", text(detail, "dock"));
    if (text(detail, "load_state") == QLatin1String("empty"))
        lines << quorvane::tr("Vacío");
    else if (text(detail, "load_state") == QLatin1String("loaded"))
        lines << quorvane::tr("Cargado");
    if (text(detail, "state") == QLatin1String("en_route"))
        lines << quorvane::tr("En traslado");
    // Added in every case, so the notice has at least one line; an unknown load_state simply adds
    // none of its own.
    lines << quorvane::tr("No se ha cambiado la ubicación del remolque.");
    return lines;
}

QString coupledConfirmText(const QJsonObject &detail, const QString &parkingName)
{
    QStringList lines { quorvane::tr(
        "El remolque {0} está asignado a {1}.", text(detail, "trailer_plate"), text(detail, "driver_name")) };
    // The trip line appears only with a reference, so the text has two or three lines.
    if (!text(detail, "trip_reference").isEmpty())
        lines << quorvane::tr("Viaje") + QStringLiteral(" · ") + text(detail, "trip_reference");
    lines << quorvane::tr("¿Confirmas que el remolque está cargado y desenganchado en {0}? Se conservará el viaje y "
                          "no se marcará la descarga como realizada.",
        parkingName.trimmed());
    return lines.join(u'\n');
}

QStringList emptyConfirmRedLines(const QJsonObject &detail, const QString &plateField)
{
    QStringList lines;
    // Tests only the name's presence: with no name the position line is left out, even if the
    // detail has an address. The list can therefore be empty.
    if (present(detail, "parking_name"))
        lines << registeredPosition(detail, plateField);
    if (!text(detail, "dock").isEmpty())
        lines << quorvane::tr("Muelle {0}", text(detail, "dock"));
    return lines;
}

QString emptyConfirmQuestion(const QString &parkingName)
{
    return quorvane::tr("Este remolque figura vacío. ¿Quieres retirarlo de disponibles y registrarlo cargado en {0}?",
        parkingName.trimmed());
}

// ---- Stock move --------------------------------------------------------------------------------------------------

std::optional<QString> stockMoveCheck(
    const QString &reason, bool confirmed, const QJsonObject &target, const QString &dock)
{
    // A short reason and a missing confirmation share one message. The reason needs three
    // characters after trimming, so "ok" fails.
    if (reason.trimmed().size() < 3 || !confirmed)
        return quorvane::tr("Selecciona el parking de destino y confirma que el remolque ya está allí.");
    // Only a JSON true requires a dock; a missing key, 1 or "true" does not. The preview body and
    // the question use the same test, so the three have to stay alike.
    if (target.value(QStringLiteral("requires_dock")) == QJsonValue(true) && dock.trimmed().isEmpty())
        return quorvane::tr("Indica el muelle para dejar el remolque en esta empresa.");
    return std::nullopt;
}

QJsonObject stockMovePreviewBody(const QJsonObject &trailer, const QJsonObject &target, const QString &dock)
{
    // The pin id is passed on as the JSON value it came as, which keeps its type.
    QJsonObject body { { QStringLiteral("trailer_plate"), text(trailer, "trailer_plate") },
        { QStringLiteral("destination_pin_id"), target.value(QStringLiteral("pin_id")) } };
    if (target.value(QStringLiteral("requires_dock")) == QJsonValue(true))
        body.insert(QStringLiteral("dock"), dock.trimmed());
    return body;
}

QJsonObject stockMoveConfirmBody(const QJsonObject &previewBody, const QJsonObject &preview, const QString &reason)
{
    // Built on the preview's own body, so the confirmation names the same trailer, destination and
    // dock that were previewed. `expected_state` comes back exactly as the preview answered it, so
    // this needs that answer first.
    QJsonObject body = previewBody;
    body.insert(QStringLiteral("expected_state"), preview.value(QStringLiteral("expected_state")));
    body.insert(QStringLiteral("confirmed"), true);
    body.insert(QStringLiteral("reason"), reason.trimmed());
    return body;
}

QString stockMoveQuestion(
    const QJsonObject &preview, const QJsonObject &target, const QString &dock, const QString &reason)
{
    QString question = quorvane::tr("El remolque está en {0}. ¿Confirmas moverlo a {1} conservando su estado de carga?",
        text(preview, "parking_name"), storageChoiceTitle(target));
    // The dock and the reason each get a line of their own below the question, the dock only where
    // the target requires one.
    if (target.value(QStringLiteral("requires_dock")) == QJsonValue(true))
        question += u'\n' + quorvane::tr("Muelle {0}", dock.trimmed());
    return question + u'\n' + reason.trimmed();
}

std::optional<MoveIncidentFallback> moveIncidentFallback(const std::optional<QJsonObject> &detail)
{
    if (!detail || text(*detail, "code") != QLatin1String("trailer_move_incident_required"))
        return std::nullopt;
    // An incident id takes precedence, and the trip is then not filled in. With neither in the
    // detail the result is still a fallback, with both members unset, so a caller must test them
    // and not just the optional.
    MoveIncidentFallback fallback;
    if (present(*detail, "incident_id"))
        fallback.incidentId = text(*detail, "incident_id");
    else if (present(*detail, "trip_id"))
        fallback.tripId = detail->value(QStringLiteral("trip_id"));
    return fallback;
}

QJsonObject fallbackIncidentBody(const QJsonValue &tripId, const QString &reason)
{
    return QJsonObject { { QStringLiteral("trip_id"), tripId }, { QStringLiteral("kind"), QStringLiteral("gps") },
        { QStringLiteral("details"), reason.trimmed() } };
}

// ---- Relocation --------------------------------------------------------------------------------------------------

QDate relocationFirstDay()
{
    return QDate(2024, 1, 1);
}

std::optional<QString> relocationCheck(const std::optional<QJsonObject> &destination, bool parked,
    const QString &reason, const QString &dock, const std::optional<QDateTime> &declared, const QDateTime &now)
{
    // The destination is tested first because the dock check below dereferences it. A missing
    // destination, an unconfirmed arrival and a short reason give the same message.
    if (!destination || !parked || reason.trimmed().size() < 3)
        return quorvane::tr("Selecciona el parking de destino y confirma que el remolque ya está allí.");
    if (destination->value(QStringLiteral("requires_dock")) == QJsonValue(true) && dock.trimmed().isEmpty())
        return quorvane::tr("Indica el muelle para dejar el remolque en esta empresa.");
    // The picker offers today's later hours too: a trailer cannot have been left there in the future.
    if (declared && *declared > now)
        return quorvane::tr("La hora declarada no puede ser posterior a la hora actual.");
    return std::nullopt;
}

QJsonObject relocationBody(const QJsonObject &options, const QJsonObject &destination, const QString &reason,
    const QString &dock, const std::optional<QDateTime> &declared)
{
    // The plate comes from the options, not from user input, so it states which trailer the
    // options were for. `physically_parked` is a fixed true because relocationCheck refuses an
    // unconfirmed arrival.
    QJsonObject body { { QStringLiteral("destination_pin_id"), destination.value(QStringLiteral("pin_id")) },
        { QStringLiteral("storage_kind"), destination.value(QStringLiteral("storage_kind")) },
        { QStringLiteral("expected_plate"), text(options, "trailer_plate") },
        { QStringLiteral("reason"), reason.trimmed() }, { QStringLiteral("physically_parked"), true } };
    if (destination.value(QStringLiteral("requires_dock")) == QJsonValue(true))
        body.insert(QStringLiteral("dock"), dock.trimmed());
    // Without a declared time the key is left out rather than sent as null.
    if (declared)
        body.insert(QStringLiteral("declared_stored_at"), isoUtcWithMs(*declared));
    return body;
}

QList<QJsonObject> relocationChoices(const std::optional<QJsonObject> &options)
{
    QList<QJsonObject> out;
    if (!options)
        return out;
    // A missing or non-array `destinations` reads as an empty array, and entries that are not
    // objects are skipped.
    for (const QJsonValue &v : options->value(QStringLiteral("destinations")).toArray())
        if (v.isObject())
            out << v.toObject();
    return out;
}

} // namespace quorvane
