// The view's frame image on huge pages: it must behave as any image of its size and format (layout, painting, pixel
// ratio, copies), sit on a huge-page boundary with the advice over all of it, and give its pixels back with its
// last copy.

#include "platform/map_view/huge_page_image.h"

#include <QFile>
#include <QPainter>
#include <QTest>

using namespace quorvane;

namespace {

constexpr quintptr hugePage = quintptr(2) << 20;

bool hugePagesSwitchedOff()
{
    QFile setting(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    return !setting.open(QIODevice::ReadOnly) || setting.readAll().contains("[never]");
}

// Antialiased shapes, a scaled image and partly transparent fills: the kinds of drawing the map layers do.
void paintScene(QImage &image)
{
    image.fill(Qt::white);
    QImage sprite(13, 9, QImage::Format_ARGB32_Premultiplied);
    sprite.fill(QColor(20, 90, 200, 160));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF logical = QSizeF(image.size()) / image.devicePixelRatio();
    p.setPen(QPen(QColor(200, 40, 40), 2.5));
    p.drawLine(QPointF(1.5, 2.25), QPointF(logical.width() - 3, logical.height() - 1.5));
    p.setBrush(QColor(30, 160, 60, 128));
    p.drawEllipse(QRectF(logical.width() * 0.2, logical.height() * 0.3, logical.width() * 0.5, 17.3));
    for (int i = 0; i < 40; ++i) {
        p.setTransform(QTransform().translate(i * 23.7, i * 11.3 + 5).rotate(i * 9.0));
        p.drawImage(QRectF(0, 0, 13 * 1.3, 9 * 1.3), sprite);
    }
}

} // namespace

class TestHugePageImage : public QObject
{
    Q_OBJECT

private slots:
    void behavesAsAnOrdinaryImage_data();
    void behavesAsAnOrdinaryImage();
    void copiesShareAndTheLastGivesThePixelsBack();
};

void TestHugePageImage::behavesAsAnOrdinaryImage_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QImage::Format>("format");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<bool>("onHugePages");
    QTest::newRow("view at ratio 2") << QSize(2560, 1600) << QImage::Format_ARGB32_Premultiplied << 2.0 << true;
    QTest::newRow("view at ratio 1") << QSize(1280, 800) << QImage::Format_ARGB32_Premultiplied << 1.0 << true;
    // Rows padded to 32 bits: 3003 bytes of pixels in rows of 3004.
    QTest::newRow("padded rows, 24 bits") << QSize(1001, 1201) << QImage::Format_RGB888 << 1.5 << true;
    QTest::newRow("padded rows, 8 bits") << QSize(2049, 1100) << QImage::Format_Grayscale8 << 1.0 << true;
    QTest::newRow("smaller than a huge page") << QSize(300, 200) << QImage::Format_ARGB32_Premultiplied << 2.0 << false;
}

void TestHugePageImage::behavesAsAnOrdinaryImage()
{
    QFETCH(QSize, size);
    QFETCH(QImage::Format, format);
    QFETCH(qreal, ratio);
    QFETCH(bool, onHugePages);
    QImage image = hugePageImage(size, format);
    QImage ordinary(size, format);
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), size);
    QCOMPARE(image.format(), format);
    QCOMPARE(image.bytesPerLine(), ordinary.bytesPerLine());
    QCOMPARE(image.sizeInBytes(), ordinary.sizeInBytes());
    image.setDevicePixelRatio(ratio);
    ordinary.setDevicePixelRatio(ratio);
    QCOMPARE(image.devicePixelRatio(), ratio);
    QCOMPARE(image.deviceIndependentSize(), ordinary.deviceIndependentSize());

    const uchar *pixels = image.constBits();
    if (onHugePages) {
        QCOMPARE(quintptr(pixels) % hugePage, quintptr(0));
        if (!hugePagesSwitchedOff()) {
            const PageBacking backing = pageBackingOf(pixels);
            QVERIFY(backing.hugePagesAdvised);
            // The advised region is the image's pixels in whole huge pages.
            QCOMPARE(quint64(backing.regionBytes), (quint64(image.sizeInBytes()) + hugePage - 1) / hugePage * hugePage);
        }
    }

    // Painting lands in the image's own pixels (no copy made on the way) and gives what an ordinary image gets.
    paintScene(image);
    paintScene(ordinary);
    QCOMPARE(image.constBits(), pixels);
    QVERIFY(image == ordinary);
    QCOMPARE(image.pixel(size.width() - 1, size.height() - 1), ordinary.pixel(size.width() - 1, size.height() - 1));
}

void TestHugePageImage::copiesShareAndTheLastGivesThePixelsBack()
{
    const uchar *pixels = nullptr;
    QImage copy;
    {
        QImage image = hugePageImage(QSize(2560, 1600), QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(10, 20, 30));
        pixels = image.constBits();
        copy = image;
        QCOMPARE(copy.constBits(), pixels);
        // Writing to one of two copies leaves the other as it was.
        QImage written = image;
        written.setPixel(5, 7, qRgb(255, 0, 0));
        QCOMPARE(image.pixel(5, 7), qRgb(10, 20, 30));
        QCOMPARE(written.pixel(5, 7), qRgb(255, 0, 0));
        QVERIFY(written.constBits() != pixels);
    }
    // The copy outlives the image it was taken from.
    QCOMPARE(copy.constBits(), pixels);
    QCOMPARE(copy.pixel(2559, 1599), qRgb(10, 20, 30));
    QVERIFY(pageBackingOf(pixels).regionBytes > 0);
    copy = QImage();
    // Gone with the last copy: no region of the process holds the pixels any more.
    QCOMPARE(pageBackingOf(pixels).regionBytes, qint64(0));
}

QTEST_GUILESS_MAIN(TestHugePageImage)
#include "test_huge_page_image.moc"
