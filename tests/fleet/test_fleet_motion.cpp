// The smooth truck markers: which movements glide and which snap, how long a glide lasts, the short way across the
// antimeridian, trails held back until the marker has reached them, markers drawn exactly as their pictures, plate
// labels that keep clear of each other and of the credits, and the kept picture of a large fleet's markers.
#include "platform/map_view/map_camera.h"
#include "platform/map_view/marker_layer.h"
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

// Trucks as the fleet map makes them: one bubble for all and each plate a label of its own.
TruckMarkerSample labelledSample(int i, LatLng at, const QDateTime &when, bool selected = false)
{
    const QString plate = QStringLiteral("%1BCD").arg(1000 + i);
    TruckMarkerSample s;
    s.fix = fix(at, when, true);
    s.fix.key = QStringLiteral("s%1:%2").arg(i).arg(plate);
    s.size = LiveTruckMarker::boxSize(selected);
    s.centreOffset = QPointF(0, -LiveTruckMarker::pointBelowCentre);
    s.pixmap = LiveTruckMarker::pixmap(QString(), s.size, 1.0);
    s.hitBox = LiveTruckMarker::hitBox(QString(), s.size);
    s.label = LiveTruckMarker::labelPixmap(plate, s.size, 1.0);
    s.labelBox = LiveTruckMarker::labelRect(plate, s.size);
    s.selected = selected;
    return s;
}

QImage blank(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0xF6, 0xF7, 0xF9));
    return image;
}

