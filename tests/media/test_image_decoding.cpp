// Pictures from outside: only photo formats, within a size bound checked before decoding, decoded at the size shown,
// and one decoded avatar per member.

#include "quorvane/media/image_decoding.h"
#include "quorvane/media/member_avatar.h"

#include <QBuffer>
#include <QImageWriter>
#include <QTest>
#include <QtEndian>

#include <memory>
#include <vector>

using namespace quorvane;

namespace {

quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray chunk(const char *type, const QByteArray &data)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), out.data());
    const QByteArray body = QByteArray(type, 4) + data;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(crc32(body), crc.data());
    return out + body + crc;
}

// A valid grey PNG of width × height, all black: a few kilobytes that decode to width × height bytes.
QByteArray blackPng(int width, int height)
{
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(quint32(width), header.data());
    qToBigEndian<quint32>(quint32(height), header.data() + 4);
    header[8] = 8; // bits per sample
    header[9] = 0; // grey
    const QByteArray rows(qsizetype(width + 1) * height, '\0'); // filter byte 0 and black samples per row
    const QByteArray zlib = qCompress(rows, 9).mid(4); // qCompress puts the length before the zlib stream
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", zlib) + chunk("IEND", {});
}

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.write(image);
    return bytes;
}

QImage picture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0x21, 0x64, 0xde));
    return image;
}

const QByteArray svg = R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
                       R"(width="64" height="64"><rect width="64" height="64" fill="red"/>)"
                       R"(<image xlink:href="file:///etc/hostname" width="64" height="64"/></svg>)";

} // namespace

class TestImageDecoding : public QObject
{
    Q_OBJECT
private slots:
    void init() { clearSharedPhotosForTesting(); }

    // What arrives from outside is refused unless it is a photo within bounds; the reason is not a decoding error.
    void picturesOutsideTheBoundsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("small PNG") << encoded(picture(64, 48), "png") << true;
        QTest::newRow("JPEG") << encoded(picture(64, 48), "jpeg") << true;
        if (QImageWriter::supportedImageFormats().contains("webp"))
            QTest::newRow("WebP") << encoded(picture(64, 48), "webp") << true;
        // 36 million pixels in a few dozen kilobytes: within Qt's own limit, beyond a photo's.
        QTest::newRow("small file, huge picture") << blackPng(6000, 6000) << false;
        QTest::newRow("SVG") << svg << false;
        QTest::newRow("SVG after a blank line") << QByteArray("\n\n") + svg << false;
        QTest::newRow("GIF") << encoded(picture(16, 16), "gif") << false;
        QTest::newRow("BMP") << encoded(picture(16, 16), "bmp") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("not a picture") << QByteArray("hola <img src=\"/dev/zero\">") << false;
    }
    void picturesOutsideTheBoundsAreRefused()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, accepted);
        QVERIFY(!bytes.isEmpty() || !accepted);
        QCOMPARE(!decodePhoto(bytes).isNull(), accepted);
        QCOMPARE(!decodePhotoPixmap(bytes, QSize(48, 48), Qt::KeepAspectRatioByExpanding).isNull(), accepted);
    }

    // A picture is decoded at the size it is shown, to fit or to cover it, and never enlarged.
    void decodingScalesToTheShownSize_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QSize>("decoded");
        for (const QByteArray format : { QByteArray("jpeg"), QByteArray("png") }) {
            QTest::addRow("%s fit", format.constData())
                << format << QSize(100, 100) << int(Qt::KeepAspectRatio) << QSize(100, 50);
            QTest::addRow("%s cover", format.constData())
                << format << QSize(100, 100) << int(Qt::KeepAspectRatioByExpanding) << QSize(200, 100);
            QTest::addRow("%s larger than stored", format.constData())
                << format << QSize(4000, 4000) << int(Qt::KeepAspectRatio) << QSize(2000, 1000);
            QTest::addRow("%s no size", format.constData())
                << format << QSize() << int(Qt::KeepAspectRatio) << QSize(2000, 1000);
        }
    }
    void decodingScalesToTheShownSize()
    {
        QFETCH(QByteArray, format);
        QFETCH(QSize, shown);
        QFETCH(int, mode);
        QFETCH(QSize, decoded);
        const QImage image = decodePhoto(encoded(picture(2000, 1000), format), shown, Qt::AspectRatioMode(mode));
        QCOMPARE(image.size(), decoded);
    }

    // A JPEG far larger than a photo, shown small, decodes straight at the small size; shown whole, it is refused.
    void aLargeJpegIsDecodedOnlyScaled()
    {
        const QByteArray bytes = encoded(picture(6400, 4000), "jpeg"); // 25.6 million pixels
        QCOMPARE(decodePhoto(bytes, QSize(320, 200)).size(), QSize(320, 200));
        QVERIFY(decodePhoto(bytes).isNull());
    }

    // Every avatar of a member shows one decoded picture, however many chat bubbles show it; another photo of the
    // member is decoded again.
    void avatarsOfAMemberShareOneDecodedPhoto()
    {
        const QByteArray photo = encoded(picture(800, 600), "jpeg");
        std::vector<std::unique_ptr<MemberAvatar>> bubbles;
        for (int i = 0; i < 40; ++i) {
            bubbles.push_back(
                std::make_unique<MemberAvatar>(nullptr, QStringLiteral("m-1"), QStringLiteral("Ana"), 16));
            bubbles.back()->setPhoto(QByteArray(photo.constData(), photo.size())); // each bubble its own copy
        }
        QCOMPARE(sharedPhotoDecodeCountForTesting(), 1);
        QVERIFY(bubbles.front()->hasPhoto());

        auto other = std::make_unique<MemberAvatar>(nullptr, QStringLiteral("m-2"), QStringLiteral("Luis"), 16);
        other->setPhoto(photo);
        QCOMPARE(sharedPhotoDecodeCountForTesting(), 2);
        const QByteArray changed = encoded(picture(640, 480), "jpeg");
        bubbles.front()->setPhoto(changed);
        QCOMPARE(sharedPhotoDecodeCountForTesting(), 3);

        // Decoded at the avatar's size, not the photo's.
        const QPixmap shared
            = sharedPhotoPixmap(QStringLiteral("avatar||m-1"), photo, QSize(32, 32), Qt::KeepAspectRatioByExpanding);
        QVERIFY(shared.width() <= 64 && shared.height() <= 64);

        // An SVG "photo" shows the initial.
        auto svgMember = std::make_unique<MemberAvatar>(nullptr, QStringLiteral("m-3"), QStringLiteral("Eva"), 16);
        svgMember->setPhoto(svg);
        QVERIFY(!svgMember->hasPhoto());
    }
};

QTEST_MAIN(TestImageDecoding)
#include "test_image_decoding.moc"
