#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

namespace quorvane::test {

// `image` as the bytes of a PNG file.
inline QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A PNG file of `width` x `height` pixels of one colour.
inline QByteArray plainPng(int width, int height, const QColor &fill, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    image.fill(fill);
    return pngOf(image);
}

} // namespace quorvane::test
