// The work calendar's rules: durations, clock times, the grid, trip subtitles and leave request cards.

#include "quorvane/i18n/ui_strings.h"
#include "quorvane/office/work_calendar_rules.h"

#include <QJsonArray>
#include <QTest>

using namespace quorvane;
namespace R = quorvane::WorkCalendarRules;

// These tests call the rules as plain functions, without a page or backend. Most are table driven:
// a slot ending in _data fills the rows and the slot of the same name runs once per row.
class TestOfficeRules : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the other slots; the expected texts are Spanish, so the language has to be
    // fixed first.
    void initTestCase() { UiStrings::setCurrentLanguage(QStringLiteral("es")); }

    // The rule takes the raw JSON value, so the rows also cover what a backend might send instead
    // of a whole number.
    void workDuration_data()
    {
        QTest::addColumn<QJsonValue>("minutes");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << QJsonValue(0) << "0 min";
        QTest::newRow("5") << QJsonValue(5) << "5 min";
        QTest::newRow("60") << QJsonValue(60) << "1 h";
        QTest::newRow("95") << QJsonValue(95) << "1 h 35 min";
        QTest::newRow("120") << QJsonValue(120) << "2 h";
        QTest::newRow("480") << QJsonValue(480) << "8 h";
        // The fraction is cut, not rounded: 95.9 counts as 95, where rounding would give 1 h 36
        // min.
        QTest::newRow("fraction") << QJsonValue(95.9) << "1 h 35 min";
        QTest::newRow("missing") << QJsonValue() << "0 min";
        // A number written as text is not parsed; like a missing or negative value it counts as
        // zero.
        QTest::newRow("text") << QJsonValue("90") << "0 min";
        QTest::newRow("negative") << QJsonValue(-30) << "0 min";
        // The value is capped at 1,000,000 minutes, as 16666 × 60 + 40 shows, which keeps a huge
        // number from overflowing.
        QTest::newRow("huge") << QJsonValue(1e300) << "16666 h 40 min";
    }
    void workDuration()
    {
        QFETCH(QJsonValue, minutes);
        // QTEST fetches the expected value by column name, so "text" has to match the name given
        // in the data slot.
        QTEST(R::workDuration(minutes), "text");
    }

    void clockTimes()
    {
        QCOMPARE(R::time(QJsonValue("2026-03-07T05:30:00Z")), QStringLiteral("06:30")); // Madrid, winter
        QCOMPARE(R::time(QJsonValue("mañana")), QStringLiteral("—"));
        QCOMPARE(R::time(QJsonValue()), QStringLiteral("—"));
        QCOMPARE(R::key(QDate(2026, 3, 7)), QStringLiteral("2026-03-07"));
    }

    void grid()
    {
        // Any day of the month may be passed; the blanks depend on its first day, counting from
        // Monday: 0 for Monday, 1 for Tuesday, 6 for Sunday.
        QCOMPARE(R::leadingBlanks(QDate(2026, 6, 15)), 0); // June 2026 starts on a Monday
        QCOMPARE(R::leadingBlanks(QDate(2026, 3, 31)), 6); // March 2026 starts on a Sunday
        QCOMPARE(R::leadingBlanks(QDate(2028, 2, 1)), 1); // a leap February starting on a Tuesday
        QCOMPARE(QDate(2028, 2, 1).daysInMonth(), 29);
    }

    void tripSummary_data()
    {
        QTest::addColumn<QJsonObject>("trip");
        QTest::addColumn<QString>("summary");
        const QJsonObject pickup { { "reference", "RECOGIDA_REMOLQUE" }, { "finished_at", "2026-03-07T08:00:00Z" },
            { "business_name", "Parking Norte" } };
        const QJsonObject arrival { { "reference", "EMPTY_AT_LOAD" }, { "finished_at", "2026-03-07T09:00:00Z" },
            { "place", "Zaragoza" } };
        // Same as the pickup but a day earlier than the date asked for, so it must not appear in
        // the summary.
        const QJsonObject yesterday { { "reference", "RECOGIDA_REMOLQUE" }, { "finished_at", "2026-03-06T08:00:00Z" },
            { "business_name", "Parking Norte" } };
        QTest::newRow("route") << QJsonObject { { "id", 1 }, { "origin", "Zaragoza" }, { "destination", "Huesca" } }
                               << "Zaragoza → Huesca\nProgramado";
        // The deposit names its trip as the text "7" while the trip's id is a number, so the two
        // must be matched as text. The arrival has no business name and falls back to its place.
        QTest::newRow("pickup and own deposit")
            << QJsonObject { { "id", 7 }, { "trailer_plate", "R-1" }, { "activity_recorded", true },
                   { "stops", QJsonArray { pickup, arrival } },
                   { "deposit",
                       QJsonObject { { "trip_id", "7" }, { "stored_at", "2026-03-07T15:00:00Z" },
                           { "parking_name", "Depósito Sur" } } } }
            << "Recogida · R-1 · Parking Norte\nLlegada carga · Zaragoza\nRemolque en depósito · R-1 · Depósito "
               "Sur\nActividad registrada";
        // The deposit's day fits but it belongs to trip 8, the one real stop was finished on the
        // 6th, and 5 is no object. With nothing left for the day, the line falls back to the
        // route.
        QTest::newRow("other day, other trip's deposit") << QJsonObject { { "id", 7 }, { "origin", "A" },
            { "destination", "B" }, { "stops", QJsonArray { yesterday, 5 } },
            { "deposit", QJsonObject { { "trip_id", 8 }, { "stored_at", "2026-03-07T15:00:00Z" } } } }
                                                         << "A → B\nProgramado";
        // 23:30 UTC on the 6th is 00:30 on the 7th in Madrid, so the deposit belongs to the day
        // asked for.
        QTest::newRow("late evening in UTC is the next local day") << QJsonObject { { "id", 7 },
            { "trailer_plate", "R-1" },
            { "deposit",
                QJsonObject { { "trip_id", 7 }, { "stored_at", "2026-03-06T23:30:00Z" }, { "parking_name", "P" } } } }
                                                                   << "Remolque en depósito · R-1 · P\nProgramado";
    }
    void tripSummary()
    {
        QFETCH(QJsonObject, trip);
        QTEST(R::tripSummary(trip, QDate(2026, 3, 7)), "summary");
    }

    void requestCards_data()
    {
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<QString>("heading");
        QTest::newRow("medical pending") << QJsonObject { { "kind", "medical" }, { "status", "pending" },
            { "from_date", "2026-03-02" }, { "to_date", "2026-03-04" } }
                                         << "Baja médica · Solicitud pendiente · 3 días";
        // Without a kind the request reads as a vacation. Equal dates count as one day and take
        // the singular.
        QTest::newRow("vacation approved, one day")
            << QJsonObject { { "status", "approved" }, { "from_date", "2026-03-02" }, { "to_date", "2026-03-02" } }
            << "Vacaciones aceptadas · 1 día";
        // A date that is not in ISO form makes the length 0 days.
        QTest::newRow("day off refused, unparsable") << QJsonObject { { "kind", "day_off" }, { "status", "rejected" },
            { "from_date", "2/3/2026" }, { "to_date", "2026-03-02" } }
                                                     << "Día libre · No aceptada · 0 días";
        // An unknown status leaves the first part empty but keeps the separator. The length still
        // counts across the year's end: 31 December and 1 January are 2 days.
        QTest::newRow("unknown status") << QJsonObject { { "status", "x" }, { "from_date", "2026-12-31" },
            { "to_date", "2027-01-01" } }
                                        << " · 2 días";
    }
    void requestCards()
    {
        QFETCH(QJsonObject, request);
        QTEST(R::requestHeading(request), "heading");
    }

    void pickerRanges()
    {
        const QDate today(2026, 12, 17);
        QCOMPARE(R::firstPickableDay(QJsonObject(), today), today);
        // The first day is the earlier of today and the request's start, so a request already
        // begun can keep its start; one starting later still opens from today.
        QCOMPARE(R::firstPickableDay(QJsonObject { { "from_date", "2026-12-01" } }, today), QDate(2026, 12, 1));
        QCOMPARE(R::firstPickableDay(QJsonObject { { "from_date", "2027-01-05" } }, today), today);
        // The range ends with the fifth year after today's: 2026 + 5 gives 31 December 2031.
        QCOMPARE(R::lastPickableDay(today), QDate(2031, 12, 31));
    }
};

QTEST_MAIN(TestOfficeRules)
#include "test_office_rules.moc"
