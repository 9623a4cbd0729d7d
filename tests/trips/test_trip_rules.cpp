// The trip rules as tables: stop progress, durations, the sort of a member's day, upcoming trips, the reorder of
// numbered trips, the daily board and what the delivery refusal control shows.

#include "quorvane/i18n/ui_strings.h"
#include "quorvane/trailers/trailer_records.h"
#include "quorvane/trips/daily_board.h"
#include "quorvane/trips/delivery_refusal.h"
#include "quorvane/trip_records/stop_progress.h"
#include "quorvane/trips/trip_edit_policy.h"
#include "quorvane/trips/trip_work_order.h"

#include <QJsonArray>
#include <QUrlQuery>
#include <QtTest>

#include <algorithm>

using namespace quorvane;

namespace {

// Hands small hand-built JSON records to the trip functions and compares what they return, with no
// server or stored data involved. Where a case is a table, a slot ending in _data fills the rows,
// and the slot of the same name without that ending fetches one row at a time and calls the
// function under test. The two helpers serve the ordering tests: one builds a trip from a few
// fields, the other reduces a list of trips to its ids, so an expected order reads as plain text.
// The tests share no fixture; the one global they change is the interface language, which is set
// back to Spanish.
QJsonObject trip(
    const QJsonValue &id, const QString &status, const QString &scheduled = {}, const QJsonValue &order = {})
{
    QJsonObject t { { "id", id }, { "status", status } };
    if (!scheduled.isEmpty())
        t.insert("scheduled_at", scheduled);
    // The default argument is a JSON null, not undefined, so a trip built without an order still
    // carries a work_order key, holding null. The rows for trips without an order therefore
    // exercise null rather than a missing key.
    if (!order.isUndefined())
        t.insert("work_order", order);
    return t;
}

// Goes through recordId, so a trip built with the number 2 and one built with the text "2" both
// give "2", and the expected lists can be plain strings.
QStringList ids(const QList<QJsonObject> &trips)
{
    QStringList out;
    for (const QJsonObject &t : trips)
        out << recordId(t);
    return out;
}

} // namespace

// Qt Test runs the private slots as tests and pairs each table with its test purely by name, so
// both must be renamed together. A column's name and type must also match the QFETCH that reads
// it.
class TestTripRules : public QObject
{
    Q_OBJECT

private slots:
    void stopProgress_data()
    {
        QTest::addColumn<QJsonObject>("stop");
        QTest::addColumn<bool>("reached");
        QTest::addColumn<QString>("next");
        QTest::newRow("nothing") << QJsonObject {} << false << "arrived";
        QTest::newRow("null times") << QJsonObject { { "arrived_at", QJsonValue() } } << false << "arrived";
        QTest::newRow("arrived") << QJsonObject { { "arrived_at", "2026-03-07T08:00:00Z" } } << true << "start";
        // The times here are not dates at all: what counts is that a value is present, not that it
        // parses.
        QTest::newRow("started") << QJsonObject { { "arrived_at", "x" }, { "started_at", "y" } } << true << "finish";
        // The next action is the first gap in the sequence, so a stop with a start but no arrival
        // counts as reached yet still asks for the arrival.
        QTest::newRow("started without arrived")
            << QJsonObject { { "started_at", "2026-03-07T08:00:00Z" } } << true << "arrived";
        // A finish time ends the sequence even when the earlier times are missing, so no action is
        // left.
        QTest::newRow("only finished") << QJsonObject { { "finished_at", "2026-03-07T08:00:00Z" } } << true << "";
        QTest::newRow("unparseable still present") << QJsonObject { { "arrived_at", "nonsense" } } << true << "start";
    }
    void stopProgress()
    {
        QFETCH(QJsonObject, stop);
        QFETCH(bool, reached);
        QFETCH(QString, next);
        QCOMPARE(stopReached(stop), reached);
        // A stop with nothing left to do may give no value; it is turned into an empty string here
        // so that the table can express it as "".
        QCOMPARE(nextStopAction(stop).value_or(QString()), next);
    }

