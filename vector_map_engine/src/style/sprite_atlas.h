#pragma once

#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

namespace vme {

// One entry of a sprite index, in pixels of the sheet image as loaded.
struct Sprite
{
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double pixelRatio = 1;
    bool sdf = false;
    std::optional<QList<std::pair<double, double>>> stretchX;
    std::optional<QList<std::pair<double, double>>> stretchY;
    std::optional<QRectF> content; // left, top, right, bottom as a rectangle
};

// A style's sprite sheet: the image and its index in index order.
class SpriteAtlas
{
public:
    QImage image;
    QList<std::pair<QString, Sprite>> sprites;
    double pixelRatio = 1.0;
    QString imageUrl;

    std::optional<Sprite> operator[](const QString &name) const;

    // Parses an index object; entries without four numeric "x", "y", "width", "height" are skipped. A
    // "pixelRatio" that is present and not a number fails the whole parse (std::invalid_argument).
    static QList<std::pair<QString, Sprite>> parseIndex(const nlohmann::ordered_json &index);
    static std::optional<QList<std::pair<double, double>>> ranges(const nlohmann::ordered_json &value);
    static std::optional<QRectF> content(const nlohmann::ordered_json &value);

    void dispose() { image = QImage(); }
};

// Repacks the sheet so that every sprite has a transparent gutter of 2 pixels: the returned atlas holds the new
// image and positions. The atlas comes back unchanged when there is nothing to place or the new sheet would
// exceed 4096 pixels in either direction. Throws std::runtime_error when the pixels cannot be read.
SpriteAtlas padSpriteSheet(SpriteAtlas atlas);

// An image of raw RGBA pixels (8 bits per channel, not premultiplied, rows of width × 4 bytes). Throws
// std::invalid_argument when the bytes do not match the size.
QImage decodeRgbaPixels(const QByteArray &bytes, int width, int height);

} // namespace vme
