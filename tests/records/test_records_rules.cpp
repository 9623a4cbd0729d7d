// The record rules as tables: valid samples, road-matched lines, the schedule report's time texts and event labels,
// the transport stages, the capture ratio and the checks on stored route images.

#include "quorvane/i18n/ui_strings.h"
#include "quorvane/trips/route_records.h"
#include "quorvane/trips/route_snapshot_card.h"
#include "quorvane/trips/schedule_texts.h"
#include "quorvane/trips/transport_schedule_card.h"

#include <QBuffer>
#include <QImage>
#include <QtTest>

#include <limits>

using namespace quorvane;

namespace {

// The default time lets rows about coordinates leave it out, since a sample without a readable
// time is dropped. Samples that share it must come back in input order, which the "bounds
// inclusive" row relies on.
QJsonObject at(double lat, double lng, const QString &time = QStringLiteral("2026-03-07T08:00:00Z"))
{
    return QJsonObject { { "lat", lat }, { "lng", lng }, { "at", time } };
}

// Each name in `flags` becomes a key with the JSON value true. Flags that are not listed are left
// out rather than set to false, so the rows also exercise absent keys.
QJsonObject road(double lat, double lng, const QStringList &flags = {})
{
    QJsonObject point { { "lat", lat }, { "lng", lng } };
    for (const QString &flag : flags)
        point.insert(flag, true);
    return point;
}

// The lines as "colour:lat,lat,…" texts, easy to compare.
QStringList describe(const QList<RoadLine> &lines)
{
    QStringList out;
    for (const RoadLine &line : lines) {
        // Only latitudes go into the text. The rows give every road point its own latitude, so a
        // latitude is enough to tell which points a line joins and in which order.
        QStringList lats;
        for (const LatLng &p : line.points)
            lats << QString::number(p.lat);
        // The comparison uses the full ARGB value. Blue is the fallback here: it stands for any
        // line that has neither the congested nor the slowed colour.
        const QString colour = line.color.rgba() == roadColors::congested ? QStringLiteral("red")
            : line.color.rgba() == roadColors::slowed                   ? QStringLiteral("amber")
                                                                        : QStringLiteral("blue");
        out << colour + QLatin1Char(':') + lats.join(QLatin1Char(','));
    }
    return out;
}

} // namespace

