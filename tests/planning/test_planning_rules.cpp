// The rules of trip planning as tables: cargo weights both ways, the ordered checks and their messages, the bodies
// of each kind of save, prices in cents, the route signature, the members that can be assigned, plate
// normalisation, offer card texts and the loading-order helpers.

#include "platform/clock.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/planning/automatic_trip.h"
#include "quorvane/planning/autonomous_trips.h"
#include "quorvane/planning/saved_plate_field.h"
#include "quorvane/planning/trip_driver_button.h"
#include "quorvane/planning/trip_plan.h"

#include <QJsonDocument>
#include <QtTest>

using namespace quorvane;

namespace {

// Text that doesn't parse, or that holds an array, comes out as an empty object and not as a
// failure, so a typo in a literal looks to the tested code like `{}`. Array answers are parsed
// separately with `.array()`.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// A fixed local time passed to `prepare` and `validate`, so the results don't depend on the day
// the tests run. The stop dates in the tests, 6 and 7 March 2026, lie after it.
const QDateTime kNow = QDateTime(QDate(2026, 3, 5), QTime(10, 0));

// A plan that passes every check: reference, a load and an unload an hour apart with addresses.
TripPlanForm validForm(TripPlanInputs inputs = {})
{
    TripPlanForm form;
    // The inputs must be in place before `prepare`, which draws the trailer plate, the dock, the
    // price and the distance from them. The reference, places and business names are written
    // afterwards and so replace whatever it put there.
    form.inputs = std::move(inputs);
    form.prepare(kNow);
    form.reference = QStringLiteral("REF-1");
    form.stops.first()->place = QStringLiteral("Calle Osca 6, Zaragoza");
    form.stops.last()->place = QStringLiteral("Muelle Príncipe Felipe, Valencia");
    form.stops.first()->businessName = QStringLiteral("Plaza");
    form.stops.last()->businessName = QStringLiteral("Terminal");
    return form;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot with a `_data` twin once per row, so the
// two names must match. A failed QCOMPARE or QVERIFY returns from the slot at once and skips the
// rest of it. No state is shared: every slot builds its own forms.
class PlanningRulesTest : public QObject
{
    Q_OBJECT

private slots:
    // A single point followed by three digits groups thousands, while a single comma is decimal
    // whatever follows it. When both occur, the later one is the decimal mark. Units, signs and
    // exponents are refused, as is anything outside the range above 0 and up to 100000.
    void weights_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("expected"); // negative: none
        QTest::newRow("plain") << "24000" << 24000.0;
        QTest::newRow("thousands point") << "24.000" << 24000.0;
        QTest::newRow("decimal comma") << "24,5" << 24.5;
        QTest::newRow("decimal point") << "1.5" << 1.5;
        // Gives 1.234 and not 1234, unlike "24.000", where the point groups.
        QTest::newRow("lone comma is decimal") << "1,234" << 1.234;
        QTest::newRow("points then comma") << "1.234,5" << 1234.5;
        QTest::newRow("commas then point") << "1,234.5" << 1234.5;
        QTest::newRow("space group") << "12 500" << 12500.0;
        // The two no-break spaces (U+00A0 and U+202F) can arrive in pasted numbers and must group
        // digits just as a plain space does.
        QTest::newRow("no-break space group") << QStringLiteral("12\u00A0500") << 12500.0;
        QTest::newRow("narrow no-break space") << QStringLiteral("12\u202F500") << 12500.0;
        QTest::newRow("the limit") << "100000" << 100000.0;
        QTest::newRow("over the limit") << "100000,5" << -1.0;
        QTest::newRow("grouped over the limit") << "1.234.567" << -1.0;
        QTest::newRow("zero") << "0" << -1.0;
        QTest::newRow("negative") << "-5" << -1.0;
        QTest::newRow("unit") << "5kg" << -1.0;
        // The parts between the points aren't three digits long, so they can't be read as
        // thousands groups.
        QTest::newRow("two decimal points") << "1.2.3" << -1.0;
        QTest::newRow("leading comma") << ",5" << -1.0;
        QTest::newRow("trailing comma") << "5," << -1.0;
        QTest::newRow("exponent") << "1e3" << -1.0;
        QTest::newRow("empty") << "  " << -1.0;
    }
    void weights()
    {
        QFETCH(QString, text);
        QFETCH(double, expected);
        const auto parsed = tripCargoWeight(text);
        // A negative value can mark a refusal because no accepted weight is negative. In the other
        // branch a missing result turns into -1 and shows up as an ordinary mismatch. QCOMPARE
        // compares doubles with a small relative tolerance, so 1.234 needs no exact binary match.
        if (expected < 0)
            QVERIFY2(!parsed, qPrintable(text));
        else
            QCOMPARE(parsed.value_or(-1), expected);
    }

    // The way back, from the stored value to the text of the field. Numbers and numeric strings
    // both lose a needless ".0" and are written with a decimal comma and no grouping. Text that
    // isn't a number is kept as it stands, so nothing saved is lost on opening the form, and null
    // gives an empty field.
    void storedWeightTexts()
    {
        QCOMPARE(tripCargoWeightText(QJsonValue(24000)), QStringLiteral("24000"));
        QCOMPARE(tripCargoWeightText(QJsonValue(QStringLiteral("24000.0"))), QStringLiteral("24000"));
        QCOMPARE(tripCargoWeightText(QJsonValue(1500.5)), QStringLiteral("1500,5"));
        QCOMPARE(tripCargoWeightText(QJsonValue(QStringLiteral("unos 20 t"))), QStringLiteral("unos 20 t"));
        QCOMPARE(tripCargoWeightText(QJsonValue()), QString());
    }

    void pricesAndDistances_data()
    {
        QTest::addColumn<QString>("price");
        QTest::addColumn<qint64>("cents"); // -1: refused
        QTest::newRow("comma") << "12,50" << qint64(1250);
        QTest::newRow("point") << "12.5" << qint64(1250);
        // Zero is a valid price, which is why refusal is marked with -1 and not with 0.
        QTest::newRow("zero") << "0" << qint64(0);
        // 0.005 euros is half a cent, and the half goes up to 1.
        QTest::newRow("half cent rounds up") << "0,005" << qint64(1);
        QTest::newRow("exponent overflow") << "1e30" << qint64(-1);
        // The amount itself fits in 64 bits, but a hundred times as many cents, about 9.0e19,
        // exceeds the largest qint64, about 9.2e18. The size has to be checked before the
        // conversion to an integer.
        QTest::newRow("huge") << "900719925474099300" << qint64(-1);
        QTest::newRow("negative") << "-3" << qint64(-1);
        QTest::newRow("words") << "doce" << qint64(-1);
    }
    // The two `parsePlanDecimal` checks at the end don't use the row and simply repeat for every
    // one. That parser accepts exponents, which the cargo weight refuses.
    void pricesAndDistances()
    {
        QFETCH(QString, price);
        QFETCH(qint64, cents);
        QCOMPARE(planPriceCents(price).value_or(-1), cents);
        // A distance too large to be a road trip fails the distance check; an exponent within bounds reads.
        QCOMPARE(parsePlanDecimal(QStringLiteral("2,5e2")).value_or(0), 250.0);
        // 1e400 is beyond the range of a double, so it must come back as no value and not as
        // infinity.
        QVERIFY(!parsePlanDecimal(QStringLiteral("1e400")));
    }

    // `mode` picks the kind of plan, `change` is a comma-separated list of edits to a form that is
    // otherwise valid, and `message` is the first complaint expected, with an empty text for a
    // form that passes. When several things are wrong, the row fixes which one is told first.
    void checksInOrder_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        // "nothing" matches no edit, so the form is checked as it was built. The driver is missing
        // too, but the cargo question comes first.
        QTest::newRow("dispatch: cargo first") << "dispatch"
                                               << "nothing"
                                               << "Confirma que el remolque está cargado antes de asignar el viaje.";
        QTest::newRow("dispatch: driver") << "dispatch"
                                          << "cargo"
                                          << "Selecciona un conductor.";
        // The appointments are still to be chosen here as well, as the next row shows, yet the
        // companies are asked for first.
        QTest::newRow("dispatch: business before everything else")
            << "dispatch"
            << "cargo,driver,noBusiness"
            << "Completa las empresas y direcciones de carga y descarga.";
        // A dispatch form starts without chosen appointments, unlike the plain trip, so this
        // message appears with no edit that clears them.
        QTest::newRow("dispatch: appointments to choose") << "dispatch"
                                                          << "cargo,driver"
                                                          << "Selecciona la fecha y hora de la parada 1.";
        QTest::newRow("offer: price") << "offer"
                                      << "price=abc"
                                      << "Introduce un precio válido.";
        QTest::newRow("offer: price zero passes, distance zero fails") << "offer"
                                                                       << "price=0,distance=0"
                                                                       << "Introduce kilómetros mayores que cero.";
        QTest::newRow("offer: negative distance") << "offer"
                                                  << "price=10,distance=-4"
                                                  << "Introduce kilómetros mayores que cero.";
        // 1e30 is a positive, finite number, so the distance check needs an upper bound besides
        // the lower one. Both ends share one message.
        QTest::newRow("offer: unbounded distance") << "offer"
                                                   << "price=10,distance=1e30"
                                                   << "Introduce kilómetros mayores que cero.";
        // The distance itself is acceptable. What fails is that it was calculated for a route that
        // has since changed.
        QTest::newRow("offer: stale estimate") << "offer"
                                               << "price=10,distance=100,staleEstimate"
                                               << "La ruta ha cambiado. Vuelve a calcular los kilómetros.";
        QTest::newRow("offer: publication without moment") << "offer"
                                                           << "price=10,schedule"
                                                           << "Elige una fecha futura para publicar.";
        // 81 characters, one over the limit. The last row of the table has exactly 80 and passes.
        QTest::newRow("long additional reference") << "trip"
                                                   << "longExtra"
                                                   << "Máximo 80 caracteres por referencia.";
        QTest::newRow("empty reference") << "trip"
                                         << "noReference"
                                         << "Introduce la referencia del viaje.";
        QTest::newRow("last stop other") << "trip"
                                         << "lastOther"
                                         << "El viaje debe empezar en carga y terminar en descarga.";
        // Stops are numbered from 1 in the messages, and the first one at fault is named even when
        // all of them are.
        QTest::newRow("both appointments missing names stop 1") << "trip"
                                                                << "noAppointments"
                                                                << "Selecciona la fecha y hora de la parada 1.";
        QTest::newRow("address of stop 2") << "trip"
                                           << "noPlace2"
                                           << "Introduce la dirección de la parada 2.";
        QTest::newRow("order") << "trip"
                               << "backwards"
                               << "Las citas deben estar en orden cronológico.";
        // Two stops at the same moment count as being in order; one minute backwards, in the row
        // before, does not.
        QTest::newRow("same minute passes") << "trip"
                                            << "sameMinute"
                                            << "";
        QTest::newRow("80 characters pass") << "trip"
                                            << "reference80"
                                            << "";
    }
    // Builds a valid form, applies the edits from left to right and validates once. An edit name
    // that matches no branch is ignored silently, so a misspelt one leaves the form as it was.
    void checksInOrder()
    {
        QFETCH(QString, mode);
        QFETCH(QString, change);
        QFETCH(QString, message);
        TripPlanInputs inputs;
        // The kind of plan follows from the inputs: an empty trailer makes it a dispatch, the
        // `autonomous` flag an offer, and neither of them a plain trip.
        if (mode == QLatin1String("dispatch"))
            inputs.emptyTrailer = json(R"({"id": 4, "trailer_plate": "R1", "dock_company_name": "Bebidas"})");
        if (mode == QLatin1String("offer"))
            inputs.autonomous = true;
        TripPlanForm form = validForm(inputs);
        for (const QString &c : change.split(QLatin1Char(','))) {
            if (c == QLatin1String("cargo"))
                form.cargoLoaded = true;
            else if (c == QLatin1String("driver"))
                form.assignedMemberId = QStringLiteral("3");
            else if (c == QLatin1String("noBusiness"))
                form.stops.first()->businessName = QStringLiteral("B");
            else if (c.startsWith(QLatin1String("price=")))
                form.price = c.mid(6);
            else if (c.startsWith(QLatin1String("distance=")))
                form.distance = c.mid(9);
            else if (c == QLatin1String("staleEstimate")) {
                form.automaticDistance = true;
                // The signature is taken before the place is edited. In the opposite order it
                // would match the edited route, and the estimate would still be current.
                form.estimateSignature = form.routeSignature();
                form.stops.first()->place += QStringLiteral(" bis");
            } else if (c == QLatin1String("schedule"))
                form.schedulePublication = true;
            else if (c == QLatin1String("longExtra"))
                form.additionalReferences = { QString(81, QLatin1Char('x')) };
            else if (c == QLatin1String("noReference"))
                form.reference = QStringLiteral("   ");
            else if (c == QLatin1String("lastOther"))
                form.stops.last()->kind = QStringLiteral("other");
            else if (c == QLatin1String("noAppointments"))
                for (const StopDraftPtr &s : std::as_const(form.stops))
                    s->appointmentSet = false;
            else if (c == QLatin1String("noPlace2"))
                form.stops.last()->place = QStringLiteral(" x ");
            else if (c == QLatin1String("backwards"))
                form.stops.last()->appointment = form.stops.first()->appointment.addSecs(-60);
            else if (c == QLatin1String("sameMinute"))
                form.stops.last()->appointment = form.stops.first()->appointment;
            else if (c == QLatin1String("reference80"))
                form.reference = QString(80, QLatin1Char('r'));
        }
        // A form that passes returns no message, which becomes a null QString. Qt treats that as
        // equal to the empty text in the table.
        QCOMPARE(form.validate(kNow).value_or(QString()), message);
    }