// The largest difference of one colour channel between two images of one size.
int largestDifference(const QImage &a, const QImage &b)
{
    int most = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *p = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *q = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            most = std::max({ most, std::abs(qRed(p[x]) - qRed(q[x])), std::abs(qGreen(p[x]) - qGreen(q[x])),
                std::abs(qBlue(p[x]) - qBlue(q[x])), std::abs(qAlpha(p[x]) - qAlpha(q[x])) });
        }
    }
    return most;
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

    // Close trucks: every label drawn keeps clear of the others, of the bubbles and of the credits, the selected
    // truck's label keeps its usual place, and a label moved aside still selects its truck.
    void labelsKeepClear_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("spreadMetres");
        QTest::addColumn<QRectF>("credits");
        QTest::newRow("six in one spot") << 6 << 5.0 << QRectF(250, 560, 150, 24);
        QTest::newRow("a row under the credits") << 9 << 600.0 << QRectF(0, 262, 400, 40);
        QTest::newRow("sixty, kept picture") << 60 << 900.0 << QRectF(200, 300, 200, 30);
    }
    void labelsKeepClear()
    {
        QFETCH(int, count);
        QFETCH(double, spreadMetres);
        QFETCH(QRectF, credits);
        SmoothTruckLayer layer;
        layer.setNowSource([]() { return t0; });
        const QSize view(400, 600);
        const MapCamera camera(LatLng { 40.0, -3.0 }, 15, 0, QSizeF(view));
        QList<TruckMarkerSample> samples;
        QList<int> taps(count);
        for (int i = 0; i < count; ++i) {
            // A grid of trucks around the view's centre, `spreadMetres` across.
            const int side = int(std::ceil(std::sqrt(double(count))));
            const double dx = (i % side - side / 2.0) * spreadMetres / side;
            const double dy = (i / side - side / 2.0) * spreadMetres / side;
            TruckMarkerSample s
                = labelledSample(i, LatLng { 40.0 + dy / 111000.0, -3.0 + dx / 85000.0 }, t0, i == count / 2);
            s.onTap = [&taps, i]() { ++taps[i]; };
            samples.append(s);
        }
        layer.setSamples(samples);
        layer.setLabelKeepOut({ credits });
        QImage drawn = blank(view);
        {
            QPainter painter(&drawn);
            layer.paint(painter, camera);
        }
        const QList<QRectF> boxes = layer.labelBoxes();
        QCOMPARE(boxes.size(), qsizetype(count));
        QList<QRectF> placed;
        for (const QRectF &box : boxes) {
            if (box.isEmpty())
                continue;
            QVERIFY2(!box.intersects(credits), qPrintable(QStringLiteral("label over the credits")));
            QVERIFY(QRectF(QPointF(0, 0), QSizeF(view)).contains(box));
            for (const QRectF &other : std::as_const(placed))
                QVERIFY2(!box.intersects(other), "two labels overlap");
            // Nor does a label hide a truck: it leaves every bubble free but for its rim (the selected truck's label
            // comes first).
            if (box == boxes[count / 2])
                continue;
            for (const TruckMarkerSample &s : layer.samples()) {
                const QRectF bubble = s.hitBox.translated(layer.markerRect(s, camera).topLeft()).adjusted(4, 4, -4, -4);
                QVERIFY2(!box.intersects(bubble), "a label over a bubble");
            }
            placed.append(box);
            // The label was drawn there: its white chip covers the middle of its box.
            QVERIFY(drawn.pixelColor(box.center().toPoint()) != QColor(0xF6, 0xF7, 0xF9));
        }
        QVERIFY(placed.size() >= 2);
        if (count > 6)
            QVERIFY(placed.size() < count || spreadMetres > 500); // crowded views leave some out
        const TruckMarkerSample &chosen = layer.samples()[count / 2];
        const QRectF usual = chosen.labelBox.translated(layer.markerRect(chosen, camera).topLeft());
        if (!usual.intersects(credits)) {
            QVERIFY(!boxes[count / 2].isEmpty());
            QVERIFY(std::abs(boxes[count / 2].left() - usual.left()) <= 1);
            QVERIFY(std::abs(boxes[count / 2].top() - usual.top()) <= 1);
        }
        // A label moved off its usual place takes the taps for its truck where no bubble lies.
        for (int i = 0; i < count; ++i) {
            const QRectF usualBox
                = layer.samples()[i].labelBox.translated(layer.markerRect(layer.samples()[i], camera).topLeft());
            if (boxes[i].isEmpty() || boxes[i].intersects(usualBox))
                continue;
            const QPointF point = boxes[i].center();
            bool onBubble = false;
            for (const TruckMarkerSample &s : layer.samples())
                onBubble = onBubble || s.hitBox.translated(layer.markerRect(s, camera).topLeft()).contains(point);
            if (onBubble)
                continue;
            QVERIFY(layer.handleTap(point, camera));
            QCOMPARE(taps[i], 1);
            QCOMPARE(layer.accessibleNameAt(point, camera), layer.samples()[i].accessibleName);
            break;
        }
    }

    // A parked truck (drawn by another layer) where a label would go: the label goes beside its bubble instead.
    void labelsKeepOffParkedTrucks()
    {
        SmoothTruckLayer layer;
        layer.setNowSource([]() { return t0; });
        const MapCamera camera(north(0), 15, 0, QSizeF(300, 300));
        layer.setSamples({ labelledSample(1, north(0), t0) });
        const auto paint = [&]() {
            QImage image = blank(QSize(300, 300));
            QPainter painter(&image);
            layer.paint(painter, camera);
        };
        paint();
        const QRectF usual = layer.labelBoxes().first();
        QVERIFY(!usual.isEmpty());
        const QPointF point = camera.latLngToScreen(north(0));
        layer.setLabelObstacles({ SmoothTruckLayer::AnchoredBox { north(0), usual.translated(-point) } });
        paint();
        QVERIFY(!layer.labelBoxes().first().isEmpty());
        QVERIFY(!layer.labelBoxes().first().intersects(usual));
    }

    // A large fleet's markers are kept as one picture between frames and only those that moved are drawn again:
    // frame after frame of a glide, the view shows what drawing every marker anew shows.
    void keptPictureFollowsTheGlide()
    {
        SmoothTruckLayer layer;
        layer.setNowSource([]() { return t0.addSecs(2); });
        const QSize view(500, 500);
        const MapCamera camera(LatLng { 40.0, -3.0 }, 14, 0, QSizeF(view));
        const LatLngBounds box = camera.visibleBounds();
        QList<TruckMarkerSample> first, second;
        const int count = SmoothTruckLayer::keptPictureMinimum + 12;
        for (int i = 0; i < count; ++i) {
            const double u = std::fmod(i * 0.618034, 1.0), v = std::fmod(i * 0.414214, 1.0);
            const LatLng at { box.south + v * (box.north - box.south), box.west + u * (box.east - box.west) };
            first.append(labelledSample(i, at, t0));
            // Some trucks stand, the others go 20 to 40 m north-east in 2 s.
            const double metres = i % 3 == 0 ? 0 : 20 + i % 20;
            second.append(labelledSample(
                i, LatLng { at.lat + metres / 111000.0, at.lon + metres / 85000.0 }, t0.addSecs(2), i == 7));
        }
        layer.setSamples(first);
        layer.setSamples(second);
        int kept = 0;
        int partly = 0;
        const qint64 duration = layer.tracks().value(second[1].fix.key).duration;
        QVERIFY(duration > 0);
        for (qint64 clock = 0; clock <= duration + 32; clock += 16) {
            layer.tick(clock);
            QImage drawn = blank(view);
            {
                QPainter painter(&drawn);
                layer.paint(painter, camera);
            }
            kept += layer.lastPaintUsedKeptPicture();
            partly += layer.lastPaintUsedKeptPicture() && layer.lastPaintDrawnMarkers() < count;
            // Every bubble where the layer says the truck is, then every label the layer placed.
            QImage anew = blank(view);
            {
                QPainter painter(&anew);
                for (const TruckMarkerSample &s : layer.samples())
                    painter.drawPixmap(layer.markerRect(s, camera).topLeft().toPoint(), s.pixmap);
                for (qsizetype i = 0; i < layer.samples().size(); ++i) {
                    if (!layer.labelBoxes()[i].isEmpty())
                        painter.drawPixmap(layer.labelBoxes()[i].topLeft(), layer.samples()[i].label);
                }
            }
            // Laying the kept picture over the view rounds a colour by a step at most where markers overlap.
            const int difference = largestDifference(drawn, anew);
            QVERIFY2(difference <= 2, qPrintable(QStringLiteral("at %1 ms: %2").arg(clock).arg(difference)));
        }
        QVERIFY(kept > 0);
        QVERIFY(partly > 0); // some frames drew only what moved
        // Once settled nothing moves: the next frame lays the kept picture without drawing a marker.
        QImage still = blank(view);
        QPainter painter(&still);
        layer.paint(painter, camera);
        QVERIFY(layer.lastPaintUsedKeptPicture());
        QCOMPARE(layer.lastPaintDrawnMarkers(), 0);
    }

    // The places under the trucks are drawn once while the trucks glide over them, and again when they change.
    void placesUnderTheTrucksKept()
    {
        SmoothTruckLayer layer;
        layer.setNowSource([]() { return t0.addSecs(2); });
        MarkerLayer places;
        QPixmap red(20, 20);
        red.fill(Qt::red);
        const auto placeAt = [&](LatLng at) {
            MapMarker m;
            m.point = at;
            m.size = QSizeF(20, 20);
            m.pixmap = red;
            places.setMarkers({ m });
        };
        placeAt(north(-60));
        layer.setOverlays({ &places });
        TruckMarkerSample truck = labelledSample(1, north(0), t0);
        layer.setSamples({ truck });
        layer.setSamples({ labelledSample(1, north(40), t0.addSecs(2)) });
        const MapCamera camera(north(0), 16, 0, QSizeF(300, 400));
        const auto frame = [&](qint64 clock) {
            layer.tick(clock);
            QImage image = blank(QSize(300, 400));
            QPainter painter(&image);
            layer.paint(painter, camera);
            return image;
        };
        const QPoint place = camera.latLngToScreen(north(-60)).toPoint();
        for (qint64 clock = 0; clock < 600; clock += 16) {
            const QImage image = frame(clock);
            QCOMPARE(image.pixelColor(place), QColor(Qt::red));
        }
        QCOMPARE(layer.underRenderCount(), 1);
        placeAt(north(-100)); // the place moved: drawn anew, once
        const QPoint moved = camera.latLngToScreen(north(-100)).toPoint();
        for (qint64 clock = 600; clock < 900; clock += 16) {
            const QImage image = frame(clock);
            QCOMPARE(image.pixelColor(moved), QColor(Qt::red));
            QVERIFY(image.pixelColor(place) != QColor(Qt::red));
        }
        QCOMPARE(layer.underRenderCount(), 2);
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
