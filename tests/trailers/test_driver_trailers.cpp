// The driver's trailer rules: the roadside texts and refusals, the times of the lists, the bodies of a take, a drop
// and a deposit start, which drops are held for an unchanged resend, and the roadside links.

#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/trailers/driver_trailers.h"
#include "quorvane/trailers/trailer_records.h"
#include "quorvane/trip_records/stop_progress.h"

#include <QJsonArray>
#include <QTimeZone>
#include <QUrlQuery>
#include <QtTest>

using namespace quorvane;

// Checks the plain functions behind the trailer screens directly, with JSON objects and exceptions
// in and bodies, texts, links or yes/no answers out, so no backend or widget is needed. Qt Test
// runs the private slots in order, and a slot ending in _data fills the rows with which the slot
// of the same name is run once each. The tests share two process-wide settings, the time zone and
// the current interface language. The zone is set once for the whole run, while the language
// returns to Spanish before every test and row, so a test may change it without restoring it.
class TestDriverTrailers : public QObject
{
    Q_OBJECT

private slots:
    // The times expected in times() are Madrid local time. Without a fixed zone they would depend
    // on the machine running the test.
    void initTestCase() { qputenv("TZ", "Europe/Madrid"); }
    // Runs before each data row as well as each test, which undoes the "xx" left by
    // roadsideTable() and the row languages set in roadsideError().
    void init() { UiStrings::setCurrentLanguage(QStringLiteral("es")); }

    void roadsideTable()
    {
        for (const char *code : { "es", "ro", "en", "fr", "it", "de", "bg", "pl" }) {
            const QStringList texts = roadsideTexts(QString::fromLatin1(code));
            // Each language needs as many texts as there are entries, because a label is looked up
            // by its entry. A short list would leave the last labels without a text.
            QCOMPARE(texts.size(), roadsideTextCount);
            for (const QString &text : texts)
                QVERIFY2(!text.isEmpty(), code);
        }
        UiStrings::setCurrentLanguage(QStringLiteral("de"));
        QCOMPARE(roadsideLabel(RoadsideText::Loaded), QStringLiteral("Beladen"));
        // A language without a table falls back to the Spanish text instead of an empty label.
        UiStrings::setCurrentLanguage(QStringLiteral("xx"));
        QCOMPARE(roadsideLabel(RoadsideText::Loaded), QStringLiteral("Cargada"));
    }

