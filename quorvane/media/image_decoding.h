#pragma once

// Pictures that come from outside (members' photos, chat pictures, place photos, document pages): decoded as photos
// only, within bounds, at the size they are shown.

#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace quorvane {

struct ImageDecodeLimits
{
    // Bytes of an encoded picture.
    static constexpr qint64 maxBytes = 32 * 1024 * 1024;
    // Pixels of the whole picture as stored: 24 million (96 MB decoded). A JPEG shown smaller than it is decodes
    // straight at a fraction of its size, so it may hold up to 100 million.
    static constexpr qint64 maxPixels = 24'000'000;
    static constexpr qint64 maxScaledJpegPixels = 100'000'000;
    // The side of a picture shown in a viewer that zooms (a chat picture, a document page).
    static constexpr int viewerSide = 4096;
};

// The formats a photo can have that this build reads: JPEG, PNG, WebP, and HEIC/HEIF where a plugin reads them.
// Never SVG (it can point at local files) nor the other formats Qt knows.
bool isPhotoFormat(const QByteArray &format);

// Decodes `bytes` as a photo. The format is told from the content and must be a photo format; the size is read from
// the header and checked against the limits before any pixel is decoded. With a valid `shownSize` (device pixels)
// a larger picture is decoded scaled down to it: to fit inside it (Qt::KeepAspectRatio) or to cover it
// (Qt::KeepAspectRatioByExpanding); it is never enlarged. The orientation a camera stored is applied. A null image
// for anything refused or broken.
QImage decodePhoto(const QByteArray &bytes, QSize shownSize = {}, Qt::AspectRatioMode mode = Qt::KeepAspectRatio);
QPixmap decodePhotoPixmap(
    const QByteArray &bytes, QSize shownSize = {}, Qt::AspectRatioMode mode = Qt::KeepAspectRatio);

// A decoded photo shared by everything that shows the same picture under `key` at the same size (every avatar of a
// member shows one decoded picture, whatever the number of chat bubbles). Decoded again when the bytes under the
// key change. The cache holds a few dozen MB of pictures, the least recently used leaving first.
QPixmap sharedPhotoPixmap(
    const QString &key, const QByteArray &bytes, QSize shownSize, Qt::AspectRatioMode mode = Qt::KeepAspectRatio);
// Tests: how many times a picture was decoded by sharedPhotoPixmap, and forgetting every shared picture.
int sharedPhotoDecodeCountForTesting();
void clearSharedPhotosForTesting();

} // namespace quorvane
