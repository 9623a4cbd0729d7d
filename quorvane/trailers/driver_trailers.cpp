/*
 * Supplies the stateless helpers for leaving, collecting and depositing trailers: translated
 * labels, time and position texts, request bodies, checks and map links. A drop body starts in
 * roadsideDropBody or placeDropBody and is finished by completeDropBody; holdsDropBody and
 * discardsHeldDrop then tell which bodies are held and which failures end the hold. For a deposit,
 * depositStartRefusal has to pass before depositStartBody is used. Roadside answers go through
 * roadsideRecords, which keeps only records with usable coordinates, before links are made from
 * them. The one thing shared between calls is a constant label table.
 */
#include "quorvane/trailers/driver_trailers.h"

#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/trailers/trailer_records.h"

#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <cmath>

namespace quorvane {

namespace {

// Each language's list is indexed by the numeric value of RoadsideText, so the order of the
// strings must match that enum and be the same in all the lists. A text inserted in one list alone
// would shift every later label of that language. The Spanish list has a second use: roadsideError
// searches server messages for its sentences, so rewording one there also changes which errors are
// recognised.
const QHash<QString, QStringList> &roadsideTable()
{
    // Built on the first call and kept for the life of the process; the returned reference
    // therefore stays valid.
    static const QHash<QString, QStringList> table {
        { QStringLiteral("es"), {
            QStringLiteral("Remolque en la calle"),
            QStringLiteral("¿Seguro que quieres dejar el remolque en la calle?"),
            QStringLiteral("Se guardará este punto GPS. Las descargas pendientes continuarán con quien recoja el remolque."),
            QStringLiteral("Espera una posición GPS reciente y precisa."),
            QStringLiteral("Remolques en el mapa"),
            QStringLiteral("Compartir ubicación"),
            QStringLiteral("Copiar enlace"),
            QStringLiteral("Enlace copiado"),
            QStringLiteral("Cargada"),
            QStringLiteral("Vacía"),
            QStringLiteral("Dejado por"),
            QStringLiteral("Cómo llegar · Google Maps"),
            QStringLiteral("Precisión GPS"),
            QStringLiteral("No hay remolques en la calle."),
            QStringLiteral("No se pudo actualizar. Reintenta."),
            QStringLiteral("La posición ha cambiado. Actualiza y confirma de nuevo."),
            QStringLiteral("Acércate al remolque para confirmar la recogida por GPS."),
        } },
        { QStringLiteral("ro"), {
            QStringLiteral("Remorcă pe stradă"),
            QStringLiteral("Sigur vrei să lași remorca pe stradă?"),
            QStringLiteral("Se va salva acest punct GPS. Descărcările în așteptare vor continua cu șoferul care preia remorca."),
            QStringLiteral("Așteaptă o poziție GPS recentă și precisă."),
            QStringLiteral("Remorci pe hartă"),
            QStringLiteral("Distribuie locația"),
            QStringLiteral("Copiază linkul"),
            QStringLiteral("Link copiat"),
            QStringLiteral("Încărcată"),
            QStringLiteral("Goală"),
            QStringLiteral("Lăsată de"),
            QStringLiteral("Indicații · Google Maps"),
            QStringLiteral("Precizie GPS"),
            QStringLiteral("Nu sunt remorci pe stradă."),
            QStringLiteral("Actualizarea nu a reușit. Încearcă din nou."),
            QStringLiteral("Poziția s-a schimbat. Actualizează și confirmă din nou."),
            QStringLiteral("Apropie-te de remorcă pentru a confirma preluarea prin GPS."),
        } },
        { QStringLiteral("en"), {
            QStringLiteral("Roadside trailer"),
            QStringLiteral("Are you sure you want to leave the trailer on the street?"),
            QStringLiteral("This GPS point will be saved. Pending deliveries will continue with the driver who collects the trailer."),
            QStringLiteral("Wait for a recent, accurate GPS position."),
            QStringLiteral("Trailers on the map"),
            QStringLiteral("Share location"),
            QStringLiteral("Copy link"),
            QStringLiteral("Link copied"),
            QStringLiteral("Loaded"),
            QStringLiteral("Empty"),
            QStringLiteral("Left by"),
            QStringLiteral("Directions · Google Maps"),
            QStringLiteral("GPS accuracy"),
            QStringLiteral("There are no roadside trailers."),
            QStringLiteral("Could not refresh. Try again."),
            QStringLiteral("The position has changed. Refresh and confirm again."),
            QStringLiteral("Approach the trailer to confirm collection by GPS."),
        } },
        { QStringLiteral("fr"), {
            QStringLiteral("Remorque dans la rue"),
            QStringLiteral("Voulez-vous vraiment laisser la remorque dans la rue ?"),
            QStringLiteral("Ce point GPS sera enregistré. Les livraisons en attente continueront avec le conducteur qui récupère la remorque."),
            QStringLiteral("Attendez une position GPS récente et précise."),
            QStringLiteral("Remorques sur la carte"),
            QStringLiteral("Partager la position"),
            QStringLiteral("Copier le lien"),
            QStringLiteral("Lien copié"),
            QStringLiteral("Chargée"),
            QStringLiteral("Vide"),
            QStringLiteral("Déposée par"),
            QStringLiteral("Itinéraire · Google Maps"),
            QStringLiteral("Précision GPS"),
            QStringLiteral("Aucune remorque dans la rue."),
            QStringLiteral("Actualisation impossible. Réessayez."),
            QStringLiteral("La position a changé. Actualisez et confirmez à nouveau."),
            QStringLiteral("Approchez-vous de la remorque pour confirmer la récupération par GPS."),
        } },
        { QStringLiteral("it"), {
            QStringLiteral("Rimorchio in strada"),
            QStringLiteral("Vuoi davvero lasciare il rimorchio in strada?"),
            QStringLiteral("Questo punto GPS verrà salvato. Le consegne in sospeso continueranno con chi ritira il rimorchio."),
            QStringLiteral("Attendi una posizione GPS recente e precisa."),
            QStringLiteral("Rimorchi sulla mappa"),
            QStringLiteral("Condividi posizione"),
            QStringLiteral("Copia link"),
            QStringLiteral("Link copiato"),
            QStringLiteral("Carico"),
            QStringLiteral("Vuoto"),
            QStringLiteral("Lasciato da"),
            QStringLiteral("Indicazioni · Google Maps"),
            QStringLiteral("Precisione GPS"),
            QStringLiteral("Nessun rimorchio in strada."),
            QStringLiteral("Aggiornamento non riuscito. Riprova."),
            QStringLiteral("La posizione è cambiata. Aggiorna e conferma di nuovo."),
            QStringLiteral("Avvicinati al rimorchio per confermare il ritiro tramite GPS."),
        } },
        { QStringLiteral("de"), {
            QStringLiteral("Anhänger an der Straße"),
            QStringLiteral("Möchtest du den Anhänger wirklich an der Straße abstellen?"),
            QStringLiteral("Dieser GPS-Punkt wird gespeichert. Offene Lieferungen werden vom abholenden Fahrer fortgesetzt."),
            QStringLiteral("Warte auf eine aktuelle, genaue GPS-Position."),
            QStringLiteral("Anhänger auf der Karte"),
            QStringLiteral("Standort teilen"),
            QStringLiteral("Link kopieren"),
            QStringLiteral("Link kopiert"),
            QStringLiteral("Beladen"),
            QStringLiteral("Leer"),
            QStringLiteral("Abgestellt von"),
            QStringLiteral("Route · Google Maps"),
            QStringLiteral("GPS-Genauigkeit"),
            QStringLiteral("Keine Anhänger an der Straße."),
            QStringLiteral("Aktualisierung fehlgeschlagen. Erneut versuchen."),
            QStringLiteral("Die Position hat sich geändert. Aktualisiere und bestätige erneut."),
            QStringLiteral("Nähere dich dem Anhänger, um die Abholung per GPS zu bestätigen."),
        } },
        { QStringLiteral("bg"), {
            QStringLiteral("Ремарке на улицата"),
            QStringLiteral("Сигурни ли сте, че искате да оставите ремаркето на улицата?"),
            QStringLiteral("Тази GPS точка ще бъде запазена. Чакащите доставки ще продължат с водача, който вземе ремаркето."),
            QStringLiteral("Изчакайте скорошна и точна GPS позиция."),
            QStringLiteral("Ремаркета на картата"),
            QStringLiteral("Споделяне на местоположение"),
            QStringLiteral("Копиране на връзка"),
            QStringLiteral("Връзката е копирана"),
            QStringLiteral("Натоварено"),
            QStringLiteral("Празно"),
            QStringLiteral("Оставено от"),
            QStringLiteral("Упътвания · Google Maps"),
            QStringLiteral("GPS точност"),
            QStringLiteral("Няма ремаркета на улицата."),
            QStringLiteral("Неуспешно обновяване. Опитайте отново."),
            QStringLiteral("Позицията е променена. Обновете и потвърдете отново."),
            QStringLiteral("Приближете се до ремаркето, за да потвърдите вземането чрез GPS."),
        } },
        { QStringLiteral("pl"), {
            QStringLiteral("Naczepa na ulicy"),
            QStringLiteral("Czy na pewno chcesz zostawić naczepę na ulicy?"),
            QStringLiteral("Ten punkt GPS zostanie zapisany. Oczekujące dostawy będzie kontynuował kierowca odbierający naczepę."),
            QStringLiteral("Poczekaj na aktualną i dokładną pozycję GPS."),
            QStringLiteral("Naczepy na mapie"),
            QStringLiteral("Udostępnij lokalizację"),
            QStringLiteral("Kopiuj link"),
            QStringLiteral("Link skopiowany"),
            QStringLiteral("Załadowana"),
            QStringLiteral("Pusta"),
            QStringLiteral("Pozostawiona przez"),
            QStringLiteral("Trasa · Google Maps"),
            QStringLiteral("Dokładność GPS"),
            QStringLiteral("Brak naczep na ulicy."),
            QStringLiteral("Nie udało się odświeżyć. Spróbuj ponownie."),
            QStringLiteral("Pozycja się zmieniła. Odśwież i potwierdź ponownie."),
            QStringLiteral("Zbliż się do naczepy, aby potwierdzić odbiór przez GPS."),
        } },
    };
    return table;
}

// Gives the Spanish wording whatever the current language is, for comparison with server messages.
QString spanish(RoadsideText entry)
{
    return roadsideTable().value(QStringLiteral("es")).value(int(entry));
}

// Missing or blank text gives no value, so callers have a single case to handle for "no time".
std::optional<QDateTime> parsedTime(const QJsonValue &value)
{
    const QString text = jsonText(value).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return parseIsoDateTime(text);
}

// Numbers are written with a dot as decimal separator in every interface language. That matters
// for coordinates, where a comma separates latitude from longitude. Values that are not numbers go
// through jsonText.
QString numberText(const QJsonValue &value)
{
    return value.isDouble() ? value.toVariant().toString() : jsonText(value);
}

} // namespace

QString roadsideLabel(RoadsideText entry)
{
    const auto &table = roadsideTable();
    const QString language = UiStrings::normalize(UiStrings::currentLanguage);
    // A language without a list falls back to Spanish. Indexing a const QHash returns a copy, and
    // binding it to a const reference keeps that copy alive to the end of the function.
    const QStringList &list = table.contains(language) ? table[language] : table[QStringLiteral("es")];
    // value() gives an empty string for an index past the end, where operator[] would assert.
    return list.value(int(entry));
}

// Unlike roadsideLabel, this neither normalizes the code nor falls back: an unknown language gives
// an empty list.
QStringList roadsideTexts(const QString &language)
{
    return roadsideTable().value(language);
}

// Translates the server's Spanish GPS refusals by looking for the table's sentences inside the
// message. The match is on part of the text, so words around the sentence do no harm. Other errors
// are left to failureText.
QString roadsideError(const std::exception &error)
{
    const auto *api = dynamic_cast<const QuorvaneApiException *>(&error);
    const QString message = api ? api->message : QString::fromUtf8(error.what());
    for (const RoadsideText entry : { RoadsideText::WaitForGps, RoadsideText::PositionChanged,
             RoadsideText::ApproachTrailer }) {
        if (message.contains(spanish(entry)))
            return roadsideLabel(entry);
        // The table's sentence has a full stop right after "precisa", so this longer one, which
        // goes on with "para dejar el remolque en la calle", does not contain it and needs its own
        // test.
        if (entry == RoadsideText::WaitForGps
            && message.contains(
                QStringLiteral("Espera una posición GPS reciente y precisa para dejar el remolque en la calle.")))
            return roadsideLabel(entry);
    }
    return failureText(error);
}

// Day, month and time in the device's time zone, without the year: 5 March at 14:07 becomes "05/03
// 14:07". A missing or unreadable time gives a dash.
QString movementTime(const QJsonValue &value)
{
    const auto time = parsedTime(value);
    if (!time)
        return QStringLiteral("—");
    return time->toLocalTime().toString(QStringLiteral("dd/MM HH:mm"));
}

QString storedTime(const QJsonValue &value)
{
    const auto time = parsedTime(value);
    if (!time)
        return QStringLiteral("—");
    const QDateTime local = time->toLocalTime();
    // The date follows the interface language's short format, while the time is fixed to 24 hours,
    // so 2:07 in the afternoon is 14:07 in all languages.
    const QLocale locale = UiStrings::locale();
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ')
        + local.time().toString(QStringLiteral("HH:mm"));
}

// Makes 32 lowercase hexadecimal digits from 16 random bytes drawn from the operating system's
// generator.
QString newRequestId()
{
    QString id;
    id.reserve(32);
    // bounded(256) gives 0 to 255, and the width of 2 pads with a zero: 10 becomes "0a" and 255
    // becomes "ff". Without the padding the length would vary.
    for (int i = 0; i < 16; ++i)
        id += QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(256), 2, 16, QLatin1Char('0'));
    return id;
}

