/*
 * Checks how a query area meets polygons, lines, convex quads and label boxes, and how it is
 * clipped to a tile. An area is a list of points: one point, a segment or a closed outline such as
 * rectArea builds. Rings are flat lists of alternating x and y. Borders count as part of a shape
 * throughout, so many cases sit exactly on an edge or just beside it.
 */
#include "layer/hit_area.h"

#include <QTest>

using vme::HitArea;

namespace {

HitArea rectArea(double l, double t, double r, double b)
{
    return HitArea({ QPointF(l, t), QPointF(r, t), QPointF(r, b), QPointF(l, b) });
}

// A 100 x 100 square with a 20..80 hole wound the other way, as prepared tiles store holes.
std::vector<HitArea::Ring> squareWithHole()
{
    return { { 0, 0, 100, 0, 100, 100, 0, 100 }, { 20, 20, 20, 80, 80, 80, 80, 20 } };
}

} // namespace

class HitAreaTest : public QObject
{
    Q_OBJECT

private slots:
    void polygonHits_data()
    {
        QTest::addColumn<std::vector<QPointF>>("area");
        QTest::addColumn<bool>("hits");
        // Inside the hole the two rings wind in opposite directions and cancel out, so the point
        // counts as outside.
        QTest::newRow("point in the hole") << std::vector<QPointF> { QPointF(50, 50) } << false;
        QTest::newRow("point in the ring") << std::vector<QPointF> { QPointF(10, 50) } << true;
        QTest::newRow("point outside") << std::vector<QPointF> { QPointF(150, 50) } << false;
        QTest::newRow("rectangle crossing the hole's edge")
            << std::vector<QPointF> { QPointF(15, 40), QPointF(30, 40), QPointF(30, 60), QPointF(15, 60) } << true;
        QTest::newRow("rectangle inside the hole")
            << std::vector<QPointF> { QPointF(40, 40), QPointF(60, 40), QPointF(60, 60), QPointF(40, 60) } << false;
        // No edges cross here; the hit has to come from a point of the area lying inside the ring.
        QTest::newRow("rectangle inside the ring, touching no edge")
            << std::vector<QPointF> { QPointF(5, 5), QPointF(10, 5), QPointF(10, 10), QPointF(5, 10) } << true;
        // The segment cuts the left and right edges at y = 10, yet no hit is expected: an area of
        // two points encloses nothing. containsAndConvex expects the same of contains().
        QTest::newRow("segment across the ring")
            << std::vector<QPointF> { QPointF(-10, 10), QPointF(110, 10) } << false;
    }
    void polygonHits()
    {
        QFETCH(std::vector<QPointF>, area);
        QFETCH(bool, hits);
        QCOMPARE(HitArea(area).hitsPolygon(squareWithHole()), hits);
    }

    void polygonInsideLargePolygon()
    {
        // Far from every edge of the polygon: only the winding test of the area's first point finds it.
        const std::vector<HitArea::Ring> large { { -1000, -1000, 1000, -1000, 1000, 1000, -1000, 1000 } };
        QVERIFY(rectArea(1, 1, 2, 2).hitsPolygon(large));
    }

    void lineHits_data()
    {
        QTest::addColumn<std::vector<float>>("ring");
        QTest::addColumn<double>("tolerance");
        QTest::addColumn<bool>("hits");
        QTest::newRow("touching a corner, tolerance 0") << std::vector<float> { 10, 10, 20, 0 } << 0.0 << true;
        QTest::newRow("passing one unit away") << std::vector<float> { 11, 0, 11, 20 } << 0.0 << false;
        // The line at x = 11 is exactly 1 from the right edge at x = 10, so the tolerance includes
        // its own limit.
        QTest::newRow("one unit away within tolerance 1") << std::vector<float> { 11, 0, 11, 20 } << 1.0 << true;
        QTest::newRow("crossing") << std::vector<float> { -5, 5, 15, 5 } << 0.0 << true;
        // The point is inside the area but 5 away from the nearest edge. For lines the distance to
        // the edges decides, so lying inside is not enough; the next row is 0.5 away and hits.
        QTest::newRow("single point inside, far from edges") << std::vector<float> { 5, 5 } << 1.0 << false;
        QTest::newRow("single point within tolerance of an edge") << std::vector<float> { 5, 9.5 } << 1.0 << true;
    }
    void lineHits()
    {
        QFETCH(std::vector<float>, ring);
        QFETCH(double, tolerance);
        QFETCH(bool, hits);
        QCOMPARE(rectArea(0, 0, 10, 10).hitsLine({ ring }, false, tolerance), hits);
    }