    void labels()
    {
        QCOMPARE(stopStageLabel("arrived", true), QStringLiteral("Llegada carga"));
        QCOMPARE(stopStageLabel("start", false), QStringLiteral("Entrada descarga"));
        QCOMPARE(stopStageLabel("finish", true), QStringLiteral("Salida carga"));
        // Any stage other than arrived or start gets the exit wording, so an unknown stage does
        // not fail. The flag picks carga when true and descarga when false.
        QCOMPARE(stopStageLabel("whatever", false), QStringLiteral("Salida descarga"));
        // Running times always show the hours, with two-digit minutes: 7 gives "0 h 07 min", while
        // durationText leaves out the hours below 60.
        QCOMPARE(stopTimingLabel(runningTimeText(65), true, true), QStringLiteral("Espera carga: 1 h 05 min"));
        QCOMPARE(stopTimingLabel(runningTimeText(7), false, false), QStringLiteral("Operación descarga: 0 h 07 min"));
    }

    void durations_data()
    {
        QTest::addColumn<qint64>("minutes");
        QTest::addColumn<QString>("text");
        QTest::newRow("59") << qint64(59) << "59 min";
        QTest::newRow("60") << qint64(60) << "1 h 00 min";
        QTest::newRow("125") << qint64(125) << "2 h 05 min";
        // A negative duration is shown as zero, not with a minus sign.
        QTest::newRow("negative") << qint64(-5) << "0 min";
    }
    void durations()
    {
        QFETCH(qint64, minutes);
        QFETCH(QString, text);
        QCOMPARE(durationText(minutes), text);
        // The 59 extra seconds are the largest remainder that must still be dropped: 59 minutes
        // becomes 3599 seconds and gives 59, not 60. For -5 the end lies 241 seconds before the
        // start and the result is 0.
        const QDateTime start(QDate(2026, 3, 7), QTime(8, 0));
        // Fractions of a minute are dropped; an end before the start counts as no time.
        QCOMPARE(wholeMinutes(start, start.addSecs(minutes * 60 + 59)), std::max<qint64>(minutes, 0));
    }

    void directionsLinkIsQueryEncoded()
    {
        // The address holds the characters that would break an unescaped query: & would end the
        // destination early and # would start a fragment. The outer spaces must be trimmed, as the
        // decoded value below shows.
        const QUrl url = googleMapsDirections(QStringLiteral("  Calle Osca 6 & Nave #2, 50197 Zaragoza  "));
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QCOMPARE(url.path(), QStringLiteral("/maps/dir/"));
        const QUrlQuery query(url);
        QCOMPARE(query.queryItemValue("api"), QStringLiteral("1"));
        QCOMPARE(query.queryItemValue("travelmode"), QStringLiteral("driving"));
        QCOMPARE(query.queryItemValue("destination", QUrl::FullyDecoded),
            QStringLiteral("Calle Osca 6 & Nave #2, 50197 Zaragoza"));
        QVERIFY(!url.toString(QUrl::FullyEncoded).contains(QLatin1Char(' ')));
    }

    void idsCompareByText()
    {
        QCOMPARE(recordId(QJsonObject { { "id", 7 } }), QStringLiteral("7"));
        QCOMPARE(recordId(QJsonObject { { "id", "7" } }), QStringLiteral("7"));
        // The id is escaped as a single path segment, so its slash becomes %2F instead of adding a
        // level and its question mark does not start a query. The suffix is appended with its own
        // slash intact.
        QCOMPARE(tripPath("t/9 ?", "/stops"), QStringLiteral("/trips/t%2F9%20%3F/stops"));
    }