QJsonObject trailerTakeBody(const QJsonObject &item, std::optional<bool> loadedForRoute)
{
    // Inserting an undefined value into a QJsonObject leaves the key out, so a field missing from
    // the item is absent from the body and not sent as null.
    QJsonObject body { { QStringLiteral("source"), item.value(QStringLiteral("source")) },
        { QStringLiteral("id"), item.value(QStringLiteral("id")) },
        { QStringLiteral("expected_plate"), item.value(QStringLiteral("trailer_plate")) } };
    const QJsonValue route = item.value(QStringLiteral("pickup_route"));
    // The two route fields go in only when the item offers a pickup route. An unanswered loaded
    // question then counts as false; without a route the answer is ignored.
    if (route.isObject()) {
        body.insert(QStringLiteral("loaded_for_route"), loadedForRoute.value_or(false));
        body.insert(QStringLiteral("route_token"), route.toObject().value(QStringLiteral("token")));
    }
    return body;
}

// Keeps the objects in their order and drops other elements. A value that is not an array gives an
// empty list, because toArray() then returns an empty array.
QList<QJsonObject> jsonObjects(const QJsonValue &list)
{
    QList<QJsonObject> objects;
    for (const QJsonValue &value : list.toArray())
        if (value.isObject())
            objects.append(value.toObject());
    return objects;
}