    void containsAndConvex()
    {
        const HitArea area = rectArea(0, 0, 10, 10);
        QVERIFY(area.contains(QPointF(10, 5)));
        QVERIFY(area.contains(QPointF(0, 0)));
        QVERIFY(!area.contains(QPointF(10.5, 5)));
        QVERIFY(!HitArea({ QPointF(0, 0), QPointF(1, 1) }).contains(QPointF(0.5, 0.5)));
        const std::array<QPointF, 4> quad { QPointF(0, 0), QPointF(4, 0), QPointF(4, 4), QPointF(0, 4) };
        // The point lies on the quad's right edge and still hits; one unit further it does not.
        QVERIFY(HitArea({ QPointF(4, 2) }).hitsConvex(quad));
        QVERIFY(!HitArea({ QPointF(5, 2) }).hitsConvex(quad));
        QVERIFY(rectArea(4, 4, 8, 8).hitsConvex(quad)); // touching corners are not separated
        QVERIFY(!rectArea(4.5, 0, 8, 8).hitsConvex(quad));
        // Eight numbers make one quad, so this label has two. The 99 at the end starts a quad that
        // is never completed and must be ignored.
        const vme::LabelHit label { nullptr, { 0, 0, 4, 0, 4, 4, 0, 4, 10, 10, 14, 10, 14, 14, 10, 14, 99 } };
        QVERIFY(label.hits(HitArea({ QPointF(12, 12) })));
        // The point lies between the two quads: they are tested one by one, not by their common
        // bounds.
        QVERIFY(!label.hits(HitArea({ QPointF(7, 7) })));
    }

    void clipping()
    {
        const QRectF tile(0, 0, 256, 256);
        QVERIFY(!rectArea(300, 300, 400, 400).clipTo(tile));
        const HitArea inside = rectArea(10, 10, 20, 20);
        // An area wholly inside keeps its points in the same order.
        QCOMPARE(inside.clipTo(tile)->points(), inside.points());
        const HitArea onEdge({ QPointF(256, 100) });
        QCOMPARE(onEdge.clipTo(tile)->points(), onEdge.points());
        QVERIFY(!HitArea({ QPointF(256.5, 100) }).clipTo(tile));
        const std::optional<HitArea> cut = rectArea(-10, -10, 10, 10).clipTo(tile);
        // Stops the test before the empty optional would be dereferenced on the next line.
        QVERIFY(cut);
        QCOMPARE(cut->bounds(), QRectF(0, 0, 10, 10));
    }

    void rotatedShapes()
    {
        const QRectF r(1.1, 2.2, 3.3, 4.4);
        const auto same = vme::rotatedRect(r, QPointF(7, 7), 0);
        QCOMPARE(same[0], r.topLeft());
        QCOMPARE(same[1], r.topRight());
        QCOMPARE(same[2], r.bottomRight());
        QCOMPARE(same[3], r.bottomLeft());
        // The first corner of the unturned box is (-2, -1); a quarter turn takes it to (1, -2).
        // The tolerance is needed because the cosine of M_PI / 2 is not exactly zero.
        const auto box = vme::rotatedBox(QPointF(0, 0), 4, 2, M_PI / 2);
        QVERIFY(qAbs(box[0].x() - 1) < 1e-9 && qAbs(box[0].y() + 2) < 1e-9);
    }
};

QObject *createHitAreaTest()
{
    return new HitAreaTest;
}

#include "test_hit_area.moc"
