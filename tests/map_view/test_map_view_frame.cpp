// The map view on screen: its layers draw into an image of the view (so that drawing which blends straight into an
// image's pixels applies), and the frame shown is the one painting every layer directly onto the widget gives.
// The program runs at pixel ratio 1 and, as a second test, at 2 (QT_SCALE_FACTOR).

#include "platform/map_view/circle_layer.h"
#include "platform/map_view/map_camera.h"
#include "platform/map_view/map_layer.h"
#include "platform/map_view/map_view.h"
#include "platform/map_view/marker_layer.h"
#include "platform/map_view/polyline_layer.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTest>

#include <algorithm>
#include <cmath>

using namespace quorvane;

namespace {

// A base layer as the vector map paints it: filled and stroked shapes, text, and many small sprites at whole and
// fractional positions and turned, under the overlays. It notes the device it was painted on.
class SceneLayer : public MapLayer
{
public:
    struct Seen
    {
        int devType = 0;
        QImage::Format format = QImage::Format_Invalid;
        qreal ratio = 0;
        bool clipped = false;
    };

    SceneLayer()
    {
        m_sprite = QImage(14, 10, QImage::Format_ARGB32_Premultiplied);
        m_sprite.fill(Qt::transparent);
        QPainter p(&m_sprite);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 30, 120, 200));
        p.drawEllipse(QRectF(1, 1, 12, 8));
    }

    void paint(QPainter &painter, const MapCamera &camera) override
    {
        ++paints;
        if (QPaintDevice *device = painter.device()) {
            seen.devType = device->devType();
            seen.ratio = device->devicePixelRatioF();
            seen.format = device->devType() == QInternal::Image ? static_cast<QImage *>(device)->format()
                                                                 : QImage::Format_Invalid;
        }
        seen.clipped = painter.hasClipping();
        const QSizeF size = camera.nonRotatedSize();
        painter.fillRect(QRectF(QPointF(0, 0), size), QColor(242, 239, 233));
        QPainterPath road;
        road.moveTo(0, size.height() * 0.7);
        road.cubicTo(size.width() * 0.3, 0, size.width() * 0.6, size.height(), size.width(), size.height() * 0.2);
        painter.setPen(QPen(QColor(250, 200, 90), 7.5, Qt::SolidLine, Qt::RoundCap));
        painter.drawPath(road);
        painter.setPen(QColor(60, 60, 60));
        painter.drawText(QPointF(20.5, 40.25), QStringLiteral("Calle Mayor 12"));
        for (int i = 0; i < 120; ++i) {
            const QPointF at(std::fmod(i * 37.0, size.width() - 20), std::fmod(i * 23.5, size.height() - 20));
            if (i % 3 == 2) {
                painter.save();
                painter.translate(at);
                painter.rotate(i * 7.0);
                painter.drawImage(QPointF(0, 0), m_sprite);
                painter.restore();
            } else {
                painter.drawImage(i % 3 ? at + QPointF(0.5, 0.25) : at, m_sprite);
            }
        }
    }

    int paints = 0;
    Seen seen;

private:
    QImage m_sprite;
};

// The drawing as it was made before the view kept an image: every layer painted straight onto a widget.
class DirectWidget : public QWidget
{
public:
    explicit DirectWidget(MapView *view) : m_view(view) { setAttribute(Qt::WA_OpaquePaintEvent); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        m_view->render(painter, m_view->camera());
    }

private:
    QPointer<MapView> m_view;
};

int largestDifference(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row);
            const QRgb q = y.pixel(col, row);
            worst = std::max({ worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q)) });
        }
    return worst;
}

QPixmap pin()
{
    QPixmap p(24, 24);
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(200, 40, 40));
    painter.setPen(QPen(Qt::white, 2));
    painter.drawEllipse(QRectF(3, 3, 18, 18));
    return p;
}

qreal expectedRatio();

// The widget drawn over a known colour (a translucent map background shows it).
QImage drawnOver(QWidget *widget)
{
    QPixmap target(widget->size() * expectedRatio());
    target.setDevicePixelRatio(expectedRatio());
    target.fill(QColor(120, 20, 160));
    widget->render(&target, {}, {}, QWidget::DrawChildren);
    return target.toImage();
}

qreal expectedRatio()
{
    bool ok = false;
    const double scale = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
    return ok ? scale : 1.0;
}

} // namespace

