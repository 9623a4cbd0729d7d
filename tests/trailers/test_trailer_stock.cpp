// The rules of the stock registration, the stock move and the relocation, without widgets: the save checks in their
// order, the request and body of each mode, the resends after a conflict, the move checks and bodies with the
// incident fallback, and the relocation checks and body.

#include "quorvane/i18n/ui_strings.h"
#include "quorvane/trailers/trailer_stock.h"

#include <QJsonArray>
#include <QtTest>

#include <ctime>

using namespace quorvane;

namespace {

// Runs the form, move and relocation rules on plain values: inputs go in, and an optional error
// text, a request or a JSON body comes out. The constants and builders below are shared; most form
// cases start from an accepted form and change a few fields, so the outcome can be traced to that
// change. The Spanish language and the Madrid time zone are set once before the tests and must
// stay so, because expected messages and UTC times rest on them. Bodies are compared whole, so a
// surplus or missing key fails as much as a wrong value.
const QString dockText = QStringLiteral("Indica el muelle para dejar el remolque en esta empresa.");
const QString plateMissing = QStringLiteral("Tráfico debe asignar el remolque a este viaje.");
const QString titleText = QStringLiteral("Escribe un título para el remolque.");
// Stands apart from plateMissing: a plate of nothing but blanks gets that text, while one with too
// few characters, such as "AB", gets this one.
const QString plateShort = QStringLiteral("Escribe la matrícula del remolque.");
const QString companiesText = QStringLiteral("Completa las empresas y direcciones de carga y descarga.");
const QString orderText = QStringLiteral("La descarga no puede ser anterior a la carga.");
const QString moveText = QStringLiteral("Selecciona el parking de destino y confirma que el remolque ya está allí.");

// A form that passes the save check as it stands. Plate, title and description carry blanks at
// both ends on purpose, so the expected bodies prove trimming. There is no record, which means
// adding; a case that sets one is editing. Dock, pin, appointments and company ids keep their
// defaults.
TrailerFormInputs valid(bool loaded)
{
    TrailerFormInputs in;
    in.loaded = loaded;
    in.plate = QStringLiteral(" R1234ABC ");
    in.title = QStringLiteral(" Lona ");
    in.description = QStringLiteral(" Con palés ");
    in.parkingName = QStringLiteral("Depósito Coslada");
    in.parkingAddress = QStringLiteral("Avenida 12");
    in.loadingName = QStringLiteral("Cítricos");
    in.loadingAddress = QStringLiteral("Valencia");
    in.unloadingName = QStringLiteral("Hiper");
    in.unloadingAddress = QStringLiteral("Madrid");
    return in;
}

// A moment in March 2026 in the zone set by initTestCase. Madrid is at UTC+1 until the 29th of
// that month, so an expected UTC time is one hour earlier for the days used here.
QDateTime local(int day, int hour, int minute)
{
    return QDateTime(QDate(2026, 3, day), QTime(hour, minute), Qt::LocalTime);
}

QJsonObject parking { { "choice_id", "parking:9001" }, { "pin_id", 9001 }, { "title", "Coslada" },
    { "storage_kind", "parking" } };
// The counterpart of parking above: a destination where a dock must be given. The numeric pin_id
// of either one is what the bodies send as destination_pin_id.
QJsonObject dockArea { { "choice_id", "dock:9003" }, { "pin_id", 9003 }, { "title", "Conservas" },
    { "requires_dock", true }, { "storage_kind", "dock" } };

} // namespace

using Edit = std::function<void(TrailerFormInputs &)>;
// Lets Qt Test store these types in table columns. Both declarations must come before the first
// addColumn or QFETCH that uses the type, or the file does not compile.
Q_DECLARE_METATYPE(Edit)
Q_DECLARE_METATYPE(TrailerFormInputs)