    void profileSort_data()
    {
        QTest::addColumn<QList<QJsonObject>>("trips");
        QTest::addColumn<QStringList>("order");
        // In each row the input order differs from the expected one, so a sort that did nothing
        // would fail.
        QTest::newRow("work order 2 and 1") << QList<QJsonObject> { trip(1, "scheduled", {}, 2),
            trip(2, "scheduled", {}, 1) } << QStringList { "2", "1" };
        // Having a work order outweighs the status: trip 2 is only scheduled but comes before trip
        // 1, which is already in progress.
        QTest::newRow("with order before without")
            << QList<QJsonObject> { trip(1, "in_progress", "2026-03-07T06:00:00Z"), trip(2, "scheduled", {}, 5) }
            << QStringList { "2", "1" };
        // Being finished outweighs the work order in turn, so order 1 on a closed trip still comes
        // after order 9 on a scheduled one.
        QTest::newRow("finished after unfinished whatever its order")
            << QList<QJsonObject> { trip(1, "closed", {}, 1), trip(2, "scheduled", {}, 9) } << QStringList { "2", "1" };
        QTest::newRow("status rank") << QList<QJsonObject> { trip(1, "paused"), trip(2, "scheduled"),
            trip(3, "in_progress") } << QStringList { "3", "2", "1" };
        QTest::newRow("earlier planned first") << QList<QJsonObject> { trip(1, "scheduled", "2026-03-07T10:00:00Z"),
            trip(2, "scheduled", "2026-03-07T08:00:00Z") }
                                               << QStringList { "2", "1" };
        // The id is the last tie-breaker and makes the order of trips with equal times
        // predictable.
        QTest::newRow("equal times by id text") << QList<QJsonObject> { trip("b", "scheduled", "2026-03-07T08:00:00Z"),
            trip("a", "scheduled", "2026-03-07T08:00:00Z") }
                                                << QStringList { "a", "b" };
        QTest::newRow("unparseable time after parsed ones") << QList<QJsonObject> { trip("a", "scheduled", "mañana"),
            trip("c", "scheduled", "2026-03-07T10:00:00Z"), trip("b", "scheduled", "2026-03-07T08:00:00Z") }
                                                            << QStringList { "b", "c", "a" };
    }
    void profileSort()
    {
        // QFETCH makes a local copy, so sorting in place leaves the table row untouched.
        QFETCH(QList<QJsonObject>, trips);
        QFETCH(QStringList, order);
        sortProfileTrips(trips);
        QCOMPARE(ids(trips), order);
    }

    // A strict weak order also with times that do not parse: irreflexive, asymmetric and transitive.
    void profileSortIsAStrictWeakOrder()
    {
        // Mixes parsed, unparseable and missing times with one work order and one paused trip. The
        // ids are placed to expose a cycle: if an unparseable time were compared by id, a would
        // precede b and b would precede c, while c precedes a by time. std::sort has undefined
        // behaviour with such a comparison.
        const QList<QJsonObject> trips { trip("a", "scheduled", "2026-03-07T10:00:00Z"), trip("b", "scheduled", "zzz"),
            trip("c", "scheduled", "2026-03-07T08:00:00Z"), trip("d", "scheduled"), trip("e", "paused", "x"),
            trip("f", "scheduled", "2026-03-07T09:00:00Z", 2) };
        auto less = [](const QJsonObject &x, const QJsonObject &y) { return compareProfileTrips(x, y) < 0; };
        for (const auto &x : trips) {
            QVERIFY(!less(x, x));
            for (const auto &y : trips) {
                QVERIFY(!(less(x, y) && less(y, x)));
                for (const auto &z : trips)
                    if (less(x, y) && less(y, z))
                        QVERIFY(less(x, z));
            }
        }
    }

    void upcoming_data()
    {
        QTest::addColumn<QJsonObject>("trip");
        QTest::addColumn<bool>("upcoming");
        // Upcoming goes by calendar day, not by hour: 20:00 UTC is still ahead of the 09:00 used
        // as now, but falls on the same day.
        QTest::newRow("later today") << trip(1, "scheduled", "2026-03-07T20:00:00Z") << false;
        // A trip in progress is current work whatever its planned day, so it is not listed as
        // upcoming.
        QTest::newRow("tomorrow in progress") << trip(1, "in_progress", "2026-03-08T08:00:00Z") << false;
        QTest::newRow("no time") << trip(1, "scheduled") << false;
        QTest::newRow("tomorrow paused") << trip(1, "paused", "2026-03-08T08:00:00Z") << true;
        QTest::newRow("tomorrow scheduled") << trip(1, "scheduled", "2026-03-08T08:00:00Z") << true;
        // Madrid is one hour ahead of UTC in early March, so this instant is 00:30 on the 8th.
        // Comparing UTC dates would wrongly leave the trip on the 7th.
        QTest::newRow("23:30 UTC is tomorrow in Madrid") << trip(1, "scheduled", "2026-03-07T23:30:00Z") << true;
    }
    void upcoming()
    {
        // The fetched variable hides the helper function of the same name, so trips cannot be
        // built with that helper inside this slot.
        QFETCH(QJsonObject, trip);
        QFETCH(bool, upcoming);
        QCOMPARE(isUpcomingAssignedTrip(trip, QDateTime(QDate(2026, 3, 7), QTime(9, 0))), upcoming);
    }