    void planBodies()
    {
        TripPlanInputs inputs;
        // The main reference is repeated in `references`. The form must keep just "EXTRA" as
        // additional, or "T-9" would be sent twice.
        inputs.trip = json(R"({"id": 9, "status": "scheduled", "reference": "T-9", "references": ["T-9", "EXTRA"],
            "trailer_plate": "R1234BCD", "cargo_weight_kg": 24000, "assigned_member_id": 3})");
        TripPlanForm form;
        form.inputs = inputs;
        form.prepare(kNow);
        QCOMPARE(form.weight, QStringLiteral("24000"));
        QCOMPARE(form.additionalReferences, QStringList { QStringLiteral("EXTRA") });
        // The stops arrive in reverse and are put in sequence by `order`, so the load comes first.
        // It has an `arrived_at`, and that stop comes out locked.
        form.installSavedStops(QJsonDocument::fromJson(R"([
            {"id": 2, "order": 2, "kind": "unload", "place": "Valencia", "appointment_at": "2026-03-06T12:00:00Z"},
            {"id": 1, "order": 1, "kind": "load", "place": "Zaragoza", "lat": 41.6, "lng": -0.9,
             "appointment_at": "2026-03-06T07:00:00Z", "arrived_at": "2026-03-06T06:55:00Z"}])")
                                   .array(),
            kNow);
        QCOMPARE(form.stops.size(), 2);
        QVERIFY(form.stops.first()->locked);
        form.additionalReferences << QStringLiteral("  ");
        // A cleared weight must be sent as an explicit null, so that the stored 24000 is erased.
        // The blank notes become null in the same way, while the blank additional reference is
        // dropped from its list.
        form.weight = QString();
        form.stops.last()->notes = QStringLiteral("  ");
        // The whole body is compared, so an extra key fails as surely as a missing one. Numeric
        // ids turn into strings (3 becomes "3"), times gain milliseconds in UTC, and coordinates
        // appear just on the stop that has them. An empty `removed_stop_ids` is still sent.
        const QJsonObject expected = json(R"({
            "cargo_weight_kg": null, "reference": "T-9", "additional_references": ["EXTRA"],
            "assigned_member_id": "3", "trailer_plate": "R1234BCD", "removed_stop_ids": [],
            "stops": [
              {"id": "1", "kind": "load", "lat": 41.6, "lng": -0.9, "place": "Zaragoza", "business_tax_id": null,
               "business_name": null, "appointment_at": "2026-03-06T07:00:00.000Z", "reference": null, "dock": null,
               "notes": null, "warehouse_phone": null},
              {"id": "2", "kind": "unload", "place": "Valencia", "business_tax_id": null, "business_name": null,
               "appointment_at": "2026-03-06T12:00:00.000Z", "reference": null, "dock": null, "notes": null,
               "warehouse_phone": null}]})");
        QCOMPARE(form.planRecord(), expected);
        // An edited place travels without its coordinates.
        form.stops.first()->place = QStringLiteral("Zaragoza centro");
        QVERIFY(!form.planRecord().value("stops").toArray().first().toObject().contains("lat"));
    }

    // Three kinds of save with their own bodies: an imported trip, an offer and a dispatch from an
    // empty trailer.
    void importedAndOfferBodies()
    {
        TripPlanInputs imported;
        imported.importedTrip = json(R"({"reference": "EBR-1", "document_fields": {"cargo_weight_kg": "24.000",
            "goods": "palés"}, "stops": [{"kind": "load", "place": "A", "appointment_date": "2026-03-07"},
            {"kind": "unload", "place": "B", "appointment_at": "2026-03-07T12:00:00Z"}]})");
        TripPlanForm form;
        form.inputs = imported;
        form.prepare(kNow);
        // The document gives this stop a day but no hour. The day is kept as a starting point,
        // while the appointment counts as not chosen, so `validate` will still ask for it.
        QVERIFY(!form.stops.first()->appointmentSet);
        QCOMPARE(form.stops.first()->appointment.date(), QDate(2026, 3, 7));
        QVERIFY(form.stops.last()->appointmentSet);
        form.weight = QStringLiteral("24.000");
        const QJsonObject plan = form.planRecord();
        // The typed "24.000" is read as 24000 and goes out twice: as the text "24000.0" among the
        // imported fields and as a number in the plan. The other imported fields pass through
        // unchanged.
        QCOMPARE(plan.value("import_fields").toObject(), json(R"({"cargo_weight_kg": "24000.0", "goods": "palés"})"));
        QCOMPARE(plan.value("cargo_weight_kg").toDouble(), 24000.0);

        TripPlanInputs offerInputs;
        offerInputs.autonomous = true;
        offerInputs.autonomousTrip = json(R"({"id": 5, "version": 3, "price_cents": 65000, "distance_km": 309.4,
            "publish_at": "2026-03-05T08:00:00Z"})");
        TripPlanForm offer = validForm(offerInputs);
        QCOMPARE(offer.price, QStringLiteral("650.00"));
        QCOMPARE(offer.distance, QStringLiteral("309.4"));
        // With local time one hour ahead of UTC, `kNow` is 09:00Z, an hour after the 08:00Z of the
        // offer.
        QVERIFY(!offer.schedulePublication); // its publication has passed
        offer.price = QStringLiteral("12,50");
        const QJsonObject body = offer.offerBody();
        QCOMPARE(body.value("price_cents").toInteger(), qint64(1250));
        QCOMPARE(body.value("distance_km").toDouble(), 309.4);
        QCOMPARE(body.value("automatic_distance"), QJsonValue(false));
        // A key that is absent reads as undefined, which isn't equal to null, so this requires
        // `publish_at` to be present with an explicit null. The `isNull` check on the member below
        // works the same way.
        QCOMPARE(body.value("publish_at"), QJsonValue());
        // The version the form was opened with goes back as the expected one, next to the edited
        // values.
        QCOMPARE(body.value("expected_version").toInteger(), qint64(3));
        QVERIFY(body.value("plan").toObject().value("assigned_member_id").isNull());
        // An offer without a weight leaves the key out, whereas clearing the weight of a saved
        // trip sends null.
        QVERIFY(!body.value("plan").toObject().contains("cargo_weight_kg"));

        TripPlanInputs dispatch;
        dispatch.emptyTrailer = json(R"({"id": 4, "trailer_plate": "R1357KLM", "parking_name": "Aparcamiento Plaza",
            "parking_address": "Calle Bari 55", "dock": "7"})");
        // `validForm` overwrites the place and business name but not the plate or dock, so those
        // two still show what `prepare` took from the trailer.
        TripPlanForm d = validForm(dispatch);
        QCOMPARE(d.trailerPlate, QStringLiteral("R1357KLM"));
        QCOMPARE(d.stops.first()->dock, QStringLiteral("7"));
        d.cargoLoaded = true;
        const QJsonObject dispatchBody = d.dispatchBody();
        QVERIFY(!dispatchBody.contains("cargo_weight_kg"));
        QVERIFY(!dispatchBody.contains("removed_stop_ids"));
        QCOMPARE(dispatchBody.value("cargo_loaded"), QJsonValue(true));
    }

    // The signature joins each stop's place, latitude, longitude and picked place with "|", and
    // the stops with ";". Missing values are written as "null" so that every stop keeps four
    // fields. An estimate is tied to this text, so changing its format makes earlier signatures
    // differ.
    void routeSignatureAndStops()
    {
        TripPlanForm form = validForm();
        const QString before = form.routeSignature();
        QCOMPARE(before,
            QStringLiteral("Calle Osca 6, Zaragoza|null|null|null;Muelle Príncipe Felipe, Valencia|null|null|null"));
        form.stops.first()->lat = 41.5;
        form.stops.first()->lng = -0.75;
        form.stops.first()->pickedPlace = form.stops.first()->place;
        QCOMPARE(form.routeSignature().section(QLatin1Char(';'), 0, 0),
            QStringLiteral("Calle Osca 6, Zaragoza|41.5|-0.75|Calle Osca 6, Zaragoza"));
        const QString picked = form.routeSignature();
        form.addStop();
        QVERIFY(form.routeSignature() != picked);

        // addStop across midnight, and the cap.
        form.stops.last()->appointment = QDateTime(QDate(2026, 3, 6), QTime(23, 30));
        QVERIFY(form.addStop());
        // A new stop is set two hours after the last one: 23:30 plus two hours is 01:30 on the
        // following day.
        QCOMPARE(form.stops.last()->appointment, QDateTime(QDate(2026, 3, 7), QTime(1, 30)));
        QVERIFY(form.stops.last()->appointmentSet);
        // The loop starts from four stops. It can't run forever, because a refused `addStop` fails
        // the check and leaves the slot.
        while (form.stops.size() < maxPlanStops)
            QVERIFY(form.addStop());
        QVERIFY(!form.addStop());
        QCOMPARE(form.stops.size(), maxPlanStops);

        // Removal: not below two, not a locked stop; a saved stop's id is remembered.
        TripPlanForm two = validForm();
        QVERIFY(!two.removeStop(0));
        two.addStop();
        two.stops[1]->id = QStringLiteral("77");
        two.stops[0]->locked = true;
        // With three stops the minimum of two is no obstacle, so the lock alone causes this
        // refusal.
        QVERIFY(!two.removeStop(0));
        QVERIFY(two.removeStop(1));
        // The stop is gone from the list, so its saved id has to be kept here for the deletion to
        // be sent with the plan.
        QCOMPARE(two.removedStopIds, QStringList { QStringLiteral("77") });
    }

    void installSavedStopsEdgeCases()
    {
        TripPlanInputs inputs;
        inputs.trip = json(R"({"id": 9, "status": "scheduled", "origin": "Zaragoza", "destination": "Valencia",
            "loading_at": "2026-03-06T07:00:00Z"})");
        TripPlanForm form;
        form.inputs = inputs;
        form.prepare(kNow);
        // A non-empty answer without objects is the empty answer: the default route with origin and destination.
        QVERIFY(!form.installSavedStops(QJsonDocument::fromJson("[1, \"x\", null]").array(), kNow));
        QCOMPARE(form.stops.size(), 2);
        QCOMPARE(form.stops.first()->place, QStringLiteral("Zaragoza"));
        QCOMPARE(form.stops.last()->place, QStringLiteral("Valencia"));
        QCOMPARE(form.stops.first()->appointment.toUTC(), QDateTime(QDate(2026, 3, 6), QTime(7, 0), Qt::UTC));
        QVERIFY(form.addStop());
        QCOMPARE(form.stops.size(), 3);
        // The stop at index 1 was the last one before `addStop`, so the new appointment is again
        // measured from the previous end of the route.
        QCOMPARE(form.stops.last()->appointment, form.stops.at(1)->appointment.addSecs(2 * 3600));
    }

    // Most members break a single rule each, so a wrong list points at the rule that changed: a
    // disallowed driver, a contractor without approved documents, a dispatcher, an inactive driver
    // and a driver with no assignments flag.
    void assignableMembers()
    {
        const QJsonArray members = QJsonDocument::fromJson(R"([
            {"id": 1, "role": "driver", "state": "active", "assignments_allowed": true, "full_name": "Zoe"},
            {"id": 2, "role": "driver", "state": "active", "assignments_allowed": false, "full_name": "Ana"},
            {"id": 3, "role": "contractor", "state": "active", "assignments_allowed": true, "documents_approved": false},
            {"id": 4, "role": "contractor", "state": "active", "assignments_allowed": true, "documents_approved": true,
             "full_name": "bea"},
            {"id": 5, "role": "dispatcher", "state": "active", "assignments_allowed": true},
            {"id": 6, "role": "driver", "state": "inactive", "assignments_allowed": true},
            {"id": 7, "role": "driver", "state": "active", "username": "sin-nombre"}])")
                                       .array();
        auto ids = [](const QJsonArray &list) {
            QStringList out;
            for (const QJsonValue &v : list)
                out << QString::number(v.toObject().value("id").toInt());
            return out;
        };
        QCOMPARE(ids(plannerAssignableMembers(members, false, QStringLiteral("2"))), QStringList({ "1", "4" }));
        // Member 2 isn't allowed assignments, but the flag keeps the member named in the last
        // argument in the list. Without it, that id gives no such exception.
        QCOMPARE(ids(plannerAssignableMembers(members, true, QStringLiteral("2"))), QStringList({ "1", "2", "4" }));
        // The driver dialog: not the assignee, a missing assignments flag allows, sorted by name in code order.
        QCOMPARE(ids(eligibleDrivers(members, QStringLiteral("1"))), QStringList({ "3", "7", "4" }));
        QCOMPARE(driverEntryText(json(R"({"username": "sin-nombre", "plate": "1234ABC"})")),
            QStringLiteral("sin-nombre · 1234ABC"));
    }

    void plates_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("normalised");
        QTest::addColumn<bool>("plausible");
        QTest::newRow("spaces and case") << " ab 12 cd "
                                         << "AB12CD" << true;
        QTest::newRow("too short") << "AB"
                                   << "AB" << false;
        // Normalising removes spaces and raises the case but keeps other characters. Refusing them
        // is left to the plausibility check.
        QTest::newRow("underscore") << "AB_12"
                                    << "AB_12" << false;
        QTest::newRow("hyphen") << "r-1234-bcd"
                                << "R-1234-BCD" << true;
        QTest::newRow("only spaces") << "   "
                                     << "" << false;
        QTest::newRow("tab inside") << QStringLiteral("12\t34 ab") << "1234AB" << true;
    }
    void plates()
    {
        QFETCH(QString, typed);
        QFETCH(QString, normalised);
        QFETCH(bool, plausible);
        QCOMPARE(normalisedPlate(typed), normalised);
        // Plausibility is judged on the normalised text, not on what was typed.
        QCOMPARE(plausiblePlate(normalisedPlate(typed)), plausible);
    }

    void plateSuggestionList()
    {
        const QJsonArray answer = QJsonDocument::fromJson(
            R"([{"plate": "A1"}, {"plate": "A1"}, 7, {"kind": "trailer"}, {"plate": "B2"}, {"plate": "C3"},
                {"plate": "D4"}, {"plate": "E5"}, {"plate": "F6"}])")
                                      .array();
        // Repeated plates, non-objects and objects without a plate are skipped without using up a
        // place. The limit of five therefore applies to the plates kept, and "F6" is the one that
        // falls off.
        QCOMPARE(plateSuggestions(answer), QStringList({ "A1", "B2", "C3", "D4", "E5" }));
    }

    void offerCardTexts()
    {
        QCOMPARE(autonomousPrice(json(R"({"price_cents": 950})")), QStringLiteral("9.50 €"));
        QCOMPARE(autonomousPrice(json("{}")), QStringLiteral("0.00 €"));
        QCOMPARE(autonomousDistance(json(R"({"distance_km": 12.345, "distance_source": "osrm_driving"})")),
            QStringLiteral("12.3 km · estimación por carretera"));
        QCOMPARE(autonomousDistance(json(R"({"distance_km": 80, "distance_source": "typed"})")),
            QStringLiteral("80.0 km · distancia manual"));
        QCOMPARE(autonomousDistance(json("{}")), QStringLiteral("Kilómetros pendientes"));
        QCOMPARE(autonomousDate(QJsonValue(QStringLiteral("mañana"))), QStringLiteral("Pendiente"));
        // 06:30Z is shown as 07:30, the winter hour of mainland Spain, one hour ahead of UTC.
        QCOMPARE(
            autonomousDate(QJsonValue(QStringLiteral("2025-03-05T06:30:00Z"))), QStringLiteral("05/03/2025 07:30"));
        const QDate today(2026, 3, 5);
        QVERIFY(
            savedOfferIsScheduled(json(R"({"status": "available", "scheduled_at": "2026-03-06T08:00:00Z"})"), today));
        // The comparison is by day, not by hour: 18:00Z on the current day is no longer scheduled,
        // while the next day is. A "scheduled" status is enough on its own, without any date.
        QVERIFY(
            !savedOfferIsScheduled(json(R"({"status": "available", "scheduled_at": "2026-03-05T18:00:00Z"})"), today));
        QVERIFY(savedOfferIsScheduled(json(R"({"status": "scheduled"})"), today));
    }

    void loadingOrderHelpers()
    {
        // An answer without `candidates` is its own candidate; a list without objects gives none.
        const QJsonObject single = json(R"({"reference": "X", "stops": []})");
        QVERIFY(automaticCandidates(single) == QList<QJsonObject> { single });
        QVERIFY(automaticCandidates(json(R"({"candidates": [1, "a"]})")).isEmpty());
        QCOMPARE(automaticCandidates(json(R"({"candidates": [{"a": 1}, 2, {"b": 2}]})")).size(), 2);
        QCOMPARE(automaticPageLabel(json(R"({"pages": [2, 3]})")), QStringLiteral("Páginas 2, 3"));
        // One entry in `pages` gives the singular form, and with neither key the label falls back
        // to page 1.
        QCOMPARE(automaticPageLabel(json(R"({"pages": [4], "page": 4})")), QStringLiteral("Página 4"));
        QCOMPARE(automaticPageLabel(json("{}")), QStringLiteral("Página 1"));
        QVERIFY(automaticAppointment(json(R"({"appointment_date": "2026-03-07"})"))
                    .endsWith(QStringLiteral(" · hora pendiente")));
        QCOMPARE(automaticAppointment(json("{}")), QStringLiteral("Fecha y hora pendientes"));
        // The type is taken from the extension without regard to case.
        QCOMPARE(loadingOrderType(QStringLiteral("Orden.PDF")), QStringLiteral("application/pdf"));
        QCOMPARE(loadingOrderType(QStringLiteral("foto.webp")), QStringLiteral("image/webp"));
        QCOMPARE(loadingOrderType(QStringLiteral("foto.heic")), QStringLiteral("image/jpeg"));
        // The limit is 10 × 1024 × 1024 bytes and is itself allowed; one byte more throws, and so
        // does an empty file. This call passes by not throwing.
        checkLoadingOrderSize(10'485'760);
        QVERIFY_THROWS_EXCEPTION(QuorvaneApiException, checkLoadingOrderSize(10'485'761));
        QVERIFY_THROWS_EXCEPTION(QuorvaneApiException, checkLoadingOrderSize(0));
    }
};

// Defines `main`, which creates the application object and runs the slots. The `.moc` include
// after it is needed because the Q_OBJECT class is defined in this source file and not in a
// header; without it the program doesn't link.
QTEST_MAIN(PlanningRulesTest)
#include "test_planning_rules.moc"
