#include "quorvane/media/image_decoding.h"

#include <QBuffer>
#include <QCache>
#include <QImageReader>

namespace quorvane {

namespace {

bool transposed(QImageIOHandler::Transformations transformation)
{
    return transformation.testFlag(QImageIOHandler::TransformationRotate90);
}

// The size to decode at: the stored size, or smaller to fit or cover `shown`; never larger than stored.
QSize decodeSize(QSize stored, QSize shown, Qt::AspectRatioMode mode)
{
    if (!shown.isValid() || shown.isEmpty() || mode == Qt::IgnoreAspectRatio)
        return stored;
    const QSize scaled = stored.scaled(shown, mode);
    if (scaled.width() >= stored.width() || scaled.height() >= stored.height())
        return stored;
    return scaled.expandedTo(QSize(1, 1));
}

struct SharedPhoto
{
    QByteArray bytes;
    QPixmap pixmap;
};

QCache<QString, SharedPhoto> &sharedPhotos()
{
    // Cost in KB: about 48 MB of decoded pictures.
    static QCache<QString, SharedPhoto> cache(48 * 1024);
    return cache;
}

int &sharedDecodes()
{
    static int count = 0;
    return count;
}

} // namespace

bool isPhotoFormat(const QByteArray &format)
{
    const QByteArray name = format.toLower();
    return name == "jpeg" || name == "jpg" || name == "png" || name == "webp" || name == "heic" || name == "heif";
}

QImage decodePhoto(const QByteArray &bytes, QSize shownSize, Qt::AspectRatioMode mode)
{
    if (bytes.isEmpty() || bytes.size() > ImageDecodeLimits::maxBytes)
        return {};
    QByteArray data = bytes; // shared, not copied
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};

    // The format from the content alone (a name from outside says nothing), and only a photo format.
    QByteArray format;
    {
        QImageReader probe(&buffer);
        probe.setDecideFormatFromContent(true);
        format = probe.format().toLower();
    }
    if (format == "jpg")
        format = "jpeg";
    if (format == "heif")
        format = "heic";
    if (!isPhotoFormat(format) || !QImageReader::supportedImageFormats().contains(format))
        return {};
    buffer.seek(0);

    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(true);
    // Whatever the header says, no decoder allocates more than a picture within the limits would need.
    reader.setAllocationLimit(int(ImageDecodeLimits::maxPixels * 4 / (1024 * 1024)) + 1);

    // The size from the header, before any pixel is decoded.
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty())
        return {};
    const qint64 pixels = qint64(stored.width()) * stored.height();
    QSize shown = shownSize;
    if (shown.isValid() && transposed(reader.transformation()))
        shown.transpose();
    const QSize target = decodeSize(stored, shown, mode);
    const qint64 targetPixels = qint64(target.width()) * target.height();
    // A JPEG decodes straight at the smaller size; any other format decodes whole and is then scaled.
    const qint64 allowed = format == "jpeg" && target != stored
        ? (targetPixels <= ImageDecodeLimits::maxPixels ? ImageDecodeLimits::maxScaledJpegPixels : 0)
        : ImageDecodeLimits::maxPixels;
    if (pixels > allowed)
        return {};
    if (target != stored)
        reader.setScaledSize(target);

    QImage image;
    if (!reader.read(&image))
        return {};
    return image;
}

QPixmap decodePhotoPixmap(const QByteArray &bytes, QSize shownSize, Qt::AspectRatioMode mode)
{
    const QImage image = decodePhoto(bytes, shownSize, mode);
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

QPixmap sharedPhotoPixmap(const QString &key, const QByteArray &bytes, QSize shownSize, Qt::AspectRatioMode mode)
{
    const QString cacheKey
        = QStringLiteral("%1|%2x%3|%4").arg(key).arg(shownSize.width()).arg(shownSize.height()).arg(int(mode));
    auto &cache = sharedPhotos();
    if (SharedPhoto *known = cache.object(cacheKey)) {
        // The same buffer (the usual case: one download shared by every avatar) or the same content.
        if ((known->bytes.constData() == bytes.constData() && known->bytes.size() == bytes.size())
            || known->bytes == bytes)
            return known->pixmap;
    }
    ++sharedDecodes();
    auto *entry = new SharedPhoto { bytes, decodePhotoPixmap(bytes, shownSize, mode) };
    const QPixmap pixmap = entry->pixmap;
    const qint64 kb = (qint64(pixmap.width()) * pixmap.height() * 4 + bytes.size()) / 1024 + 1;
    cache.insert(cacheKey, entry, qsizetype(kb));
    return pixmap;
}

int sharedPhotoDecodeCountForTesting()
{
    return sharedDecodes();
}

void clearSharedPhotosForTesting()
{
    sharedPhotos().clear();
    sharedDecodes() = 0;
}

} // namespace quorvane