    void workDayText()
    {
        QCOMPARE(workDay(QDate(2026, 3, 7)), QStringLiteral("2026-03-07"));
        QVERIFY(canEditTrafficTrip("paused"));
        QVERIFY(!canEditTrafficTrip("transferred"));
        QVERIFY(!canEditTrafficTrip(""));
    }

    void reorder()
    {
        const QJsonObject a = trip("A", "scheduled");
        const QJsonObject e = trip("E", "scheduled");
        const QJsonObject b = trip("B", "scheduled");
        // The first list is the whole day, the second the trips that may move, and the position
        // counts from 1 within the second. Moving B to 1 gives B, A, which fill the slots that A
        // and B held, while E keeps its place in the middle: B, E, A.
        const auto moved = reorderActiveTrips({ a, e, b }, { a, b }, "B", 1);
        QVERIFY(moved);
        QCOMPARE(ids(*moved), (QStringList { "B", "E", "A" }));
        // E is not among the movable trips, so the request is refused. The next two lines refuse
        // positions outside 1 to 2.
        QVERIFY(!reorderActiveTrips({ a, e, b }, { a, b }, "E", 1));
        QVERIFY(!reorderActiveTrips({ a, e, b }, { a, b }, "B", 3));
        QVERIFY(!reorderActiveTrips({ a, e, b }, { a, b }, "B", 0));
        // Moving a trip to the place it already has succeeds and returns the unchanged order,
        // unlike a refused move.
        QCOMPARE(ids(*reorderActiveTrips({ a, e, b }, { a, b }, "A", 1)), (QStringList { "A", "E", "B" }));
    }

