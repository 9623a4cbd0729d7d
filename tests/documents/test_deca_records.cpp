/*
 * Checks the plain helpers behind the transport document form on fixed input, with no server and
 * no window. JSON from the backend is split into current and earlier versions, form texts are
 * checked and turned into the body to issue, and refusals are turned back into field keys and
 * messages. The form cases start from one valid input and change just the entries they are about,
 * so a failure points at that change. The field keys are the common thread: the form's texts, the
 * issued body, the check results and the refusals all use the same ones.
 */
#include "quorvane/documents/deca_records.h"
#include "quorvane/i18n/ui_strings.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTest>

using namespace quorvane;

namespace {

// A form that passes every check; each case changes what it tests.
DecaFormInput validForm()
{
    DecaFormInput input;
    // The weight alone meets the rule that the cargo needs a measure. Package count, unit and
    // alternative quantity are left out, so a case that needs them adds them itself.
    input.texts = {
        { "driver_identity_number", "12345678Z" },
        { "contractual_shipper_name", "Frutas del Ebro" },
        { "contractual_shipper_tax_id", "B50123456" },
        { "contractual_shipper_address", "Calle Mayor 12" },
        { "actual_carrier_name", "Transportes Demo" },
        { "actual_carrier_tax_id", "B99000001" },
        { "origin", "Zaragoza" },
        { "destination", "Barcelona" },
        { "cargo_description", "Fruta" },
        { "tractor_plate", "1234LKM" },
        { "cargo_weight_kg", "1200" },
    };
    // A fixed day lets fieldsReadAndWritten expect the exact text 2026-03-01.
    input.transportDate = QDate(2026, 3, 1);
    return input;
}

} // namespace

// Qt Test runs the private slots as test functions. A slot ending in _data fills the table for the
// slot of the same name, which then runs once for each row.
class DecaRecordsTest : public QObject
{
    Q_OBJECT

private slots:
    void currentAndHistory()
    {
        // A1 (A, revision 2), P (principal, revision 3), A0 (A, revision 1); a non-object is dropped.
        const QJsonArray list { QJsonObject { { "id", 11 }, { "shipment_ref", "A" }, { "revision", 2 } },
            QJsonObject { { "id", "12" }, { "revision", 3 } }, 7,
            QJsonObject { { "id", 10 }, { "shipment_ref", "A" }, { "revision", 1 } } };
        // The first version met for a shipment is the current one and later ones with the same key
        // go to history: id 11 takes A, id 12 takes principal, the 7 is skipped, and id 10 finds A
        // already taken.
        const DecaVersionSplit split = splitDecaVersions(list);
        QCOMPARE(split.current.size(), 2);
        QCOMPARE(decaShipmentKey(split.current[0]), QStringLiteral("A"));
        // A version without shipment_ref gets the key principal, so unreferenced versions form one
        // shipment of their own.
        QCOMPARE(decaShipmentKey(split.current[1]), QStringLiteral("principal"));
        QCOMPARE(split.previous.size(), 1);
        QCOMPARE(split.previous[0].value("id").toInt(), 10);

        // Two unreferenced versions after B: B first, then principal; the second principal is history.
        const DecaVersionSplit second
            = splitDecaVersions(QJsonArray { QJsonObject { { "id", 3 }, { "shipment_ref", "B" } },
                QJsonObject { { "id", 2 } }, QJsonObject { { "id", 1 } } });
        // This list has no revision numbers, yet it splits the same way: id 3 is current for B, id
        // 2 for principal, and id 1 is left as history.
        QCOMPARE(decaShipmentKey(second.current[0]), QStringLiteral("B"));
        QCOMPARE(second.previous.size(), 1);
        QCOMPARE(second.previous[0].value("id").toInt(), 1);
    }