// Qt Test runs the private slots. A slot whose name ends in `_data` fills the table for the slot
// of the same name, which then runs once per row and reads its columns with QFETCH.
class TestRecordsRules : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function and every data row. The expected texts below are Spanish, so
    // the language is set here instead of depending on the machine or on an earlier test.
    void init() { UiStrings::setCurrentLanguage(QStringLiteral("es")); }

    void samplesKeepValidPositionsInTimeOrder_data()
    {
        QTest::addColumn<QJsonArray>("points");
        QTest::addColumn<QStringList>("expected"); // "lat,lng" oldest first
        // Both limits belong to the valid range: latitude ±85.0511 and longitude ±180. The two
        // samples have the same time, so their order also shows that equal times are not
        // reordered.
        QTest::newRow("bounds inclusive") << QJsonArray { at(85.0511, -180), at(-85.0511, 180) }
                                          << QStringList { "85.0511,-180", "-85.0511,180" };
        // One step past the limit is enough to lose a sample. Latitude 85.0512 is over by 0.0001
        // and so is longitude 180.0001, which leaves just the point at 1,1.
        QTest::newRow("beyond the projection") << QJsonArray { at(85.0512, 0), at(0, 180.0001), at(1, 1) }
                                               << QStringList { "1,1" };
        // Four ways to be dropped: no `at`, an `at` that is no date, a latitude given as text, and
        // an array entry that is not an object. None of them stops the reading, because the last
        // sample still arrives.
        QTest::newRow("no time, bad time, text numbers")
            << QJsonArray { QJsonObject { { "lat", 1 }, { "lng", 1 } }, at(2, 2, "ayer"),
                   QJsonObject { { "lat", "3" }, { "lng", 3 }, { "at", "2026-03-07T08:00:00Z" } }, QJsonValue(7),
                   at(4, 4) }
            << QStringList { "4,4" };
        // The times are 10:00, 08:00 and 09:00, so sorting gives latitudes 1, 2, 3. The last one
        // is written with +00:00 instead of Z, and both spellings of UTC must sort together.
        QTest::newRow("reverse time order")
            << QJsonArray { at(3, 3, "2026-03-07T10:00:00Z"), at(1, 1, "2026-03-07T08:00:00Z"),
                   at(2, 2, "2026-03-07T09:00:00+00:00") }
            << QStringList { "1,1", "2,2", "3,3" };
    }
    void samplesKeepValidPositionsInTimeOrder()
    {
        QFETCH(QJsonArray, points);
        QFETCH(QStringList, expected);
        QStringList got;
        // `arg` prints a double with six significant digits by default, just enough for 85.0511. A
        // row with more digits would be compared in rounded form.
        for (const RouteSample &s : routeSamples(points))
            got << QStringLiteral("%1,%2").arg(s.position.lat).arg(s.position.lon);
        QCOMPARE(got, expected);
    }

    void roadLinesFollowBreaksGapsAndTraffic_data()
    {
        QTest::addColumn<QJsonArray>("points");
        QTest::addColumn<QStringList>("expected");
        // `break_before` cuts between a point and the one before it. Point 1 is then alone and
        // draws nothing, while 2 and 3 still form a line.
        QTest::newRow("a break splits") << QJsonArray { road(1, 0), road(2, 0, { "break_before" }), road(3, 0) }
                                        << QStringList { "blue:2,3" };
        // The unreadable point must not be skipped silently, as that would join 2 to 3 across a
        // stretch nobody knows. It ends the current line, and the next valid point starts another.
        QTest::newRow("an invalid point leaves a gap")
            << QJsonArray { road(1, 0), road(2, 0), QJsonObject { { "lat", "x" } }, road(3, 0), road(4, 0) }
            << QStringList { "blue:1,2", "blue:3,4" };
        // Latitude 89 is a proper number but lies beyond the ±85.0511 limit, so it is handled like
        // an unreadable point and splits the line in two.
        QTest::newRow("a point off the projection leaves a gap")
            << QJsonArray { road(1, 0), road(2, 0), road(89, 0), road(3, 0), road(4, 0) }
            << QStringList { "blue:1,2", "blue:3,4" };
        // The flags of a point colour the stretch that arrives at it: 1 to 2 is red, 2 to 3 is
        // amber. Point 2 appears in both lines, otherwise the route would show a hole at each
        // colour change.
        QTest::newRow("colour changes share the joining point")
            << QJsonArray { road(1, 0), road(2, 0, { "traffic_verified", "congested" }),
                   road(3, 0, { "traffic_verified", "slowed" }) }
            << QStringList { "red:1,2", "amber:2,3" };
        // `congested` counts only together with `traffic_verified`. Without it the colour does not
        // change, so the three points also stay in one line.
        QTest::newRow("unverified congestion is blue")
            << QJsonArray { road(1, 0), road(2, 0, { "congested" }), road(3, 0) } << QStringList { "blue:1,2,3" };
        // Three breaks make three pieces of one point each. A line needs two points, so the result
        // is empty rather than three lines without length.
        QTest::newRow("a lone point between breaks draws nothing")
            << QJsonArray { road(1, 0, { "break_before" }), road(2, 0, { "break_before" }),
                   road(3, 0, { "break_before" }) }
            << QStringList {};
        // The flag is put in by hand because `road` can write nothing but true. As the text "true"
        // is not a break, points 1 and 2 stay joined.
        QJsonObject textFlag = road(2, 0);
        textFlag.insert("break_before", "true");
        QTest::newRow("only JSON true is a flag") << QJsonArray { road(1, 0), textFlag } << QStringList { "blue:1,2" };
    }
    void roadLinesFollowBreaksGapsAndTraffic()
    {
        QFETCH(QJsonArray, points);
        QFETCH(QStringList, expected);
        const QList<RoadLine> lines = matchedRoadSegments(points);
        QCOMPARE(describe(lines), expected);
        // Width and border are the same for each colour, so traffic changes only the fill of a
        // line and never its outline.
        for (const RoadLine &line : lines) {
            QCOMPARE(line.width, 5.0);
            QCOMPARE(line.borderWidth, 2.5);
            QCOMPARE(line.borderColor, QColor(Qt::white));
        }
    }

    // A black stop far beyond the projection's latitude would be placed at infinity: it is skipped like a sample.
    void blackStopsNeedNumbersAndADrawablePosition()
    {
        // Of the four stops just the first is drawable. The others fail on latitude 89.9, on
        // minutes given as text and on a latitude that is not a number. The minutes keep their
        // fraction, 12.5.
        const QJsonArray stops { QJsonObject { { "lat", 40.0 }, { "lng", -3.0 }, { "minutes", 12.5 } },
            QJsonObject { { "lat", 89.9 }, { "lng", -3.0 }, { "minutes", 5 } },
            QJsonObject { { "lat", 40.0 }, { "lng", -3.0 }, { "minutes", "12" } },
            QJsonObject { { "lat", std::numeric_limits<double>::quiet_NaN() }, { "lng", 0 }, { "minutes", 1 } } };
        const QList<RouteStopMark> marks = routeStopMarks(stops);
        QCOMPARE(marks.size(), 1);
        QCOMPARE(marks.first().minutes, 12.5);
    }

    void betweenClampsAndFormats_data()
    {
        QTest::addColumn<QJsonValue>("from");
        QTest::addColumn<QJsonValue>("to");
        QTest::addColumn<QString>("expected");
        // The span is 95 minutes and 59 seconds. Seconds are cut off, not rounded, so 95 minutes
        // read as 1 h 35 min.
        QTest::newRow("whole minutes") << QJsonValue("2026-03-07T08:00:00Z") << QJsonValue("2026-03-07T09:35:59Z")
                                       << "1 h 35 min";
        // An end before its start would give -60 minutes. It is raised to zero, so no negative
        // time reaches the report.
        QTest::newRow("reversed") << QJsonValue("2026-03-07T09:00:00Z") << QJsonValue("2026-03-07T08:00:00Z")
                                  << "0 h 0 min";
        // The span is over thirteen million minutes and is capped at one million: 16666 × 60 + 40
        // = 1000000.
        QTest::newRow("a million minutes or more") << QJsonValue("2000-01-01T00:00:00Z")
                                                   << QJsonValue("2026-03-07T08:00:00Z") << "16666 h 40 min";
        // A missing or unreadable end gives a dash, not zero, so an unknown span can be told from
        // an empty one. This row lacks the start, the next has a bad end.
        QTest::newRow("absent") << QJsonValue() << QJsonValue("2026-03-07T08:00:00Z") << "—";
        QTest::newRow("unreadable") << QJsonValue("2026-03-07T08:00:00Z") << QJsonValue("luego") << "—";
    }
    void betweenClampsAndFormats()
    {
        QFETCH(QJsonValue, from);
        QFETCH(QJsonValue, to);
        QFETCH(QString, expected);
        // The free function and the card's static method run over the same rows, so a change to
        // one that leaves the other behind fails here.
        QCOMPARE(scheduleBetween(from, to), expected);
        QCOMPARE(TransportScheduleCard::between(from, to), expected);
    }

    void stopDurationByFinishAndStatus_data()
    {
        QTest::addColumn<QJsonObject>("stop");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("expected");
        // `open` has an arrival and no finish, so the status has to decide the text. `done` is a
        // copy that adds a finish 70 minutes later.
        const QJsonObject open { { "arrived_at", "2026-03-07T08:00:00Z" } };
        QJsonObject done = open;
        done.insert("finished_at", "2026-03-07T09:10:00Z");
        QTest::newRow("running") << open << "in_progress" << "En curso";
        QTest::newRow("closed") << open << "closed" << "Sin registro";
        QTest::newRow("cancelled") << open << "cancelled" << "Sin registro";
        QTest::newRow("scheduled") << open << "scheduled" << "Pendiente";
        // With a finish recorded the status no longer matters: "closed" gave "Sin registro" above,
        // yet here the result is the time from 08:00 to 09:10.
        QTest::newRow("finished") << done << "closed" << "1 h 10 min";
    }
    void stopDurationByFinishAndStatus()
    {
        QFETCH(QJsonObject, stop);
        QFETCH(QString, status);
        QFETCH(QString, expected);
        QCOMPARE(scheduleStopDuration(stop, QJsonObject { { "status", status } }), expected);
    }

    void scheduleTimeIsLocalDayAndMinute_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("expected");
        // The expected texts need a local zone that is one hour ahead of UTC in winter and two in
        // summer. On 7 March winter time still holds, so 08:05 becomes 09:05.
        QTest::newRow("winter, UTC+1") << QJsonValue("2026-03-07T08:05:00Z") << "07/03 09:05";
        // 22:30 plus two hours passes midnight and the end of the month, so day and month must be
        // taken after the conversion to local time.
        QTest::newRow("summer, UTC+2") << QJsonValue("2026-07-31T22:30:00Z") << "01/08 00:30";
        QTest::newRow("absent") << QJsonValue() << "—";
        QTest::newRow("unreadable") << QJsonValue("mañana") << "—";
    }
    void scheduleTimeIsLocalDayAndMinute()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, expected);
        QCOMPARE(scheduleTime(value), expected);
    }

    void eventLabelsAcceptBothVocabularies_data()
    {
        QTest::addColumn<QJsonObject>("event");
        QTest::addColumn<QString>("expected");
        // `load_start` and, in the next row, `start_load` name the same event and must read alike,
        // so reports with either spelling look the same.
        QTest::newRow("old") << QJsonObject { { "kind", "load_start" }, { "title", "Muelle 3" } }
                             << "Entrada carga · Muelle 3";
        QTest::newRow("new") << QJsonObject { { "kind", "start_load" }, { "title", "Muelle 3" } }
                             << "Entrada carga · Muelle 3";
        QTest::newRow("unload") << QJsonObject { { "kind", "finish_unload" }, { "title", "X" } }
                                << "Salida descarga · X";
        // Without a title the separator still stands, with a space after it. An unknown kind, in
        // the next row, falls back to "Registro" instead of showing its raw name.
        QTest::newRow("traffic") << QJsonObject { { "kind", "stop_removed" } } << "Parada eliminada por tráfico · ";
        QTest::newRow("unknown, no title") << QJsonObject { { "kind", "teleport" } } << "Registro · ";
    }
    void eventLabelsAcceptBothVocabularies()
    {
        QFETCH(QJsonObject, event);
        QFETCH(QString, expected);
        QCOMPARE(scheduleEvent(event), expected);
    }

    // The seconds of a site visit are clamped like `between`'s minutes: negative or huge values never show a negative
    // or undefined time.
    void siteVisitTimeIsBounded_data()
    {
        QTest::addColumn<QJsonValue>("seconds");
        QTest::addColumn<QString>("expected"); // empty: no line
        // 3725.9 seconds hold 62 whole minutes, shown as 1 h 2 min; the remaining 5.9 seconds are
        // dropped.
        QTest::newRow("3725 s") << QJsonValue(3725.9) << "1 h 2 min";
        QTest::newRow("negative") << QJsonValue(-90.0) << "0 h 0 min";
        // 1e300 fits no integer type, so the limit has to apply before any conversion to one. The
        // result is the cap of one million minutes.
        QTest::newRow("huge") << QJsonValue(1e300) << "16666 h 40 min";
        QTest::newRow("text") << QJsonValue("3725") << "";
        QTest::newRow("absent") << QJsonValue() << "";
    }
    void siteVisitTimeIsBounded()
    {
        QFETCH(QJsonValue, seconds);
        QFETCH(QString, expected);
        // The function returns no value for text or absent seconds. `value_or` turns that into an
        // empty string, so one text column covers both outcomes.
        QCOMPARE(siteVisitDuration(seconds).value_or(QString()), expected);
    }

    void parkingPointNeedsNumbers()
    {
        // Wraps a latitude in the nesting the function reads, `trailer_location` then
        // `last_position`. The argument is a QJsonValue so that a number and a text can both be
        // tried.
        const auto report = [](const QJsonValue &lat) {
            return QJsonObject { { "trailer_location",
                QJsonObject { { "last_position", QJsonObject { { "lat", lat }, { "lng", -3.7 } } } } } };
        };
        QVERIFY(reportParkingPoint(report(40.4)).has_value());
        QVERIFY(!reportParkingPoint(report("40.4")).has_value());
        QVERIFY(!reportParkingPoint(QJsonObject { { "trailer_location", "Parking" } }).has_value());
    }

    // An empty-trailer movement whose segments are missing or not objects gives the movement card an empty trip.
    void emptyMovementTakesTheFirstSegmentOrNothing()
    {
        // The segment has an id of its own, 9, and no status. The result must carry the id passed
        // in, "7", and the report's status, while the plate comes from the segment.
        const QJsonObject full { { "status", "closed" },
            { "segments", QJsonArray { QJsonObject { { "trailer_plate", "R-1" }, { "id", 9 } } } } };
        QCOMPARE(emptyMovementTrip(full, "7"),
            (QJsonObject { { "trailer_plate", "R-1" }, { "id", "7" }, { "status", "closed" } }));
        // The three shapes are an empty array, a first entry that is a number, and null. Each
        // leaves a trip with just the id and the status.
        for (const QJsonValue &segments : { QJsonValue(QJsonArray {}), QJsonValue(QJsonArray { 5 }), QJsonValue() }) {
            const QJsonObject report { { "status", "open" }, { "segments", segments } };
            QCOMPARE(emptyMovementTrip(report, "7"), (QJsonObject { { "id", "7" }, { "status", "open" } }));
        }
    }

    void transportStages_data()
    {
        QTest::addColumn<QJsonObject>("stage");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QStringList>("lines");
        // The three moments are 08:00, 08:20 and 09:00 UTC, shown below as 09:00, 09:20 and 10:00
        // local time.
        const QString a = "2026-03-07T08:00:00Z", s = "2026-03-07T08:20:00Z", f = "2026-03-07T09:00:00Z";
        // The missing `collected_at` shows as a dash and gives no duration line. The dock line
        // appears because the stage names one; the next row has none.
        QTest::newRow("storage without collection")
            << QJsonObject { { "stage_kind", "storage" }, { "parking_name", "Parking A" }, { "stored_at", a },
                   { "dock", "4" } }
            << false << QStringList { "Almacenada · Parking A", "Entrada: 07/03 09:00", "Salida: —", "Muelle 4" };
        QTest::newRow("storage collected")
            << QJsonObject { { "stage_kind", "storage" }, { "parking_name", "P" }, { "stored_at", a },
                   { "collected_at", f } }
            << false << QStringList { "Almacenada · P", "Entrada: 07/03 09:00", "Salida: 07/03 10:00",
                               "Duración: 1 h 0 min" };
        QTest::newRow("pickup") << QJsonObject { { "stage_kind", "pickup" }, { "parking_name", "P" },
                                       { "driver_name", "Ana" }, { "collected_at", f } }
                                << false
                                << QStringList { "Recogida de remolque · P", "Conductor: Ana", "Salida: 07/03 10:00" };
        // `arrived_at` is set on purpose: a declared origin must not show it, and the note stands
        // in place of all time lines.
        QTest::newRow("declared origin shows no times")
            << QJsonObject { { "stage_kind", "origin" }, { "business_name", "Ebro" }, { "arrived_at", a },
                   { "declared_only", true } }
            << true << QStringList { "Origen de carga · Ebro", "Origen declarado · sin horarios de carga registrados." };
        // Business and place are equal, so the name is written once. From 08:00, 08:20 and 09:00
        // come the total of 60 minutes, the wait of 20 and the unloading of 40.
        QTest::newRow("unload kind, place once")
            << QJsonObject { { "stage_kind", "unload" }, { "business_name", "Ebro" }, { "place", "Ebro" },
                   { "arrived_at", a }, { "started_at", s }, { "finished_at", f } }
            << false
            << QStringList { "Descarga · Ebro", "Llegada: 07/03 09:00", "Entrada: 07/03 09:20", "Salida: 07/03 10:00",
                   "Tiempo total en parada: 1 h 0 min", "Espera: 0 h 20 min", "Duración de la descarga: 0 h 40 min" };
        // The unfinished stop of an inactive trip reads "Sin registro" for its total. The wait is
        // known from arrival and start, and the line for the work itself is left out until there
        // is a finish.
        QTest::newRow("other kind by stop kind, not finished, inactive")
            << QJsonObject { { "stage_kind", "other" }, { "kind", "other" }, { "place", "Calle 1" },
                   { "arrived_at", a }, { "started_at", s } }
            << false
            << QStringList { "Descarga · Calle 1", "Llegada: 07/03 09:00", "Entrada: 07/03 09:20", "Salida: —",
                   "Tiempo total en parada: Sin registro", "Espera: 0 h 20 min" };
        // `kind` "load" chooses the wording of the last line, 08:20 to 09:00 being 40 minutes.
        // Without an arrival the total line disappears, while the wait stays as a dash because
        // there is a start.
        QTest::newRow("other stage of a load, finished")
            << QJsonObject { { "stage_kind", "other" }, { "kind", "load" }, { "place", "Calle 1" }, { "started_at", s },
                   { "finished_at", f } }
            << true
            << QStringList { "Descarga · Calle 1", "Llegada: —", "Entrada: 07/03 09:20", "Salida: 07/03 10:00",
                   "Espera: —", "Duración de la carga: 0 h 40 min" };
        // An active trip turns the open total into "En curso". With no start there is no wait
        // line, and with neither business nor place the title ends in its separator.
        QTest::newRow("running") << QJsonObject { { "stage_kind", "destination" }, { "arrived_at", a } } << true
                                 << QStringList { "Destino de descarga · ", "Llegada: 07/03 09:00", "Entrada: —",
                                        "Salida: —", "Tiempo total en parada: En curso" };
    }
    void transportStages()
    {
        QFETCH(QJsonObject, stage);
        QFETCH(bool, active);
        QFETCH(QStringList, lines);
        const TransportScheduleCard card(QJsonObject {}, active, scheduleTime);
        QCOMPARE(card.stageLines(stage), lines);
    }

    void captureRatioAimsAt1800Pixels_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QSize>("image");
        // The ratio is 1800 divided by the width, held between 0.1 and 2. Here 1800 / 1000 = 1.8,
        // and the height follows: 340 × 1.8 = 612.
        QTest::newRow("card width") << QSizeF(1000, 340) << 1.8 << QSize(1800, 612);
        // 1800 / 400 would be 4.5 and is lowered to 2, so a small map gives an image of 800 pixels
        // instead of the full 1800.
        QTest::newRow("small map") << QSizeF(400, 340) << 2.0 << QSize(800, 680);
        // 1800 / 40000 would be 0.045 and is raised to 0.1. The image is then 4000 pixels wide,
        // more than the aim.
        QTest::newRow("huge map") << QSizeF(40000, 340) << 0.1 << QSize(4000, 34);
    }
    void captureRatioAimsAt1800Pixels()
    {
        QFETCH(QSizeF, size);
        QFETCH(double, ratio);
        QFETCH(QSize, image);
        QCOMPARE(RouteSnapshotCard::captureRatio(size), ratio);
        // `toSize` rounds to whole pixels, so a tiny floating-point error in the product does not
        // shift the expected size.
        QCOMPARE((size * RouteSnapshotCard::captureRatio(size)).toSize(), image);
    }

    // Stored bytes count only when they decode as a PNG.
    void storedImagesMustBePng()
    {
        QImage image(4, 4, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(image.save(&buffer, "PNG"));
        QVERIFY(RouteSnapshotCard::isPngImage(png));
        // Twenty bytes still hold the whole PNG signature but end inside the first header chunk. A
        // check of the signature alone would accept them.
        QVERIFY(!RouteSnapshotCard::isPngImage(png.left(20)));
        QVERIFY(!RouteSnapshotCard::isPngImage(QByteArray("<html>not found</html>")));
        QVERIFY(!RouteSnapshotCard::isPngImage(QByteArray()));
    }
};

QTEST_MAIN(TestRecordsRules)
#include "test_records_rules.moc"