    void dailyBoard_data()
    {
        QTest::addColumn<QJsonObject>("trip");
        QTest::addColumn<QDate>("day");
        QTest::addColumn<bool>("belongs");
        // One closed trip with three different days: activity on the 4th, closing on the 5th and
        // planning on the 1st. Only the first two put it on the board, because the planned day is
        // a fallback for finished trips without any activity.
        const QJsonObject closed { { "id", 1 }, { "status", "closed" },
            { "activity_dates", QJsonArray { "2025-03-04" } }, { "closed_at", "2025-03-05T10:00:00Z" },
            { "scheduled_at", "2025-03-01T08:00:00Z" } };
        QTest::newRow("activity day") << closed << QDate(2025, 3, 4) << true;
        QTest::newRow("closing day") << closed << QDate(2025, 3, 5) << true;
        QTest::newRow("scheduled day is no activity") << closed << QDate(2025, 3, 1) << false;
        QTest::newRow("closed 23:30 UTC is the next local day")
            << QJsonObject { { "id", 1 }, { "status", "closed" }, { "closed_at", "2025-03-04T23:30:00Z" } }
            << QDate(2025, 3, 5) << true;
        // Activity dates must be in the padded form, 2025-03-04; "2025-3-4" is not read as the
        // same day.
        QTest::newRow("unpadded activity never matches")
            << QJsonObject { { "id", 1 }, { "status", "closed" }, { "activity_dates", QJsonArray { "2025-3-4" } } }
            << QDate(2025, 3, 4) << false;
        // The deposit belongs to trip 2 while this trip is 1, so its storage on the 4th is
        // ignored.
        QTest::newRow("deposit of another trip adds no day") << QJsonObject { { "id", 1 }, { "status", "transferred" },
            { "deposit", QJsonObject { { "trip_id", 2 }, { "stored_at", "2025-03-04T10:00:00Z" } } },
            { "scheduled_at", "2025-03-03T10:00:00Z" } } << QDate(2025, 3, 4)
                                                             << false;
        // The trip id is a number and the deposit's is text, yet they match, as ids compare by
        // text. With no planned date, only the deposit can put this trip on the 4th.
        QTest::newRow("own deposit adds its day") << QJsonObject { { "id", 1 }, { "status", "transferred" },
            { "deposit", QJsonObject { { "trip_id", "1" }, { "stored_at", "2025-03-04T10:00:00Z" } } } }
                                                  << QDate(2025, 3, 4) << true;
        QTest::newRow("stop times count") << QJsonObject { { "id", 1 }, { "status", "open" },
            { "stops", QJsonArray { QJsonObject { { "finished_at", "2025-03-06T09:00:00Z" } } } } }
                                          << QDate(2025, 3, 6) << true;
        QTest::newRow("cancelled without anything")
            << QJsonObject { { "id", 1 }, { "status", "cancelled" } } << QDate(2025, 3, 4) << false;
        QTest::newRow("finished without activity: its scheduled day")
            << QJsonObject { { "id", 1 }, { "status", "cancelled" }, { "scheduled_at", "2025-03-04T10:00:00Z" } }
            << QDate(2025, 3, 4) << true;
        // A trip in progress shows on the board even though its planned date is almost two months
        // after the day asked for.
        QTest::newRow("in progress every day")
            << QJsonObject { { "status", "in_progress" }, { "scheduled_at", "2025-05-01T10:00:00Z" } }
            << QDate(2025, 3, 4) << true;
        // Unfinished trips stay on the board after their planned day, so overdue work does not
        // vanish; a later planned day keeps them off, as the next row shows.
        QTest::newRow("scheduled yesterday")
            << QJsonObject { { "status", "scheduled" }, { "scheduled_at", "2025-03-03T10:00:00Z" } }
            << QDate(2025, 3, 4) << true;
        QTest::newRow("paused tomorrow") << QJsonObject { { "status", "paused" },
            { "scheduled_at", "2025-03-05T10:00:00Z" } }
                                         << QDate(2025, 3, 4) << false;
        // An unfinished trip whose time cannot be read is shown rather than dropped.
        QTest::newRow("unfinished unparseable")
            << QJsonObject { { "status", "scheduled" }, { "scheduled_at", "pronto" } } << QDate(2025, 3, 4) << true;
    }
    void dailyBoard()
    {
        QFETCH(QJsonObject, trip);
        QFETCH(QDate, day);
        QFETCH(bool, belongs);
        QCOMPARE(belongsToDailyBoard(trip, QDateTime(day, QTime(12, 0))), belongs);
        // Every row also checks the split between finished and unfinished trips. Note that "open"
        // counts as finished here, while scheduled, paused and in_progress do not.
        QCOMPARE(isFinishedBoardTrip(trip),
            QStringList({ "open", "closed", "cancelled", "transferred" }).contains(trip.value("status").toString()));
    }

    void refusalMatrix_data()
    {
        QTest::addColumn<QJsonValue>("record");
        QTest::addColumn<bool>("resumeAllowed");
        QTest::addColumn<bool>("refusalAllowed");
        QTest::addColumn<QString>("shows"); // box, active, resume, refuse as 0/1
        const QJsonObject active { { "active", true }, { "reason", "Palés dañados" } };
        const QJsonObject resumed { { "active", false }, { "reason", "Palés dañados" } };
        QTest::newRow("none, refusal allowed") << QJsonValue() << false << true << "0001";
        // Permission to resume shows nothing by itself, since there is no refusal to resume.
        QTest::newRow("none, not allowed") << QJsonValue() << true << false << "0000";
        // While a refusal is active the refuse button stays hidden even when refusing is allowed,
        // so a second one cannot be started over it.
        QTest::newRow("active, driver") << QJsonValue(active) << false << true << "1100";
        QTest::newRow("active, traffic") << QJsonValue(active) << true << false << "1110";
        // A resumed refusal keeps its box, but the resume button goes away and refusing becomes
        // possible again.
        QTest::newRow("resumed, refusal allowed") << QJsonValue(resumed) << true << true << "1001";
        QTest::newRow("resumed, not allowed") << QJsonValue(resumed) << false << false << "1000";
    }
    void refusalMatrix()
    {
        QFETCH(QJsonValue, record);
        QFETCH(bool, resumeAllowed);
        QFETCH(bool, refusalAllowed);
        QFETCH(QString, shows);
        // A JSON null in the table stands for no record and is passed on as an empty optional.
        const RefusalVisibility v
            = refusalVisibility(record.isObject() ? std::optional<QJsonObject>(record.toObject()) : std::nullopt,
                resumeAllowed, refusalAllowed);
        // The four flags are joined into one text, so a failure shows the whole state at once:
        // 1110 is box, active and resume without refuse.
        QCOMPARE(QStringLiteral("%1%2%3%4")
                     .arg(int(v.box))
                     .arg(int(v.active))
                     .arg(int(v.resumeButton))
                     .arg(int(v.refuseButton)),
            shows);
    }