    // Columns are looked up by name, so these names must match the QFETCH and QTEST strings in
    // paths(). An empty root or member stands for an absent one.
    void paths_data()
    {
        QTest::addColumn<bool>("manual");
        QTest::addColumn<QString>("trip");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("draft");
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("issue");
        QTest::newRow("trip") << false << "7"
                              << ""
                              << ""
                              << "/trips/7/deca"
                              << "/trips/7/deca/draft"
                              << "/trips/7/deca/V%201"
                              << "/trips/7/deca";
        // The slash must become %2F, or the id would split into two path segments and address
        // something else.
        QTest::newRow("trip id encoded") << false << "a/b c"
                                         << ""
                                         << ""
                                         << "/trips/a%2Fb%20c/deca"
                                         << "/trips/a%2Fb%20c/deca/draft"
                                         << "/trips/a%2Fb%20c/deca/V%201"
                                         << "/trips/a%2Fb%20c/deca";
        QTest::newRow("manual, nothing") << true << ""
                                         << ""
                                         << ""
                                         << "/manual-deca"
                                         << "/manual-deca/draft"
                                         << "/manual-deca/versions/V%201"
                                         << "/manual-deca";
        // A member without a root changes the draft path alone, as a query value. Its & becomes
        // %26, since a bare one would begin a second parameter.
        QTest::newRow("manual, member") << true << ""
                                        << ""
                                        << "m&1 2"
                                        << "/manual-deca"
                                        << "/manual-deca/draft?member_id=m%261%202"
                                        << "/manual-deca/versions/V%201"
                                        << "/manual-deca";
        // Root and member are both set here and the root wins: the draft asks by root_id and
        // leaves the member out. Issuing then goes to the revisions of that root instead of
        // starting a new document.
        QTest::newRow("manual, root") << true << ""
                                      << "R&1"
                                      << "9"
                                      << "/manual-deca/R%261"
                                      << "/manual-deca/draft?root_id=R%261"
                                      << "/manual-deca/R%261/versions/V%201"
                                      << "/manual-deca/R%261/revisions";
    }

    void paths()
    {
        QFETCH(bool, manual);
        QFETCH(QString, trip);
        QFETCH(QString, root);
        QFETCH(QString, member);
        // The table holds plain strings, so empty ones are turned into nullopt here. The order of
        // the values follows the order of the DecaPaths members.
        const DecaPaths paths { manual, trip, root.isEmpty() ? std::nullopt : std::optional<QString>(root),
            member.isEmpty() ? std::nullopt : std::optional<QString>(member) };
        QTEST(paths.base(), "base");
        QTEST(paths.draftPath(), "draft");
        // The space in the version id shows that this segment is encoded too, giving V%201.
        QTEST(paths.documentPath(QStringLiteral("V 1")), "document");
        QTEST(paths.issuePath(), "issue");
        // There is a list to fetch once its owner is known: a root for manual documents, a trip id
        // otherwise. A member alone is not enough, as the row with just a member shows.
        QCOMPARE(paths.hasList(), manual ? !root.isEmpty() : !trip.isEmpty());
    }

    void requestIds()
    {
        const QString a = makeDecaRequestId();
        // The anchored pattern wants exactly 32 lowercase hex digits, so a UUID with dashes or
        // braces would fail.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(a).hasMatch());
        QVERIFY(a != makeDecaRequestId());
    }

    void fieldsReadAndWritten()
    {
        const QJsonObject draft { { "cargo_weight_kg", 1200 }, { "trailer_plate", QJsonValue::Null },
            { "origin", "Zaragoza" } };
        // A JSON number is read as form text without decimals, while null and a missing key both
        // read as empty.
        QCOMPARE(decaFieldText(draft, "cargo_weight_kg"), QStringLiteral("1200"));
        QCOMPARE(decaFieldText(draft, "trailer_plate"), QString());
        QCOMPARE(decaFieldText(draft, "missing"), QString());

        DecaFormInput input = validForm();
        // Spaces are dropped, also inside the number, and the comma is the decimal sign, so this
        // text is issued as the number 1250.5.
        input.texts["cargo_weight_kg"] = " 1 250,5 ";
        input.texts["cargo_package_count"] = "12";
        input.texts["cargo_package_unit"] = " palés ";
        input.texts["trailer_plate"] = "   ";
        input.parkingGuardedConfirmed = true;
        const QJsonObject fields = decaIssueFields(input);
        // The count includes fields left blank, which are sent as null. A field added to or
        // removed from the issued body changes this number.
        QCOMPARE(fields.size(), 28);
        QCOMPARE(fields.value("cargo_weight_kg").toDouble(), 1250.5);
        QCOMPARE(fields.value("cargo_package_count").toInt(), 12);
        QCOMPARE(fields.value("cargo_package_unit").toString(), QStringLiteral("palés"));
        // A text of spaces counts as blank. isNull() is false for a missing key, so this also
        // proves that the key is in the body.
        QVERIFY(fields.value("trailer_plate").isNull());
        QVERIFY(fields.value("cargo_alternative_quantity").isNull());
        QCOMPARE(fields.value("transport_date").toString(), QStringLiteral("2026-03-01"));
        QCOMPARE(fields.value("parking_guarded_confirmed").toBool(), true);
    }

