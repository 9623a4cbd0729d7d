/*
 * Turns JSON rows for deposited trailers, members and storage places into what a list needs:
 * grouping keys, display labels, and yes/no answers for search, sections and eligibility. The
 * functions keep no state of their own; the tables built on first use are constant, and labels
 * depend only on the row passed in and the interface language. For a place picker,
 * storageParkingChoices shapes raw pins into choices, then storageChoices filters and sorts them
 * through storageSearchKey. The loading handover texts sit in a per-language table read by
 * position, and the pickup label and the error text both draw on it.
 */
#include "quorvane/trailers/trailer_records.h"

#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/trailers/driver_trailers.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace quorvane {

namespace {

// Strict test: only a JSON boolean true counts. A missing key, null, the number 1 or the string
// "true" all compare unequal, so an absent flag reads as not set.
bool isTrue(const QJsonObject &record, const QString &key)
{
    return record.value(key) == QJsonValue(true);
}

QString text(const QJsonObject &record, const QString &key)
{
    return jsonText(record.value(key));
}

// Only the letters a-z and digits, lower-cased first when asked.
QString alphanumeric(const QString &value)
{
    // Upper-case letters are dropped, not folded, so the caller has to lower-case the value first;
    // depositMatches passes its already lowered query. "r-12 b" gives "r12b", while "R-12 B" would
    // give just "12".
    QString out;
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if ((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9'))
            out.append(c);
    }
    return out;
}

} // namespace

// Rows with equal keys belong to the same place, so the order of the fallbacks matters: an
// identifier wins over the typed name. Without either id, a row named "Park Norte" at "Calle 5"
// gets "park norte|calle 5", which makes differences in letter case irrelevant.
QString depositParkingKey(const QJsonObject &row)
{
    if (present(row, QStringLiteral("storage_key")))
        return text(row, QStringLiteral("storage_key"));
    if (present(row, QStringLiteral("parking_pin_id")))
        return text(row, QStringLiteral("parking_pin_id"));
    return (text(row, QStringLiteral("parking_name")) + u'|' + text(row, QStringLiteral("parking_address")))
        .toLower()
        .trimmed();
}

QString depositParkingName(const QJsonObject &row)
{
    // A dock row prefers the company that owns the dock and falls back to the parking name when no
    // company is given; both get the translated prefix. Other kinds show the parking name alone.
    if (text(row, QStringLiteral("storage_kind")) == QLatin1String("dock")) {
        const QString company = present(row, QStringLiteral("dock_company_name"))
            ? text(row, QStringLiteral("dock_company_name"))
            : text(row, QStringLiteral("parking_name"));
        return quorvane::tr("Muelles {0}", company);
    }
    return text(row, QStringLiteral("parking_name"));
}

QString depositStoredLabel(const QJsonObject &row)
{
    // A correction object without a declared storage time means only the moment of recording is
    // known, so the label says who recorded it instead of claiming a start time. Once
    // declared_stored_at is present, the label goes back to the row's own times below; the
    // declared value itself is not read here.
    const QJsonValue correction = row.value(QStringLiteral("location_correction"));
    if (correction.isObject() && !present(correction.toObject(), QStringLiteral("declared_stored_at")))
        return quorvane::tr("Registrado por tráfico: {0}",
            depositTime(correction.toObject().value(QStringLiteral("recorded_at"))));
    // The storage time is preferred, and started_at stands in when the row has none.
    const QJsonValue since = present(row, QStringLiteral("stored_at")) ? row.value(QStringLiteral("stored_at"))
                                                                        : row.value(QStringLiteral("started_at"));
    return quorvane::tr("Desde {0}", depositTime(since));
}

// Works in two passes: first the query as typed against the joined fields, then letters and digits
// only against the plate. For plate "R-1234 BBC" the query "r1234b" fails the first pass because
// of the hyphen, but the second compares "r1234b" with "r1234bbc" and matches.
bool depositMatches(const QJsonObject &row, const QString &query)
{
    const QString q = query.trimmed().toLower();
    // A blank query filters nothing out.
    if (q.isEmpty())
        return true;
    // The fields are joined with spaces so that the end of one and the start of the next do not
    // fuse into a false match. Both sides are lower-cased, which makes this pass case-insensitive;
    // accents still have to match, unlike in storageSearchKey.
    const QString haystack = (text(row, QStringLiteral("trailer_plate")) + u' ' + text(row, QStringLiteral("parking_name"))
        + u' ' + text(row, QStringLiteral("trip_reference")) + u' ' + text(row, QStringLiteral("assigned_driver_name")))
                                 .toLower();
    if (haystack.contains(q))
        return true;
    const QString compact = alphanumeric(q);
    // A query such as "--" has nothing left after compaction. Since contains() is true for an
    // empty string, going on would match each row that failed the first pass.
    if (compact.isEmpty())
        return false;
    // The plate keeps its letters A-Z as well before it is lower-cased.
    QString plate;
    for (const QChar c : text(row, QStringLiteral("trailer_plate"))) {
        const char16_t u = c.unicode();
        if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9'))
            plate.append(c);
    }
    return plate.toLower().contains(compact);
}

// These strings are also what depositInSection compares against. A section added here needs a
// branch there, otherwise it falls through to false and its list stays empty.
QStringList DepositSection::order()
{
    return { all, available, loaded, waiting, assigned, incoming };
}

// Sections are tested from the most independent to the most restrictive, and they are not
// exclusive: a row can be in "all" and in a narrower section as well. An unknown section name
// matches nothing.
bool depositInSection(const QJsonObject &row, const QString &section)
{
    // Rows whose source is "parking_site" are left out of the full list only; the branches below
    // do not look at the source.
    if (section == DepositSection::all)
        return text(row, QStringLiteral("source")) != QLatin1String("parking_site");
    const bool awaiting = isTrue(row, QStringLiteral("awaiting_loading"));
    const QString loadState = text(row, QStringLiteral("load_state"));
    const QString state = text(row, QStringLiteral("state"));
    // The flag alone decides, whatever the state or load state of the row.
    if (section == DepositSection::waiting)
        return awaiting;
    if (section == DepositSection::available)
        return loadState == QLatin1String("empty") && state == QLatin1String("available");
    if (section == DepositSection::incoming)
        return state == QLatin1String("en_route") || state == QLatin1String("in_transit");
    // Shared gate for "assigned" and "loaded": the trailer must be stored, not waiting for loading
    // and not marked empty. Only the exact value "empty" excludes it, so a stored row with some
    // other load state still counts as loaded.
    if (awaiting || loadState == QLatin1String("empty") || state != QLatin1String("stored"))
        return false;
    // Either a member id or the plain flag marks the row as assigned. Past the gate above, this
    // value splits the rows in two: a stored loaded trailer with a member id goes to "assigned",
    // one with neither goes to "loaded", and none lands in both.
    const bool assigned = present(row, QStringLiteral("assigned_member_id")) || isTrue(row, QStringLiteral("assigned"));
    if (section == DepositSection::assigned)
        return assigned;
    if (section == DepositSection::loaded)
        return !assigned;
    return false;
}

// Each check can only reject, and the member is eligible when none does.
bool depositAssignEligible(const QJsonObject &member)
{
    if (text(member, QStringLiteral("state")) != QLatin1String("active"))
        return false;
    // Only an explicit false refuses. A member without this field, or with null in it, stays
    // eligible, which is why isTrue is not used here.
    if (member.value(QStringLiteral("assignments_allowed")) == QJsonValue(false))
        return false;
    // Document approval is asked of contractors only, and here a missing flag does reject, the
    // reverse of the check above.
    if (text(member, QStringLiteral("role")) == QLatin1String("contractor")
        && !isTrue(member, QStringLiteral("documents_approved")))
        return false;
    // An absence counts when it is an object, whatever it holds; a missing or null field means the
    // member is present.
    return !member.value(QStringLiteral("absence")).isObject();
}

// ---- Storage places ----------------------------------------------------------------------------------------------

QString storageSearchKey(const QString &value)
{
    // Built once, on the first call, and constant afterwards. Each entry maps one character to one
    // character, so folding can be done in place without changing the length. Letters not listed,
    // such as "ł", stay as they are and must be typed that way.
    static const QHash<QChar, QChar> folds = [] {
        QHash<QChar, QChar> map;
        const auto add = [&map](const QString &from, char16_t to) {
            for (const QChar c : from)
                map.insert(c, QChar(to));
        };
        add(QStringLiteral("áàäâãåă"), u'a');
        add(QStringLiteral("éèëê"), u'e');
        add(QStringLiteral("íìïî"), u'i');
        add(QStringLiteral("óòöôõ"), u'o');
        add(QStringLiteral("úùüû"), u'u');
        add(QStringLiteral("ñ"), u'n');
        add(QStringLiteral("ç"), u'c');
        // Both the comma-below and the cedilla forms of the Romanian letters are listed, since
        // texts use either one; the next line does the same for t.
        add(QStringLiteral("\u0219\u015F"), u's');
        add(QStringLiteral("\u021B\u0163"), u't');
        return map;
    }();
    // The hyphen stands last in the class so that it is a literal character and not a range.
    static const QRegularExpression separators(QStringLiteral("[\\s.,;:/\\\\()_-]"));
    // Lower-casing has to come before folding because the table holds lower-case letters only.
    // "Área Núñez (Km. 12)" becomes "área núñez (km. 12)", then "area nunez (km. 12)", and ends as
    // "areanunezkm12".
    QString key = value.toLower();
    for (QChar &c : key)
        c = folds.value(c, c);
    key.remove(separators);
    return key;
}

QString storageChoiceTitle(const QJsonObject &choice)
{
    if (isTrue(choice, QStringLiteral("requires_dock")))
        return quorvane::tr("Muelles {0}", text(choice, QStringLiteral("title")));
    return text(choice, QStringLiteral("title"));
}

// Filters, then sorts, with each sort key computed once per kept choice instead of on every
// comparison. Query and choice go through the same key function, so accents, case and separators
// cannot cause a mismatch.
QList<QJsonObject> storageChoices(const QList<QJsonObject> &choices, const QString &query)
{
    const QString q = storageSearchKey(query);
    struct Kept
    {
        QJsonObject choice;
        bool familiar;
        QString key;
    };
    QList<Kept> kept;
    for (const QJsonObject &choice : choices) {
        // The search uses the raw title and the address, not the display title, so the dock prefix
        // is not searchable. As separators are removed after joining, a query may run across from
        // the end of the title into the address.
        const QString searched
            = storageSearchKey(text(choice, QStringLiteral("title")) + u' ' + text(choice, QStringLiteral("address")));
        // An empty key keeps all choices, and a query made of separators alone, such as "--", also
        // ends up empty here.
        if (!q.isEmpty() && !searched.contains(q))
            continue;
        // The sort key comes from the display title, so dock choices are ordered by their
        // translated prefix and may move when the language changes.
        kept.append({ choice, isTrue(choice, QStringLiteral("familiar")), storageSearchKey(storageChoiceTitle(choice)) });
    }
    // Familiar choices come first, then the keys in ascending order. The sort is stable, so
    // choices with equal keys keep the order in which they were passed in.
    std::stable_sort(kept.begin(), kept.end(), [](const Kept &a, const Kept &b) {
        if (a.familiar != b.familiar)
            return a.familiar;
        return a.key < b.key;
    });
    QList<QJsonObject> out;
    for (const Kept &k : kept)
        out.append(k.choice);
    return out;
}

QList<QJsonObject> storageParkingChoices(const QJsonArray &pins)
{
    QList<QJsonObject> out;
    for (const QJsonValue &value : pins) {
        // A copy, so the inserts below leave the caller's array unchanged. An element that is not
        // an object becomes an empty one and is skipped by the kind test.
        QJsonObject pin = value.toObject();
        if (text(pin, QStringLiteral("kind")) != QLatin1String("parking"))
            continue;
        // The prefix marks the choice as coming from a parking pin: id "p9" gives "parking:p9".
        // The bare id stays available under pin_id in its original JSON form.
        pin.insert(QStringLiteral("choice_id"), QStringLiteral("parking:") + text(pin, QStringLiteral("id")));
        pin.insert(QStringLiteral("pin_id"), pin.value(QStringLiteral("id")));
        // These two fields are the ones storageChoiceTitle and storageChoices read: a pin never
        // gets the dock prefix, and a visited one is listed among the familiar places.
        pin.insert(QStringLiteral("requires_dock"), false);
        pin.insert(QStringLiteral("familiar"), isTrue(pin, QStringLiteral("visited")));
        out.append(pin);
    }
    return out;
}

// ---- Loading handover texts --------------------------------------------------------------------------------------

namespace {

// Each language's own list, in the order of LoadingText; these texts do not pass through the translation table.
const QHash<QString, QList<QString>> &loadingTable()
{
    // Texts are found by position alone, so each list must hold loadingTextCount entries in the
    // enum's order. ConfirmQuestion, for example, has value 5 and takes the sixth string of a
    // list. Inserting or moving an enum value means making the same change in each language, or
    // labels will silently show a neighbouring text.
    static const QHash<QString, QList<QString>> table {
    { QStringLiteral("es"), {
        QStringLiteral("Dejar para cargar"),
        QStringLiteral("Viaje asignado"),
        QStringLiteral("La carga aún no está confirmada. El viaje y sus documentos quedarán con el remolque para quien lo recoja."),
        QStringLiteral("En muelle · Pendiente de carga"),
        QStringLiteral("Confirmar carga"),
        QStringLiteral("¿Confirmas que la mercancía ya está cargada?"),
        QStringLiteral("No, todavía no"),
        QStringLiteral("Sí, está cargado"),
        QStringLiteral("Se continuará el viaje asignado con sus documentos y entregas pendientes."),
        QStringLiteral("El remolque sigue pendiente de carga. Confirma la carga antes de recogerlo."),
        QStringLiteral("Pendientes de carga"),
        QStringLiteral("Remolque dejado para cargar"),
        QStringLiteral("Elige el viaje para este remolque"),
        QStringLiteral("El remolque se quedará en esta empresa y en el muelle indicado. Tú podrás continuar con otros trabajos."),
        QStringLiteral("Confirmar y dejar remolque"),
        QStringLiteral("La carga está confirmada. Ya se puede asignar o recoger el remolque."),
    } },
    { QStringLiteral("ro"), {
        QStringLiteral("Lasă pentru încărcare"),
        QStringLiteral("Cursă atribuită"),
        QStringLiteral("Încărcarea nu este încă confirmată. Cursa și documentele rămân cu remorca pentru șoferul care o preia."),
        QStringLiteral("La rampă · Așteaptă încărcarea"),
        QStringLiteral("Confirmă încărcarea"),
        QStringLiteral("Confirmi că marfa este deja încărcată?"),
        QStringLiteral("Nu, încă nu"),
        QStringLiteral("Da, este încărcată"),
        QStringLiteral("Se va continua cursa atribuită, cu documentele și livrările rămase."),
        QStringLiteral("Remorca așteaptă încărcarea. Confirmă încărcarea înainte de preluare."),
        QStringLiteral("Așteaptă încărcarea"),
        QStringLiteral("Remorcă lăsată pentru încărcare"),
        QStringLiteral("Alege cursa pentru această remorcă"),
        QStringLiteral("Remorca rămâne la această firmă, la rampa indicată. Tu poți continua alte lucrări."),
        QStringLiteral("Confirmă și lasă remorca"),
        QStringLiteral("Încărcarea este confirmată. Remorca poate fi atribuită sau preluată."),
    } },
    { QStringLiteral("en"), {
        QStringLiteral("Leave for loading"),
        QStringLiteral("Assigned trip"),
        QStringLiteral("Loading is not confirmed yet. The trip and its documents will stay with the trailer for the driver who collects it."),
        QStringLiteral("At bay · Awaiting loading"),
        QStringLiteral("Confirm loading"),
        QStringLiteral("Do you confirm the goods are already loaded?"),
        QStringLiteral("No, not yet"),
        QStringLiteral("Yes, it is loaded"),
        QStringLiteral("The assigned trip will continue with its documents and remaining deliveries."),
        QStringLiteral("The trailer is awaiting loading. Confirm loading before collection."),
        QStringLiteral("Awaiting loading"),
        QStringLiteral("Trailer left for loading"),
        QStringLiteral("Choose the trip for this trailer"),
        QStringLiteral("The trailer will stay at this company and bay. You can continue with other work."),
        QStringLiteral("Confirm and leave trailer"),
        QStringLiteral("Loading is confirmed. The trailer can now be assigned or collected."),
    } },
    { QStringLiteral("fr"), {
        QStringLiteral("Déposer pour chargement"),
        QStringLiteral("Trajet attribué"),
        QStringLiteral("Le chargement n’est pas encore confirmé. Le trajet et ses documents restent avec la remorque pour le conducteur qui la récupère."),
        QStringLiteral("À quai · Chargement en attente"),
        QStringLiteral("Confirmer le chargement"),
        QStringLiteral("Confirmez-vous que la marchandise est déjà chargée ?"),
        QStringLiteral("Non, pas encore"),
        QStringLiteral("Oui, elle est chargée"),
        QStringLiteral("Le trajet attribué continuera avec ses documents et les livraisons restantes."),
        QStringLiteral("La remorque attend son chargement. Confirmez le chargement avant la récupération."),
        QStringLiteral("Chargement en attente"),
        QStringLiteral("Remorque déposée pour chargement"),
        QStringLiteral("Choisissez le trajet de cette remorque"),
        QStringLiteral("La remorque restera dans cette entreprise et au quai indiqué. Vous pourrez poursuivre d’autres tâches."),
        QStringLiteral("Confirmer le dépôt"),
        QStringLiteral("Le chargement est confirmé. La remorque peut être attribuée ou récupérée."),
    } },
    { QStringLiteral("it"), {
        QStringLiteral("Lasciare per il carico"),
        QStringLiteral("Viaggio assegnato"),
        QStringLiteral("Il carico non è ancora confermato. Il viaggio e i documenti resteranno con il rimorchio per chi lo ritira."),
        QStringLiteral("Alla baia · In attesa di carico"),
        QStringLiteral("Conferma carico"),
        QStringLiteral("Confermi che la merce è già caricata?"),
        QStringLiteral("No, non ancora"),
        QStringLiteral("Sì, è carico"),
        QStringLiteral("Proseguirà il viaggio assegnato con i documenti e le consegne rimanenti."),
        QStringLiteral("Il rimorchio attende il carico. Conferma il carico prima del ritiro."),
        QStringLiteral("In attesa di carico"),
        QStringLiteral("Rimorchio lasciato per il carico"),
        QStringLiteral("Scegli il viaggio per questo rimorchio"),
        QStringLiteral("Il rimorchio resterà presso questa azienda e nella baia indicata. Puoi proseguire con altri lavori."),
        QStringLiteral("Conferma e lascia rimorchio"),
        QStringLiteral("Carico confermato. Il rimorchio può essere assegnato o ritirato."),
    } },
    { QStringLiteral("de"), {
        QStringLiteral("Zum Beladen abstellen"),
        QStringLiteral("Zugewiesene Fahrt"),
        QStringLiteral("Die Beladung ist noch nicht bestätigt. Fahrt und Dokumente bleiben beim Anhänger für den abholenden Fahrer."),
        QStringLiteral("An der Rampe · Beladung ausstehend"),
        QStringLiteral("Beladung bestätigen"),
        QStringLiteral("Bestätigst du, dass die Ware bereits geladen ist?"),
        QStringLiteral("Nein, noch nicht"),
        QStringLiteral("Ja, er ist beladen"),
        QStringLiteral("Die zugewiesene Fahrt wird mit den Dokumenten und offenen Lieferungen fortgesetzt."),
        QStringLiteral("Der Anhänger wartet auf Beladung. Bestätige die Beladung vor der Abholung."),
        QStringLiteral("Beladung ausstehend"),
        QStringLiteral("Anhänger zum Beladen abgestellt"),
        QStringLiteral("Wähle die Fahrt für diesen Anhänger"),
        QStringLiteral("Der Anhänger bleibt bei dieser Firma an der angegebenen Rampe. Du kannst andere Arbeiten fortsetzen."),
        QStringLiteral("Bestätigen und abstellen"),
        QStringLiteral("Beladung bestätigt. Der Anhänger kann zugewiesen oder abgeholt werden."),
    } },
    { QStringLiteral("bg"), {
        QStringLiteral("Оставяне за товарене"),
        QStringLiteral("Възложен курс"),
        QStringLiteral("Товаренето още не е потвърдено. Курсът и документите остават с ремаркето за водача, който го вземе."),
        QStringLiteral("На рампа · Чака товарене"),
        QStringLiteral("Потвърди товаренето"),
        QStringLiteral("Потвърждавате ли, че стоката вече е натоварена?"),
        QStringLiteral("Не, още не"),
        QStringLiteral("Да, натоварено е"),
        QStringLiteral("Възложеният курс продължава с документите и оставащите доставки."),
        QStringLiteral("Ремаркето чака товарене. Потвърдете товаренето преди вземане."),
        QStringLiteral("Чака товарене"),
        QStringLiteral("Ремарке, оставено за товарене"),
        QStringLiteral("Изберете курса за това ремарке"),
        QStringLiteral("Ремаркето остава в тази фирма на посочената рампа. Можете да продължите друга работа."),
        QStringLiteral("Потвърди и остави ремаркето"),
        QStringLiteral("Товаренето е потвърдено. Ремаркето може да бъде възложено или взето."),
    } },
    { QStringLiteral("pl"), {
        QStringLiteral("Zostaw do załadunku"),
        QStringLiteral("Przypisany kurs"),
        QStringLiteral("Załadunek nie jest jeszcze potwierdzony. Kurs i dokumenty pozostaną z naczepą dla kierowcy, który ją odbierze."),
        QStringLiteral("Przy rampie · Oczekuje na załadunek"),
        QStringLiteral("Potwierdź załadunek"),
        QStringLiteral("Czy potwierdzasz, że towar jest już załadowany?"),
        QStringLiteral("Nie, jeszcze nie"),
        QStringLiteral("Tak, jest załadowana"),
        QStringLiteral("Przypisany kurs będzie kontynuowany z dokumentami i pozostałymi dostawami."),
        QStringLiteral("Naczepa czeka na załadunek. Potwierdź załadunek przed odbiorem."),
        QStringLiteral("Oczekujące na załadunek"),
        QStringLiteral("Naczepa zostawiona do załadunku"),
        QStringLiteral("Wybierz kurs dla tej naczepy"),
        QStringLiteral("Naczepa pozostanie w tej firmie przy wskazanej rampie. Możesz kontynuować inne zadania."),
        QStringLiteral("Potwierdź pozostawienie"),
        QStringLiteral("Załadunek potwierdzony. Naczepę można przypisać lub odebrać."),
    } },
    };
    return table;
}

} // namespace

// Resolves the language on each call, so a label follows a language change the next time it is
// requested; a text already shown has to be requested again.
QString loadingLabel(LoadingText entry)
{
    const auto &table = loadingTable();
    const QString language = UiStrings::normalize(UiStrings::currentLanguage);
    // The table is const, so looking up a language that is not there would give an empty list
    // without inserting anything; the contains() test is what brings in the Spanish list. The
    // lookup returns a list by value, and the const reference keeps it alive until the function
    // ends.
    const QList<QString> &list = table.contains(language) ? table[language] : table[QStringLiteral("es")];
    // value() gives an empty string for a position outside the list, where indexing would be
    // invalid.
    return list.value(int(entry));
}

// Unlike loadingLabel, this neither normalizes the code nor falls back to Spanish, so the caller
// has to pass one of the table's own keys.
QStringList loadingTexts(const QString &language)
{
    return loadingTable().value(language);
}

QString loadingHandoverError(const std::exception &error)
{
    // The pointer form of dynamic_cast yields null for other exception types, which then go on to
    // the general text. The detail is tested before it is read because an API error may come
    // without one.
    if (const auto *api = dynamic_cast<const QuorvaneApiException *>(&error)) {
        if (api->detail && api->detail->value(QStringLiteral("code")).toString() == QLatin1String("loading_pending"))
            return loadingLabel(LoadingText::LoadingPending);
    }
    return roadsideError(error);
}

// The checks run in order of precedence: not stored gives no label, unconfirmed loading hides any
// assignment, and only then does the driver matter. A stored deposit that awaits loading and
// already has a member still shows the loading note.
std::optional<QString> depotPickupLabel(const QJsonObject &deposit)
{
    if (jsonText(deposit.value(QStringLiteral("state"))) != QLatin1String("stored"))
        return std::nullopt;
    if (deposit.value(QStringLiteral("awaiting_loading")) == QJsonValue(true))
        return loadingLabel(LoadingText::NotConfirmedNote);
    // Assignment is judged by the member id alone here; the separate flag that depositInSection
    // also accepts is not consulted.
    if (!present(deposit, QStringLiteral("assigned_member_id")))
        return quorvane::tr("Recogida sin asignar");
    const auto name = optionalJsonText(deposit, QStringLiteral("assigned_driver_name"));
    // An assigned deposit without a driver name still gets a complete sentence, with the generic
    // word for driver in place of the name.
    return quorvane::tr("Asignado a: {0} · pendiente de recogida", name.value_or(quorvane::tr("Conductor")));
}

} // namespace quorvane
