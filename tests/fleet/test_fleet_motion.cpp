// The smooth truck markers: which movements glide and which snap, how long a glide lasts, the short way across the
// antimeridian, trails held back until the marker has reached them, and markers drawn exactly as their pictures.
#include "platform/map_view/map_camera.h"
#include "quorvane/fleet/live_truck_marker.h"
#include "quorvane/fleet/smooth_truck_layer.h"

#include <QImage>
#include <QJsonArray>
#include <QPainter>
#include <QTest>

#include <cmath>

using namespace quorvane;

namespace {

const QDateTime t0 = QDateTime(QDate(2026, 5, 4), QTime(10, 0), Qt::UTC);

TruckMapFix fix(LatLng at, const QDateTime &when, bool live = false, QJsonArray path = {})
{
    TruckMapFix f;
    f.key = QStringLiteral("s1:1234BCD");
    f.position = at;
    f.recordedAt = when;
    f.live = live;
    f.path = path;
    return f;
}

// A point `metres` north of the start.
LatLng north(double metres)
{
    return LatLng { 40.0 + metres / 111000.0, -3.0 };
}

QJsonObject pathPoint(LatLng at, const QDateTime &when, bool breakBefore = false)
{
    return QJsonObject { { "lat", at.lat }, { "lng", at.lon }, { "at", when.toString(Qt::ISODateWithMs) },
        { "break_before", breakBefore } };
}

} // namespace

class FleetMotionTest : public QObject
{
    Q_OBJECT
private slots:
    void acceptance_data()
    {
        QTest::addColumn<qint64>("dtMs");
        QTest::addColumn<double>("metres");
        QTest::addColumn<qint64>("lagMs");
        QTest::addColumn<bool>("live");
        QTest::addColumn<bool>("moves");
        QTest::newRow("plausible 2 s") << qint64(2000) << 40.0 << qint64(500) << true << true;
        QTest::newRow("40 s gap snaps") << qint64(40000) << 400.0 << qint64(500) << false << false;
        QTest::newRow("implausible speed snaps") << qint64(2000) << 200.0 << qint64(500) << false << false;
        QTest::newRow("live fix received 9 s late snaps") << qint64(2000) << 40.0 << qint64(9000) << true << false;
        QTest::newRow("non-live fix 9 s late glides") << qint64(2000) << 40.0 << qint64(9000) << false << true;
        QTest::newRow("under half a metre snaps") << qint64(2000) << 0.3 << qint64(500) << true << false;
    }
    void acceptance()
    {
        QFETCH(qint64, dtMs);
        QFETCH(double, metres);
        QFETCH(qint64, lagMs);
        QFETCH(bool, live);
        QFETCH(bool, moves);
        TruckMotionTrack track(fix(north(0), t0, live));
        const QDateTime next = t0.addMSecs(dtMs);
        track.accept(fix(north(metres), next, live), 0, next.addMSecs(lagMs), true);
        QCOMPARE(track.moving(0), moves);
        QCOMPARE(track.fix.position, north(metres));
        if (!moves)
            QCOMPARE(track.positionAt(0), north(metres));
    }

    void olderFixIgnored()
    {
        TruckMotionTrack track(fix(north(0), t0));
        track.accept(fix(north(30), t0.addSecs(-1)), 0, t0, true);
        QCOMPARE(track.fix.position, north(0));
        QCOMPARE(track.fix.recordedAt, t0);
    }

    void durationClamps_data()
    {
        QTest::addColumn<qint64>("dtMs");
        QTest::addColumn<bool>("live");
        QTest::addColumn<qint64>("duration");
        QTest::newRow("live 2 s") << qint64(2000) << true << qint64(2500);
        QTest::newRow("non-live 10 s") << qint64(10000) << false << qint64(6500);
        QTest::newRow("live 500 ms") << qint64(500) << true << qint64(1325);
    }
    void durationClamps()
    {
        QFETCH(qint64, dtMs);
        QFETCH(bool, live);
        QFETCH(qint64, duration);
        TruckMotionTrack track(fix(north(0), t0, live));
        const QDateTime next = t0.addMSecs(dtMs);
        // The first movement takes dt as its interval sample: interval = 1000 * 0.65 + dt * 0.35.
        track.accept(fix(north(10), next, live), 0, next, true);
        QCOMPARE(track.duration, duration);
    }

    void pathBetweenFixes_data()
    {
        QTest::addColumn<bool>("breakBefore");
        QTest::addColumn<int>("points");
        QTest::newRow("road points followed") << false << 6;
        QTest::newRow("break between fixes snaps") << true << 0;
    }
    void pathBetweenFixes()
    {
        QFETCH(bool, breakBefore);
        QFETCH(int, points);
        const QDateTime next = t0.addSecs(4);
        const QJsonArray path { pathPoint(north(5), t0.addSecs(-1)), pathPoint(north(20), t0.addSecs(1)),
            pathPoint(north(40), t0.addSecs(2), breakBefore), pathPoint(north(60), t0.addSecs(3)),
            pathPoint(north(80), next) };
        const std::optional<TruckMotionPath> p
            = receivedTruckPath(fix(north(0), t0, true), fix(north(80), next, true, path), next);
        QCOMPARE(p ? int(p->points().size()) : 0, points);
        if (p) {
            QCOMPARE(p->points().first(), north(0));
            QCOMPARE(p->points().last(), north(80));
            QCOMPARE(p->timeAt(0.5)->isValid(), true);
        }
    }

