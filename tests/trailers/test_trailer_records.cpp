// The trailer stock's pure rules: place keys and titles, times, the search, the sections of a place's list, who
// may receive a stored trailer, the load estimate, the storage search and order, and the loading texts.

#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/trailers/trailer_glyphs.h"
#include "quorvane/trailers/trailer_records.h"

#include <QJsonArray>
#include <QtTest>

using namespace quorvane;

// Feeds small hand-built JSON rows to the free functions behind the trailer stock lists and
// compares the keys, texts, flags and orders they return with fixed answers. A slot whose name
// ends in _data fills a table; Qt Test then runs the slot of the same name once per row, which
// fetches the columns by name and type, so the two must change together. The interface language is
// global state that several expected texts depend on, so it is set again ahead of each run.
// Expected times are written so that they hold in whatever zone the machine uses.
class TestTrailerRecords : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and before each row of a table. loadingTexts
    // leaves another language set, so without this reset the Spanish texts expected elsewhere
    // would depend on the order of the tests. The _data functions run ahead of it.
    void init() { UiStrings::setCurrentLanguage(QStringLiteral("es")); }

    // The key comes from the first source present: storage_key, then parking_pin_id as text, then
    // name and address joined by a bar.
    void parkingKey_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QString>("key");
        QTest::newRow("dock key beats pin") << QJsonObject { { "storage_key", "dock:17" }, { "parking_pin_id", 17 } }
                                            << "dock:17";
        QTest::newRow("pin as text") << QJsonObject { { "parking_pin_id", 17 } } << "17";
        // A storage_key that is present but empty still wins, so the answer is an empty key and
        // not "3". The next row shows that a null one does let the pin decide.
        QTest::newRow("present empty key") << QJsonObject { { "storage_key", "" }, { "parking_pin_id", 3 } } << "";
        QTest::newRow("null key falls through")
            << QJsonObject { { "storage_key", QJsonValue::Null }, { "parking_pin_id", "9" } } << "9";
        // Name and address are trimmed and lower-cased before they are joined, and the bar stays
        // when the address is missing.
        QTest::newRow("name without address") << QJsonObject { { "parking_name", " Parking NORTE" } }
                                              << "parking norte|";
        QTest::newRow("name and address")
            << QJsonObject { { "parking_name", "Plaza" }, { "parking_address", "Calle Bari 55 " } }
            << "plaza|calle bari 55";
    }
    void parkingKey()
    {
        QFETCH(QJsonObject, row);
        QFETCH(QString, key);
        QCOMPARE(depositParkingKey(row), key);
    }

    void parkingNameAndStoredLabel()
    {
        // The dock prefix is added even when no name follows, which leaves its trailing blank in
        // the result.
        QCOMPARE(depositParkingName({ { "storage_kind", "dock" } }), QStringLiteral("Muelles "));
        QCOMPARE(depositParkingName({ { "storage_kind", "dock" }, { "parking_name", "Conservas" } }),
            QStringLiteral("Muelles Conservas"));
        // With both names present the company of the dock wins over parking_name, so "P" does not
        // appear.
        QCOMPARE(depositParkingName({ { "storage_kind", "dock" }, { "parking_name", "P" },
                     { "dock_company_name", "Conservas del Ebro" } }),
            QStringLiteral("Muelles Conservas del Ebro"));
        QCOMPARE(depositParkingName({ { "storage_kind", "parking" }, { "parking_name", "Coslada" } }),
            QStringLiteral("Coslada"));

        // The expected labels reuse depositTime on the same instant, so this test covers the
        // wording and the choice of time; the formatting itself is checked by time().
        const QString utc = QStringLiteral("2025-03-05T07:40:00Z");
        const QString local = depositTime(utc);
        QCOMPARE(depositStoredLabel({}), QStringLiteral("Desde Pendiente"));
        // started_at stands in when the row has no stored_at.
        QCOMPARE(depositStoredLabel({ { "started_at", utc } }), QStringLiteral("Desde ") + local);
        // A correction with a declared time is ignored; one without shows when traffic recorded it.
        QCOMPARE(depositStoredLabel({ { "stored_at", utc },
                     { "location_correction", QJsonObject { { "declared_stored_at", utc } } } }),
            QStringLiteral("Desde ") + local);
        // A correction without a declared time changes both the prefix and the time: recorded_at
        // is shown, and the unreadable stored_at of "x" does not turn the label into "Pendiente".
        QCOMPARE(depositStoredLabel({ { "stored_at", "x" },
                     { "location_correction", QJsonObject { { "recorded_at", utc } } } }),
            QStringLiteral("Registrado por tráfico: ") + local);
    }

    void time_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("text");
        // A timestamp without a zone is read as local time, so 07:40 stays 07:40 on any machine
        // and the expected text can be fixed.
        QTest::newRow("local time") << QJsonValue("2025-03-05T07:40:00") << "05/03/2025 · 07:40";
        QTest::newRow("none") << QJsonValue() << "Pendiente";
        QTest::newRow("empty") << QJsonValue("") << "Pendiente";
        QTest::newRow("a word") << QJsonValue("mañana") << "Pendiente";
        // The trailing Z marks UTC, so the expected text has to go through toLocalTime. The late
        // hour also lets the date move: at UTC+1, 23:05 on the 5th is shown as 06/03/2025 · 00:05.
        const QDateTime utc(QDate(2025, 3, 5), QTime(23, 5), Qt::UTC);
        QTest::newRow("utc shown in local time")
            << QJsonValue("2025-03-05T23:05:00Z") << utc.toLocalTime().toString(QStringLiteral("dd/MM/yyyy · HH:mm"));
    }
    void time()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, text);
        QCOMPARE(depositTime(value), text);
    }

    // A query can match in two ways: as case-insensitive text, or with separators left out on both
    // sides. The rows below pin where one way finds something and the other does not.
    void matches_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("found");
        const QJsonObject row { { "trailer_plate", "1234 BCD" }, { "parking_name", "Depósito Coslada" },
            { "trip_reference", "TS-2503-031" }, { "assigned_driver_name", "Carlos Conductor" } };
        QTest::newRow("blanks match all") << row << "   " << true;
        QTest::newRow("empty matches all") << QJsonObject() << "" << true;
        // As plain text "1234-bcd" is not in "1234 BCD"; it is found because hyphen and blank both
        // drop out, leaving 1234bcd on each side.
        QTest::newRow("hyphen finds blank") << row << "1234-bcd" << true;
        QTest::newRow("upper-case query") << row << "CARLOS" << true;
        QTest::newRow("accented place") << row << "depósito" << true;
        QTest::newRow("accent only through the text") << row << "ó" << true;
        // Without separators "á" leaves nothing to look for. An empty remainder must count as no
        // match, or such a query would find every row; the blank query above is a different case
        // and does match.
        QTest::newRow("accents are separators") << QJsonObject { { "trailer_plate", "A B" } } << "á" << false;
        QTest::newRow("trip reference") << row << "2503-031" << true;
        QTest::newRow("other plate") << row << "9999" << false;
        QTest::newRow("separators only") << row << "-/-" << false;
    }
    void matches()
    {
        QFETCH(QJsonObject, row);
        QFETCH(QString, query);
        QFETCH(bool, found);
        QCOMPARE(depositMatches(row, query), found);
    }

    void sections_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QStringList>("sections");
        // An entry for the place itself, not a trailer, belongs to no section, not even "all".
        QTest::newRow("place entry") << QJsonObject { { "source", "parking_site" } } << QStringList {};
        QTest::newRow("stored loaded") << QJsonObject { { "load_state", "loaded" }, { "state", "stored" } }
                                       << QStringList { "all", "loaded" };
        // An id of 0 still counts as assigned, so the test is whether the id is there, not whether
        // it is nonzero. Assignment also takes the trailer out of "loaded".
        QTest::newRow("stored assigned by id")
            << QJsonObject { { "load_state", "loaded" }, { "state", "stored" }, { "assigned_member_id", 0 } }
            << QStringList { "all", "assigned" };
        QTest::newRow("stored assigned flag")
            << QJsonObject { { "load_state", "loaded" }, { "state", "stored" }, { "assigned", true } }
            << QStringList { "all", "assigned" };
        // Waiting for loading outranks assignment: with both flags set the trailer is listed under
        // "waiting" and not under "assigned".
        QTest::newRow("awaiting loading") << QJsonObject { { "load_state", "loaded" }, { "state", "stored" },
            { "awaiting_loading", true }, { "assigned", true } } << QStringList { "all", "waiting" };
        QTest::newRow("empty available") << QJsonObject { { "load_state", "empty" }, { "state", "available" } }
                                         << QStringList { "all", "available" };
        // Both moving states, in_transit here and en_route in the next row, lead to "incoming",
        // whether the trailer is empty or loaded.
        QTest::newRow("empty in transit") << QJsonObject { { "load_state", "empty" }, { "state", "in_transit" } }
                                          << QStringList { "all", "incoming" };
        QTest::newRow("loaded en route") << QJsonObject { { "load_state", "loaded" }, { "state", "en_route" } }
                                         << QStringList { "all", "incoming" };
    }
    // Asks about each section in the order of DepositSection::order() and collects the hits, so
    // the comparison also fixes that order. A section left out of order() would go untested here.
    void sections()
    {
        QFETCH(QJsonObject, row);
        QFETCH(QStringList, sections);
        QStringList in;
        for (const QString &section : DepositSection::order())
            if (depositInSection(row, section))
                in << section;
        QCOMPARE(in, sections);
    }

    void eligible_data()
    {
        QTest::addColumn<QJsonObject>("member");
        QTest::addColumn<bool>("eligible");
        const QJsonObject driver { { "role", "driver" }, { "state", "active" } };
        QTest::newRow("active driver") << driver << true;
        QTest::newRow("blocked") << QJsonObject { { "role", "driver" }, { "state", "blocked" } } << false;
        QTest::newRow("assignments refused")
            << QJsonObject { { "role", "driver" }, { "state", "active" }, { "assignments_allowed", false } } << false;
        // Null counts as no refusal; in these rows just an explicit false blocks the member.
        QTest::newRow("assignments null allow")
            << QJsonObject { { "role", "driver" }, { "state", "active" }, { "assignments_allowed", QJsonValue::Null } }
            << true;
        // A contractor needs documents_approved to be true, and a missing key counts as not
        // approved. The active driver above passes without that key.
        QTest::newRow("contractor without documents")
            << QJsonObject { { "role", "contractor" }, { "state", "active" } } << false;
        QTest::newRow("contractor approved")
            << QJsonObject { { "role", "contractor" }, { "state", "active" }, { "documents_approved", true } } << true;
        QTest::newRow("absent") << QJsonObject { { "role", "driver" }, { "state", "active" },
            { "absence", QJsonObject { { "kind", "vacation" } } } } << false;
        // An absence counts when it is an object; a bare string in the same key is ignored and the
        // driver stays eligible.
        QTest::newRow("absence not an object")
            << QJsonObject { { "role", "driver" }, { "state", "active" }, { "absence", "vacation" } } << true;
    }
    void eligible()
    {
        QFETCH(QJsonObject, member);
        QFETCH(bool, eligible);
        QCOMPARE(depositAssignEligible(member), eligible);
    }

    void loadEstimate_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QStringList>("texts");
        const QString note = QStringLiteral("Estimación disponible a partir de 3 horas.");
        // This record has neither dock nor state, so an unconfirmed numeric estimate is shown
        // wherever the trailer is.
        QTest::newRow("unconfirmed estimate anywhere")
            << QJsonObject { { "load_estimate", QJsonObject { { "percent", 72 }, { "confirmed", false } } } }
            << QStringList { "Probabilidad estimada de estar cargada: 72%",
                   "Estimación por tiempo · carga sin confirmar" };
        // A confirmed estimate is not shown as a probability. The note appears instead because the
        // record has a dock and is available; the last two rows show that one of these without the
        // other gives no text.
        QTest::newRow("confirmed at an available dock")
            << QJsonObject { { "load_estimate", QJsonObject { { "percent", 72 }, { "confirmed", true } } },
                   { "dock", "4" }, { "state", "available" } }
            << QStringList { note };
        // The percent must be a JSON number: the string "72" is not converted, and the record is
        // treated as having no estimate.
        QTest::newRow("percent not a number at a dock")
            << QJsonObject { { "load_estimate", QJsonObject { { "percent", "72" }, { "confirmed", false } } },
                   { "dock", "4" }, { "state", "available" } }
            << QStringList { note };
        QTest::newRow("parking without dock") << QJsonObject { { "state", "available" } } << QStringList {};
        QTest::newRow("dock not available") << QJsonObject { { "dock", "4" }, { "state", "in_transit" } }
                                            << QStringList {};
    }
    void loadEstimate()
    {
        QFETCH(QJsonObject, record);
        QFETCH(QStringList, texts);
        TrailerLoadEstimate estimate(record);
        QCOMPARE(estimate.texts(), texts);
        // Nothing here calls show or hide, so the object must set its own visibility from the
        // record, and having no texts must go with being hidden.
        QCOMPARE(estimate.isHidden(), texts.isEmpty());
    }

    // The key folds accents to their base letter, lowers the case and drops blanks and
    // punctuation, so two spellings of a place meet in one key.
    void searchKey_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::newRow("accents and capitals") << "ÁVILA Núñez" << "avilanunez";
        // Romanian s and t exist with a comma below and with a cedilla, as different code points.
        // Both forms must fold to plain s and t, which this row and the next check separately.
        QTest::newRow("romanian comma below") << "Ștefănești Țară" << "stefanestitara";
        QTest::newRow("romanian cedilla") << "Şoseaua Ţiglina" << "soseauatiglina";
        QTest::newRow("separators") << " a.b,c;d:e/f\\g(h)i_j-k\tl " << "abcdefghijkl";
        // Ampersand and apostrophe are kept. Å loses its ring because Unicode decomposes it into a
        // letter and a mark, while ø has no such decomposition and stays.
        QTest::newRow("kept symbols") << "B&B's Å ø" << "b&b'saø";
        QTest::newRow("only separators") << " - / " << "";
    }
    void searchKey()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QCOMPARE(storageSearchKey(text), key);
    }

    void storageOrder()
    {
        // The input order a, b, c, d differs from the expected b, d, c, a, so returning the list
        // unsorted would fail.
        const QList<QJsonObject> choices {
            { { "choice_id", "a" }, { "title", "Zeta" }, { "address", "Calle Mayor" } },
            { { "choice_id", "b" }, { "title", "Beta" }, { "familiar", true } },
            { { "choice_id", "c" }, { "title", "Alfa" }, { "requires_dock", true }, { "address", "Brașov" } },
            { { "choice_id", "d" }, { "title", "Ñandú" }, { "familiar", true } },
        };
        const auto ids = [](const QList<QJsonObject> &list) {
            QStringList out;
            for (const QJsonObject &c : list)
                out << c.value("choice_id").toString();
            return out;
        };
        // Familiar first; then by the display title ("Muelles Alfa" sorts under m).
        QCOMPARE(ids(storageChoices(choices, QString())), QStringList({ "b", "d", "c", "a" }));
        // The search covers the address as well as the title, and both sides go through the same
        // folding: " BRASOV " and "Brașov" each become brasov.
        QCOMPARE(ids(storageChoices(choices, QStringLiteral(" BRASOV "))), QStringList({ "c" }));
        QCOMPARE(ids(storageChoices(choices, QStringLiteral("calle-mayor"))), QStringList({ "a" }));
        // The filter reads the plain title: the word of the display title finds nothing.
        QCOMPARE(ids(storageChoices(choices, QStringLiteral("muelles"))), QStringList());
        QCOMPARE(storageChoiceTitle(choices[2]), QStringLiteral("Muelles Alfa"));

        // The warehouse pin must be dropped, leaving 5 and "7" in their order. One id is a number
        // and the other a string, since both kinds must be accepted.
        const QJsonArray pins { QJsonObject { { "id", 5 }, { "kind", "parking" }, { "title", "P" } },
            QJsonObject { { "id", 6 }, { "kind", "warehouse" } },
            QJsonObject { { "id", "7" }, { "kind", "parking" }, { "visited", true } } };
        const QList<QJsonObject> parkings = storageParkingChoices(pins);
        QCOMPARE(parkings.size(), 2);
        QCOMPARE(parkings[0].value("choice_id").toString(), QStringLiteral("parking:5"));
        QCOMPARE(parkings[0].value("familiar").toBool(), false);
        // toString gives an empty text for a JSON number, so this also shows that a string id is
        // still a string in pin_id. The pin's visited flag becomes familiar.
        QCOMPARE(parkings[1].value("pin_id").toString(), QStringLiteral("7"));
        QCOMPARE(parkings[1].value("familiar").toBool(), true);
        QCOMPARE(parkings[1].value("requires_dock").toBool(), false);
    }

    void loadingTexts()
    {
        UiStrings::setCurrentLanguage(QStringLiteral("de"));
        QCOMPARE(loadingLabel(LoadingText::ConfirmAndLeave), QStringLiteral("Bestätigen und abstellen"));
        // A language without loading texts falls back to Spanish instead of giving an empty label.
        UiStrings::setCurrentLanguage(QStringLiteral("pt-BR"));
        QCOMPARE(loadingLabel(LoadingText::ConfirmAndLeave), QStringLiteral("Confirmar y dejar remolque"));
        UiStrings::setCurrentLanguage(QStringLiteral("pl"));
        // The code loading_pending selects a translated text, so the Polish sentence replaces the
        // Spanish message that came with the error. The error below has another code and keeps its
        // own text.
        const QuorvaneApiException pending(QStringLiteral("Pendiente de carga"), 409, std::nullopt,
            QJsonObject { { "code", "loading_pending" }, { "message", "Pendiente de carga" } });
        QCOMPARE(loadingHandoverError(pending),
            QStringLiteral("Naczepa czeka na załadunek. Potwierdź załadunek przed odbiorem."));
        const QuorvaneApiException other(QStringLiteral("Otro fallo"), 409, std::nullopt,
            QJsonObject { { "code", "assignment_changed" } });
        QCOMPARE(loadingHandoverError(other), other.toString());
        // Every entry exists in every language.
        for (const QString &language : QStringList { "es", "ro", "en", "fr", "it", "de", "bg", "pl" }) {
            UiStrings::setCurrentLanguage(language);
            // The cast needs the LoadingText values to run from 0 to loadingTextCount - 1 without
            // gaps. On failure the message names the language, not the entry.
            for (int i = 0; i < loadingTextCount; ++i)
                QVERIFY2(!loadingLabel(LoadingText(i)).isEmpty(), qPrintable(language));
        }
    }
};

// Starts a full application object, unlike a guiless main, before the tests run. The class has
// Q_OBJECT inside a .cpp, so the generated .moc must be included after it.
QTEST_MAIN(TestTrailerRecords)
#include "test_trailer_records.moc"
