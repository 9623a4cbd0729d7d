/*
 * Reads a sprite index, turns raw RGBA bytes into an image, and repacks a sprite sheet so that
 * each packed image has a two-pixel transparent border. Repacking collects the distinct pixel
 * rectangles the sprites use, places them in rows from tallest to shortest, copies the pixels and
 * then shifts the sprite positions to match. If nothing can be packed or the new sheet would
 * exceed 4096 pixels on a side, the atlas is handed back as it came.
 */
#include "style/sprite_atlas.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace vme {

std::optional<Sprite> SpriteAtlas::operator[](const QString &name) const
{
    // Searches in index order and returns a copy of the first match.
    for (const auto &[spriteName, sprite] : sprites) {
        if (spriteName == name)
            return sprite;
    }
    return std::nullopt;
}

std::optional<QList<std::pair<double, double>>> SpriteAtlas::ranges(const nlohmann::ordered_json &value)
{
    if (!value.is_array() || value.empty())
        return std::nullopt;
    QList<std::pair<double, double>> out;
    for (const auto &element : value) {
        // One malformed pair rejects the whole list, so a caller never gets part of the ranges. A
        // pair with equal ends is accepted.
        if (!element.is_array() || element.size() != 2 || !element[0].is_number() || !element[1].is_number())
            return std::nullopt;
        const double from = element[0].get<double>();
        const double to = element[1].get<double>();
        if (to < from)
            return std::nullopt;
        out.append({ from, to });
    }
    return out;
}