    void checks_data()
    {
        QTest::addColumn<QStringList>("changes"); // key=value pairs
        QTest::addColumn<QStringList>("keys"); // empty: passes
        QTest::addColumn<QString>("message");
        const QString review = "Revisa los datos del formulario.";
        const QString measure = "Indica el peso o una magnitud alternativa de la mercancía.";
        QTest::newRow("valid") << QStringList {} << QStringList {} << QString();
        // The keys and the labels in the message come in different orders, and the list comparison
        // minds the order. A missing identity number also replaces the usual first line with one
        // that points to the driver's profile.
        QTest::newRow("identity and origin") << QStringList { "driver_identity_number=", "origin=Z" }
                                             << QStringList { "origin", "driver_identity_number" }
                                             << "Completa el DNI/NIE del conductor en su perfil.\nDNI / NIE "
                                                "(obligatorio) · Lugar de carga / origen";
        // One character over the limit of 40. The message adds the limit to the field's label.
        QTest::newRow("telephone 41") << QStringList { "driver_telephone=" + QString(41, '9') }
                                      << QStringList { "driver_telephone" } << review + "\nTeléfono del conductor ≤ 40";
        // The unit is filled in so that the count alone is at fault. Together with the next two
        // rows this fixes the range: 0 and 1000001 are refused, 1000000 still passes.
        QTest::newRow("count 0") << QStringList { "cargo_package_count=0", "cargo_package_unit=palés" }
                                 << QStringList { "cargo_package_count" } << "Indica un número de palés válido.";
        QTest::newRow("count 1000001") << QStringList { "cargo_package_count=1000001", "cargo_package_unit=palés" }
                                       << QStringList { "cargo_package_count" } << "Indica un número de palés válido.";
        QTest::newRow("count 1000000") << QStringList { "cargo_package_count=1000000", "cargo_package_unit=palés" }
                                       << QStringList {} << QString();
        QTest::newRow("count without unit")
            << QStringList { "cargo_package_count=12" } << QStringList { "cargo_package_unit" }
            << "Indica la unidad de los palés o bultos.";
        // The check must read numbers as decaIssueFields does, or a weight accepted here could be
        // issued differently.
        QTest::newRow("weight spaced") << QStringList { "cargo_weight_kg=1 250,5" } << QStringList {} << QString();
        QTest::newRow("weight 0") << QStringList { "cargo_weight_kg=0" } << QStringList { "cargo_weight_kg" }
                                  << measure;
        QTest::newRow("weight -3") << QStringList { "cargo_weight_kg=-3" } << QStringList { "cargo_weight_kg" }
                                   << measure;
        QTest::newRow("weight over") << QStringList { "cargo_weight_kg=1000000.5" } << QStringList { "cargo_weight_kg" }
                                     << measure;
        // The weight may be blank when an alternative quantity and its unit are both given. With
        // neither measure the weight is blamed; with a quantity alone, its unit is.
        QTest::newRow("alternative with unit")
            << QStringList { "cargo_weight_kg=", "cargo_alternative_quantity=3", "cargo_alternative_unit=palés" }
            << QStringList {} << QString();
        QTest::newRow("no measure") << QStringList { "cargo_weight_kg=" } << QStringList { "cargo_weight_kg" }
                                    << measure;
        QTest::newRow("alternative without unit") << QStringList { "cargo_weight_kg=", "cargo_alternative_quantity=3" }
                                                  << QStringList { "cargo_alternative_unit" } << measure;
    }