class TestTrailerStock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Qt reads the zone from the environment, and tzset makes the C library take over the new
        // value. Without this the expected UTC times would hold just on machines set to Spanish
        // time.
        qputenv("TZ", "Europe/Madrid");
        tzset();
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
    }

    // Several rows break two rules at once, and the expected text tells which is checked first:
    // dock, missing plate, title, short plate. An empty expected text means the form may be saved.
    void saveChecks_data()
    {
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<QString>("expected");
        // Dock, title and plate are all empty here, and the dock is the one reported.
        QTest::newRow("dock first, title empty too") << false << Edit([](TrailerFormInputs &in) {
            in.atDock = true;
            in.title.clear();
            in.plate.clear();
        }) << dockText;
        // The dock is left empty although the place is a dock area. The check passes because the
        // record has a coupled_member_id, which lifts the need for a dock.
        QTest::newRow("coupled trailer has no dock to fill") << false << Edit([](TrailerFormInputs &in) {
            in.atDock = true;
            in.record = QJsonObject { { "id", 5 }, { "load_state", "empty" }, { "coupled_member_id", 4 } };
        }) << QString();
        QTest::newRow("empty plate before the title") << false << Edit([](TrailerFormInputs &in) {
            in.plate = QStringLiteral("   ");
            in.title.clear();
        }) << plateMissing;
        // " a " is one character after trimming, which is too short for a title. The plate "AB"
        // would be refused too, so this row also puts the title ahead of the plate's length.
        QTest::newRow("title of one character") << false << Edit([](TrailerFormInputs &in) {
            in.title = QStringLiteral(" a ");
            in.plate = QStringLiteral("AB");
        }) << titleText;
        // Four characters as typed but two after trimming: the length is measured on the trimmed
        // plate.
        QTest::newRow("two-character plate after the title")
            << false << Edit([](TrailerFormInputs &in) { in.plate = QStringLiteral(" AB "); }) << plateShort;
        // The trailer is empty, so the missing loading name does not matter. The next row has a
        // loaded trailer, where an address of one character after trimming is refused.
        QTest::newRow("companies ignored when empty")
            << false << Edit([](TrailerFormInputs &in) { in.loadingName.clear(); }) << QString();
        QTest::newRow("short unloading address")
            << true << Edit([](TrailerFormInputs &in) { in.unloadingAddress = QStringLiteral(" M "); })
            << companiesText;
        // Unloading at the very minute of loading is allowed; the row below shows that 08:29
        // against 08:30 is not.
        QTest::newRow("equal appointments pass") << true << Edit([](TrailerFormInputs &in) {
            in.loadingAt = local(2, 8, 30);
            in.unloadingAt = local(2, 8, 30);
        }) << QString();
        QTest::newRow("one minute earlier refused") << true << Edit([](TrailerFormInputs &in) {
            in.loadingAt = local(2, 8, 30);
            in.unloadingAt = local(2, 8, 29);
        }) << orderText;
    }
    void saveChecks()
    {
        QFETCH(bool, loaded);
        QFETCH(Edit, edit);
        QFETCH(QString, expected);
        TrailerFormInputs in = valid(loaded);
        edit(in);
        // The check gives no value when the form may be saved; value_or turns that into the empty
        // text used in the table.
        QCOMPARE(trailerSaveCheck(in).value_or(QString()), expected);
    }

    // The request and body of each mode, compared as whole JSON objects.
    void requestsAndBodies_data()
    {
        QTest::addColumn<TrailerFormInputs>("inputs");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("body");
        // Keys sent in every mode. The one description goes out under both description and notes,
        // and a place without a pin is sent as an explicit null, not left out.
        const QJsonObject common { { "title", "Lona" }, { "description", "Con palés" }, { "notes", "Con palés" },
            { "trailer_plate", "R1234ABC" }, { "parking_name", "Depósito Coslada" },
            { "parking_address", "Avenida 12" }, { "parking_pin_id", QJsonValue::Null } };
        // insert replaces a key that is already there, so a case can override a common value, as
        // the dock case does with parking_pin_id.
        const auto with = [&common](const QJsonObject &more) {
            QJsonObject o = common;
            for (auto it = more.begin(); it != more.end(); ++it)
                o.insert(it.key(), it.value());
            return o;
        };
        // A company typed by hand keeps all four keys, with a null id and an empty tax_id. One
        // picked from the list, as below, sends its id as text.
        const QJsonObject loadingCompany { { "id", QJsonValue::Null }, { "name", "Cítricos" },
            { "address", "Valencia" }, { "tax_id", "" } };
        const QJsonObject unloadingPicked { { "id", "77" }, { "name", "Hiper" }, { "address", "Madrid" },
            { "tax_id", "B123" } };

        QTest::newRow("add empty, no place chosen")
            << valid(false) << QByteArray("POST") << "/empty-trailers" << with({ { "empty_confirmed", true } });

        // The dock is trimmed from " 4 " to "4", and the pin keeps its text form "9003" in the
        // body.
        TrailerFormInputs atDock = valid(false);
        atDock.atDock = true;
        atDock.dock = QStringLiteral(" 4 ");
        atDock.pinId = QStringLiteral("9003");
        QTest::newRow("add empty at a dock area")
            << atDock << QByteArray("POST") << "/empty-trailers"
            << with({ { "empty_confirmed", true }, { "dock", "4" }, { "parking_pin_id", "9003" } });

        // A loaded trailer carries both companies. The cleared unloading time has no key at all in
        // the expected body, and 08:30 in Madrid goes out as 07:30 UTC.
        TrailerFormInputs loaded = valid(true);
        loaded.loadingAt = local(1, 8, 30); // winter time: UTC+1
        loaded.unloadingAt = std::nullopt; // cleared
        loaded.unloadingBusinessId = QStringLiteral("77");
        loaded.unloadingTaxId = QStringLiteral(" B123 ");
        QTest::newRow("add loaded") << loaded << QByteArray("POST") << "/loaded-trailers"
                                    << with({ { "loading_at", "2026-03-01T07:30:00.000Z" },
                                           { "loading_company", loadingCompany },
                                           { "unloading_company", unloadingPicked } });

        // The form still holds dock "9", but the trailer is coupled, so the body must not contain
        // it. The slash in the id is encoded as %2F, which keeps "a/b" a single path segment.
        TrailerFormInputs coupled = valid(false);
        coupled.atDock = true;
        coupled.dock = QStringLiteral("9");
        coupled.record = QJsonObject { { "id", "a/b" }, { "load_state", "empty" }, { "coupled_member_id", 4 } };
        QTest::newRow("edit coupled empty: no dock, id encoded")
            << coupled << QByteArray("PATCH") << "/empty-trailers/a%2Fb" << with({ { "empty_confirmed", true } });

        // An empty trailer that becomes loaded is not patched: it is posted as a new loaded one,
        // and replace_empty_id names the empty entry it takes over. The id keeps its number type.
        TrailerFormInputs becomesLoaded = valid(true);
        becomesLoaded.record = QJsonObject { { "id", 601 }, { "load_state", "empty" } };
        // The form sets no id or tax number for the unloading company, so the copy is put back to
        // what a typed company sends. It serves the edit case below as well.
        QJsonObject unloadingCompany = unloadingPicked;
        unloadingCompany.insert("id", QJsonValue::Null);
        unloadingCompany.insert("tax_id", "");
        QTest::newRow("edit empty to loaded")
            << becomesLoaded << QByteArray("POST") << "/loaded-trailers"
            << with({ { "loading_company", loadingCompany }, { "unloading_company", unloadingCompany },
                   { "replace_empty_id", 601 } });

        TrailerFormInputs editLoaded = valid(true);
        editLoaded.record = QJsonObject { { "id", 505 }, { "load_state", "loaded" } };
        // Paired with the March case above, this shows that the offset follows the date: 08:30 is
        // 06:30 UTC in July but 07:30 UTC in March.
        editLoaded.loadingAt = QDateTime(QDate(2026, 7, 1), QTime(8, 30, 0), Qt::LocalTime); // summer: UTC+2
        QTest::newRow("edit loaded") << editLoaded << QByteArray("PATCH") << "/loaded-trailers/505"
                                     << with({ { "loading_at", "2026-07-01T06:30:00.000Z" },
                                            { "loading_company", loadingCompany },
                                            { "unloading_company", unloadingCompany } });
    }
    // Request and body come from two functions that each work out the mode from the same inputs.
    // Checking both on one row keeps them in agreement, so a loaded body is not sent to the
    // address for empty trailers.
    void requestsAndBodies()
    {
        QFETCH(TrailerFormInputs, inputs);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QJsonObject, body);
        const StockRequest request = trailerStockRequest(inputs);
        QCOMPARE(request.method, method);
        QCOMPARE(request.path, path);
        QCOMPARE(trailerStockBody(inputs), body);
    }

    // Each conflict's resend: the saved body plus the conflict's keys. An edited empty trailer keeps its
    // `replace_empty_id` through the coupled resend, so it does not stay in the empty stock too.
    void conflictResends()
    {
        const QJsonObject body { { "trailer_plate", "R1" }, { "replace_empty_id", 601 } };
        // Three ids come back with the prefix expected_ and keep their JSON type, so "4" stays a
        // string and 104 a number. The driver's name does not go into the resend.
        const QJsonObject coupled { { "code", "trailer_already_coupled" }, { "coupling_id", 8104 },
            { "member_id", "4" }, { "trip_id", 104 }, { "driver_name", "Diana" } };
        QCOMPARE(stockConflictResend(body, coupled),
            QJsonObject({ { "trailer_plate", "R1" }, { "replace_empty_id", 601 }, { "confirm_coupled_parking", true },
                { "expected_coupling_id", 8104 }, { "expected_member_id", "4" }, { "expected_trip_id", 104 } }));
        // Here the conflict itself supplies the empty entry: its empty_id of 612 becomes
        // replace_empty_id in the resend.
        const QJsonObject empty { { "code", "trailer_empty" }, { "empty_id", 612 } };
        QCOMPARE(stockConflictResend(QJsonObject { { "trailer_plate", "R1" } }, empty),
            QJsonObject({ { "trailer_plate", "R1" }, { "replace_empty_id", 612 } }));
    }

    void conflictTexts()
    {
        // The conflict has no plate, so the typed one is used, trimmed from " R9 " to "R9".
        QCOMPARE(registeredPosition(QJsonObject { { "parking_address", "Calle 1" } }, QStringLiteral(" R9 ")),
            QStringLiteral("El remolque R9 ya está registrado en Calle 1."));
        // The conflict's own plate wins over the typed one, and a missing address reads
        // "Pendiente".
        QCOMPARE(registeredPosition(QJsonObject { { "trailer_plate", "R5" } }, QStringLiteral("R9")),
            QStringLiteral("El remolque R5 ya está registrado en Pendiente."));
        QCOMPARE(stockNoticeLines(QJsonObject { { "dock", "3" }, { "load_state", "loaded" }, { "state", "en_route" } }),
            QStringList({ "Muelle 3", "Cargado", "En traslado", "No se ha cambiado la ubicación del remolque." }));
        // The line breaks on both sides are part of the search, so the trip must stand on a line
        // of its own. The rest of the text is not checked here.
        QVERIFY(coupledConfirmText(
            QJsonObject { { "trailer_plate", "R5" }, { "driver_name", "Diana" }, { "trip_reference", "TS-1" } },
            QStringLiteral("Coslada"))
                    .contains(QStringLiteral("\nViaje · TS-1\n")));
        // An empty dock counts as none, so no red line with a bare label appears.
        QCOMPARE(emptyConfirmRedLines(QJsonObject { { "dock", "" } }, QStringLiteral("R5")), QStringList());
    }

    // The reason needs three characters after trimming, and the box must be ticked; both failures
    // share one message. A dock area then also needs a dock that is not blank.
    void moveChecks_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<bool>("atDock");
        QTest::addColumn<QString>("dock");
        QTest::addColumn<QString>("expected");
        // Five characters as typed, but two once trimmed, so it is refused.
        QTest::newRow("two characters and blanks") << " ab  " << true << false << "" << moveText;
        QTest::newRow("three characters") << "abc" << true << false << "" << QString();
        QTest::newRow("box not ticked") << "Mal registrado" << false << false << "" << moveText;
        QTest::newRow("blank dock at a dock area") << "Mal registrado" << true << true << "  " << dockText;
        QTest::newRow("dock given") << "Mal registrado" << true << true << "4" << QString();
    }
    void moveChecks()
    {
        QFETCH(QString, reason);
        QFETCH(bool, confirmed);
        QFETCH(bool, atDock);
        QFETCH(QString, dock);
        QFETCH(QString, expected);
        QCOMPARE(stockMoveCheck(reason, confirmed, atDock ? dockArea : parking, dock).value_or(QString()), expected);
    }

    void moveBodies()
    {
        // The dock "7" is where the trailer stands now. Of this object just the plate may reach
        // the request, as the exact comparison for the parking shows.
        const QJsonObject trailer { { "trailer_plate", "R1" }, { "dock", "7" } };
        // A parking gets no dock key, whatever the field held.
        const QJsonObject toParking = stockMovePreviewBody(trailer, parking, QStringLiteral("7"));
        QCOMPARE(toParking, QJsonObject({ { "trailer_plate", "R1" }, { "destination_pin_id", 9001 } }));
        const QJsonObject toDock = stockMovePreviewBody(trailer, dockArea, QStringLiteral(" 4 "));
        QCOMPARE(toDock.value("dock").toString(), QStringLiteral("4"));
        // The preview's expected_state is handed back unchanged in the confirmation, whatever it
        // holds; the content here is arbitrary.
        const QJsonObject token { { "v", 3 } };
        // The confirmation extends the preview's body, so both steps name the same trailer and
        // destination, and adds the trimmed reason.
        QCOMPARE(
            stockMoveConfirmBody(toParking, QJsonObject { { "expected_state", token } }, QStringLiteral(" Error ")),
            QJsonObject({ { "trailer_plate", "R1" }, { "destination_pin_id", 9001 }, { "expected_state", token },
                { "confirmed", true }, { "reason", "Error" } }));
        // The question names the current place and the destination by its display title, "Muelles
        // Conservas" for the title "Conservas", then puts dock and trimmed reason on lines of
        // their own.
        QCOMPARE(stockMoveQuestion(QJsonObject { { "parking_name", "Plaza" } }, dockArea, QStringLiteral("4"),
                     QStringLiteral(" Error ")),
            QStringLiteral("El remolque está en Plaza. ¿Confirmas moverlo a Muelles Conservas conservando su estado de "
                           "carga?\nMuelle 4\nError"));
    }

    void incidentFallback()
    {
        // With an incident named, its id becomes text and the trip is dropped, although the
        // conflict has both. A caller therefore gets one or the other.
        const auto named = moveIncidentFallback(
            QJsonObject { { "code", "trailer_move_incident_required" }, { "incident_id", 12 }, { "trip_id", 7 } });
        QVERIFY(named && named->incidentId == QStringLiteral("12") && !named->tripId);
        // Without an incident the trip is kept as its JSON value, so the number 7 can go unchanged
        // into the body of a new incident, as the last check shows.
        const auto tripOnly
            = moveIncidentFallback(QJsonObject { { "code", "trailer_move_incident_required" }, { "trip_id", 7 } });
        QVERIFY(tripOnly && !tripOnly->incidentId && tripOnly->tripId == QJsonValue(7));
        // The code alone is enough for a fallback, with both ids empty. Under any other code, or
        // with no conflict details, there is none, so callers must tell an absent fallback from an
        // empty one.
        const auto neither = moveIncidentFallback(QJsonObject { { "code", "trailer_move_incident_required" } });
        QVERIFY(neither && !neither->incidentId && !neither->tripId);
        QVERIFY(!moveIncidentFallback(QJsonObject { { "code", "trailer_state_changed" }, { "incident_id", 12 } }));
        QVERIFY(!moveIncidentFallback(std::nullopt));
        QCOMPARE(fallbackIncidentBody(QJsonValue(7), QStringLiteral(" Fuera de zona ")),
            QJsonObject({ { "trip_id", 7 }, { "kind", "gps" }, { "details", "Fuera de zona" } }));
    }

    void relocation()
    {
        // The current time is passed in and not read from the clock, which makes the limit on the
        // declared time testable to the minute.
        const QDateTime now = local(10, 12, 0);
        QCOMPARE(relocationFirstDay(), QDate(2024, 1, 1));
        // A missing destination, a reason too short once trimmed and an unconfirmed trailer all
        // give the same message, as in the stock move.
        QCOMPARE(relocationCheck(std::nullopt, true, "Mal", "", std::nullopt, now).value_or(QString()), moveText);
        QCOMPARE(relocationCheck(parking, true, " ab ", "", std::nullopt, now).value_or(QString()), moveText);
        QCOMPARE(relocationCheck(parking, false, "abc", "", std::nullopt, now).value_or(QString()), moveText);
        QVERIFY(!relocationCheck(parking, true, "abc", "", std::nullopt, now));
        QCOMPARE(relocationCheck(dockArea, true, "abc", " ", std::nullopt, now).value_or(QString()), dockText);
        // Today at the current minute passes; a later hour of today does not.
        QVERIFY(!relocationCheck(parking, true, "abc", "", now, now));
        // One minute after the given time, 12:01 against 12:00, is already refused.
        QCOMPARE(relocationCheck(parking, true, "abc", "", now.addSecs(60), now).value_or(QString()),
            QStringLiteral("La hora declarada no puede ser posterior a la hora actual."));

        // The destinations hold one object and a stray number; the number must be skipped, which
        // leaves one choice.
        const QJsonObject options { { "trailer_plate", "R5511WXY" }, { "destinations", QJsonArray { parking, 3 } } };
        QCOMPARE(relocationChoices(options).size(), 1);
        // The dock "9" is passed in but does not appear, because the destination is a parking.
        // Without a declared time that key is left out too. The plate from the options goes along
        // as expected_plate.
        QCOMPARE(relocationBody(options, parking, " Fuera ", "9", std::nullopt),
            QJsonObject({ { "destination_pin_id", 9001 }, { "storage_kind", "parking" },
                { "expected_plate", "R5511WXY" }, { "reason", "Fuera" }, { "physically_parked", true } }));
        // At a dock area the trimmed dock is sent, and the declared time goes out in UTC: 09:05 in
        // Madrid on 10 March is 08:05.
        const QJsonObject atDock = relocationBody(options, dockArea, "Fuera", " 9 ", local(10, 9, 5));
        QCOMPARE(atDock.value("dock").toString(), QStringLiteral("9"));
        QCOMPARE(atDock.value("declared_stored_at").toString(), QStringLiteral("2026-03-10T08:05:00.000Z"));
        QCOMPARE(atDock.value("physically_parked"), QJsonValue(true));
    }
};

// No graphical application is started, so these tests also run without a display; a test that
// creates a widget would need QTEST_MAIN.
QTEST_GUILESS_MAIN(TestTrailerStock)
#include "test_trailer_stock.moc"
