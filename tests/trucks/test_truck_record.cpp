// The rules a truck directory row is read by: the plate key, the search, the actions menu, the shift and position
// lines and the truck reference.

#include "quorvane/i18n/ui_strings.h"
#include "quorvane/fleet/truck_record.h"

#include <QJsonArray>
#include <QtTest>

using namespace quorvane;

// Checks how a truck directory row, a raw JSON object, is turned into the keys, texts and menu
// entries of the directory. Several tests are table-driven: a function ending in _data lists the
// cases and the function it is named after runs once per case, fetching the columns by name, so
// names and types must agree on both sides. Many cases use incomplete rows, because absent, null
// and mistyped fields have a defined reading here. The tests share no rows, but the expected texts
// depend on the interface language that is set before the first of them.
class TestTruckRecord : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first test function. The shift and position lines are
    // compared as Spanish text, so without it they would depend on the language in force.
    void initTestCase() { UiStrings::setCurrentLanguage(QStringLiteral("es")); }

    void plateKey_data()
    {
        QTest::addColumn<QJsonValue>("plate");
        QTest::addColumn<QString>("key");
        QTest::newRow("hyphen and space") << QJsonValue("ab-12 cd") << "AB12CD";
        QTest::newRow("dots") << QJsonValue("m.1234.bc") << "M1234BC";
        // Accented letters are dropped, not folded to their base letter: ñ, á and é go together
        // with the space, which leaves 12 and not NA12E.
        QTest::newRow("accents dropped") << QJsonValue("ñá 12é") << "12";
        QTest::newRow("already a key") << QJsonValue("1234BCD") << "1234BCD";
        // A plate that arrives as a JSON number is read as its digits, and a null value gives an
        // empty key.
        QTest::newRow("number") << QJsonValue(42) << "42";
        QTest::newRow("absent") << QJsonValue() << "";
    }
    void plateKey()
    {
        QFETCH(QJsonValue, plate);
        QFETCH(QString, key);
        QCOMPARE(vehicleKey(plate), key);
    }

    void search_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("empty") << "" << QStringList { "AB-12 CD", "9999XYZ", "7777KKK", "5555LLL" };
        // Blanks count as no search, so the whole list stays.
        QTest::newRow("spaces only") << "   " << QStringList { "AB-12 CD", "9999XYZ", "7777KKK", "5555LLL" };
        // The plate key contains AB12, or the driver's name contains "ab-12" as typed.
        QTest::newRow("ab-12") << "ab-12" << QStringList { "AB-12 CD", "9999XYZ" };
        QTest::newRow("driver, any case") << "LUCÍA" << QStringList { "7777KKK" };
        // The search is reduced to a key before it is compared with plates: 12c becomes 12C, which
        // lies inside AB12CD although the plate as written has a space between 2 and C.
        QTest::newRow("plate key across spaces") << "12c" << QStringList { "AB-12 CD" };
        // A search without letters or digits matches names only.
        QTest::newRow("no key") << "-" << QStringList { "9999XYZ" };
    }
    void search()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, shown);
        // The second row has a name that looks like a plate, which lets ab-12 reach it by name
        // while the first row is reached by its key. The last has no driver_name and must stay out
        // of searches by name.
        const QJsonArray rows {
            QJsonObject { { "plate", "AB-12 CD" }, { "driver_name", "Pedro" } },
            QJsonObject { { "plate", "9999XYZ" }, { "driver_name", "Equipo ab-12" } },
            QJsonObject { { "plate", "7777KKK" }, { "driver_name", "Lucía Navarro" } },
            QJsonObject { { "plate", "5555LLL" } },
        };
        QStringList got;
        for (const QJsonValue &row : rows) {
            if (TruckRecord::matches(row.toObject(), search))
                got << row["plate"].toString();
        }
        // The comparison covers the order too: matching rows keep the order of the array.
        QCOMPARE(got, shown);
    }

    void menuEnablement_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<bool>("assign");
        QTest::addColumn<bool>("working");
        // An explicit false takes a truck out of work. An absent or null field reads as working,
        // so such a row keeps its assign entry enabled.
        QTest::newRow("operational false") << QJsonObject { { "operational", false } } << false << false;
        QTest::newRow("operational absent") << QJsonObject {} << true << true;
        QTest::newRow("operational true") << QJsonObject { { "operational", true } } << true << true;
        QTest::newRow("operational null") << QJsonObject { { "operational", QJsonValue() } } << true << true;
    }
    void menuEnablement()
    {
        QFETCH(QJsonObject, row);
        QFETCH(bool, assign);
        QFETCH(bool, working);
        QCOMPARE(TruckRecord::working(row), working);
        const auto menu = TruckRecord::menu(row);
        QStringList values;
        for (const auto &entry : menu) {
            values << entry.value;
            // The assign entry follows the case; the other entries stay enabled even for a truck
            // out of work.
            QCOMPARE(entry.enabled, entry.value == QLatin1String("assign") ? assign : true);
        }
        QCOMPARE(values, QStringList({ "settings", "edit", "assign", "unassign", "remove" }));
    }

    void lines_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QString>("shift");
        QTest::addColumn<QString>("position");
        // A running shift wins over an older finished_at left in the row. The position time is
        // shown an hour ahead of its UTC stamp, 10:05Z as 11:05 on that December day.
        QTest::newRow("running") << QJsonObject { { "active", true }, { "finished_at", "2026-12-17T10:00:00Z" },
            { "last_position", QJsonObject { { "recorded_at", "2026-12-17T10:05:00Z" } } } }
                                 << "En jornada"
                                 << "Última posición registrada · 17/12/2026 11:05";
        QTest::newRow("ended") << QJsonObject { { "active", false }, { "finished_at", "2026-12-17T10:00:00Z" } }
                               << "Jornada finalizada"
                               << "Sin posición GPS registrada";
        QTest::newRow("never") << QJsonObject {} << "Sin jornada registrada"
                               << "Sin posición GPS registrada";
        // The presence of the position object decides the wording, not its time: with an
        // unreadable or absent recorded_at the text ends after the separator.
        QTest::newRow("unparsable time") << QJsonObject { { "last_position",
            QJsonObject { { "recorded_at", "ayer" } } } }
                                         << "Sin jornada registrada"
                                         << "Última posición registrada · ";
        QTest::newRow("no time") << QJsonObject { { "last_position", QJsonObject { { "lat", 40.4 } } } }
                                 << "Sin jornada registrada"
                                 << "Última posición registrada · ";
        // A last_position of another JSON type counts as no position at all.
        QTest::newRow("position not an object") << QJsonObject { { "last_position", "x" } } << "Sin jornada registrada"
                                                << "Sin posición GPS registrada";
    }
    void lines()
    {
        QFETCH(QJsonObject, row);
        QFETCH(QString, shift);
        QFETCH(QString, position);
        QCOMPARE(TruckRecord::shiftLine(row), shift);
        QCOMPARE(TruckRecord::positionLine(row), position);
    }

    void reference()
    {
        // Registered without a version: version 0.
        auto known = TruckRecord::reference(QJsonObject { { "truck_id", 7 }, { "plate", "X" } });
        // QVERIFY leaves the test function on failure, so the lines below never dereference an
        // empty reference.
        QVERIFY(known);
        QCOMPARE(known->id, QStringLiteral("7"));
        QCOMPARE(known->version, 0);
        // A text id is kept as it is, slash included; a number such as 7 above becomes its digits.
        known = TruckRecord::reference(QJsonObject { { "truck_id", "a/b" }, { "vehicle_version", 3 } });
        QCOMPARE(known->id, QStringLiteral("a/b"));
        QCOMPARE(known->version, 3);
        // Not registered: none, so the plate is registered first.
        QVERIFY(!TruckRecord::reference(QJsonObject { { "plate", "X" } }));
        // The answer to a registration names its fields id and version, where a directory row has
        // truck_id and vehicle_version, hence a separate reader.
        const TruckReference answered = TruckRecord::registered(QJsonObject { { "id", 12 }, { "version", 2 } });
        QCOMPARE(answered.id, QStringLiteral("12"));
        QCOMPARE(answered.version, 2);
        // Rows keep their identity by id, else by plate key; non-objects are dropped.
        QCOMPARE(TruckRecord::rowKey(QJsonObject { { "truck_id", 7 }, { "plate", "a-1" } }), QStringLiteral("id:7"));
        // The plate goes through the plate key, so a-1 gives A1, and the prefix keeps a plate of
        // digits from colliding with an id.
        QCOMPARE(TruckRecord::rowKey(QJsonObject { { "plate", "a-1" } }), QStringLiteral("plate:A1"));
        QCOMPARE(TruckRecord::rows(QJsonArray { 1, QJsonObject { { "plate", "A" } }, "x" }).size(), 1);
    }
};

QTEST_MAIN(TestTruckRecord)
#include "test_truck_record.moc"