    void checks()
    {
        QFETCH(QStringList, changes);
        DecaFormInput input = validForm();
        // The key is the part before the first = and the value is all that follows. So "origin="
        // overwrites the valid text with an empty one, and an unknown key is added.
        for (const QString &change : changes)
            input.texts[change.section('=', 0, 0)] = change.section('=', 1);
        const std::optional<DecaCheckFailure> failure = checkDecaForm(input);
        QFETCH(QStringList, keys);
        // An empty key list means the form must pass, so the message column is not read for such
        // rows.
        QCOMPARE(failure.has_value(), !keys.isEmpty());
        if (failure) {
            QCOMPARE(failure->keys, keys);
            QTEST(failure->message, "message");
        }
    }

    void revisionNeedsAReason()
    {
        DecaFormInput input = validForm();
        input.revision = true;
        // A reason made of spaces counts as none, although the rest of the form is valid.
        input.revisionReason = "   ";
        QCOMPARE(checkDecaForm(input)->keys, QStringList { "revision_reason" });
        input.revisionReason = "Peso corregido";
        QVERIFY(!checkDecaForm(input));
    }

    void refusals()
    {
        // The message says nothing useful here, so the key has to come from the last part of the
        // location.
        const QJsonObject weight { { "validation_errors",
            QJsonArray { QJsonObject {
                { "location", QJsonArray { "body", "fields", "cargo_weight_kg" } }, { "message", "x" } } } } };
        QCOMPARE(decaRefusedKeys(weight, "Revisa"), QStringList { "cargo_weight_kg" });
        QCOMPARE(
            decaRefusalMessage("Revisa", { "cargo_weight_kg" }), QStringLiteral("Revisa\nPeso en kg (si se conoce)"));
        // The location stops at the body and names no field, so the word palés in the message has
        // to lead to the unit field.
        const QJsonObject pallets { { "validation_errors",
            QJsonArray { QJsonObject { { "location", QJsonArray { "body" } }, { "message", "Faltan los palés" } } } } };
        QCOMPARE(decaRefusedKeys(pallets, "x"), QStringList { "cargo_package_unit" });
        // With no refusal details, the general message is searched instead, and it can yield
        // several keys.
        QCOMPARE(decaRefusedKeys(std::nullopt, "Falta el DNI/NIE y la fecha"),
            (QStringList { "driver_identity_number", "transport_date" }));
        // The date key adds no label line, so the message stays as it was, unlike the weight
        // above.
        QCOMPARE(decaRefusalMessage("Error", { "transport_date" }), QStringLiteral("Error"));
    }

    void dayClampAndQr()
    {
        // Days outside 2024-01-01 to 2036-01-01 move to the nearer end, and a day within the range
        // is kept.
        QCOMPARE(clampDecaDay(QDate(2019, 5, 1)), QDate(2024, 1, 1));
        QCOMPARE(clampDecaDay(QDate(2040, 5, 1)), QDate(2036, 1, 1));
        QCOMPARE(clampDecaDay(QDate(2026, 5, 1)), QDate(2026, 5, 1));
        // An https public_url is enough to show the code, whatever the download_url. An http
        // download_url alone is not.
        QVERIFY(decaQrShown(QJsonObject { { "public_url", "https://a" }, { "download_url", "http://b" } }));
        QVERIFY(!decaQrShown(QJsonObject { { "download_url", "http://b" } }));
        QVERIFY(!decaQrShown(QJsonObject {}));
    }

    void profileChange()
    {
        const QJsonObject version { { "driver_telephone", "600" }, { "actual_carrier_tax_id", "B1" } };
        // A null telephone in the profile is not a change, even though the version has one. A tax
        // id that differs is.
        QVERIFY(!decaProfileChanged(
            QJsonObject { { "driver_telephone", QJsonValue::Null }, { "actual_carrier_tax_id", "B1" } }, version));
        QVERIFY(decaProfileChanged(QJsonObject { { "actual_carrier_tax_id", "B2" } }, version));
    }
};

// No GUI application is created, as these helpers work on text, dates and JSON. The moc file is
// included below because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(DecaRecordsTest)
#include "test_deca_records.moc"