// A record without a parking object counts as roadside, as does one whose parking has the location
// type "roadside".
bool isRoadsideDrop(const QJsonObject &record)
{
    const QJsonValue parking = record.value(QStringLiteral("parking"));
    return !parking.isObject()
        || jsonText(parking.toObject().value(QStringLiteral("location_type"))) == QLatin1String("roadside");
}

// Sends the id of a GPS position and not its coordinates. The request id comes from the caller, so
// the same one can be used again when a body is rebuilt.
QJsonObject roadsideDropBody(const QJsonObject &roadside, const QString &requestId)
{
    return { { QStringLiteral("roadside_confirmed"), true },
        { QStringLiteral("position_id"), roadside.value(QStringLiteral("position_id")) },
        { QStringLiteral("request_id"), requestId } };
}

QJsonObject placeDropBody(const QJsonObject &parking, const QString &dock, const std::optional<QJsonObject> &option,
    const QString &requestId)
{
    QJsonObject body;
    // The dock key is present in either case: the trimmed text when the place requires a dock,
    // otherwise an explicit null, even if a dock was typed.
    body.insert(QStringLiteral("dock"),
        parking.value(QStringLiteral("requires_dock")).toBool(false) ? QJsonValue(dock.trimmed()) : QJsonValue());
    // With a loading option the drop is tied to that trip and stop, and the body also carries the
    // option's token and the request id. A plain drop has none of these five fields.
    if (option) {
        body.insert(QStringLiteral("drop_for_loading"), true);
        body.insert(QStringLiteral("loading_trip_id"), option->value(QStringLiteral("trip_id")));
        body.insert(QStringLiteral("loading_stop_id"), option->value(QStringLiteral("stop_id")));
        body.insert(QStringLiteral("loading_token"), option->value(QStringLiteral("token")));
        body.insert(QStringLiteral("request_id"), requestId);
    }
    return body;
}