std::optional<QRectF> SpriteAtlas::content(const nlohmann::ordered_json &value)
{
    if (!value.is_array() || value.size() != 4)
        return std::nullopt;
    for (const auto &element : value) {
        if (!element.is_number())
            return std::nullopt;
    }
    const double left = value[0].get<double>(), top = value[1].get<double>();
    const double right = value[2].get<double>(), bottom = value[3].get<double>();
    if (right < left || bottom < top)
        return std::nullopt;
    // The four numbers are two corners, not a position and size: [2, 3, 10, 9] gives a rectangle 8
    // wide and 6 high.
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

QList<std::pair<QString, Sprite>> SpriteAtlas::parseIndex(const nlohmann::ordered_json &index)
{
    QList<std::pair<QString, Sprite>> out;
    if (!index.is_object())
        return out;
    for (const auto &item : index.items()) {
        const std::string &name = item.key();
        const auto &entry = item.value();
        if (!entry.is_object())
            continue;
        // A missing key and a value that is not a number both come back empty, so the check below
        // treats them alike.
        auto number = [&](const char *key) -> std::optional<double> {
            auto it = entry.find(key);
            if (it == entry.end() || !it->is_number())
                return std::nullopt;
            return it->get<double>();
        };
        const auto x = number("x"), y = number("y"), width = number("width"), height = number("height");
        // An entry without a full rectangle is skipped and the rest of the index is still read.
        if (!x || !y || !width || !height)
            continue;
        Sprite sprite;
        sprite.x = *x;
        sprite.y = *y;
        sprite.width = *width;
        sprite.height = *height;
        if (auto it = entry.find("pixelRatio"); it != entry.end()) {
            // Unlike a bad rectangle, a bad pixelRatio throws and so ends the parsing of the whole
            // index. Only an absent key keeps the default.
            if (!it->is_number())
                throw std::invalid_argument("sprite " + name + ": pixelRatio is not a number");
            sprite.pixelRatio = it->get<double>();
        }
        if (auto it = entry.find("sdf"); it != entry.end())
            sprite.sdf = it->is_boolean() && it->get<bool>();
        // A stretch or content value that is present but malformed leaves the member empty, and
        // the sprite is still kept.
        if (auto it = entry.find("stretchX"); it != entry.end())
            sprite.stretchX = ranges(*it);
        if (auto it = entry.find("stretchY"); it != entry.end())
            sprite.stretchY = ranges(*it);
        if (auto it = entry.find("content"); it != entry.end())
            sprite.content = content(*it);
        out.append({ QString::fromStdString(name), sprite });
    }
    return out;
}

QImage decodeRgbaPixels(const QByteArray &bytes, int width, int height)
{
    // The sign checks come first so that the product is built from positive sizes, and the cast
    // widens it before multiplying. A 2 by 3 image needs exactly 24 bytes.
    if (width <= 0 || height <= 0 || bytes.size() != qsizetype(width) * height * 4)
        throw std::invalid_argument("raw pixel size does not match the image size");
    QImage image(width, height, QImage::Format_RGBA8888);
    if (image.isNull())
        throw std::runtime_error("cannot allocate image");
    // Copied row by row because the image decides its own row stride. The result owns its pixels
    // and does not depend on bytes afterwards.
    for (int row = 0; row < height; ++row)
        std::memcpy(image.scanLine(row), bytes.constData() + qsizetype(row) * width * 4, size_t(width) * 4);
    return image;
}

namespace {

// A rectangle of whole pixels to be moved. The destination is where the pixels themselves start,
// inside the border, not where the border starts.
struct Cell
{
    int srcX = 0, srcY = 0, w = 0, h = 0;
    int dstX = 0, dstY = 0;
};

} // namespace

SpriteAtlas padSpriteSheet(SpriteAtlas atlas)
{
    const int sheetWidth = atlas.image.width();
    const int sheetHeight = atlas.image.height();
    QList<Cell> cells;
    QHash<QString, int> cellOf; // sprite name -> cell index
    QHash<QString, int> cellByRect; // "left,top,right,bottom"
    for (const auto &[name, sprite] : atlas.sprites) {
        // Rounding outwards keeps partly covered pixels: x 10.5 with width 4 spans 10.5 to 14.5,
        // so the cell runs from 10 to 15.
        const double leftF = std::floor(sprite.x), topF = std::floor(sprite.y);
        const double rightF = std::ceil(sprite.x + sprite.width), bottomF = std::ceil(sprite.y + sprite.height);
        // Values from the index are untrusted: anything beyond the largest sheet we would make is left out.
        if (!std::isfinite(leftF) || !std::isfinite(topF) || !std::isfinite(rightF) || !std::isfinite(bottomF)
            || std::abs(leftF) > 1e6 || std::abs(topF) > 1e6 || std::abs(rightF) > 1e6 || std::abs(bottomF) > 1e6)
            continue;
        // These casts rely on the range check above, since converting NaN or an out-of-range
        // double to int is undefined.
        const int left = int(leftF), top = int(topF), right = int(rightF), bottom = int(bottomF);
        // Empty rectangles and those wholly off the sheet are left out. One that overlaps the edge
        // stays and is clipped when its pixels are copied.
        if (right <= left || bottom <= top || left >= sheetWidth || top >= sheetHeight || right <= 0 || bottom <= 0)
            continue;
        const QString rect = QStringLiteral("%1,%2,%3,%4").arg(left).arg(top).arg(right).arg(bottom);
        // Sprites with the same rounded rectangle share one cell, so their pixels are stored once.
        auto it = cellByRect.find(rect);
        if (it == cellByRect.end()) {
            cells.append(Cell { left, top, right - left, bottom - top, 0, 0 });
            it = cellByRect.insert(rect, int(cells.size() - 1));
        }
        cellOf.insert(name, it.value());
    }
    if (cells.isEmpty())
        return atlas;

    // Indexes are sorted rather than the cells, because cellOf refers to cells by position. The
    // stable sort keeps cells of equal size in index order, so the same input gives the same
    // layout.
    QList<int> order(cells.size());
    for (int i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        if (cells[a].h != cells[b].h)
            return cells[a].h > cells[b].h;
        return cells[a].w > cells[b].w;
    });
    int widest = 0;
    for (const Cell &cell : cells)
        widest = std::max(widest, cell.w);
    // The extra 4 is two border pixels on each side, and makes the widest cell fit in a row of its
    // own. A 64-pixel sheet with a 100-pixel sprite grows to 104.
    const std::int64_t newWidth = std::max<std::int64_t>(sheetWidth, std::int64_t(widest) + 4);
    if (newWidth > 4096)
        return atlas;
    std::int64_t x = 0, y = 0, rowHeight = 0;
    for (int index : order) {
        Cell &cell = cells[index];
        // Starts a new row when the cell and its border no longer fit. At width 64, a 30-pixel
        // cell takes 34, and a second would reach 68, so it wraps.
        if (x + cell.w + 4 > newWidth) {
            y += rowHeight;
            x = 0;
            rowHeight = 0;
        }
        cell.dstX = int(x + 2);
        cell.dstY = int(y + 2);
        // With the tallest cells first, the first cell of a row already sets the row's height.
        rowHeight = std::max<std::int64_t>(rowHeight, cell.h + 4);
        x += cell.w + 4;
        if (y > 4096)
            return atlas;
    }
    const std::int64_t newHeight = y + rowHeight;
    if (newHeight > 4096)
        return atlas;

    // The copy below assumes four bytes per pixel in RGBA order, which is also what
    // decodeRgbaPixels() expects.
    const QImage source = atlas.image.convertToFormat(QImage::Format_RGBA8888);
    if (source.isNull())
        throw std::runtime_error("sprite sheet pixels cannot be read");
    // The zero fill makes the borders transparent, along with any area no cell covers.
    QByteArray buffer(qsizetype(newWidth) * newHeight * 4, '\0');
    for (const Cell &cell : cells) {
        const int x0 = std::max(cell.srcX, 0), x1 = std::min(cell.srcX + cell.w, sheetWidth);
        const int y0 = std::max(cell.srcY, 0), y1 = std::min(cell.srcY + cell.h, sheetHeight);
        if (x1 <= x0)
            continue;
        for (int sy = y0; sy < y1; ++sy) {
            const uchar *from = source.constScanLine(sy) + qsizetype(x0) * 4;
            // Adding x0 - srcX keeps clipped pixels in their place: with srcX -3, copying starts
            // at sheet column 0 and lands 3 pixels into the cell, leaving the part off the sheet
            // transparent.
            char *to = buffer.data()
                + ((qsizetype(cell.dstY) + sy - cell.srcY) * newWidth + cell.dstX + (x0 - cell.srcX)) * 4;
            std::memcpy(to, from, size_t(x1 - x0) * 4);
        }
    }
    SpriteAtlas out;
    out.image = decodeRgbaPixels(buffer, int(newWidth), int(newHeight));
    for (const auto &[name, sprite] : atlas.sprites) {
        auto it = cellOf.find(name);
        // Sprites that got no cell are missing from the new atlas.
        if (it == cellOf.end())
            continue;
        const Cell &cell = cells[it.value()];
        Sprite moved = sprite;
        // The fraction lost in rounding is added back: a sprite at 10.5 in a cell from 10, moved
        // to 2, ends up at 2.5. Its size does not change.
        moved.x = cell.dstX + (sprite.x - cell.srcX);
        moved.y = cell.dstY + (sprite.y - cell.srcY);
        out.sprites.append({ name, moved });
    }
    out.pixelRatio = atlas.pixelRatio;
    out.imageUrl = atlas.imageUrl;
    // The old atlas is disposed only once the new one is complete. The early returns above hand it
    // back undisposed.
    atlas.dispose();
    return out;
}

} // namespace vme