    void roadsideError_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("shown");
        // The backend's message is Spanish whatever language the driver uses. It is recognised by
        // its text and replaced by the same entry in the current language.
        QTest::newRow("long GPS text is entry 3")
            << "Espera una posición GPS reciente y precisa para dejar el remolque en la calle." << "en"
            << "Wait for a recent, accurate GPS position.";
        // This message contains two known texts, the distance one first. The expected result is
        // the changed-position text alone, so the order in which entries are tried decides, not
        // their place in the message.
        QTest::newRow("15 before 16")
            << "Acércate al remolque para confirmar la recogida por GPS. La posición ha cambiado. Actualiza y "
               "confirma de nuevo."
            << "fr" << "La position a changé. Actualisez et confirmez à nouveau.";
        QTest::newRow("distance") << "Acércate al remolque para confirmar la recogida por GPS." << "es"
                                  << "Acércate al remolque para confirmar la recogida por GPS.";
        // Not mapped: shown as any backend text would be.
        QTest::newRow("another language is not mapped")
            << "Wait for a recent, accurate GPS position." << "es"
            << QuorvaneApiException(QStringLiteral("Wait for a recent, accurate GPS position."), 409).toString();
    }
    void roadsideError()
    {
        QFETCH(QString, message);
        QFETCH(QString, language);
        QFETCH(QString, shown);
        UiStrings::setCurrentLanguage(language);
        // The quorvane:: prefix is required: inside the class the plain name finds this test slot,
        // which hides the free function.
        QCOMPARE(quorvane::roadsideError(QuorvaneApiException(message, 409)), shown);
        // The handover error goes through it too, and keeps the loading-pending code first.
        QCOMPARE(loadingHandoverError(QuorvaneApiException(message, 409)), shown);
    }

    void times()
    {
        // 5 March is before summer time starts, so Madrid is one hour ahead of UTC and 17:05Z
        // shows as 18:05.
        QCOMPARE(movementTime(QStringLiteral("2025-03-05T17:05:00Z")), QStringLiteral("05/03 18:05"));
        // Text that is no date and a null value both give a dash, so a bad record still fills its
        // place in a list.
        QCOMPARE(movementTime(QStringLiteral("mañana")), QStringLiteral("—"));
        QCOMPARE(movementTime(QJsonValue()), QStringLiteral("—"));
        QCOMPARE(storedTime(QStringLiteral("nope")), QStringLiteral("—"));
        // Only the time at the end is fixed here; the wording of the date before it is left open.
        QVERIFY(storedTime(QStringLiteral("2025-03-05T17:05:00Z")).endsWith(QStringLiteral(" 18:05")));
        QVERIFY(storedTime(QStringLiteral("2025-03-05T17:05:00Z")).contains(QStringLiteral("5")));
    }

    void emptyMovements()
    {
        const QJsonObject freight { { "id", 1 }, { "activity_kind", "cargo_transport" } };
        const QJsonObject movement { { "id", 2 }, { "activity_kind", "empty_trailer_movement" } };
        // The order counts freight trips up to and including the index. Freight gives 1, the empty
        // movement after it adds nothing and stays at 1, and the third trip, which has no
        // activity_kind, counts as freight and gives 2.
        QCOMPARE(freightOrder({ freight, movement, QJsonObject { { "id", 3 } } }, 0, {}), 1);
        QCOMPARE(freightOrder({ freight, movement, QJsonObject { { "id", 3 } } }, 1, {}), 1);
        QCOMPARE(freightOrder({ freight, movement, QJsonObject { { "id", 3 } } }, 2, {}), 2);
        const QJsonObject pickup { { "reference", "RECOGIDA_REMOLQUE" } };
        const QJsonObject atLoad { { "reference", "EMPTY_AT_LOAD" } };
        // An explicit cargo_transport kind wins over stops that all look like a trailer pickup.
        QVERIFY(!isEmptyTrailerMovement(freight, { pickup, pickup }));
        // counts_as_freight set to false is enough by itself, even with an ordinary stop
        // reference.
        QVERIFY(isEmptyTrailerMovement({ { "counts_as_freight", false } }, { { { "reference", "X" } } }));
        // With no deciding field on the trip the stop references decide, and all of them must be
        // movement references: one CG-1 among them makes the trip freight.
        QVERIFY(isEmptyTrailerMovement({}, { pickup, atLoad }));
        QVERIFY(!isEmptyTrailerMovement({}, { pickup, QJsonObject { { "reference", "CG-1" } } }));
        QVERIFY(isEmptyTrailerMovement({}, { pickup }));
        // The same single pickup stop that makes a movement above no longer does once the trip
        // names a destination.
        QVERIFY(!isEmptyTrailerMovement({ { "destination", "Teruel" } }, { pickup }));
    }

    void takeBodies_data()
    {
        QTest::addColumn<QJsonObject>("item");
        // An int stands in for an optional bool: -1 becomes no answer, 0 false and 1 true.
        QTest::addColumn<int>("answer"); // -1 none
        QTest::addColumn<QJsonObject>("body");
        const QJsonObject plain { { "id", 7 }, { "source", "empty" }, { "trailer_plate", "R1" } };
        QTest::newRow("no route") << plain << -1
                                  << QJsonObject { { "source", "empty" }, { "id", 7 }, { "expected_plate", "R1" } };
        QJsonObject routed = plain;
        // The token is nested in the item's route but goes out at the top level of the body as
        // route_token.
        routed.insert("pickup_route", QJsonObject { { "token", "t-9" }, { "available", true } });
        QTest::newRow("route loaded") << routed << 1
                                      << QJsonObject { { "source", "empty" }, { "id", 7 }, { "expected_plate", "R1" },
                                             { "loaded_for_route", true }, { "route_token", "t-9" } };
        // A "no" is sent as an explicit false, not left out, which keeps it distinct from the case
        // where no route question was asked.
        QTest::newRow("route empty") << routed << 0
                                     << QJsonObject { { "source", "empty" }, { "id", 7 }, { "expected_plate", "R1" },
                                            { "loaded_for_route", false }, { "route_token", "t-9" } };
    }
    void takeBodies()
    {
        QFETCH(QJsonObject, item);
        QFETCH(int, answer);
        QFETCH(QJsonObject, body);
        QCOMPARE(trailerTakeBody(item, answer < 0 ? std::nullopt : std::optional<bool>(answer == 1)), body);
    }

    void dropBodies()
    {
        const QJsonObject dockPlace { { "parking_name", "Conservas" }, { "requires_dock", true },
            { "parking_pin_id", 9003 } };
        const QJsonObject record { { "parking", dockPlace }, { "current", QJsonObject { { "trailer_plate", "R9" } } } };
        QVERIFY(!isRoadsideDrop(record));
        // A record without any parking counts as roadside, as does a parking whose location_type
        // says so.
        QVERIFY(isRoadsideDrop({}));
        QVERIFY(isRoadsideDrop({ { "parking", QJsonObject { { "location_type", "roadside" } } } }));

        // The body is built in two steps, first the place and then the plate from the record's
        // current trailer. The dock "12 " is trimmed to "12". The id passed in is not in the
        // result, since a plain drop carries no request_id and so is not held.
        const QJsonObject plain = completeDropBody(placeDropBody(dockPlace, "12 ", std::nullopt, "id"), record, false);
        QCOMPARE(plain,
            (QJsonObject { { "dock", "12" }, { "expected_plate", "R9" }, { "location_pin_id", 9003 } }));
        QVERIFY(!holdsDropBody(plain, false));
        // A parking without docks still sends the key, as null.
        QVERIFY(placeDropBody({ { "requires_dock", false } }, "3", std::nullopt, "id").value("dock").isNull());

        const QJsonObject option { { "trip_id", 105 }, { "stop_id", 1051 }, { "token", "load-105" } };
        // Choosing a loading option brings in the stop and the request_id, and makes the drop one
        // that is held even though it is not at the roadside.
        const QJsonObject loading = placeDropBody(dockPlace, "4", option, "abc");
        QCOMPARE(loading.value("loading_stop_id").toInt(), 1051);
        QCOMPARE(loading.value("request_id").toString(), QStringLiteral("abc"));
        QVERIFY(holdsDropBody(loading, false));

        // Only position_id is taken from the roadside point; lat is dropped. The record's parking
        // pin 9003 is left out too, although the same record supplies the plate.
        const QJsonObject roadside = completeDropBody(
            roadsideDropBody({ { "position_id", "77" }, { "lat", 41.5 } }, "rid"), record, true);
        QCOMPARE(roadside,
            (QJsonObject { { "roadside_confirmed", true }, { "position_id", "77" }, { "request_id", "rid" },
                { "expected_plate", "R9" } }));
        QVERIFY(holdsDropBody(roadside, true));

        const QString id = newRequestId();
        // An id is 32 lowercase hex digits without dashes, and two calls in a row must differ.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(id).hasMatch());
        QVERIFY(id != newRequestId());
        // Halves round up: 12.5 gives 13, where rounding to the even neighbour would give 12.
        QCOMPARE(roundedMetres(12.5), 13);
        QCOMPARE(roundedMetres(12.6), 13);
        QCOMPARE(roundedMetres(3.2), 3);
    }

    void heldDropFate_data()
    {
        QTest::addColumn<int>("kind"); // 0 answer with status, 1 no answer, 2 other failure
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("discarded");
        // A 4xx is a definite refusal, so resending the same body is pointless. After a 503, a
        // timeout or an unknown failure the drop may or may not have been recorded, so the body is
        // kept to be resent unchanged.
        QTest::newRow("409 discards") << 0 << 409 << true;
        QTest::newRow("422 discards") << 0 << 422 << true;
        QTest::newRow("503 keeps") << 0 << 503 << false;
        QTest::newRow("timeout keeps") << 1 << 0 << false;
        QTest::newRow("other keeps") << 2 << 0 << false;
    }
    void heldDropFate()
    {
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(bool, discarded);
        // The three failures are different exception types and cannot share a data column, so kind
        // selects which one is built. Status matters for kind 0 only.
        if (kind == 0)
            QCOMPARE(discardsHeldDrop(QuorvaneApiException(QStringLiteral("x"), status)), discarded);
        else if (kind == 1)
            QCOMPARE(discardsHeldDrop(QuorvaneTransportException(
                         QuorvaneTransportException::Kind::Timeout, 5, QStringLiteral("timeout"))),
                discarded);
        else
            QCOMPARE(discardsHeldDrop(std::runtime_error("boom")), discarded);
    }

    void depositStart()
    {
        // A blank plate is tested first and has its own text, because the other fields cannot make
        // up for a trailer that was never assigned.
        QCOMPARE(depositStartRefusal(" ", "Plaza", "Calle 1", "Cita", true).value_or(QString()),
            QStringLiteral("Tráfico debe asignar el remolque a este viaje."));
        const QString incomplete
            = QStringLiteral("Completa matrícula, parking, dirección y motivo, y confirma que la mercancía sigue cargada.");
        // The two-character plate is refused although all else is complete; the next check has a
        // good plate but lacks the confirmation that the cargo is still loaded.
        QCOMPARE(depositStartRefusal("R1", "Plaza", "Calle 1", "Cita", true).value_or(QString()), incomplete);
        QCOMPARE(depositStartRefusal("R123", "Plaza", "Calle 1", "Cita", false).value_or(QString()), incomplete);
        // Short values are enough: four characters for the plate, two for the parking, three for
        // the address and three for the reason.
        QVERIFY(!depositStartRefusal("R123", "Pl", "C 1", "abc", true));
        // An address typed by hand has no pin, and the key is still sent, as null. cargo_loaded is
        // true without being passed in, which matches the refusal above for an unconfirmed cargo.
        const QJsonObject typed = depositStartBody(" R123 ", " Plaza ", "Calle 1", std::nullopt, " Cita ");
        QVERIFY(typed.contains("parking_pin_id") && typed.value("parking_pin_id").isNull());
        QCOMPARE(typed.value("trailer_plate").toString(), QStringLiteral("R123"));
        QCOMPARE(typed.value("cargo_loaded"), QJsonValue(true));
        // A pin id given as text stays text: toString() would return an empty string for a number.
        QCOMPARE(depositStartBody("R", "P", "A", QStringLiteral("9002"), "r").value("parking_pin_id").toString(),
            QStringLiteral("9002"));
    }

    void depositCard_data()
    {
        QTest::addColumn<QJsonObject>("deposit");
        QTest::addColumn<QString>("title");
        // By state alone this deposit would read "Remolque en depósito"; the awaiting_loading flag
        // is looked at first.
        QTest::newRow("awaiting beats state") << QJsonObject { { "state", "stored" }, { "awaiting_loading", true } }
                                              << "En muelle · Pendiente de carga";
        QTest::newRow("stored") << QJsonObject { { "state", "stored" } } << "Remolque en depósito";
        QTest::newRow("en route") << QJsonObject { { "state", "en_route" } } << "Traslado a depósito";
        QTest::newRow("collected") << QJsonObject { { "state", "collected" } } << "Remolque retirado";
        QTest::newRow("inventory empty") << QJsonObject { { "state", "inventory_empty" } }
                                         << "Remolque registrado vacío";
        QTest::newRow("inventory out") << QJsonObject { { "state", "inventory_out" } } << "Retirado del inventario";
        // An unrecognised state and a missing one both end in the cancelled title, so a new state
        // needs its own case to avoid it.
        QTest::newRow("unknown") << QJsonObject { { "state", "x" } } << "Traslado cancelado";
        QTest::newRow("missing") << QJsonObject {} << "Traslado cancelado";
    }
    void depositCard()
    {
        QFETCH(QJsonObject, deposit);
        QFETCH(QString, title);
        QCOMPARE(depositCardTitle(deposit), title);
    }

    void heldDepositKept()
    {
        const auto trip = [](const QJsonValue &deposit) { return QJsonObject { { "id", 1 }, { "deposit", deposit } }; };
        const QJsonObject a { { "id", 5 }, { "state", "en_route" }, { "reason", "x" } };
        // Ids are compared by value across JSON types, so 5 and "5" match. The reason, present on
        // one side only, plays no part.
        QVERIFY(keepsHeldDeposit(trip(a), trip(QJsonObject { { "id", "5" }, { "state", "en_route" } })));
        // No deposit before and none after also counts as unchanged.
        QVERIFY(keepsHeldDeposit(trip(QJsonValue()), trip(QJsonValue())));
        QVERIFY(!keepsHeldDeposit(trip(a), trip(QJsonObject { { "id", 5 }, { "state", "stored" } })));
        QVERIFY(!keepsHeldDeposit(trip(a), trip(QJsonObject { { "id", 6 }, { "state", "en_route" } })));
    }

    void roadsideLinks()
    {
        const QJsonObject trailer { { "trailer_plate", "R8899CDF" }, { "lat", 41.5069 }, { "lng", -0.8405 },
            { "accuracy_m", 9.6 } };
        QCOMPARE(roadsideMapLink(trailer).toString(),
            QStringLiteral("https://www.google.com/maps/search/?api=1&query=41.5069,-0.8405"));
        QCOMPARE(roadsideMapLink(trailer, true).toString(),
            QStringLiteral("https://www.google.com/maps/dir/?api=1&destination=41.5069,-0.8405"));
        QCOMPARE(positionText(trailer), QStringLiteral("41.5069, -0.8405"));
        const QUrl share = roadsideShareLink(trailer);
        QCOMPARE(share.host(), QStringLiteral("wa.me"));
        // The text is percent-encoded inside the link, line break included, so it must be fully
        // decoded before it can equal the plain share text.
        QCOMPARE(QUrlQuery(share).queryItemValue(QStringLiteral("text"), QUrl::FullyDecoded),
            roadsideShareText(trailer));
        QVERIFY(roadsideShareText(trailer).startsWith(QStringLiteral("Quorvane · R8899CDF\nhttps://")));
        // Records without the numbers a marker needs are left out, in order otherwise.
        QJsonObject text = trailer;
        // A number written as a string is not converted; it makes the record unusable for a
        // marker.
        text.insert("lat", "41.5");
        QJsonObject noAccuracy = trailer;
        noAccuracy.remove("accuracy_m");
        QJsonObject second = trailer;
        second.insert("trailer_plate", "R2");
        // Of the five entries the second has a text latitude, the third no accuracy and the fourth
        // is not an object. The first and fifth remain, so R2 ends up at index 1.
        const QList<QJsonObject> kept = roadsideRecords({ trailer, text, noAccuracy, 5, second });
        QCOMPARE(kept.size(), 2);
        QCOMPARE(kept[1].value("trailer_plate").toString(), QStringLiteral("R2"));
    }
};

// The class with Q_OBJECT is defined in a .cpp, so the generated moc code has to be included after
// it, or its meta-object would be missing at link time.
QTEST_MAIN(TestDriverTrailers)
#include "test_driver_trailers.moc"