// Adds the plate from the record's current assignment and, for a drop at a place, the parking's
// pin. The body is taken by value, so the caller's own copy stays as it was.
QJsonObject completeDropBody(QJsonObject body, const QJsonObject &record, bool roadside)
{
    body.insert(QStringLiteral("expected_plate"),
        record.value(QStringLiteral("current")).toObject().value(QStringLiteral("trailer_plate")));
    // A roadside drop is located by its position_id and gets no pin.
    if (!roadside)
        body.insert(QStringLiteral("location_pin_id"),
            record.value(QStringLiteral("parking")).toObject().value(QStringLiteral("parking_pin_id")));
    return body;
}

// True for the two kinds of body that carry a request_id: the roadside drop and the drop for
// loading. A plain drop at a place is not held.
bool holdsDropBody(const QJsonObject &body, bool roadside)
{
    return roadside || body.value(QStringLiteral("drop_for_loading")).toBool(false);
}

// True only when the server answered with a status below 500. A 409, for example, settles the
// request and ends the hold, while a 503, a transport failure or an error without a status leaves
// its outcome open and keeps the body.
bool discardsHeldDrop(const std::exception &error)
{
    const auto *api = dynamic_cast<const QuorvaneApiException *>(&error);
    // The transport type is excluded by name, so such a failure keeps the body even if it carries
    // a status.
    return api && !dynamic_cast<const QuorvaneTransportException *>(&error) && api->status && *api->status < 500;
}