    void antimeridianShortWay()
    {
        const TruckMotionPath path({ LatLng { 10, 179.9 }, LatLng { 10, -179.9 } });
        QVERIFY(path.length() < 30000); // about 22 km, not around the world
        const LatLng middle = path.at(0.5);
        QVERIFY2(std::abs(std::abs(middle.lon) - 180) < 1e-6, qPrintable(QString::number(middle.lon, 'f', 8)));
        const LatLng quarter = path.at(0.25);
        QVERIFY(quarter.lon > 179.9 && quarter.lon <= 180);
    }

    // A trail received while the marker still glides towards an earlier time is drawn only when the marker's
    // time reaches the trail's last point; in the background everything rests at once.
    // The layer draws only the painted parts of a marker's picture: the result is the whole picture drawn at the
    // marker's place, pixel for pixel, with or without a plate, at either pixel ratio.
    void markersDrawnAsTheirPictures_data()
    {
        QTest::addColumn<QString>("plate");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<double>("ratio");
        QTest::newRow("plate") << "1234BCD" << false << 1.0;
        QTest::newRow("no plate") << "" << false << 1.0;
        QTest::newRow("selected, ratio 2") << "9876XYZ" << true << 2.0;
    }
    void markersDrawnAsTheirPictures()
    {
        QFETCH(QString, plate);
        QFETCH(bool, selected);
        QFETCH(double, ratio);
        SmoothTruckLayer layer;
        layer.setNowSource([]() { return t0; });
        const MapCamera camera(LatLng { 40.0, -3.0 }, 12, 0, QSizeF(400, 600));
        QList<TruckMarkerSample> samples;
        for (int i = 0; i < 3; ++i) {
            TruckMarkerSample s;
            s.fix = fix(LatLng { 40.0 + 0.0013 * i, -3.0 + 0.0021 * i }, t0);
            s.fix.key = QStringLiteral("s%1").arg(i);
            s.size = LiveTruckMarker::boxSize(selected);
            s.centreOffset = QPointF(0.3, -LiveTruckMarker::pointBelowCentre);
            s.pixmap = LiveTruckMarker::pixmap(plate, s.size, ratio);
            samples.append(s);
        }
        layer.setSamples(samples);
        const auto canvas = [ratio]() {
            QImage image((QSizeF(400, 600) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(QColor(0xF6, 0xF7, 0xF9));
            return image;
        };
        QImage drawn = canvas();
        {
            QPainter painter(&drawn);
            layer.paint(painter, camera);
        }
        QImage whole = canvas();
        {
            QPainter painter(&whole);
            for (const TruckMarkerSample &s : layer.samples()) {
                const QRectF box = layer.markerRect(s, camera);
                const QPointF at(std::round(box.left() * ratio) / ratio, std::round(box.top() * ratio) / ratio);
                painter.drawPixmap(at, s.pixmap);
            }
        }
        QVERIFY(drawn != canvas()); // something was drawn
        QCOMPARE(drawn, whole);
    }

    void trailHeldUntilMarkerReachesIt()
    {
        SmoothTruckLayer layer;
        layer.setNowSource([]() { return t0.addSecs(2); });
        const auto sample = [](const TruckMapFix &f, TrailLines roads) {
            TruckMarkerSample s;
            s.fix = f;
            s.size = QSizeF(10, 10);
            s.roads = roads;
            return s;
        };
        MapPolyline line;
        line.points = { north(0), north(40) };
        const TrailLines first = std::make_shared<const QList<MapPolyline>>(QList<MapPolyline> { line });
        layer.setSamples({ sample(fix(north(0), t0, true), first) });
        QCOMPARE(layer.roadLines().size(), 1);

        MapPolyline longer;
        longer.points = { north(0), north(40) };
        const TrailLines second = std::make_shared<const QList<MapPolyline>>(QList<MapPolyline> { line, longer });
        TruckMapFix moved = fix(north(40), t0.addSecs(2), true);
        moved.lastTrailAt = t0.addSecs(2);
        layer.setSamples({ sample(moved, second) });
        QVERIFY(layer.tracks().value(moved.key).moving(layer.clock()));
        QCOMPARE(layer.roadLines().size(), 1); // held back
        layer.tick(layer.tracks().value(moved.key).duration / 2);
        QCOMPARE(layer.roadLines().size(), 1);
        layer.tick(layer.tracks().value(moved.key).duration);
        QCOMPARE(layer.roadLines().size(), 2); // the marker reached the trail's end

        TruckMapFix again = fix(north(80), t0.addSecs(4), true);
        layer.setNowSource([]() { return t0.addSecs(4); });
        layer.setSamples({ sample(again, first) });
        QVERIFY(layer.tracks().value(again.key).moving(layer.clock()));
        layer.setAnimating(false); // the application went to the background
        QVERIFY(!layer.tracks().value(again.key).moving(layer.clock()));
        QCOMPARE(*layer.shownPosition(again.key), north(80));
        QCOMPARE(layer.roadLines().size(), 1);
    }
};

QTEST_MAIN(FleetMotionTest)
#include "test_fleet_motion.moc"