class TestMapViewFrame : public QObject
{
    Q_OBJECT

private slots:
    void layersPaintOnAnImageOfTheView();
    void frameMatchesDirectPainting_data();
    void frameMatchesDirectPainting();
};

void TestMapViewFrame::layersPaintOnAnImageOfTheView()
{
    MapView view({ { 40.4, -3.7 }, 12 });
    auto *scene = new SceneLayer;
    view.addLayer(scene);
    view.resize(320, 240);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(view.devicePixelRatioF(), expectedRatio());
    scene->paints = 0;
    view.repaint();
    QCOMPARE(scene->paints, 1);
    QCOMPARE(scene->seen.devType, int(QInternal::Image));
    QCOMPARE(scene->seen.format, QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(scene->seen.ratio, view.devicePixelRatioF());
    QVERIFY(!scene->seen.clipped);

    // A repaint of part of the view draws only that part; the rest of the kept frame stays as shown.
    view.repaint(QRect(10, 10, 50, 40));
    QCOMPARE(scene->paints, 2);
    QVERIFY(scene->seen.clipped);

    // The kept frame is what was shown last.
    view.setKeepLastFrame(true);
    QVERIFY(view.lastFrame(1.0).isNull());
    view.repaint();
    const QImage last = view.lastFrame(view.devicePixelRatioF());
    QCOMPARE(last.size(), view.size() * view.devicePixelRatioF());
    QCOMPARE(largestDifference(last, view.grab().toImage()), 0);
    view.setKeepLastFrame(false);
    QVERIFY(view.lastFrame(1.0).isNull());
}

void TestMapViewFrame::frameMatchesDirectPainting_data()
{
    QTest::addColumn<double>("rotation");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<bool>("withScene");
    QTest::newRow("north up") << 0.0 << QColor(224, 224, 224) << true;
    QTest::newRow("rotated") << 30.0 << QColor(224, 224, 224) << true;
    QTest::newRow("overlays on the background") << 0.0 << QColor(224, 224, 224) << false;
    QTest::newRow("overlays, translucent background") << 12.0 << QColor(224, 224, 224, 120) << false;
}

// The base layer and the overlays above it (lines, circles, markers) in their order, as painting straight onto the
// widget shows them.
void TestMapViewFrame::frameMatchesDirectPainting()
{
    QFETCH(double, rotation);
    QFETCH(QColor, background);
    QFETCH(bool, withScene);
    MapOptions options;
    options.initialCenter = { 40.4, -3.7 };
    options.initialZoom = 12;
    options.initialRotation = rotation;
    options.backgroundColor = background;
    QWidget window;
    window.resize(660, 260);
    auto *view = new MapView(options, &window);
    view->setGeometry(0, 0, 320, 240);
    auto *direct = new DirectWidget(view);
    direct->setGeometry(330, 0, 320, 240);
    if (withScene)
        view->addLayer(new SceneLayer);
    auto *lines = new PolylineLayer;
    lines->setPolylines({ MapPolyline { { { 40.38, -3.75 }, { 40.42, -3.70 }, { 40.39, -3.66 } }, 5.0,
        QColor(25, 118, 210), 1.5, Qt::white } });
    view->addLayer(lines);
    auto *circles = new CircleLayer;
    circles->setCircles({ MapCircle { { 40.41, -3.69 }, 40, QColor(0, 150, 0, 90), 2, Qt::darkGreen } });
    view->addLayer(circles);
    auto *markers = new MarkerLayer;
    markers->setMarkers({ MapMarker { { 40.405, -3.695 }, { 24, 24 }, std::nullopt, pin(), {}, QStringLiteral("a") },
        MapMarker { { 40.39, -3.72 }, { 24, 24 }, std::nullopt, pin(), {}, QStringLiteral("b") } });
    view->addLayer(markers);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(view->devicePixelRatioF(), expectedRatio());
    // Twice: the second frame comes from the overlays' kept images, as frames at rest do.
    for (int round = 0; round < 2; ++round) {
        const QImage shown = drawnOver(view);
        const QImage painted = drawnOver(direct);
        QCOMPARE(shown.size(), QSize(320, 240) * expectedRatio());
        QCOMPARE(shown.size(), painted.size());
        const int worst = largestDifference(shown, painted);
        QVERIFY2(worst <= 2, qPrintable(QStringLiteral("round %1: largest channel difference %2").arg(round).arg(worst)));
    }
}

QTEST_MAIN(TestMapViewFrame)
#include "test_map_view_frame.moc"