// Halves round away from zero, so 12.5 becomes 13.
qint64 roundedMetres(double metres)
{
    return std::llround(metres);
}

// Meant for reading, with a space after the comma, as in "40.4168, -3.7038"; roadsideMapLink
// builds its own form without the space.
QString positionText(const QJsonObject &point)
{
    return numberText(point.value(QStringLiteral("lat"))) + QStringLiteral(", ")
        + numberText(point.value(QStringLiteral("lng")));
}

// Returns the message to show, or no value when the deposit may start. A blank plate is tested
// first because its message sends the driver to the traffic office, whereas the second one asks to
// complete the form.
std::optional<QString> depositStartRefusal(
    const QString &plate, const QString &parkingName, const QString &address, const QString &reason, bool loaded)
{
    if (plate.trimmed().isEmpty())
        return quorvane::tr("Tráfico debe asignar el remolque a este viaje.");
    // Lengths are counted after trimming, so a plate typed as " AB " counts 2 and is refused,
    // while a two-letter parking name is enough. An unconfirmed load is refused even when all the
    // texts are complete.
    if (plate.trimmed().size() < 3 || parkingName.trimmed().size() < 2 || address.trimmed().size() < 3
        || reason.trimmed().size() < 3 || !loaded)
        return quorvane::tr(
            "Completa matrícula, parking, dirección y motivo, y confirma que la mercancía sigue cargada.");
    return std::nullopt;
}

// States the cargo as loaded without taking a flag for it, so it may be called only after
// depositStartRefusal has returned no refusal for the same input. The texts are trimmed here again
// because that check does not hand back its trimmed copies.
QJsonObject depositStartBody(const QString &plate, const QString &parkingName, const QString &address,
    const std::optional<QString> &pinId, const QString &reason)
{
    return { { QStringLiteral("trailer_plate"), plate.trimmed() },
        { QStringLiteral("parking_name"), parkingName.trimmed() },
        { QStringLiteral("parking_address"), address.trimmed() },
        { QStringLiteral("parking_pin_id"), pinId ? QJsonValue(*pinId) : QJsonValue() },
        { QStringLiteral("reason"), reason.trimmed() }, { QStringLiteral("cargo_loaded"), true } };
}

QString depositCardTitle(const QJsonObject &deposit)
{
    // Tested before the state, so a trailer waiting at a dock gets this title whatever its state
    // is. Only a JSON true counts; a missing flag, the number 1 or the text "true" goes on to the
    // state.
    if (deposit.value(QStringLiteral("awaiting_loading")) == QJsonValue(true))
        return loadingLabel(LoadingText::AwaitingAtDock);
    const QString state = jsonText(deposit.value(QStringLiteral("state")));
    if (state == QLatin1String("stored"))
        return quorvane::tr("Remolque en depósito");
    if (state == QLatin1String("en_route"))
        return quorvane::tr("Traslado a depósito");
    if (state == QLatin1String("collected"))
        return quorvane::tr("Remolque retirado");
    if (state == QLatin1String("inventory_empty"))
        return quorvane::tr("Remolque registrado vacío");
    if (state == QLatin1String("inventory_out"))
        return quorvane::tr("Retirado del inventario");
    // Reached by every state not named above, a missing one included.
    return quorvane::tr("Traslado cancelado");
}