    void refusalReason()
    {
        // Length is measured after trimming: this text has six characters but only two count, and
        // the minimum is three. The upper limit of 2000 is inclusive.
        QVERIFY(!refusalReasonValid(QStringLiteral("  ab  ")));
        QVERIFY(refusalReasonValid(QStringLiteral("  abc ")));
        QVERIFY(refusalReasonValid(QString(2000, QLatin1Char('x'))));
        QVERIFY(!refusalReasonValid(QString(2001, QLatin1Char('x'))));
    }

    void emptyTrailerMovement()
    {
        const QJsonObject pickup { { "reference", "RECOGIDA_REMOLQUE" } };
        const QJsonObject drop { { "reference", "EMPTY_AT_LOAD" } };
        QVERIFY(isEmptyTrailerMovement(QJsonObject { { "activity_kind", "empty_trailer_movement" } }));
        QVERIFY(isEmptyTrailerMovement(QJsonObject { { "counts_as_freight", false } }));
        // An explicit activity kind wins over the stops: the same pickup and drop pair makes the
        // next trip an empty movement.
        QVERIFY(!isEmptyTrailerMovement(QJsonObject { { "activity_kind", "cargo_transport" } }, { pickup, drop }));
        QVERIFY(isEmptyTrailerMovement(QJsonObject { { "destination", "Valencia" } }, { pickup, drop }));
        // A pickup alone is enough only when the destination is blank, and spaces count as blank;
        // with Valencia as destination it is not.
        QVERIFY(isEmptyTrailerMovement(QJsonObject { { "destination", "  " } }, { pickup }));
        QVERIFY(!isEmptyTrailerMovement(QJsonObject { { "destination", "Valencia" } }, { pickup }));
        // The order of the stops matters, so a drop followed by a pickup is not recognised.
        QVERIFY(!isEmptyTrailerMovement(QJsonObject {}, { drop, pickup }));
    }

    // A stored deposit still waiting for its loading says so in the trailer screens' own words, in every language.
    void theDepotPickupLabelOfAnUnloadedDepositIsTheLoadingNote_data()
    {
        QTest::addColumn<QString>("language");
        for (const char *language : { "es", "ro", "en", "fr", "it", "bg", "de", "pl" })
            QTest::newRow(language) << QString::fromLatin1(language);
    }
    void theDepotPickupLabelOfAnUnloadedDepositIsTheLoadingNote()
    {
        QFETCH(QString, language);
        UiStrings::setCurrentLanguage(language);
        const auto label = depotPickupLabel(
            QJsonObject { { "state", "stored" }, { "awaiting_loading", true }, { "assigned_member_id", 4 } });
        // The language is global and is restored before the checks, because a failing QVERIFY or
        // QCOMPARE returns at once and would leave later tests in another language. The expected
        // text is looked up by explicit language, so it is unaffected.
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
        QVERIFY(label);
        QCOMPARE(*label, loadingTexts(language).value(int(LoadingText::NotConfirmedNote)));
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The moc include must stay after
// the class, because Q_OBJECT is used in a source file rather than a header.
QTEST_GUILESS_MAIN(TestTripRules)
#include "test_trip_rules.moc"