// Compares the deposit's id and state only. The same deposit going from "en_route" to "stored"
// gives false, and so does another deposit in the same state; changes to its other fields give
// true, as do two trips without a deposit.
bool keepsHeldDeposit(const QJsonObject &previousTrip, const QJsonObject &newTrip)
{
    const QJsonObject before = previousTrip.value(QStringLiteral("deposit")).toObject();
    const QJsonObject after = newTrip.value(QStringLiteral("deposit")).toObject();
    return jsonText(before.value(QStringLiteral("id"))) == jsonText(after.value(QStringLiteral("id")))
        && jsonText(before.value(QStringLiteral("state"))) == jsonText(after.value(QStringLiteral("state")));
}

// Tells whether a record can be put on the map. Coordinates must be JSON numbers, so "40.4" as
// text is refused, and the limits themselves are allowed: latitude 90 passes, 91 does not. The
// accuracy has to be a number too, but its size is not judged here.
bool roadsidePlaceable(const QJsonObject &trailer)
{
    const QJsonValue lat = trailer.value(QStringLiteral("lat"));
    const QJsonValue lng = trailer.value(QStringLiteral("lng"));
    const QJsonValue accuracy = trailer.value(QStringLiteral("accuracy_m"));
    return lat.isDouble() && lng.isDouble() && accuracy.isDouble() && std::isfinite(lat.toDouble())
        && std::isfinite(lng.toDouble()) && std::abs(lat.toDouble()) <= 90 && std::abs(lng.toDouble()) <= 180;
}

// Unusable entries are left out without an error, so the result can be shorter than the answer;
// the order is kept.
QList<QJsonObject> roadsideRecords(const QJsonArray &answer)
{
    QList<QJsonObject> records;
    for (const QJsonValue &value : answer)
        if (value.isObject() && roadsidePlaceable(value.toObject()))
            records.append(value.toObject());
    return records;
}

// Takes the coordinates as they are, so the record should have passed roadsidePlaceable first.
QUrl roadsideMapLink(const QJsonObject &trailer, bool directions)
{
    // Latitude comes first, joined by a bare comma, as in "40.4168,-3.7038".
    const QString position = numberText(trailer.value(QStringLiteral("lat"))) + QLatin1Char(',')
        + numberText(trailer.value(QStringLiteral("lng")));
    QUrl url(directions ? QStringLiteral("https://www.google.com/maps/dir/")
                        : QStringLiteral("https://www.google.com/maps/search/"));
    QUrlQuery query;
    // Google Maps URLs require api=1. The position's parameter depends on the action:
    // "destination" for directions, "query" for a search.
    query.addQueryItem(QStringLiteral("api"), QStringLiteral("1"));
    query.addQueryItem(directions ? QStringLiteral("destination") : QStringLiteral("query"), position);
    url.setQuery(query);
    return url;
}

// Two lines, the plate and then the map link, which is made without asking for directions.
// FullyEncoded gives a link in plain ASCII that survives being pasted into a message.
QString roadsideShareText(const QJsonObject &trailer)
{
    return QStringLiteral("Quorvane · ") + jsonText(trailer.value(QStringLiteral("trailer_plate")))
        + QLatin1Char('\n') + roadsideMapLink(trailer).toString(QUrl::FullyEncoded);
}

// Opens WhatsApp with the message filled in and no recipient in the link, which leaves the choice
// of contact to the user.
QUrl roadsideShareLink(const QJsonObject &trailer)
{
    QUrl url(QStringLiteral("https://wa.me/"));
    QUrlQuery query;
    // The text holds a line break and a whole link with its own "?", "&" and "=". Encoding it
    // first keeps these inside the single text parameter, where a bare "&" would start a new one.
    // The encoded bytes are plain ASCII, so fromLatin1 loses nothing.
    query.addQueryItem(QStringLiteral("text"), QString::fromLatin1(QUrl::toPercentEncoding(roadsideShareText(trailer))));
    url.setQuery(query);
    return url;
}

} // namespace quorvane
